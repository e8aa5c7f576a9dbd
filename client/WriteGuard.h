#pragma once

#include <QString>
#include <functional>

namespace osvika::client {

// Runs `write` on the record list. When it is refused because another client
// has submitted the record meanwhile (the row has been read again), tells the
// user with `text` (the refusal's own when empty) and returns false.
bool writeUnlessSubmitted(const std::function<void()>& write, const QString& text = {});

}  // namespace osvika::client

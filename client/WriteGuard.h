#pragma once

#include <QString>
#include <functional>

#include "db/DataSet.h"

namespace osvika::client {

// Runs `write` on the record list. When it is refused because another client
// has submitted the record meanwhile (the row has been read again), tells the
// user with `text` (the refusal's own when empty) and returns false.
bool writeUnlessSubmitted(const std::function<void()>& write, const QString& text = {});

// Asks what to do when another client changed fields the user changed in
// the record list: lists each field by its column title with both values.
// 是 keeps the user's values, 否 takes the other client's, 取消 goes on
// editing (also the answer of a closed box).
db::DataSet::ConflictAnswer askAboutConflict(const db::WriteConflict& conflict);

// The text of that question.
QString conflictQuestion(const db::WriteConflict& conflict);

}  // namespace osvika::client

#pragma once

namespace osvika::widgets {

// Shows the system's messages as modal QMessageBox dialogs.
void installMessageBoxPresenter();

}  // namespace osvika::widgets

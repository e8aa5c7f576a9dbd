#pragma once

namespace osvika::widgets {

// Qt's own Chinese texts (standard buttons such as 是/否/确定, dialogs), whatever
// the machine's locale: the users read Chinese. Returns false when the
// translation files are missing (Qt's English texts stay).
bool installChineseTranslations();

}  // namespace osvika::widgets

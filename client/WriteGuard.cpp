#include "client/WriteGuard.h"

#include "client/RecordListColumns.h"
#include "common/Messages.h"
#include "db/DbError.h"

namespace osvika::client {

bool writeUnlessSubmitted(const std::function<void()>& write, const QString& text) {
    try {
        write();
        return true;
    } catch (const db::RowRefused& e) {
        common::showMessage(text.isEmpty() ? e.message() : text, QStringLiteral("请检查"),
                            common::MessageIcon::Information);
        return false;
    }
}

QString conflictQuestion(const db::WriteConflict& conflict) {
    QString text = QStringLiteral("您修改的内容已被其他用户更改：");
    const std::vector<widgets::GridColumn> columns = recordListColumns({}, {});
    for (const db::FieldConflict& f : conflict.fields()) {
        QString title = f.field;
        for (const widgets::GridColumn& c : columns) {
            if (c.field.compare(f.field, Qt::CaseInsensitive) == 0) title = c.title.trimmed();
        }
        text += QStringLiteral("\n%1：其他用户改为“%2”，您改为“%3”")
                    .arg(title, db::conflictValueText(f.theirs), db::conflictValueText(f.mine));
    }
    text += QStringLiteral("\n\n“是”保留您的修改，“否”采用其他用户的修改，“取消”继续编辑。");
    return text;
}

db::DataSet::ConflictAnswer askAboutConflict(const db::WriteConflict& conflict) {
    using Answer = db::DataSet::ConflictAnswer;
    switch (common::showMessage(conflictQuestion(conflict), QStringLiteral("提  示"),
                                common::MessageIcon::Question,
                                common::MessageButtons::YesNoCancel)) {
        case common::MessageAnswer::Yes:
            return Answer::KeepMine;
        case common::MessageAnswer::No:
            return Answer::TakeTheirs;
        default:
            return Answer::Cancel;
    }
}

}  // namespace osvika::client

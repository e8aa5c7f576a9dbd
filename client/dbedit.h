#pragma once

#include "widgets/FormDialog.h"

class QPlainTextEdit;
class QPushButton;

namespace osvika::client {

class ClientContext;

// The remark editor over `sm` of the current record: a dialog of fixed
// size; Esc closes it as 关  闭 does, asking nothing and writing nothing.
class TdbeditForm : public widgets::FormDialog {
    Q_OBJECT
public:
    // A dialog of `parent` over the current record's remark; `readOnly` for
    // a submitted record.
    TdbeditForm(ClientContext& context, bool readOnly, QWidget* parent);

    void Button5Click();
    void Button6Click();
    QPlainTextEdit* editor() const { return m_editor; }

protected:
    // Filled once: a restore after minimising keeps what was typed.
    void firstShown() override { FormShow(); }

private:
    void FormShow();
    QString withStoredBreaks(QString text) const;

    ClientContext& m_context;
    bool m_readOnly;
    QPlainTextEdit* m_editor;
    QPushButton* m_button5;
    QPushButton* m_button6;
    QString m_stored;  // the remark as the list holds it
    QString m_shown;   // the same as the editor gives it back
};

}  // namespace osvika::client

#include "client/dbedit.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "client/ClientContext.h"
#include "client/WriteGuard.h"
#include "widgets/ErrorDisplay.h"

namespace osvika::client {

TdbeditForm::TdbeditForm(ClientContext& context, bool readOnly, QWidget* parent)
    : FormDialog(parent), m_context(context), m_readOnly(readOnly) {
    setObjectName(QStringLiteral("dbeditForm"));
    setWindowTitle(QStringLiteral("备注编辑器"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    m_editor = new QPlainTextEdit(this);
    m_editor->setObjectName(QStringLiteral("Editor"));
    m_editor->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_editor->setFont(QFont(QStringLiteral("宋体"), 11));
    m_button5 = new QPushButton(QStringLiteral("确  定"), this);
    m_button5->setObjectName(QStringLiteral("Button5"));
    m_button6 = new QPushButton(QStringLiteral("关  闭"), this);
    m_button6->setObjectName(QStringLiteral("Button6"));
    for (QPushButton* b : {m_button5, m_button6}) {
        b->setAutoDefault(false);
        b->setMinimumHeight(28);
    }
    auto* panel = new QHBoxLayout;
    panel->setSpacing(8);
    panel->addWidget(m_button5, 1);
    panel->addWidget(m_button6, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(m_editor, 1);
    layout->addLayout(panel);
    // A fixed border: the editor keeps its size.
    setFixedSize(480, 300);
    widgets::connectGuarded(m_button5, &QPushButton::clicked, this,
                            [this](bool) { Button5Click(); });
    widgets::connectGuarded(m_button6, &QPushButton::clicked, this,
                            [this](bool) { Button6Click(); });
}

void TdbeditForm::FormShow() {
    const records::RecordList& records = m_context.records();
    if (records.hasCurrent()) m_stored = records.remark();
    m_editor->setPlainText(m_stored);
    m_shown = m_editor->toPlainText();
    m_editor->document()->setModified(false);
    m_editor->setReadOnly(m_readOnly);
}

// The editor gives its lines back joined by LF; the remark goes back with
// the line breaks it was stored with (CR LF from the Windows clients).
QString TdbeditForm::withStoredBreaks(QString text) const {
    if (m_stored.contains(QLatin1String("\r\n")))
        text.replace(u'\n', QLatin1String("\r\n"));
    else if (m_stored.contains(u'\r'))
        text.replace(u'\n', u'\r');
    return text;
}

void TdbeditForm::Button5Click() {
    const bool written = writeUnlessSubmitted([&] {
        // Only a changed remark is written, so another client's newer remark
        // survives a look at the old one.
        const QString text = m_editor->toPlainText();
        std::optional<QString> changed;
        if (!m_editor->isReadOnly() && text != m_shown) changed = withStoredBreaks(text);
        m_context.records().saveRemark(changed);
    });
    if (!written) {
        // The record is submitted now; the text stays to be copied.
        m_editor->setReadOnly(true);
        return;
    }
    m_editor->document()->setModified(false);
    accept();
}

void TdbeditForm::Button6Click() {
    reject();
}

}  // namespace osvika::client

#include "client/dbedit.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "client/tsserv.h"
#include "widgets/ErrorDisplay.h"

namespace osvika::client {

TdbeditForm::TdbeditForm(Ttsserform& owner) : QDialog(&owner), m_owner(owner) {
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
    resize(480, 300);
    widgets::connectGuarded(m_button5, &QPushButton::clicked, this,
                            [this](bool) { Button5Click(); });
    widgets::connectGuarded(m_button6, &QPushButton::clicked, this,
                            [this](bool) { Button6Click(); });
}

void TdbeditForm::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    widgets::guarded([this] { FormShow(); });
}

void TdbeditForm::FormShow() {
    const db::DataSet& list = m_owner.data().ctsb();
    if (list.isActive() && !list.isEmpty()) m_editor->setPlainText(list.text(QStringLiteral("sm")));
    m_editor->document()->setModified(false);
    m_editor->setReadOnly(m_owner.state().recordLocked);
}

void TdbeditForm::Button5Click() {
    db::DataSet& list = m_owner.data().ctsb();
    // On an empty list the insert guard refuses the row and nothing is written.
    if (!m_editor->isReadOnly()) list.setValue(QStringLiteral("sm"), m_editor->toPlainText());
    list.post();
    m_editor->document()->setModified(false);
    accept();
}

void TdbeditForm::Button6Click() {
    reject();
}

}  // namespace osvika::client

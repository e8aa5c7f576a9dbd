#include "widgets/FormDialog.h"

#include <QCloseEvent>
#include <QPushButton>
#include <QShowEvent>

#include "widgets/ErrorDisplay.h"
#include "widgets/ProgramSetup.h"

namespace osvika::widgets {

FormDialog::FormDialog(QWidget* parent, Placement placement, bool closingMayFail)
    : QDialog(parent), m_placement(placement), m_closingMayFail(closingMayFail) {}

void FormDialog::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    if (m_shown || e->spontaneous()) return;
    m_shown = true;
    if (m_placement == Placement::OverOwner) centreOnOwner(this);
    guarded([this] { firstShown(); });
}

void FormDialog::done(int result) {
    if (!m_closed) {
        // Set first: a close that the hook itself sets off does not run it again.
        m_closed = true;
        if (!guarded([this] { closing(); }) && m_closingMayFail) {
            m_closed = false;
            return;
        }
    }
    QDialog::done(result);
}

FixedProgress::FixedProgress(const QString& label, int maximum, QWidget* parent)
    : QProgressDialog(label, QString(), 0, maximum, parent) {}

FixedProgress::FixedProgress(const QString& label, const QString& cancelText,
                             const QString& stoppingText, int maximum, QWidget* parent)
    : QProgressDialog(label, cancelText, 0, maximum, parent) {
    // The button asks; the work stops the dialog itself. The dialog's own
    // connection is made by name, so it goes by name.
    disconnect(this, SIGNAL(canceled()), this, SLOT(cancel()));
    connect(this, &QProgressDialog::canceled, this, [this, stoppingText] {
        m_stopAsked = true;
        setLabelText(stoppingText);
        if (auto* button = findChild<QPushButton*>()) button->setEnabled(false);
    });
}

void FixedProgress::closeEvent(QCloseEvent* e) {
    e->ignore();
}

}  // namespace osvika::widgets

#pragma once

#include <QDialog>
#include <QProgressDialog>

class QCloseEvent;
class QShowEvent;

namespace osvika::widgets {

// The base of the program's dialogs. Its first show (a restore from
// minimised is none) places it, when asked, over its owner's window kept
// inside the work area of the owner's screen, then runs firstShown(); its
// first close (a button, Esc or the frame) runs closing(). Both run guarded:
// a failure goes to the general error display. A dialog built with
// `closingMayFail` stays open when closing() fails, and runs it again on
// the next close.
class FormDialog : public QDialog {
    Q_OBJECT
public:
    enum class Placement { AsIs, OverOwner };

    // Every way of closing ends here.
    void done(int result) override;

protected:
    explicit FormDialog(QWidget* parent, Placement placement = Placement::AsIs,
                        bool closingMayFail = false);

    virtual void firstShown() {}
    virtual void closing() {}

    void showEvent(QShowEvent* e) override;

private:
    Placement m_placement;
    bool m_closingMayFail;
    bool m_shown = false;
    bool m_closed = false;
};

// A progress dialog that neither Esc nor its frame closes: hidden in the
// middle of the work it shows, it would open its window to input meanwhile.
// With a cancel button, a click asks the work to stop (stopAsked()), shows
// `stoppingText` and disables the button; the dialog stays until the work
// has stopped and its owner ends it.
class FixedProgress : public QProgressDialog {
    Q_OBJECT
public:
    // Without a cancel button.
    FixedProgress(const QString& label, int maximum, QWidget* parent);
    FixedProgress(const QString& label, const QString& cancelText, const QString& stoppingText,
                  int maximum, QWidget* parent);

    bool stopAsked() const { return m_stopAsked; }
    void reject() override {}

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    bool m_stopAsked = false;
};

}  // namespace osvika::widgets

#include "widgets/DatePicker.h"

#include <QDateTimeEdit>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <algorithm>

namespace osvika::widgets {

namespace {

class SelectPartOnClick : public QObject {
public:
    SelectPartOnClick(QDateTimeEdit* picker, QObject* parent) : QObject(parent), m_picker(picker) {}

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::KeyPress && watched == m_picker) {
            const auto* key = static_cast<QKeyEvent*>(e);
            // A separator right after the digit that filled a part: Qt has
            // already moved on to the next part, and would move once more,
            // so "2020-01-01" would put the month's digits into the day.
            const bool movedOn = m_digitFrom >= 0 && m_picker->currentSectionIndex() > m_digitFrom;
            m_digitFrom = -1;
            if (movedOn && isSeparator(key)) return true;
            takeWholeSelection(key);
            if (isDigit(key)) m_digitFrom = m_picker->currentSectionIndex();
        }
        if (e->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
            // After the line edit has placed the cursor, which names the part.
            QMetaObject::invokeMethod(
                m_picker,
                [p = m_picker] {
                    if (p->currentSection() != QDateTimeEdit::NoSection)
                        p->setSelectedSection(p->currentSection());
                },
                Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, e);
    }

private:
    // A digit typed over a selection of more than one part (Ctrl+A, then a
    // whole date) goes into the first part selected: Qt would refuse the
    // digits for that part and take only the later ones, so "2020-01-01"
    // typed over 2026-11-26 gave 2026-01-01.
    static bool isDigit(const QKeyEvent* key) {
        return key->text().size() == 1 && key->text()[0].isDigit();
    }
    static bool isSeparator(const QKeyEvent* key) {
        return key->text().size() == 1 && QStringLiteral("-/.").contains(key->text()[0]);
    }
    void takeWholeSelection(const QKeyEvent* key) {
        auto* text = m_picker->findChild<QLineEdit*>();
        if (!text || !text->hasSelectedText() || !isDigit(key)) return;
        const QString selected = text->selectedText();
        if (std::all_of(selected.begin(), selected.end(), [](QChar c) { return c.isDigit(); }))
            return;  // within one part: Qt replaces it itself
        text->setCursorPosition(text->selectionStart());
        const QDateTimeEdit::Section first = m_picker->currentSection();
        if (first != QDateTimeEdit::NoSection) m_picker->setSelectedSection(first);
    }

    QDateTimeEdit* m_picker;
    int m_digitFrom = -1;  // the part a digit was typed into, until the next key
};

}  // namespace

void selectPartOnClick(QDateTimeEdit* picker) {
    auto* text = picker->findChild<QLineEdit*>();
    if (!text) return;
    // Clicks reach the text, keys the picker, which hands them on.
    auto* filter = new SelectPartOnClick(picker, text);
    text->installEventFilter(filter);
    picker->installEventFilter(filter);
}

}  // namespace osvika::widgets

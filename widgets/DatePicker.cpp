#include "widgets/DatePicker.h"

#include <QDateTimeEdit>
#include <QEvent>
#include <QLineEdit>
#include <QMouseEvent>

namespace osvika::widgets {

namespace {

class SelectPartOnClick : public QObject {
public:
    SelectPartOnClick(QDateTimeEdit* picker, QObject* parent) : QObject(parent), m_picker(picker) {}

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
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
    QDateTimeEdit* m_picker;
};

}  // namespace

void selectPartOnClick(QDateTimeEdit* picker) {
    auto* text = picker->findChild<QLineEdit*>();
    if (!text) return;
    text->installEventFilter(new SelectPartOnClick(picker, text));
}

}  // namespace osvika::widgets

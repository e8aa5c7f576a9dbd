/*
 * Shows the ward bed list as a drop-down beside a host control and blocks the caller in a nested
 * event loop until the window hides. Opening first moves the bed list's current row to the wanted
 * patient, then places the window, shows it and waits. Double click, Enter, Esc and loss of
 * activation all end in a hide, and the hide event is what stops the loop. The result travels
 * through the shared context, not the return value, which is 0 however the picker closed.
 */
#include "client/xmsr.h"

#include <QEventLoop>
#include <QFrame>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>

#include "client/ClientContext.h"
#include "widgets/ErrorDisplay.h"
#include "widgets/grid/DataGrid.h"

namespace osvika::client {

namespace {
// The bed list's columns.
enum BedColumn {
    BedNumber,   // mc
    BedPatient,  // byxm
    BedColumnCount
};
}  // namespace

QRect PlaceUnder(const QRect& host, const QSize& size, const QRect& workArea) {
    const int right = workArea.x() + workArea.width();
    const int bottom = workArea.y() + workArea.height();
    int left = host.x();
    int top = host.y() + host.height() + 1;
    int width = size.width();
    int height = size.height();
    // Capped before the right-edge shift, so that shift cannot push the left edge out of the work
    // area.
    if (workArea.width() < width) width = workArea.width();
    if (left + width > right) left = right - width;
    if (left < workArea.x()) left = workArea.x();
    const int roomBelow = bottom - host.y() - host.height();
    const int roomAbove = host.y() - workArea.y();
    // Flips only when the list does not fit below and there is more room above. With a work area
    // from 0 to 1040, a host at y 800 of height 30 and a list of 306, top 831 would end at 1137;
    // 210 is below and 800 above, so top becomes 494.
    if (top + height > bottom && roomBelow < roomAbove) top = host.y() - height;
    if (top < workArea.y()) {
        // Cuts off just the part that sticks out, so the lower edge still meets the host: top -56
        // with height 306 becomes top 0 with height 250.
        height -= workArea.y() - top;
        top = workArea.y();
    }
    if (top + height > bottom) height = bottom - top;
    return {left, top, width, height};
}

TxmsrForm::TxmsrForm(ClientContext& context, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint), m_context(context) {
    setObjectName(QStringLiteral("xmsrForm"));
    resize(133, 306);
    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("Panel1"));
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    auto* inner = new QVBoxLayout(panel);
    inner->setContentsMargins(1, 1, 1, 1);
    m_grid = new widgets::DataGrid(panel);
    m_grid->setObjectName(QStringLiteral("DBGridEh1"));
    std::vector<widgets::GridColumn> cols(BedColumnCount);
    cols[BedNumber] = {.field = QStringLiteral("mc"), .title = QStringLiteral("床号"), .width = 40};
    cols[BedPatient] = {.field = QStringLiteral("byxm"),
                        .title = QStringLiteral("患者姓名"),
                        .width = 60,
                        .fixedWidth = false};
    m_grid->setDataSet(&context.data().chlbg());
    m_grid->setColumns(std::move(cols));
    m_grid->setReadOnly(true);
    m_grid->setRowIndicator(true);
    inner->addWidget(m_grid);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(panel);
    // The filter sees Enter and Esc before the grid can use them itself.
    m_grid->installEventFilter(this);
    widgets::connectGuarded(m_grid, &QAbstractItemView::doubleClicked, this,
                            [this](const QModelIndex&) { DBGridEh1DblClick(); });
}

TxmsrForm::~TxmsrForm() = default;

int TxmsrForm::Execute(QWidget* HostControl, const QString& VendorNo, const QString& VendorName) {
    const QRect host(HostControl->mapToGlobal(QPoint(0, 0)), HostControl->size());
    return Execute(host, VendorNo, VendorName);
}

int TxmsrForm::Execute(const QRect& host, const QString& VendorNo, const QString& VendorName) {
    if (!VendorNo.isEmpty()) locate(VendorNo, VendorName);
    const QScreen* screen = QGuiApplication::screenAt(host.center());
    // No screen is found when the host's centre lies outside all of them.
    if (!screen) screen = QGuiApplication::primaryScreen();
    setGeometry(PlaceUnder(host, size(), screen->availableGeometry()));
    show();
    raise();
    activateWindow();
    m_grid->setFocus();
    // The nested loop serves every window, so the main window keeps working.
    QEventLoop loop;
    m_loop = &loop;
    // If the window was already hidden again, its hide event has passed and nothing would end the
    // loop.
    if (isVisible()) loop.exec();
    // The loop lives on this stack frame, so a later hide must not reach it.
    m_loop = nullptr;
    return 0;
}

// Stops at the first match; with a closed list, an unknown column or no match the current row
// stays as it was.
void TxmsrForm::locate(const QString& value, const QString& column) {
    db::DataSet& beds = m_context.data().chlbg();
    if (!beds.isActive()) return;
    const int f = beds.fieldIndex(column);
    if (f < 0) return;
    for (int r = 0; r < beds.recordCount(); ++r) {
        if (beds.value(r, f).toString() == value) {
            beds.moveTo(r);
            return;
        }
    }
}

void TxmsrForm::DBGridEh1DblClick() {
    const db::DataSet& beds = m_context.data().chlbg();
    // Returning here, before the guard below exists, leaves the picker open.
    if (!beds.isActive() || beds.isEmpty() ||
        m_context.state().pickerMode != db::AppState::PickerMode::Patient)
        return;
    // The picker closes whatever the post does; a refused post keeps the
    // copied values in the record and shows the server's message.
    const auto close = qScopeGuard([this] { hide(); });
    m_context.records().takePatientFromBed();
}

bool TxmsrForm::eventFilter(QObject* watched, QEvent* e) {
    if (watched == m_grid && e->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            widgets::guarded([this] { DBGridEh1DblClick(); });
            return true;
        }
        if (key == Qt::Key_Escape) {
            hide();
            return true;
        }
    }
    return QWidget::eventFilter(watched, e);
}

void TxmsrForm::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        hide();
        return;
    }
    QWidget::keyPressEvent(e);
}

void TxmsrForm::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    // Focus gone to another window: the drop-down closes.
    if (e->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow()) hide();
}

void TxmsrForm::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    if (m_loop) m_loop->quit();
}

}  // namespace osvika::client

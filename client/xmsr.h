#pragma once

#include <QRect>
#include <QString>
#include <QWidget>

class QEventLoop;

namespace osvika::widgets {
class DataGrid;
}

namespace osvika::client {

class ClientContext;

// Where the picker goes: under the host control, kept inside the work area
// (the screen without the task bar), above the host when there is more room
// there. All rectangles in screen coordinates.
QRect PlaceUnder(const QRect& host, const QSize& size, const QRect& workArea);

// The patient picker: a borderless drop-down of the ward bed list. Not
// modal: the main window keeps working while it is open.
class TxmsrForm : public QWidget {
    Q_OBJECT
public:
    // A drop-down window of `parent` over the context's bed list (chlbg).
    TxmsrForm(ClientContext& context, QWidget* parent);
    ~TxmsrForm() override;

    // Finds the patient (VendorNo in column VendorName, exact), opens under
    // the host and returns 0 once the picker is hidden again.
    int Execute(QWidget* HostControl, const QString& VendorNo, const QString& VendorName);
    int Execute(const QRect& host, const QString& VendorNo, const QString& VendorName);

    void DBGridEh1DblClick();
    widgets::DataGrid* grid() const { return m_grid; }

protected:
    void hideEvent(QHideEvent* e) override;
    void changeEvent(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void locate(const QString& value, const QString& column);

    ClientContext& m_context;
    widgets::DataGrid* m_grid;
    QEventLoop* m_loop = nullptr;
};

}  // namespace osvika::client

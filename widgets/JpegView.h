#pragma once

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QImage>

#include "widgets/JpegDecoder.h"

namespace osvika::widgets {

// Shows one JPEG picture from the top-left corner: at its own size when it
// fits, else scaled down to fit with its proportions kept, decoded straight
// at the size needed and again when a resize needs more pixels. A double
// click switches between that and the picture at 100 % with scroll bars.
class JpegView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit JpegView(QWidget* parent = nullptr);

    // Decodes `jpeg` for the view's size and shows it. Throws common::Error
    // when the bytes are no JPEG; the view then keeps what it showed.
    void setPicture(const QByteArray& jpeg);
    void clear();
    bool hasPicture() const { return !m_data.isEmpty(); }

    bool isActualSize() const { return m_actual; }
    void setActualSize(bool on);

    // The picture's size (oriented), and the size it is drawn at now.
    QSize pictureSize() const { return m_header.shown; }
    QSize shownSize() const;
    // The decoded image the view draws from, and its DCT scale in eighths.
    const QImage& decoded() const { return m_decoded; }
    int decodedScale() const { return m_scale; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    QSize fitSize() const;
    void decodeForView();
    void updateScrollBars();

    QByteArray m_data;
    JpegDecoder::Header m_header{};
    QImage m_decoded;
    QImage m_scaled;  // m_decoded at the shown size, made once per size
    int m_scale = 8;
    bool m_actual = false;
};

}  // namespace osvika::widgets

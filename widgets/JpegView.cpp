/*
 * Keeps the JPEG bytes beside the image decoded from them, so the picture can be decoded again
 * when the view needs more pixels. Data flows from m_data through JpegDecoder to m_decoded, and
 * from there to m_scaled, which painting makes on demand in fit mode. Whatever replaces m_decoded
 * must also empty m_scaled, and a change of mode, picture or viewport size must end in
 * updateScrollBars().
 */
#include "widgets/JpegView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include "widgets/ErrorDisplay.h"

namespace osvika::widgets {

JpegView::JpegView(QWidget* parent) : QAbstractScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    viewport()->setBackgroundRole(QPalette::Base);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

// Decodes into a local first, so an exception leaves all members as they were. An empty fit asks
// for full size.
void JpegView::setPicture(const QByteArray& jpeg) {
    const QSize fit = m_actual ? QSize() : viewport()->size();
    JpegDecoder::Result r = JpegDecoder::decode(jpeg, fit);
    m_data = jpeg;
    m_header = r.header;
    m_decoded = std::move(r.image);
    m_scale = r.scale;
    m_scaled = QImage();
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
    updateScrollBars();
    viewport()->update();
}

void JpegView::clear() {
    m_data.clear();
    m_header = {};
    m_decoded = QImage();
    m_scaled = QImage();
    m_scale = 8;
    updateScrollBars();
    viewport()->update();
}

// Going to actual size needs a new decode when the image was reduced. Going back usually keeps the
// full image, which paintEvent() scales down.
void JpegView::setActualSize(bool on) {
    if (m_actual == on) return;
    m_actual = on;
    if (hasPicture() && m_scale < 8) guarded([this] { decodeForView(); });
    updateScrollBars();
    viewport()->update();
}

QSize JpegView::fitSize() const {
    const QSize picture = m_header.shown;
    const QSize area = viewport()->size();
    if (picture.isEmpty() || area.isEmpty()) return {};
    if (picture.width() <= area.width() && picture.height() <= area.height()) return picture;
    // A very flat picture could lose a side: 5000 x 2 in a width of 500 scales to 500 x 0, which
    // becomes 500 x 1.
    return picture.scaled(area, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

QSize JpegView::shownSize() const {
    if (!hasPicture()) return {};
    return m_actual ? m_decoded.size() : fitSize();
}

// The members change after decode() has returned, so a failed decode leaves the old image to draw
// from.
void JpegView::decodeForView() {
    JpegDecoder::Result r = JpegDecoder::decode(m_data, m_actual ? QSize() : viewport()->size());
    m_decoded = std::move(r.image);
    m_scale = r.scale;
    m_scaled = QImage();
}

void JpegView::updateScrollBars() {
    // In fit mode the content counts as empty, which makes both ranges 0 and hides the bars. At
    // actual size, 1200 pixels in a viewport of 800 give a range of 0 to 400.
    const QSize content = m_actual && hasPicture() ? m_decoded.size() : QSize();
    const QSize area = viewport()->size();
    horizontalScrollBar()->setRange(0, std::max(0, content.width() - area.width()));
    verticalScrollBar()->setRange(0, std::max(0, content.height() - area.height()));
    horizontalScrollBar()->setPageStep(area.width());
    verticalScrollBar()->setPageStep(area.height());
}

void JpegView::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    // A shrinking view keeps the larger image; growing from a need of 3 eighths to 4 decodes
    // again.
    if (hasPicture() && !m_actual) {
        // More pixels are needed than the decoded image has: decode again.
        if (JpegDecoder::scaleFor(m_header.shown, viewport()->size()) > m_scale)
            guarded([this] { decodeForView(); });
        m_scaled = QImage();
    }
    updateScrollBars();
}

void JpegView::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    if (!hasPicture()) return;
    if (m_actual) {
        p.drawImage(QPoint(-horizontalScrollBar()->value(), -verticalScrollBar()->value()),
                    m_decoded);
        return;
    }
    const QSize target = fitSize();
    if (target.isEmpty()) return;
    // Smooth scaling is slow, so its result is kept until the target size changes. The target
    // already has the right proportions, hence IgnoreAspectRatio.
    if (m_scaled.size() != target)
        m_scaled = m_decoded.size() == target
                       ? m_decoded
                       : m_decoded.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    p.drawImage(QPoint(0, 0), m_scaled);
}

void JpegView::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !hasPicture()) {
        QAbstractScrollArea::mouseDoubleClickEvent(e);
        return;
    }
    setActualSize(!m_actual);
}

}  // namespace osvika::widgets

/*
 * Sends JPEG bytes to a RenderProcess and paints the image that comes back, either fitted to the
 * view or at full size. A picture goes from setPicture() through request() to replied(), which
 * puts it on show with showDecoded() and caches it with remember(); renderFailed() handles the
 * other outcome. request() stops the renderer first, so one request counts at a time, and m_fresh
 * tells whether it is for a new picture or a sharper copy of the shown one. Failures of a sharper
 * copy are dropped silently.
 */
#include "widgets/JpegView.h"

#include <QDataStream>
#include <QIODevice>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include "widgets/render/RenderProcess.h"
#include "widgets/render/RenderProtocol.h"

namespace osvika::widgets {

namespace {

// Decoded pictures and failures kept for showing a row again, in KiB.
constexpr int kCacheKiB = 256 * 1024;

// Counts the file and the decoded image together, in KiB. A 3,000,000 byte file with a 4,000,000
// byte image costs 6835 + 1 = 6836; the added 1 gives a stored failure, which has neither, a cost
// too.
int costOf(const QByteArray& data, const QImage& image) {
    return int((data.size() + image.sizeInBytes()) / 1024) + 1;
}

}  // namespace

JpegView::JpegView(QWidget* parent)
    : QAbstractScrollArea(parent), m_renderer(new RenderProcess(this)), m_cache(kCacheKiB) {
    setFrameShape(QFrame::NoFrame);
    viewport()->setBackgroundRole(QPalette::Base);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    connect(m_renderer, &RenderProcess::replied, this, &JpegView::replied);
    connect(m_renderer, &RenderProcess::failed, this, &JpegView::renderFailed);
}

JpegView::~JpegView() = default;

// An empty size means full size to JpegDecoder::decode(), which is what the 100 % view needs.
QSize JpegView::requestFit() const {
    return m_actual ? QSize() : viewport()->size();
}

// The reply carries neither the bytes nor the key, so replied() pairs it with m_requested and
// m_requestedKey. Stopping the renderer first keeps an earlier answer from being paired with
// these.
void JpegView::request(const QByteArray& jpeg, bool fresh) {
    m_renderer->stop();
    // The decoder's own limits (512 MiB of coefficients, a 60 Mpx picture)
    // with the file and the program around them.
    m_renderer->setMemoryLimit(1536LL * 1024 * 1024 + 3 * qint64(jpeg.size()));
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    out << quint8(render::Request::Jpeg) << jpeg << requestFit();
    m_waiting = true;
    m_fresh = fresh;
    m_requested = jpeg;
    m_renderer->send(body, kTimeoutMs);
}

void JpegView::setPicture(const QByteArray& jpeg, const QString& key) {
    m_requestedKey = key;
    m_message = QStringLiteral("正在显示图片…");
    // Only the flag is lowered: m_decoded keeps the old picture, so replied() can bring it back
    // when the new one is refused.
    m_showing = false;
    request(jpeg, true);
    updateScrollBars();
    viewport()->update();
}

bool JpegView::showCached(const QString& key) {
    if (key.isEmpty()) return false;
    const Cached* c = m_cache.object(key);
    if (!c) return false;
    m_renderer->stop();
    m_waiting = false;
    if (c->failure.isEmpty()) {
        // The cache owns the entry and may delete it on a later insert, so the values are copied
        // out first.
        const Cached copy = *c;
        showDecoded(copy.data, copy.header, copy.image, copy.scale);
        // A sharper copy is cached under m_key, so it replaces this entry.
        m_key = key;
        // Sharper when the view has grown since.
        if (!m_actual && JpegDecoder::scaleFor(m_header.shown, viewport()->size()) > m_scale)
            request(m_data, false);
        emit pictureShown();
        return true;
    }
    // Copied before the signal, since a slot may change the cache and delete the entry.
    const QString reason = c->failure;
    const bool refused = c->refused;
    if (!refused) {
        clear();
        m_message = QStringLiteral("不能显示图片：%1").arg(reason);
    }
    viewport()->update();
    emit failed(reason, refused);
    return true;
}

// The cache and the 100 % setting survive; only the shown picture and a running request go.
void JpegView::clear() {
    m_renderer->stop();
    m_waiting = false;
    m_message.clear();
    m_showing = false;
    m_data.clear();
    m_key.clear();
    m_header = {};
    m_decoded = QImage();
    m_scaled = QImage();
    m_scale = 8;
    updateScrollBars();
    viewport()->update();
}

void JpegView::showDecoded(const QByteArray& jpeg, const JpegDecoder::Header& header, QImage image,
                           int scale) {
    // A sharper copy was requested with m_data itself, so both arrays share one buffer and the
    // pointers match. The scroll position is then kept.
    const bool samePicture = m_showing && jpeg.constData() == m_data.constData();
    m_data = jpeg;
    m_header = header;
    m_decoded = std::move(image);
    m_scale = scale;
    // A sharper image may be drawn at the same size as before, which the size check in
    // paintEvent() would not notice.
    m_scaled = QImage();
    m_showing = true;
    m_message.clear();
    if (!samePicture) {
        horizontalScrollBar()->setValue(0);
        verticalScrollBar()->setValue(0);
    }
    updateScrollBars();
    viewport()->update();
}

// Takes ownership of `entry`. QCache deletes an entry at once when it costs more than the whole
// cache, so callers must not use it afterwards.
void JpegView::remember(const QString& key, Cached* entry) {
    if (key.isEmpty()) {
        delete entry;
        return;
    }
    m_cache.insert(key, entry, costOf(entry->data, entry->image));
}

void JpegView::replied(const QByteArray& body) {
    m_waiting = false;
    QDataStream in(body);
    quint8 kind = 0;
    in >> kind;
    if (render::Reply(kind) == render::Reply::Picture) {
        JpegDecoder::Header header{};
        qint32 orientation = 1;
        qint32 scale = 8;
        in >> header.stored >> header.shown >> orientation >> scale;
        header.orientation = orientation;
        QImage image = render::readImage(in);
        if (image.isNull()) {
            renderFailed(QStringLiteral("显示程序的回答无法读取"));
            return;
        }
        // Read now, because the request() below sets m_fresh to false before the signal is due.
        const bool fresh = m_fresh;
        if (fresh) m_key = m_requestedKey;
        showDecoded(m_requested, header, image, scale);
        remember(m_key, new Cached{m_data, m_header, m_decoded, m_scale, {}, false});
        // The view grew while it was decoded: sharper for the size it has now.
        if (!m_actual && JpegDecoder::scaleFor(m_header.shown, viewport()->size()) > m_scale)
            request(m_data, false);
        if (fresh) emit pictureShown();
        return;
    }
    QString reason;
    if (render::Reply(kind) == render::Reply::Refused) in >> reason;
    if (reason.isEmpty()) reason = QStringLiteral("显示程序的回答无法读取");
    if (!m_fresh) return;  // the shown picture stays as sharp as it was
    // Refusals are cached as well, so showCached() can report them again without starting the
    // renderer.
    remember(m_requestedKey, new Cached{{}, {}, {}, 8, reason, true});
    // The picture shown before stays.
    m_showing = !m_decoded.isNull();
    m_message.clear();
    updateScrollBars();
    viewport()->update();
    emit failed(reason, true);
}

// A failed sharper copy leaves the shown picture alone. For a new picture the view is emptied
// before the message is set, since clear() erases the message.
void JpegView::renderFailed(const QString& reason) {
    m_waiting = false;
    if (!m_fresh) return;
    remember(m_requestedKey, new Cached{{}, {}, {}, 8, reason, false});
    clear();
    m_message = QStringLiteral("不能显示图片：%1").arg(reason);
    viewport()->update();
    emit failed(reason, false);
}

void JpegView::setActualSize(bool on) {
    if (m_actual == on) return;
    m_actual = on;
    // m_actual is already switched here because requestFit() reads it. At scale 8 the decoded
    // image has every pixel, so no new decode is needed.
    if (hasPicture() && m_scale < 8) request(m_data, false);
    updateScrollBars();
    viewport()->update();
}

QSize JpegView::fitSize() const {
    const QSize picture = m_header.shown;
    const QSize area = viewport()->size();
    if (picture.isEmpty() || area.isEmpty()) return {};
    if (picture.width() <= area.width() && picture.height() <= area.height()) return picture;
    // A 4000 by 3000 picture in an 800 by 800 view becomes 800 by 600. A very flat one, 10000 by 1
    // in a view 100 wide, would get height 0 and is raised to 1.
    return picture.scaled(area, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

QSize JpegView::shownSize() const {
    if (!hasPicture()) return {};
    if (!m_actual) return fitSize();
    // Until the full-size copy comes, the smaller one is drawn at full size.
    return m_scale == 8 ? m_decoded.size() : m_header.shown;
}

void JpegView::updateScrollBars() {
    // A fitted picture counts as empty content, which sets both ranges to 0 and hides the bars. At
    // 100 %, a picture 4000 wide in a view 800 wide scrolls from 0 to 3200.
    const QSize content = m_actual && hasPicture() ? shownSize() : QSize();
    const QSize area = viewport()->size();
    horizontalScrollBar()->setRange(0, std::max(0, content.width() - area.width()));
    verticalScrollBar()->setRange(0, std::max(0, content.height() - area.height()));
    horizontalScrollBar()->setPageStep(area.width());
    verticalScrollBar()->setPageStep(area.height());
}

void JpegView::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    // At 100 % the drawn size does not depend on the view, so only the scroll ranges change.
    if (hasPicture() && !m_actual) {
        // More pixels are needed than the decoded image has: decode again.
        if (JpegDecoder::scaleFor(m_header.shown, viewport()->size()) > m_scale &&
            !(m_waiting && m_fresh))
            request(m_data, false);
        m_scaled = QImage();
    }
    updateScrollBars();
}

void JpegView::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    if (!m_message.isEmpty()) {
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(viewport()->rect().adjusted(12, 12, -12, -12),
                   Qt::AlignCenter | Qt::TextWordWrap, m_message);
        return;
    }
    if (!hasPicture()) return;
    const QSize target = shownSize();
    if (target.isEmpty()) return;
    // Smooth scaling is slow, so it runs only when the target size changes; scrolling reuses
    // m_scaled.
    if (m_scaled.size() != target)
        m_scaled = m_decoded.size() == target
                       ? m_decoded
                       : m_decoded.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QPoint at = m_actual
                          ? QPoint(-horizontalScrollBar()->value(), -verticalScrollBar()->value())
                          : QPoint(0, 0);
    p.drawImage(at, m_scaled);
}

void JpegView::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !hasPicture()) {
        QAbstractScrollArea::mouseDoubleClickEvent(e);
        return;
    }
    setActualSize(!m_actual);
}

}  // namespace osvika::widgets

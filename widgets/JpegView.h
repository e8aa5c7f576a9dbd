#pragma once

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QCache>
#include <QImage>

#include "widgets/JpegDecoder.h"

namespace osvika::widgets {

class RenderProcess;

// Shows one JPEG picture from the top-left corner: at its own size when it
// fits, else scaled down to fit with its proportions kept, decoded straight
// at the size needed and again when a resize needs more pixels. A double
// click switches between that and the picture at 100 % with scroll bars.
//
// The bytes are decoded by the renderer program (RenderProcess), never in
// this process: the view says "正在显示图片…" until the picture comes, and
// what it cannot show comes as failed().
class JpegView : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kTimeoutMs = 15000;

    explicit JpegView(QWidget* parent = nullptr);
    ~JpegView() override;

    // Decodes `jpeg` for the view's size and shows it; `key` names the file
    // for the view's cache (empty: not cached). A renderer still working on
    // another picture is stopped.
    void setPicture(const QByteArray& jpeg, const QString& key = {});
    // Shows what the cache holds for `key` (the picture, or its failure
    // again as failed()); false when it holds nothing.
    bool showCached(const QString& key);
    void clear();
    bool hasPicture() const { return m_showing && !m_decoded.isNull(); }
    bool isRendering() const { return m_waiting; }
    // What the view shows instead of a picture ("正在显示图片…", or why it
    // cannot show one); empty while it shows a picture or nothing.
    const QString& message() const { return m_message; }

    bool isActualSize() const { return m_actual; }
    void setActualSize(bool on);

    // The picture's size (oriented), and the size it is drawn at now.
    QSize pictureSize() const { return hasPicture() ? m_header.shown : QSize(); }
    QSize shownSize() const;
    // The decoded image the view draws from, and its DCT scale in eighths.
    const QImage& decoded() const { return m_decoded; }
    int decodedScale() const { return m_scale; }

signals:
    void pictureShown();
    // `refused`: the decoder said no, the view keeps what it showed;
    // otherwise the renderer ended or took too long, and the view says so.
    void failed(const QString& reason, bool refused);

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    struct Cached {
        QByteArray data;
        JpegDecoder::Header header{};
        QImage image;
        int scale = 8;
        QString failure;
        bool refused = false;
    };
    QSize fitSize() const;
    QSize requestFit() const;
    void request(const QByteArray& jpeg, bool fresh);
    void replied(const QByteArray& body);
    void renderFailed(const QString& reason);
    void showDecoded(const QByteArray& jpeg, const JpegDecoder::Header& header, QImage image,
                     int scale);
    void remember(const QString& key, Cached* entry);
    void updateScrollBars();

    RenderProcess* m_renderer;
    QCache<QString, Cached> m_cache;
    bool m_waiting = false;  // a request is out
    bool m_fresh = false;    // it is for a new picture, not a sharper copy of the shown one
    QByteArray m_requested;  // the bytes it is for
    QString m_requestedKey;
    QByteArray m_data;  // the shown picture's bytes
    QString m_key;
    bool m_showing = false;
    QString m_message;
    JpegDecoder::Header m_header{};
    QImage m_decoded;
    QImage m_scaled;  // m_decoded at the shown size, made once per size
    int m_scale = 8;
    bool m_actual = false;
};

}  // namespace osvika::widgets

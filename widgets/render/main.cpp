// osvika-render: decodes and renders one stored picture or report for the
// client, which starts it on demand with limits on its memory and CPU time
// and kills it when the user moves on or it takes too long. Whatever a file
// does to a library here (a crash, an endless loop, a memory bomb) ends this
// process only. Requests come on stdin and replies go to stdout as frames
// (RenderProtocol.h); nothing else is written to stdout.
#include <QtGlobal>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <QBuffer>
#include <QCoreApplication>
#include <QDataStream>
#include <QModelIndex>
#include <QPainter>
#include <QPdfBookmarkModel>
#include <QPdfDocument>
#include <algorithm>
#include <cerrno>

#include "common/Error.h"
#include "widgets/JpegDecoder.h"
#include "widgets/render/RenderProtocol.h"

using namespace osvika;
using namespace osvika::widgets::render;

namespace {

#ifdef Q_OS_WIN
// The CRT's descriptors 0 and 1, in binary mode (main): frames are bytes.
int readSome(char* to, size_t n) {
    return ::_read(0, to, unsigned(std::min<size_t>(n, 1u << 30)));
}
int writeSome(const char* from, size_t n) {
    return ::_write(1, from, unsigned(std::min<size_t>(n, 1u << 30)));
}
#else
// CPU seconds each request may use; the client's own timeout is shorter in
// wall-clock time for most requests, this catches a loop it would miss.
constexpr rlim_t kCpuSecondsPerRequest = 20;
ssize_t readSome(char* to, size_t n) {
    return ::read(STDIN_FILENO, to, n);
}
ssize_t writeSome(const char* from, size_t n) {
    return ::write(STDOUT_FILENO, from, n);
}
#endif

bool readAll(char* to, size_t n) {
    while (n > 0) {
        const ssize_t got = readSome(to, n);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        to += got;
        n -= size_t(got);
    }
    return true;
}

bool writeAll(const QByteArray& bytes) {
    const char* from = bytes.constData();
    size_t n = size_t(bytes.size());
    while (n > 0) {
        const ssize_t put = writeSome(from, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        from += put;
        n -= size_t(put);
    }
    return true;
}

bool nextRequest(QByteArray& body) {
    unsigned char head[4];
    if (!readAll(reinterpret_cast<char*>(head), 4)) return false;
    const quint32 length = (quint32(head[0]) << 24) | (quint32(head[1]) << 16) |
                           (quint32(head[2]) << 8) | quint32(head[3]);
    if (length > kMaxFrame) return false;
    body.resize(qsizetype(length));
    return readAll(body.data(), length);
}

#ifdef Q_OS_WIN
// The client's job object holds the renderer's CPU budget and sets it anew
// for each request it sends.
void budgetCpu() {}
#else
// Each request gets its own CPU budget on top of what the process used so far.
void budgetCpu() {
    rusage used{};
    getrusage(RUSAGE_SELF, &used);
    rlimit limit{};
    getrlimit(RLIMIT_CPU, &limit);
    limit.rlim_cur = rlim_t(used.ru_utime.tv_sec + used.ru_stime.tv_sec) + kCpuSecondsPerRequest;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_cur > limit.rlim_max)
        limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_CPU, &limit);
}
#endif

QByteArray refused(const QString& reason) {
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    out << quint8(Reply::Refused) << reason;
    return body;
}

QString pdfReason(QPdfDocument::Error error) {
    switch (error) {
        case QPdfDocument::Error::InvalidFileFormat:
            return QStringLiteral("不是 PDF 文件");
        case QPdfDocument::Error::IncorrectPassword:
            return QStringLiteral("文件有密码");
        case QPdfDocument::Error::UnsupportedSecurityScheme:
            return QStringLiteral("不支持该文件的加密方式");
        default:
            return QStringLiteral("文件已损坏或无法读取");
    }
}

class Renderer {
public:
    QByteArray answer(const QByteArray& request) {
        QDataStream in(request);
        quint8 kind = 0;
        in >> kind;
        switch (Request(kind)) {
            case Request::Jpeg:
                return jpeg(in);
            case Request::PdfOpen:
                return open(in);
            case Request::PdfPage:
                return page(in);
            case Request::PdfOutline:
                return outline(in);
        }
        return refused(QStringLiteral("显示程序不认识该请求"));
    }

private:
    static QByteArray jpeg(QDataStream& in) {
        QByteArray data;
        QSize fit;
        in >> data >> fit;
        try {
            const widgets::JpegDecoder::Result r = widgets::JpegDecoder::decode(data, fit);
            QByteArray body;
            QDataStream out(&body, QIODevice::WriteOnly);
            out << quint8(Reply::Picture) << r.header.stored << r.header.shown
                << qint32(r.header.orientation) << qint32(r.scale);
            writeImage(out, r.image);
            return body;
        } catch (const common::Error& e) {
            return refused(e.message());
        }
    }

    // Loads `data` into `document`; the reason when it does not load.
    static QString load(QPdfDocument& document, QBuffer& buffer, const QByteArray& data) {
        buffer.setData(data);
        buffer.open(QIODevice::ReadOnly);
        document.load(&buffer);
        if (document.status() == QPdfDocument::Status::Ready) return {};
        return pdfReason(document.error());
    }

    QByteArray open(QDataStream& in) {
        QByteArray data;
        in >> data;
        m_document.close();
        m_buffer.close();
        const QString reason = load(m_document, m_buffer, data);
        if (!reason.isEmpty()) return refused(reason);
        const int pages = m_document.pageCount();
        if (pages <= 0) return refused(QStringLiteral("文件没有页面"));
        if (pages > kMaxPages) return refused(QStringLiteral("页数太多"));
        QList<QSizeF> sizes;
        for (int p = 0; p < pages; ++p) sizes << m_document.pagePointSize(p);
        QByteArray body;
        QDataStream out(&body, QIODevice::WriteOnly);
        out << quint8(Reply::Document) << sizes;
        return body;
    }

    QByteArray page(QDataStream& in) {
        qint32 page = 0;
        QSize size;
        qint32 tag = 0;
        in >> page >> size >> tag;
        if (m_document.status() != QPdfDocument::Status::Ready || page < 0 ||
            page >= m_document.pageCount())
            return refused(QStringLiteral("页面无法显示"));
        // No height: as tall as the page's proportions make it at that
        // width, reckoned as the pane reckons it.
        if (size.height() == 0) {
            const QSizeF points = m_document.pagePointSize(page);
            if (points.width() > 0 && points.height() > 0)
                size.setHeight(int(size.width() * points.height() / points.width()));
        }
        if (size.isEmpty() || size.width() > 8000 || size.height() > 8000)
            return refused(QStringLiteral("页面无法显示"));
        const QImage ink = m_document.render(page, size);
        if (ink.isNull()) return refused(QStringLiteral("页面无法显示"));
        // Qt PDF draws on a transparent page: on paper here.
        QImage image(ink.size(), QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter paper(&image);
        paper.drawImage(0, 0, ink);
        paper.end();
        QByteArray body;
        QDataStream out(&body, QIODevice::WriteOnly);
        out << quint8(Reply::Page) << page << tag;
        writeImage(out, image);
        return body;
    }

    // Qt PDF builds its whole bookmark tree when the document is set, with
    // no bound of its own (a bookmark that contains itself recurses until
    // the stack ends): that is why this runs here. The tree is then walked
    // with a depth and count bound, without recursion.
    static QByteArray outline(QDataStream& in) {
        QByteArray data;
        in >> data;
        QPdfDocument document;
        QBuffer buffer;
        const QString reason = load(document, buffer, data);
        if (!reason.isEmpty()) return refused(reason);
        QPdfBookmarkModel model;
        model.setDocument(&document);
        QList<OutlineEntry> entries;
        QList<std::pair<QModelIndex, int>> stack;
        for (int r = model.rowCount() - 1; r >= 0; --r) stack.append({model.index(r, 0), 0});
        while (!stack.isEmpty() && entries.size() < kMaxOutlineEntries) {
            const auto [index, level] = stack.takeLast();
            const QVariant page = index.data(int(QPdfBookmarkModel::Role::Page));
            entries.append(
                {index.data().toString().left(500), page.isValid() ? page.toInt() : -1, level});
            if (level + 1 >= kMaxOutlineDepth) continue;
            for (int r = model.rowCount(index) - 1; r >= 0; --r)
                stack.append({model.index(r, 0, index), level + 1});
        }
        QByteArray body;
        QDataStream out(&body, QIODevice::WriteOnly);
        out << quint8(Reply::Outline) << qint32(entries.size());
        for (const OutlineEntry& e : entries) out << e.title << qint32(e.page) << qint32(e.level);
        return body;
    }

    QPdfDocument m_document;
    QBuffer m_buffer;
};

}  // namespace

int main(int argc, char** argv) {
#ifdef Q_OS_WIN
    // No error dialog of the system: a crash here is an expected outcome of
    // a hostile file. The frames are bytes, not text.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
#else
    // No core files: a crash here is an expected outcome of a hostile file.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
#endif
    QCoreApplication app(argc, argv);
    Renderer renderer;
    QByteArray request;
    while (nextRequest(request)) {
        budgetCpu();
        if (!writeAll(frame(renderer.answer(request)))) return 1;
    }
    return 0;
}

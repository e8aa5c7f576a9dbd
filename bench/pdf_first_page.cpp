// A 200-page report opened in the report pane: time until its first page is
// on screen (the renderer program started, thumbnails and bookmarks
// included), against what Qt PDF itself needs to load the document from
// memory and render that page at the same width, in this process and in a
// renderer process started for it, in the same run.
//
//   bench_pdf_first_page [--pages 200] [--runs 5]   (on a screen: Xvfb or offscreen)

#include <QApplication>
#include <QBuffer>
#include <QDataStream>
#include <QElapsedTimer>
#include <QPdfDocument>
#include <QPdfView>
#include <QThread>
#include <cstdio>

#include "bench/Measure.h"
#include "widgets/PdfPane.h"
#include "widgets/render/RenderProcess.h"
#include "widgets/render/RenderProtocol.h"

using namespace osvika;

namespace {

QString option(const QStringList& args, const QString& name, const QString& fallback) {
    const qsizetype i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
}

// Pages of text ("Page n" and a few lines), with an outline entry per ten pages.
QByteArray makePdf(int pages) {
    QList<QByteArray> objects;
    const int firstPage = 4;
    QByteArray kids;
    for (int p = 0; p < pages; ++p) kids += QByteArray::number(firstPage + 2 * p) + " 0 R ";
    objects << "<< /Type /Catalog /Pages 2 0 R >>";
    objects << "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>";
    objects << "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    for (int p = 0; p < pages; ++p) {
        QByteArray text = "BT /F1 48 Tf 60 760 Td (Page " + QByteArray::number(p + 1) + ") Tj ET";
        for (int l = 0; l < 30; ++l)
            text += "\nBT /F1 11 Tf 60 " + QByteArray::number(700 - 20 * l) +
                    " Td (Pathology report line " + QByteArray::number(l) + ") Tj ET";
        objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << "
                   "/F1 3 0 R >> >> /Contents " +
                       QByteArray::number(firstPage + 2 * p + 1) + " 0 R >>";
        objects << "<< /Length " + QByteArray::number(text.size()) + " >>\nstream\n" + text +
                       "\nendstream";
    }
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        offsets << pdf.size();
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype o : offsets)
        pdf += QByteArray::number(o).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

bool hasInk(const QImage& img) {
    for (int y = 0; y < img.height(); y += 2) {
        const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < img.width(); x += 2) {
            if (qGray(line[x]) < 64) return true;
        }
    }
    return false;
}

double reference(const QByteArray& pdf, int width) {
    QElapsedTimer t;
    t.start();
    QBuffer buffer;
    buffer.setData(pdf);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument doc;
    doc.load(&buffer);
    const QSizeF points = doc.pagePointSize(0);
    const QImage page = doc.render(0, QSize(width, int(width * points.height() / points.width())));
    const double ms = double(t.nsecsElapsed()) / 1e6;
    return page.isNull() || !hasInk(page) ? -1 : ms;
}

// The same load and render in a renderer process started for it: what the
// pane cannot do faster, since it opens every report that way.
double inRenderer(const QByteArray& pdf, int width) {
    QElapsedTimer t;
    t.start();
    widgets::RenderProcess renderer;
    int replies = 0;
    QImage page;
    QObject::connect(&renderer, &widgets::RenderProcess::replied, [&](const QByteArray& body) {
        ++replies;
        QDataStream in(body);
        quint8 kind = 0;
        qint32 number = 0;
        qint32 tag = 0;
        in >> kind;
        if (widgets::render::Reply(kind) != widgets::render::Reply::Page) return;
        in >> number >> tag;
        page = widgets::render::readImage(in);
    });
    QByteArray open;
    QDataStream(&open, QIODevice::WriteOnly) << quint8(widgets::render::Request::PdfOpen) << pdf;
    renderer.send(open, 10000);
    QByteArray render;
    QDataStream(&render, QIODevice::WriteOnly)
        << quint8(widgets::render::Request::PdfPage) << qint32(0)
        << QSize(width, int(width * 842.0 / 595.0)) << qint32(0);
    renderer.send(render, 10000);
    while (replies < 2 && t.elapsed() < 30000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double ms = double(t.nsecsElapsed()) / 1e6;
    return page.isNull() || !hasInk(page) ? -1 : ms;
}

double pane(const QByteArray& pdf, widgets::PdfPane& p) {
    QElapsedTimer t;
    t.start();
    p.setDocument(pdf);
    QWidget* view = p.view()->viewport();
    // The view renders pages in the background: the first page is on screen
    // once the view paints its text.
    while (t.elapsed() < 30000) {
        QApplication::processEvents();
        if (hasInk(view->grab(QRect(0, 0, view->width(), view->height() / 3)).toImage())) break;
        QThread::usleep(500);
    }
    return double(t.nsecsElapsed()) / 1e6;
}

// The same for Qt PDF's view alone, without the pane around it: what the
// view itself adds to loading and rendering.
double bareView(const QByteArray& pdf, QPdfView& v) {
    QElapsedTimer t;
    t.start();
    auto* buffer = new QBuffer(&v);
    buffer->setData(pdf);
    buffer->open(QIODevice::ReadOnly);
    auto* doc = new QPdfDocument(&v);
    doc->load(buffer);
    v.setDocument(doc);
    QWidget* view = v.viewport();
    while (t.elapsed() < 30000) {
        QApplication::processEvents();
        if (hasInk(view->grab(QRect(0, 0, view->width(), view->height() / 3)).toImage())) break;
        QThread::usleep(500);
    }
    const double ms = double(t.nsecsElapsed()) / 1e6;
    v.setDocument(nullptr);
    delete doc;
    delete buffer;
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    widgets::RenderProcess::setProgramForTesting(QStringLiteral(OSVIKA_RENDER_PROGRAM));
    const QStringList args = QCoreApplication::arguments();
    const int pages = option(args, "--pages", "200").toInt();
    const int runs = option(args, "--runs", "5").toInt();
    const QByteArray pdf = makePdf(pages);
    widgets::PdfPane p;
    p.resize(1000, 700);
    p.show();
    QApplication::processEvents();
    QPdfView bare;
    bare.setPageMode(QPdfView::PageMode::MultiPage);
    bare.setZoomMode(QPdfView::ZoomMode::FitToWidth);
    bare.resize(p.view()->size());
    bare.show();
    QApplication::processEvents();
    std::vector<double> ours;
    std::vector<double> qt;
    std::vector<double> apart;
    std::vector<double> view;
    std::vector<double> ratios;  // per round, against that round's renderer
    for (int run = 0; run < runs; ++run) {
        p.clear();
        QApplication::processEvents();
        ours.push_back(pane(pdf, p));
        qt.push_back(reference(pdf, p.view()->viewport()->width()));
        apart.push_back(inRenderer(pdf, p.view()->viewport()->width()));
        view.push_back(bareView(pdf, bare));
        ratios.push_back(ours.back() / apart.back());
    }
    const double o = bench::median(ours);
    const double r = bench::median(apart);
    std::printf("%d-page PDF (%lld bytes), %d runs\n", pages, qlonglong(pdf.size()), runs);
    std::printf("report pane, first page on screen:   %8.1f ms\n", o);
    std::printf("Qt PDF load + render of that page:   %8.1f ms\n", bench::median(qt));
    std::printf("the same in a renderer started for it: %6.1f ms\n", r);
    std::printf("QPdfView alone, first page on screen: %7.1f ms\n", bench::median(view));
    const double ratio = bench::median(ratios);
    std::printf("%.2f x the renderer's, median of the rounds (target <= 1.2)\n", ratio);
    return r > 0 && ratio <= 1.2 ? 0 : 1;
}

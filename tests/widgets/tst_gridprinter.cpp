#include <QAction>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

#include "common/Error.h"
#include "widgets/GridPrinter.h"
#include "widgets/PrintPreview.h"

using osvika::widgets::GridPrinter;
using osvika::widgets::PrintColumn;

namespace {

// A model of `rows` rows: column 0 "R0001"…, column 1 a name, column 2 a
// remark of `lines` lines ("R0001a", "R0001b", …).
std::unique_ptr<QStandardItemModel> makeModel(int rows, int lines) {
    auto m = std::make_unique<QStandardItemModel>(rows, 3);
    m->setHorizontalHeaderLabels(
        {QStringLiteral("编号"), QStringLiteral("患者名"), QStringLiteral("备注")});
    for (int r = 0; r < rows; ++r) {
        const QString key = QStringLiteral("R%1").arg(r + 1, 4, 10, QChar(u'0'));
        m->setItem(r, 0, new QStandardItem(key));
        m->setItem(r, 1, new QStandardItem(QStringLiteral("王小明")));
        QStringList remark;
        for (int l = 0; l < lines; ++l) remark << key + QChar(u'a' + l);
        m->setItem(r, 2, new QStandardItem(remark.join(u'\n')));
    }
    return m;
}

// Rows made up when asked for, remembering the furthest row whose remark
// was read; every fifth remark takes two lines, every 97th a long line
// that wraps.
class MadeUpRows : public QAbstractTableModel {
public:
    explicit MadeUpRows(int rows) : m_rows(rows) {}
    int rowCount(const QModelIndex& = {}) const override { return m_rows; }
    int columnCount(const QModelIndex& = {}) const override { return 3; }
    QVariant data(const QModelIndex& i, int role) const override {
        if (role != Qt::DisplayRole) return {};
        const QString key = QStringLiteral("R%1").arg(i.row() + 1, 6, 10, QChar(u'0'));
        if (i.column() == 0) return key;
        if (i.column() == 1) return QStringLiteral("王小明");
        furthestRemark = std::max(furthestRemark, i.row());
        if (i.row() % 97 == 0) return key + QStringLiteral(" 肾穿刺").repeated(40);
        return i.row() % 5 == 0 ? key + QStringLiteral("a\n") + key + u'b' : key + u'a';
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override {
        if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
        return QStringList{QStringLiteral("编号"), QStringLiteral("患者名"), QStringLiteral("备注")}
            .value(section);
    }
    mutable int furthestRemark = -1;

private:
    int m_rows;
};

void toPdf(QPrinter& printer, const QString& path) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageMargins(QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter);
}

// The text of each page of a PDF, read by poppler's pdftotext.
QStringList pdfPages(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return {};
    QStringList pages = QString::fromUtf8(p.readAllStandardOutput()).split(u'\f');
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty()) pages.removeLast();
    return pages;
}

// Boxes (points) of words on the first page, by word, from pdftotext -bbox.
QMultiMap<QString, QRectF> wordBoxes(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("pdftotext"),
            {QStringLiteral("-bbox"), QStringLiteral("-f"), QStringLiteral("1"),
             QStringLiteral("-l"), QStringLiteral("1"), path, QStringLiteral("-")});
    p.waitForFinished(60000);
    QMultiMap<QString, QRectF> out;
    static const QRegularExpression word(QStringLiteral(
        R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<)re"));
    const QString xml = QString::fromUtf8(p.readAllStandardOutput());
    for (auto it = word.globalMatch(xml); it.hasNext();) {
        const auto m = it.next();
        out.insert(m.captured(5),
                   QRectF(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                          QPointF(m.captured(3).toDouble(), m.captured(4).toDouble())));
    }
    return out;
}

// Left edges of words on the first page, by word.
QMultiMap<QString, double> wordLefts(const QString& path) {
    QMultiMap<QString, double> out;
    const auto boxes = wordBoxes(path);
    for (auto it = boxes.cbegin(); it != boxes.cend(); ++it) out.insert(it.key(), it->left());
    return out;
}

// The first page rendered by poppler's pdftoppm at `dpi`.
QImage renderFirstPage(const QString& pdf, const QString& dir, int dpi) {
    QProcess p;
    p.start(QStringLiteral("pdftoppm"),
            {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-png"),
             QStringLiteral("-singlefile"), QStringLiteral("-f"), QStringLiteral("1"),
             QStringLiteral("-l"), QStringLiteral("1"), pdf, dir + QStringLiteral("/page")});
    if (!p.waitForFinished(60000)) return {};
    return QImage(dir + QStringLiteral("/page.png"));
}

}  // namespace

// The printed pages as a reader of the PDF finds them: page count, header
// and footer texts, page numbers, every row once and whole, columns in
// proportion, colours, the trailer.
class TestGridPrinter : public QObject {
    Q_OBJECT
private slots:
    void pages_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("footer");
        QTest::newRow("no rows") << 0 << 1 << true;
        QTest::newRow("one row") << 1 << 1 << true;
        QTest::newRow("several pages") << 300 << 1 << true;
        QTest::newRow("multi-line rows") << 120 << 5 << false;
    }
    void pages() {
        QFETCH(int, rows);
        QFETCH(int, lines);
        QFETCH(bool, footer);
        const auto model = makeModel(rows, lines);
        const QStringList footerTexts =
            footer ? QStringList{QStringLiteral("合计："), QString::number(rows), QString()}
                   : QStringList{};
        GridPrinter gp(*model, {{0, 60}, {1, 80}, {2, 160}}, footerTexts);
        gp.setMultiLineColumns({2});
        gp.setHeaderCentre(QStringLiteral("2024-01-01～2024-01-31肾病内科肾穿刺登记单"));
        gp.setFooterCentre(QStringLiteral("第一医院肾病内科"));
        const QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("out.pdf"));
        QPrinter printer(QPrinter::HighResolution);
        toPdf(printer, pdf);
        const int count = gp.layout(printer);
        gp.paint(printer);
        const QStringList pages = pdfPages(pdf);
        QCOMPARE(pages.size(), count);
        if (rows > 40) QVERIFY(count > 1);
        QHash<QString, int> seen;
        for (int i = 0; i < count; ++i) {
            const QString& text = pages[i];
            QVERIFY2(text.contains(QStringLiteral("2024-01-01～2024-01-31肾病内科肾穿刺登记单")),
                     qPrintable(QString::number(i)));
            QVERIFY(text.contains(QStringLiteral("第一医院肾病内科")));
            QVERIFY(text.contains(QStringLiteral("第%1页 共%2页").arg(i + 1).arg(count)));
            QVERIFY(text.contains(QStringLiteral("患者名")));  // titles on every page
            static const QRegularExpression key(QStringLiteral(R"(\bR(\d{4})([a-z]?)\b)"));
            QHash<QString, int> onPage;
            for (auto it = key.globalMatch(text); it.hasNext();) {
                const auto m = it.next();
                if (m.captured(2).isEmpty()) {
                    ++seen[m.captured(1)];
                } else {
                    ++onPage[m.captured(1)];
                }
            }
            // A row's lines are all on one page.
            for (auto it = onPage.cbegin(); it != onPage.cend(); ++it)
                QVERIFY2(lines == 1 || it.value() == lines, qPrintable(it.key()));
        }
        QCOMPARE(seen.size(), rows);
        for (auto it = seen.cbegin(); it != seen.cend(); ++it) QCOMPARE(it.value(), 1);
        if (footer) QVERIFY(pages.last().contains(QStringLiteral("合计：")));
    }

    // The columns share the page width in the proportions of their widths.
    void proportions() {
        const auto model = makeModel(3, 1);
        GridPrinter gp(*model, {{0, 100}, {1, 100}, {2, 200}}, {});
        const QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("out.pdf"));
        QPrinter printer(QPrinter::HighResolution);
        toPdf(printer, pdf);
        gp.paint(printer);
        const auto lefts = wordLefts(pdf);
        QVERIFY(lefts.contains(QStringLiteral("R0001")));
        const double a = lefts.value(QStringLiteral("R0001"));
        const double b = lefts.value(QStringLiteral("王小明"));
        const double c = lefts.value(QStringLiteral("R0001a"));
        // A4 is 595 points wide, 10 mm margins leave 538 points of table.
        const double width = 595.0 - 2 * 10 / 25.4 * 72;
        QVERIFY2(std::abs((b - a) - width / 4) < 3, qPrintable(QString::number(b - a)));
        QVERIFY2(std::abs((c - b) - width / 4) < 3, qPrintable(QString::number(c - b)));
    }

    // Fitted to the content, the columns take the shares of their widest
    // texts (not of the grid's widths) and the table still spans the page
    // width, whether the content is narrower or wider than the page.
    void fitToContent_data() {
        QTest::addColumn<int>("repeat");
        QTest::newRow("narrower than the page") << 1;
        QTest::newRow("wider than the page") << 12;
    }
    void fitToContent() {
        QFETCH(int, repeat);
        QStandardItemModel model(3, 2);
        model.setHorizontalHeaderLabels({QStringLiteral("项目"), QStringLiteral("说明")});
        const QString longText = QStringLiteral("一二三四五六七八九十").repeated(repeat);
        for (int r = 0; r < 3; ++r) {
            model.setItem(r, 0, new QStandardItem(QStringLiteral("甲")));
            model.setItem(r, 1, new QStandardItem(longText));
        }
        // Equal grid widths: only the content can make the columns differ.
        GridPrinter gp(model, {{0, 100}, {1, 100}}, {});
        gp.setFitToContent(true);
        const QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("f.pdf"));
        QPrinter printer(QPrinter::HighResolution);
        toPdf(printer, pdf);
        gp.paint(printer);

        const auto boxes = wordBoxes(pdf);
        QVERIFY(boxes.contains(QStringLiteral("甲")));
        const QRectF first = boxes.value(QStringLiteral("甲"));
        // The grid lines across the first row's text, rendered at 144 dpi
        // (two pixels a point).
        const QImage img = renderFirstPage(pdf, dir.path(), 144);
        QVERIFY(!img.isNull());
        const int y = int(first.center().y() * 2);
        int left = -1;
        int right = -1;
        for (int x = 0; x < img.width(); ++x) {
            if (qGray(img.pixel(x, y)) > 180) continue;
            if (left < 0) left = x;
            right = x;
        }
        QVERIFY(left >= 0);
        const double margin = 10 / 25.4 * 72;
        const double pageRight = 595.0 - margin;
        QVERIFY2(std::abs(left / 2.0 - margin) < 2, qPrintable(QString::number(left / 2.0)));
        QVERIFY2(std::abs(right / 2.0 - pageRight) < 2, qPrintable(QString::number(right / 2.0)));

        // "甲" and its title take about two characters, the other column
        // ten a repeat: the first column is the narrow one.
        double textLeft = -1;
        for (auto it = boxes.cbegin(); it != boxes.cend(); ++it)
            if (it.key().startsWith(QStringLiteral("一二三")) &&
                std::abs(it->center().y() - first.center().y()) < 1)
                textLeft = it->left();
        QVERIFY(textLeft > first.left());
        const double share = (textLeft - margin) / (pageRight - margin);
        QVERIFY2(share > 0.02 && share < (repeat == 1 ? 0.35 : 0.1),
                 qPrintable(QString::number(share)));
    }

    // Row backgrounds print in colour unless colour is off; the odd-row
    // colour fills where the model gives none.
    void colours_data() {
        QTest::addColumn<bool>("coloured");
        QTest::newRow("coloured") << true;
        QTest::newRow("black and white") << false;
    }
    void colours() {
        QFETCH(bool, coloured);
        const auto model = makeModel(4, 1);
        for (int c = 0; c < 3; ++c) model->item(0, c)->setBackground(QColor(255, 0, 0));
        model->item(0, 1)->setForeground(QColor(0, 0, 255));
        GridPrinter gp(*model, {{0, 100}, {1, 100}, {2, 100}}, {});
        gp.setOddRowColor(QColor(0, 255, 0));
        gp.setColoured(coloured);
        QPrinter printer(QPrinter::HighResolution);
        printer.setResolution(96);
        printer.setPageSize(QPageSize(QPageSize::A4));
        printer.setPageMargins(QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter);
        const QTemporaryDir dir;
        toPdf(printer, dir.filePath(QStringLiteral("c.pdf")));
        gp.paint(printer);
        QProcess p;
        p.start(QStringLiteral("pdftoppm"),
                {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-png"),
                 QStringLiteral("-singlefile"), dir.filePath(QStringLiteral("c.pdf")),
                 dir.filePath(QStringLiteral("c"))});
        QVERIFY(p.waitForFinished(60000));
        const QImage img(dir.filePath(QStringLiteral("c.png")));
        QVERIFY(!img.isNull());
        int red = 0;
        int green = 0;
        for (int y = 0; y < img.height(); ++y) {
            for (int x = 0; x < img.width(); ++x) {
                const QColor px = img.pixelColor(x, y);
                if (px.red() > 200 && px.green() < 60 && px.blue() < 60) ++red;
                if (px.green() > 200 && px.red() < 60 && px.blue() < 60) ++green;
            }
        }
        QCOMPARE(red > 100, coloured);
        QCOMPARE(green > 100, coloured);
    }

    // The trailer goes under the table when it fits there, else on a page
    // of its own after it.
    void trailer_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<double>("heightMm");
        QTest::addColumn<bool>("ownPage");
        QTest::newRow("fits under the table") << 5 << 80.0 << false;
        QTest::newRow("too tall for what is left") << 5 << 250.0 << true;
    }
    void trailer() {
        QFETCH(int, rows);
        QFETCH(double, heightMm);
        QFETCH(bool, ownPage);
        const auto model = makeModel(rows, 1);
        GridPrinter gp(*model, {{0, 100}, {1, 100}, {2, 100}}, {});
        const QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("t.pdf"));
        QPrinter printer(QPrinter::HighResolution);
        toPdf(printer, pdf);
        const int without = gp.layout(printer);
        QRectF drawn;
        gp.setTrailer(
            [&drawn](QPainter& p, const QRectF& target) {
                drawn = target;
                p.drawText(target, Qt::AlignCenter, QStringLiteral("TRAILERTEXT"));
            },
            QSizeF(120, heightMm));
        const int with = gp.layout(printer);
        QCOMPARE(with, without + (ownPage ? 1 : 0));
        gp.paint(printer);
        const QStringList pages = pdfPages(pdf);
        QCOMPARE(pages.size(), with);
        QVERIFY(pages.last().contains(QStringLiteral("TRAILERTEXT")));
        QCOMPARE(pages.last().contains(QStringLiteral("R0001")), !ownPage);
        const double dpi = printer.resolution();
        QVERIFY(std::abs(drawn.width() - 120 / 25.4 * dpi) < 2);
    }

    // The printer's page range prints only those pages, numbered as in the whole.
    void pageRange() {
        const auto model = makeModel(300, 1);
        GridPrinter gp(*model, {{0, 100}, {1, 100}, {2, 100}}, {});
        const QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("r.pdf"));
        QPrinter printer(QPrinter::HighResolution);
        toPdf(printer, pdf);
        const int count = gp.layout(printer);
        QVERIFY(count >= 3);
        printer.setFromTo(2, 3);
        gp.paint(printer);
        const QStringList pages = pdfPages(pdf);
        QCOMPARE(pages.size(), 2);
        QVERIFY(pages[0].contains(QStringLiteral("第2页 共%1页").arg(count)));
        QVERIFY(pages[1].contains(QStringLiteral("第3页 共%1页").arg(count)));
    }

    // The preview paints only the pages in view, however many there are; what
    // it saves as PDF is every page, and its page moves reach the last one.
    void preview() {
        const auto model = makeModel(3000, 1);
        GridPrinter gp(*model, {{0, 100}, {1, 100}, {2, 100}}, {});
        QPrinter printer(QPrinter::HighResolution);
        printer.setPageSize(QPageSize(QPageSize::A4));
        printer.setPageMargins(QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter);
        osvika::widgets::PrintPreview dialog(gp, printer, nullptr);
        dialog.resize(900, 700);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTRY_VERIFY(dialog.pages()->paintedPages() > 0);
        const int count = dialog.pages()->pageCount();
        QVERIFY(count > 50);
        QVERIFY2(dialog.pages()->paintedPages() <= 3,
                 qPrintable(QString::number(dialog.pages()->paintedPages())));
        auto* label = dialog.findChild<QLabel*>(QStringLiteral("PageLabel"));
        QCOMPARE(label->text(), QStringLiteral("1 / %1").arg(count));
        dialog.findChild<QAction*>(QStringLiteral("LastPageAction"))->trigger();
        QCOMPARE(label->text(), QStringLiteral("%1 / %1").arg(count));
        const QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("p.pdf"));
        dialog.savePdf(pdf);
        const QStringList pages = pdfPages(pdf);
        QCOMPARE(pages.size(), count);
        QVERIFY(pages.last().contains(QStringLiteral("第%1页 共%1页").arg(count)));
        QVERIFY(pages.last().contains(QStringLiteral("R3000")));
    }

    // The preview lays out only its first page before it shows it and the
    // rest between events; the pages it ends with, their count and what it
    // saves are those of the whole layout in one go.
    void previewFirstPageFirst() {
        constexpr int kRows = 6000;
        MadeUpRows model(kRows);
        GridPrinter gp(model, {{0, 100}, {1, 100}, {2, 300}}, {});
        gp.setMultiLineColumns({2});
        QPrinter printer(QPrinter::HighResolution);
        printer.setPageSize(QPageSize(QPageSize::A4));
        printer.setPageMargins(QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter);
        osvika::widgets::PrintPreview dialog(gp, printer, nullptr);
        QVERIFY2(model.furthestRemark < kRows / 4,
                 qPrintable(QString::number(model.furthestRemark)));
        QVERIFY(dialog.pages()->counting());
        QCOMPARE(gp.pageNumberText(0), QStringLiteral("第1页"));
        auto* label = dialog.findChild<QLabel*>(QStringLiteral("PageLabel"));
        QCOMPARE(label->text(), QStringLiteral("1 / …"));
        dialog.resize(900, 700);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.pages()->counting(), 60000);
        QCOMPARE(model.furthestRemark, kRows - 1);

        MadeUpRows same(kRows);
        GridPrinter whole(same, {{0, 100}, {1, 100}, {2, 300}}, {});
        whole.setMultiLineColumns({2});
        const QTemporaryDir dir;
        const QString direct = dir.filePath(QStringLiteral("direct.pdf"));
        QPrinter pdf(QPrinter::HighResolution);
        toPdf(pdf, direct);
        const int count = whole.layout(pdf);
        QCOMPARE(dialog.pages()->knownPages(), count);
        QCOMPARE(label->text(), QStringLiteral("1 / %1").arg(count));
        QCOMPARE(gp.pageNumberText(0), QStringLiteral("第1页 共%1页").arg(count));
        whole.paint(pdf);
        const QString saved = dir.filePath(QStringLiteral("saved.pdf"));
        dialog.savePdf(saved);
        const QStringList pages = pdfPages(saved);
        QCOMPARE(pages.size(), count);
        QCOMPARE(pages, pdfPages(direct));
    }

    // Pages taller together than Qt's largest widget (16,777,215 pixels)
    // are all reached: the last page, and one in the middle, come into view.
    void previewTallerThanAWidget() {
        constexpr int kRows = 250000;
        MadeUpRows model(kRows);
        GridPrinter gp(model, {{0, 100}, {1, 100}, {2, 300}}, {});
        QPrinter printer(QPrinter::HighResolution);
        printer.setPageSize(QPageSize(QPageSize::A4));
        printer.setPageMargins(QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter);
        osvika::widgets::PrintPreview dialog(gp, printer, nullptr);
        dialog.resize(900, 700);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        osvika::widgets::PreviewPages* pages = dialog.pages();
        const int count = pages->pageCount();
        for (int i = 0; i < 8 && pages->pageTop(count - 1) < 20'000'000; ++i)
            dialog.findChild<QAction*>(QStringLiteral("ZoomInAction"))->trigger();
        QVERIFY(pages->pageTop(count - 1) >= 20'000'000);
        auto* label = dialog.findChild<QLabel*>(QStringLiteral("PageLabel"));
        auto* area = dialog.findChild<QScrollArea*>(QStringLiteral("PreviewArea"));
        const auto inView = [&](int page) {
            const QRect r = pages->pageRect(page).translated(pages->pos());
            return r.intersects(area->viewport()->rect());
        };
        dialog.findChild<QAction*>(QStringLiteral("LastPageAction"))->trigger();
        QCOMPARE(label->text(), QStringLiteral("%1 / %1").arg(count));
        QVERIFY(inView(count - 1));
        const int middle = count * 2 / 3;
        dialog.findChild<QAction*>(QStringLiteral("FirstPageAction"))->trigger();
        for (int i = 0; i < middle; ++i)
            dialog.findChild<QAction*>(QStringLiteral("NextPageAction"))->trigger();
        QCOMPARE(label->text(), QStringLiteral("%1 / %2").arg(middle + 1).arg(count));
        QVERIFY(inView(middle));
        // Its top shows: the page the label names is the one read.
        const int top = pages->pageRect(middle).translated(pages->pos()).top();
        QVERIFY2(top >= 0 && top < area->viewport()->height(), qPrintable(QString::number(top)));
    }

    // Page moves are exact from every page, through the buttons and the
    // Home/End keys, also where the last pages cannot scroll to the top of
    // the view (a landscape page fitted to the width, pages zoomed out).
    void pageMoves_data() {
        QTest::addColumn<bool>("landscape");
        QTest::addColumn<int>("zoomOuts");
        QTest::newRow("landscape, fitted to the width") << true << 0;
        QTest::newRow("portrait, zoomed out") << false << 3;
    }
    void pageMoves() {
        QFETCH(bool, landscape);
        QFETCH(int, zoomOuts);
        const auto model = makeModel(8, 1);
        GridPrinter gp(*model, {{0, 100}, {1, 100}, {2, 100}}, {});
        // Eight pages: every row taller than a page, so one row a page.
        gp.setMultiLineColumns({2});
        for (int r = 0; r < 8; ++r) model->item(r, 2)->setText(QStringLiteral("x\n").repeated(150));
        QPrinter printer(QPrinter::HighResolution);
        printer.setPageSize(QPageSize(QPageSize::A4));
        printer.setPageMargins(QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter);
        printer.setPageOrientation(landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
        osvika::widgets::PrintPreview dialog(gp, printer, nullptr);
        dialog.resize(900, 700);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const int count = dialog.pages()->pageCount();
        QCOMPARE(count, 8);
        for (int i = 0; i < zoomOuts; ++i)
            dialog.findChild<QAction*>(QStringLiteral("ZoomOutAction"))->trigger();
        auto* label = dialog.findChild<QLabel*>(QStringLiteral("PageLabel"));
        auto* area = dialog.findChild<QScrollArea*>(QStringLiteral("PreviewArea"));
        QScrollBar* bar = area->verticalScrollBar();
        // The view cannot start on the last page: the case that went wrong.
        QVERIFY(bar->maximum() < dialog.pages()->pageTop(count - 1) - 12);
        const auto act = [&dialog](const char* name) {
            dialog.findChild<QAction*>(QLatin1String(name))->trigger();
        };
        // The page the label names is in view, its top showing.
        const auto shows = [&](int page) {
            const qint64 top = dialog.pages()->pageTop(page) - bar->value();
            return label->text() == QStringLiteral("%1 / %2").arg(page + 1).arg(count) &&
                   top >= 0 && top < area->viewport()->height();
        };
        act("LastPageAction");
        QVERIFY2(shows(7), qPrintable(label->text()));
        for (int page = 6; page >= 0; --page) {
            act("PreviousPageAction");
            QVERIFY2(shows(page), qPrintable(label->text()));
        }
        act("PreviousPageAction");
        QVERIFY(shows(0));
        for (int page = 1; page < count; ++page) {
            act("NextPageAction");
            QVERIFY2(shows(page), qPrintable(label->text()));
        }
        act("NextPageAction");
        QVERIFY(shows(7));
        act("FirstPageAction");
        QVERIFY(shows(0));
        // From each page, one back and one on.
        for (int page = 0; page < count; ++page) {
            act("FirstPageAction");
            for (int i = 0; i < page; ++i) act("NextPageAction");
            QVERIFY2(shows(page), qPrintable(label->text()));
            act("PreviousPageAction");
            QVERIFY2(shows(std::max(0, page - 1)), qPrintable(label->text()));
            act("NextPageAction");
            QVERIFY2(shows(page == 0 ? 1 : page), qPrintable(label->text()));
        }
        // Home and End as the keyboard gives them, wherever the focus is.
        QWidget* focus = dialog.focusWidget() ? dialog.focusWidget() : &dialog;
        QTest::keyClick(focus, Qt::Key_End);
        QVERIFY2(shows(7), qPrintable(label->text()));
        act("PreviousPageAction");
        QVERIFY2(shows(6), qPrintable(label->text()));
        QTest::keyClick(focus, Qt::Key_Home);
        QVERIFY2(shows(0), qPrintable(label->text()));
        QTest::keyClick(area->viewport(), Qt::Key_End);
        QVERIFY2(shows(7), qPrintable(label->text()));
        // Scrolled to the end by hand, the last page is the current one.
        act("FirstPageAction");
        bar->setValue(bar->maximum());
        QVERIFY2(shows(7), qPrintable(label->text()));
        act("PreviousPageAction");
        QVERIFY2(shows(6), qPrintable(label->text()));
    }

    // Laid out once for a printer, again when the rows have changed.
    void layoutFollowsRows() {
        const auto model = makeModel(10, 1);
        GridPrinter gp(*model, {{0, 100}, {1, 100}, {2, 100}}, {});
        QPrinter printer(QPrinter::HighResolution);
        printer.setPageSize(QPageSize(QPageSize::A4));
        QCOMPARE(gp.layout(printer), 1);
        model->insertRows(10, 300);
        QVERIFY(gp.layout(printer) > 1);
    }

    // A printer that cannot be written to is an error, not an empty success.
    void unwritablePrinter() {
        const auto model = makeModel(3, 1);
        GridPrinter gp(*model, {{0, 100}, {1, 100}, {2, 100}}, {});
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QStringLiteral("/nonexistent-folder/out.pdf"));
        QVERIFY_THROWS_EXCEPTION(osvika::common::Error, gp.paint(printer));
    }
};

QTEST_MAIN(TestGridPrinter)
#include "tst_gridprinter.moc"

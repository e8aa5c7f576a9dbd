/*
 * Checks that a row store packs field values into rows and reads them back, and that the fast row
 * sort gives the order of the store's own cell-by-cell comparison. Most tests build rows from one
 * fixed layout whose sixth column takes the value under test, so a wrong step over a neighbouring
 * cell shows up as well. The sort tests hold each result against a plain stable sort built on
 * compare(), and follow the tie flags and source positions that the sort hands out. Those two
 * outputs are what a later reversal and the key cache depend on, so they must describe the rows as
 * they currently stand.
 */
#include <QDateTime>
#include <QTemporaryFile>
#include <QTest>
#include <algorithm>
#include <limits>
#include <random>

#include "common/Gbk.h"
#include "db/Query.h"
#include "db/RowSort.h"
#include "db/RowStore.h"

using namespace osvika::db;
using osvika::common::toGbk;

// Lets a FieldKind travel through the test tables, where addColumn and QFETCH handle values by
// their meta-type. The macro has to stand at global scope, hence the fully qualified name.
Q_DECLARE_METATYPE(osvika::db::FieldKind)

namespace {

// Cells of every kind before and after the one under test, so that the walk
// over a row's cells is checked as well as the cell itself.
std::vector<Field> layoutAround(FieldKind kind) {
    return {{QStringLiteral("i"), FieldKind::Integer},    {QStringLiteral("t"), FieldKind::Text},
            {QStringLiteral("f"), FieldKind::Float},      {QStringLiteral("b"), FieldKind::Blob},
            {QStringLiteral("d"), FieldKind::DateTime},   {QStringLiteral("x"), kind},
            {QStringLiteral("after"), FieldKind::Integer}};
}
// Index of the column "x" in layoutAround() and of `value` in around(). The three must move
// together; kTested + 1 is also used, as the integer column that follows.
constexpr int kTested = 5;

// Gives values in the column order of layoutAround(). A Changes entry can be set or left empty: a
// set entry holding an invalid QVariant writes NULL, while an empty one keeps the old cell when a
// row is rewritten. Here each entry is set, so around(QVariant()) makes the tested cell NULL.
RowStore::Changes around(const QVariant& value) {
    return {qlonglong(-300),
            QStringLiteral("前"),
            0.5,
            QByteArray(5000, '\xee'),
            QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)),
            value,
            qlonglong(7)};
}

int sign(qint64 v) {
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

// Rows of the layout around one cell each, in the order given.
std::vector<RowStore::Row> rowsOf(RowStore& store, const QVariantList& values) {
    // The rows differ in the tested column alone, so the order of a sort on another column would
    // say nothing. The handles point to rows owned by `store`, which must outlive them.
    std::vector<RowStore::Row> rows;
    for (const QVariant& v : values) rows.push_back(store.encodeRow(nullptr, around(v)));
    return rows;
}

// Where each row of `sorted` was in `original`.
QList<int> positions(const std::vector<RowStore::Row>& original,
                     const std::vector<RowStore::Row>& sorted) {
    // Finds rows by handle and not by content, so two rows with equal cells are still told apart
    // and a broken stable order becomes visible. For original {A, B, C} and sorted {C, A, B} the
    // result is {2, 0, 1}. A handle that is not in `original` gives original.size().
    QList<int> out;
    for (RowStore::Row r : sorted)
        out << int(std::find(original.begin(), original.end(), r) - original.begin());
    return out;
}

// The order sortRows must give, by the cell-by-cell compare().
void referenceSort(const RowStore& store, std::vector<RowStore::Row>& rows,
                   const std::vector<RowOrderKey>& keys) {
    // The first key whose cells differ decides. Descending turns round the sign test and not the
    // finished order, so rows with equal keys keep their order both ways, while NULL, which
    // compare() puts first, moves to the end.
    std::stable_sort(rows.begin(), rows.end(), [&](RowStore::Row a, RowStore::Row b) {
        for (const RowOrderKey& k : keys) {
            const int c = store.compare(a, b, k.column);
            if (c != 0) return k.descending ? c > 0 : c < 0;
        }
        // Equal in each key: neither row goes before the other, which a stable sort takes as "keep
        // the order" and which a valid ordering must answer for a row against itself.
        return false;
    });
}

// cellStarts finds every cell of `row` where the per-cell reads find it.
bool cellStartsAgree(const RowStore& store, RowStore::Row row) {
    // The slots start out pointing at a text instead of null. If cellStarts() left the slot of a
    // NULL cell unwritten, the leftover pointer would be seen below as a cell that should not be
    // there; with null as the start value that would pass unnoticed.
    std::vector<const char*> cells(size_t(store.fieldCount()), "not written");
    store.cellStarts(row, cells.data());
    for (int c = 0; c < store.fieldCount(); ++c) {
        const char* cell = cells[size_t(c)];
        if (store.isNull(row, c)) {
            if (cell) return false;
            continue;
        }
        if (!cell) return false;
        bool same = true;
        switch (store.field(c).kind) {
            case FieldKind::Integer:
                same = QVariant(qlonglong(RowStore::integerAt(cell))) == store.value(row, c);
                break;
            case FieldKind::Boolean:
                // A flag is read through the integer reader, and nonzero means true.
                same = QVariant(RowStore::integerAt(cell) != 0) == store.value(row, c);
                break;
            case FieldKind::Float:
                same = QVariant(RowStore::floatAt(cell)) == store.value(row, c);
                break;
            case FieldKind::DateTime:
            case FieldKind::Date:
            case FieldKind::Time:
                // The three date and time kinds are compared by wall clock, before value() cuts
                // them down to a date or a time.
                same = RowStore::wallClockAt(cell) == store.wallClock(row, c);
                break;
            case FieldKind::Text:
            case FieldKind::Blob:
                // textAt() is called on the store and not on the type, since a long value lives
                // outside the row and its bytes can't be reached from the cell alone.
                same = store.textAt(cell) == store.rawBytes(row, c);
                break;
        }
        if (!same) return false;
    }
    return true;
}

}  // namespace

// Qt Test runs a slot once for each row that the slot of the same name with `_data` adds, and
// finds the pair by name, so other slots may stand between them. Every test makes its own store,
// so no state passes from one test or data row to the next.
class TestRowStore : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data() {
        QTest::addColumn<FieldKind>("kind");
        QTest::addColumn<QVariant>("stored");    // as coerce() hands it to the store
        QTest::addColumn<QVariant>("expected");  // as the store gives it back
        QTest::addColumn<QByteArray>("raw");     // text and BLOB bytes as stored

        // Integers come back as they went in, as qlonglong. The raw column is empty because
        // rawBytes() must give no bytes for a kind that is neither text nor BLOB.
        const auto integer = [](const char* name, qlonglong v) {
            QTest::newRow(name) << FieldKind::Integer << QVariant(v) << QVariant(v) << QByteArray();
        };
        integer("zero", 0);
        integer("one", 1);
        integer("minus one", -1);
        // From here to 8192 the values sit on both sides of steps of seven bits, sign included: 7
        // bits hold -64 to 63 and 14 bits hold -8192 to 8191. So 64 and -65 are the first values
        // past one step, and 8192 the first past two. An encoder that is off by one bit fails at
        // one of them.
        integer("one byte, highest", 63);
        integer("one byte, lowest", -64);
        integer("two bytes, lowest positive", 64);
        integer("two bytes, highest negative", -65);
        integer("two bytes, highest", 8191);
        integer("three bytes", 8192);
        integer("int32 max", std::numeric_limits<qint32>::max());
        integer("int32 min", std::numeric_limits<qint32>::min());
        integer("2^62", qlonglong(1) << 62);
        integer("int64 max", std::numeric_limits<qint64>::max());
        integer("int64 min", std::numeric_limits<qint64>::min());
        QTest::newRow("integer NULL")
            << FieldKind::Integer << QVariant() << QVariant() << QByteArray();

        QTest::newRow("true") << FieldKind::Boolean << QVariant(true) << QVariant(true)
                              << QByteArray();
        QTest::newRow("false") << FieldKind::Boolean << QVariant(false) << QVariant(false)
                               << QByteArray();
        QTest::newRow("float") << FieldKind::Float << QVariant(2.5) << QVariant(2.5)
                               << QByteArray();
        QTest::newRow("huge float")
            << FieldKind::Float << QVariant(-1e300) << QVariant(-1e300) << QByteArray();

        const QDateTime when(QDate(2024, 2, 29), QTime(8, 30, 15, 123));
        QTest::newRow("date and time, milliseconds")
            << FieldKind::DateTime << QVariant(when) << QVariant(when) << QByteArray();
        // The store is handed a full date and time for the Date and Time kinds too, and must give
        // back a QDate or a QTime. roundTrip() checks the type as well as the value.
        QTest::newRow("date") << FieldKind::Date << QVariant(when) << QVariant(when.date())
                              << QByteArray();
        QTest::newRow("time") << FieldKind::Time << QVariant(when) << QVariant(when.time())
                              << QByteArray();
        const QDateTime old(QDate(1900, 1, 1), QTime(0, 0));
        QTest::newRow("1900") << FieldKind::DateTime << QVariant(old) << QVariant(old)
                              << QByteArray();

        // Two characters of two bytes each: c4da and bfc6.
        const QByteArray gbk = QByteArray::fromHex("c4dabfc6");  // 内科
        QTest::newRow("text as GBK") << FieldKind::Text << QVariant(QStringLiteral("内科"))
                                     << QVariant(QStringLiteral("内科")) << gbk;
        // A byte array given for a text column counts as GBK already: it is stored as it is, not
        // encoded a second time, and still reads back as a string.
        QTest::newRow("text given as GBK bytes")
            << FieldKind::Text << QVariant(gbk) << QVariant(QStringLiteral("内科")) << gbk;
        QTest::newRow("euro sign") << FieldKind::Text << QVariant(QStringLiteral("€"))
                                   << QVariant(QStringLiteral("€")) << QByteArray("\x80");
        // The expected value is a valid QVariant, so isNull() must be false here, while the next
        // row expects true. The raw bytes are empty in both cases and can't tell them apart.
        QTest::newRow("empty text is not NULL") << FieldKind::Text << QVariant(QStringLiteral(""))
                                                << QVariant(QStringLiteral("")) << QByteArray();
        QTest::newRow("text NULL") << FieldKind::Text << QVariant() << QVariant() << QByteArray();
        // The limit counts GBK bytes, not characters: kInlineLimit / 2 characters of two bytes
        // fill it exactly, provided the limit is even. Adding the one-byte 'a' below then goes
        // over by a single byte, so the two rows stand on either side of the change to out-of-line
        // storage.
        const QString inlineText(RowStore::kInlineLimit / 2,
                                 QChar(u'肾'));  // 2 bytes each
        QTest::newRow("text at the inline limit")
            << FieldKind::Text << QVariant(inlineText) << QVariant(inlineText) << toGbk(inlineText);
        const QString bigText = inlineText + u'a';
        QTest::newRow("text one byte over")
            << FieldKind::Text << QVariant(bigText) << QVariant(bigText) << toGbk(bigText);

        // The first byte is zero, so a read that stopped at a terminator would return nothing.
        QByteArray binary;
        for (int i = 0; i < 256; ++i) binary.append(char(i));
        QTest::newRow("blob, every byte")
            << FieldKind::Blob << QVariant(binary) << QVariant(binary) << binary;
        QTest::newRow("empty blob")
            << FieldKind::Blob << QVariant(QByteArray()) << QVariant(QByteArray()) << QByteArray();
        const QByteArray bigBlob = binary.repeated(1000);
        QTest::newRow("blob of 256000 bytes")
            << FieldKind::Blob << QVariant(bigBlob) << QVariant(bigBlob) << bigBlob;
    }
    // Writes one row, checks the tested cell and then its neighbours, and finally rewrites the row
    // with a single changed cell and checks again. The second part covers the copying of old
    // cells, which the first encode with no previous row can't reach.
    void roundTrip() {
        QFETCH(FieldKind, kind);
        QFETCH(QVariant, stored);
        QFETCH(QVariant, expected);
        QFETCH(QByteArray, raw);
        RowStore store;
        store.reset(layoutAround(kind));
        const RowStore::Changes cells = around(stored);
        const RowStore::Row row = store.encodeRow(nullptr, cells);
        QCOMPARE(store.isNull(row, kTested), !expected.isValid());
        const QVariant got = store.value(row, kTested);
        // The type is compared first because QVariant equality converts between number types: an
        // int 1 equals a qlonglong 1, so a wrong type would pass the value check alone.
        QCOMPARE(got.metaType(), expected.metaType());
        QCOMPARE(got, expected);
        QCOMPARE(store.rawBytes(row, kTested), raw);
        for (int c = 0; c < store.fieldCount(); ++c) {
            if (c == kTested) continue;
            const QVariant v = store.value(row, c);
            QCOMPARE(v, *cells[size_t(c)]);
        }
        QVERIFY(cellStartsAgree(store, row));

        // A row written over this one keeps the unchanged cells byte for byte.
        RowStore::Changes change(cells.size());
        // The entries not set here mean "keep the old cell". Going from -300 to 1 can change the
        // length of the first cell and so move those after it, which is why the cell starts are
        // checked again. `row` must not be used after the next line, as the store lets go of the
        // row it replaces.
        change[0] = qlonglong(1);
        const RowStore::Row edited = store.encodeRow(row, change);
        QCOMPARE(store.value(edited, 0), QVariant(qlonglong(1)));
        QCOMPARE(store.value(edited, kTested), expected);
        QCOMPARE(store.rawBytes(edited, kTested), raw);
        QCOMPARE(store.value(edited, kTested + 1), QVariant(qlonglong(7)));
        QVERIFY(cellStartsAgree(store, edited));
    }

    // A null handle is a valid row in which each cell is NULL, so readers need no check of their
    // own before they ask for a cell.
    void nullRowIsAllNull() {
        RowStore store;
        store.reset(layoutAround(FieldKind::Text));
        for (int c = 0; c < store.fieldCount(); ++c) {
            QVERIFY(store.isNull(nullptr, c));
            QVERIFY(!store.value(nullptr, c).isValid());
        }
        QVERIFY(cellStartsAgree(store, nullptr));
        // Seventeen columns need three bytes of NULL flags.
        std::vector<Field> wide;
        wide.reserve(17);
        for (int c = 0; c < 17; ++c)
            wide.push_back({QStringLiteral("c%1").arg(c), FieldKind::Integer});
        store.reset(wide);
        RowStore::Changes cells(17);
        // Columns 0, 3, 6, 9, 12 and 15 are NULL. Column 16, alone in the third flag byte, holds a
        // value, and column 15, the last in the second byte, doesn't, so a mistake at that byte
        // border shows. The values go in as int and must come out as qlonglong.
        for (int c = 0; c < 17; ++c) cells[size_t(c)] = c % 3 == 0 ? QVariant() : QVariant(c);
        const RowStore::Row row = store.encodeRow(nullptr, cells);
        for (int c = 0; c < 17; ++c) {
            QCOMPARE(store.isNull(row, c), c % 3 == 0);
            if (c % 3) QCOMPARE(store.value(row, c), QVariant(qlonglong(c)));
        }
        QVERIFY(cellStartsAgree(store, row));
    }

    // Values over the inline limit live out of line, are shared rather than
    // copied when read, and are released with the row that held them.
    void bigValuesAreSharedAndReleased() {
        RowStore store;
        store.reset({{QStringLiteral("a"), FieldKind::Blob},
                     {QStringLiteral("b"), FieldKind::Text},
                     {QStringLiteral("c"), FieldKind::Blob}});
        const QByteArray big(RowStore::kInlineLimit + 1, 'x');
        const QByteArray atLimit(RowStore::kInlineLimit, 'y');
        const RowStore::Row row =
            store.encodeRow(nullptr, {big, QString::fromLatin1(big), atLimit});
        // Both `big` values count: one byte over the limit as a BLOB, and the same length as text,
        // since 'x' is one byte in GBK. The value exactly at the limit stays in the row and is not
        // counted.
        QCOMPARE(store.bigValueCount(), size_t(2));
        QCOMPARE(store.rawBytes(row, 0).constData(), store.rawBytes(row, 0).constData());
        QCOMPARE(store.value(row, 2).toByteArray(), atLimit);

        // Replacing one big value releases it; the untouched one is kept.
        RowStore::Changes change(3);
        // Column 0 gives up its big value and column 1 is not set, so it keeps its own: the count
        // goes from 2 to 1. The rewrite must hand the kept value over to the new row without
        // freeing it along with the old one.
        change[0] = QByteArray("small");
        const RowStore::Row edited = store.encodeRow(row, change);
        QCOMPARE(store.bigValueCount(), size_t(1));
        QCOMPARE(store.value(edited, 0).toByteArray(), QByteArray("small"));
        QCOMPARE(store.value(edited, 1).toString(), QString::fromLatin1(big));

        // A big value from a file is read into the row.
        QTemporaryFile file;
        // close() flushes the bytes so that the store can read the file by name. It doesn't delete
        // the file; that happens when `file` goes out of scope, after the read.
        QVERIFY(file.open());
        file.write(big);
        file.close();
        change[0] = QVariant::fromValue(BlobFile{file.fileName()});
        const RowStore::Row fromFile = store.encodeRow(edited, change);
        QCOMPARE(store.bigValueCount(), size_t(2));
        QCOMPARE(store.rawBytes(fromFile, 0), big);

        // Drops both big values, the text kept through two rewrites and the one from the file.
        // Releasing a null row, as done next, must do nothing.
        store.release(fromFile);
        QCOMPARE(store.bigValueCount(), size_t(0));
        store.release(nullptr);
        // The returned handle is not kept, so the row can be freed only by the store itself, which
        // reset() must do for rows still alive.
        store.encodeRow(nullptr, {big, QVariant(), QVariant()});
        store.reset(store.fields());
        QCOMPARE(store.bigValueCount(), size_t(0));
    }

    // `expected` is the sign of compare(a, b). The test also swaps the sides, so a pair needs to
    // be listed one way round only.
    void compare_data() {
        QTest::addColumn<FieldKind>("kind");
        QTest::addColumn<QVariant>("a");
        QTest::addColumn<QVariant>("b");
        QTest::addColumn<int>("expected");
        const QVariant null;
        QTest::newRow("NULL first") << FieldKind::Integer << null << QVariant(qlonglong(-9)) << -1;
        QTest::newRow("NULL equals NULL") << FieldKind::Text << null << null << 0;
        QTest::newRow("negative before positive")
            << FieldKind::Integer << QVariant(qlonglong(-2)) << QVariant(qlonglong(1)) << -1;
        QTest::newRow("equal integers")
            << FieldKind::Integer << QVariant(qlonglong(64)) << QVariant(qlonglong(64)) << 0;
        QTest::newRow("int64 ends")
            << FieldKind::Integer << QVariant(std::numeric_limits<qlonglong>::min())
            << QVariant(std::numeric_limits<qlonglong>::max()) << -1;
        // The order must come from the numbers and not from their encoded bytes or lengths.
        QTest::newRow("varint lengths")
            << FieldKind::Integer << QVariant(qlonglong(8192)) << QVariant(qlonglong(127)) << 1;
        QTest::newRow("false before true")
            << FieldKind::Boolean << QVariant(false) << QVariant(true) << -1;
        QTest::newRow("floats") << FieldKind::Float << QVariant(-0.5) << QVariant(0.25) << -1;
        const QDateTime t(QDate(2024, 2, 29), QTime(8, 30));
        QTest::newRow("earlier") << FieldKind::DateTime << QVariant(t) << QVariant(t.addMSecs(1))
                                 << -1;
        QTest::newRow("earlier date")
            << FieldKind::Date << QVariant(t.addDays(1)) << QVariant(t) << 1;
        // 啊 starts with byte 0xb0 and 'a' is 0x61, so the bytes have to be compared as unsigned:
        // as a signed char 0xb0 would be -80 and come first.
        QTest::newRow("texts by their GBK bytes")
            << FieldKind::Text << QVariant(QStringLiteral("啊")) << QVariant(QStringLiteral("a"))
            << 1;
        QTest::newRow("prefix first") << FieldKind::Text << QVariant(QStringLiteral("ab"))
                                      << QVariant(QStringLiteral("abc")) << -1;
        QTest::newRow("empty before any") << FieldKind::Text << QVariant(QStringLiteral(""))
                                          << QVariant(QStringLiteral(" ")) << -1;
        QTest::newRow("no case folding") << FieldKind::Text << QVariant(QStringLiteral("A123"))
                                         << QVariant(QStringLiteral("a123")) << -1;
        // The two values differ in their last byte alone, far beyond the inline limit, so the
        // comparison has to read the out-of-line bytes to the end. In the row after it, the long
        // value comes first because 'a' is less than 'b': the bytes decide before the length does.
        const QByteArray big(RowStore::kInlineLimit * 2, 'a');
        QTest::newRow("big values")
            << FieldKind::Blob << QVariant(big + 'c') << QVariant(big + 'b') << 1;
        QTest::newRow("big against inline")
            << FieldKind::Blob << QVariant(big) << QVariant(QByteArray("b")) << -1;
    }
    // compare() must return exactly -1, 0 or 1, because the result is matched against the number
    // and not just its sign. Swapping the rows must negate it, and a row must equal itself, NULL
    // cells included.
    void compare() {
        QFETCH(FieldKind, kind);
        QFETCH(QVariant, a);
        QFETCH(QVariant, b);
        QFETCH(int, expected);
        RowStore store;
        store.reset(layoutAround(kind));
        const RowStore::Row ra = store.encodeRow(nullptr, around(a));
        const RowStore::Row rb = store.encodeRow(nullptr, around(b));
        QCOMPARE(store.compare(ra, rb, kTested), expected);
        QCOMPARE(store.compare(rb, ra, kTested), -expected);
        QCOMPARE(store.compare(ra, ra, kTested), 0);

        // The integer key that the fast sort uses orders as compare() does.
        const bool integral =
            kind != FieldKind::Text && kind != FieldKind::Blob && kind != FieldKind::Float;
        QCOMPARE(store.hasIntegerKey(kTested), integral);
        // Texts, BLOBs and floats have no integer key and end here. For the other kinds a NULL
        // cell must give an empty key and not some reserved number, as each int64 value can be
        // real data.
        if (!integral) return;
        const std::optional<qint64> ka = store.integerKey(ra, kTested);
        const std::optional<qint64> kb = store.integerKey(rb, kTested);
        QCOMPARE(ka.has_value(), a.isValid());
        QCOMPARE(kb.has_value(), b.isValid());
        // Compares instead of subtracting: for the "int64 ends" row the difference would overflow.
        if (ka && kb) QCOMPARE(sign(*ka < *kb ? -1 : (*ka > *kb ? 1 : 0)), expected);
        QVERIFY(!store.integerKey(nullptr, kTested));
    }

    // The order of one key: each row's key is read once (texts by their
    // first 8 bytes and length, the rest only on a tie there), and rows
    // with equal keys keep their order.
    void sortRows_data() {
        QTest::addColumn<FieldKind>("kind");
        QTest::addColumn<QVariantList>("values");
        QTest::addColumn<bool>("descending");
        QTest::addColumn<QList<int>>("expected");  // positions in `values`
        const QVariant null;
        const auto s = [](const char* t) { return QVariant(QString::fromUtf8(t)); };
        // GBK orders its common characters by pinyin: 啊 a, 白 bai, 陈 chen, 张
        // zhang.
        QTest::newRow("pinyin order of GBK")
            << FieldKind::Text << QVariantList{s("张三"), s("陈"), s("啊"), s("白")} << false
            << QList<int>{2, 3, 1, 0};
        QTest::newRow("Latin before GBK, by bytes")
            << FieldKind::Text << QVariantList{s("王"), s("Zhang"), s("a1"), s("A1"), s("1")}
            << false << QList<int>{4, 3, 1, 2, 0};
        QTest::newRow("NULL first ascending")
            << FieldKind::Text << QVariantList{s("b"), null, s(""), null, s("a")} << false
            << QList<int>{1, 3, 2, 4, 0};
        // This is not the ascending order read backwards: the two "b" rows stay as 0, 4 and the
        // NULLs as 1, 3.
        QTest::newRow("NULL last descending, equal rows kept in order")
            << FieldKind::Text << QVariantList{s("b"), null, s("a"), null, s("b")} << true
            << QList<int>{0, 4, 2, 1, 3};
        // 肾小球肾 is four characters of two bytes, so the five texts share their first 8 bytes and
        // the order depends on what follows. The one that ends there (2) comes first, then the
        // ten-byte one (3), then 甲 before 乙, with the two equal texts as 0, 4.
        QTest::newRow("equal in the first 8 bytes")
            << FieldKind::Text
            << QVariantList{s("肾小球肾炎乙"), s("肾小球肾炎甲"), s("肾小球肾"), s("肾小球肾炎"),
                            s("肾小球肾炎乙")}
            << false << QList<int>{2, 3, 1, 0, 4};
        QTest::newRow("8 bytes against 9")
            << FieldKind::Text << QVariantList{s("abcdefgh!"), s("abcdefgh"), s("abcdefg")} << false
            << QList<int>{2, 1, 0};
        // Row 3 differs in its 16th byte, 'q' against 'p', and so goes last although row 0 is
        // longer. A length check made before those bytes were compared would swap them.
        QTest::newRow("16 bytes against 17")
            << FieldKind::Text
            << QVariantList{s("abcdefghijklmnop!"), s("abcdefghijklmnop"), s("abcdefghijklmno"),
                            s("abcdefghijklmnoq")}
            << false << QList<int>{2, 1, 0, 3};
        QTest::newRow("equal in the first 16 bytes")
            << FieldKind::Text
            << QVariantList{s("局灶节段性肾小球硬化乙"), s("局灶节段性肾小球硬化甲"),
                            s("局灶节段性肾小球"), s("局灶节段性肾小球硬化乙型"),
                            s("局灶节段性肾小球硬化乙")}
            << true << QList<int>{3, 0, 4, 1, 2};
        // If short texts are filled up with zeros to 8 bytes, the first three look the same, so
        // the length has to tell them apart: 1, 2 and 3 bytes give positions 1, 2, 0.
        QTest::newRow("BLOB bytes with zeros")
            << FieldKind::Blob
            << QVariantList{QByteArray("a\0\0", 3), QByteArray("a"), QByteArray("a\0", 2),
                            QByteArray(RowStore::kInlineLimit + 5, 'a')}
            << false << QList<int>{1, 2, 0, 3};
        // NULL has to come before the lowest int64 as well, so it can't be sorted as if it were
        // that number.
        QTest::newRow("integers") << FieldKind::Integer
                                  << QVariantList{qlonglong(5),
                                                  null,
                                                  std::numeric_limits<qlonglong>::min(),
                                                  qlonglong(-1),
                                                  std::numeric_limits<qlonglong>::max(),
                                                  qlonglong(5)}
                                  << false << QList<int>{1, 2, 3, 0, 5, 4};
        QTest::newRow("integers descending")
            << FieldKind::Integer << QVariantList{qlonglong(5), null, qlonglong(-1), qlonglong(5)}
            << true << QList<int>{0, 3, 2, 1};
        QTest::newRow("NULLs only, descending")
            << FieldKind::Integer << QVariantList{null, null, null} << true << QList<int>{0, 1, 2};
        QTest::newRow("one value among NULLs, descending")
            << FieldKind::Integer << QVariantList{null, qlonglong(-7), null} << true
            << QList<int>{1, 0, 2};
        QTest::newRow("integers in order already, NULLs between")
            << FieldKind::Integer
            << QVariantList{qlonglong(-3), null, qlonglong(-3), qlonglong(0), null, qlonglong(9)}
            << false << QList<int>{1, 4, 0, 2, 3, 5};
        // 0.0 and -0.0 differ in their bits but are one key: positions 0, 2 and 5 must stay in
        // that order. A key made from the bits alone would part them.
        QTest::newRow("floats descending, -0 equals 0")
            << FieldKind::Float << QVariantList{0.0, null, -0.0, 1.0, -1e300, 0.0} << true
            << QList<int>{3, 0, 2, 5, 4, 1};
        QTest::newRow("floats, -0 equals 0")
            << FieldKind::Float << QVariantList{0.0, -0.0, -2.5, null, 1e300, -1e-300} << false
            << QList<int>{3, 2, 5, 0, 1, 4};
        QTest::newRow("flags") << FieldKind::Boolean << QVariantList{true, false, null, true}
                               << false << QList<int>{2, 1, 0, 3};
        const QDateTime t(QDate(2025, 12, 31), QTime(23, 59, 59));
        QTest::newRow("date and time")
            << FieldKind::DateTime
            << QVariantList{t, t.addSecs(-1), null, t.addYears(-30), t.addMSecs(1)} << false
            << QList<int>{2, 3, 1, 0, 4};
        QTest::newRow("dates descending")
            << FieldKind::Date << QVariantList{t.date(), t.date().addDays(1), null} << true
            << QList<int>{1, 0, 2};
        // Times before 1970 are negative when counted from there. One and two milliseconds before
        // it must not be rounded into the same place or sorted after it: the order is NULL, year
        // 1, -2, -1, 0, +1.
        const QDateTime epoch(QDate(1970, 1, 1), QTime(0, 0));
        QTest::newRow("date and time around 1970")
            << FieldKind::DateTime
            << QVariantList{epoch,
                            epoch.addMSecs(-1),
                            null,
                            epoch.addMSecs(-2),
                            QDateTime(QDate(1, 1, 1), QTime(0, 0)),
                            epoch.addMSecs(1)}
            << false << QList<int>{2, 4, 3, 1, 0, 5};
        QTest::newRow("one second, milliseconds apart, descending")
            << FieldKind::DateTime
            << QVariantList{t.addMSecs(2), t.addMSecs(1), null, t.addMSecs(2), t.addMSecs(-1), t}
            << true << QList<int>{0, 3, 1, 5, 4, 2};
        QTest::newRow("the last day of 9999 and the first of 1000")
            << FieldKind::DateTime
            << QVariantList{QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999)),
                            QDateTime(QDate(1000, 1, 1), QTime(0, 0)), t}
            << false << QList<int>{1, 2, 0};
        // Whole seconds and whole days sort in those units: one cell off
        // the step must still find its place.
        QTest::newRow("whole seconds, one a millisecond off")
            << FieldKind::DateTime
            << QVariantList{t, t.addMSecs(1), t.addSecs(-1), null, t, t.addSecs(-2).addMSecs(999)}
            << false << QList<int>{3, 5, 2, 0, 4, 1};
        QTest::newRow("whole seconds descending, equal rows kept in order")
            << FieldKind::DateTime
            << QVariantList{t, t.addSecs(5), null, t, t.addSecs(-5), t.addYears(-3)} << true
            << QList<int>{1, 0, 3, 4, 5, 2};
        const QDateTime day(QDate(2025, 6, 1), QTime(0, 0));
        // Cut down to whole days, the row one second off (2) would tie with rows 0 and 5 and land
        // between them as 0, 2, 5. The right order is 0, 5, 2.
        QTest::newRow("whole days, one a second off")
            << FieldKind::DateTime
            << QVariantList{day, day.addDays(2), day.addSecs(1), day.addDays(-1), null, day}
            << false << QList<int>{4, 3, 0, 5, 2, 1};
        QTest::newRow("dates across years, descending")
            << FieldKind::Date
            << QVariantList{QDate(2024, 12, 31), QDate(2025, 1, 1), QDate(2023, 2, 28), null,
                            QDate(2025, 1, 1),   QDate(2024, 2, 29)}
            << true << QList<int>{1, 4, 0, 5, 2, 3};
        // Negating the keys to sort downwards would overflow for the lowest int64, which must
        // still come after -1 and before NULL.
        QTest::newRow("integers to both ends, descending")
            << FieldKind::Integer
            << QVariantList{qlonglong(0),  std::numeric_limits<qlonglong>::min(),
                            null,          std::numeric_limits<qlonglong>::max(),
                            qlonglong(-1), qlonglong(1)}
            << true << QList<int>{3, 5, 0, 4, 1, 2};
    }
    void sortRows() {
        QFETCH(FieldKind, kind);
        QFETCH(QVariantList, values);
        QFETCH(bool, descending);
        QFETCH(QList<int>, expected);
        RowStore store;
        store.reset(layoutAround(kind));
        const std::vector<RowStore::Row> original = rowsOf(store, values);
        std::vector<RowStore::Row> rows = original;
        std::vector<bool> ties;
        std::vector<quint32> from;
        // The full name is needed because the slot itself is called sortRows and hides the
        // function. `ties` and `from` are filled by the call.
        osvika::db::sortRows(store, rows, {{kTested, descending}}, &ties, &from);
        QCOMPARE(positions(original, rows), expected);
        // from[i] is the position that row i had before the sort, the same thing positions() works
        // out by searching.
        QCOMPARE(QList<quint32>(from.begin(), from.end()),
                 QList<quint32>(expected.begin(), expected.end()));
        std::vector<RowStore::Row> reference = original;
        referenceSort(store, reference, {{kTested, descending}});
        QCOMPARE(positions(original, reference), expected);
        // ties[i] says whether row i has the same key as the row before it. The first row has none
        // before it, so the check starts at 1.
        for (size_t i = 1; i < rows.size(); ++i)
            QCOMPARE(bool(ties[i]), store.compare(rows[i - 1], rows[i], kTested) == 0);
    }

    // Many rows with many equal keys, in one, two and three keys of every
    // kind: the same order as a stable sort by compare(), and turning every
    // key round (reverseSortedRows) gives what sorting that way gives.
    void sortRowsAgreesWithCompare_data() {
        // The numbers are positions in the layout that sortRowsAgreesWithCompare() sets up, so a
        // column added in its middle shifts them. Both lists must be of equal length, one
        // direction for each column.
        QTest::addColumn<QList<int>>("columns");
        QTest::addColumn<QList<bool>>("descending");
        QTest::newRow("text") << QList<int>{1} << QList<bool>{false};
        QTest::newRow("integer, descending") << QList<int>{0} << QList<bool>{true};
        QTest::newRow("float") << QList<int>{2} << QList<bool>{false};
        QTest::newRow("date") << QList<int>{3} << QList<bool>{false};
        QTest::newRow("whole days, descending") << QList<int>{3} << QList<bool>{true};
        QTest::newRow("whole seconds") << QList<int>{8} << QList<bool>{false};
        QTest::newRow("whole seconds, descending") << QList<int>{8} << QList<bool>{true};
        QTest::newRow("flag, descending") << QList<int>{4} << QList<bool>{true};
        QTest::newRow("age") << QList<int>{5} << QList<bool>{false};
        QTest::newRow("age, descending") << QList<int>{5} << QList<bool>{true};
        QTest::newRow("far apart integers") << QList<int>{6} << QList<bool>{false};
        QTest::newRow("in row order already") << QList<int>{7} << QList<bool>{false};
        QTest::newRow("in row order already, descending") << QList<int>{7} << QList<bool>{true};
        QTest::newRow("text then date") << QList<int>{1, 3} << QList<bool>{false, true};
        QTest::newRow("flag, integer, text")
            << QList<int>{4, 0, 1} << QList<bool>{true, false, false};
    }
    // Keys kept between sorts follow every reorder, turned-round ones too:
    // a sequence of sorts through a cache of fewer columns than it uses
    // gives at each step what a stable sort of the rows as they stand gives.
    void cachedKeysFollowTheRows() {
        RowStore store;
        store.reset({{QStringLiteral("a"), FieldKind::Integer},
                     {QStringLiteral("t"), FieldKind::Text},
                     {QStringLiteral("d"), FieldKind::DateTime},
                     {QStringLiteral("f"), FieldKind::Float}});
        // A fixed seed, with remainders instead of a library distribution, gives the same rows on
        // each run and platform, so a failure can be repeated.
        std::mt19937 random(20270102);
        const auto pick = [&](int n) { return int(random() % unsigned(n)); };
        std::vector<RowStore::Row> rows;
        for (int i = 0; i < 2000; ++i) {
            RowStore::Changes row(4);
            row[0] = pick(9) == 0 ? QVariant() : QVariant(qlonglong(pick(90)));
            row[1] = QString::number(pick(50));
            row[2] = pick(9) == 0 ? QVariant()
                                  : QVariant(QDateTime(QDate(2024, 1, 1), QTime(0, 0))
                                                 .addSecs(qint64(pick(500)) * 3607));
            row[3] = pick(9) == 0 ? QVariant() : QVariant(pick(30) * 0.25);
            rows.push_back(store.encodeRow(nullptr, row));
        }
        // Steps 4 and 8 ask for the column just sorted, the other way round, and so go through
        // reverseSortedRows(); the other ten sort. Columns come back after others were sorted in
        // between, when a cached key may still be there or may have been dropped.
        const std::vector<RowOrderKey> steps{{0, false}, {2, true},  {0, true},  {0, false},
                                             {3, false}, {1, false}, {2, true},  {2, false},
                                             {0, true},  {3, true},  {2, false}, {0, false}};
        OrderKeyCache cache;
        // Lives outside the loop because a reversal needs the tie flags left by the step before
        // it.
        std::vector<bool> ties;
        std::vector<RowOrderKey> last;
        for (const RowOrderKey& key : steps) {
            // Starts from the rows as the last step left them, not from the first order, because
            // rows with equal keys must keep their latest order.
            std::vector<RowStore::Row> reference = rows;
            referenceSort(store, reference, {key});
            std::vector<quint32> from;
            const bool turned = last.size() == 1 && last[0].column == key.column &&
                                last[0].descending != key.descending;
            if (turned)
                osvika::db::reverseSortedRows(rows, ties, &from);
            else
                osvika::db::sortRows(store, rows, {key}, &ties, &from, &cache);
            // Must follow every reorder, reversals included, with the `from` of that step. Left
            // out once, the cached keys would belong to other rows and the next sort of a cached
            // column would go wrong.
            cache.follow(from);
            last = {key};
            QVERIFY(rows == reference);
        }
    }

    void sortRowsAgreesWithCompare() {
        QFETCH(QList<int>, columns);
        QFETCH(QList<bool>, descending);
        RowStore store;
        store.reset({{QStringLiteral("i"), FieldKind::Integer},
                     {QStringLiteral("t"), FieldKind::Text},
                     {QStringLiteral("f"), FieldKind::Float},
                     {QStringLiteral("d"), FieldKind::DateTime},
                     {QStringLiteral("b"), FieldKind::Boolean},
                     {QStringLiteral("a"), FieldKind::Integer},
                     {QStringLiteral("w"), FieldKind::Integer},
                     {QStringLiteral("o"), FieldKind::DateTime},
                     {QStringLiteral("s"), FieldKind::DateTime}});
        std::mt19937 random(20261219);
        // Several words begin with another one, up to 16 bytes and more in GBK, and the empty text
        // is among them. Ten words over some 2,700 rows with a text also make long runs of equal
        // keys, which test both the tie handling and the stable order.
        const QStringList words{"肾小球肾炎甲",
                                "肾小球肾炎乙",
                                "肾小球",
                                "IgA肾病",
                                "a",
                                "A",
                                "",
                                "局灶节段性肾小球硬化甲",
                                "局灶节段性肾小球硬化",
                                "局灶节段性肾小球"};
        std::vector<RowStore::Row> original;
        for (int i = 0; i < 3000; ++i) {
            const auto pick = [&](int n) { return int(random() % unsigned(n)); };
            RowStore::Changes row(9);
            row[0] = pick(9) == 0 ? QVariant() : QVariant(qlonglong(pick(40) - 20));
            row[1] = pick(9) == 0 ? QVariant() : QVariant(words[pick(int(words.size()))]);
            row[2] = pick(9) == 0 ? QVariant() : QVariant(pick(7) * 0.5 - 1.0);
            row[3] = QDateTime(QDate(2025, 1, 1 + pick(5)), QTime(0, 0));
            row[4] = pick(3) == 0 ? QVariant() : QVariant(pick(2) == 0);
            // Ages differ in one byte; these in every byte, to the int64 ends.
            row[5] = pick(9) == 0 ? QVariant() : QVariant(qlonglong(pick(120)));
            // -1 and 0 differ in each of their eight bytes, 255 and 256 on both sides of a byte
            // border, and the ends in the sign. A sort that works byte by byte and skips one that
            // matters fails on these.
            const qlonglong far[] = {std::numeric_limits<qlonglong>::min(),
                                     -(qlonglong(1) << 40),
                                     -1,
                                     0,
                                     255,
                                     256,
                                     qlonglong(1) << 56,
                                     std::numeric_limits<qlonglong>::max()};
            row[6] = pick(9) == 0 ? QVariant() : QVariant(far[pick(8)]);
            // Rises with the row number, four rows to a value, so apart from the NULLs the rows
            // are in order before the sort starts.
            row[7] =
                pick(9) == 0
                    ? QVariant()
                    : QVariant(
                          QDateTime(QDate(2020, 1, 1), QTime(0, 0)).addSecs(qint64(i / 4) * 3700));
            // Whole seconds over two years, many equal.
            row[8] = pick(9) == 0 ? QVariant()
                                  : QVariant(QDateTime(QDate(2024, 1, 1), QTime(0, 0))
                                                 .addSecs(qint64(pick(2000)) * 31536));
            original.push_back(store.encodeRow(nullptr, row));
        }
        std::vector<RowOrderKey> keys, turned;
        for (qsizetype i = 0; i < columns.size(); ++i) {
            keys.push_back({columns[i], descending[i]});
            turned.push_back({columns[i], !descending[i]});
        }
        std::vector<RowStore::Row> rows = original;
        std::vector<bool> ties;
        std::vector<quint32> from;
        // Where every row came from, as a search kept by position follows it.
        const auto followed = [&from](const std::vector<RowStore::Row>& before) {
            // Rebuilds the new order from the old one: with `from` {2, 0, 1}, {A, B, C} becomes
            // {C, A, B}. `from` is held by reference, so the result depends on the latest sort or
            // reversal.
            std::vector<RowStore::Row> after(from.size());
            for (size_t i = 0; i < from.size(); ++i) after[i] = before[from[i]];
            return after;
        };
        osvika::db::sortRows(store, rows, keys, &ties, &from);
        std::vector<RowStore::Row> reference = original;
        referenceSort(store, reference, keys);
        QVERIFY(rows == reference);
        QVERIFY(followed(original) == rows);

        const std::vector<RowStore::Row> sorted = rows;
        // Uses the tie flags to turn round the groups of equal rows without turning the rows
        // inside them: a1, a2, b becomes b, a1, a2. `from` now counts from the sorted order, hence
        // followed(sorted) below.
        osvika::db::reverseSortedRows(rows, ties, &from);
        // Sorting the already sorted reference is as good as starting from `original`, since equal
        // rows still stand in their first order there.
        referenceSort(store, reference, turned);
        QVERIFY(rows == reference);
        QVERIFY(followed(sorted) == rows);
        std::vector<bool> expectedTies;
        std::vector<RowStore::Row> again = reference;
        // The reversal must also bring the tie flags up to date, or a second reversal would split
        // the groups wrongly. A fresh sort with the turned keys gives the flags to expect.
        osvika::db::sortRows(store, again, turned, &expectedTies);
        QVERIFY(ties == expectedTies);
    }
};

// No application object is created, as nothing here needs an event loop. The moc file has to be
// included after the class, because Q_OBJECT is used in a source file and not in a header.
QTEST_APPLESS_MAIN(TestRowStore)
#include "tst_rowstore.moc"

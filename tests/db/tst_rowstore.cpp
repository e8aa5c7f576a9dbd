#include <QDateTime>
#include <QTemporaryFile>
#include <QTest>
#include <limits>

#include "common/Gbk.h"
#include "db/Query.h"
#include "db/RowStore.h"

using namespace osvika::db;
using osvika::common::toGbk;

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
constexpr int kTested = 5;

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

}  // namespace

class TestRowStore : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data() {
        QTest::addColumn<FieldKind>("kind");
        QTest::addColumn<QVariant>("stored");    // as coerce() hands it to the store
        QTest::addColumn<QVariant>("expected");  // as the store gives it back
        QTest::addColumn<QByteArray>("raw");     // text and BLOB bytes as stored

        const auto integer = [](const char* name, qlonglong v) {
            QTest::newRow(name) << FieldKind::Integer << QVariant(v) << QVariant(v) << QByteArray();
        };
        integer("zero", 0);
        integer("one", 1);
        integer("minus one", -1);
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
        QTest::newRow("date") << FieldKind::Date << QVariant(when) << QVariant(when.date())
                              << QByteArray();
        QTest::newRow("time") << FieldKind::Time << QVariant(when) << QVariant(when.time())
                              << QByteArray();
        const QDateTime old(QDate(1900, 1, 1), QTime(0, 0));
        QTest::newRow("1900") << FieldKind::DateTime << QVariant(old) << QVariant(old)
                              << QByteArray();

        const QByteArray gbk = QByteArray::fromHex("c4dabfc6");  // 内科
        QTest::newRow("text as GBK") << FieldKind::Text << QVariant(QStringLiteral("内科"))
                                     << QVariant(QStringLiteral("内科")) << gbk;
        QTest::newRow("text given as GBK bytes")
            << FieldKind::Text << QVariant(gbk) << QVariant(QStringLiteral("内科")) << gbk;
        QTest::newRow("euro sign") << FieldKind::Text << QVariant(QStringLiteral("€"))
                                   << QVariant(QStringLiteral("€")) << QByteArray("\x80");
        QTest::newRow("empty text is not NULL") << FieldKind::Text << QVariant(QStringLiteral(""))
                                                << QVariant(QStringLiteral("")) << QByteArray();
        QTest::newRow("text NULL") << FieldKind::Text << QVariant() << QVariant() << QByteArray();
        const QString inlineText(RowStore::kInlineLimit / 2, QChar(u'肾'));  // 2 bytes each
        QTest::newRow("text at the inline limit")
            << FieldKind::Text << QVariant(inlineText) << QVariant(inlineText) << toGbk(inlineText);
        const QString bigText = inlineText + u'a';
        QTest::newRow("text one byte over")
            << FieldKind::Text << QVariant(bigText) << QVariant(bigText) << toGbk(bigText);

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
        QCOMPARE(got.metaType(), expected.metaType());
        QCOMPARE(got, expected);
        QCOMPARE(store.rawBytes(row, kTested), raw);
        for (int c = 0; c < store.fieldCount(); ++c) {
            if (c == kTested) continue;
            const QVariant v = store.value(row, c);
            QCOMPARE(v, *cells[size_t(c)]);
        }

        // A row written over this one keeps the unchanged cells byte for byte.
        RowStore::Changes change(cells.size());
        change[0] = qlonglong(1);
        const RowStore::Row edited = store.encodeRow(row, change);
        QCOMPARE(store.value(edited, 0), QVariant(qlonglong(1)));
        QCOMPARE(store.value(edited, kTested), expected);
        QCOMPARE(store.rawBytes(edited, kTested), raw);
        QCOMPARE(store.value(edited, kTested + 1), QVariant(qlonglong(7)));
    }

    void nullRowIsAllNull() {
        RowStore store;
        store.reset(layoutAround(FieldKind::Text));
        for (int c = 0; c < store.fieldCount(); ++c) {
            QVERIFY(store.isNull(nullptr, c));
            QVERIFY(!store.value(nullptr, c).isValid());
        }
        // Seventeen columns need three bytes of NULL flags.
        std::vector<Field> wide;
        wide.reserve(17);
        for (int c = 0; c < 17; ++c)
            wide.push_back({QStringLiteral("c%1").arg(c), FieldKind::Integer});
        store.reset(wide);
        RowStore::Changes cells(17);
        for (int c = 0; c < 17; ++c) cells[size_t(c)] = c % 3 == 0 ? QVariant() : QVariant(c);
        const RowStore::Row row = store.encodeRow(nullptr, cells);
        for (int c = 0; c < 17; ++c) {
            QCOMPARE(store.isNull(row, c), c % 3 == 0);
            if (c % 3) QCOMPARE(store.value(row, c), QVariant(qlonglong(c)));
        }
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
        QCOMPARE(store.bigValueCount(), size_t(2));
        QCOMPARE(store.rawBytes(row, 0).constData(), store.rawBytes(row, 0).constData());
        QCOMPARE(store.value(row, 2).toByteArray(), atLimit);

        // Replacing one big value releases it; the untouched one is kept.
        RowStore::Changes change(3);
        change[0] = QByteArray("small");
        const RowStore::Row edited = store.encodeRow(row, change);
        QCOMPARE(store.bigValueCount(), size_t(1));
        QCOMPARE(store.value(edited, 0).toByteArray(), QByteArray("small"));
        QCOMPARE(store.value(edited, 1).toString(), QString::fromLatin1(big));

        // A big value from a file is read into the row.
        QTemporaryFile file;
        QVERIFY(file.open());
        file.write(big);
        file.close();
        change[0] = QVariant::fromValue(BlobFile{file.fileName()});
        const RowStore::Row fromFile = store.encodeRow(edited, change);
        QCOMPARE(store.bigValueCount(), size_t(2));
        QCOMPARE(store.rawBytes(fromFile, 0), big);

        store.release(fromFile);
        QCOMPARE(store.bigValueCount(), size_t(0));
        store.release(nullptr);
        store.encodeRow(nullptr, {big, QVariant(), QVariant()});
        store.reset(store.fields());
        QCOMPARE(store.bigValueCount(), size_t(0));
    }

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
        QTest::newRow("texts by their GBK bytes")
            << FieldKind::Text << QVariant(QStringLiteral("啊")) << QVariant(QStringLiteral("a"))
            << 1;
        QTest::newRow("prefix first") << FieldKind::Text << QVariant(QStringLiteral("ab"))
                                      << QVariant(QStringLiteral("abc")) << -1;
        QTest::newRow("empty before any") << FieldKind::Text << QVariant(QStringLiteral(""))
                                          << QVariant(QStringLiteral(" ")) << -1;
        QTest::newRow("no case folding") << FieldKind::Text << QVariant(QStringLiteral("A123"))
                                         << QVariant(QStringLiteral("a123")) << -1;
        const QByteArray big(RowStore::kInlineLimit * 2, 'a');
        QTest::newRow("big values")
            << FieldKind::Blob << QVariant(big + 'c') << QVariant(big + 'b') << 1;
        QTest::newRow("big against inline")
            << FieldKind::Blob << QVariant(big) << QVariant(QByteArray("b")) << -1;
    }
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
        if (!integral) return;
        const std::optional<qint64> ka = store.integerKey(ra, kTested);
        const std::optional<qint64> kb = store.integerKey(rb, kTested);
        QCOMPARE(ka.has_value(), a.isValid());
        QCOMPARE(kb.has_value(), b.isValid());
        if (ka && kb) QCOMPARE(sign(*ka < *kb ? -1 : (*ka > *kb ? 1 : 0)), expected);
        QVERIFY(!store.integerKey(nullptr, kTested));
    }
};

QTEST_APPLESS_MAIN(TestRowStore)
#include "tst_rowstore.moc"

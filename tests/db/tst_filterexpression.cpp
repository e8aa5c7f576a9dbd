/*
 * Checks the client-side filter at three levels: text parsed into terms, terms compiled against
 * typed fields and matched to rows, and bad text refused with an exact message. Qt Test runs
 * initTestCase once before the rest, so the matching and refusal tests share the fields set there,
 * while the parsing test needs no store. Each test function runs once per row of its _data
 * partner, and matching results are written as a string of row numbers, such as "13" for rows 1
 * and 3.
 */
#include <QDateTime>
#include <QTest>

#include "db/DbError.h"
#include "db/FilterExpression.h"
#include "db/RowStore.h"

using namespace osvika::db;

// The client filter without a server: the text parser, and compiled filters
// matched against rows held in a RowStore, as a data set holds them.
class TestFilterExpression : public QObject {
    Q_OBJECT
private:
    // Supplies the field list for compiling and decodes the cells for matching. The rows below
    // were encoded by this store, so they are read back through it too.
    RowStore m_store;
    // The position in this vector is the row number that the expected strings in matches_data use.
    // Inserting a row anywhere but at the end shifts those numbers.
    std::vector<RowStore::Row> m_rows;

private slots:
    void initTestCase() {
        // The fields must be set before the first row is encoded. Their order is also the order of
        // the cells in each add call below.
        m_store.reset({{QStringLiteral("n"), FieldKind::Integer},
                       {QStringLiteral("flag"), FieldKind::Boolean},
                       {QStringLiteral("x"), FieldKind::Float},
                       {QStringLiteral("name"), FieldKind::Text},
                       {QStringLiteral("at"), FieldKind::DateTime}});
        const auto add = [this](const RowStore::Changes& cells) {
            m_rows.push_back(m_store.encodeRow(nullptr, cells));
        };
        // Row 0 is all NULL; row 3 holds an empty but not NULL text.
        add({QVariant(), QVariant(), QVariant(), QVariant(), QVariant()});
        // The time of day matters here: 08:30 puts this row after midnight of its own date, which
        // the date-only filter relies on.
        add({qlonglong(-5), true, 2.5, QStringLiteral("内科"),
             QDateTime(QDate(2024, 2, 29), QTime(8, 30))});
        // The text contains " and " so that a filter on it shows that a quoted separator does not
        // split the expression.
        add({qlonglong(0), false, -1.0, QStringLiteral("外科 and 内科"),
             QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59))});
        add({qlonglong(100), true, 1e10, QStringLiteral(""),
             QDateTime(QDate(2024, 3, 1), QTime(0, 0))});
    }

    void parse_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("field");  // of the last term
        QTest::addColumn<QString>("op");
        QTest::addColumn<QVariant>("literal");
        QTest::addColumn<int>("terms");
        QTest::newRow("flag") << "sfxz=true" << true << "sfxz"
                              << "=" << QVariant(true) << 1;
        // The parser drops the outer blanks and reads FALSE in any case, but hands the field name
        // back as typed. Finding the field regardless of case is left to compiling, as
        // matches_data shows with "N = 0 AND Flag = false".
        QTest::newRow("blanks and case") << "  SFXZ  <>  FALSE " << true << "SFXZ"
                                         << "<>" << QVariant(false) << 1;
        QTest::newRow("two terms") << "sfxz = false and zdm <> 'x'" << true << "zdm"
                                   << "<>" << QVariant(QStringLiteral("x")) << 2;
        // An unquoted number stays text, "2" rather than 2, because the parser is given no field
        // types. Conversion happens when the filter is compiled against the fields.
        QTest::newRow("AND upper case") << "a=1 AND b>=2" << true << "b"
                                        << ">=" << QVariant(QStringLiteral("2")) << 2;
        // An unquoted null gives an invalid QVariant, which is how a term asks for NULL.
        QTest::newRow("null") << "sm = null" << true << "sm"
                              << "=" << QVariant() << 1;
        QTest::newRow("doubled quote") << "hzxm='O''Neil'" << true << "hzxm"
                                       << "=" << QVariant(QStringLiteral("O'Neil")) << 1;
        QTest::newRow("and inside quotes") << "blzd = 'IgA and HSP' and xb='男'" << true << "xb"
                                           << "=" << QVariant(QStringLiteral("男")) << 2;
        // One term, although the literal is nothing but the separator with its blanks, which must
        // also survive untrimmed.
        QTest::newRow("quoted only and") << "blzd=' and '" << true << "blzd"
                                         << "=" << QVariant(QStringLiteral(" and ")) << 1;
        // Blank text is valid and gives zero terms, unlike the rows below, which give no result at
        // all.
        QTest::newRow("empty") << "  " << true << ""
                               << "" << QVariant() << 0;
        QTest::newRow("dangling and") << "sfxz=true and" << false << ""
                                      << "" << QVariant() << 0;
        QTest::newRow("or") << "sfxz=true or sfxz=false" << false << ""
                            << "" << QVariant() << 0;
        QTest::newRow("unterminated quote") << "a='x" << false << ""
                                            << "" << QVariant() << 0;
        QTest::newRow("text after quote") << "a='x'y" << false << ""
                                          << "" << QVariant() << 0;
        QTest::newRow("no operator") << "a true" << false << ""
                                     << "" << QVariant() << 0;
        QTest::newRow("no value") << "a=" << false << ""
                                  << "" << QVariant() << 0;
        QTest::newRow("glued and") << "a=1and b=2" << false << ""
                                   << "" << QVariant() << 0;
        QTest::newRow("field with a digit first") << "1a=1" << false << ""
                                                  << "" << QVariant() << 0;
    }
    void parse() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(QString, field);
        QFETCH(QString, op);
        QFETCH(QVariant, literal);
        QFETCH(int, terms);
        const auto parsed = parseFilterExpression(text);
        // A mismatch makes QCOMPARE return from the test, so parsed is not dereferenced below when
        // it holds nothing.
        QCOMPARE(parsed.has_value(), valid);
        if (!valid) return;
        QCOMPARE(int(parsed->size()), terms);
        // back() needs at least one term, so the blank expression ends here.
        if (terms == 0) return;
        QCOMPARE(parsed->back().field, field);
        QCOMPARE(parsed->back().op, op);
        QCOMPARE(parsed->back().literal, literal);
    }

    void matches_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("rows");  // the matching rows
        QTest::newRow("no filter") << ""
                                   << "0123";
        QTest::newRow("integer equal") << "n = 0"
                                       << "2";
        // Row 0 is NULL in n, and a comparison with a value does not select it, not even <>. Only
        // "= null" finds it.
        QTest::newRow("integer not equal skips NULL") << "n <> 0"
                                                      << "13";
        QTest::newRow("negative") << "n < 0"
                                  << "1";
        QTest::newRow("at least") << "n >= 0"
                                  << "23";
        QTest::newRow("bare number with blanks") << "n<= 100"
                                                 << "123";
        QTest::newRow("is null") << "n = null"
                                 << "0";
        QTest::newRow("is not null") << "n <> null"
                                     << "123";
        QTest::newRow("flag") << "flag = true"
                              << "13";
        // The literal reaches compiling as the text "0", and a Boolean field accepts it as false.
        // Row 0 is NULL, not false, so only row 2 matches.
        QTest::newRow("flag as digit") << "flag = 0"
                                       << "2";
        QTest::newRow("float") << "x > 2"
                               << "13";
        QTest::newRow("float at most") << "x <= -1"
                                       << "2";
        QTest::newRow("text") << "name = '内科'"
                              << "1";
        QTest::newRow("text not equal skips NULL") << "name <> '内科'"
                                                   << "23";
        QTest::newRow("quoted and") << "name = '外科 and 内科'"
                                    << "2";
        // Row 3 does hold an empty text, yet neither it nor the NULL in row 0 is selected.
        QTest::newRow("empty text literal matches nothing") << "name = ''"
                                                            << "";
        QTest::newRow("date and time") << "at >= '2024-02-29 08:30:00'"
                                       << "13";
        // The literal stands for 2024-02-29 00:00, so row 1 at 08:30 that day is not before it and
        // only the 1999 row remains.
        QTest::newRow("date alone is midnight") << "at < '2024-02-29'"
                                                << "2";
        QTest::newRow("two terms") << "n > 0 and flag = true"
                                   << "3";
        QTest::newRow("field name in any case") << "N = 0 AND Flag = false"
                                                << "2";
        QTest::newRow("null and value") << "x = null and n = null"
                                        << "0";
    }
    void matches() {
        QFETCH(QString, text);
        QFETCH(QString, rows);
        const FilterExpression filter =
            FilterExpression::compile(text, m_store.fields(), QStringLiteral("ds"));
        // Only the "no filter" row has empty text, so the filter must report empty there and not
        // empty for the other rows.
        QCOMPARE(filter.isEmpty(), text.isEmpty());
        QString matched;
        for (size_t i = 0; i < m_rows.size(); ++i) {
            const RowStore::Row row = m_rows[i];
            // The filter never sees the row itself: it asks for cells by column index, and the
            // lambda decodes them from the store.
            if (filter.matches([&](int c) { return m_store.value(row, c); }))
                matched += QString::number(i);
        }
        // Numbers are appended in rising order without a separator, so the expected strings are
        // only unambiguous up to row 9.
        QCOMPARE(matched, rows);
    }

    void refused_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        // The first term is fine, so this shows that later terms are checked against the fields as
        // well. Unknown fields and syntax errors carry the "ds" name passed to compile, while the
        // literal errors below name the field instead.
        QTest::newRow("unknown field") << "n = 1 and sm = 'x'"
                                       << "ds: 字段\"sm\"不存在";
        QTest::newRow("syntax") << "n = 1 or n = 2"
                                << "ds: 无效的过滤条件 n = 1 or n = 2";
        QTest::newRow("not an integer") << "n = abc"
                                        << "\"abc\"不是有效的整数（字段 n）";
        QTest::newRow("not a flag") << "flag = maybe"
                                    << "\"maybe\"不是有效的逻辑值（字段 flag）";
        QTest::newRow("not a date") << "at > '2024-13-01'"
                                    << "\"2024-13-01\"不是有效的日期（字段 at）";
    }
    // Refused when compiled, before any row is looked at: a data set that
    // changes its filter changes nothing when the new one is refused.
    void refused() {
        QFETCH(QString, text);
        QFETCH(QString, message);
        try {
            FilterExpression::compile(text, m_store.fields(), QStringLiteral("ds"));
            // Reached only if compile did not throw. QFAIL records the failure and leaves the
            // function.
            QFAIL("compiled");
        } catch (const osvika::common::Error& e) {  // a parse error, or a literal the field refuses
            QCOMPARE(e.message(), message);
        }
    }
};

// No application object is created, as parsing and matching here need no event loop. The moc file
// is included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_APPLESS_MAIN(TestFilterExpression)
#include "tst_filterexpression.moc"

/*
 * Checks the patient searches, the date range and the helpers for its title, footer and file name,
 * on databases in the schema's collation and again on ones in the old default. initTestCase()
 * builds both sets once; init() points m_dbs and m_kv at the current set and empties djmnl. Tests
 * insert their records through m_kv before they open a Session, which connects, fills in the
 * user's state and opens the remembered view. A search then goes in a fixed order: beginQuery()
 * for the lease, a PatientQuery on it, begin(), and the searches themselves.
 */
#include <QStringDecoder>
#include <QTest>

#include "common/Gbk.h"
#include "db/DataSet.h"
#include "db/MainData.h"
#include "records/PatientQuery.h"
#include "records/RangeQuery.h"
#include "records/RecordList.h"
#include "support/TestServer.h"

using namespace osvika;
using records::PatientQuery;
using records::RecordList;
using test::exec;
using test::TestServer;

namespace {
// Serves both as the session's deptCode and as ksmpy of the inserted records, so records with this
// value belong to the logged-in user's department.
const QString kDept = QStringLiteral("肾病内科");

// The character GBK writes as these two bytes.
QString gbkChar(char lead, char trail) {
    // The array has no terminating zero, which is why the length 2 is passed along with it below.
    const char bytes[] = {lead, trail};
    return common::fromGbk(QByteArray(bytes, 2));
}

// Two characters whose second GBK bytes have the codes of "A" and "a".
QString upperTail() {
    // 0x41 is also the ASCII code of "A". Together with lowerTail() this gives two different
    // characters that become equal if case is folded byte by byte.
    return gbkChar('\x81', '\x41');
}
QString lowerTail() {
    // 0x61 is 0x41 + 0x20, the distance between an upper-case and a lower-case ASCII letter.
    return gbkChar('\x81', '\x61');
}

// A logged-in user's data and record list without a window. `data` is declared before `records`
// because the list is constructed on it; members are destroyed in reverse, so the list goes first.
// The clock is fixed at 2025-12-26 09:30, which keeps results independent of the day the test
// runs.
struct Session {
    db::MainData data;
    RecordList records;
    explicit Session(const db::DatabaseNames& names)
        : data(names), records(data, [] { return QDateTime(QDate(2025, 12, 26), QTime(9, 30)); }) {
        // Connecting comes before records.open(), which reads from the server. The department and
        // item are also set before it, since the view is limited by them.
        data.connectAll(QStringLiteral("127.0.0.1"), TestServer::port(), TestServer::optionFile());
        db::AppState& s = data.state();
        s.userName = QStringLiteral("王建国");
        s.userRights = QStringLiteral("gly");
        s.deptCode = kDept;
        s.deptName = QStringLiteral("肾内科");
        s.unitName = QStringLiteral("第一医院");
        s.itemId = QStringLiteral("100000");
        s.itemName = QStringLiteral("肾脏穿刺");
        // The argument true makes this the remembered view, the one end() expects back after a
        // search without a hit.
        records.open(records.allView(), true);
    }
    // Hospital numbers of the listed rows, sorted so that a comparison does not depend on the
    // list's own order. Expected lists must therefore be written in sorted order, upper case
    // before lower case, and duplicates stay: two records with A123 give A123 twice.
    QStringList listed() const {
        QStringList out;
        const db::DataSet& list = records.dataSet();
        for (int r = 0; r < list.recordCount(); ++r)
            out << list.value(r, list.fieldIndex("hzzyh")).toString();
        out.sort();
        return out;
    }
};
}  // namespace

// The patient query and the date range over the records on the server:
// what each search finds, and what the list shows afterwards.
class TestQuery : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TestDatabases> m_schema;
    std::unique_ptr<test::TestDatabases> m_existing;  // left in the old default collation
    std::unique_ptr<db::Connection> m_schemaKv;
    std::unique_ptr<db::Connection> m_existingKv;
    // This pointer and m_kv own nothing. init() sets them again before each data row, to one of
    // the two sets held by the unique_ptrs above.
    test::TestDatabases* m_dbs = nullptr;  // of the current global row
    db::Connection* m_kv = nullptr;

    // Writes a record directly through m_kv, past the record list. The values are bound to the :v
    // placeholders by position, so their order must follow the column list. sftj marks a record as
    // submitted, sfsc as discarded.
    void insert(int id, const QString& hzzyh, const QString& hzxm, const QString& dept,
                const QString& item, bool sftj, bool sfsc, const QString& sssj) {
        exec(*m_kv,
             "insert into djmnl (id, hzzyh, hzxm, ksmpy, ksmid, sftj, sfsc, sssj) values (:v, :v, "
             ":v, :v, :v, :v, :v, :v)",
             {id, hzzyh, hzxm, dept, item, sftj, sfsc, sssj});
    }

private slots:
    // Every search on the schema's collation and on a database left in the
    // old default one, whose case-insensitive comparisons fold GBK bytes.
    void initTestCase_data() {
        // A column of initTestCase_data() is global: Qt Test runs each test function, with all its
        // own data rows, once per row given here. That includes texts() and extension(), which use
        // no database.
        QTest::addColumn<bool>("existingDatabase");
        QTest::newRow("schema") << false;
        QTest::newRow("existing database") << true;
    }
    void initTestCase() {
        m_schema = std::make_unique<test::TestDatabases>(QStringLiteral("qry"));
        QVERIFY(m_schema->ok());
        m_existing = std::make_unique<test::TestDatabases>(QStringLiteral("qryold"));
        QVERIFY(m_existing->ok());
        // Converted before m_existingKv is opened and before any test inserts a record.
        QVERIFY(m_existing->toOldCollation());
        m_schemaKv = std::make_unique<db::Connection>(TestServer::settings(m_schema->names().kvom));
        m_schemaKv->open();
        m_existingKv =
            std::make_unique<db::Connection>(TestServer::settings(m_existing->names().kvom));
        m_existingKv->open();
    }
    // Runs before each data row of each test function. Emptying djmnl lets the tests reuse ids
    // from 1 and keeps records of an earlier row out of the results.
    void init() {
        QFETCH_GLOBAL(bool, existingDatabase);
        m_dbs = existingDatabase ? m_existing.get() : m_schema.get();
        m_kv = existingDatabase ? m_existingKv.get() : m_schemaKv.get();
        exec(*m_kv, "delete from djmnl");
    }

    // The name at index i is stored under hospital number N followed by i, and `found` lists the
    // numbers expected. In the first row 王 is in 王五 (N0), 张王 (N1) and 王 (N3), so a match may lie
    // anywhere in the name.
    void byName_data() {
        QTest::addColumn<QStringList>("names");  // stored, hospital numbers N0, N1, …
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("found");
        QTest::newRow("one character, every department")
            << QStringList{"王五", "张王", "李四", "王"} << "王" << QStringList{"N0", "N1", "N3"};
        // Taken as a wildcard, %三 would also find 张三.
        QTest::newRow("percent is a percent")
            << QStringList{"张%三", "张三", "张%"} << "%三" << QStringList{"N0"};
        // Taken as a wildcard, the underscore would also find AXB.
        QTest::newRow("underscore is an underscore")
            << QStringList{"A_B", "AXB", "A_"} << "A_B" << QStringList{"N0"};
        // If the typed "!" were passed on unescaped, it would escape the B, and the pattern would
        // find AB instead. A!!B does not contain A!B and stays out.
        QTest::newRow("the escape character itself")
            << QStringList{"A!B", "AB", "A!!B"} << "A!B" << QStringList{"N0"};
        // A character whose second GBK byte is "_" matches itself, not its
        // neighbour of the same first byte.
        QTest::newRow("second byte underscore")
            << QStringList{gbkChar('\x81', '\x5f'), gbkChar('\x81', '\x60')}
            << gbkChar('\x81', '\x5f') << QStringList{"N0"};
        // One whose second byte is the server's default escape "\".
        QTest::newRow("second byte backslash")
            << QStringList{gbkChar('\x81', '\x5c') + "明", "明"} << gbkChar('\x81', '\x5c') + "明"
            << QStringList{"N0"};
        // Latin letters in either case, every other character exactly.
        QTest::newRow("latin letters in either case")
            << QStringList{"ABC张", "Abc张", "abc", "AB"} << "ABC" << QStringList{"N0", "N1", "N2"};
        // Smyth has no "smi" in it and is the one left out.
        QTest::newRow("part of a Latin name") << QStringList{"Smith", "SMITH", "Smyth", "smi"}
                                              << "SMI" << QStringList{"N0", "N1", "N3"};
        QTest::newRow("a whole Latin name")
            << QStringList{"Smith", "John Smith", "Smit"} << "Smith" << QStringList{"N0", "N1"};
        // Second bytes with the codes of "A" and "a" (81 41, 81 61) are no
        // letters.
        const QString up = upperTail();
        // The four names below are N0 = 81 41, N1 = 81 61, N2 = 81 41 "b" and N3 = 81 61 "b". A
        // search that folds bytes would find all four for either character.
        const QString low = lowerTail();
        const QStringList tails{up, low, up + "b", low + "b"};
        QTest::newRow("second byte A") << tails << up << QStringList{"N0", "N2"};
        QTest::newRow("second byte a") << tails << low << QStringList{"N1", "N3"};
        // Both rules at once: the typed B matches the stored b, while 81 41 must not match the 81
        // 61 of N3.
        QTest::newRow("second byte A, then a letter") << tails << up + "B" << QStringList{"N2"};
        // In 81 41 62 the bytes 41 62 are no "Ab": 41 ends a character.
        QTest::newRow("letters inside a character") << tails << "AB" << QStringList{};
        // Full-width letters are two-byte characters in GBK, so the either-case rule for Latin
        // letters does not apply to them.
        QTest::newRow("full-width letters exactly")
            << QStringList{"ｓｍｉｔｈ", "ＳＭＩＴＨ"} << "ＳＭＩ" << QStringList{"N1"};
        QTest::newRow("a tilde is no Y")
            << QStringList{"~1", "Y1", "y1"} << "Y" << QStringList{"N1", "N2"};
        // Matches start and end on characters: 黄 (BB C6) is not the middle
        // of 谢平 (D0 BB C6 BD).
        const QStringList across{"谢平", "黄山", "平安", "谢"};
        // The names here are N0 谢平, N1 黄山, N2 平安 and N3 谢. A plain byte search would also report
        // N0, at its second byte.
        QTest::newRow("not across characters") << across << "黄" << QStringList{"N1"};
        QTest::newRow("whole name") << across << "谢平" << QStringList{"N0"};
        // 平 ends N0 and begins N2, so matches at both edges of a name count.
        QTest::newRow("last character") << across << "平" << QStringList{"N0", "N2"};
        QTest::newRow("first character") << across << "谢" << QStringList{"N0", "N3"};
        QTest::newRow("no hit") << QStringList{"王五"} << "赵" << QStringList{};
    }
    void byName() {
        QFETCH(QStringList, names);
        QFETCH(QString, text);
        QFETCH(QStringList, found);
        // Every department, item, flag and date is searched.
        const QStringList depts{kDept, "OTHER", kDept, "外科"};
        // Spreads the names over values that a filter would separate: i = 0 has the session's
        // department and item, is submitted and discarded, and dates from 2010; i = 1 has
        // department OTHER, item 100001, neither flag, and 2011. If byName() limited its search by
        // any of these, expected numbers would be missing.
        for (int i = 0; i < names.size(); ++i)
            insert(i + 1, QStringLiteral("N%1").arg(i), names[i], depts[i % depts.size()],
                   QString::number(100000 + i), i % 2 == 0, i % 3 == 0,
                   QStringLiteral("20%1-03-04 10:00:00").arg(10 + i));
        Session s(m_dbs->names());
        // Declared after the session and before q, so destruction runs q, lease, session: the
        // lease ends while the list it acts on still exists.
        records::ViewLease lease = s.records.beginQuery();
        PatientQuery q(s.records, lease);
        q.begin();
        // The list is closed from here until a search opens it with its hits.
        QVERIFY(!s.records.dataSet().isActive());
        // The return value, the listed rows and found() have to agree. On a miss they are false,
        // an empty list and false.
        QCOMPARE(q.byName(text), !found.isEmpty());
        QCOMPARE(s.listed(), found);
        QCOMPARE(q.found(), !found.isEmpty());
    }

    // A hospital number has to match as a whole, character by character, with Latin letters in
    // either case. Most rows here have a near miss among the records that byHospitalNumber()
    // inserts.
    void byHospitalNumber_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("found");
        // Two records carry A123, the second in another department; both are hits.
        QTest::newRow("exact") << "A123" << QStringList{"A123", "A123"};
        // MySQL and MariaDB collations that pad with spaces treat "A123 " and "A123" as equal in a
        // comparison, but the search must not.
        QTest::newRow("trailing blank") << "A123 " << QStringList{};
        QTest::newRow("leading blank") << " A123" << QStringList{};
        QTest::newRow("lower case") << "a123" << QStringList{"A123", "A123"};
        QTest::newRow("part of it") << "A12" << QStringList{};
        // As a pattern, A12% would match A123 and A1234.
        QTest::newRow("wildcard is not one") << "A12%" << QStringList{};
        QTest::newRow("one-character wildcard is not one") << "A12_" << QStringList{};
        QTest::newRow("stored in lower case") << "Z1001" << QStringList{"z1001"};
        QTest::newRow("typed in lower case") << "z1001" << QStringList{"z1001"};
        QTest::newRow("stored in lower case, trailing blank") << "Z1001 " << QStringList{};
        // The stored z1001 begins with an ASCII letter; a full-width Ｚ is another character and
        // finds nothing.
        QTest::newRow("full-width letter exactly") << "Ｚ1001" << QStringList{};
        // "~1" is stored as well and must not turn up.
        QTest::newRow("a tilde is no Y") << "Y1" << QStringList{"Y1"};
        // The same number with the 81 61 character is stored too; only the exact character may be
        // found.
        QTest::newRow("second byte A") << upperTail() + "1" << QStringList{upperTail() + "1"};
        QTest::newRow("second byte a") << lowerTail() + "1" << QStringList{lowerTail() + "1"};
        // More letters than spellings looked up: compared row by row.
        QTest::newRow("many letters") << "abcdefgh1" << QStringList{"ABCDEFGH1", "abcdefgh1"};
        // Eight letters can be spelled in 2^8 = 256 ways of upper and lower case. The row-by-row
        // comparison must still want the whole number: ABCDEFGH1 is stored, without the 2.
        QTest::newRow("many letters, one more") << "ABCDEFGH12" << QStringList{};
        QTest::newRow("many letters, trailing blank") << "ABCDEFGH1 " << QStringList{};
        // Upper and lower case of the seven letters are equal, but "abcdefg" followed by 81 61,
        // also stored, is not a hit.
        QTest::newRow("many letters, second byte A")
            << "abcdefg" + upperTail() << QStringList{"ABCDEFG" + upperTail()};
        // The reverse of the tilde case above: ABCDEFGY is stored and must not be found.
        QTest::newRow("many letters, tilde") << "ABCDEFG~" << QStringList{"abcdefg~"};
    }
    void byHospitalNumber() {
        QFETCH(QString, text);
        QFETCH(QStringList, found);
        // The two A123 records differ in department, item, both flags and date, so a search
        // limited by one of these would return just one of them.
        insert(1, "A123", "甲", kDept, "100000", true, false, "2020-01-01 00:00:00");
        insert(2, "A123", "乙", "OTHER", "100009", false, true, "2001-01-01 00:00:00");
        insert(3, "A1234", "丙", kDept, "100000", true, false, "2020-01-01 00:00:00");
        const QStringList more{"z1001",
                               "~1",
                               "Y1",
                               upperTail() + "1",
                               lowerTail() + "1",
                               "ABCDEFGH1",
                               "abcdefgh1",
                               "ABCDEFG" + upperTail(),
                               "abcdefg" + lowerTail(),
                               "abcdefg~",
                               "ABCDEFGY"};
        // The ids go on after the three records above: i = 0 gets 4 and the last entry, i = 10,
        // gets 14.
        for (int i = 0; i < more.size(); ++i)
            insert(4 + i, more[i], "丁", kDept, "100000", false, false, "2020-01-01 00:00:00");
        Session s(m_dbs->names());
        records::ViewLease lease = s.records.beginQuery();
        PatientQuery q(s.records, lease);
        q.begin();
        QCOMPARE(q.byHospitalNumber(text), !found.isEmpty());
        QCOMPARE(s.listed(), found);
    }

    // Without a hit the list comes back as remembered; with one the hits
    // stay (a hit ends the search). The remembered statement never changes.
    void end_data() {
        QTest::addColumn<QStringList>("searches");
        QTest::addColumn<bool>("keepsHits");
        QTest::newRow("nothing searched") << QStringList{} << false;
        QTest::newRow("a miss") << QStringList{"赵"} << false;
        // 外 matches only X1, a record of department OTHER that the remembered view leaves out. The
        // hits and the restored list therefore cannot be mistaken for each other.
        QTest::newRow("a hit") << QStringList{"外"} << true;
    }
    void end() {
        QFETCH(QStringList, searches);
        QFETCH(bool, keepsHits);
        insert(1, "L1", "张三", kDept, "100000", false, false, "2025-01-01 00:00:00");
        insert(2, "L2", "李四", kDept, "100000", true, false, "2025-02-01 00:00:00");
        insert(3, "X1", "外人", "OTHER", "100000", true, false, "2025-02-01 00:00:00");
        Session s(m_dbs->names());
        // Kept as a copy from before the query, to compare with what the list remembers
        // afterwards.
        const db::Query remembered = s.records.rememberedView();
        // Before the query the list holds the department's records, submitted or not, and X1 is
        // absent.
        QCOMPARE(s.listed(), (QStringList{"L1", "L2"}));
        records::ViewLease lease = s.records.beginQuery();
        PatientQuery q(s.records, lease);
        q.begin();
        for (const QString& t : searches) q.byName(t);
        // Only the search ends here. The lease is still held, so the checks below see what q.end()
        // did and not what the end of the lease does.
        q.end();
        QVERIFY(s.records.dataSet().isActive());
        QCOMPARE(s.listed(), keepsHits ? QStringList{"X1"} : (QStringList{"L1", "L2"}));
        QCOMPARE(s.records.rememberedView(), remembered);
    }

    // A record being edited when the query begins is written, not dropped.
    void beginKeepsAnEdit() {
        insert(1, "L1", "张三", kDept, "100000", false, false, "2025-01-01 00:00:00");
        Session s(m_dbs->names());
        db::DataSet& list = s.records.dataSet();
        // The table holds a single record, so row 0 is L1.
        list.moveTo(0);
        // Nothing saves this value explicitly; starting the query has to write it before the list
        // is closed.
        list.setValue(QStringLiteral("hzxm"), QStringLiteral("张三丰"));
        records::ViewLease lease = s.records.beginQuery();
        PatientQuery q(s.records, lease);
        q.begin();
        QVERIFY(!list.isActive());
        // Read over m_kv, a connection other than the session's, so the name found is the one on
        // the server and not one held by the list.
        QCOMPARE(test::firstValue(*m_kv, "select hzxm from djmnl where id = 1"),
                 QStringLiteral("张三丰"));
    }

    // The range: the start day from 00:00, the end day only at 00:00;
    // submitted and not discarded records of the department and item.
    void range() {
        // Hospital number, department, item, submitted, discarded, time. Each OUT- record breaks
        // just one condition, so a wrong result names the condition that failed.
        const QList<std::tuple<QString, QString, QString, bool, bool, QString>> rows{
            {"IN-START", kDept, "100000", true, false, "2024-01-01 00:00:00"},
            {"IN-START-LATE", kDept, "100000", true, false, "2024-01-01 23:59:59"},
            {"IN-END-MIDNIGHT", kDept, "100000", true, false, "2024-01-31 00:00:00"},
            {"OUT-END-LATER", kDept, "100000", true, false, "2024-01-31 00:00:01"},
            {"OUT-BEFORE", kDept, "100000", true, false, "2023-12-31 23:59:59"},
            {"OUT-DISCARDED", kDept, "100000", true, true, "2024-01-10 10:00:00"},
            {"OUT-UNSUBMITTED", kDept, "100000", false, false, "2024-01-10 10:00:00"},
            {"OUT-OTHER-ITEM", kDept, "100001", true, false, "2024-01-10 10:00:00"},
            {"OUT-OTHER-DEPT", "OTHER", "100000", true, false, "2024-01-10 10:00:00"},
        };
        int id = 1;
        for (const auto& [no, dept, item, sftj, sfsc, sssj] : rows)
            insert(id++, no, "某", dept, item, sftj, sfsc, sssj);
        Session s(m_dbs->names());
        // Opened with false, so the range does not become the remembered view.
        s.records.open(records::rangeQuery(s.data.state(), QDate(2024, 1, 1), QDate(2024, 1, 31)),
                       false);
        // The end day counts as the moment 2024-01-31 00:00:00: a record at exactly that time is
        // in, one a second later is out. The names stand in sorted order, as listed() returns
        // them.
        QCOMPARE(s.listed(), (QStringList{"IN-END-MIDNIGHT", "IN-START", "IN-START-LATE"}));
        // A start after the end finds nothing.
        s.records.open(records::rangeQuery(s.data.state(), QDate(2024, 2, 1), QDate(2024, 1, 1)),
                       false);
        QVERIFY(s.records.dataSet().isEmpty());
    }

    // These texts are built from the state and the two dates alone, so no session is opened. The
    // title joins the dates with a full-width ～, the file name with an ASCII ~, and their endings
    // differ as well.
    void texts() {
        db::AppState st;
        st.deptName = QStringLiteral("肾内科");
        st.itemName = QStringLiteral("肾脏穿刺");
        st.unitName = QStringLiteral("第一医院");
        const QDate a(2024, 1, 1);
        const QDate b(2024, 1, 31);
        QCOMPARE(records::rangePrintTitle(st, a, b),
                 QStringLiteral("2024-01-01～2024-01-31肾内科肾脏穿刺登记单"));
        QCOMPARE(records::rangePrintFooter(st), QStringLiteral("第一医院肾内科"));
        QCOMPARE(records::rangeFileName(st, a, b),
                 QStringLiteral("2024-01-01~2024-01-31肾内科肾脏穿刺记录"));
    }

    // withExtension() appends the extension unless the name already ends in it, in either case,
    // and a name that has it is returned as typed. For xls the ending counts without a dot, for
    // xlsx the dot is required.
    void extension_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("result");
        QTest::newRow("none") << "/d/记录"
                              << "xls"
                              << "/d/记录.xls";
        QTest::newRow("has it") << "/d/记录.xls"
                                << "xls"
                                << "/d/记录.xls";
        QTest::newRow("other case") << "/d/记录.XLS"
                                    << "xls"
                                    << "/d/记录.XLS";
        // Ends in the letters xls, which is enough for this type; compare the xlsx row without the
        // dot, where the extension is added.
        QTest::newRow("ends in it without a dot") << "/d/记录xls"
                                                  << "xls"
                                                  << "/d/记录xls";
        // An ending of another type is not replaced: the new one goes after it.
        QTest::newRow("the other type") << "/d/记录.xls"
                                        << "txt"
                                        << "/d/记录.xls.txt";
        QTest::newRow("text") << "/d/a.TXT"
                              << "txt"
                              << "/d/a.TXT";
        QTest::newRow("xlsx") << "/d/a.xlsx"
                              << "xlsx"
                              << "/d/a.xlsx";
        QTest::newRow("xlsx, other case") << "/d/A.XLSX"
                                          << "xlsx"
                                          << "/d/A.XLSX";
        // "axlsx" has the letters but no dot, so .xlsx is appended.
        QTest::newRow("xlsx without the dot") << "/d/axlsx"
                                              << "xlsx"
                                              << "/d/axlsx.xlsx";
        QTest::newRow(".xls, xlsx type") << "/d/a.xls"
                                         << "xlsx"
                                         << "/d/a.xls.xlsx";
        // The name ends in "lsx", not "xls", so it does not pass as having the shorter extension.
        QTest::newRow(".xlsx, xls type") << "/d/a.xlsx"
                                         << "xls"
                                         << "/d/a.xlsx.xls";
    }
    void extension() {
        QFETCH(QString, name);
        QFETCH(QString, extension);
        QFETCH(QString, result);
        QCOMPARE(records::withExtension(name, extension), result);
    }
};

QTEST_MAIN(TestQuery)
#include "tst_querypatient.moc"

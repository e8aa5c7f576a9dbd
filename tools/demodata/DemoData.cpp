/*
 * Replaces the contents of three databases with generated hospital data for demonstrations. Base
 * tables come first, then dictionaries, ward beds, registrations, and finally pictures and
 * reports. The order matters: the item ids the server hands out go into dictionaries and
 * registrations, the bed patients lend their names to some registrations, and the attachments are
 * made for registrations read back from the database. Random choices come from one seeded
 * generator, while the dates count back from the current time.
 */
#include "tools/demodata/DemoData.h"

#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPdfWriter>
#include <QRandomGenerator>
#include <algorithm>
#include <utility>
#include <vector>

#include "common/Gbk.h"
#include "db/Connection.h"
#include "db/Statement.h"

namespace osvika::tools {

using db::Connection;
using db::Statement;

namespace {

const QString kDept = QStringLiteral("肾病内科");

// Literals are UTF-8 and go through s() before they reach a statement.
struct Named {
    const char* name;
    const char* initials;
};

// Pathology diagnoses with their pinyin initials.
const Named kPathology[] = {
    {"IgA肾病", "IGASB"},
    {"膜性肾病", "MXSB"},
    {"微小病变型肾病", "WXBBXSB"},
    {"局灶节段性肾小球硬化", "JZJDXSXQYH"},
    {"系膜增生性肾小球肾炎", "XMZSXSXQSY"},
    {"狼疮性肾炎", "LCXSY"},
    {"糖尿病肾病", "TNBSB"},
    {"高血压肾损害", "GXYSSH"},
    {"紫癜性肾炎", "ZDXSY"},
    {"膜增生性肾小球肾炎", "MZSXSXQSY"},
    {"新月体肾炎", "XYTSY"},
    {"急性间质性肾炎", "JXJZXSY"},
    {"肾淀粉样变性", "SDFYBX"},
    {"薄基底膜肾病", "BJDMSB"},
};

const Named kClinical[] = {
    {"肾病综合征", "SBZHZ"},       {"慢性肾炎综合征", "MXSYZHZ"}, {"急性肾损伤", "JXSSS"},
    {"血尿待查", "XNDC"},          {"蛋白尿待查", "DBNDC"},       {"慢性肾脏病3期", "MXSZB3Q"},
    {"系统性红斑狼疮", "XTXHBLC"}, {"2型糖尿病", "2XTNB"},
};

// The first entry has to stay first: registrations pick index 0 on purpose in most cases.
const Named kComplications[] = {
    {"无", "W"}, {"肉眼血尿", "RYXN"}, {"肾周血肿", "SZXZ"}, {"腰痛", "YT"}, {"动静脉瘘", "DJML"},
};

// Combined with the 24 given names below this makes 576 full names, so the same name can turn up
// more than once.
const char* const kSurnames[] = {"王", "李", "张", "刘", "陈", "杨", "黄", "赵",
                                 "吴", "周", "徐", "孙", "马", "朱", "胡", "郭",
                                 "何", "高", "林", "罗", "郑", "梁", "谢", "宋"};
const char* const kGiven[] = {"伟", "芳", "娜",   "秀英", "敏", "静", "丽",   "强",
                              "磊", "军", "洋",   "勇",   "艳", "杰", "娟",   "涛",
                              "明", "超", "秀兰", "霞",   "平", "刚", "桂英", "建华"};

struct Staff {
    const char* name;
    // Written to xmpy as it stands and to mm in lower case.
    const char* code;
    const char* rights;
    // Stored as "y" or "n". Inactive entries get a row in yhm but are never drawn as doctors for
    // registrations.
    bool active;
};
// Demo logins; the password of each is its code in lower case.
const Staff kStaff[] = {
    {"王建国", "WJG", "gly", true}, {"李慧敏", "LHM", "", true}, {"张立新", "ZLX", "", true},
    {"陈晓燕", "CXY", "", true},    {"刘志强", "LZQ", "", true}, {"赵丽华", "ZLH", "", false},
    {"孙海涛", "SHT", "", true},    {"", "KONG", "", true},
};

// Used for organs and for conditions; a diagnosis joins one of each, putting names, initials and
// codes together with the organ's in front.
struct Part {
    const char* name;
    const char* initials;
    const char* code;
};
// 20 organs times 15 conditions give 300 diagnoses.
const Part kOrgans[] = {
    {"肾", "S", "N"},     {"肝", "G", "K7"},    {"肺", "F", "J9"},       {"心", "X", "I5"},
    {"胃", "W", "K3"},    {"肠", "C", "K6"},    {"脾", "P", "D7"},       {"胰", "Y", "K8"},
    {"胆", "D", "K8"},    {"膀胱", "PG", "N3"}, {"甲状腺", "JZX", "E0"}, {"前列腺", "QLX", "N4"},
    {"脑", "N", "G9"},    {"骨", "G", "M8"},    {"皮肤", "PF", "L9"},    {"乳腺", "RX", "N6"},
    {"卵巢", "LC", "N8"}, {"子宫", "ZG", "N8"}, {"淋巴结", "LBJ", "I8"}, {"血管", "XG", "I7"},
};
const Part kConditions[] = {
    {"炎", "Y", "0"},    {"恶性肿瘤", "EXZL", "1"}, {"结石", "JS", "2"},
    {"囊肿", "NZ", "3"}, {"结核", "JH", "4"},       {"功能不全", "GNBQ", "5"},
    {"损伤", "SS", "6"}, {"良性肿瘤", "LXZL", "7"}, {"出血", "CX", "8"},
    {"梗死", "GS", "9"}, {"硬化", "YH", "1"},       {"萎缩", "WS", "2"},
    {"肥大", "FD", "3"}, {"脓肿", "NZ", "4"},       {"先天畸形", "XTJX", "5"},
};

QString s(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Runs a statement once and drops it. The placeholders all share one name, so values are matched
// by position and must follow the order in the SQL text.
void exec(Connection& c, const QString& sql, const QVariantList& values = {}) {
    Statement st(c, sql);
    st.executePositional(values);
}

// Inserts rows in batches with one prepared multi-row statement.
class BatchInsert {
public:
    BatchInsert(Connection& c, QString table, QStringList columns, int batch = 250)
        : m_conn(c), m_table(std::move(table)), m_columns(std::move(columns)), m_batch(batch) {}
    // Sends the last, incomplete batch. The instances below sit in blocks of their own so that
    // their rows are in the table before later code relies on them.
    ~BatchInsert() { flush(); }
    // Values are appended to one flat list, so a row must have exactly as many values as there are
    // columns, in the same order; one too few would shift all the rows after it in the batch.
    void add(const QVariantList& row) {
        m_pending += row;
        if (++m_rows == m_batch) flush();
    }
    void flush() {
        if (m_rows == 0) return;
        // The statement is kept while the row count stays the same. With 300 rows and batches of
        // 250 it is prepared for 250, then once more for the remaining 50.
        if (!m_stmt || m_preparedRows != m_rows) {
            // Four columns give (:v,:v,:v,:v), repeated once per row. The widest table here has 21
            // columns, so a full batch needs 250 * 21 = 5250 placeholders; MySQL allows 65535 per
            // statement, which limits how far the batch size can grow.
            const QString one =
                u'(' + QStringList(m_columns.size(), QStringLiteral(":v")).join(u',') + u')';
            m_stmt = std::make_unique<Statement>(
                m_conn,
                QStringLiteral("insert into %1 (%2) values %3")
                    .arg(m_table, m_columns.join(u','), QStringList(m_rows, one).join(u',')));
            m_preparedRows = m_rows;
        }
        m_stmt->executePositional(m_pending);
        m_pending.clear();
        m_rows = 0;
    }

private:
    // Held by reference, not owned: the connection must outlive this object, because the
    // destructor may still write to it.
    Connection& m_conn;
    QString m_table;
    QStringList m_columns;
    int m_batch;
    int m_rows = 0;
    int m_preparedRows = 0;
    QVariantList m_pending;
    std::unique_ptr<Statement> m_stmt;
};

QByteArray pictureJpeg(int n, const QString& patient) {
    QImage img(640, 480, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, 640, 480);
    // The hue steps by 47 degrees per picture and wraps at 360, so neighbours differ: picture 1
    // runs from hue 47 to 107, picture 2 from 94 to 154.
    g.setColorAt(0, QColor::fromHsv((n * 47) % 360, 120, 230));
    g.setColorAt(1, QColor::fromHsv((n * 47 + 60) % 360, 200, 120));
    // A new QImage has undefined contents, so the gradient has to cover all of it.
    p.fillRect(img.rect(), g);
    p.setPen(QPen(QColor(255, 255, 255, 180), 3));
    // Seeded from the number alone, so a given n draws the same circles in every run and takes
    // nothing from the main generator.
    QRandomGenerator rng(quint32(n) * 7919u);
    for (int i = 0; i < 40; ++i) {
        const int r = 10 + rng.bounded(40);
        p.drawEllipse(QPoint(rng.bounded(640), rng.bounded(480)), r, r);
    }
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPixelSize(28);
    p.setFont(f);
    p.drawText(img.rect().adjusted(20, 20, -20, -20), Qt::AlignLeft | Qt::AlignBottom,
               QStringLiteral("%1  穿刺标本 %2  HE ×200").arg(patient).arg(n));
    // The painter must let go of the image before it is saved.
    p.end();
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "JPG", 85);
    return bytes;
}

QByteArray reportPdf(const QString& patient, const QString& diagnosis, const QDateTime& when) {
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    QPdfWriter w(&buf);
    w.setTitle(QStringLiteral("病理报告"));
    // Set before the painter starts and before any width is read, because the rectangles below are
    // in dots at this resolution.
    w.setResolution(150);
    QPainter p(&w);
    QFont f = p.font();
    f.setPointSize(16);
    p.setFont(f);
    p.drawText(QRect(0, 0, w.width(), 120), Qt::AlignCenter, QStringLiteral("肾活检病理报告"));
    f.setPointSize(11);
    p.setFont(f);
    // The findings are the same for all patients; name, date and diagnosis vary. Passing the three
    // to one arg call fills them in a single pass, so a percent sign inside a name is not taken
    // for a placeholder.
    const QString body =
        QStringLiteral(
            "患者：%1\n取样日期：%2\n\n光镜：肾小球 20 个，系膜细胞及基质轻度增生。\n"
            "免疫荧光：IgA (++)，C3 (+)。\n电镜：系膜区电子致密物沉积。\n\n病理诊断：%3")
            .arg(patient, when.toString(QStringLiteral("yyyy-MM-dd")), diagnosis);
    p.drawText(QRect(60, 160, w.width() - 120, w.height() - 200), Qt::AlignLeft | Qt::TextWordWrap,
               body);
    // Ending the painter writes the rest of the document; until then the bytes are not a complete
    // PDF.
    p.end();
    return bytes;
}

}  // namespace

// Existing rows in the tables it fills are deleted, so a second run replaces the first instead of
// adding to it. The progress function is called without a check and must therefore not be empty.
void generateDemoData(const DemoOptions& o, const std::function<void(const QString&)>& progress) {
    const auto connect = [&o](const QString& db) {
        db::ConnectionSettings cs;
        cs.host = o.host;
        cs.port = o.port;
        cs.database = db;
        cs.optionFile = o.optionFile;
        cs.readTimeoutSec = 600;
        cs.writeTimeoutSec = 600;
        auto c = std::make_unique<Connection>(cs);
        c->open();
        // Session settings run right after opening, before any other statement on that connection.
        for (const QString& sql : o.sessionSql) exec(*c, sql);
        return c;
    };
    auto tx = connect(o.names.dolq);
    auto jb = connect(o.names.jb);
    auto kv = connect(o.names.kvom);
    // One generator serves beds and registrations in turn, so adding or removing a draw changes
    // everything drawn after it, even with the same seed.
    QRandomGenerator rng(o.seed);

    progress(QStringLiteral("units, departments, users"));
    for (const char* t : {"yhm", "dw", "ksm", "zdmicd10"})
        exec(*tx, QStringLiteral("delete from %1").arg(QLatin1String(t)));
    exec(*jb, QStringLiteral("delete from cwbh"));
    for (const char* t : {"djmnl", "grxp", "ccnb", "blzdm", "lczdm", "shcz", "sj"})
        exec(*kv, QStringLiteral("delete from %1").arg(QLatin1String(t)));
    // Has to follow the delete: MySQL won't set the counter below ids still in the table. New
    // items then start at 100000 or a little above.
    exec(*kv, QStringLiteral("alter table ccnb auto_increment = 100000"));

    exec(*tx, QStringLiteral("insert into dw (dw_1) values (:v)"),
         {QStringLiteral("示范市第一人民医院")});
    for (const QString& d : {kDept, QStringLiteral("心血管内科"), QStringLiteral("消化内科")})
        exec(*tx, QStringLiteral("insert into ksm (ksmpy) values (:v)"), {d});
    for (const Staff& st : kStaff) {
        exec(*tx,
             QStringLiteral("insert into yhm (xm, xmpy, mm, gzrynb, qx, ksmpy_1, ksm_1, ksm) "
                            "values (:v,:v,:v,:v,:v,:v,:v,:v)"),
             {s(st.name), s(st.code), QString::fromLatin1(st.code).toLower(), st.active ? "y" : "n",
              s(st.rights), kDept, kDept, kDept});
    }
    // The one user outside kDept.
    exec(*tx,
         QStringLiteral("insert into yhm (xm, xmpy, mm, gzrynb, qx, ksmpy_1, ksm_1, ksm) "
                        "values (:v,:v,:v,'y','',:v,:v,:v)"),
         {QStringLiteral("周心怡"), "ZXY", "zxy", QStringLiteral("心血管内科"),
          QStringLiteral("心血管内科"), QStringLiteral("心血管内科")});

    // The ids are read back as the server gives them: a cluster steps them
    // by its node count at each node's own offset, so they need not follow
    // one another.
    const auto addItem = [&kv](const QString& dept, const QString& name) {
        Statement st(*kv, QStringLiteral("insert into ccnb (ksmpy, xml) values (:v,:v)"));
        st.executePositional({dept, name});
        // The id is kept as text, which is how it is bound to the ksmid columns below.
        return QString::number(st.insertId());
    };
    const QString item = addItem(kDept, QStringLiteral("肾脏穿刺"));
    const QString item2 = addItem(kDept, QStringLiteral("移植肾穿刺"));
    // This id is not kept; dictionaries and registrations use the first two items.
    addItem(QStringLiteral("心血管内科"), QStringLiteral("心肌活检"));
    exec(*kv, QStringLiteral("insert into sj (bb_kvom) values (1600)"));

    progress(QStringLiteral("dictionaries"));
    // Dictionary entries belong to an item, so both items get the full set: 14 + 8 + 5 rows each,
    // 54 in all.
    for (const QString& it : {item, item2}) {
        for (const Named& n : kPathology)
            exec(*kv,
                 QStringLiteral("insert into blzdm (ksmpy, ksmid, xml, xmpy) values (:v,:v,:v,:v)"),
                 {kDept, it, s(n.name), s(n.initials)});
        for (const Named& n : kClinical)
            exec(*kv,
                 QStringLiteral("insert into lczdm (ksmpy, ksmid, xml, xmpy) values (:v,:v,:v,:v)"),
                 {kDept, it, s(n.name), s(n.initials)});
        for (const Named& n : kComplications)
            exec(*kv, QStringLiteral("insert into shcz (ksmpy, ksmid, xml) values (:v,:v,:v)"),
                 {kDept, it, s(n.name)});
    }
    {
        BatchInsert icd(*tx, QStringLiteral("zdmicd10"), {"zdm", "zdmbm", "zdmpy", "sfxz"});
        int n = 0;
        for (const Part& organ : kOrgans) {
            for (const Part& cond : kConditions) {
                // The last digit comes from the running count: the first organ "N" with condition
                // code "0" at n = 0 gives N0.0. It also separates conditions sharing a code: "1"
                // occurs at n = 1 and n = 10, giving N1.1 and N1.0.
                icd.add({s(organ.name) + s(cond.name),
                         QStringLiteral("%1%2.%3").arg(s(organ.code), s(cond.code)).arg(n % 10),
                         s(organ.initials) + s(cond.initials), false});
                ++n;
            }
        }
    }

    progress(QStringLiteral("ward beds"));
    QStringList patients;
    {
        BatchInsert beds(*jb, QStringLiteral("cwbh"),
                         {"id", "mc", "byxm", "byxb", "byln", "ryzd", "myid", "ksmpy", "mmyid"});
        // 42 rows never fill a batch of 250, so they are written when the block ends.
        for (int b = 1; b <= 42; ++b) {
            const QString name = s(kSurnames[rng.bounded(int(std::size(kSurnames)))]) +
                                 s(kGiven[rng.bounded(int(std::size(kGiven)))]);
            // Kept for the registrations, where every fifth one takes its name from this list.
            patients << name;
            // Beds 37 to 42 go to the second department.
            const QString dept = b <= 36 ? kDept : QStringLiteral("心血管内科");
            // This hits beds 17 and 34.
            const int id = (b % 17 == 0) ? 0 : b;  // a few discharged beds carry id 0
            beds.add({id, QString::number(b), name,
                      rng.bounded(2) ? QStringLiteral("男") : QStringLiteral("女"),
                      QString::number(18 + rng.bounded(60)),
                      s(kClinical[rng.bounded(int(std::size(kClinical)))].name),
                      QStringLiteral("P%1").arg(2026000 + b * 37), dept,
                      QStringLiteral("%1").arg(b, 3, 10, QChar(u'0'))});
        }
    }

    progress(QStringLiteral("%1 registrations").arg(o.records));
    // The order must match the values passed to recs.add below, position by position; there are 21
    // of each.
    const QStringList columns{"sssj", "hzzyh", "hzxm",  "xb",    "hzln", "zs_1",  "blzd",
                              "jbzd", "zdys",  "czz",   "shcz",  "sm",   "sftj",  "sfsc",
                              "sfdc", "id_pr", "ksmpy", "ksmid", "tddx", "hzidh", "ssrq"};
    const QDateTime now = QDateTime::currentDateTime();
    // The 64-bit type is needed for span * r: two years are 63072000 seconds, so a 32-bit product
    // would overflow from r = 35 on.
    const qint64 span = 730LL * 24 * 3600;
    QStringList doctors;
    for (const Staff& st : kStaff) {
        // Inactive staff and the entry with an empty name are skipped, which leaves six. At least
        // one must remain, because the draws below index this list.
        if (st.active && st.name[0]) doctors << s(st.name);
    }
    std::vector<std::pair<int, int>> repeats;  // record, the earlier one it repeats
    {
        BatchInsert recs(*kv, QStringLiteral("djmnl"), columns);
        for (int r = 0; r < o.records; ++r) {
            // Spread evenly over two years, newest last, with a little jitter.
            const qint64 back = span - (span * r) / std::max(1, o.records) - rng.bounded(3600);
            const QDateTime when = now.addSecs(-std::max<qint64>(back, 60));
            const QString name = r % 5 == 0 ? patients[rng.bounded(int(patients.size()))]
                                            : s(kSurnames[rng.bounded(int(std::size(kSurnames)))]) +
                                                  s(kGiven[rng.bounded(int(std::size(kGiven)))]);
            // Registrations from the last 30 days stay unsubmitted; of the older ones about nine
            // in ten are submitted.
            const bool submitted = back > 30LL * 24 * 3600 && rng.bounded(10) < 9;
            const bool again = rng.bounded(20) == 0 && r > 0;  // the first has no earlier one
            // The earlier record is three back, but not before the first: record 10 repeats 7,
            // record 2 repeats 0.
            if (again) repeats.push_back({r, std::max(0, r - 3)});
            // The admission number 300000 + r is unique because the table was emptied, and the
            // repeats below rely on that. Every ninth record goes to the second item. The
            // complication is index 0 in seven of ten draws and otherwise any of the five, so
            // "none" comes to 0.7 + 0.3 / 5 = 76%.
            recs.add(
                {when,
                 QStringLiteral("%1").arg(300000 + r),
                 name,
                 rng.bounded(2) ? QStringLiteral("男") : QStringLiteral("女"),
                 16 + rng.bounded(62),
                 doctors[rng.bounded(int(doctors.size()))],
                 s(kPathology[rng.bounded(int(std::size(kPathology)))].name),
                 s(kClinical[rng.bounded(int(std::size(kClinical)))].name),
                 doctors[rng.bounded(int(doctors.size()))],
                 doctors[rng.bounded(int(doctors.size()))],
                 s(kComplications[rng.bounded(10) < 7 ? 0
                                                      : rng.bounded(int(std::size(kComplications)))]
                       .name),
                 rng.bounded(8) == 0
                     ? QVariant(QStringLiteral("穿刺顺利。\n术后卧床24小时，观察尿色。"))
                     : QVariant(),
                 submitted,
                 false,
                 again,
                 0,  // id_pr: set below from the id the earlier record got
                 kDept,
                 r % 9 == 0 ? item2 : item,
                 QVariant(),
                 QVariant(),
                 when});
        }
    }

    // A repeat points at the id the server gave the earlier record (found by
    // its unique admission number), never at a computed one.
    for (const auto& [r, earlier] : repeats) {
        // The first value finds the earlier record, the second the repeat to change. Both rows are
        // in the table by now, since the batch was flushed at the end of the block above.
        exec(*kv,
             QStringLiteral("update djmnl d join djmnl p on p.hzzyh = :v set d.id_pr = p.id "
                            "where d.hzzyh = :v"),
             {QString::number(300000 + earlier), QString::number(300000 + r)});
    }

    progress(QStringLiteral("pictures and reports"));
    // Takes the newest registrations of the first item alone; with fewer than the number asked
    // for, all of them get a turn.
    Statement newest(
        *kv,
        QStringLiteral(
            "select id, hzxm, blzd, sssj from djmnl where ksmid = :v order by sssj desc limit :v"));
    newest.executePositional({item, o.attachments});
    struct Rec {
        qint64 id;
        QString name, diagnosis;
        QDateTime when;
    };
    std::vector<Rec> recs;
    // Rows are copied out before anything else runs on this connection, so the inserts below don't
    // interleave with reading this result. Text arrives as GBK bytes and is converted here.
    while (newest.fetch()) {
        recs.push_back({newest.intValue(0), common::fromGbk(newest.bytes(1)),
                        common::fromGbk(newest.bytes(2)),
                        db::unpackDateTime(newest.packedTime(3))});
    }
    int n = 0;
    for (const Rec& rec : recs) {
        ++n;
        // The pattern repeats every six records: 1 and 5 get a picture, 2 and 4 both, 3 neither, 6
        // a report. That leaves examples of each combination.
        const bool picture = n % 3 != 0;
        const bool report = n % 2 == 0;
        Statement ins(
            *kv,
            QStringLiteral(
                "insert into grxp (id, xrnb, bt, byxm, gzz_2, gzz_1) values (:v,:v,:v,:v,:v,:v)"));
        if (picture) {
            // Pictures go into gzz_2 and leave gzz_1 null; reports below do the reverse. The name
            // column stays null for now.
            ins.executePositional({rec.id, "jpg", QStringLiteral("未命名图片"), QVariant(),
                                   pictureJpeg(n, rec.name), QVariant()});
            // The registration carries its own marker for a picture, and xs does the same for a
            // report, so both tables have to be written together.
            exec(*kv, QStringLiteral("update djmnl set xs_1 = :v where id = :v"),
                 {QStringLiteral("图"), rec.id});
        }
        if (report) {
            Statement ins2(*kv, QStringLiteral("insert into grxp (id, xrnb, bt, byxm, gzz_2, "
                                               "gzz_1) values (:v,:v,:v,:v,:v,:v)"));
            ins2.executePositional({rec.id, "pdf", QStringLiteral("未命名文件"), QVariant(),
                                    QVariant(), reportPdf(rec.name, rec.diagnosis, rec.when)});
            exec(*kv, QStringLiteral("update djmnl set xs = :v where id = :v"),
                 {QStringLiteral("报告"), rec.id});
        }
    }
    // Fills the name left null in the inserts above, for all attachments at once, from the
    // registration with the same id.
    exec(*kv, QStringLiteral("update grxp g join djmnl d on d.id = g.id set g.byxm = d.hzxm"));
    progress(QStringLiteral("done"));
}

}  // namespace osvika::tools

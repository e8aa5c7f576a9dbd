#include "records/PatientQuery.h"

#include <QStringList>
#include <vector>

#include "common/Gbk.h"
#include "db/DataSet.h"
#include "db/MainData.h"
#include "records/RecordList.h"

namespace osvika::records {

namespace {

bool isAsciiLetter(unsigned char c) {
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}

bool isLeadByte(unsigned char c) {
    return c >= 0x81 && c <= 0xFE;
}

// Where the single-byte ASCII letters of a GBK text are; the second byte of
// a double-byte character is never one, whatever its code.
std::vector<qsizetype> letterPositions(QByteArrayView gbk) {
    std::vector<qsizetype> at;
    for (qsizetype i = 0; i < gbk.size(); ++i) {
        const auto c = static_cast<unsigned char>(gbk[i]);
        if (isLeadByte(c) && i + 1 < gbk.size())
            ++i;
        else if (isAsciiLetter(c))
            at.push_back(i);
    }
    return at;
}

// Up to this many spellings of a hospital number are looked up by its index;
// a number with more letters is compared row by row.
constexpr int kMaxSpellingLetters = 6;

// Decides over the column read as GBK, for the rows that a comparison of the
// bytes without regard to case let through (it also folds bytes of GBK
// characters and matches across characters, so it finds a few too many).
const QString kNameExact = QStringLiteral(
    "convert(cast(%1 as binary) using gbk) collate gbk_bin regexp convert(cast(:%2 as binary) "
    "using gbk)");

}  // namespace

QByteArray containingPattern(const QString& text) {
    // Escaped by character. Compared over the bytes, a second byte "_" of a
    // character is a wildcard there, which only lets a candidate more
    // through; "!" is never a second byte, so every escape is one put here.
    QString pattern(QLatin1Char('%'));
    pattern.reserve(text.size() * 2 + 2);
    for (const QChar c : text) {
        if (c == u'%' || c == u'_' || c == u'!') pattern += u'!';
        pattern += c;
    }
    pattern += u'%';
    return common::toGbk(pattern);
}

QByteArray letterCaseExpression(const QString& text, bool whole) {
    const QByteArray gbk = common::toGbk(text);
    // Matched as characters (the server reads both sides as GBK), so a
    // double-byte character stands for itself and is no metacharacter; every
    // single byte is written by its code, so nothing typed is one either.
    QByteArray re(whole ? "^" : "");
    for (qsizetype i = 0; i < gbk.size(); ++i) {
        const auto c = static_cast<unsigned char>(gbk[i]);
        if (isLeadByte(c) && i + 1 < gbk.size()) {
            re += gbk.mid(i, 2);
            ++i;
        } else if (isAsciiLetter(c)) {
            re += '[';
            re += char(c & ~0x20);
            re += char(c | 0x20);
            re += ']';
        } else {
            // A byte GBK leaves undefined (0x80, 0xFF) reads as "?" there.
            const unsigned code = c < 0x80 ? c : unsigned(common::kGbkReplacement);
            re += "\\x{" + QByteArray::number(code, 16) + '}';
        }
    }
    if (whole) re += "\\z";
    return re;
}

std::vector<QByteArray> letterCaseSpellings(const QString& text, int maxLetters) {
    const QByteArray gbk = common::toGbk(text);
    const std::vector<qsizetype> letters = letterPositions(gbk);
    if (int(letters.size()) > maxLetters) return {};
    std::vector<QByteArray> out;
    const size_t count = size_t(1) << letters.size();
    out.reserve(count);
    for (size_t mask = 0; mask < count; ++mask) {
        QByteArray spelling = gbk;
        for (size_t b = 0; b < letters.size(); ++b) {
            char& c = spelling[letters[b]];
            c = char((mask >> b) & 1 ? (c | 0x20) : (c & ~0x20));
        }
        out.push_back(std::move(spelling));
    }
    return out;
}

db::Query patientNameQuery(const QString& text) {
    // Latin letters compare without regard to case, every other character
    // as it is. The server's own folding cannot do that on GBK text: the
    // latin1 collations fold bytes of double-byte characters, UPPER() on GBK
    // folds full-width, Greek and Cyrillic letters, and gbk_chinese_ci takes
    // "~" for "Y". So a LIKE without regard to case over the bytes (cheap,
    // letting through a few rows too many) picks the candidates, and a
    // regular expression over the characters, each letter as a class of its
    // two cases, decides.
    db::Query q{QStringLiteral("select * from djmnl where hzxm collate latin1_general_ci like "
                               ":hzxm escape '!' and ") +
                    kNameExact.arg(QStringLiteral("hzxm"), QStringLiteral("hzxm_re")) +
                    QStringLiteral(" order by hzxm"),
                {}};
    q.params.insert(QStringLiteral("hzxm"), containingPattern(text));
    q.params.insert(QStringLiteral("hzxm_re"), letterCaseExpression(text, false));
    return q;
}

db::Query hospitalNumberQuery(const QString& text) {
    // The server pads text with blanks when it compares; the lengths keep
    // "A123 " from finding "A123".
    db::Query q{{}, {}};
    q.params.insert(QStringLiteral("hzzyh"), text);
    const QString sameLength = QStringLiteral("length(hzzyh) = length(:hzzyh)");
    const std::vector<QByteArray> spellings = letterCaseSpellings(text, kMaxSpellingLetters);
    if (spellings.empty()) {
        // Too many letters to spell out: every row is compared, as a name is.
        q.sql = QStringLiteral(
                    "select * from djmnl where hzzyh collate latin1_general_ci = "
                    ":hzzyh and ") +
                sameLength + QStringLiteral(" and ") +
                kNameExact.arg(QStringLiteral("hzzyh"), QStringLiteral("hzzyh_re")) +
                QStringLiteral(" order by hzxm");
        q.params.insert(QStringLiteral("hzzyh_re"), letterCaseExpression(text, true));
        return q;
    }
    // Each spelling of the letters in either case, byte for byte: the index
    // finds them, also where the column keeps an older collation (the second
    // list compares the bytes there).
    QStringList names;
    for (size_t i = 0; i < spellings.size(); ++i) {
        const QString name = QStringLiteral("hzzyh%1").arg(i);
        names << u':' + name;
        q.params.insert(name, spellings[i]);
    }
    const QString list = names.join(QStringLiteral(", "));
    q.sql = QStringLiteral(
                "select * from djmnl where hzzyh in (%1) and hzzyh collate latin1_bin "
                "in (%1) and ")
                .arg(list) +
            sameLength + QStringLiteral(" order by hzxm");
    return q;
}

void PatientQuery::begin() {
    m_found = false;
}

bool PatientQuery::byName(const QString& text) {
    return search(patientNameQuery(text));
}

bool PatientQuery::byHospitalNumber(const QString& text) {
    return search(hospitalNumberQuery(text));
}

bool PatientQuery::search(const db::Query& query) {
    m_list.open(query, false);
    if (m_list.dataSet().isEmpty()) return false;
    m_found = true;
    return true;
}

void PatientQuery::end() {
    if (m_found) return;
    m_lease.showRemembered();
}

}  // namespace osvika::records

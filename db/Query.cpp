/*
 * Text helpers that prepare SQL before it is sent. parseNamedParams() walks the statement once,
 * copies quoted texts and comments unchanged, and turns each named parameter outside them into a
 * "?" while noting its name. The other functions build or trim pieces of SQL, and the output of
 * sameText() is meant to pass through that parser, since it contains named parameters.
 */
#include "db/Query.h"

namespace osvika::db {

namespace {

bool isIdentStart(QChar c) {
    return c.isLetter() || c == u'_';
}
bool isIdentChar(QChar c) {
    return c.isLetterOrNumber() || c == u'_';
}

// Index just past the quoted text that starts at `i` with quote `q`.
qsizetype skipQuoted(const QString& s, qsizetype i, QChar q) {
    ++i;
    while (i < s.size()) {
        // A backslash hides the next character, so 'it\'s' does not end at the middle quote.
        // Between back-ticks it is an ordinary character.
        if (s[i] == u'\\' && q != u'`') {
            i += 2;
            continue;
        }
        if (s[i] == q) {
            // A doubled quote stands for one quote inside the text, so the scan goes on.
            if (i + 1 < s.size() && s[i + 1] == q) {
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    return i;
}

}  // namespace

ParsedSql parseNamedParams(const QString& s) {
    ParsedSql out;
    out.sql.reserve(s.size());
    qsizetype i = 0;
    while (i < s.size()) {
        const QChar c = s[i];
        if (c == u'\'' || c == u'"' || c == u'`') {
            const qsizetype end = skipQuoted(s, i, c);
            out.sql += QStringView(s).mid(i, end - i);
            i = end;
            continue;
        }
        // Two dashes need a blank after them to start a comment; "5--3" stays arithmetic.
        const bool lineComment = (c == u'#') || (c == u'-' && i + 2 < s.size() &&
                                                 s[i + 1] == u'-' && s[i + 2].isSpace());
        if (lineComment) {
            qsizetype end = s.indexOf(u'\n', i);
            if (end < 0) end = s.size();
            out.sql += QStringView(s).mid(i, end - i);
            i = end;
            continue;
        }
        if (c == u'/' && i + 1 < s.size() && s[i + 1] == u'*') {
            qsizetype end = s.indexOf(QStringLiteral("*/"), i + 2);
            end = end < 0 ? s.size() : end + 2;
            out.sql += QStringView(s).mid(i, end - i);
            i = end;
            continue;
        }
        // The character after the colon must start a name, so ":=" and "12:30" stay as they are,
        // and the second colon of "::" is skipped too.
        const bool param =
            c == u':' && i + 1 < s.size() && isIdentStart(s[i + 1]) && (i == 0 || s[i - 1] != u':');
        if (param) {
            qsizetype end = i + 1;
            while (end < s.size() && isIdentChar(s[end])) ++end;
            // Repeats are kept so that names match the "?" marks by position: "a = :x or b = :x"
            // gives two marks and the names x, x.
            out.names.append(s.mid(i + 1, end - i - 1));
            out.sql += u'?';
            i = end;
            continue;
        }
        out.sql += c;
        ++i;
    }
    return out;
}

QString stripTerminator(const QString& sql) {
    qsizetype end = sql.size();
    while (end > 0 && (sql[end - 1].isSpace() || sql[end - 1] == u';')) --end;
    return sql.left(end);
}

QString quoteIdentifier(const QString& name) {
    QString q = name;
    q.replace(u'`', QStringLiteral("``"));
    return u'`' + q + u'`';
}

// `column` goes in as written, so the caller quotes it if needed. `param` comes without its colon
// and occurs twice, which yields two marks but needs only one entry in Params.
QString sameText(const QString& column, const QString& param) {
    return QStringLiteral("(%1 = :%2 and %1 = :%2 collate latin1_bin)").arg(column, param);
}

}  // namespace osvika::db

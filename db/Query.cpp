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
        if (s[i] == u'\\' && q != u'`') {
            i += 2;
            continue;
        }
        if (s[i] == q) {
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
        const bool param =
            c == u':' && i + 1 < s.size() && isIdentStart(s[i + 1]) && (i == 0 || s[i - 1] != u':');
        if (param) {
            qsizetype end = i + 1;
            while (end < s.size() && isIdentChar(s[end])) ++end;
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

// A hand-written scanner rather than splitting on " and ": a quoted text may
// itself hold " and ".
std::optional<std::vector<FilterTerm>> parseFilterExpression(const QString& e) {
    std::vector<FilterTerm> terms;
    if (e.trimmed().isEmpty()) return terms;
    const qsizetype n = e.size();
    qsizetype i = 0;
    const auto skipSpace = [&] {
        while (i < n && e[i].isSpace()) ++i;
    };
    const auto isAsciiLetter = [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
    };
    for (;;) {
        FilterTerm t;
        skipSpace();
        if (i >= n || !isAsciiLetter(e[i])) return std::nullopt;
        const qsizetype nameStart = i;
        while (i < n && (isAsciiLetter(e[i]) || (e[i] >= u'0' && e[i] <= u'9'))) ++i;
        t.field = e.mid(nameStart, i - nameStart);
        skipSpace();
        for (const char* op : {"<>", "<=", ">=", "=", "<", ">"}) {
            const QLatin1StringView o(op);
            if (QStringView(e).mid(i).startsWith(o)) {
                t.op = o;
                i += o.size();
                break;
            }
        }
        if (t.op.isEmpty()) return std::nullopt;
        skipSpace();
        if (i >= n) return std::nullopt;
        if (e[i] == u'\'') {
            QString text;
            for (++i;; ++i) {
                if (i >= n) return std::nullopt;
                if (e[i] != u'\'') {
                    text += e[i];
                } else if (i + 1 < n && e[i + 1] == u'\'') {
                    text += u'\'';
                    ++i;
                } else {
                    ++i;
                    break;
                }
            }
            t.literal = text;
        } else {
            const qsizetype start = i;
            while (i < n && !e[i].isSpace() && e[i] != u'\'') ++i;
            const QString bare = e.mid(start, i - start);
            if (bare.isEmpty()) return std::nullopt;
            if (bare.compare(u"true", Qt::CaseInsensitive) == 0)
                t.literal = true;
            else if (bare.compare(u"false", Qt::CaseInsensitive) == 0)
                t.literal = false;
            else if (bare.compare(u"null", Qt::CaseInsensitive) == 0)
                t.literal = QVariant();
            else
                t.literal = bare;
        }
        terms.push_back(std::move(t));
        const qsizetype afterLiteral = i;
        skipSpace();
        if (i >= n) return terms;
        // "and" between blanks, nothing else.
        if (i == afterLiteral || n - i < 4 ||
            QStringView(e).mid(i, 3).compare(u"and", Qt::CaseInsensitive) != 0 ||
            !e[i + 3].isSpace())
            return std::nullopt;
        i += 3;
    }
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

}  // namespace osvika::db

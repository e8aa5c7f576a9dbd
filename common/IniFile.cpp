#include "common/IniFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <optional>

#include "common/Gbk.h"

namespace osvika::common {

namespace {

enum class Encoding { Gbk, Utf8Bom, Utf16Le, Utf16Be };

struct Line {
    QByteArray raw;  // exactly as in the file, line end included
    QString text;    // decoded, without line end and BOM
};

struct Document {
    Encoding encoding = Encoding::Gbk;
    QList<Line> lines;
    QByteArray eol = "\r\n";  // in the file's encoding
};

// Without a BOM the file counts as GBK, so UTF-8 text lacking one is decoded as GBK. Empty input
// ends here too, which gives new files their encoding.
Encoding detect(const QByteArray& bytes) {
    if (bytes.startsWith("\xff\xfe")) return Encoding::Utf16Le;
    if (bytes.startsWith("\xfe\xff")) return Encoding::Utf16Be;
    if (bytes.startsWith("\xef\xbb\xbf")) return Encoding::Utf8Bom;
    return Encoding::Gbk;
}

int unitWidth(Encoding e) {
    return (e == Encoding::Utf16Le || e == Encoding::Utf16Be) ? 2 : 1;
}

QByteArray encode(Encoding e, const QString& text) {
    switch (e) {
        case Encoding::Gbk:
            return toGbk(text);
        case Encoding::Utf8Bom:
            return text.toUtf8();
        case Encoding::Utf16Le: {
            QStringEncoder enc(QStringConverter::Utf16LE);
            return enc.encode(text);
        }
        case Encoding::Utf16Be: {
            QStringEncoder enc(QStringConverter::Utf16BE);
            return enc.encode(text);
        }
    }
    return {};
}

QString decode(Encoding e, QByteArrayView raw) {
    switch (e) {
        case Encoding::Gbk:
            return fromGbk(raw);
        case Encoding::Utf8Bom:
            return QString::fromUtf8(raw);
        case Encoding::Utf16Le: {
            QStringDecoder dec(QStringConverter::Utf16LE);
            return dec.decode(raw);
        }
        case Encoding::Utf16Be: {
            QStringDecoder dec(QStringConverter::Utf16BE);
            return dec.decode(raw);
        }
    }
    return {};
}

int bomSize(Encoding e) {
    switch (e) {
        case Encoding::Gbk:
            return 0;
        case Encoding::Utf8Bom:
            return 3;
        case Encoding::Utf16Le:
        case Encoding::Utf16Be:
            return 2;
    }
    return 0;
}

// True when the code unit at `pos` is a line feed.
bool isLf(const QByteArray& b, qsizetype pos, Encoding e) {
    switch (e) {
        // Both bytes are compared, as 0x0A alone may be half of another character: U+010A is 0A 01
        // in little-endian order. The caller must pass a whole unit, since pos + 1 is read
        // unchecked.
        case Encoding::Utf16Le:
            return b[pos] == '\n' && b[pos + 1] == '\0';
        case Encoding::Utf16Be:
            return b[pos] == '\0' && b[pos + 1] == '\n';
        // 0x0A is never the second byte of a GBK code nor part of a longer UTF-8 sequence, so one
        // byte settles it.
        default:
            return b[pos] == '\n';
    }
}

Document parse(const QByteArray& bytes) {
    Document doc;
    doc.encoding = detect(bytes);
    const int w = unitWidth(doc.encoding);
    const int bom = bomSize(doc.encoding);
    bool sawCrLf = false;
    bool sawLf = false;
    qsizetype start = 0;
    // A stray byte after the last whole UTF-16 unit can hold no character;
    // it is left out, so a write after it keeps its own lines aligned.
    const qsizetype end = bytes.size() - std::max<qsizetype>(bytes.size() - bom, 0) % w;
    // The scan skips the BOM but start stays 0, so the first raw line keeps the BOM and joining
    // the raw lines gives the file back up to end.
    for (qsizetype pos = bom; pos < end; pos += w) {
        if (!isLf(bytes, pos, doc.encoding)) continue;
        Line line;
        line.raw = bytes.mid(start, pos + w - start);
        doc.lines.append(line);
        start = pos + w;
    }
    if (start < end) doc.lines.append(Line{bytes.mid(start, end - start), {}});
    for (qsizetype i = 0; i < doc.lines.size(); ++i) {
        Line& line = doc.lines[i];
        QByteArrayView body(line.raw);
        if (i == 0) body = body.sliced(std::min<qsizetype>(bom, body.size()));
        QString text = decode(doc.encoding, body);
        if (text.endsWith(u'\n')) {
            text.chop(1);
            if (text.endsWith(u'\r')) {
                text.chop(1);
                sawCrLf = true;
            } else {
                sawLf = true;
            }
        }
        line.text = text;
    }
    doc.eol =
        encode(doc.encoding, (sawLf && !sawCrLf) ? QStringLiteral("\n") : QStringLiteral("\r\n"));
    return doc;
}

// Text after the first ']' is ignored, so "[ servers ] old" names "servers", and "[]" has an empty
// name. A '[' without ']' is no header and may still be read as a key line.
std::optional<QString> sectionName(const QString& text) {
    const QString t = text.trimmed();
    if (!t.startsWith(u'[')) return std::nullopt;
    const qsizetype close = t.indexOf(u']');
    if (close < 0) return std::nullopt;
    return t.mid(1, close - 1).trimmed();
}

struct KeyLine {
    QString key;
    QString value;
};

// Splits at the first '=', so "a = b=c" gives key "a" and value "b=c". Only a leading ';' marks a
// comment; one later in the line belongs to the value.
std::optional<KeyLine> keyLine(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty() || t.startsWith(u';')) return std::nullopt;
    const qsizetype eq = t.indexOf(u'=');
    if (eq < 0) return std::nullopt;
    KeyLine kl{t.left(eq).trimmed(), t.mid(eq + 1).trimmed()};
    // Two characters are needed so that a lone quote is not taken as both ends of a pair. Blanks
    // inside the quotes survive, as trimming came first.
    if (kl.value.size() >= 2) {
        const QChar q = kl.value.front();
        if ((q == u'"' || q == u'\'') && kl.value.back() == q)
            kl.value = kl.value.mid(1, kl.value.size() - 2);
    }
    return kl;
}

bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Index of the first line of the first section named `section`, or -1.
qsizetype findSection(const Document& doc, const QString& section) {
    for (qsizetype i = 0; i < doc.lines.size(); ++i) {
        const auto name = sectionName(doc.lines[i].text);
        if (name && sameName(*name, section)) return i;
    }
    return -1;
}

// The value a reader gets for `key` in `section`, if the document has one.
std::optional<QString> lookup(const Document& doc, const QString& section, const QString& key) {
    const qsizetype sec = findSection(doc, section);
    if (sec < 0) return std::nullopt;
    for (qsizetype i = sec + 1; i < doc.lines.size(); ++i) {
        const QString& text = doc.lines[i].text;
        if (sectionName(text)) break;
        const auto kl = keyLine(text);
        if (kl && sameName(kl->key, key)) return kl->value;
    }
    return std::nullopt;
}

std::optional<QByteArray> readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    if (f.size() > IniFile::kMaxFileSize) return std::nullopt;
    // One byte more than the limit is requested, so a file that grew after the size test is still
    // caught.
    QByteArray bytes = f.read(IniFile::kMaxFileSize + 1);
    if (bytes.size() > IniFile::kMaxFileSize) return std::nullopt;
    return bytes;
}

// Keys and values cannot span lines; a line break in a value would start a
// new key, so it becomes a blank.
QString singleLine(QString s) {
    s.replace(u'\r', u' ');
    s.replace(u'\n', u' ');
    return s;
}

}  // namespace

IniFile::IniFile(QString path) : m_path(std::move(path)) {}

QString IniFile::readString(const QString& section, const QString& key,
                            const QString& fallback) const {
    const auto bytes = readFile(m_path);
    if (!bytes) return fallback;
    return lookup(parse(*bytes), section, key).value_or(fallback);
}

bool IniFile::writeString(const QString& section, const QString& key, const QString& value) {
    QByteArray bytes;
    if (QFile::exists(m_path)) {
        const auto existing = readFile(m_path);
        if (!existing) return false;
        bytes = *existing;
    }
    Document doc = parse(bytes);
    const QString newLineText = singleLine(key) + u'=' + singleLine(value);
    const auto rawLine = [&doc](const QString& text) {
        return encode(doc.encoding, text) + doc.eol;
    };

    // A last line without line end must get one before anything follows it.
    const auto terminateLast = [&doc]() {
        if (doc.lines.isEmpty()) return;
        Line& last = doc.lines.back();
        if (doc.lines.size() == 1 && last.raw.size() <= bomSize(doc.encoding)) return;  // BOM only
        const QByteArray lf = encode(doc.encoding, QStringLiteral("\n"));
        if (!last.raw.endsWith(lf)) last.raw += doc.eol;
    };

    const qsizetype sec = findSection(doc, section);
    if (sec < 0) {
        terminateLast();
        doc.lines.append(Line{rawLine(u'[' + singleLine(section) + u']'), {}});
        doc.lines.append(Line{rawLine(newLineText), {}});
    } else {
        qsizetype insertAt = sec + 1;
        bool replaced = false;
        for (qsizetype i = sec + 1; i < doc.lines.size(); ++i) {
            const QString& text = doc.lines[i].text;
            if (sectionName(text)) break;
            const auto kl = keyLine(text);
            if (kl && sameName(kl->key, key)) {
                const bool hadEol =
                    doc.lines[i].raw.endsWith(encode(doc.encoding, QStringLiteral("\n")));
                doc.lines[i].raw =
                    hadEol ? rawLine(newLineText) : encode(doc.encoding, newLineText);
                replaced = true;
                break;
            }
            if (!text.trimmed().isEmpty()) insertAt = i + 1;
        }
        if (!replaced) {
            if (insertAt == doc.lines.size()) terminateLast();
            doc.lines.insert(insertAt, Line{rawLine(newLineText), {}});
        }
    }

    QByteArray out;
    for (const Line& line : doc.lines) out += line.raw;
    // What a later read would not give back is not written: a key or section
    // name the file's syntax cannot hold, or text the file's encoding lacks.
    if (lookup(parse(out), section, key) !=
        keyLine(QStringLiteral("k=") + singleLine(value))->value)
        return false;

    const bool created = !QFileInfo::exists(m_path);
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    if (file.write(out) != out.size()) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) return false;
    // The programs refuse a settings file others may write: a new one is
    // never made so, whatever the umask (an existing file keeps its mode).
    if (created)
        QFile::setPermissions(
            m_path, QFile::permissions(m_path) & ~(QFile::WriteGroup | QFile::WriteOther));
    return true;
}

}  // namespace osvika::common

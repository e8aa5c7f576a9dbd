#include "common/Gbk.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <array>
#include <atomic>

namespace osvika::common {

namespace {

bool isAscii(QByteArrayView bytes) {
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

bool isAscii(QStringView text) {
    for (const QChar c : text) {
        if (c.unicode() >= 0x80) return false;
    }
    return true;
}

QString decodeWithIcu(QByteArrayView bytes) {
    thread_local QStringDecoder decoder("GBK", QStringConverter::Flag::Stateless);
    return decoder.decode(bytes);
}

constexpr int kFirstLead = 0x81;
constexpr int kLastLead = 0xFE;
constexpr int kFirstTrail = 0x40;
constexpr int kLastTrail = 0xFE;
constexpr int kTrails = kLastTrail - kFirstTrail + 1;

// The character of every double-byte code and of the single byte 0x80, as
// the converter gives them, taken from it once. A code the converter does
// not turn into exactly one character (unassigned, invalid) is 0 here, and
// a text holding one is decoded by the converter itself, so every result
// is the converter's.
struct DecodeTable {
    std::array<char16_t, (kLastLead - kFirstLead + 1) * kTrails> pairs{};
    char16_t byte80 = 0;
    bool usable = false;

    DecodeTable() {
        // All codes in one call, each followed by a byte that ends any
        // code, so that an invalid one cannot take its neighbour with it.
        QByteArray all;
        all.reserve(qsizetype(pairs.size()) * 3 + 256);
        for (int c = 0; c < 0x80; ++c) all.append(char(c));
        all.append('\x01');
        all.append(
            "\x80"
            "A\x01");
        for (int lead = kFirstLead; lead <= kLastLead; ++lead) {
            for (int trail = kFirstTrail; trail <= kLastTrail; ++trail)
                all.append(char(lead)).append(char(trail)).append('\x01');
        }
        const QString out = decodeWithIcu(all);
        const QStringView rest(out);
        // The single bytes below 0x80 must be themselves.
        for (int c = 0; c < 0x80; ++c) {
            if (rest.size() <= c || rest[c].unicode() != c) return;
        }
        if (rest.size() < 0x81 || rest[0x80] != u'\x01') return;
        qsizetype at = 0x81;
        const auto next = [&]() -> QStringView {
            const qsizetype end = rest.indexOf(u'\x01', at);
            if (end < 0) return {};
            const QStringView piece = rest.mid(at, end - at);
            at = end + 1;
            return piece;
        };
        const auto single = [](QStringView piece) -> char16_t {
            if (piece.size() != 1) return 0;
            const char16_t u = piece[0].unicode();
            // No double-byte code stands for ASCII; a surrogate or the
            // replacement character says the code was not decoded.
            if (u < 0x80 || u == 0xFFFD || QChar::isSurrogate(u)) return 0;
            return u;
        };
        const QStringView euro = next();
        if (euro.size() == 2 && euro[1] == u'A') byte80 = single(euro.left(1));
        for (char16_t& p : pairs) p = single(next());
        usable = at == rest.size();
    }
};

const DecodeTable& decodeTable() {
    static const DecodeTable table;
    return table;
}

// Bytes still to be decoded by the converter itself before the table is
// taken: a program that decodes little never pays for it.
std::atomic<qint64> g_bytesBeforeTable{kGbkTableAfter};

// Decodes `bytes` through the table, handing each character to `put`;
// false (and some characters put) where a code is not in the table, and
// before the table is in use.
template <typename Put>
bool decodeByTable(QByteArrayView bytes, Put&& put) {
    if (g_bytesBeforeTable.load(std::memory_order_relaxed) > 0) {
        g_bytesBeforeTable.fetch_sub(bytes.size(), std::memory_order_relaxed);
        return false;
    }
    const DecodeTable& t = decodeTable();
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = p + bytes.size();
    while (p < end) {
        const unsigned b = *p;
        if (b < 0x80) {
            put(char16_t(b));
            ++p;
            continue;
        }
        if (!t.usable) return false;
        char16_t u = 0;
        if (b == 0x80) {
            u = t.byte80;
            ++p;
        } else if (b <= kLastLead && end - p >= 2 && p[1] >= kFirstTrail && p[1] <= kLastTrail) {
            u = t.pairs[size_t(b - kFirstLead) * kTrails + (p[1] - kFirstTrail)];
            p += 2;
        }
        if (!u) return false;
        put(u);
    }
    return true;
}

}  // namespace

QByteArray toGbk(QStringView text) {
    if (isAscii(text)) return text.toLatin1();
    // Kept per thread to spare building a converter on each call; Stateless stops half a character
    // in one call from leaking into the next.
    thread_local QStringEncoder encoder("GBK", QStringConverter::Flag::Stateless);
    return encoder.encode(text);
}

QString firstCharacterOutsideGbk(QStringView text) {
    if (isAscii(text)) return {};
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype n = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QStringView c = text.mid(i, n);
        if (fromGbk(toGbk(c)) != c) return c.toString();
        i += n;
    }
    return {};
}

QString fromGbk(QByteArrayView bytes) {
    if (isAscii(bytes)) return QString::fromLatin1(bytes);
    QString out;
    fromGbk(bytes, out);
    return out;
}

void fromGbk(QByteArrayView bytes, QString& out) {
    // Never more characters than bytes.
    out.resize(bytes.size());
    QChar* const start = out.data();
    QChar* w = start;
    if (decodeByTable(bytes, [&w](char16_t u) { *w++ = QChar(u); })) {
        out.resize(w - start);
        return;
    }
    out = decodeWithIcu(bytes);
}

void gbkToUtf8(QByteArrayView bytes, QByteArray& out) {
    // At most three UTF-8 bytes per character, and a character per byte.
    out.resize(3 * bytes.size());
    char* const start = out.data();
    char* w = start;
    const bool done = decodeByTable(bytes, [&w](char16_t u) {
        if (u < 0x80) {
            *w++ = char(u);
        } else if (u < 0x800) {
            *w++ = char(0xC0 | (u >> 6));
            *w++ = char(0x80 | (u & 0x3F));
        } else {
            *w++ = char(0xE0 | (u >> 12));
            *w++ = char(0x80 | ((u >> 6) & 0x3F));
            *w++ = char(0x80 | (u & 0x3F));
        }
    });
    if (done) {
        out.resize(w - start);
        return;
    }
    out = decodeWithIcu(bytes).toUtf8();
}

}  // namespace osvika::common

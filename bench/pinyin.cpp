// PinyinInitials over 100 MB of GBK diagnosis names (flags 2, maximum 255,
// as the settings window calls it), against a plain loop that reads every
// byte and writes one character per double-byte code into a result of the
// same kind. Also counts heap allocations per call.
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QString>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/Gbk.h"
#include "common/PinyinInitials.h"

namespace {
// Atomic because any thread may allocate. It is initialised at compile time, so calls to malloc
// before main find it ready.
std::atomic<long> g_allocations{0};
}

// Qt allocates string data with malloc, so malloc itself is counted.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
// Replaces malloc for the whole program and passes the call to glibc's own entry, since calling
// malloc here would recurse. Nothing in it may allocate. The blocks still come from glibc, so its
// free fits them.
extern "C" void* malloc(std::size_t n) {
    ++g_allocations;
    return __libc_malloc(n);
}
// Counted too, since a string that grows may go through realloc instead of malloc.
extern "C" void* realloc(void* p, std::size_t n) {
    ++g_allocations;
    return __libc_realloc(p, n);
}

namespace {

// The yardstick for the least work such a function can do. For the bytes 41 C4 D6 it skips 41,
// then takes C4 D6 as one code and writes 'A' + 6 = 'G'.
QString baseline(QByteArrayView s, int maxLength) {
    QString out;
    out.reserve(std::min<qsizetype>(maxLength, s.size()));
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        // A byte from 0x81 up starts a double-byte code only if another byte follows, so a lone
        // one at the end is skipped like ASCII and p[1] stays inside the input.
        if (*p >= 0x81 && p + 1 < end) {
            out.append(QChar(u'A' + (p[1] & 0x0F)));
            p += 2;
        } else {
            ++p;
        }
    }
    // The length is cut only at the end, so every byte is read even when the result is already
    // long enough.
    out.truncate(maxLength);
    return out;
}

// Names are kept as offsets into one buffer, which stay valid if it moves while growing.
struct Corpus {
    QByteArray bytes;
    std::vector<std::pair<qsizetype, qsizetype>> names;  // offset, length
};

Corpus makeCorpus(qsizetype target) {
    const char16_t* names[] = {u"肾病综合征",
                               u"狼疮性肾炎",
                               u"局灶节段性肾小球硬化",
                               u"IgA肾病",
                               u"膜性肾病Ⅱ期",
                               u"微小病变型肾病",
                               u"系膜增生性肾小球肾炎",
                               u"糖尿病肾病",
                               u"高血压肾损害",
                               u"慢性间质性肾炎",
                               u"急性肾小管坏死",
                               u"移植肾排斥反应（急性）",
                               u"紫癜性肾炎",
                               u"乙型肝炎病毒相关性肾炎",
                               u"新月体性肾小球肾炎Ⅲ型",
                               u"薄基底膜肾病",
                               u"Alport综合征",
                               u"淀粉样变性肾病",
                               u"多囊肾",
                               u"肾淀粉样变（AL型）"};
    std::vector<QByteArray> gbk;
    for (const char16_t* n : names) gbk.push_back(osvika::common::toGbk(QString::fromUtf16(n)));
    Corpus c;
    // The last name may run past the target, and the extra 64 bytes leave room for it without a
    // reallocation.
    c.bytes.reserve(target + 64);
    QRandomGenerator rng(42);
    while (c.bytes.size() < target) {
        const QByteArray& n = gbk[rng.bounded(int(gbk.size()))];
        c.names.emplace_back(c.bytes.size(), n.size());
        c.bytes.append(n);
    }
    return c;
}

// Calls f once per name. Adding up the result sizes makes use of each result, and the counter is
// read on both sides of the loop so that only allocations made in between are counted.
template <class F>
double run(const Corpus& c, F f, long& chars, long& allocations) {
    chars = 0;
    const long before = g_allocations;
    QElapsedTimer t;
    t.start();
    for (const auto& [off, len] : c.names)
        chars += f(QByteArrayView(c.bytes.constData() + off, len)).size();
    const double ms = double(t.nsecsElapsed()) / 1e6;
    allocations = g_allocations - before;
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    const qsizetype mb = argc > 1 ? std::atoi(argv[1]) : 100;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    const Corpus c = makeCorpus(mb * 1024 * 1024);
    // The best run is kept, as the one least disturbed by the rest of the machine. The two
    // functions take turns, so a slow spell is likely to touch both.
    double bestBase = 1e18, bestPinyin = 1e18;
    long chars = 0, allocs = 0, baseChars = 0, baseAllocs = 0;
    for (int i = 0; i < runs; ++i) {
        bestBase = std::min(bestBase, run(
                                          c, [](QByteArrayView s) { return baseline(s, 255); },
                                          baseChars, baseAllocs));
        bestPinyin = std::min(
            bestPinyin,
            run(
                c, [](QByteArrayView s) { return osvika::common::PinyinInitials(s, 2, 255); },
                chars, allocs));
    }
    // One call is made per name, so this turns the totals into figures per call. The allocation
    // and character counts are those of the last run, because each run resets them.
    const double n = double(c.names.size());
    std::printf("%lld MB, %zu names: plain loop %.1f ms, PinyinInitials %.1f ms, ratio %.2f\n",
                static_cast<long long>(mb), c.names.size(), bestBase, bestPinyin,
                bestPinyin / bestBase);
    std::printf(
        "allocations per call: plain loop %.2f, PinyinInitials %.2f; result characters %ld / %ld\n",
        double(baseAllocs) / n, double(allocs) / n, chars, baseChars);
    return 0;
}

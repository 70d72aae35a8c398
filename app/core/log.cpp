#include "core/log.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>
#include <array>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "core/clock.h"
#include "core/text.h"

namespace tambrel {

namespace {

struct Sinks {
    ConsoleSink console;
};

Sinks& sinks() {
    static Sinks s;
    return s;
}

void writeConsole(const std::string& line) {
    std::string redacted = redactSecrets(line);
    if (sinks().console) {
        sinks().console(redacted);
        return;
    }
    std::fwrite(redacted.data(), 1, redacted.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QString replaceEach(const QString& text, const QRegularExpression& re,
                    const std::function<QString(const QRegularExpressionMatch&)>& replace) {
    QString out;
    qsizetype last = 0;
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        auto m = it.next();
        out += QStringView(text).mid(last, m.capturedStart() - last);
        out += replace(m);
        last = m.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out;
}

const QRegularExpression& authPrefix() {
    static const QRegularExpression re(QStringLiteral("^(Bearer|Authorization:\\s*)\\s+"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

QString marker(qsizetype n) { return QStringLiteral("<redacted:%1>").arg(n); }

QString redactMatch(const QRegularExpressionMatch& m) {
    const QString whole = m.captured(0);
    auto prefix = authPrefix().match(whole);
    if (prefix.hasMatch()) {
        const qsizetype keep = prefix.capturedLength(0);
        return whole.left(keep) + marker(whole.size() - keep);
    }
    return marker(whole.size());
}

struct Pattern {
    QRegularExpression re;
    bool isUrlQuery;
};

const std::array<Pattern, 8>& patterns() {
    using O = QRegularExpression;
    static const std::array<Pattern, 8> list = {{
        {O(QStringLiteral("(Bearer|Authorization:\\s*)\\s+([A-Za-z0-9._\\-+/=]{8,})"),
           O::CaseInsensitiveOption),
         false},
        {O(QStringLiteral(
             "\\b[A-Za-z0-9_\\-]{10,}\\.[A-Za-z0-9_\\-]{10,}\\.[A-Za-z0-9_\\-]{10,}\\b")),
         false},
        {O(QStringLiteral("\\b[A-Fa-f0-9]{64,}\\b")), false},
        // Also as a JSON member ("access_token": "...").
        {O(QStringLiteral("\\b(token|secret|password|passwd|api[_-]?key|access[_-]?token|"
                          "refresh[_-]?token|authorization|cookie)\\b(\"?\\s*[=:]\\s*)"
                          "(\"[^\"]*\"|[^\\s,;&}]+)"),
           O::CaseInsensitiveOption),
         false},
        // A token parameter whose name runs on from a longer word ("wtp_token=", "?xtoken=")
        // slips past the word boundary above; session URLs carry their access token this way.
        {O(QStringLiteral("token=[^\\s&#]+"), O::CaseInsensitiveOption), false},
        {O(QStringLiteral("[\\w.+\\-]+@[\\w\\-]+(\\.[\\w\\-]+)+")), false},
        {O(QStringLiteral("(https?://[^\\s?#]+)\\?[^\\s#]+")), true},
        {O(QStringLiteral("\\b[A-Za-z0-9_\\-+/]{40,}={0,2}")), false},
    }};
    return list;
}

// ---- The plain-line test ---------------------------------------------------------------------
//
// Almost every logged line holds nothing to redact, and running the patterns costs a UTF-16 copy
// and one regular-expression pass each. mayNeedRedaction looks at the UTF-8 bytes once and
// answers false only when no pattern can match: for each pattern it checks something the
// pattern cannot match without (a keyword, an "@", a long run of its characters), ignoring word
// boundaries and what must follow, so it errs only towards running the patterns. A line that
// no pattern matches comes out of them unchanged, so returning it as it stands is exact.
//
// Bytes outside ASCII take the full path: the patterns ignore case in UTF mode, where the Kelvin
// sign matches "k" and the long s matches "s", and the UTF-16 round trip replaces invalid
// sequences; neither is worth copying here.

// Bits of a byte's class.
constexpr uint8_t kWebTokenChar = 1;  // [A-Za-z0-9_-]: the parts of a signed web token
constexpr uint8_t kBase64Char = 2;    // [A-Za-z0-9_+/-]: base64 runs (and hex runs, a subset)
constexpr uint8_t kDot = 4;           // ends the first part of a signed web token
constexpr uint8_t kAlways = 8;        // "@", and every byte outside ASCII

constexpr std::array<uint8_t, 256> makeByteClasses() {
    std::array<uint8_t, 256> classes{};
    auto set = [&](int c, uint8_t bits) {
        classes[static_cast<size_t>(c)] =
            static_cast<uint8_t>(classes[static_cast<size_t>(c)] | bits);
    };
    constexpr uint8_t kBoth = kWebTokenChar | kBase64Char;
    for (int c = 'a'; c <= 'z'; ++c) set(c, kBoth);
    for (int c = 'A'; c <= 'Z'; ++c) set(c, kBoth);
    for (int c = '0'; c <= '9'; ++c) set(c, kBoth);
    set('_', kBoth);
    set('-', kBoth);
    set('+', kBase64Char);
    set('/', kBase64Char);
    set('.', kDot);
    set('@', kAlways);
    for (int c = 0x80; c < 0x100; ++c) set(c, kAlways);
    return classes;
}
constexpr std::array<uint8_t, 256> kByteClasses = makeByteClasses();

// Whether one of the words some pattern cannot match without starts at `at`, ignoring case:
// the bearer and authorization headers, the key names (the access and refresh tokens end in
// "token", both spellings of the password begin with "passw", every spelling of the API key
// begins with "api") and the URL scheme. The first two letters pick the word; most letters that
// start no word are turned away there.
bool keywordAt(std::string_view text, size_t at) {
    auto lower = [&](size_t i) {
        return i < text.size() ? static_cast<unsigned char>(text[i] | 0x20) : 0;
    };
    auto rest = [&](std::string_view word) {
        if (text.size() - at < word.size()) return false;
        for (size_t i = 2; i < word.size(); ++i) {
            if (lower(at + i) != static_cast<unsigned char>(word[i])) return false;
        }
        return true;
    };
    switch ((lower(at) << 8) | lower(at + 1)) {
        case ('a' << 8) | 'u': return rest("authorization");
        case ('a' << 8) | 'p': return rest("api");
        case ('b' << 8) | 'e': return rest("bearer");
        case ('c' << 8) | 'o': return rest("cookie");
        case ('h' << 8) | 't': return rest("http");
        case ('p' << 8) | 'a': return rest("passw");
        case ('s' << 8) | 'e': return rest("secret");
        case ('t' << 8) | 'o': return rest("token");
        default: return false;
    }
}

// The two-letter starts of those words, as bits over (first letter, second letter), each folded
// to 0..31 by its low five bits after lower-casing. Digits and signs fold onto letters too: a
// few more confirmations, never a missed word.
constexpr std::array<uint32_t, 32> makePairStarts() {
    std::array<uint32_t, 32> rows{};
    for (std::string_view word :
         {"authorization", "api", "bearer", "cookie", "http", "passw", "secret", "token"}) {
        rows[static_cast<size_t>(word[0] & 31)] |= uint32_t{1} << (word[1] & 31);
    }
    return rows;
}
constexpr std::array<uint32_t, 32> kPairStarts = makePairStarts();

// One pass with no unpredictable branch on ordinary text: the rare cases are collected as bits
// and the keyword test runs only where a word's first two letters stand.
[[maybe_unused]] bool mayNeedRedactionByBytes(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t webTokenRun = 0;
    size_t base64Run = 0;
    bool found = false;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char byte = bytes[i];
        const unsigned char next = i + 1 < n ? bytes[i + 1] : 0;
        const uint8_t cls = kByteClasses[byte];
        found |= (cls & kAlways) != 0;
        found |= (cls & kDot) != 0 && webTokenRun >= 10;
        webTokenRun = (cls & kWebTokenChar) ? webTokenRun + 1 : 0;
        base64Run = (cls & kBase64Char) ? base64Run + 1 : 0;
        found |= base64Run >= 40;
        if ((kPairStarts[(byte | 0x20) & 31] >> ((next | 0x20) & 31)) & 1) {
            if (keywordAt(text, i)) return true;
        }
    }
    return found;
}

#if defined(__SSE2__)

// The same test sixteen bytes at a time: each block of 64 bytes becomes bit masks (a byte
// outside ASCII or "@", a dot, a base64 character, the first two letters of a word), and the
// few positions the masks name are looked at one by one. Whether a run of 40 base64 characters
// stands anywhere is read off the masks; a run of 10 token characters is looked for only before
// a dot.
struct BlockMasks {
    uint64_t always = 0;
    uint64_t dot = 0;
    uint64_t base64 = 0;
    uint64_t pairs = 0;
};

inline __m128i inRange(__m128i v, char lo, char hi) {
    // Signed compares: every byte of interest is ASCII, and bytes above 0x7f compare as negative.
    return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(lo - 1))),
                         _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(hi + 1))));
}

inline __m128i equals(__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }

// Adds the masks of the 16 bytes in `v` (`next` holds the 16 bytes one further on), less the
// first `drop` of them, to the block's masks from bit `shift` on.
[[gnu::always_inline]] inline void maskChunk(__m128i v, __m128i next, unsigned drop, unsigned shift,
                                             BlockMasks& m) {
    const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
    const __m128i nextLower = _mm_or_si128(next, _mm_set1_epi8(0x20));
    const __m128i always = _mm_or_si128(equals(v, '@'), _mm_cmplt_epi8(v, _mm_setzero_si128()));
    const __m128i letters = inRange(lower, 'a', 'z');
    const __m128i base64 = _mm_or_si128(
        _mm_or_si128(letters, inRange(v, '0', '9')),
        _mm_or_si128(_mm_or_si128(equals(v, '_'), equals(v, '-')),
                     _mm_or_si128(equals(v, '+'), equals(v, '/'))));
    auto pair = [&](char a, char b) {
        return _mm_and_si128(equals(lower, a), equals(nextLower, b));
    };
    const __m128i pairs = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(pair('a', 'u'), pair('a', 'p')),
                     _mm_or_si128(pair('b', 'e'), pair('c', 'o'))),
        _mm_or_si128(_mm_or_si128(pair('h', 't'), pair('p', 'a')),
                     _mm_or_si128(pair('s', 'e'), pair('t', 'o'))));
    auto bits = [drop, shift](__m128i x) {
        return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(x)) >> drop)
               << shift;
    };
    m.always |= bits(always);
    m.dot |= bits(equals(v, '.'));
    m.base64 |= bits(base64);
    m.pairs |= bits(pairs);
}

// Whether 40 set bits in a row stand inside one word.
inline bool hasRunOf40(uint64_t w) {
    uint64_t x = w & (w >> 1);  // runs of 2
    x &= x >> 2;                // 4
    x &= x >> 4;                // 8
    x &= x >> 8;                // 16
    x &= x >> 16;               // 32
    return (x & (x >> 8)) != 0;  // 40
}

// The masks of the block of 64 bytes at `block` of the n bytes, 16 at a time.
void maskBlock(const unsigned char* bytes, size_t n, size_t block, BlockMasks& m) {
    for (unsigned c = 0; c < 64 && block + c < n; c += 16) {
        const size_t at = block + c;
        // Loads stay inside the text: the last chunk is the last 16 bytes, its first ones
        // dropped, and the byte after the text counts as 0.
        if (at + 16 <= n) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
            const __m128i next =
                at + 17 <= n ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at + 1))
                             : _mm_srli_si128(v, 1);
            maskChunk(v, next, 0, c, m);
        } else if (n >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + n - 16));
            maskChunk(v, _mm_srli_si128(v, 1), static_cast<unsigned>(at - (n - 16)), c, m);
        } else {
            alignas(16) unsigned char padded[16] = {};
            std::memcpy(padded, bytes + at, n - at);
            const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(padded));
            maskChunk(v, _mm_srli_si128(v, 1), 0, c, m);
        }
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define TAMBREL_LOG_SCAN_AVX2 1

// The same 32 bytes at a time, on processors that have AVX2.
#define TAMBREL_AVX2_HELPER __attribute__((target("avx2"), always_inline)) inline

TAMBREL_AVX2_HELPER __m256i set32(char c) { return _mm256_set1_epi8(c); }
TAMBREL_AVX2_HELPER __m256i equal32(__m256i v, char c) { return _mm256_cmpeq_epi8(v, set32(c)); }
TAMBREL_AVX2_HELPER __m256i range32(__m256i v, char lo, char hi) {
    return _mm256_and_si256(_mm256_cmpgt_epi8(v, set32(static_cast<char>(lo - 1))),
                            _mm256_cmpgt_epi8(set32(static_cast<char>(hi + 1)), v));
}
// One byte further on, with 0 after the last.
TAMBREL_AVX2_HELPER __m256i shifted32(__m256i v) {
    return _mm256_alignr_epi8(_mm256_permute2x128_si256(v, v, 0x81), v, 1);
}
// The two-letter starts as nibble tables: for each of the eight starts (au ap be co ht pa se
// to) one bit, set in the table of a lower-case byte's low nibble and in that of its high nibble
// for every start whose first (second) letter it is. A byte takes the bits both its nibbles have,
// and a position starts a word where its byte and the next share a bit. Bytes outside ASCII
// look up nothing.
TAMBREL_AVX2_HELPER __m256i nibbleTable(const std::array<uint8_t, 16>& t) {
    const __m128i half = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data()));
    return _mm256_broadcastsi128_si256(half);
}
constexpr std::array<uint8_t, 16> makeStartTable(bool second, bool high) {
    constexpr std::array<std::string_view, 8> starts = {"au", "ap", "be", "co",
                                                        "ht", "pa", "se", "to"};
    std::array<uint8_t, 16> table{};
    for (size_t bit = 0; bit < starts.size(); ++bit) {
        const auto c = static_cast<uint8_t>(starts[bit][second ? 1 : 0]);
        const size_t nibble = high ? c >> 4 : c & 15;
        table[nibble] = static_cast<uint8_t>(table[nibble] | (1u << bit));
    }
    return table;
}
constexpr std::array<uint8_t, 16> kFirstLow = makeStartTable(false, false);
constexpr std::array<uint8_t, 16> kFirstHigh = makeStartTable(false, true);
constexpr std::array<uint8_t, 16> kSecondLow = makeStartTable(true, false);
constexpr std::array<uint8_t, 16> kSecondHigh = makeStartTable(true, true);

TAMBREL_AVX2_HELPER __m256i startBits(__m256i lower, const std::array<uint8_t, 16>& low,
                                      const std::array<uint8_t, 16>& high) {
    const __m256i nibbles = set32(0x0f);
    const __m256i lo = _mm256_and_si256(lower, nibbles);
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(lower, 4), nibbles);
    // A byte above 0x7f keeps its top bit in `lower`, and a shuffle index with it set gives 0.
    const __m256i top = _mm256_and_si256(lower, set32(static_cast<char>(0x80)));
    return _mm256_and_si256(_mm256_shuffle_epi8(nibbleTable(low), _mm256_or_si256(lo, top)),
                            _mm256_shuffle_epi8(nibbleTable(high), hi));
}
TAMBREL_AVX2_HELPER uint64_t bits32(__m256i x, unsigned drop, unsigned shift) {
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(x)) >> drop)
           << shift;
}

__attribute__((target("avx2"))) void maskBlockAvx2(const unsigned char* bytes, size_t n,
                                                   size_t block, BlockMasks& m) {
    if (n < 32) {
        maskBlock(bytes, n, block, m);
        return;
    }
    for (unsigned c = 0; c < 64 && block + c < n; c += 32) {
        const size_t at = block + c;
        __m256i v;
        __m256i next;
        unsigned drop = 0;
        if (at + 32 <= n) {
            v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + at));
            next = at + 33 <= n
                       ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + at + 1))
                       : shifted32(v);
        } else {
            v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + n - 32));
            next = shifted32(v);
            drop = static_cast<unsigned>(at - (n - 32));
        }
        const __m256i lower = _mm256_or_si256(v, set32(0x20));
        const __m256i nextLower = _mm256_or_si256(next, set32(0x20));
        const __m256i always =
            _mm256_or_si256(equal32(v, '@'), _mm256_cmpgt_epi8(_mm256_setzero_si256(), v));
        const __m256i base64 = _mm256_or_si256(
            _mm256_or_si256(range32(lower, 'a', 'z'), range32(v, '0', '9')),
            _mm256_or_si256(_mm256_or_si256(equal32(v, '_'), equal32(v, '-')),
                            _mm256_or_si256(equal32(v, '+'), equal32(v, '/'))));
        const __m256i shared = _mm256_and_si256(startBits(lower, kFirstLow, kFirstHigh),
                                                startBits(nextLower, kSecondLow, kSecondHigh));
        const __m256i pairs = _mm256_xor_si256(_mm256_cmpeq_epi8(shared, _mm256_setzero_si256()),
                                               set32(static_cast<char>(0xff)));
        m.always |= bits32(always, drop, c);
        m.dot |= bits32(equal32(v, '.'), drop, c);
        m.base64 |= bits32(base64, drop, c);
        m.pairs |= bits32(pairs, drop, c);
    }
}
#undef TAMBREL_AVX2_HELPER
#endif

using BlockMasker = void (*)(const unsigned char*, size_t, size_t, BlockMasks&);

BlockMasker blockMasker() {
#if defined(TAMBREL_LOG_SCAN_AVX2)
    static const BlockMasker chosen =
        __builtin_cpu_supports("avx2") ? &maskBlockAvx2 : &maskBlock;
    return chosen;
#else
    return &maskBlock;
#endif
}

bool mayNeedRedaction(std::string_view text, BlockMasker masker) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t base64Carry = 0;  // base64 characters ending the blocks before
    for (size_t block = 0; block < n; block += 64) {
        BlockMasks m;
        masker(bytes, n, block, m);
        const size_t valid = std::min<size_t>(64, n - block);
        const uint64_t keep = valid == 64 ? ~uint64_t{0} : (uint64_t{1} << valid) - 1;
        if ((m.always & keep) != 0) return true;
        for (uint64_t p = m.pairs & keep; p != 0; p &= p - 1) {
            if (keywordAt(text, block + static_cast<size_t>(std::countr_zero(p)))) return true;
        }
        for (uint64_t d = m.dot & keep; d != 0; d &= d - 1) {
            const size_t at = block + static_cast<size_t>(std::countr_zero(d));
            if (at < 10) continue;
            size_t run = 0;
            while (run < 10 && (kByteClasses[bytes[at - 1 - run]] & kWebTokenChar)) ++run;
            if (run == 10) return true;
        }
        const uint64_t base64 = m.base64 & keep;
        if (base64 == ~uint64_t{0}) {
            base64Carry += 64;
            if (base64Carry >= 40) return true;
            continue;
        }
        if (base64Carry + static_cast<size_t>(std::countr_one(base64)) >= 40) return true;
        if (hasRunOf40(base64)) return true;
        base64Carry = static_cast<size_t>(std::countl_one(base64));
    }
    return false;
}

bool mayNeedRedaction(std::string_view text) { return mayNeedRedaction(text, blockMasker()); }

#else

bool mayNeedRedaction(std::string_view text) { return mayNeedRedactionByBytes(text); }

#endif

// The reportable services. These are configuration: the maker's service, the image host,
// PluralKit, Simply Plural's API, the companion bot, Discord's three domains, Google's API and
// static-content domains and the update service.
constexpr std::array<std::string_view, 11> kReportableDomains = {
    "tambrel.app",     "mossvane.app",  "pluralkit.me",   "apparyllis.com",
    "tallowquill.app", "discord.com",   "discordapp.com", "discord.gg",
    "googleapis.com",  "gstatic.com",   "updates.tambrel.app",
};

}  // namespace

std::string_view levelLetter(LogLevel level) {
    switch (level) {
        case LogLevel::Debug: return "D";
        case LogLevel::Info: return "I";
        case LogLevel::Warning: return "W";
        case LogLevel::Error: return "E";
    }
    return "D";
}

ConsoleSink setConsoleSink(ConsoleSink sink) {
    ConsoleSink previous = std::move(sinks().console);
    sinks().console = std::move(sink);
    return previous;
}

void log(LogLevel level, std::string_view tag, std::string_view message) {
    std::string line;
    line.reserve(tag.size() + message.size() + 3);
    line += '[';
    line += tag;
    line += "] ";
    line += message;
    LogCapture& capture = LogCapture::instance();
    if (capture.installed()) capture.record(line, "print", levelLetter(level));
    writeConsole(line);
}

void logError(std::string_view scope, std::string_view message) {
    std::string line = "[tambrel/";
    line += scope;
    line += "] ";
    line += message;
    writeConsole(line);
    LogCapture::instance().record(message, scope, "E");
}

Json CapturedLogLine::toJson() const {
    Json j = Json::object();
    j["t"] = time;
    j["s"] = scope;
    j["l"] = level;
    j["m"] = message;
    return j;
}

LogCapture& LogCapture::instance() {
    static LogCapture* capture = new LogCapture();  // never destroyed: logging may run at exit
    return *capture;
}

int64_t LogCapture::accountedSize(const CapturedLogLine& line) {
    return 2 * static_cast<int64_t>(utf16Length(line.message) + utf16Length(line.scope)) + 24;
}

void LogCapture::record(std::string_view message, std::string_view scope, std::string_view level) {
    std::string escaped;
    escaped.reserve(message.size());
    for (char c : message) {
        if (c == '\n') {
            escaped += "\\n";
        } else {
            escaped += c;
        }
    }
    CapturedLogLine line;
    line.message = redactSecrets(escaped);
    line.scope = std::string(scope);
    line.level = std::string(level.empty() ? "D" : level);
    const int64_t micros = m_clock ? m_clock->nowMicros() : systemClock().nowMicros();
    line.time = micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);

    m_lines.push_back(line);
    if (m_forwarder) m_forwarder(m_lines.back());
    m_usedBytes += accountedSize(m_lines.back());
    while (m_usedBytes > m_budget && !m_lines.empty()) {
        m_usedBytes -= accountedSize(m_lines.front());
        m_lines.pop_front();
    }
}

void LogCapture::install() { m_installed = true; }

void LogCapture::setForwarder(std::function<void(const CapturedLogLine&)> forwarder) {
    m_forwarder = std::move(forwarder);
}

std::vector<CapturedLogLine> LogCapture::lines() const {
    return {m_lines.begin(), m_lines.end()};
}

void LogCapture::resetForTesting(int64_t budget) {
    m_lines.clear();
    m_usedBytes = 0;
    m_budget = budget;
    m_installed = false;
    m_forwarder = nullptr;
    m_clock = nullptr;
}

ForwardedLogLine forwardedLine(const CapturedLogLine& line) {
    static const QRegularExpression url(QStringLiteral("https?://[^\\s\"<>]+"));
    const QString text = QStringLiteral("[%1] %2").arg(toQString(line.scope), toQString(line.message));
    const QString scrubbed = replaceEach(text, url, [](const QRegularExpressionMatch& m) {
        return toQString(scrubUrl(toUtf8(m.captured(0))));
    });
    ForwardedLogLine out;
    out.text = toUtf8(scrubbed);
    out.scopeAttribute = line.scope;
    out.severity = line.level == "E"   ? "error"
                   : line.level == "W" ? "warning"
                   : line.level == "I" ? "info"
                                       : "debug";
    return out;
}

std::string redactSecrets(std::string_view text) {
    if (!mayNeedRedaction(text)) return std::string(text);
    return detail::redactSecretsByPatterns(text);
}

std::string detail::redactSecretsByPatterns(std::string_view text) {
    QString current = toQString(text);
    for (const Pattern& p : patterns()) {
        if (p.isUrlQuery) {
            current = replaceEach(current, p.re, [](const QRegularExpressionMatch& m) {
                return m.captured(1) + QStringLiteral("?<redacted>");
            });
        } else {
            current = replaceEach(current, p.re, redactMatch);
        }
    }
    return toUtf8(current);
}

std::vector<std::string> safePathSegments(const std::vector<std::string>& segments) {
    static const QRegularExpression safe(QStringLiteral("^(?:v\\d{1,2}|[a-z][a-z_-]{0,31})$"));
    static constexpr std::array<std::string_view, 14> idParents = {
        "member", "members", "system", "systems", "group",   "groups",  "switch",
        "switches", "user",  "users",  "guild",   "guilds",  "channel", "channels"};
    std::vector<std::string> out;
    std::string previous;
    bool havePrevious = false;
    for (const std::string& segment : segments) {
        if (segment.empty()) continue;
        bool afterIdParent = false;
        if (havePrevious) {
            for (auto word : idParents) afterIdParent = afterIdParent || previous == word;
        }
        if (afterIdParent || !safe.match(toQString(segment)).hasMatch()) {
            out.emplace_back(":id");
        } else {
            out.push_back(segment);
        }
        previous = segment;
        havePrevious = true;
    }
    return out;
}

namespace {
std::string joinSafeSegments(const std::vector<std::string>& segments) {
    std::string out;
    auto safe = safePathSegments(segments);
    for (size_t i = 0; i < safe.size(); ++i) {
        if (i) out += '/';
        out += safe[i];
    }
    return out;
}

std::vector<std::string> splitPath(std::string_view path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        parts.emplace_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}
}  // namespace

std::string scrubUrl(std::string_view text) {
    if (text.empty()) return ":url";
    if (text == ":host" || text.substr(0, 6) == ":host/") {
        std::string_view rest = text.size() > 5 ? text.substr(5) : std::string_view();
        return ":host/" + joinSafeSegments(splitPath(rest));
    }
    std::string candidate(text);
    if (candidate.find("://") == std::string::npos) candidate = "https://" + candidate;
    QUrl url(toQString(candidate), QUrl::StrictMode);
    if (!url.isValid()) return ":url";
    std::string host = toUtf8(url.host(QUrl::FullyEncoded));
    if (!host.empty() && !isReportableHost(host)) host = ":host";
    return host + "/" + joinSafeSegments(splitPath(toUtf8(url.path(QUrl::FullyEncoded))));
}

bool isReportableHost(std::string_view host) {
    for (std::string_view domain : kReportableDomains) {
        if (host == domain) return true;
        if (host.size() > domain.size() + 1 &&
            host.substr(host.size() - domain.size()) == domain &&
            host[host.size() - domain.size() - 1] == '.') {
            return true;
        }
    }
    return false;
}

}  // namespace tambrel

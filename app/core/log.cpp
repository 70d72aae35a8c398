#include "core/log.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>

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
        {O(QStringLiteral("\\b(token|secret|password|passwd|api[_-]?key|access[_-]?token|"
                          "refresh[_-]?token|authorization|cookie)\\b(\\s*[=:]\\s*)"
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
bool mayNeedRedaction(std::string_view text) {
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

/*
 * Pins down the observable contract of the log module with literal inputs and expected outputs.
 * Redaction is checked twice: a table fixes the exact markers, then fixed edge cases, shifted
 * shapes and pseudo-random lines compare redactSecrets with the pattern-only path. URL scrubbing
 * and forwarded lines are pure functions and need no setup. Capture and console tests share one
 * process-wide LogCapture and one console sink, so their fixture resets the capture and swaps in a
 * recording sink before each test, then undoes both.
 */
#include "core/log.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "testing/fake_clock.h"

namespace tambrel {
namespace {

// Gives each test an empty, uninstalled capture, a fake clock and a console that collects lines in
// m_console. Tests that call install() depend on the reset, because the installed state lives in
// the singleton and would otherwise carry over.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        LogCapture::instance().resetForTesting();
        LogCapture::instance().setClock(&m_clock);
        // The sink captures this, so it must not outlive the fixture. Keeping the returned sink
        // lets TearDown put it back before the fixture is destroyed.
        m_previous = setConsoleSink([this](const std::string& line) { m_console.push_back(line); });
    }
    void TearDown() override {
        setConsoleSink(std::move(m_previous));
        LogCapture::instance().resetForTesting();
    }

    // The odd 123 milliseconds make a timestamp rounded to whole seconds fail the time assertions.
    testing::FakeClock m_clock{1'700'000'000'123};
    ConsoleSink m_previous;
    std::vector<std::string> m_console;
};

// Text that no redaction pattern shortens.
std::string plainText(size_t chars) {
    std::string s;
    s.reserve(chars);
    while (s.size() < chars) s += "a ";
    // The loop adds two characters at a time and can overshoot by one: for 5 it builds 6, and this
    // cuts the extra one. Size tests rely on the exact length.
    s.resize(chars);
    return s;
}

struct RedactCase {
    const char* name;
    const char* input;
    const char* expected;
};

TEST(Redaction, OneRowPerPattern) {
    // The number in a marker is the length of the text it replaced: "password=hunter2" is 8 + 1 +
    // 7 = 16. In the header row the value has 11 characters, and its marker <redacted:11> is
    // itself 13 long, hence the final 13. Near misses such as the short hex row guard against
    // redacting too much.
    const RedactCase cases[] = {
        {"bearer keeps the word and the space", "Authorization Bearer abcdefgh12345",
         "Authorization Bearer <redacted:13>"},
        // The key=value pattern runs over the first marker again and counts it.
        {"authorization header", "authorization:   abcdefgh.ij", "authorization:   <redacted:13>"},
        {"signed web token", "t=aaaaaaaaaa.bbbbbbbbbbbb.cccccccccc!", "t=<redacted:34>!"},
        {"long hex", "key 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef end",
         "key <redacted:64> end"},
        {"short hex stays", "id 0123456789abcdef", "id 0123456789abcdef"},
        {"key=value replaced whole", "user=ann password=hunter2, next",
         "user=ann <redacted:16>, next"},
        {"quoted value, any case", "API_KEY: \"a b c\"}", "<redacted:16>}"},
        {"JSON member", "{\"access_token\":\"abc def\",\"n\":1}", "{\"<redacted:23>,\"n\":1}"},
        {"e-mail address", "mail ann.b+x@mail.example.org now", "mail <redacted:24> now"},
        {"url query, fragment kept", "GET http://host.org/a/b?x=1&y=2#frag done",
         "GET http://host.org/a/b?<redacted>#frag done"},
        {"long base64 run", "blob QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZn== end",
         "blob <redacted:46> end"},
        {"plain text untouched", "saved 3 members in 12 ms", "saved 3 members in 12 ms"},
        {"session url token", "open ws://127.0.0.1:4100/wtp?token=abc123 now",
         "open ws://127.0.0.1:4100/wtp?<redacted:12> now"},
        {"token after another parameter", "wss://h.example:9/s?v=2&token=abc&x=1",
         "wss://h.example:9/s?v=2&<redacted:9>&x=1"},
        {"token name run on from a word", "wss://h.example/s?wtp_token=abc#f",
         "wss://h.example/s?wtp_<redacted:9>#f"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(redactSecrets(c.input), c.expected) << c.name;
    }
}

// The whole pair is replaced, so the 7 units of "secret=" count too: 7 + 8 = 15, where counting
// bytes would give 17.
TEST(Redaction, CountsUtf16UnitsOfNonAsciiValues) {
    // "pässwörd" is 8 UTF-16 units but 10 UTF-8 bytes; the marker counts units.
    EXPECT_EQ(redactSecrets("secret=pässwörd"), "<redacted:15>");
}

// The plain-line shortcut must never change an answer: lines on either side of every pattern's
// threshold, and random lines built from the patterns' own pieces, give what the patterns give.
TEST(Redaction, ShortcutAgreesWithThePatterns) {
    const std::string nine(9, 'a'), ten(10, 'a'), run39(39, 'Q'), run40(40, 'Q');
    // Only agreement between the two paths is asserted here, so a mistake common to both would
    // pass; the table of expected markers covers that. The last entry passes its length of 10
    // because construction from a plain char pointer would stop at the embedded NUL.
    const std::vector<std::string> edges = {
        "",
        "nothing here at all",
        nine + "." + ten + "." + ten,
        ten + "." + ten + "." + ten,
        "x " + run39 + " y",
        "x " + run40 + " y",
        "x " + std::string(64, 'f') + " y",
        "BEARER abcdefgh1",
        "authorization:abcdefgh",
        "ToKeN: v",
        "PASSWD=v",
        "apikey=1",
        "api-key=1",
        "Cookie: c=1",
        "mail a@b.cd",
        "HTTP://x.org/p?q=1",
        "https://x.org/p?q=1",
        "to\u212Aen=abc",  // Kelvin sign: "token" ignoring case
        "\u017Fecret=v",   // long s: "secret" ignoring case
        "tok\xc3\xa9n=v",
        "bad \xff utf-8",
        std::string("nul\0inside", 10),
    };
    for (const auto& line : edges) {
        EXPECT_EQ(redactSecrets(line), detail::redactSecretsByPatterns(line)) << line;
    }

    // Each shape at every offset across the scan's 16- and 64-byte blocks, in a line of plain
    // words, so that runs, dots and keywords meet the block edges.
    const std::vector<std::string> shapes = {run39, run40, ten + ".", nine + ".", "token",
                                             "apI", "@", "\xc3\xa9", std::string(70, 'Q')};
    for (const std::string& shape : shapes) {
        // Going up to 139 carries the start of the shape past the 64-byte edges at 64 and 128. At
        // offset 62, for instance, "token" has "to" before the edge and "ken" after it.
        for (size_t offset = 0; offset < 140; ++offset) {
            std::string line(offset, ' ');
            // The filler can touch the shape: at offset 8 the 'w' at index 7 joins a run of 39 and
            // makes it 40 long, so the offsets also vary run length.
            for (size_t i = 0; i < offset; i += 7) line[i] = 'w';
            line += shape;
            line += " plain tail";
            EXPECT_EQ(redactSecrets(line), detail::redactSecretsByPatterns(line)) << line;
        }
    }

    const std::vector<std::string> pieces = {
        "a",      "Z",     "0",          "_",          "-",       "+",   "/",      "=",
        ".",      ":",     " ",          "?",          "&",       "#",   "@",      ",",
        "\"",     "token", "Bearer ",    "passw",      "api",     "key", "cookie", "http://",
        "secret", "x.org", "0123456789", "abcdefghij", "\xc3\xa9"};
    // A fixed seed makes a failing line reproducible. The engine's sequence is set by the
    // standard, and taking remainders avoids distribution classes, whose results may differ
    // between libraries.
    std::mt19937 random(20261227);
    for (int round = 0; round < 3000; ++round) {
        std::string line;
        // Gives 0 to 23 pieces, so empty lines occur as well.
        const int count = static_cast<int>(random() % 24);
        for (int i = 0; i < count; ++i) line += pieces[random() % pieces.size()];
        EXPECT_EQ(redactSecrets(line), detail::redactSecretsByPatterns(line)) << line;
    }
}

struct ScrubCase {
    const char* input;
    const char* expected;
};

// Covers the two fallbacks, ":url" for text that yields no URL and ":host" for a host that may not
// be named. Input that already begins with ":host" keeps it, a bare host gains a slash, and query
// and fragment are dropped.
TEST(ScrubUrl, Table) {
    const ScrubCase cases[] = {
        {"", ":url"},
        {":host", ":host/"},
        {":host/users/1234/avatar", ":host/users/:id/avatar"},
        {"https://api.pluralkit.me/v2/systems/abcde/members?x=1#f", "api.pluralkit.me/v2/systems/:id/members"},
        {"https://private.example.org/users/42/profile", ":host/users/:id/profile"},
        {"discord.com/api/v10/channels/99/messages", "discord.com/api/v10/channels/:id/messages"},
        {"https://tambrel.app", "tambrel.app/"},
        {"https://tambrel.app/Upper/x9", "tambrel.app/:id/:id"},
        {"http://[::1", ":url"},
    };
    for (const auto& c : cases) EXPECT_EQ(scrubUrl(c.input), c.expected) << c.input;
}

// A suffix counts only when it starts at a label boundary: "evildiscord.com" ends in the right
// characters but has no dot before them.
TEST(ScrubUrl, ReportableHostsMatchWholeLabels) {
    EXPECT_TRUE(isReportableHost("discord.com"));
    EXPECT_TRUE(isReportableHost("cdn.discord.com"));
    EXPECT_FALSE(isReportableHost("evildiscord.com"));
    EXPECT_FALSE(isReportableHost("com"));
    EXPECT_FALSE(isReportableHost(""));
}

TEST_F(LogTest, RecordEscapesLineFeedsRedactsAndStamps) {
    LogCapture::instance().record("one\ntwo\nthree token=abc", "sync");
    auto lines = LogCapture::instance().lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "one\\ntwo\\nthree <redacted:9>");
    EXPECT_EQ(lines[0].scope, "sync");
    EXPECT_EQ(lines[0].level, "D");
    EXPECT_EQ(lines[0].time, 1'700'000'000'123);
    // The message holds a backslash and an 'n' for each line feed, and JSON escapes that backslash
    // again, hence two in the raw string.
    EXPECT_EQ(lines[0].toJson().dump(),
              R"({"t":1700000000123,"s":"sync","l":"D","m":"one\\ntwo\\nthree <redacted:9>"})");
}

TEST_F(LogTest, BudgetDropsOldestLinesAndAccountsExactly) {
    auto& capture = LogCapture::instance();
    // Four lines take 192 of the 200 bytes; a fifth would make 240.
    capture.resetForTesting(/*budget=*/200);
    capture.setClock(&m_clock);
    // 2 × (10 + 2) + 24 = 48 bytes a line: four fit, the fifth pushes out the first.
    for (int i = 0; i < 5; ++i) capture.record("message-" + std::to_string(i) + "x", "sc");
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines.front().message, "message-1x");
    EXPECT_EQ(capture.usedBytes(), 4 * 48);
}

TEST_F(LogTest, LineLargerThanTheBudgetEmptiesTheQueue) {
    auto& capture = LogCapture::instance();
    capture.record("small", "s");
    // With the one-character scope this costs 2 × (2097152 + 1) + 24 = 4194330 bytes, 26 over the
    // budget. Dropping the older line is not enough, so the new one goes too and the byte count
    // must return to zero.
    capture.record(plainText(LogCapture::kDefaultBudget / 2), "s");
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_EQ(capture.usedBytes(), 0);
}

TEST_F(LogTest, ForwarderSeesEachLineBeforeTrimming) {
    auto& capture = LogCapture::instance();
    std::vector<CapturedLogLine> forwarded;
    capture.setForwarder([&](const CapturedLogLine& l) { forwarded.push_back(l); });
    // The text must survive redaction at full length, or the line might fit the budget and stay
    // queued.
    capture.record(plainText(LogCapture::kDefaultBudget), "huge", "W");
    ASSERT_EQ(forwarded.size(), 1u);
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_EQ(forwarded[0].level, "W");
    // Also releases the lambda, which refers to the local vector.
    capture.clearForwarder();
    capture.record("after", "s");
    EXPECT_EQ(forwarded.size(), 1u);
}

// install() is not called here: errors are recorded without it, unlike log() lines.
TEST_F(LogTest, LogErrorWritesConsoleLineAndRecordsAtLevelE) {
    logError("atomic_write", "rename failed password=x");
    ASSERT_EQ(m_console.size(), 1u);
    EXPECT_EQ(m_console[0], "[tambrel/atomic_write] rename failed <redacted:10>");
    auto lines = LogCapture::instance().lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].scope, "atomic_write");
    EXPECT_EQ(lines[0].level, "E");
}

TEST_F(LogTest, PrintLinesAreCapturedOnlyOnceInstalled) {
    // This line still reaches the console, which is why two console lines are expected below
    // against one captured.
    log("GraphPersistence", "before install");
    EXPECT_TRUE(LogCapture::instance().lines().empty());
    LogCapture::instance().install();
    // The bracketed tag becomes part of the message, while the scope is the fixed word "print".
    log(LogLevel::Warning, "GraphPersistence", "after install Bearer abcdefghijkl");
    auto lines = LogCapture::instance().lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].scope, "print");
    EXPECT_EQ(lines[0].level, "W");
    EXPECT_EQ(lines[0].message, "[GraphPersistence] after install Bearer <redacted:12>");
    // The console never sees the secret either.
    ASSERT_EQ(m_console.size(), 2u);
    EXPECT_EQ(m_console[1], "[GraphPersistence] after install Bearer <redacted:12>");
}

struct SeverityCase {
    const char* level;
    const char* severity;
};

TEST(ForwardedLine, ScrubsUrlsAndMapsSeverity) {
    // The unknown letter "X" checks that an unrecognised level falls back to "debug".
    const SeverityCase cases[] = {{"E", "error"}, {"W", "warning"}, {"I", "info"},
                                  {"D", "debug"}, {"X", "debug"}};
    for (const auto& c : cases) {
        CapturedLogLine line{1, "sync", c.level, "GET https://secret.example.org/users/77/a done"};
        auto out = forwardedLine(line);
        EXPECT_EQ(out.severity, c.severity);
        EXPECT_EQ(out.scopeAttribute, "sync");
        EXPECT_EQ(out.text, "[sync] GET :host/users/:id/a done");
    }
}

}  // namespace
}  // namespace tambrel

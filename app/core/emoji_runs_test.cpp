/*
 * Runs a table of texts through splitEmojiRuns and compares the runs with the expected ones, then
 * checks two rules that hold for any input: no run is empty, and the runs joined give the input
 * back. The rows cover the sequences that extend an emoji, the keycap look-ahead, long ASCII
 * stretches and malformed bytes.
 */
#include "core/emoji_runs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tambrel {
namespace {

std::string dump(const std::vector<TextRun>& runs) {
    std::string out;
    for (const TextRun& r : runs)
        out += "(" + std::string(r.text) + (r.isEmoji ? ", emoji) " : ", text) ");
    return out;
}

TEST(EmojiRunsTest, SplitsTextAndEmoji) {
    struct Case {
        const char* name;
        std::string input;
        // These runs view string literals, which live for the whole program; the runs under test
        // view input, which the table keeps alive.
        std::vector<TextRun> expected;
    };
    // The long rows are sized to reach the eight-byte ASCII scan. In the one with 17 letters, the
    // first byte and two full words end exactly at the emoji. In "abcdefghijklmno1" plus the
    // keycap mark, the scan reaches offset 16 and steps back to 15, so that the digit joins its
    // mark.
    const Case cases[] = {
        {"empty text", "", {}},
        {"letters and a digit", "A1", {{"A1", false}}},
        {"two letters then an emoji", "ab\U0001F600", {{"ab", false}, {"\U0001F600", true}}},
        {"emoji only is one run",
         "\U0001F600\u2764\uFE0F\U0001F1EF\U0001F1F5",
         {{"\U0001F600\u2764\uFE0F\U0001F1EF\U0001F1F5", true}}},
        {"keycap with the selector", "1\uFE0F\u20E3", {{"1\uFE0F\u20E3", true}}},
        {"keycap without the selector", "#\u20E3", {{"#\u20E3", true}}},
        {"keycap after text", "a*\u20E3", {{"a", false}, {"*\u20E3", true}}},
        {"digit before a selector alone stays text", "1\uFE0F", {{"1\uFE0F", false}}},
        {"skin tone between texts",
         "Hi \U0001F44B\U0001F3FD!",
         {{"Hi ", false}, {"\U0001F44B\U0001F3FD", true}, {"!", false}}},
        {"family joined by ZWJ",
         "\U0001F468\u200D\U0001F469\u200D\U0001F467",
         {{"\U0001F468\u200D\U0001F469\u200D\U0001F467", true}}},
        {"selector after text stays text", "a\uFE0F", {{"a\uFE0F", false}}},
        {"tag sequence of a subdivision flag",
         "\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F x",
         {{"\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F", true},
          {" x", false}}},
        {"single code points outside the blocks",
         "\u231A\u2B50\U0001F004a",
         {{"\u231A\u2B50\U0001F004", true}, {"a", false}}},
        {"long ASCII runs around an emoji",
         "abcdefghijklmnopq\U0001F600rstuvwxyz0123456789",
         {{"abcdefghijklmnopq", false}, {"\U0001F600", true}, {"rstuvwxyz0123456789", false}}},
        {"keycap after a long ASCII run",
         "abcdefghijklmno1\u20E3 and 2 more",
         {{"abcdefghijklmno", false}, {"1\u20E3", true}, {" and 2 more", false}}},
        {"digit before another mark stays text", "abcdefgh1\u00E9", {{"abcdefgh1\u00E9", false}}},
        {"bad bytes are kept as text",
         "a\xFF\U0001F600\xC3",
         {{"a\xFF", false}, {"\U0001F600", true}, {"\xC3", false}}},
    };
    for (const Case& c : cases) {
        const auto runs = splitEmojiRuns(c.input);
        EXPECT_EQ(runs, c.expected) << c.name << ": " << dump(runs);
        std::string joined;
        for (const TextRun& r : runs) {
            EXPECT_FALSE(r.text.empty()) << c.name;
            joined += r.text;
        }
        // Catches lost or repeated text even where a row's expected runs are themselves wrong.
        EXPECT_EQ(joined, c.input) << c.name;
    }
}

}  // namespace
}  // namespace tambrel

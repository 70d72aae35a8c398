// The rich-text parser over a long journal of mixed markup, links and emoji; the emoji matcher
// against a backtracking regex engine running the same alternation; the emoji-run splitter
// against a bare code-point walk. Goals: a 200 KB journal parses in at most 20 ms (read the
// table), 400 KB in at most 2.2 times that (no worse than linear), the matcher at least ten
// times the regex's rate, the splitter at least half the walk's rate.
#include <benchmark/benchmark.h>

#include <random>
#include <regex>
#include <string>

#include "core/emoji_runs.h"
#include "ratio_report.h"
#include "richtext/emoji_pattern.h"
#include "richtext/mfm_parser.h"
#include "richtext/sollet_tokens.h"
#include "richtext/utf16_text.h"

namespace {

using namespace tambrel;

// A journal of `bytes` bytes or a little more: paragraphs of words, emphasis, tags, functions,
// mentions, hashtags, addresses, card links, emoji (with skin tones and ZWJ sequences), quotes
// and code blocks, in a fixed pseudo-random order.
std::string journal(size_t bytes) {
    static const char* const kPieces[] = {
        "today ",
        "we ",
        "went ",
        "to ",
        "the ",
        "lake ",
        "and ",
        "talked ",
        "about ",
        "it. ",
        "**really** ",
        "*calm* ",
        "__fine__ ",
        "~~not~~ ",
        "<small>aside</small> ",
        "<b>bold <i>both</i></b> ",
        "$[spin.speed=2s wheee] ",
        "***big*** ",
        "@ada ",
        "@bo@example.org ",
        "#feelings ",
        "#tag(x) ",
        ":blobcat: ",
        "`code` ",
        "\\(x^2\\) ",
        "https://example.org/a/b(c)?q=1. ",
        "<https://example.org/x> ",
        "[Ada](tambrel:///members/m1) ",
        "[site](https://example.org) ",
        "++underlined++ ",
        "\xF0\x9F\x98\x80 ",
        "\xF0\x9F\x91\x8B\xF0\x9F\x8F\xBD ",
        "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7 ",
        "\xE2\x9D\xA4\xEF\xB8\x8F ",
        "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5 ",
        "\n",
        "\n> quoted line\n",
        "\n```cpp\nint x = 1;\n```\n",
        "\xE6\x97\xA5\xE8\xA8\x98 ",
        "caf\xC3\xA9 "};
    std::mt19937 random(42);
    std::string out;
    out.reserve(bytes + 64);
    while (out.size() < bytes) out += kPieces[random() % std::size(kPieces)];
    return out;
}

void parseJournal(benchmark::State& state, size_t bytes) {
    const std::string text = journal(bytes);
    const richtext::MfmParser parser;
    for (auto _ : state) {
        auto nodes = parser.parse(text);
        benchmark::DoNotOptimize(nodes);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
void BM_Parse200K(benchmark::State& state) { parseJournal(state, 200 * 1024); }
void BM_Parse400K(benchmark::State& state) { parseJournal(state, 400 * 1024); }
BENCHMARK(BM_Parse200K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse400K)->Unit(benchmark::kMillisecond);

// What the view runs on each text: parse, then the token pass.
void BM_ParseAndTokens200K(benchmark::State& state) {
    const std::string text = journal(200 * 1024);
    const richtext::MfmParser parser;
    for (auto _ : state) {
        auto nodes = richtext::convertSolletNodes(parser.parse(text));
        benchmark::DoNotOptimize(nodes);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseAndTokens200K)->Unit(benchmark::kMillisecond);

// The matcher tried at every position, as the parser's first rule is.
void BM_EmojiMatcher(benchmark::State& state) {
    const std::u16string text = richtext::utf16Of(journal(200 * 1024));
    for (auto _ : state) {
        size_t found = 0;
        for (size_t i = 0; i < text.size(); ++i) found += richtext::matchEmoji(text, i);
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size() * 2));
}
BENCHMARK(BM_EmojiMatcher)->Unit(benchmark::kMillisecond);

// The same alternation in std::regex (ECMAScript, one wchar_t per UTF-16 unit), anchored at
// every position, over the first 4 KB of the same journal (rates are per byte): the engine tries
// the alternatives one by one, some seconds for the whole journal.
void BM_EmojiRegex(benchmark::State& state) {
    const std::u16string units = richtext::utf16Of(journal(4 * 1024));
    const std::wstring text(units.begin(), units.end());
    const std::string_view source = richtext::emojiPatternSource();
    const std::wregex pattern(std::wstring(source.begin(), source.end()),
                              std::regex::ECMAScript | std::regex::optimize);
    for (auto _ : state) {
        size_t found = 0;
        std::wsmatch m;
        for (auto it = text.begin(); it != text.end(); ++it) {
            if (std::regex_search(it, text.end(), m, pattern,
                                  std::regex_constants::match_continuous))
                found += static_cast<size_t>(m.length(0));
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size() * 2));
}
BENCHMARK(BM_EmojiRegex)->Unit(benchmark::kMillisecond);

void BM_SplitEmojiRuns(benchmark::State& state) {
    const std::string text = journal(200 * 1024);
    for (auto _ : state) {
        auto runs = splitEmojiRuns(text);
        benchmark::DoNotOptimize(runs);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SplitEmojiRuns)->Unit(benchmark::kMillisecond);

// The least any splitter does: decode each code point once.
void BM_CodePointWalk(benchmark::State& state) {
    const std::string text = journal(200 * 1024);
    for (auto _ : state) {
        char32_t sum = 0;
        for (size_t i = 0; i < text.size();) {
            const auto b = static_cast<unsigned char>(text[i]);
            const size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            char32_t c = n == 1 ? b : b & (0x3F >> (n - 1));
            for (size_t k = 1; k < n && i + k < text.size(); ++k)
                c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            sum += c;
            i += n;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CodePointWalk)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return tambrel::bench::run_with_goals(
        argc, argv,
        {{"parse 400 KB within 2.2x of 200 KB", "BM_Parse400K", "BM_Parse200K", 1.0, 1.0 / 1.1},
         {"emoji matcher >= 10x std::regex", "BM_EmojiMatcher", "BM_EmojiRegex", 1.0, 10.0},
         {"splitEmojiRuns >= 1/2 of a code-point walk", "BM_SplitEmojiRuns", "BM_CodePointWalk",
          1.0, 0.5}});
}

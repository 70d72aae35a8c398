#include "core/emoji_runs.h"

#include <cstdint>
#include <cstring>

namespace tambrel {
namespace {

constexpr char32_t kKeycap = 0x20E3;
constexpr char32_t kEmojiSelector = 0xFE0F;
constexpr char32_t kBadByte = 0xFFFFFFFF;

// The code point starting at `at` and its length in bytes; a malformed sequence is one bad byte.
struct Decoded {
    char32_t c;
    size_t length;
};

Decoded decodeAt(std::string_view s, size_t at) {
    const auto b0 = static_cast<unsigned char>(s[at]);
    if (b0 < 0x80) return {b0, 1};
    size_t length = 0;
    char32_t c = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2, c = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, c = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, c = b0 & 0x07, min = 0x10000;
    } else {
        return {kBadByte, 1};
    }
    if (at + length > s.size()) return {kBadByte, 1};
    for (size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(s[at + i]);
        if ((b & 0xC0) != 0x80) return {kBadByte, 1};
        c = (c << 6) | (b & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return {kBadByte, 1};
    return {c, length};
}

bool isBaseEmoji(char32_t c) {
    return (c >= 0x1F300 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) ||
           (c >= 0x1F1E6 && c <= 0x1F1FF) || c == 0x231A || c == 0x231B || c == 0x23F0 ||
           c == 0x23F3 || c == 0x2B50 || c == 0x2B55 || c == 0x1F004 || c == 0x1F0CF;
}

bool isContinuation(char32_t c) {
    return c == 0x200D || c == kEmojiSelector || c == 0xFE0E || (c >= 0x1F3FB && c <= 0x1F3FF) ||
           c == kKeycap || (c >= 0xE0020 && c <= 0xE007F);
}

bool isKeycapBase(char32_t c) { return (c >= '0' && c <= '9') || c == '#' || c == '*'; }

}  // namespace

std::vector<TextRun> splitEmojiRuns(std::string_view text) {
    std::vector<TextRun> runs;
    if (text.empty()) return runs;
    bool current = false;  // the class of the last code point (nothing is flushed before one)
    size_t runStart = 0;
    size_t at = 0;
    while (at < text.size()) {
        const auto b = static_cast<unsigned char>(text[at]);
        if (b < 0x80) {
            // A run of ASCII, the bulk of most texts, read eight bytes at a time: never emoji,
            // except a keycap base whose mark follows (the mark is never ASCII, so only the last
            // byte before a non-ASCII one needs the look-ahead below).
            size_t end = at + 1;
            while (end + 8 <= text.size()) {
                uint64_t word;
                std::memcpy(&word, text.data() + end, 8);
                if (word & 0x8080808080808080ULL) break;
                end += 8;
            }
            while (end < text.size() && static_cast<unsigned char>(text[end]) < 0x80) ++end;
            if (end < text.size() && isKeycapBase(static_cast<unsigned char>(text[end - 1]))) --end;
            if (end > at) {
                if (current && at > runStart) {
                    runs.push_back(TextRun{text.substr(runStart, at - runStart), true});
                    runStart = at;
                }
                current = false;
                at = end;
                continue;
            }
        }
        bool emoji = false;
        size_t length = 1;
        if (b < 0x80) {
            // ASCII: only a keycap base can be emoji, looking ahead without consuming for
            // "1" U+20E3 or "1" U+FE0F U+20E3.
            if (isKeycapBase(b) && at + 1 < text.size()) {
                Decoded n = decodeAt(text, at + 1);
                if (n.c == kEmojiSelector && at + 1 + n.length < text.size()) {
                    n = decodeAt(text, at + 1 + n.length);
                }
                emoji = n.c == kKeycap;
            }
        } else {
            const Decoded d = decodeAt(text, at);
            length = d.length;
            emoji = isBaseEmoji(d.c) || (current && isContinuation(d.c));
        }
        if (at > runStart && current != emoji) {
            runs.push_back(TextRun{text.substr(runStart, at - runStart), current});
            runStart = at;
        }
        current = emoji;
        at += length;
    }
    runs.push_back(TextRun{text.substr(runStart), current});
    return runs;
}

}  // namespace tambrel

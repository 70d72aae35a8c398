#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tambrel::richtext {

// The emoji matcher of the rich-text parser: the longest emoji sequence that starts exactly at a
// position of a UTF-16 text. The set comes from the Unicode emoji data the build was made with
// (emoji newer than that data are not recognised). Groups, in the order a longer match wins over:
// ZWJ sequences, keycaps, U+00A9/U+00AE/U+2122/U+265F with U+FE0F only, text-default characters
// with U+FE0F or not followed by U+FE0E, modifier sequences, flags and tag flags, then single
// emoji-presentation characters and U+E50A.
//
// The tables are constant data, so any thread may call it.
//
// Returns the length in code units of the match at `pos`, 0 when none (also when pos is at or
// past the end).
[[nodiscard]] size_t matchEmoji(std::u16string_view text, size_t pos);

// The same set as one ECMAScript regular-expression alternation over UTF-16 code units
// (backslash-u escapes, longest alternatives first), for comparing with a regex engine.
[[nodiscard]] std::string_view emojiPatternSource();

namespace detail {
struct EmojiTrieNode {
    uint32_t firstEdge;
    uint16_t edgeCount;
    uint8_t accept;  // 0 no sequence ends here, 1 one does, 2 one does unless U+FE0E follows
};
struct EmojiTrieEdge {
    char16_t unit;
    uint32_t child;
};
}  // namespace detail

}  // namespace tambrel::richtext

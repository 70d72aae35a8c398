#pragma once

#include <string_view>
#include <vector>

namespace tambrel {

// A piece of a short text that is either all emoji or all other characters.
struct TextRun {
    std::string_view text;  // UTF-8, never empty; a view into the text that was split
    bool isEmoji = false;
    bool operator==(const TextRun&) const = default;
};

// The maximal runs of code points that are all emoji or all not emoji, in text order; their
// texts joined give the input (malformed UTF-8 bytes are kept, each read as one non-emoji code
// point). An empty text gives no runs. The runs view `text`, which must outlive them.
//
// A code point is emoji when it is in the pictographic blocks (U+1F300 to U+1FAFF, U+2600 to
// U+27BF), a regional indicator, or one of U+231A, U+231B, U+23F0, U+23F3, U+2B50, U+2B55,
// U+1F004, U+1F0CF; a joiner, variation selector, skin tone, keycap mark or tag character
// continues an emoji run (and only that); a digit, "#" or "*" is emoji when a keycap mark follows
// it, directly or after U+FE0F.
[[nodiscard]] std::vector<TextRun> splitEmojiRuns(std::string_view text);

}  // namespace tambrel

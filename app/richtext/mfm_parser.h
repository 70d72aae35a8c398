#pragma once

#include <string_view>
#include <vector>

#include "graph/mfm_node.h"

namespace tambrel::richtext {

// The parser of MFM, the markup of the Misskey family: emphasis, tags, "$[" functions, mentions,
// hashtags, emoji codes, quotes, code and formula blocks, search lines, links and addresses.
//
// The parser never fails: whatever no rule accepts comes out as "text" nodes, and a construct
// opened and never closed becomes plain text up to where it stopped. Neighbouring texts are
// merged, so no list it returns holds two "text" nodes in a row or an empty one. Positions and
// lengths inside the grammar count UTF-16 code units (a character outside the Basic Multilingual
// Plane counts as two), as the grammar's patterns do. At most twenty levels of constructs are
// recognised; the content of the twentieth level is plain text.
//
// Holds no state: one parser may serve any number of texts, on any thread.
class MfmParser {
public:
    // The nodes of `text` (UTF-8; a malformed byte reads as U+FFFD), passed as written: no
    // trimming, line breaks kept. An empty text gives an empty list.
    [[nodiscard]] std::vector<graph::MfmNode> parse(std::string_view text) const;
    // The same over UTF-16 code units.
    [[nodiscard]] std::vector<graph::MfmNode> parse(std::u16string_view text) const;
};

// The deepest level of constructs the parser recognises.
inline constexpr int kMfmNestLimit = 20;

}  // namespace tambrel::richtext

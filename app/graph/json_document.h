#pragma once

#include <cstddef>
#include <string_view>

#include "core/json.h"

namespace tambrel::graph {

// Parses one large JSON document (a file's index, a long list of records) into the same value
// parseJson gives, with the same errors, at a fraction of its cost: the text is split and checked
// by a SIMD parser and the value built from what it found, so only one pass reads the characters.
// Key order, repeated keys (the last value wins, in the first key's place) and the kinds of
// numbers (non-negative integers unsigned, negative ones signed, the rest double) are as
// parseJson reads them; a document that the fast parser refuses or reads differently (an integer
// past 64 bits, a negative zero, deeper than maxDepth, malformed text) is handed to parseJson.
[[nodiscard]] Json parseJsonDocument(std::string_view text, size_t maxDepth = kMaxJsonDepth);

}  // namespace tambrel::graph

#pragma once

#include <string_view>

namespace tambrel::graph {

// Text order of the stored formats: two UTF-8 texts compare as their UTF-16 code-unit sequences
// would, which is the order every other device sorts keys, ids and node ids by. It differs from
// byte (code point) order only where a character above U+FFFF meets one in U+E000..U+FFFF.
// Malformed UTF-8 counts each bad byte as one code unit of its own value.
//
// Returns negative, zero or positive.
[[nodiscard]] int compareText(std::string_view a, std::string_view b);

[[nodiscard]] inline bool textLess(std::string_view a, std::string_view b) {
    return compareText(a, b) < 0;
}

// Functor for ordered containers and sorts.
struct TextLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return compareText(a, b) < 0; }
};

}  // namespace tambrel::graph

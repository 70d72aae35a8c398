#pragma once

#include <cstddef>
#include <string_view>

namespace tambrel::base {

// Unicode white space (the White_Space property) in UTF-8 text: the ASCII tab, line feed, line
// tabulation, form feed, carriage return and space, and U+0085, U+00A0, U+1680, U+2000 to
// U+200A, U+2028, U+2029, U+202F, U+205F and U+3000. A malformed byte is not white space.
// Pure and thread-safe.

// The byte length of the white space character at the start of `text`, or 0 when it starts
// with anything else (or is empty).
[[nodiscard]] size_t unicode_space_length(std::string_view text);

// `text` without the white space at its start and end.
[[nodiscard]] std::string_view trim_unicode_space(std::string_view text);

}  // namespace tambrel::base

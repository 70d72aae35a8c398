#pragma once

#include <string>
#include <string_view>

namespace tambrel::richtext {

// The rich-text grammar counts UTF-16 code units while the model holds UTF-8: these convert
// between them. A malformed UTF-8 sequence or a lone surrogate becomes U+FFFD.
[[nodiscard]] std::u16string utf16Of(std::string_view utf8);
[[nodiscard]] std::string utf8Of(std::u16string_view utf16);
void appendUtf8(std::string& out, std::u16string_view utf16);

}  // namespace tambrel::richtext

namespace tambrel::richtext {

// White space as ECMAScript's "\s" and a string trim know it: ASCII spaces, tab, line breaks,
// vertical tab, form feed, the Unicode spaces and U+FEFF.
[[nodiscard]] constexpr bool isEcmaSpace(char16_t c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r') || c == u'\u00A0' || c == u'\u1680' ||
           (c >= u'\u2000' && c <= u'\u200A') || c == u'\u2028' || c == u'\u2029' ||
           c == u'\u202F' || c == u'\u205F' || c == u'\u3000' || c == u'\uFEFF';
}

}  // namespace tambrel::richtext

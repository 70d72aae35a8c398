#include "keys/base64_url_padded.h"

#include <algorithm>

#include "keys/byte_text.h"

namespace tambrel::keys {

std::string base64UrlPaddedEncode(base::ByteView bytes) {
    std::string text = base64UrlEncode(bytes);
    text.append((4 - text.size() % 4) % 4, '=');
    return text;
}

std::optional<base::Bytes> base64UrlPaddedDecode(std::string_view text) {
    // The unpadded reader also skips surrounding white space; a path component never has any,
    // and accepting it would give one component several spellings.
    const bool hasSpace = std::any_of(text.begin(), text.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    });
    if (hasSpace) return std::nullopt;
    return base64UrlDecode(text);
}

}  // namespace tambrel::keys

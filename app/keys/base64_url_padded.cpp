#include "keys/base64_url_padded.h"

#include <sodium.h>

#include <algorithm>

#include "keys/byte_text.h"

namespace tambrel::keys {

std::string base64UrlPaddedEncode(base::ByteView bytes) {
    // Written at its final length in one go: grown by its padding afterwards, the text kept
    // about twice the room it needs, and a system holds millions of these (every component of
    // its encrypted paths).
    constexpr int kVariant = sodium_base64_VARIANT_URLSAFE;
    const size_t size = sodium_base64_ENCODED_LEN(bytes.size(), kVariant);
    std::string text(size, '\0');
    sodium_bin2base64(text.data(), size, bytes.data(), bytes.size(), kVariant);
    text.resize(size - 1);  // drop the terminating NUL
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

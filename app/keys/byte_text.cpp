/*
 * Converts bytes to and from two base64 forms through libsodium, with one shared encoder and one
 * shared decoder that differ only by variant. The url reader first normalises its text to the bare
 * form, then uses the same strict decoder.
 */
#include "keys/byte_text.h"

#include <sodium.h>

namespace tambrel::keys {

namespace {

std::string encode(base::ByteView bytes, int variant) {
    const size_t size = sodium_base64_ENCODED_LEN(bytes.size(), variant);
    std::string text(size, '\0');
    sodium_bin2base64(text.data(), size, bytes.data(), bytes.size(), variant);
    text.resize(size - 1);  // drop the terminating NUL
    return text;
}

std::optional<base::Bytes> decode(std::string_view text, int variant) {
    // An upper bound, cut down below: 6 characters reserve 6 bytes and decode to 4.
    base::Bytes out(text.size() / 4 * 3 + 3);
    size_t decoded = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium reports where it stopped instead of failing on leftover
    // characters, so the end must be compared with the text's end.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &decoded,
                          &end, variant) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(decoded);
    return out;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::string base64Encode(base::ByteView bytes) {
    return encode(bytes, sodium_base64_VARIANT_ORIGINAL);
}

std::optional<base::Bytes> base64Decode(std::string_view text) {
    return decode(text, sodium_base64_VARIANT_ORIGINAL);
}

std::string base64UrlEncode(base::ByteView bytes) {
    return encode(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::optional<base::Bytes> base64UrlDecode(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    // Padding is optional: strip what there is (at most two) and decode the bare form.
    size_t pads = 0;
    while (!text.empty() && text.back() == '=' && pads < 2) {
        text.remove_suffix(1);
        ++pads;
    }
    // Padding, when present, must complete a group of four: "AQIDBA==" makes 8 and passes,
    // "AQIDBA=" makes 7 and is refused.
    if (pads > 0 && (text.size() + pads) % 4 != 0) return std::nullopt;
    return decode(text, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

}  // namespace tambrel::keys

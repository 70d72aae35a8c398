#include "core/secret_buffer.h"

#include <sodium.h>

namespace tambrel {

std::string SecretBuffer::toBase64() const {
    const size_t encodedSize = sodium_base64_ENCODED_LEN(size(), sodium_base64_VARIANT_ORIGINAL);
    std::string text(encodedSize, '\0');
    sodium_bin2base64(text.data(), encodedSize, data(), size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(encodedSize - 1);  // the encoder writes a terminating NUL
    return text;
}

std::optional<SecretBuffer> SecretBuffer::fromBase64(std::string_view text) {
    if (sodium_init() < 0) return std::nullopt;
    // Decoded size is at most 3/4 of the text; decode into guarded memory of that size and copy
    // the exact length into a second guarded buffer, so no plain copy ever exists.
    SecretBuffer scratch(text.size() / 4 * 3 + 3);
    size_t decoded = 0;
    const char* end = nullptr;
    if (sodium_base642bin(scratch.data(), scratch.size(), text.data(), text.size(), nullptr,
                          &decoded, &end, sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    if (end != text.data() + text.size()) return std::nullopt;  // trailing characters
    return scratch.slice(0, decoded);
}

void wipeString(std::string& text) {
    if (!text.empty()) sodium_memzero(text.data(), text.size());
    text.clear();
    text.shrink_to_fit();
}

}  // namespace tambrel

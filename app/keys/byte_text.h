#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace tambrel::keys {

// The byte texts of the keys subsystem: standard base64 with padding (key blobs, envelopes,
// delegations) and base64url without padding (credential ids, locators, signatures).

[[nodiscard]] std::string base64Encode(base::ByteView bytes);
// Strict: standard alphabet, correct padding, nothing else. None otherwise.
[[nodiscard]] std::optional<base::Bytes> base64Decode(std::string_view text);

[[nodiscard]] std::string base64UrlEncode(base::ByteView bytes);
// Accepts surrounding white space and missing or present "=" padding; none for anything else.
[[nodiscard]] std::optional<base::Bytes> base64UrlDecode(std::string_view text);

}  // namespace tambrel::keys

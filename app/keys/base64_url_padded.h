#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace tambrel::keys {

// The third byte text beside those of byte_text.h: base64url *with* "=" padding, the form of
// encrypted path components. Reading also takes the text without its padding (older writers
// and other devices drop it), but nothing else: no white space, no standard alphabet, no
// misplaced or surplus "=".

[[nodiscard]] std::string base64UrlPaddedEncode(base::ByteView bytes);
[[nodiscard]] std::optional<base::Bytes> base64UrlPaddedDecode(std::string_view text);

}  // namespace tambrel::keys

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "images/image_enums.h"

namespace tambrel::bridge {
struct NativeHooks;
}

namespace tambrel::images {

// The format of stored bytes: the content's signature (HEIF/AVIF brand, PNG, JPEG, WebP), else
// the file name's extension (lower-cased), else jpeg. Never fails.
[[nodiscard]] ImageFormat detectImageFormat(std::string_view fileName, std::string_view bytes);

// The media type of bytes by signature alone: "image/jpeg", "image/png", "image/gif",
// "image/webp", "image/avif", "image/heic", or none.
[[nodiscard]] std::optional<std::string> sniffImageMimeType(std::string_view bytes);

// The format of a downloaded picture by its first bytes; none under 12 bytes or for anything
// the store does not keep.
[[nodiscard]] std::optional<ImageFormat> sniffImageFormat(std::string_view bytes);

// The extension to save a downloaded picture under, from its content type when that names a
// known one, else from the URL's path; "webp" when neither does.
[[nodiscard]] std::string imageFileExtension(std::string_view url,
                                             std::optional<std::string_view> contentType);

// The content id of bytes: the first 8 bytes of their SHA-256 as 16 lower-case hex digits. The
// second form hashes through the native library once its hooks are installed (in process
// until then); both give the same text.
[[nodiscard]] std::string imageHashKey(std::string_view bytes);
[[nodiscard]] std::string imageHashKey(std::string_view bytes, const bridge::NativeHooks& hooks);

}  // namespace tambrel::images

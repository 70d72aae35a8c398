#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tambrel::images {

// The enumerations of the picture subsystem. Each is stored by its member name exactly as written
// here (nameOf); parse functions accept exactly those names and nothing else (no other case, no
// positions).

// What a picture is for its owner. `Mask` is a card mask whose transparency is the mask.
enum class ImageRole { Avatar, Card, Banner, Attachment, Mask };
// Encoding of stored bytes.
enum class ImageFormat { Png, Jpeg, Webp, Heic, Avif };
enum class ImageQualityMode { Lossless, Lossy };
// The encodings the user prefers for lossless and for lossy imports.
enum class LosslessFormatChoice { AsIs, Webp, Avif };
enum class LossyFormatChoice { Webp, Jpeg, Avif };
// Where published pictures are sent: a broker the user runs, or the linked image-host account.
enum class ImageStore { TambrelBroker, MossVane };
// Sizes for pictures inlined into shared documents.
enum class InlineImageSlot { Portrait, Banner };

inline constexpr std::array kAllImageRoles = {ImageRole::Avatar, ImageRole::Card, ImageRole::Banner,
                                              ImageRole::Attachment, ImageRole::Mask};
inline constexpr std::array kAllImageFormats = {
    ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Webp, ImageFormat::Heic, ImageFormat::Avif};

[[nodiscard]] std::string_view nameOf(ImageRole role);
[[nodiscard]] std::string_view nameOf(ImageFormat format);
[[nodiscard]] std::string_view nameOf(ImageQualityMode mode);
[[nodiscard]] std::string_view nameOf(LosslessFormatChoice choice);
[[nodiscard]] std::string_view nameOf(LossyFormatChoice choice);
[[nodiscard]] std::string_view nameOf(ImageStore store);
[[nodiscard]] std::string_view nameOf(InlineImageSlot slot);

[[nodiscard]] std::optional<ImageRole> parseImageRole(std::string_view name);
[[nodiscard]] std::optional<ImageFormat> parseImageFormat(std::string_view name);
[[nodiscard]] std::optional<ImageQualityMode> parseImageQualityMode(std::string_view name);
[[nodiscard]] std::optional<LosslessFormatChoice> parseLosslessFormatChoice(std::string_view name);
[[nodiscard]] std::optional<LossyFormatChoice> parseLossyFormatChoice(std::string_view name);

// "png", "jpg", "webp", "heic", "avif".
[[nodiscard]] std::string_view fileExtension(ImageFormat format);
// "image/png", "image/jpeg", "image/webp", "image/heic", "image/avif".
[[nodiscard]] std::string_view mediaType(ImageFormat format);

// The size an inlined picture is fitted to (512 for portraits, 1920 for banners) and the widths
// an animated one is tried at, largest first.
[[nodiscard]] int inlineSize(InlineImageSlot slot);
[[nodiscard]] std::array<int, 3> inlineWidths(InlineImageSlot slot);

}  // namespace tambrel::images

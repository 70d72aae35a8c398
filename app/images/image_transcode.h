#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "images/image_enums.h"
#include "images/rgba_image.h"

namespace tambrel::images {

// The picture operations of imports and shared documents. Everything here is a pure function of
// its inputs, made to run on a background worker: bytes in, bytes out, no QObject touched.

// What the import settings decide for one import.
struct ImageImportSettings {
    ImageQualityMode qualityMode = ImageQualityMode::Lossy;
    LosslessFormatChoice losslessFormat = LosslessFormatChoice::AsIs;
    LossyFormatChoice lossyFormat = LossyFormatChoice::Jpeg;
    int lossyQuality = 85;
};

// The bytes to store for an import, their format and pixel size, and the substitute tag that
// becomes the record's wasStubbedFrom when a WebP or AVIF wish was stored as JPEG or PNG.
struct PreparedImage {
    std::string bytes;
    ImageFormat format = ImageFormat::Jpeg;
    int width = 0;
    int height = 0;
    std::optional<std::string> stubbedFrom;
};

// The longest side a re-encoded import keeps: 1024 for avatars and card art, 1920 for banners
// and attachments, 512 for masks.
[[nodiscard]] int maxLongestSide(ImageRole role);

// Keeps the bytes unchanged (keepAsIs), or decodes every frame, shrinks it to the role's longest
// side and encodes JPEG at the clamped quality (lossy, first frame) or PNG (lossless; an animated
// PNG for several frames). Throws FormatError "Unable to decode picked image" when the bytes do
// not decode.
[[nodiscard]] PreparedImage prepareImportImage(std::string bytes,
                                               const ImageImportSettings& settings,
                                               std::string_view fileName, bool keepAsIs,
                                               ImageRole role);

// The picture shrunk (bicubic) so its longer side is at most `longestSide`; never enlarged.
[[nodiscard]] RgbaImage downscaleToFit(const RgbaImage& picture, int longestSide);

// The frames of the bytes (at most maxFrames), EXIF orientation applied; empty when they do not
// decode. Each frame is shrunk to `longestSide` (0: kept) as soon as it is decoded, so an
// animation of large frames is never held whole at full size.
inline constexpr int kMaxDecodedFrames = 1000;
[[nodiscard]] std::vector<RgbaImage> decodeFrames(std::string_view bytes, int longestSide = 0,
                                                  int maxFrames = kMaxDecodedFrames);
[[nodiscard]] std::optional<RgbaImage> decodeFirstFrame(std::string_view bytes);

// JPEG at quality 1..100 (clamped). Transparent parts come out black.
[[nodiscard]] std::string encodeJpeg(const RgbaImage& picture, int quality);

// The public copy of a picture: the bytes and their content type.
struct UploadBytes {
    std::string bytes;
    std::string contentType;
    bool operator==(const UploadBytes&) const = default;
};

// The public copy for an image host: shrunk (bicubic) so its longer side is at most
// `longestSide`, then PNG when the picture has an alpha channel, else JPEG at the clamped
// quality. A picture already within the side keeps its bytes and content type, except that what
// could identify the user goes: PNG text and EXIF chunks are cut out, a JPEG with EXIF, XMP,
// IPTC or comments is encoded again (its orientation applied), and any other format is encoded
// again. Bytes that do not decode come back unchanged.
[[nodiscard]] UploadBytes downscaleForUpload(std::string bytes, std::string contentType,
                                             int longestSide, int quality);

// The PNG without its tEXt, zTXt, iTXt and eXIf chunks; none when it is no well-formed PNG.
[[nodiscard]] std::optional<std::string> pngWithoutTextChunks(std::string_view png);

// Whether a JPEG carries EXIF/XMP (APP1), IPTC (APP13) or comment segments before its image.
[[nodiscard]] bool jpegHasMetadata(std::string_view jpeg);

// The pixel size the bytes' header announces; (0, 0) when it cannot be read.
[[nodiscard]] PixelSize imageDimensions(std::string_view bytes);

// Base64 of a 96 x 96 PNG cut from the centre of the first frame (shorter side scaled to 96,
// nearest-neighbour); the empty text when the bytes do not decode.
[[nodiscard]] std::string thumbnailPngBase64(std::string_view bytes);
// The same from a decoded picture; the empty text for an empty one.
[[nodiscard]] std::string thumbnailPngBase64(const RgbaImage& picture);

// The first frame decoded by the image plugin at a reduced size: no wider than `maxWidth`, the
// height by the same factor (both rounded). The plugin scales while it decodes where it can
// (JPEG), so a picture too large to decode whole still gives its small copy. None when the bytes
// do not decode.
[[nodiscard]] std::optional<RgbaImage> decodeScaledToWidth(std::string_view bytes, int maxWidth);

// The longest base64 text a shared document inlines: that of 10 MiB.
inline constexpr size_t kInlineBase64Cap = 13981016;

// The picture as base64 JPEG for a shared document: portraits cut to their centred square, then
// tried at (size, 80), (size, 60) and (2 * size / 3, 60), narrowing wider pictures
// (nearest-neighbour), and the first within the cap returned; none when no try fits.
[[nodiscard]] std::optional<std::string> inlineJpegBase64(const RgbaImage& picture,
                                                          InlineImageSlot slot);

// An animated GIF as base64 for a shared document: the frames of the bytes (none unless they are
// a GIF of two frames or more), portraits cut to their centred square, then narrowed to each of
// the slot's inline widths in turn (nearest-neighbour, wider pictures only) and encoded again;
// the first within the cap is returned, none when no width fits.
[[nodiscard]] std::optional<std::string> inlineGifBase64(std::string_view bytes,
                                                         InlineImageSlot slot);

}  // namespace tambrel::images

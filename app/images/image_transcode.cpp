/*
 * Turns encoded picture bytes into the copies that are stored, uploaded, shown as thumbnails or
 * inlined in documents. Qt decodes and writes JPEG, while PNG and GIF go through this namespace's
 * own writers. Between those ends a picture travels as premultiplied RGBA in an RgbaImage:
 * fromQImage copies it in from Qt and asQImage lends it back. Bytes that do not decode are
 * answered differently by purpose: an import throws, an upload returns its input, and the
 * thumbnail and inline functions give an empty result. No state is kept between calls.
 */
#include "images/image_transcode.h"

#include <QtCore/QBuffer>
#include <QtCore/QByteArray>
#include <QtGui/QImage>
#include <QtGui/QImageReader>
#include <QtGui/QImageWriter>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/errors.h"
#include "images/gif_writer.h"
#include "images/image_format.h"
#include "images/png_writer.h"

namespace tambrel::images {

namespace {

// Both import paths, kept as is and encoded again, fail with this same sentence.
constexpr const char* kUndecodable = "Unable to decode picked image";

QByteArray view(std::string_view bytes) {
    // A deep copy: QBuffer wants a QByteArray it can hold, and the caller's bytes may go.
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

// Rows are copied one by one through constScanLine, so the result is tightly packed whatever
// stride the QImage has. Later steps rely on that when they index pixels by width * 4.
RgbaImage fromQImage(const QImage& source, int delayMs) {
    const QImage image = source.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    RgbaImage out = RgbaImage::blank(image.width(), image.height());
    out.delayMs = delayMs;
    const size_t rowBytes = size_t(image.width()) * 4;
    for (int y = 0; y < image.height(); ++y) {
        std::memcpy(&out.pixels[size_t(y) * rowBytes], image.constScanLine(y), rowBytes);
    }
    return out;
}

// A view of the pixels as a QImage; valid while `picture` lives unchanged.
QImage asQImage(const RgbaImage& picture) {
    // The stride is passed explicitly because the rows are packed at four bytes a pixel. Qt
    // neither copies nor owns this buffer.
    return QImage(picture.pixels.data(), picture.width, picture.height, picture.width * 4,
                  QImage::Format_RGBA8888_Premultiplied);
}

std::string base64(std::string_view bytes) {
    return QByteArray(bytes.data(), qsizetype(bytes.size())).toBase64().toStdString();
}

// A lossy import is written as JPEG whatever was chosen, so a tag is needed just for the two
// choices that JPEG stands in for.
std::optional<std::string> lossyTag(LossyFormatChoice choice) {
    switch (choice) {
        case LossyFormatChoice::Webp:
            return "webp_lossy";
        case LossyFormatChoice::Avif:
            return "avif_lossy";
        case LossyFormatChoice::Jpeg:
            return std::nullopt;
    }
    return std::nullopt;
}

// AsIs names no particular format, so the PNG stored for it replaces nothing and gets no tag.
std::optional<std::string> losslessTag(LosslessFormatChoice choice) {
    switch (choice) {
        case LosslessFormatChoice::Webp:
            return "webp_lossless";
        case LosslessFormatChoice::Avif:
            return "avif_lossless";
        case LosslessFormatChoice::AsIs:
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

// The switch has no default case, so a compiler can warn when a role is added without a limit. The
// value after it serves a role outside the enum.
int maxLongestSide(ImageRole role) {
    switch (role) {
        case ImageRole::Avatar:
        case ImageRole::Card:
            return 1024;
        case ImageRole::Banner:
        case ImageRole::Attachment:
            return 1920;
        case ImageRole::Mask:
            return 512;
    }
    return 1024;
}

RgbaImage downscaleToFit(const RgbaImage& picture, int longestSide) {
    const PixelSize size = fitWithin(picture.width, picture.height, longestSide);
    // A picture that already fits is returned with its pixels untouched, which avoids the
    // softening of a needless resample.
    if (size.width == picture.width && size.height == picture.height) return picture;
    return resizeBicubic(picture, size.width, size.height);
}

std::vector<RgbaImage> decodeFrames(std::string_view bytes, int longestSide, int maxFrames) {
    std::vector<RgbaImage> frames;
    QByteArray data = view(bytes);
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The stored copy carries no metadata, so the orientation a camera recorded is applied now.
    reader.setAutoTransform(true);
    while (int(frames.size()) < maxFrames) {
        const QImage image = reader.read();
        // A null image means the end or a frame that cannot be read. Frames decoded before it are
        // kept, so a damaged animation still gives its readable beginning.
        if (image.isNull()) break;
        // The delay is asked for after the read because it belongs to the frame just delivered. Qt
        // may answer with a negative number, which becomes 0.
        RgbaImage frame = fromQImage(image, std::max(0, reader.nextImageDelay()));
        if (longestSide > 0) frame = downscaleToFit(frame, longestSide);
        frames.push_back(std::move(frame));
        // A format without animation stops after one frame, even if its reader would agree to be
        // read again.
        if (!reader.supportsAnimation() || !reader.canRead()) break;
    }
    return frames;
}

std::optional<RgbaImage> decodeFirstFrame(std::string_view bytes) {
    // Side 0 keeps the full size, and the limit of one frame spares decoding the rest of an
    // animation.
    std::vector<RgbaImage> frames = decodeFrames(bytes, 0, 1);
    if (frames.empty()) return std::nullopt;
    return std::move(frames.front());
}

std::string encodeJpeg(const RgbaImage& picture, int quality) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(std::clamp(quality, 1, 100));
    // JPEG has no alpha channel, so the pixels are converted to an opaque format before writing.
    const QImage flat = asQImage(picture).convertToFormat(QImage::Format_RGB32);
    // A failed write throws, so no caller carries on with missing or partial output.
    if (!writer.write(flat)) {
        throw StateError(QStringLiteral("JPEG encoding failed: ") + writer.errorString());
    }
    return out.toStdString();
}

PixelSize imageDimensions(std::string_view bytes) {
    QByteArray data = view(bytes);
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The size comes from the header without decoding the pixels, so a picture can have valid
    // dimensions here and still fail to decode later.
    const QSize size = reader.size();
    if (!size.isValid()) return {0, 0};
    return {size.width(), size.height()};
}

// Walks the chunks and copies those that stay, whole and with their checksums, so nothing has to
// be recomputed. A chunk takes 12 bytes besides its data (length 4, type 4, checksum 4): a tEXt
// chunk with 5 data bytes is skipped by moving 17 bytes on.
std::optional<std::string> pngWithoutTextChunks(std::string_view png) {
    static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
    if (png.substr(0, 8) != kSignature) return std::nullopt;
    std::string out(kSignature);
    size_t at = 8;
    while (at < png.size()) {
        // This check must come first: it keeps the header reads inside the bytes and stops the
        // subtraction for the length check below from wrapping around.
        if (png.size() - at < 12) return std::nullopt;
        const auto byte = [&](size_t i) { return uint32_t(static_cast<unsigned char>(png[i])); };
        const uint64_t length =
            (byte(at) << 24) | (byte(at + 1) << 16) | (byte(at + 2) << 8) | byte(at + 3);
        // The length is compared with what remains rather than added to the position, so a huge
        // announced length cannot overflow the sum.
        if (length > png.size() - at - 12) return std::nullopt;
        const std::string_view type = png.substr(at + 4, 4);
        const size_t chunkSize = size_t(length) + 12;
        if (type != "tEXt" && type != "zTXt" && type != "iTXt" && type != "eXIf") {
            out.append(png.substr(at, chunkSize));
        }
        at += chunkSize;
        // Whatever follows IEND is left out of the copy.
        if (type == "IEND") break;
    }
    return out;
}

bool jpegHasMetadata(std::string_view jpeg) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(jpeg[i]); };
    if (jpeg.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return false;
    size_t at = 2;
    // Four bytes must remain for a marker and its length, so the reads in the loop stay inside the
    // data.
    while (at + 4 <= jpeg.size()) {
        if (byte(at) != 0xFF) return false;
        const unsigned char marker = byte(at + 1);
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return false;  // the image data starts
        if (marker == 0xE1 || marker == 0xED || marker == 0xFE) return true;
        // The length field counts its own two bytes but not the marker, so a value below 2 is
        // malformed. A length of 16 puts the next marker 18 bytes further on.
        const size_t length = (size_t(byte(at + 2)) << 8) | byte(at + 3);
        if (length < 2) return false;
        at += 2 + length;
    }
    return false;
}

// Decodes first, then chooses between three ways out: the input unchanged, the input with PNG
// chunks cut out, or a new encoding at full or reduced size. The string is moved from just as the
// function returns, so the checks in between can still read it.
UploadBytes downscaleForUpload(std::string bytes, std::string contentType, int longestSide,
                               int quality) {
    QByteArray data = view(bytes);
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize announced = reader.size();
    const int announcedLongest =
        announced.isValid() ? std::max(announced.width(), announced.height()) : 0;
    // A much larger picture is decoded at twice the target first (the JPEG decoder scales while
    // it decodes, far cheaper than a full decode); the bicubic step below makes the final size.
    if (announcedLongest > 2 * longestSide && longestSide > 0) {
        // For 8000 x 4000 and a target of 1000, pre is 2000 / 8000 = 0.25 and the reader delivers
        // 2000 x 1000. Twice the target leaves the bicubic step enough detail to work from.
        const double pre = 2.0 * longestSide / announcedLongest;
        reader.setScaledSize(QSize(std::max(1, int(std::lround(announced.width() * pre))),
                                   std::max(1, int(std::lround(announced.height() * pre)))));
    }
    const QImage decoded = reader.read();
    if (decoded.isNull()) return {std::move(bytes), std::move(contentType)};
    // Asked of the decoded image, because after fromQImage the pixels have an alpha channel in any
    // case and the answer would be lost.
    const bool alpha = decoded.hasAlphaChannel();
    // The sides that count are the picture's own, not those of the cheaper decode.
    const double shrunk = announcedLongest > 0
                              ? double(std::max(decoded.width(), decoded.height())) /
                                    double(announcedLongest)
                              : 1.0;
    const int longest = announcedLongest > 0 ? announcedLongest
                                             : std::max(decoded.width(), decoded.height());
    auto encode = [&](const RgbaImage& picture) -> UploadBytes {
        if (alpha) return {encodePng(picture), "image/png"};
        return {encodeJpeg(picture, std::clamp(quality, 1, 100)), "image/jpeg"};
    };
    // In this branch no reduced decode has taken place, since that needs a side more than twice
    // the target. So decoded has the full size and can be encoded directly.
    if (longestSide >= longest) {
        const std::optional<ImageFormat> format = sniffImageFormat(bytes);
        if (format == ImageFormat::Png) {
            // A PNG whose chunks cannot be walked gives none here and falls through to the fresh
            // encoding below.
            if (std::optional<std::string> clean = pngWithoutTextChunks(bytes)) {
                return {std::move(*clean), std::move(contentType)};
            }
        } else if (format == ImageFormat::Jpeg && !jpegHasMetadata(bytes)) {
            return {std::move(bytes), std::move(contentType)};
        }
        return encode(fromQImage(decoded, 0));
    }
    const double scale = double(longestSide) / double(longest);
    // Dividing by shrunk undoes the reduced decode, and scale then leads to the target. For 8000 x
    // 4000 and 1000, shrunk is 0.25 and scale 0.125, so 2000 / 0.25 * 0.125 gives 1000 and the
    // height becomes 500. The lower bound of 1 keeps a very thin picture from vanishing.
    const int width = std::max(1, int(std::lround(decoded.width() / shrunk * scale)));
    const int height = std::max(1, int(std::lround(decoded.height() / shrunk * scale)));
    return encode(resizeBicubic(fromQImage(decoded, 0), width, height));
}

PreparedImage prepareImportImage(std::string bytes, const ImageImportSettings& settings,
                                 std::string_view fileName, bool keepAsIs, ImageRole role) {
    PreparedImage prepared;
    if (keepAsIs) {
        // Measured before the bytes are moved into the result.
        const PixelSize size = imageDimensions(bytes);
        // Kept as is, but still a picture: a file that is none is never stored.
        if (size.width <= 0 || size.height <= 0) throw FormatError(kUndecodable);
        prepared.format = detectImageFormat(fileName, bytes);
        prepared.width = size.width;
        prepared.height = size.height;
        prepared.bytes = std::move(bytes);
        return prepared;
    }
    const int longest = maxLongestSide(role);
    // A JPEG holds one frame, so a lossy import never decodes the rest of an animation.
    const bool lossy = settings.qualityMode == ImageQualityMode::Lossy;
    const std::vector<RgbaImage> frames =
        decodeFrames(bytes, longest, lossy ? 1 : kMaxDecodedFrames);
    if (frames.empty()) throw FormatError(kUndecodable);
    if (lossy) {
        prepared.bytes = encodeJpeg(frames.front(), std::clamp(settings.lossyQuality, 1, 100));
        prepared.format = ImageFormat::Jpeg;
        prepared.stubbedFrom = lossyTag(settings.lossyFormat);
    } else {
        prepared.bytes = encodePng(frames);
        prepared.format = ImageFormat::Png;
        prepared.stubbedFrom = losslessTag(settings.losslessFormat);
    }
    // Taken from the frame after shrinking and turning, so the recorded size is that of the stored
    // bytes and not of the input.
    prepared.width = frames.front().width;
    prepared.height = frames.front().height;
    return prepared;
}

std::string thumbnailPngBase64(std::string_view bytes) {
    const std::optional<RgbaImage> frame = decodeFirstFrame(bytes);
    if (!frame) return {};
    return thumbnailPngBase64(*frame);
}

std::optional<RgbaImage> decodeScaledToWidth(std::string_view bytes, int maxWidth) {
    QByteArray data = view(bytes);
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // The scaled size must be set before read to have an effect. For 1000 x 333 and a width of 192
    // the factor is 0.192, and the height 63.9 is rounded to 64.
    if (size.isValid() && size.width() > maxWidth && maxWidth > 0) {
        const double factor = double(maxWidth) / size.width();
        reader.setScaledSize(
            QSize(maxWidth, std::max(1, int(std::lround(size.height() * factor)))));
    }
    const QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    RgbaImage picture = fromQImage(image, 0);
    if (picture.isEmpty()) return std::nullopt;
    return picture;
}

std::string thumbnailPngBase64(const RgbaImage& picture) {
    const RgbaImage* frame = &picture;
    // An empty picture must leave here, since its shorter side of 0 would be a divisor below.
    if (frame->isEmpty()) return {};
    constexpr int kSide = 96;
    const int shorter = std::min(frame->width, frame->height);
    // For 300 x 150 the shorter side is 150, so the picture becomes 192 x 96 and the cut starts at
    // x = 48. The lower bound of 96 keeps the square inside the scaled picture even after
    // rounding.
    const int width = std::max(kSide, int(std::lround(double(frame->width) * kSide / shorter)));
    const int height = std::max(kSide, int(std::lround(double(frame->height) * kSide / shorter)));
    const RgbaImage scaled = resizeNearest(*frame, width, height);
    const RgbaImage square =
        cropImage(scaled, (scaled.width - kSide) / 2, (scaled.height - kSide) / 2, kSide, kSide);
    return base64(encodePng(square));
}

std::optional<std::string> inlineJpegBase64(const RgbaImage& picture, InlineImageSlot slot) {
    if (picture.isEmpty()) return std::nullopt;
    const RgbaImage base = slot == InlineImageSlot::Portrait ? centreSquare(picture) : picture;
    const int size = inlineSize(slot);
    const struct {
        int width;
        int quality;
    } tries[] = {{size, 80}, {size, 60}, {2 * size / 3, 60}};
    for (const auto& attempt : tries) {
        // Each try starts again from base, so the losses of one try do not add to the next.
        RgbaImage candidate = base;
        if (candidate.width > attempt.width) {
            const int height = std::max(
                1, int(std::lround(double(candidate.height) * attempt.width / candidate.width)));
            candidate = resizeNearest(candidate, attempt.width, height);
        }
        std::string text = base64(encodeJpeg(candidate, attempt.quality));
        // The cap applies to the base64 text, not the JPEG: 10485760 bytes make 3495254 groups of
        // three, the last one padded, and four characters for each give 13981016.
        if (text.size() <= kInlineBase64Cap) return text;
    }
    return std::nullopt;
}

std::optional<std::string> inlineGifBase64(std::string_view bytes, InlineImageSlot slot) {
    if (sniffImageMimeType(bytes) != "image/gif") return std::nullopt;
    std::vector<RgbaImage> frames = decodeFrames(bytes);
    if (frames.size() < 2) return std::nullopt;
    if (slot == InlineImageSlot::Portrait) {
        for (auto& frame : frames) {
            // Cutting yields a new picture, so the frame's own delay is saved and put back; the
            // animation's timing must not depend on what centreSquare sets. The narrowing below
            // does the same.
            const int delay = frame.delayMs;
            frame = centreSquare(frame);
            frame.delayMs = delay;
        }
    }
    for (const int width : inlineWidths(slot)) {
        // A fresh copy of the unscaled frames for each width, so a later try is not resampled from
        // an already narrowed one.
        std::vector<RgbaImage> candidate = frames;
        if (candidate.front().width > width) {
            // One height, computed from the first frame, serves all the frames, so they leave the
            // loop with equal sizes.
            const int height = std::max(1, int(std::lround(double(candidate.front().height) *
                                                           width / candidate.front().width)));
            for (auto& frame : candidate) {
                const int delay = frame.delayMs;
                frame = resizeNearest(frame, width, height);
                frame.delayMs = delay;
            }
        }
        std::string text = base64(encodeGif(candidate));
        if (text.size() <= kInlineBase64Cap) return text;
    }
    return std::nullopt;
}

}  // namespace tambrel::images

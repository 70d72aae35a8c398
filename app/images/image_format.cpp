/*
 * Recognises picture formats from their leading bytes, picks the extension for a downloaded
 * picture and derives a short content id. The three detectors share the signature helpers but
 * differ in the brands they accept, the length they demand and what happens without a match:
 * detectImageFormat falls back to the file name and then to JPEG, while the two sniffers return
 * none. The hashing form that takes hooks drops back to the in-process form when the native side
 * gives nothing usable.
 */
#include "images/image_format.h"

#include <QtCore/QByteArray>
#include <QtCore/QCryptographicHash>
#include <algorithm>
#include <array>
#include <cctype>

#include "base/bytes.h"
#include "bridge/native_client.h"

namespace tambrel::images {

namespace {

// The length test comes first because substr throws when the offset lies past the end; input that
// is too short simply does not match.
bool hasAt(std::string_view bytes, size_t offset, std::string_view pattern) {
    return bytes.size() >= offset + pattern.size() &&
           bytes.substr(offset, pattern.size()) == pattern;
}

// The cast to unsigned char matters: tolower is undefined for negative values, which bytes above
// 0x7F become where char is signed.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

constexpr std::string_view kPngSignature("\x89PNG", 4);
constexpr std::string_view kJpegSignature("\xFF\xD8\xFF", 3);

// Bytes 8..11 of an ISO base-media "ftyp" box, or none.
std::optional<std::string_view> ftypBrand(std::string_view bytes) {
    // Twelve bytes are four of box size, four of "ftyp" and four of brand. The box size itself is
    // not looked at.
    if (bytes.size() < 12 || !hasAt(bytes, 4, "ftyp")) return std::nullopt;
    return bytes.substr(8, 4);
}

template <size_t N>
bool oneOf(std::string_view value, const std::array<std::string_view, N>& options) {
    return std::find(options.begin(), options.end(), value) != options.end();
}

}  // namespace

// Content beats the name, so HEIC bytes called "x.png" give Heic.
ImageFormat detectImageFormat(std::string_view fileName, std::string_view bytes) {
    if (auto brand = ftypBrand(bytes)) {
        if (oneOf(*brand, std::array<std::string_view, 3>{"heic", "heix", "mif1"})) {
            return ImageFormat::Heic;
        }
        // Another brand does not end the search. With "msf1", the name "a.HEIC" still gives Heic
        // below, while an empty name ends at Jpeg.
        if (*brand == "avif") return ImageFormat::Avif;
    }
    // Eight bytes are required although four are compared, so a bare four-byte prefix is left to
    // the file name.
    if (bytes.size() >= 8 && hasAt(bytes, 0, kPngSignature)) return ImageFormat::Png;
    if (hasAt(bytes, 0, kJpegSignature)) return ImageFormat::Jpeg;
    if (bytes.size() >= 12 && hasAt(bytes, 0, "RIFF") && hasAt(bytes, 8, "WEBP")) {
        return ImageFormat::Webp;
    }
    const std::string name = lower(fileName);
    if (name.ends_with(".heic")) return ImageFormat::Heic;
    if (name.ends_with(".avif")) return ImageFormat::Avif;
    if (name.ends_with(".png")) return ImageFormat::Png;
    if (name.ends_with(".webp")) return ImageFormat::Webp;
    return ImageFormat::Jpeg;
}

std::optional<std::string> sniffImageMimeType(std::string_view bytes) {
    if (hasAt(bytes, 0, kJpegSignature)) return "image/jpeg";
    if (hasAt(bytes, 0, kPngSignature)) return "image/png";
    // The shared prefix covers both GIF87a and GIF89a.
    if (hasAt(bytes, 0, "GIF8")) return "image/gif";
    if (hasAt(bytes, 0, "RIFF") && hasAt(bytes, 8, "WEBP")) return "image/webp";
    if (auto brand = ftypBrand(bytes)) {
        // The sequence brand "avis" has a media type here but no format in sniffImageFormat.
        if (*brand == "avif" || *brand == "avis") return "image/avif";
        if (oneOf(*brand, std::array<std::string_view, 4>{"heic", "heix", "mif1", "msf1"})) {
            return "image/heic";
        }
    }
    return std::nullopt;
}

std::optional<ImageFormat> sniffImageFormat(std::string_view bytes) {
    // The floor applies to every format, so a three-byte JPEG prefix that sniffImageMimeType
    // accepts gives none here.
    if (bytes.size() < 12) return std::nullopt;
    if (hasAt(bytes, 0, kPngSignature)) return ImageFormat::Png;
    if (hasAt(bytes, 0, kJpegSignature)) return ImageFormat::Jpeg;
    if (hasAt(bytes, 0, "RIFF") && hasAt(bytes, 8, "WEBP")) return ImageFormat::Webp;
    if (auto brand = ftypBrand(bytes)) {
        // "hevc" and "hevx" are accepted here alone; the other two detectors do not list them.
        if (oneOf(*brand, std::array<std::string_view, 6>{"heic", "heix", "hevc", "hevx", "mif1",
                                                          "msf1"})) {
            return ImageFormat::Heic;
        }
        if (*brand == "avif") return ImageFormat::Avif;
    }
    return std::nullopt;
}

std::string imageFileExtension(std::string_view url, std::optional<std::string_view> contentType) {
    if (contentType) {
        const std::string type = lower(*contentType);
        // Searching inside the text lets a type with parameters, such as "image/png; q=1", still
        // match.
        if (type.find("png") != std::string::npos) return "png";
        if (type.find("jpeg") != std::string::npos || type.find("jpg") != std::string::npos) {
            return "jpg";
        }
        if (type.find("gif") != std::string::npos) return "gif";
        if (type.find("webp") != std::string::npos) return "webp";
    }
    // The query goes first, or "PIC.JPEG?size=2.5" would yield "5" as its extension. Without a
    // '?', find returns npos and the whole URL is kept.
    const std::string_view path = url.substr(0, url.find('?'));
    const size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) return "webp";
    const std::string ext = lower(path.substr(dot + 1));
    if (ext == "jpeg" || ext == "jpg") return "jpg";
    if (ext == "webp" || ext == "png" || ext == "gif") return ext;
    return "webp";
}

std::string imageHashKey(std::string_view bytes) {
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(bytes.data(), qsizetype(bytes.size())), QCryptographicHash::Sha256);
    return digest.left(8).toHex().toStdString();
}

std::string imageHashKey(std::string_view bytes, const bridge::NativeHooks& hooks) {
    if (!hooks.nativeCryptoSyncHook) return imageHashKey(bytes);
    const base::Bytes digest =
        hooks.nativeCryptoSyncHook(bridge::CryptoOp::Sha256, base::as_bytes(bytes), {}, 0, true);
    // A digest under eight bytes counts as a failed native call; this also keeps first(8) within
    // range.
    if (digest.size() < 8) return imageHashKey(bytes);
    return base::to_hex(base::ByteView(digest).first(8));
}

}  // namespace tambrel::images

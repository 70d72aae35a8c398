/*
 * Turns the picture enumerations into their stored names and back, and gives formats their file
 * extension and media type. A name function and the parse function for the same enumeration read
 * one shared constexpr table, so a name written by the first is accepted by the second. Extensions
 * and media types come from switches instead, because they differ from the stored names. The
 * functions keep no state, and the views they return point at string literals, which stay valid
 * for the whole run.
 */
#include "images/image_enums.h"

#include <utility>

namespace tambrel::images {

namespace {

// One table per enumeration, in declaration order: the stored name of each member.
template <typename E, size_t N>
using Names = std::array<std::pair<E, std::string_view>, N>;

// The number in the type must equal the count of rows. Too many rows fail to compile, but too few
// leave filler rows that pair the enumeration's zero value with an empty name, so that parsing ""
// would succeed. A member without a row still compiles and gets an empty name.
constexpr Names<ImageRole, 5> kRoles{{{ImageRole::Avatar, "avatar"},
                                      {ImageRole::Card, "card"},
                                      {ImageRole::Banner, "banner"},
                                      {ImageRole::Attachment, "attachment"},
                                      {ImageRole::Mask, "mask"}}};
constexpr Names<ImageFormat, 5> kFormats{{{ImageFormat::Png, "png"},
                                          {ImageFormat::Jpeg, "jpeg"},
                                          {ImageFormat::Webp, "webp"},
                                          {ImageFormat::Heic, "heic"},
                                          {ImageFormat::Avif, "avif"}}};
constexpr Names<ImageQualityMode, 2> kModes{
    {{ImageQualityMode::Lossless, "lossless"}, {ImageQualityMode::Lossy, "lossy"}}};
// These texts are matched byte for byte, so "asis" is not "asIs". "webp" also appears in other
// tables; a stored text has meaning only together with the enumeration it is parsed as.
constexpr Names<LosslessFormatChoice, 3> kLossless{{{LosslessFormatChoice::AsIs, "asIs"},
                                                    {LosslessFormatChoice::Webp, "webp"},
                                                    {LosslessFormatChoice::Avif, "avif"}}};
constexpr Names<LossyFormatChoice, 3> kLossy{{{LossyFormatChoice::Webp, "webp"},
                                              {LossyFormatChoice::Jpeg, "jpeg"},
                                              {LossyFormatChoice::Avif, "avif"}}};
constexpr Names<ImageStore, 2> kStores{
    {{ImageStore::TambrelBroker, "tambrelBroker"}, {ImageStore::MossVane, "mossVane"}}};
constexpr Names<InlineImageSlot, 2> kSlots{
    {{InlineImageSlot::Portrait, "portrait"}, {InlineImageSlot::Banner, "banner"}}};

// A value that has no row, such as one cast from a stray integer, yields an empty view and does
// not throw.
template <typename E, size_t N>
std::string_view lookup(const Names<E, N>& table, E value) {
    for (const auto& [member, name] : table) {
        if (member == value) return name;
    }
    return {};
}

// The comparison is exact: "PNG" or "png " finds nothing.
template <typename E, size_t N>
std::optional<E> find(const Names<E, N>& table, std::string_view name) {
    for (const auto& [member, text] : table) {
        if (text == name) return member;
    }
    return std::nullopt;
}

}  // namespace

std::string_view nameOf(ImageRole role) { return lookup(kRoles, role); }
std::string_view nameOf(ImageFormat format) { return lookup(kFormats, format); }
std::string_view nameOf(ImageQualityMode mode) { return lookup(kModes, mode); }
std::string_view nameOf(LosslessFormatChoice choice) { return lookup(kLossless, choice); }
std::string_view nameOf(LossyFormatChoice choice) { return lookup(kLossy, choice); }
std::string_view nameOf(ImageStore store) { return lookup(kStores, store); }
std::string_view nameOf(InlineImageSlot slot) { return lookup(kSlots, slot); }

std::optional<ImageRole> parseImageRole(std::string_view name) { return find(kRoles, name); }
std::optional<ImageFormat> parseImageFormat(std::string_view name) { return find(kFormats, name); }
std::optional<ImageQualityMode> parseImageQualityMode(std::string_view name) {
    return find(kModes, name);
}
std::optional<LosslessFormatChoice> parseLosslessFormatChoice(std::string_view name) {
    return find(kLossless, name);
}
std::optional<LossyFormatChoice> parseLossyFormatChoice(std::string_view name) {
    return find(kLossy, name);
}

// Jpeg is where this parts from nameOf: its stored name is "jpeg" but its extension is "jpg", so
// the two are not interchangeable.
std::string_view fileExtension(ImageFormat format) {
    switch (format) {
        case ImageFormat::Png:
            return "png";
        case ImageFormat::Jpeg:
            return "jpg";
        case ImageFormat::Webp:
            return "webp";
        case ImageFormat::Heic:
            return "heic";
        case ImageFormat::Avif:
            return "avif";
    }
    // Reached only by a value that is no member of the enumeration; mediaType falls back to JPEG
    // in the same way, which keeps the pair consistent.
    return "jpg";
}

std::string_view mediaType(ImageFormat format) {
    switch (format) {
        case ImageFormat::Png:
            return "image/png";
        case ImageFormat::Jpeg:
            return "image/jpeg";
        case ImageFormat::Webp:
            return "image/webp";
        case ImageFormat::Heic:
            return "image/heic";
        case ImageFormat::Avif:
            return "image/avif";
    }
    return "image/jpeg";
}

// Whatever is not Portrait takes the banner size.
int inlineSize(InlineImageSlot slot) { return slot == InlineImageSlot::Portrait ? 512 : 1920; }

// Portrait widths start at the full inline size of 512, while banner widths start at 960, half of
// the 1920 that inlineSize gives. Keep the order descending, since callers are told the largest
// comes first.
std::array<int, 3> inlineWidths(InlineImageSlot slot) {
    if (slot == InlineImageSlot::Portrait) return {512, 320, 160};
    return {960, 640, 480};
}

}  // namespace tambrel::images

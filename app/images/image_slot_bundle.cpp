/*
 * Turns the slot bundle of one picture into the blob the mirror carries, and back.
 * encodeImageSlotPayload makes the header text, frameImageBlob puts its length in front and the
 * picture behind, and decodeImageBlob reads both parts again. Encoding keeps the order it is
 * given, so sortIntoBundleOrder has to run first if equal bundles are to give equal text. A
 * tombstone's header is not JSON and makes decodeImageBlob throw, so a reader has to try
 * readImageTombstone before it.
 */
#include "images/image_slot_bundle.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringDecoder>
#include <algorithm>

#include "core/errors.h"
#include "core/json.h"

namespace tambrel::images {

namespace {

// Tied to the uint32_t length and to the shifts from 24 down to 0 in frameImageBlob; they have to
// change together.
constexpr size_t kLengthBytes = 4;

// Compares role names, not enum values, so reordering the enum leaves the order alone. Equal slots
// give false, as sorting requires.
bool bundleOrder(std::string_view ownerA, ImageRole roleA, std::string_view ownerB,
                 ImageRole roleB) {
    if (ownerA != ownerB) return ownerA < ownerB;
    return nameOf(roleA) < nameOf(roleB);
}

// The header length the first four bytes announce, when it fits the blob.
std::optional<uint32_t> headerLength(std::string_view blob) {
    if (blob.size() < kLengthBytes) return std::nullopt;
    uint32_t n = 0;
    for (size_t i = 0; i < kLengthBytes; ++i) {
        // The cast comes first because char may be signed, and a byte of 0x80 or more would then
        // set the upper bits too. Bytes 0, 0, 1, 2 give 258.
        n = (n << 8) | static_cast<uint8_t>(blob[i]);
    }
    // The size is at least 4 here, so the subtraction cannot wrap. A blob of 10 bytes allows a
    // header of up to 6.
    if (n > blob.size() - kLengthBytes) return std::nullopt;
    return n;
}

bool isStrictUtf8(std::string_view text) {
    // Stateless makes a sequence cut off at the end count as an error instead of being kept for a
    // next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder works when its result is taken as a text.
    const QString decoded = decoder.decode(QByteArrayView(text.data(), qsizetype(text.size())));
    return !decoder.hasError();
}

}  // namespace

void sortIntoBundleOrder(std::vector<ImageAsset>& assets) {
    std::stable_sort(assets.begin(), assets.end(), [](const ImageAsset& a, const ImageAsset& b) {
        return bundleOrder(a.ownerId, a.role, b.ownerId, b.role);
    });
}

void sortIntoBundleOrder(std::vector<RemovedSlot>& removed) {
    std::stable_sort(removed.begin(), removed.end(),
                     [](const RemovedSlot& a, const RemovedSlot& b) {
                         return bundleOrder(a.ownerId, a.role, b.ownerId, b.role);
                     });
}

std::string encodeImageSlotPayload(const ImageSlotBundle& bundle) {
    // A tombstone carries the id alone; the bundle's removed slots are not written.
    if (bundle.assets.empty()) return std::string(kImageTombstonePrefix) + bundle.id;
    Json header = bundle.assets.front().toSyncJson();
    if (bundle.assets.size() >= 2) {
        Json slotList = Json::array();
        // The list repeats the first asset, so a reader that finds "slots" needs nothing but the
        // id from the top level.
        for (const ImageAsset& asset : bundle.assets) slotList.push_back(asset.toSyncJson());
        header["slots"] = std::move(slotList);
    }
    if (!bundle.removed.empty()) {
        Json removed = Json::array();
        for (const RemovedSlot& slot : bundle.removed) {
            Json item = Json::object();
            item["ownerId"] = slot.ownerId;
            item["role"] = std::string(nameOf(slot.role));
            removed.push_back(std::move(item));
        }
        header["removed"] = std::move(removed);
    }
    return toJsonText(header);
}

std::string frameImageBlob(std::string_view header, std::string_view picture) {
    // Must precede the cast below, which would silently drop the upper bits of a larger size.
    if (header.size() > UINT32_MAX) {
        throw ArgumentError(QStringLiteral("an image blob header must fit 32 bits of length"));
    }
    const auto n = static_cast<uint32_t>(header.size());
    std::string out;
    out.reserve(kLengthBytes + header.size() + picture.size());
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((n >> shift) & 0xff));
    }
    out.append(header);
    out.append(picture);
    return out;
}

DecodedImageBlob decodeImageBlob(std::string_view blob) {
    // headerLength gives the same empty answer for both failures; this check lets the short blob
    // have its own message.
    if (blob.size() < kLengthBytes) throw FormatError("image blob payload too short for a header");
    const std::optional<uint32_t> n = headerLength(blob);
    if (!n) throw FormatError("image blob header runs past the payload");
    const std::string_view headerText = blob.substr(kLengthBytes, *n);
    if (!isStrictUtf8(headerText)) throw FormatError("image blob header is not UTF-8");
    Json header;
    try {
        header = parseJson(headerText);
    } catch (const Error&) {
        throw;
    } catch (const std::exception& e) {
        throw FormatError(std::string("image blob header is not JSON: ") + e.what());
    }
    if (!header.is_object()) throw FormatError("image blob header is not an object");

    DecodedImageBlob out;
    // Read even when "slots" is present, because its id is the one each slot is checked against.
    const ImageAsset first = ImageAsset::fromJson(header);
    auto slotList = header.find("slots");
    if (slotList != header.end() && slotList->is_array()) {
        for (const Json& item : *slotList) out.bundle.assets.push_back(ImageAsset::fromJson(item));
    } else {
        out.bundle.assets.push_back(first);
    }
    if (out.bundle.assets.empty()) throw FormatError("image blob slots name another picture");
    for (const ImageAsset& asset : out.bundle.assets) {
        if (asset.id != first.id) throw FormatError("image blob slots name another picture");
    }
    auto removed = header.find("removed");
    if (removed != header.end() && removed->is_array()) {
        for (const Json& item : *removed) {
            // A malformed removal is skipped, while an unreadable asset record fails the whole
            // blob.
            if (!item.is_object()) continue;
            auto owner = item.find("ownerId");
            auto role = item.find("role");
            if (owner == item.end() || !owner->is_string()) continue;
            if (role == item.end() || !role->is_string()) continue;
            const std::optional<ImageRole> parsed = parseImageRole(role->get<std::string>());
            if (!parsed) continue;
            out.bundle.removed.push_back({owner->get<std::string>(), *parsed});
        }
    }
    out.bundle.id = first.id;
    // Empty when the header fills the blob.
    out.picture = std::string(blob.substr(kLengthBytes + *n));
    return out;
}

std::optional<std::string> readImageTombstone(std::string_view blob) {
    const std::optional<uint32_t> n = headerLength(blob);
    if (!n) return std::nullopt;
    const std::string_view raw = blob.substr(kLengthBytes, *n);
    const std::string header =
        QString::fromUtf8(QByteArrayView(raw.data(), qsizetype(raw.size()))).toStdString();
    if (!header.starts_with(kImageTombstonePrefix)) return std::nullopt;
    // The id is returned as found; its form is a separate question for isContentPictureId.
    return header.substr(kImageTombstonePrefix.size());
}

bool isContentPictureId(std::string_view id) {
    return id.size() == 16 && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

}  // namespace tambrel::images

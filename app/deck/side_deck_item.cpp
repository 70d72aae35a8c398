/*
 * Turns side deck items into stored JSON and back, and derives the texts shown for them from their
 * snapshot. Reading is strict about the id and the type of text fields but falls back to defaults
 * elsewhere. Decoding sets aside objects it can't read, and encoding takes them back in, so a load
 * followed by a save keeps them if the caller passes them along.
 */
#include "deck/side_deck_item.h"

#include <QtCore/QString>
#include <cstdio>

namespace tambrel::deck {

namespace {

// Indexed by the enum's value when writing and cast back from the index when reading, so the order
// here must match the order of SideDeckItemKind.
constexpr std::string_view kKindNames[] = {"card", "record", "section", "snapshot"};

// Goes through QString so that Unicode whitespace at both ends is removed too.
std::string trimmed(const std::string& text) {
    return QString::fromStdString(text).trimmed().toStdString();
}

// The snapshot's text under `key`, trimmed; "" when absent or not text.
std::string snapshotText(const Json& snapshot, const char* key) {
    const auto it = snapshot.find(key);
    if (it == snapshot.end() || !it->is_string()) return {};
    return trimmed(it->get<std::string>());
}

// A text field of a stored map: none when absent or null; throws when another type.
struct WrongType {};
std::optional<std::string> textField(const Json& map, const char* key) {
    const auto it = map.find(key);
    if (it == map.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw WrongType{};
    return it->get<std::string>();
}

}  // namespace

std::string_view sideDeckItemKindName(SideDeckItemKind kind) {
    return kKindNames[static_cast<size_t>(kind)];
}

std::string SideDeckItem::title() const {
    // Blank text counts as absent after trimming: a display name of two spaces falls through to
    // the name.
    if (auto shown = snapshotText(snapshot, "displayName"); !shown.empty()) return shown;
    if (auto name = snapshotText(snapshot, "name"); !name.empty()) return name;
    return "(unnamed)";
}

std::string SideDeckItem::colorText() const { return snapshotText(snapshot, "color"); }

std::optional<std::string> SideDeckItem::avatarUrl() const {
    auto url = snapshotText(snapshot, "avatarUrl");
    if (url.empty()) return std::nullopt;
    return url;
}

std::string SideDeckItem::toText() const {
    return "SideDeckItem(" + std::string(sideDeckItemKindName(kind)) + ", " + title() + ", " + id +
           ")";
}

Json memberSnapshotOf(const graph::Member& member) {
    Json out = Json::object();
    out["name"] = member.name;
    out["displayName"] = member.displayName.value_or("");
    out["pronouns"] = member.pronouns.value_or("");
    std::string color;
    // Without a colour the text stays "", which keeps that apart from black, written as "#000000".
    if (member.hasColor) {
        // Exactly enough for '#', six digits and the terminating null. The mask drops the top
        // byte, so 0xFF00AB12 becomes "#00ab12" and can't run to eight digits.
        char hex[8];
        std::snprintf(hex, sizeof hex, "#%06x", static_cast<unsigned>(member.color & 0xFFFFFFu));
        color = hex;
    }
    out["color"] = color;
    out["avatarUrl"] = member.avatarUrl.value_or("");
    return out;
}

// Optional fields are left out when unset instead of written as null; the reader takes absence as
// none.
Json sideDeckItemToMap(const SideDeckItem& item) {
    Json map = Json::object();
    map["id"] = item.id;
    map["kind"] = std::string(sideDeckItemKindName(item.kind));
    map["createdAtMillis"] = item.createdAtMillis;
    map["op"] = item.op == SideDeckOp::Cut ? "cut" : "copy";
    if (item.ref) map["ref"] = item.ref->toUri();
    if (item.sourceAddress) map["sourceAddress"] = *item.sourceAddress;
    if (item.sourceSystemName) map["sourceSystemName"] = *item.sourceSystemName;
    if (item.snapshot.is_object() && !item.snapshot.empty()) map["snapshot"] = item.snapshot;
    if (item.payload) map["payload"] = *item.payload;
    if (item.sectionKey) map["sectionKey"] = *item.sectionKey;
    return map;
}

std::optional<SideDeckItem> sideDeckItemFromMap(const Json& map) {
    if (!map.is_object()) return std::nullopt;
    try {
        SideDeckItem item;
        const auto id = textField(map, "id");
        // An item without a usable id is rejected as a whole, as is one with a text field of the
        // wrong type, through the exception caught below.
        if (!id || id->empty()) return std::nullopt;
        item.id = *id;
        if (const auto kind = textField(map, "kind")) {
            for (size_t i = 0; i < std::size(kKindNames); ++i) {
                // A kind name that isn't in the table leaves the item's default kind in place.
                if (*kind == kKindNames[i]) item.kind = static_cast<SideDeckItemKind>(i);
            }
        }
        if (const auto it = map.find("createdAtMillis");
            it != map.end() && it->is_number_integer()) {
            item.createdAtMillis = it->get<int64_t>();
        }
        // Anything other than "cut", an absent value included, reads as a copy; a value that isn't
        // text still rejects the item.
        item.op = textField(map, "op") == std::optional<std::string>("cut") ? SideDeckOp::Cut
                                                                            : SideDeckOp::Copy;
        if (const auto ref = textField(map, "ref")) item.ref = graph::parseCardLink(*ref);
        item.sourceAddress = textField(map, "sourceAddress");
        item.sourceSystemName = textField(map, "sourceSystemName");
        item.sectionKey = textField(map, "sectionKey");
        if (const auto it = map.find("snapshot"); it != map.end() && it->is_object()) {
            item.snapshot = *it;
        }
        if (const auto it = map.find("payload"); it != map.end() && it->is_object()) {
            item.payload = *it;
        }
        return item;
    } catch (const WrongType&) {
        return std::nullopt;
    }
}

// None means the text as a whole could not be used: empty, unparseable or not an array. An empty
// array instead gives a result with no items, so a caller can tell the two apart.
std::optional<DecodedSideDeck> decodeSideDeck(std::string_view text) {
    if (text.empty()) return std::nullopt;
    Json list;
    try {
        list = parseJson(text);
    } catch (...) {
        return std::nullopt;
    }
    if (!list.is_array()) return std::nullopt;
    DecodedSideDeck out;
    for (const Json& element : list) {
        // Entries that are no objects are dropped for good, not set aside. Of an object with an
        // id, an object without one and the number 5, the first becomes an item, the second is
        // kept as unreadable and the 5 vanishes.
        if (!element.is_object()) continue;
        if (auto item = sideDeckItemFromMap(element)) {
            out.items.push_back(std::move(*item));
        } else {
            out.unreadable.push_back(element);
        }
    }
    return out;
}

std::string encodeSideDeck(const std::vector<SideDeckItem>& items,
                           const std::vector<Json>& unreadable) {
    Json list = Json::array();
    for (const auto& item : items) list.push_back(sideDeckItemToMap(item));
    // Unreadable entries are written back unchanged but after the items, so one that stood between
    // two items moves to the end.
    for (const auto& entry : unreadable) list.push_back(entry);
    return list.dump();
}

}  // namespace tambrel::deck

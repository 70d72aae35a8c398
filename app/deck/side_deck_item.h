#pragma once

// One item of the device-wide side deck: a member card parked from one system (to be pasted into
// another as a copy or a move), or a record, section or whole portable document picked in the
// snapshot inspector. Items are values: a change makes a new item.
//
// The stored form is a JSON list of item maps (oldest first) under "side_deck_items_v1"; the
// functions here turn one item into its map and back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "graph/card_ref.h"
#include "graph/member.h"

namespace tambrel::deck {

enum class SideDeckItemKind { Card, Record, Section, Snapshot };
enum class SideDeckOp { Copy, Cut };

[[nodiscard]] std::string_view sideDeckItemKindName(SideDeckItemKind kind);

struct SideDeckItem {
    std::string id;
    SideDeckItemKind kind = SideDeckItemKind::Card;
    int64_t createdAtMillis = 0;
    SideDeckOp op = SideDeckOp::Copy;
    std::optional<graph::CardRef> ref = std::nullopt;
    std::optional<std::string> sourceAddress = std::nullopt;  // the source system's address key
    std::optional<std::string> sourceSystemName = std::nullopt;
    Json snapshot = Json::object();  // display data, always a map
    std::optional<Json> payload = std::nullopt;  // a map: the record content of the other kinds
    std::optional<std::string> sectionKey = std::nullopt;

    // The snapshot's "displayName", else its "name" (each trimmed), else "(unnamed)".
    [[nodiscard]] std::string title() const;
    // The snapshot's "color" trimmed, or "".
    [[nodiscard]] std::string colorText() const;
    // The snapshot's "avatarUrl" trimmed; none when absent or empty.
    [[nodiscard]] std::optional<std::string> avatarUrl() const;
    // "SideDeckItem(<kind>, <title>, <id>)".
    [[nodiscard]] std::string toText() const;

    bool operator==(const SideDeckItem&) const = default;
};

// The display data of a member card: "name", "displayName", "pronouns", "color" ("#rrggbb" of
// the colour's low 24 bits, "" without a colour) and "avatarUrl", in this order.
[[nodiscard]] Json memberSnapshotOf(const graph::Member& member);

// The stored map of an item: "id", "kind", "createdAtMillis" and "op" always, the others only
// when set ("snapshot" only when not empty).
[[nodiscard]] Json sideDeckItemToMap(const SideDeckItem& item);

// An item read from a stored map: none without a text "id" or with an empty one, and none when a
// field meant to hold text holds another JSON type (such an entry cannot be trusted). Unknown
// kinds read as a card, anything but "cut" as a copy, a non-integer time as 0, a "ref" that is no
// card link as no reference, a snapshot or payload that is no map as empty or none.
[[nodiscard]] std::optional<SideDeckItem> sideDeckItemFromMap(const Json& map);

// What a stored list decodes to: the readable items in order, and the entries that could not
// be read (kept as they were, so that the next save writes them back rather than losing them).
struct DecodedSideDeck {
    std::vector<SideDeckItem> items;
    std::vector<Json> unreadable;
};
// None when the text is empty, is no JSON or holds no list.
[[nodiscard]] std::optional<DecodedSideDeck> decodeSideDeck(std::string_view text);

// The compact JSON text of a list: each item's map, then the unreadable entries.
[[nodiscard]] std::string encodeSideDeck(const std::vector<SideDeckItem>& items,
                                         const std::vector<Json>& unreadable = {});

}  // namespace tambrel::deck

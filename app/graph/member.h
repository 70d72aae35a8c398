#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "graph/card_ref.h"
#include "graph/color_hex.h"
#include "graph/graph_node.h"
#include "graph/tag_record.h"

namespace tambrel::graph {

enum class MemberKind { Alter, CustomFront, Fusion, Form };
enum class MemberScale { Large, Medium, Small };
enum class LineageRelation { Contains, FusedFrom, FormOf, SplitFrom };
enum class CardMask { None, Rounded, Oval, Arch, Hexagon, Star, Notched, Custom };
enum class Rarity { Common, Uncommon, Rare, Epic, Legendary, Ultra, Mythic };

// Bare member names ("customFront", "fusedFrom", "notched") and text forms ("MemberKind.alter").
[[nodiscard]] std::string_view nameOf(MemberKind v);
[[nodiscard]] std::string_view nameOf(MemberScale v);
[[nodiscard]] std::string_view nameOf(LineageRelation v);
[[nodiscard]] std::string_view nameOf(CardMask v);
[[nodiscard]] std::string_view nameOf(Rarity v);
[[nodiscard]] std::string toText(MemberKind v);
[[nodiscard]] std::string toText(MemberScale v);
[[nodiscard]] std::string toText(LineageRelation v);
[[nodiscard]] std::string toText(CardMask v);
[[nodiscard]] std::string toText(Rarity v);

// The label of a card mask ("Notched corners", "Custom image").
[[nodiscard]] std::string_view labelOf(CardMask v);
// The edge kind of a lineage relation, and back from an edge kind.
[[nodiscard]] EdgeType edgeTypeOf(LineageRelation v);
[[nodiscard]] std::optional<LineageRelation> lineageRelationOf(EdgeType type);

// Insertion-ordered map of text to text (the stored map's own order).
struct TextMap : std::vector<std::pair<std::string, std::string>> {
    [[nodiscard]] const std::string* find(std::string_view key) const {
        for (const auto& [k, v] : *this) {
            if (k == key) return &v;
        }
        return nullptr;
    }
};

// A proxy tag: a value, equal when prefix and suffix are.
struct ProxyTag {
    std::optional<std::string> prefix;
    std::optional<std::string> suffix;

    // Both parts none or empty.
    [[nodiscard]] bool isEmpty() const;
    // "prefix" then "suffix", each only when not none (an empty text is written).
    [[nodiscard]] Json toJson() const;
    bool operator==(const ProxyTag&) const = default;
};

// The member record every screen, query and integration reads instead of a member node's
// property map. An immutable value holding no reference to its node. Two members are equal
// when their ids are equal.
//
// Fields and defaults follow the stored keys: "text or none" fields are none when the stored
// text is absent, null or empty.
struct Member {
    std::string id;
    std::string name = "Unknown";
    std::optional<std::string> displayName;
    bool showOnlyDisplayName = true;
    std::optional<std::string> pronouns;
    std::optional<std::string> desc;
    std::optional<std::string> pkDesc;
    std::optional<std::string> avatarUrl;
    std::optional<std::string> profileAvatarUrl;
    std::optional<std::string> bannerUrl;
    std::optional<std::string> cardArtUrl;
    std::optional<std::string> localAvatarPath;
    Argb color = kFallbackColor;
    bool hasColor = false;
    std::vector<TagRecord> tags;
    MemberScale scale = MemberScale::Medium;
    bool archived = false;
    std::optional<std::string> pkId;
    std::optional<std::string> pkUuid;
    std::optional<std::string> tqAlterId;
    TextMap tqAlterIds;
    TextMap tqDescs;
    TextMap tqUsernames;
    bool frontOnlyLink = false;
    bool friendVisible = false;
    std::optional<std::vector<std::string>> privacyBucketIds;
    bool supportDescMarkdown = true;
    bool removeProfileFrame = false;
    CardMask cardMask = CardMask::None;
    std::optional<std::string> cardMaskUrl;
    bool overrideBannerDisplay = false;
    std::optional<std::string> base;
    std::optional<Rarity> rarity;
    bool shiny = false;
    bool fumo = false;
    std::vector<CardRef> mentions;
    bool pendingWriteback = false;
    std::optional<int64_t> lastSyncedAtMillis;
    std::optional<std::string> birthday;
    std::optional<std::string> webhookAvatarUrl;
    std::vector<ProxyTag> proxyTags;
    bool keepProxy = false;
    bool tts = false;
    std::optional<bool> autoproxyEnabled;
    std::set<std::string> pkTruncated;
    TextMap pkPrivacy;
    // field name -> {source name -> value}, in stored order.
    Json fieldConflicts = Json::object();
    bool isTemplate = false;
    MemberKind kind = MemberKind::Alter;
    bool leavesFront = true;
    bool ignoreMossvaneSwitches = false;
    std::optional<std::string> deckRank;

    // The label screens show: with showOnlyDisplayName the display name, else the trimmed name;
    // without it the trimmed name, else the display name, else "".
    [[nodiscard]] std::string shownName() const;
    // "Member(name, id)".
    [[nodiscard]] std::string toString() const;
    bool operator==(const Member& other) const { return id == other.id; }
};

// Reads a member node's id and properties (the caller checks the kind). Throws GraphTypeError
// when a key holds a value of another JSON type than its field accepts; the lenient fields
// (alter ids, maps, mentions, card mask, rarity, sync markers, proxy tag list, kind) never fail.
[[nodiscard]] Member memberFromNode(const GraphNode& node, std::vector<TagRecord> tags = {});

// The "kind" value by exact name; anything else gives alter.
[[nodiscard]] MemberKind memberKindOf(const Json& props);

// The readers of the lenient fields, each on the raw stored value.
[[nodiscard]] TextMap readTextMap(const Json& value);
[[nodiscard]] TextMap readPkPrivacy(const Json& value);
[[nodiscard]] std::set<std::string> readPkTruncated(const Json& value);
[[nodiscard]] std::vector<ProxyTag> readProxyTags(const Json& value);
[[nodiscard]] Json readFieldConflicts(const Json& fieldConflicts, const Json& pkFieldConflicts);
[[nodiscard]] std::optional<Rarity> rarityFromName(const Json& value);
[[nodiscard]] CardMask cardMaskFromName(const Json& value);

// ---- Natural order ---------------------------------------------------------------------------

// One run of a sort key: digits or non-digits, with the decimal value of a digit run that fits
// a signed 64-bit integer.
struct NaturalChunk {
    std::string text;
    std::optional<int64_t> number;
};
[[nodiscard]] std::vector<NaturalChunk> naturalSortChunks(std::string_view key);
// Numbers compare as numbers where both chunks have one, texts by code units otherwise; the
// shorter list first when all compared positions are equal.
[[nodiscard]] int naturalCompare(const std::vector<NaturalChunk>& a,
                                 const std::vector<NaturalChunk>& b);

// The alter listing order: not archived first, then natural order of the lower-cased display
// name (when not empty, else name), then id.
[[nodiscard]] int byArchivedThenNaturalName(const Member& a, const Member& b);

}  // namespace tambrel::graph

// Identity records hash by id, as they compare.
template <>
struct std::hash<tambrel::graph::Member> {
    size_t operator()(const tambrel::graph::Member& r) const noexcept {
        return std::hash<std::string>()(r.id);
    }
};

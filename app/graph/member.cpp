/*
 * Turns a member node's stored JSON properties into a Member value, and supplies the enum names,
 * the lineage-to-edge mapping and the listing order that go with it. memberFromNode resolves its
 * known keys first, then fills the fields from those slots, through strict readers for plain texts
 * and flags and through the lenient readers for maps, conflicts and enum names. The name tables
 * serve both directions, enum to text and, for kind, mask and rarity, text back to enum. Sorting
 * builds a lower-cased key per member, splits it into digit and non-digit runs and compares those
 * run by run. Nothing here keeps state between calls apart from constants.
 */
#include "graph/member.h"

#include <QtCore/QString>
#include <array>

#include "core/text.h"
#include "graph/json_value.h"
#include "graph/property_readers.h"
#include "graph/text_order.h"

namespace tambrel::graph {
namespace {

// Position is the enum value in each of these tables: nameOf indexes with the enumerator, and the
// readers cast a found index back to the enum. Reordering an enum without its table would silently
// give stored names another meaning.
constexpr std::array<std::string_view, 4> kKindNames = {"alter", "customFront", "fusion", "form"};
constexpr std::array<std::string_view, 3> kScaleNames = {"large", "medium", "small"};
constexpr std::array<std::string_view, 4> kRelationNames = {"contains", "fusedFrom", "formOf",
                                                            "splitFrom"};
constexpr std::array<std::string_view, 8> kMaskNames = {"none",    "rounded", "oval",    "arch",
                                                        "hexagon", "star",    "notched", "custom"};
// Runs parallel to kMaskNames, since labelOf indexes it with the same CardMask value: "notched"
// and "Notched corners" both sit at index 6.
constexpr std::array<std::string_view, 8> kMaskLabels = {
    "None", "Rounded", "Oval", "Arch", "Hexagon", "Star", "Notched corners", "Custom image"};
constexpr std::array<std::string_view, 7> kRarityNames = {"common",    "uncommon", "rare",  "epic",
                                                          "legendary", "ultra",    "mythic"};

std::string trimmed(std::string_view s) {
    // Trims ASCII white space and the Unicode spaces a name may carry (NBSP and friends) the way
    // the platform's trim does, by going through QString.
    const QString q = toQString(s).trimmed();
    return toUtf8(q);
}

// Goes through QString so that letters outside ASCII are lowered too. QString::toLower does not
// depend on the user's locale, so sort keys come out the same on each machine.
std::string lowerCased(std::string_view s) { return toUtf8(toQString(s).toLower()); }

}  // namespace

// The index is not checked, so v must be a declared enumerator; a number cast to the enum from
// elsewhere has to be range-checked first. The returned view points at a string literal and stays
// valid for the whole run.
std::string_view nameOf(MemberKind v) { return kKindNames[static_cast<size_t>(v)]; }
std::string_view nameOf(MemberScale v) { return kScaleNames[static_cast<size_t>(v)]; }
std::string_view nameOf(LineageRelation v) { return kRelationNames[static_cast<size_t>(v)]; }
std::string_view nameOf(CardMask v) { return kMaskNames[static_cast<size_t>(v)]; }
std::string_view nameOf(Rarity v) { return kRarityNames[static_cast<size_t>(v)]; }
std::string toText(MemberKind v) { return "MemberKind." + std::string(nameOf(v)); }
std::string toText(MemberScale v) { return "MemberScale." + std::string(nameOf(v)); }
std::string toText(LineageRelation v) { return "LineageRelation." + std::string(nameOf(v)); }
std::string toText(CardMask v) { return "CardMask." + std::string(nameOf(v)); }
std::string toText(Rarity v) { return "Rarity." + std::string(nameOf(v)); }
std::string_view labelOf(CardMask v) { return kMaskLabels[static_cast<size_t>(v)]; }
EdgeType edgeTypeOf(LineageRelation v) {
    switch (v) {
        case LineageRelation::Contains:
            return EdgeType::Contains;
        case LineageRelation::FusedFrom:
            return EdgeType::FusedFrom;
        case LineageRelation::FormOf:
            return EdgeType::FormOf;
        case LineageRelation::SplitFrom:
            return EdgeType::SplitFrom;
    }
    // Reached only by a value outside the four enumerators, as each of them returns from the
    // switch.
    return EdgeType::Contains;
}

// Inverts edgeTypeOf by trying each relation, so the pairing is written down once. A new relation
// must be added to this list as well as to the switch, or its edges come back as none. Edge types
// that stand for no lineage also give none.
std::optional<LineageRelation> lineageRelationOf(EdgeType type) {
    for (auto r : {LineageRelation::Contains, LineageRelation::FusedFrom, LineageRelation::FormOf,
                   LineageRelation::SplitFrom}) {
        if (edgeTypeOf(r) == type) return r;
    }
    return std::nullopt;
}

// ---- ProxyTag ---------------------------------------------------------------------------------

bool ProxyTag::isEmpty() const {
    return (!prefix || prefix->empty()) && (!suffix || suffix->empty());
}

// A tag that counts as empty can still give a key here: an empty prefix with no suffix is written
// as {"prefix": ""}, which keeps an empty part distinct from a missing one.
Json ProxyTag::toJson() const {
    Json out = Json::object();
    if (prefix) out["prefix"] = *prefix;
    if (suffix) out["suffix"] = *suffix;
    return out;
}

namespace {

// Every key memberFromNode reads, found in one pass over the node's map.
constexpr std::array<std::string_view, 50> kMemberKeys = {
    "name",
    "displayName",
    "showOnlyDisplayName",
    "pronouns",
    "desc",
    "pkDesc",
    "avatarUrl",
    "profileAvatarUrl",
    "bannerUrl",
    "cardArtUrl",
    "localAvatarPath",
    "color",
    "scale",
    "archived",
    "pkId",
    "pkUuid",
    "tqAlterId",
    "tqAlterIds",
    "tqDescs",
    "tqUsernames",
    "frontOnlyLink",
    "friendVisible",
    "privacyBucketIds",
    "supportDescMarkdown",
    "removeProfileFrame",
    "cardMask",
    "cardMaskUrl",
    "overrideBannerDisplay",
    "base",
    "rarity",
    "shiny",
    "fumo",
    "mentions",
    "pending_writeback",
    "last_synced_at_millis",
    "birthday",
    "webhookAvatarUrl",
    "proxyTags",
    "keepProxy",
    "tts",
    "autoproxyEnabled",
    "pkTruncated",
    "pkPrivacy",
    "fieldConflicts",
    "pkFieldConflicts",
    "isTemplate",
    "leavesFront",
    "ignoreMossvaneSwitches",
    "deckRank",
    "kind",
};

constexpr KeySet kMemberKeysSet{kMemberKeys};

// Resolves a key to its index in kMemberKeys at compile time. The same index picks the slot and
// the key text passed to the strict readers, so the order of the table itself carries no meaning.
consteval size_t K(std::string_view key) { return slotOf(kMemberKeys, key); }

// Lets the lenient readers treat an absent key exactly like a stored null. The shared null is
// static because the function returns a reference, which must outlive the call.
const Json& orNull(const Json* value) {
    static const Json kNull;
    return value != nullptr ? *value : kNull;
}

// intAt of a value already looked up.
std::optional<int64_t> intOf(const Json* v) {
    if (v == nullptr) return std::nullopt;
    // The unsigned test has to come first, since is_number_integer is true for unsigned values as
    // well. Without it 9223372036854775808, one above INT64_MAX, would be converted to a negative
    // number instead of giving none. Floating-point values fail both tests and give none.
    if (v->is_number_unsigned()) {
        const auto u = v->get<uint64_t>();
        if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<int64_t>(u);
    }
    if (v->is_number_integer()) return v->get<int64_t>();
    return std::nullopt;
}

// memberKindOf of the "kind" value already looked up.
MemberKind kindOf(const Json* v) {
    if (v == nullptr || !v->is_string()) return MemberKind::Alter;
    for (size_t i = 0; i < kKindNames.size(); ++i) {
        if (*v == kKindNames[i]) return static_cast<MemberKind>(i);
    }
    return MemberKind::Alter;
}

}  // namespace

// ---- Lenient readers ----------------------------------------------------------------------------

TextMap readTextMap(const Json& value) {
    TextMap out;
    if (!value.is_object()) return out;
    for (const auto& [k, v] : value.items()) {
        // Values that are not text are kept in their text form, while null and empty results are
        // dropped, so an entry in the result always has a non-empty value.
        std::string text = v.is_null() ? std::string() : textForm(v);
        if (!text.empty()) out.emplace_back(k, std::move(text));
    }
    return out;
}

TextMap readPkPrivacy(const Json& value) {
    TextMap out;
    if (!value.is_object()) return out;
    for (const auto& [k, v] : value.items()) {
        if (v.is_string() && (v == "public" || v == "private"))
            out.emplace_back(k, v.get<std::string>());
    }
    return out;
}

// Accepts two stored shapes, a list of texts or one comma-separated text. The set removes
// duplicates, and items of a list that are not text are skipped.
std::set<std::string> readPkTruncated(const Json& value) {
    std::set<std::string> out;
    if (value.is_array()) {
        for (const auto& item : value) {
            if (item.is_string()) out.insert(item.get<std::string>());
        }
    } else if (value.is_string()) {
        std::string_view s = value.get_ref<const std::string&>();
        while (!s.empty()) {
            const size_t comma = s.find(',');
            // When no comma is left, find gives npos and substr takes the whole rest, which is the
            // last part. For "desc,,name" the parts are "desc", an empty one that is skipped, and
            // "name". A trailing comma leaves s empty and ends the loop.
            const std::string_view part = s.substr(0, comma);
            if (!part.empty()) out.emplace(part);
            if (comma == std::string_view::npos) break;
            s = s.substr(comma + 1);
        }
    }
    return out;
}

std::vector<ProxyTag> readProxyTags(const Json& value) {
    std::vector<ProxyTag> out;
    if (!value.is_array()) return out;
    for (const auto& item : value) {
        if (!item.is_object()) continue;
        out.push_back(ProxyTag{readOptionalText(item, "prefix"), readOptionalText(item, "suffix")});
    }
    return out;
}

// Merges two stored shapes into one map. With fieldConflicts {"desc": {"A": 1}} and
// pkFieldConflicts {"desc": "x", "name": "y"} the result is {"desc": {"A": 1, "PluralKit": "x"},
// "name": {"PluralKit": "y"}}. Every field in the result has at least one source, because empty
// inner maps are left out.
Json readFieldConflicts(const Json& fieldConflicts, const Json& pkFieldConflicts) {
    Json out = Json::object();
    if (fieldConflicts.is_object()) {
        for (const auto& [field, inner] : fieldConflicts.items()) {
            if (!inner.is_object() || inner.empty()) continue;
            out[field] = inner;
        }
    }
    if (pkFieldConflicts.is_object()) {
        for (const auto& [field, value] : pkFieldConflicts.items()) {
            if (!out.contains(field)) out[field] = Json::object();
            Json& inner = out[field];
            // A "PluralKit" entry already copied from fieldConflicts wins over the value in the
            // flat map, which is why that map is merged second.
            if (!inner.contains("PluralKit")) inner["PluralKit"] = value;
        }
    }
    return out;
}

// The match is exact and case-sensitive. An unknown name gives none rather than Common, so callers
// can tell an unrated member from a common one.
std::optional<Rarity> rarityFromName(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    for (size_t i = 0; i < kRarityNames.size(); ++i) {
        if (value == kRarityNames[i]) return static_cast<Rarity>(i);
    }
    return std::nullopt;
}

CardMask cardMaskFromName(const Json& value) {
    if (!value.is_string()) return CardMask::None;
    for (size_t i = 0; i < kMaskNames.size(); ++i) {
        if (value == kMaskNames[i]) return static_cast<CardMask>(i);
    }
    return CardMask::None;
}

MemberKind memberKindOf(const Json& props) { return kindOf(findKey(props, "kind")); }

// ---- Member -------------------------------------------------------------------------------------

Member memberFromNode(const GraphNode& node, std::vector<TagRecord> tags) {
    const Json& p = node.properties.json();
    const KeySlots<kMemberKeys.size()> f(p, kMemberKeysSet);
    // Two text readers are needed: text gives none for an empty value, while optionalText leaves
    // that distinction to its caller. Both pass the key along with the slot, since the slot alone
    // does not say which property it came from.
    const auto optionalText = [&f](size_t i) {
        return readOptionalTextValue(f.slot(i), kMemberKeys[i]);
    };
    const auto text = [&f](size_t i) { return readNonEmptyTextValue(f.slot(i), kMemberKeys[i]); };
    const auto optionalFlag = [&f](size_t i) {
        return readOptionalBoolValue(f.slot(i), kMemberKeys[i]);
    };
    const auto flag = [&f](size_t i, bool fallback) {
        return readOptionalBoolValue(f.slot(i), kMemberKeys[i]).value_or(fallback);
    };
    Member m;
    m.id = node.id;
    // When no name is read, the "Unknown" default of the struct stays in place.
    if (auto name = optionalText(K("name"))) m.name = std::move(*name);
    m.displayName = text(K("displayName"));
    m.showOnlyDisplayName = flag(K("showOnlyDisplayName"), true);
    m.pronouns = text(K("pronouns"));
    m.desc = text(K("desc"));
    m.pkDesc = text(K("pkDesc"));
    m.avatarUrl = text(K("avatarUrl"));
    m.profileAvatarUrl = text(K("profileAvatarUrl"));
    m.bannerUrl = text(K("bannerUrl"));
    m.cardArtUrl = text(K("cardArtUrl"));
    m.localAvatarPath = text(K("localAvatarPath"));
    const auto color = text(K("color"));
    // Tells whether a non-empty color text was stored, whatever colorFromHex makes of it. Code
    // that must tell a chosen color from the fallback has to look at this flag, not at the color
    // value.
    m.hasColor = color.has_value();
    m.color = colorFromHex(color ? std::optional<std::string_view>(*color) : std::nullopt);
    m.tags = std::move(tags);
    if (auto scale = optionalText(K("scale"))) {
        // "medium" and any unknown text fall through both tests and leave the Medium default.
        if (*scale == "large") m.scale = MemberScale::Large;
        if (*scale == "small") m.scale = MemberScale::Small;
    }
    m.archived = flag(K("archived"), false);
    m.pkId = text(K("pkId"));
    m.pkUuid = text(K("pkUuid"));
    if (const Json* tq = f.slot(K("tqAlterId")); tq != nullptr && !tq->is_null()) {
        std::string form = textForm(*tq);
        if (!form.empty()) m.tqAlterId = std::move(form);
    }
    m.tqAlterIds = readTextMap(orNull(f.slot(K("tqAlterIds"))));
    m.tqDescs = readTextMap(orNull(f.slot(K("tqDescs"))));
    m.tqUsernames = readTextMap(orNull(f.slot(K("tqUsernames"))));
    m.frontOnlyLink = flag(K("frontOnlyLink"), false);
    m.friendVisible = flag(K("friendVisible"), false);
    // None and an empty list are different results here: an absent key or null leaves the field
    // none, while [] gives a list with no ids. Unlike the lenient lists, one item that is not text
    // rejects the whole node.
    if (const Json* buckets = f.slot(K("privacyBucketIds"));
        buckets != nullptr && !buckets->is_null()) {
        if (!buckets->is_array()) throwWrongType("privacyBucketIds", *buckets, "list of texts");
        std::vector<std::string> ids;
        for (const auto& item : *buckets) {
            if (!item.is_string()) throwWrongType("privacyBucketIds", item, "text");
            ids.push_back(item.get<std::string>());
        }
        m.privacyBucketIds = std::move(ids);
    }
    m.supportDescMarkdown = flag(K("supportDescMarkdown"), true);
    m.removeProfileFrame = flag(K("removeProfileFrame"), false);
    m.cardMask = cardMaskFromName(orNull(f.slot(K("cardMask"))));
    m.cardMaskUrl = text(K("cardMaskUrl"));
    m.overrideBannerDisplay = flag(K("overrideBannerDisplay"), false);
    m.base = text(K("base"));
    m.rarity = rarityFromName(orNull(f.slot(K("rarity"))));
    m.shiny = flag(K("shiny"), false);
    m.fumo = flag(K("fumo"), false);
    if (const Json* mentions = f.slot(K("mentions")); mentions != nullptr && mentions->is_array()) {
        for (const auto& item : *mentions) {
            if (!item.is_string()) continue;
            // A text that parseCardLink cannot read is dropped, and the remaining mentions keep
            // their stored order.
            if (auto ref = parseCardLink(item.get_ref<const std::string&>()))
                m.mentions.push_back(*ref);
        }
    }
    // Tests the type by hand instead of using flag, so a value that is not a boolean leaves the
    // default false rather than failing the read.
    if (const Json* pw = f.slot(K("pending_writeback")); pw != nullptr && pw->is_boolean()) {
        m.pendingWriteback = pw->get<bool>();
    }
    m.lastSyncedAtMillis = intOf(f.slot(K("last_synced_at_millis")));
    m.birthday = text(K("birthday"));
    m.webhookAvatarUrl = text(K("webhookAvatarUrl"));
    m.proxyTags = readProxyTags(orNull(f.slot(K("proxyTags"))));
    m.keepProxy = flag(K("keepProxy"), false);
    m.tts = flag(K("tts"), false);
    // Stays optional, unlike the other flags, so that "not set" remains distinct from an explicit
    // false.
    m.autoproxyEnabled = optionalFlag(K("autoproxyEnabled"));
    m.pkTruncated = readPkTruncated(orNull(f.slot(K("pkTruncated"))));
    m.pkPrivacy = readPkPrivacy(orNull(f.slot(K("pkPrivacy"))));
    // Most members have no conflicts: keep the default empty map rather than build another.
    const Json& conflicts = orNull(f.slot(K("fieldConflicts")));
    const Json& pkConflicts = orNull(f.slot(K("pkFieldConflicts")));
    if (conflicts.is_object() || pkConflicts.is_object())
        m.fieldConflicts = readFieldConflicts(conflicts, pkConflicts);
    m.isTemplate = flag(K("isTemplate"), false);
    m.kind = kindOf(f.slot(K("kind")));
    m.leavesFront = flag(K("leavesFront"), true);
    m.ignoreMossvaneSwitches = flag(K("ignoreMossvaneSwitches"), false);
    m.deckRank = text(K("deckRank"));
    return m;
}

std::string Member::shownName() const {
    const std::string n = trimmed(name);
    // The display name is returned as stored; only the name is trimmed. With name " Ash " and
    // display name "Ash B", the flag gives "Ash B" and its absence gives "Ash". With the flag set
    // and no display name, a blank name yields an empty label.
    if (showOnlyDisplayName) return displayName ? *displayName : n;
    if (!n.empty()) return n;
    return displayName ? *displayName : std::string();
}

std::string Member::toString() const { return "Member(" + name + ", " + id + ")"; }

// ---- Natural order ------------------------------------------------------------------------------

std::vector<NaturalChunk> naturalSortChunks(std::string_view key) {
    std::vector<NaturalChunk> out;
    size_t i = 0;
    while (i < key.size()) {
        const bool digits = key[i] >= '0' && key[i] <= '9';
        // Starting j at i guarantees progress, because the first byte always belongs to its own
        // class and each chunk holds at least one byte.
        size_t j = i;
        while (j < key.size() && ((key[j] >= '0' && key[j] <= '9') == digits)) ++j;
        NaturalChunk chunk{std::string(key.substr(i, j - i)), std::nullopt};
        if (digits) {
            int64_t value = 0;
            bool fits = true;
            for (char c : chunk.text) {
                const int d = c - '0';
                // Tests before multiplying, because signed overflow is undefined. With value
                // 922337203685477580 a next digit of 7 still fits and gives INT64_MAX, while 8
                // lowers the limit to 922337203685477579 and stops. The chunk then keeps its text
                // and has no number.
                if (value > (INT64_MAX - d) / 10) {
                    fits = false;
                    break;
                }
                value = value * 10 + d;
            }
            if (fits) chunk.number = value;
        }
        out.push_back(std::move(chunk));
        i = j;
    }
    return out;
}

int naturalCompare(const std::vector<NaturalChunk>& a, const std::vector<NaturalChunk>& b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        int c;
        // "card2" sorts before "card10" because 2 < 10, where a plain text comparison would
        // reverse them. "007" and "7" compare equal here, so a caller that needs a strict order
        // must add its own tie-break.
        if (a[i].number && b[i].number) {
            c = *a[i].number < *b[i].number ? -1 : (*a[i].number > *b[i].number ? 1 : 0);
        } else {
            c = compareText(a[i].text, b[i].text);
        }
        if (c != 0) return c;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// Returns a three-way result, negative, zero or positive, so a sort predicate has to test for less
// than zero. The final comparison by id settles members whose names tie, such as "Card 7" and
// "card 07", and keeps the listing order stable between runs.
int byArchivedThenNaturalName(const Member& a, const Member& b) {
    if (a.archived != b.archived) return a.archived ? 1 : -1;
    auto keyOf = [](const Member& m) {
        return lowerCased(m.displayName && !m.displayName->empty() ? *m.displayName : m.name);
    };
    const int c = naturalCompare(naturalSortChunks(keyOf(a)), naturalSortChunks(keyOf(b)));
    if (c != 0) return c;
    return compareText(a.id, b.id);
}

}  // namespace tambrel::graph

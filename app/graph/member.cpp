#include "graph/member.h"

#include <QtCore/QString>
#include <array>

#include "core/text.h"
#include "graph/json_value.h"
#include "graph/property_readers.h"
#include "graph/text_order.h"

namespace tambrel::graph {
namespace {

constexpr std::array<std::string_view, 4> kKindNames = {"alter", "customFront", "fusion", "form"};
constexpr std::array<std::string_view, 3> kScaleNames = {"large", "medium", "small"};
constexpr std::array<std::string_view, 4> kRelationNames = {"contains", "fusedFrom", "formOf",
                                                            "splitFrom"};
constexpr std::array<std::string_view, 4> kRelationWords = {"contains", "fused_from", "form_of",
                                                            "split_from"};
constexpr std::array<std::string_view, 8> kMaskNames = {"none",    "rounded", "oval",    "arch",
                                                        "hexagon", "star",    "notched", "custom"};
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

std::string lowerCased(std::string_view s) { return toUtf8(toQString(s).toLower()); }

bool readBool(const Json& p, std::string_view key, bool fallback) {
    return readOptionalBool(p, key).value_or(fallback);
}

}  // namespace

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
std::string_view storedWordOf(LineageRelation v) { return kRelationWords[static_cast<size_t>(v)]; }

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
    return EdgeType::Contains;
}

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

Json ProxyTag::toJson() const {
    Json out = Json::object();
    if (prefix) out["prefix"] = *prefix;
    if (suffix) out["suffix"] = *suffix;
    return out;
}

// ---- Lenient readers ----------------------------------------------------------------------------

TextMap readTextMap(const Json& value) {
    TextMap out;
    if (!value.is_object()) return out;
    for (const auto& [k, v] : value.items()) {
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
            if (!inner.contains("PluralKit")) inner["PluralKit"] = value;
        }
    }
    return out;
}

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

MemberKind memberKindOf(const Json& props) {
    const Json* v = findKey(props, "kind");
    if (v == nullptr || !v->is_string()) return MemberKind::Alter;
    for (size_t i = 0; i < kKindNames.size(); ++i) {
        if (*v == kKindNames[i]) return static_cast<MemberKind>(i);
    }
    return MemberKind::Alter;
}

// ---- Member -------------------------------------------------------------------------------------

Member memberFromNode(const GraphNode& node, std::vector<TagRecord> tags) {
    const Json& p = node.properties.json();
    Member m;
    m.id = node.id;
    if (auto name = readOptionalText(p, "name")) m.name = std::move(*name);
    m.displayName = readNonEmptyText(p, "displayName");
    m.showOnlyDisplayName = readBool(p, "showOnlyDisplayName", true);
    m.pronouns = readNonEmptyText(p, "pronouns");
    m.desc = readNonEmptyText(p, "desc");
    m.pkDesc = readNonEmptyText(p, "pkDesc");
    m.avatarUrl = readNonEmptyText(p, "avatarUrl");
    m.profileAvatarUrl = readNonEmptyText(p, "profileAvatarUrl");
    m.bannerUrl = readNonEmptyText(p, "bannerUrl");
    m.cardArtUrl = readNonEmptyText(p, "cardArtUrl");
    m.localAvatarPath = readNonEmptyText(p, "localAvatarPath");
    const auto color = readNonEmptyText(p, "color");
    m.hasColor = color.has_value();
    m.color = colorFromHex(color ? std::optional<std::string_view>(*color) : std::nullopt);
    m.tags = std::move(tags);
    if (auto scale = readOptionalText(p, "scale")) {
        if (*scale == "large") m.scale = MemberScale::Large;
        if (*scale == "small") m.scale = MemberScale::Small;
    }
    m.archived = readBool(p, "archived", false);
    m.pkId = readNonEmptyText(p, "pkId");
    m.pkUuid = readNonEmptyText(p, "pkUuid");
    if (const Json* tq = findKey(p, "tqAlterId"); tq != nullptr && !tq->is_null()) {
        std::string text = textForm(*tq);
        if (!text.empty()) m.tqAlterId = std::move(text);
    }
    m.tqAlterIds = readTextMap(valueOrNull(p, "tqAlterIds"));
    m.tqDescs = readTextMap(valueOrNull(p, "tqDescs"));
    m.tqUsernames = readTextMap(valueOrNull(p, "tqUsernames"));
    m.frontOnlyLink = readBool(p, "frontOnlyLink", false);
    m.friendVisible = readBool(p, "friendVisible", false);
    if (const Json* buckets = findKey(p, "privacyBucketIds");
        buckets != nullptr && !buckets->is_null()) {
        if (!buckets->is_array()) throwWrongType("privacyBucketIds", *buckets, "list of texts");
        std::vector<std::string> ids;
        for (const auto& item : *buckets) {
            if (!item.is_string()) throwWrongType("privacyBucketIds", item, "text");
            ids.push_back(item.get<std::string>());
        }
        m.privacyBucketIds = std::move(ids);
    }
    m.supportDescMarkdown = readBool(p, "supportDescMarkdown", true);
    m.removeProfileFrame = readBool(p, "removeProfileFrame", false);
    m.cardMask = cardMaskFromName(valueOrNull(p, "cardMask"));
    m.cardMaskUrl = readNonEmptyText(p, "cardMaskUrl");
    m.overrideBannerDisplay = readBool(p, "overrideBannerDisplay", false);
    m.base = readNonEmptyText(p, "base");
    m.rarity = rarityFromName(valueOrNull(p, "rarity"));
    m.shiny = readBool(p, "shiny", false);
    m.fumo = readBool(p, "fumo", false);
    if (const Json* mentions = findKey(p, "mentions");
        mentions != nullptr && mentions->is_array()) {
        for (const auto& item : *mentions) {
            if (!item.is_string()) continue;
            if (auto ref = parseCardLink(item.get_ref<const std::string&>()))
                m.mentions.push_back(*ref);
        }
    }
    if (const Json* pw = findKey(p, "pending_writeback"); pw != nullptr && pw->is_boolean()) {
        m.pendingWriteback = pw->get<bool>();
    }
    m.lastSyncedAtMillis = intAt(p, "last_synced_at_millis");
    m.birthday = readNonEmptyText(p, "birthday");
    m.webhookAvatarUrl = readNonEmptyText(p, "webhookAvatarUrl");
    m.proxyTags = readProxyTags(valueOrNull(p, "proxyTags"));
    m.keepProxy = readBool(p, "keepProxy", false);
    m.tts = readBool(p, "tts", false);
    m.autoproxyEnabled = readOptionalBool(p, "autoproxyEnabled");
    m.pkTruncated = readPkTruncated(valueOrNull(p, "pkTruncated"));
    m.pkPrivacy = readPkPrivacy(valueOrNull(p, "pkPrivacy"));
    m.fieldConflicts =
        readFieldConflicts(valueOrNull(p, "fieldConflicts"), valueOrNull(p, "pkFieldConflicts"));
    m.isTemplate = readBool(p, "isTemplate", false);
    m.kind = memberKindOf(p);
    m.leavesFront = readBool(p, "leavesFront", true);
    m.ignoreMossvaneSwitches = readBool(p, "ignoreMossvaneSwitches", false);
    m.deckRank = readNonEmptyText(p, "deckRank");
    return m;
}

std::string Member::shownName() const {
    const std::string n = trimmed(name);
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
        size_t j = i;
        while (j < key.size() && ((key[j] >= '0' && key[j] <= '9') == digits)) ++j;
        NaturalChunk chunk{std::string(key.substr(i, j - i)), std::nullopt};
        if (digits) {
            int64_t value = 0;
            bool fits = true;
            for (char c : chunk.text) {
                const int d = c - '0';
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

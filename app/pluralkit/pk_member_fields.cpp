/*
 * Translates between PluralKit member records and the JSON properties of local member nodes. Going
 * in, absent text becomes "", so a local node gets a full set of keys. Going out, only keys
 * present in the input reach the body, so the same builder serves a whole member and a small
 * patch. A separate helper collects the PluralKit ids behind a list of local members.
 */
#include "pluralkit/pk_member_fields.h"

#include <unordered_set>

#include "core/errors.h"
#include "core/text.h"
#include "graph/in_memory_graph_store.h"
#include "graph/json_value.h"
#include "graph/member_lineage.h"
#include "graph/random_id.h"

namespace tambrel::pluralkit {

namespace {

// Counted in QString units, so a character outside the basic plane, such as most emoji, uses two
// of the 100.
constexpr qsizetype kMaxNameUnits = 100;

// An absent side leaves its key out instead of storing "", so a tag with only a prefix becomes
// {"prefix":"A:"}.
Json proxyTagsJson(const std::vector<PkProxyTag>& tags) {
    Json out = Json::array();
    for (const PkProxyTag& tag : tags) {
        Json t = Json::object();
        if (tag.prefix) t["prefix"] = *tag.prefix;
        if (tag.suffix) t["suffix"] = *tag.suffix;
        out.push_back(std::move(t));
    }
    return out;
}

// "ff8800" becomes "#ff8800"; an absent or empty colour becomes "" and never a lone "#".
// `buildPkMemberBody` takes the "#" off again.
std::string colorWithHash(const std::optional<std::string>& color) {
    return color && !color->empty() ? "#" + *color : std::string();
}

// The shared head of both mappings: name, display name, pronouns, pictures and colour.
void putProfile(Json& out, const PkMember& pk) {
    out["name"] = pk.name;
    out["displayName"] = pk.displayName.value_or("");
    out["pronouns"] = pk.pronouns.value_or("");
}

void putPicturesAndColor(Json& out, const PkMember& pk) {
    out["avatarUrl"] = pk.avatarUrl.value_or("");
    out["bannerUrl"] = pk.banner.value_or("");
    out["color"] = colorWithHash(pk.color);
}

void putTail(Json& out, const PkMember& pk) {
    out["birthday"] = pk.birthday.value_or("");
    out["webhookAvatarUrl"] = pk.webhookAvatarUrl.value_or("");
    out["proxyTags"] = proxyTagsJson(pk.proxyTags);
    out["keepProxy"] = pk.keepProxy;
    out["tts"] = pk.tts;
    // Three states are kept: true, false, and null when PluralKit gave no value.
    out["autoproxyEnabled"] = pk.autoproxyEnabled ? Json(*pk.autoproxyEnabled) : Json();
    out["pkPrivacy"] = pk.privacy.toJson();
}

// The first 100 UTF-16 units of a text; a surrogate pair is never cut in half.
Json cutToLimit(const Json& value) {
    // A value that is not text passes through untouched; `textOrEmpty` later turns it into "" for
    // the display name and pronouns.
    if (!value.is_string()) return value;
    const QString text = toQString(value.get_ref<const std::string&>());
    if (text.size() <= kMaxNameUnits) return value;
    qsizetype end = kMaxNameUnits;
    // With 99 plain letters and then an emoji, the text has 101 units and unit 99 is the first
    // half of the pair. The cut moves from 100 to 99 and drops the whole emoji, as half a pair
    // would not be valid text.
    if (text.at(end - 1).isHighSurrogate()) --end;
    return toUtf8(text.left(end));
}

// A present value as PluralKit takes it: the text, or "" for null and anything else.
Json textOrEmpty(const Json& value) { return value.is_string() ? value : Json(""); }

bool isBlank(std::string_view text) { return trimmedAscii(text).empty(); }

}  // namespace

Json newMemberFieldsFromPk(const PkMember& pk, std::optional<bool> archived) {
    Json out = Json::object();
    out["name"] = pk.name;
    out["displayName"] = pk.displayName.value_or("");
    out["showOnlyDisplayName"] = true;
    out["pronouns"] = pk.pronouns.value_or("");
    out["desc"] = pk.description.value_or("");
    // Left blank, so `buildPkMemberBody` falls back to "desc" until this field is filled.
    out["pkDesc"] = "";
    putPicturesAndColor(out, pk);
    out["archived"] = archived.value_or(true);
    out["supportDescMarkdown"] = true;
    // Made anew on each call, so two calls for the same PluralKit member give different objects.
    out["tambrelId"] = graph::newUuidV4();
    out["pkId"] = pk.id.compact();
    out["pkUuid"] = pk.uuid;
    putTail(out, pk);
    return out;
}

// Only one description key is written; the other is absent, not "", so the result says nothing
// about it.
Json pkMemberLocalFields(const PkMember& pk, bool descriptionToPkDesc) {
    Json out = Json::object();
    putProfile(out, pk);
    putPicturesAndColor(out, pk);
    out[descriptionToPkDesc ? "pkDesc" : "desc"] = pk.description.value_or("");
    putTail(out, pk);
    return out;
}

Json buildPkMemberBody(const Json& localIn) {
    // Works on a copy, so the cuts below never reach the caller's properties. Input that is not an
    // object yields an empty body.
    Json local = localIn.is_object() ? localIn : Json::object();
    for (const char* key : {"name", "displayName", "pronouns"}) {
        if (local.contains(key)) local[key] = cutToLimit(local[key]);
    }
    Json body = Json::object();
    const auto present = [&](const char* key) { return local.contains(key); };
    // An empty name is left out, while an empty display name or pronouns go out as "".
    if (const auto name = graph::textAt(local, "name"); name && !name->empty()) {
        body["name"] = std::string(*name);
    }
    if (present("displayName")) body["display_name"] = textOrEmpty(local["displayName"]);
    if (present("pronouns")) body["pronouns"] = textOrEmpty(local["pronouns"]);
    // With "pkDesc" blank and "desc" "Hi", the description is "Hi". With "pkDesc" blank and no
    // "desc" key, the body has no description at all.
    if (const auto pkDesc = graph::textAt(local, "pkDesc"); pkDesc && !isBlank(*pkDesc)) {
        body["description"] = std::string(*pkDesc);
    } else if (present("desc")) {
        body["description"] = textOrEmpty(local["desc"]);
    }
    if (present("avatarUrl")) body["avatar_url"] = textOrEmpty(local["avatarUrl"]);
    if (present("bannerUrl")) body["banner"] = textOrEmpty(local["bannerUrl"]);
    // "#ff8800" goes out as "ff8800"; "" and "#" both add no colour key.
    if (const auto color = graph::textAt(local, "color")) {
        std::string hex(*color);
        if (const size_t hash = hex.find('#'); hash != std::string::npos) hex.erase(hash, 1);
        if (!hex.empty()) body["color"] = hex;
    }
    if (present("birthday")) body["birthday"] = textOrEmpty(local["birthday"]);
    if (present("webhookAvatarUrl")) {
        body["webhook_avatar_url"] = textOrEmpty(local["webhookAvatarUrl"]);
    }
    // An empty list is still sent as [], which differs from a missing key, where the body does not
    // mention proxy tags.
    if (const Json* tags = graph::findKey(local, "proxyTags"); tags != nullptr && tags->is_array()) {
        Json out = Json::array();
        for (const Json& tag : *tags) {
            if (!tag.is_object()) continue;
            Json kept = Json::object();
            for (const char* side : {"prefix", "suffix"}) {
                const Json* v = graph::findKey(tag, side);
                if (v == nullptr) continue;
                if (!v->is_string()) {
                    throw FormatError(QStringLiteral("a proxy tag's %1 is not a text").arg(side));
                }
                if (!v->get_ref<const std::string&>().empty()) kept[side] = *v;
            }
            // A tag whose sides are all empty or missing is dropped.
            if (!kept.empty()) out.push_back(std::move(kept));
        }
        body["proxy_tags"] = std::move(out);
    }
    // Anything other than a literal true, null included, is sent as false.
    if (present("keepProxy")) body["keep_proxy"] = local["keepProxy"] == Json(true);
    if (present("tts")) body["tts"] = local["tts"] == Json(true);
    // Passed on unchanged so that null, the third state, survives.
    if (present("autoproxyEnabled")) body["autoproxy_enabled"] = local["autoproxyEnabled"];
    if (const Json* privacy = graph::findKey(local, "pkPrivacy");
        privacy != nullptr && privacy->is_object() && !privacy->empty()) {
        Json out = Json::object();
        for (const auto& [key, value] : privacy->items()) {
            if (value.is_string()) out[key] = value;
        }
        // Entries that are not text were skipped above; if none is left, the key is omitted
        // instead of sending an empty object.
        if (!out.empty()) body["privacy"] = std::move(out);
    }
    return body;
}

std::vector<std::string> pkIdsForMembers(const graph::InMemoryGraphStore& store,
                                         const std::vector<std::string>& memberIds) {
    const graph::MemberLineageResolver resolver(store);
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const std::string& id : graph::resolveMemberLineage(resolver, memberIds)) {
        const auto node = store.nodeById(id);
        if (!node) continue;
        const auto parsed = graph::pkIdParse(graph::textAt(node->properties.json(), "pkId"));
        // Duplicates are judged on the parsed id, not the stored text, so spellings that parse to
        // the same value count once.
        if (parsed && seen.insert(parsed->value).second) out.push_back(parsed->value);
    }
    return out;
}

}  // namespace tambrel::pluralkit

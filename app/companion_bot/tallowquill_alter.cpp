/*
 * Converts alters between the bot's JSON and the TallowquillAlter value. A raw reply body can
 * first go through the quoting functions, which work on text and so must run before parsing;
 * parseTallowquillAlterReply then checks the envelope and readTallowquillAlter fills the fields.
 * Small readers decide for each kind of member whether a wrong shape is converted, dropped or
 * reported as FormatError. For edits, copyWith lays changes over a copy and toEditMap writes the
 * editable fields back as JSON.
 */
#include "companion_bot/tallowquill_alter.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <cctype>
#include <charconv>
#include <cmath>

#include "core/errors.h"
#include "core/text.h"

namespace tambrel::companion_bot {
namespace {

// The largest distance from the epoch a millisecond time may lie.
constexpr int64_t kMaxEpochDistanceMs = 8'640'000'000'000'000;

// Returns a pointer into the object, valid only while the object lives unchanged. An absent key
// gives nullptr, but a JSON null gives a pointer to a null value, so callers that treat both alike
// test for both.
const Json* member(const Json& object, std::string_view key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Any value's text form: a text as it is, anything else as JSON prints it (a number's digits).
std::string textForm(const Json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// A present value in its text form; absent or null: empty.
std::string anyText(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    if (v == nullptr || v->is_null()) return {};
    return textForm(*v);
}

// Text or null (null: empty); anything else fails the read.
std::string strictText(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    if (v == nullptr || v->is_null()) return {};
    if (!v->is_string()) {
        throw FormatError("alter member \"" + std::string(key) + "\" is not a text");
    }
    return v->get<std::string>();
}

// Empty text, null and an absent key all read as none, so toEditMap later writes each of them as
// null.
std::optional<std::string> optionalText(const Json& object, std::string_view key) {
    std::string text = strictText(object, key);
    if (text.empty()) return std::nullopt;
    return text;
}

// Entries that are empty or not text are left out one by one; a member that is no object gives an
// empty map. Neither case fails the read.
std::map<std::string, std::string> textMap(const Json& object, std::string_view key) {
    std::map<std::string, std::string> out;
    const Json* v = member(object, key);
    if (v == nullptr || !v->is_object()) return out;
    for (const auto& [k, value] : v->items()) {
        if (value.is_string() && !value.get_ref<const std::string&>().empty()) {
            out.emplace(k, value.get<std::string>());
        }
    }
    return out;
}

// Accepts integers, floats and decimal text, and falls back to 0 instead of failing: 3.9 gives 3,
// "42" gives 42, "42x" gives 0.
int64_t integerOf(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    if (v == nullptr) return 0;
    if (v->is_number_integer()) return v->get<int64_t>();
    if (v->is_number_float()) {
        const double d = v->get<double>();
        // Converting a float beyond the int64 range is undefined, so the bound lies just under
        // 2^63, about 9.22e18.
        if (!std::isfinite(d) || std::fabs(d) > 9.2e18) return 0;
        return static_cast<int64_t>(d);  // truncated
    }
    if (v->is_string()) {
        const std::string& text = v->get_ref<const std::string&>();
        int64_t out = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
        // The whole text has to be the number; trailing characters, an empty text or an overflow
        // give 0.
        if (ec != std::errc() || end != text.data() + text.size()) return 0;
        return out;
    }
    return 0;
}

// Reads ISO text or integer milliseconds. Unreadable text, null, a float or another kind gives
// none; only an integer out of range throws.
std::optional<int64_t> timeOf(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    if (v == nullptr) return std::nullopt;
    if (v->is_string()) {
        const QDateTime at =
            QDateTime::fromString(toQString(v->get<std::string>()), Qt::ISODateWithMs);
        if (!at.isValid()) return std::nullopt;
        return at.toMSecsSinceEpoch();
    }
    if (v->is_number_integer()) {
        // An unsigned value above the int64 maximum would turn negative in the conversion below
        // and could slip past the range check, so it is compared unsigned first.
        if (v->is_number_unsigned() && v->get<uint64_t>() > uint64_t(kMaxEpochDistanceMs)) {
            throw FormatError("alter member \"" + std::string(key) + "\" is out of range");
        }
        const int64_t ms = v->get<int64_t>();
        if (ms > kMaxEpochDistanceMs || ms < -kMaxEpochDistanceMs) {
            throw FormatError("alter member \"" + std::string(key) + "\" is out of range");
        }
        return ms;
    }
    return std::nullopt;
}

Json nullable(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json textMapJson(const std::map<std::string, std::string>& map) {
    Json out = Json::object();
    for (const auto& [k, v] : map) out[k] = v;
    return out;
}

// For the optional texts T is itself an optional: an outer none keeps the field, while an outer
// value holding none assigns none and so clears it.
template <typename T>
void take(T& field, const std::optional<T>& change) {
    if (change) field = *change;
}

}  // namespace

// The values combine by bits: a public value of 5 holds visibility (1) and description (4). The
// array size is written here and in the header, so a new row changes both.
const std::array<AlterProtectionFlagInfo, 9> kAlterProtectionFlags = {{
    {AlterProtectionFlag::Visibility, "visibility", "Visible at all"},
    {AlterProtectionFlag::Name, "name", "Display name"},
    {AlterProtectionFlag::Description, "description", "Description"},
    {AlterProtectionFlag::Banner, "banner", "Banner"},
    {AlterProtectionFlag::Pronouns, "pronouns", "Pronouns"},
    {AlterProtectionFlag::Avatar, "avatar", "Avatar"},
    {AlterProtectionFlag::Tags, "tags", "Tags"},
    {AlterProtectionFlag::MessageCount, "messageCount", "Message count"},
    {AlterProtectionFlag::Username, "username", "Username"},
}};

std::string_view wireWord(TallowquillAlterMode mode) {
    switch (mode) {
        case TallowquillAlterMode::Nickname:
            return "nickname";
        case TallowquillAlterMode::Webhook:
            return "webhook";
        case TallowquillAlterMode::Both:
            return "both";
    }
    // Reached only by a value outside the enum; it gives the same word as the default mode of an
    // alter.
    return "webhook";
}

TallowquillAlterMode alterModeFromJson(const Json& value) {
    if (value.is_string()) {
        const std::string& word = value.get_ref<const std::string&>();
        if (word == "nickname") return TallowquillAlterMode::Nickname;
        if (word == "both") return TallowquillAlterMode::Both;
    }
    return TallowquillAlterMode::Webhook;
}

// Ids go through anyText because they may come as numbers, while names and other texts go through
// strictText or optionalText and throw on a wrong kind. Lists tolerate foreign items, but a wrong
// text member inside a well-shaped item still fails the whole read.
TallowquillAlter readTallowquillAlter(const Json& object) {
    TallowquillAlter alter;
    if (!object.is_object()) throw FormatError("an alter is not an object");
    alter.alterId = anyText(object, "alterId");
    alter.systemId = anyText(object, "systemId");
    alter.username = strictText(object, "username");
    alter.displayName = strictText(object, "displayName");
    if (const Json* list = member(object, "nameMap"); list != nullptr && list->is_array()) {
        for (const Json& item : *list) {
            if (!item.is_object()) continue;
            alter.nameMap.push_back({anyText(item, "server"), strictText(item, "name")});
        }
    }
    alter.color = optionalText(object, "color");
    alter.description = optionalText(object, "description");
    alter.pronouns = optionalText(object, "pronouns");
    alter.avatarUrl = optionalText(object, "avatarUrl");
    alter.avatarUrlMap = textMap(object, "avatarUrlMap");
    alter.webhookAvatarUrl = optionalText(object, "webhookAvatarUrl");
    alter.banner = optionalText(object, "banner");
    // An absent mode keeps the struct's default, webhook.
    if (const Json* mode = member(object, "alterMode")) alter.alterMode = alterModeFromJson(*mode);
    if (const Json* list = member(object, "proxyTags"); list != nullptr && list->is_array()) {
        for (const Json& item : *list) {
            if (!item.is_object()) continue;
            alter.proxyTags.push_back(
                {strictText(item, "prefix"), strictText(item, "suffix"), anyText(item, "id")});
        }
    }
    if (const Json* list = member(object, "tagIds"); list != nullptr && list->is_array()) {
        // Tag ids may be numbers or texts; 17 and "17" both become "17". Nulls are skipped.
        for (const Json& item : *list) {
            if (!item.is_null()) alter.tagIds.push_back(textForm(item));
        }
    }
    alter.publicFlags = integerOf(object, "public");
    alter.fields = textMap(object, "fields");
    alter.tambrelMemberId = optionalText(object, "tambrelMemberId");
    alter.messageCount = integerOf(object, "messageCount");
    alter.createdMs = timeOf(object, "created");
    alter.lastMessageTimestampMs = timeOf(object, "lastMessageTimestamp");
    return alter;
}

// Two outcomes are kept apart: none means there is no alter to show, while a FormatError from the
// read below means there is one but it is malformed.
std::optional<TallowquillAlter> parseTallowquillAlterReply(const Json& reply) {
    if (!reply.is_object()) return std::nullopt;
    const Json* data = member(reply, "data");
    if (data == nullptr || !data->is_object()) return std::nullopt;
    // Only a boolean true marks the data as redacted; a text "true" does not. This is tested
    // before the read, so redacted data cannot raise a FormatError.
    if (const Json* redacted = member(*data, "redacted");
        redacted != nullptr && redacted->is_boolean() && redacted->get<bool>()) {
        return std::nullopt;
    }
    const Json* id = member(*data, "alterId");
    if (id == nullptr || id->is_null()) return std::nullopt;
    return readTallowquillAlter(*data);
}

// Leaves out the ids of the alter, its system and its linked member, the message count and both
// times; an edit does not carry them.
Json TallowquillAlter::toEditMap() const {
    Json names = Json::array();
    for (const TallowquillServerProfile& p : nameMap) {
        names.push_back(Json{{"server", p.server}, {"name", p.name}});
    }
    Json tags = Json::array();
    for (const TallowquillProxyTag& t : proxyTags) {
        tags.push_back(Json{{"prefix", t.prefix}, {"suffix", t.suffix}, {"id", t.id}});
    }
    Json ids = Json::array();
    for (const std::string& id : tagIds) ids.push_back(id);
    Json out = Json::object();
    out["username"] = username;
    out["displayName"] = displayName;
    out["nameMap"] = std::move(names);
    out["color"] = nullable(color);
    out["description"] = nullable(description);
    out["pronouns"] = nullable(pronouns);
    out["avatarUrl"] = nullable(avatarUrl);
    out["avatarUrlMap"] = textMapJson(avatarUrlMap);
    out["webhookAvatarUrl"] = nullable(webhookAvatarUrl);
    out["banner"] = nullable(banner);
    out["alterMode"] = std::string(wireWord(alterMode));
    out["proxyTags"] = std::move(tags);
    out["tagIds"] = std::move(ids);
    out["public"] = publicFlags;
    out["fields"] = textMapJson(fields);
    return out;
}

// Fields that TallowquillAlterChanges does not list, such as the ids and the message count, pass
// to the copy unchanged.
TallowquillAlter TallowquillAlter::copyWith(const TallowquillAlterChanges& c) const {
    TallowquillAlter next = *this;
    take(next.username, c.username);
    take(next.displayName, c.displayName);
    take(next.nameMap, c.nameMap);
    take(next.color, c.color);
    take(next.description, c.description);
    take(next.pronouns, c.pronouns);
    take(next.avatarUrl, c.avatarUrl);
    take(next.avatarUrlMap, c.avatarUrlMap);
    take(next.webhookAvatarUrl, c.webhookAvatarUrl);
    take(next.banner, c.banner);
    take(next.alterMode, c.alterMode);
    take(next.proxyTags, c.proxyTags);
    take(next.tagIds, c.tagIds);
    take(next.publicFlags, c.publicFlags);
    take(next.fields, c.fields);
    return next;
}

std::string quoteNumericAlterIds(std::string_view body) {
    return quoteNumericMember(body, "alterId");
}

// Scans the raw text for the quoted name, a colon and a run of digits, with blanks allowed around
// the colon. {"alterId": 12} becomes {"alterId": "12"}. A value that is already quoted, null or
// negative does not start with a digit and stays as it is.
std::string quoteNumericMember(std::string_view body, std::string_view name) {
    const std::string quoted = "\"" + std::string(name) + "\"";
    std::string out;
    out.reserve(body.size() + 16);
    size_t at = 0;
    while (true) {
        const size_t found = body.find(quoted, at);
        if (found == std::string_view::npos) break;
        size_t i = found + quoted.size();
        // The cast matters: isspace and isdigit are undefined for negative char values, which
        // bytes of UTF-8 text can have.
        const auto skipBlanks = [&] {
            while (i < body.size() && std::isspace(static_cast<unsigned char>(body[i])) != 0) ++i;
        };
        skipBlanks();
        // Without a colon the match is not a member name but, say, a text value; it is copied
        // through and the search goes on behind it.
        if (i >= body.size() || body[i] != ':') {
            out.append(body.substr(at, found + quoted.size() - at));
            at = found + quoted.size();
            continue;
        }
        ++i;
        skipBlanks();
        size_t end = i;
        while (end < body.size() && std::isdigit(static_cast<unsigned char>(body[end])) != 0) ++end;
        // Everything up to the value, including the original blanks, is copied as it stands.
        out.append(body.substr(at, i - at));
        if (end > i) {
            out += '"';
            out.append(body.substr(i, end - i));
            out += '"';
        }
        // The position always moves past the matched name, so the loop ends.
        at = end;
    }
    // The rest after the last match; with no match at all this is the whole body.
    out.append(body.substr(at));
    return out;
}

}  // namespace tambrel::companion_bot

/*
 * Turns PluralKit's JSON into record structs and back, and converts its times and privacy words.
 * Each fromJson puts a Reader over the object, so all records share one rule: absent and null both
 * mean none, and a value of another type throws FormatError and ends the whole read. Times that do
 * not parse and unknown privacy words become none instead. Each toJson leaves out what is none, so
 * {"name":null} read as a system comes back without "name".
 */
#include "pluralkit/pk_records.h"

#include "core/errors.h"
#include "graph/json_value.h"

namespace tambrel::pluralkit {

namespace {

constexpr int64_t kMicrosPerMilli = 1000;

// Callers go on to use the value straight after the check, so this must not return. The
// three-argument arg fills its places in one pass, so a "%1" inside a key is not replaced again.
[[noreturn]] void wrongType(std::string_view record, std::string_view key, const Json& value) {
    throw FormatError(QStringLiteral("PluralKit %1: \"%2\" is %3")
                          .arg(QString::fromUtf8(record.data(), static_cast<qsizetype>(record.size())),
                               QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())),
                               QString::fromUtf8(graph::jsonTypeName(value).data())));
}

// The reading rules shared by every record: absent and null are none, another type fails.
class Reader {
public:
    // Keeps a reference and a view, not copies: the JSON and the record name have to outlive the
    // Reader. An error at this level has no key, so the message shows an empty one.
    Reader(const Json& json, std::string_view record) : m_json(json), m_record(record) {
        if (!json.is_object()) wrongType(record, "", json);
    }

    // The pointer leads into the JSON being read and holds as long as that does. Callers can treat
    // null as the one sign of "nothing given".
    [[nodiscard]] const Json* value(std::string_view key) const {
        const Json* v = graph::findKey(m_json, key);
        return v == nullptr || v->is_null() ? nullptr : v;
    }
    // An empty string is a value here and is kept; none stands for absent or null alone.
    [[nodiscard]] std::optional<std::string> text(std::string_view key) const {
        const Json* v = value(key);
        if (v == nullptr) return std::nullopt;
        if (!v->is_string()) wrongType(m_record, key, *v);
        return v->get<std::string>();
    }
    [[nodiscard]] std::optional<bool> boolean(std::string_view key) const {
        const Json* v = value(key);
        if (v == nullptr) return std::nullopt;
        if (!v->is_boolean()) wrongType(m_record, key, *v);
        return v->get<bool>();
    }
    // A whole number may be stored as floating point, and is then read through double: if
    // graph::isInteger accepts 100.0, the result is 100.
    [[nodiscard]] std::optional<int64_t> integer(std::string_view key) const {
        const Json* v = value(key);
        if (v == nullptr) return std::nullopt;
        if (!graph::isInteger(*v)) wrongType(m_record, key, *v);
        return v->is_number_integer() ? v->get<int64_t>() : static_cast<int64_t>(v->get<double>());
    }
    // Only a non-empty text is read; one that does not parse is none.
    [[nodiscard]] std::optional<PkTime> time(std::string_view key) const {
        // Two kinds of bad input part ways here: a number in place of the text throws inside
        // text(), while a text that is no time gives none and the record still loads.
        const auto t = text(key);
        if (!t || t->empty()) return std::nullopt;
        return parsePkTime(*t);
    }
    // None and an empty list stay distinct, which PkGroup relies on for its members. An item that
    // is not a string, null included, fails the whole list.
    [[nodiscard]] std::optional<std::vector<std::string>> texts(std::string_view key) const {
        const Json* v = value(key);
        if (v == nullptr) return std::nullopt;
        if (!v->is_array()) wrongType(m_record, key, *v);
        std::vector<std::string> out;
        out.reserve(v->size());
        for (const Json& item : *v) {
            if (!item.is_string()) wrongType(m_record, key, item);
            out.push_back(item.get<std::string>());
        }
        return out;
    }
    [[nodiscard]] const Json& privacy() const {
        static const Json kNull;
        const Json* v = value("privacy");
        if (v == nullptr) return kNull;
        if (!v->is_object()) wrongType(m_record, "privacy", *v);
        return *v;
    }

private:
    const Json& m_json;
    std::string_view m_record;
};

// Skips none but writes an empty text as "", so a cleared field and a missing one stay different
// in the output.
void putText(Json& out, const char* key, const std::optional<std::string>& value) {
    if (value) out[key] = *value;
}

void putTime(Json& out, const char* key, const std::optional<PkTime>& value) {
    if (value) out[key] = pkTimeText(*value);
}

void putInt(Json& out, const char* key, const std::optional<int64_t>& value) {
    if (value) out[key] = *value;
}

void putBool(Json& out, const char* key, const std::optional<bool>& value) {
    if (value) out[key] = *value;
}

}  // namespace

std::optional<PkTime> parsePkTime(std::string_view text) {
    if (text.empty()) return std::nullopt;
    auto parsed = PkTime::parse(text);
    // A PluralKit time always names its zone; one without is read as UTC all the same.
    if (parsed) parsed->isUtc = true;
    return parsed;
}

// Sets the flag on a copy, leaving the caller's time as it was. The microseconds are not shifted:
// whatever they hold is written as UTC.
std::string pkTimeText(const PkTime& time) {
    PkTime utc = time;
    utc.isUtc = true;
    return utc.toText();
}

// The product has to fit int64_t, so millis must stay within about 9.2e15 either side of zero.
PkTime pkTimeFromMillis(int64_t millis) { return PkTime{millis * kMicrosPerMilli, true}; }

int64_t pkTimeMillis(const PkTime& time) {
    // Floor division, so that times before the epoch round down as well.
    const int64_t q = time.micros / kMicrosPerMilli;
    // C++ division rounds towards zero, so a negative remainder needs one less: -1500 micros gives
    // q = -1 and remainder -500, hence -2. An exact -2000 has no remainder and stays -2.
    return (time.micros % kMicrosPerMilli < 0) ? q - 1 : q;
}

// The match is exact, case included. Any other word gives none, so a value this code does not know
// leaves the field unset without failing the record.
std::optional<PkPrivacy> pkPrivacyFromText(std::string_view text) {
    if (text == "public") return PkPrivacy::Public;
    if (text == "private") return PkPrivacy::Private;
    return std::nullopt;
}

// Whatever is not Public is written as "private".
std::string_view pkPrivacyText(PkPrivacy privacy) {
    return privacy == PkPrivacy::Public ? "public" : "private";
}

// values[i] belongs to Keys[i], so the order of the key list decides what each slot means. None
// can mean an unset value or a key that is not in the list.
template <const auto& Keys>
std::optional<PkPrivacy> PkPrivacyRecord<Keys>::get(std::string_view key) const {
    for (size_t i = 0; i < Keys.size(); ++i) {
        if (Keys[i] == key) return values[i];
    }
    return std::nullopt;
}

template <const auto& Keys>
PkPrivacyRecord<Keys> PkPrivacyRecord<Keys>::fromJson(const Json& json) {
    PkPrivacyRecord record;
    // Takes the null that Reader::privacy gives for a missing object, and leaves each value unset.
    if (!json.is_object()) return record;
    for (size_t i = 0; i < Keys.size(); ++i) {
        const Json* v = graph::findKey(json, Keys[i]);
        if (v == nullptr || v->is_null()) continue;
        if (!v->is_string()) wrongType("privacy", Keys[i], *v);
        // A known word sets the slot and an unknown one leaves it none, so toJson later drops that
        // key instead of sending back a guess.
        record.values[i] = pkPrivacyFromText(v->get<std::string>());
    }
    return record;
}

template <const auto& Keys>
Json PkPrivacyRecord<Keys>::toJson() const {
    Json out = Json::object();
    for (size_t i = 0; i < Keys.size(); ++i) {
        if (values[i]) out[std::string(Keys[i])] = std::string(pkPrivacyText(*values[i]));
    }
    return out;
}

// The member templates are defined in this source file, so other sources can link just the key
// lists instantiated here. A new list needs its own line.
template struct PkPrivacyRecord<kPkSystemPrivacyKeys>;
template struct PkPrivacyRecord<kPkMemberPrivacyKeys>;
template struct PkPrivacyRecord<kPkGroupPrivacyKeys>;

// A missing id or uuid becomes an empty text and does not fail, so a caller that needs one has to
// check for it. The name stays optional, unlike a member's.
PkSystem PkSystem::fromJson(const Json& json) {
    const Reader r(json, "system");
    PkSystem s;
    s.id = PkId(r.text("id").value_or(""));
    s.uuid = r.text("uuid").value_or("");
    s.name = r.text("name");
    s.description = r.text("description");
    s.tag = r.text("tag");
    s.pronouns = r.text("pronouns");
    s.avatarUrl = r.text("avatar_url");
    s.banner = r.text("banner");
    s.color = r.text("color");
    s.created = r.time("created");
    s.privacy = PkSystemPrivacy::fromJson(r.privacy());
    return s;
}

// id, uuid and privacy are written even when empty, privacy then as {}; the other fields appear
// when they hold a value.
Json PkSystem::toJson() const {
    Json out = Json::object();
    out["id"] = id.compact();
    out["uuid"] = uuid;
    putText(out, "name", name);
    putText(out, "description", description);
    putText(out, "tag", tag);
    putText(out, "pronouns", pronouns);
    putText(out, "avatar_url", avatarUrl);
    putText(out, "banner", banner);
    putText(out, "color", color);
    putTime(out, "created", created);
    out["privacy"] = privacy.toJson();
    return out;
}

std::string PkSystem::toText() const {
    return "PkSystem(" + id.display() + ", " + name.value_or("null") + ")";
}

// Strict about types and lenient about gaps: a member without a name loads with "", but one
// wrongly typed field throws and no member comes back.
PkMember PkMember::fromJson(const Json& json) {
    const Reader r(json, "member");
    PkMember m;
    m.id = PkId(r.text("id").value_or(""));
    m.uuid = r.text("uuid").value_or("");
    m.system = r.text("system");
    m.name = r.text("name").value_or("");
    m.displayName = r.text("display_name");
    m.color = r.text("color");
    m.birthday = r.text("birthday");
    m.pronouns = r.text("pronouns");
    m.avatarUrl = r.text("avatar_url");
    m.webhookAvatarUrl = r.text("webhook_avatar_url");
    m.banner = r.text("banner");
    m.description = r.text("description");
    m.created = r.time("created");
    // Missing and null tags both leave the list empty, which toJson writes as [].
    if (const Json* tags = r.value("proxy_tags")) {
        if (!tags->is_array()) wrongType("member", "proxy_tags", *tags);
        for (const Json& tag : *tags) {
            // Each tag gets its own Reader, so an entry that is not an object fails the whole
            // member. A tag may lack its prefix, its suffix or both, and still keeps its place in
            // the list.
            const Reader t(tag, "proxy tag");
            m.proxyTags.push_back(PkProxyTag{t.text("prefix"), t.text("suffix")});
        }
    }
    // keep_proxy and tts fold "not given" into false and are written back as false;
    // autoproxy_enabled keeps the difference.
    m.keepProxy = r.boolean("keep_proxy").value_or(false);
    m.tts = r.boolean("tts").value_or(false);
    m.autoproxyEnabled = r.boolean("autoproxy_enabled");
    m.messageCount = r.integer("message_count");
    m.lastMessageTimestamp = r.time("last_message_timestamp");
    m.privacy = PkMemberPrivacy::fromJson(r.privacy());
    return m;
}

Json PkMember::toJson() const {
    Json out = Json::object();
    out["id"] = id.compact();
    out["uuid"] = uuid;
    putText(out, "system", system);
    out["name"] = name;
    putText(out, "display_name", displayName);
    putText(out, "color", color);
    putText(out, "birthday", birthday);
    putText(out, "pronouns", pronouns);
    putText(out, "avatar_url", avatarUrl);
    putText(out, "webhook_avatar_url", webhookAvatarUrl);
    putText(out, "banner", banner);
    putText(out, "description", description);
    putTime(out, "created", created);
    Json tags = Json::array();
    for (const PkProxyTag& tag : proxyTags) {
        Json t = Json::object();
        putText(t, "prefix", tag.prefix);
        putText(t, "suffix", tag.suffix);
        tags.push_back(std::move(t));
    }
    out["proxy_tags"] = std::move(tags);
    out["keep_proxy"] = keepProxy;
    out["tts"] = tts;
    putBool(out, "autoproxy_enabled", autoproxyEnabled);
    putInt(out, "message_count", messageCount);
    putTime(out, "last_message_timestamp", lastMessageTimestamp);
    out["privacy"] = privacy.toJson();
    return out;
}

std::string PkMember::toText() const { return "PkMember(" + id.display() + ", " + name + ")"; }

PkGroup PkGroup::fromJson(const Json& json) {
    const Reader r(json, "group");
    PkGroup g;
    g.id = PkId(r.text("id").value_or(""));
    g.uuid = r.text("uuid").value_or("");
    g.system = r.text("system");
    g.name = r.text("name").value_or("");
    g.displayName = r.text("display_name");
    g.description = r.text("description");
    g.icon = r.text("icon");
    g.banner = r.text("banner");
    g.color = r.text("color");
    g.created = r.time("created");
    // None means the answer carried no member list, which is not the same as a group with no
    // members. toJson keeps this: none writes no key, an empty list writes [].
    g.members = r.texts("members");
    g.privacy = PkGroupPrivacy::fromJson(r.privacy());
    return g;
}

Json PkGroup::toJson() const {
    Json out = Json::object();
    out["id"] = id.compact();
    out["uuid"] = uuid;
    putText(out, "system", system);
    out["name"] = name;
    putText(out, "display_name", displayName);
    putText(out, "description", description);
    putText(out, "icon", icon);
    putText(out, "banner", banner);
    putText(out, "color", color);
    putTime(out, "created", created);
    if (members) out["members"] = *members;
    out["privacy"] = privacy.toJson();
    return out;
}

std::string PkGroup::toText() const { return "PkGroup(" + id.display() + ", " + name + ")"; }

PkSwitch PkSwitch::fromJson(const Json& json) {
    const Reader r(json, "switch");
    PkSwitch s;
    s.id = r.text("id").value_or("");
    // A missing or unreadable timestamp becomes the epoch, so a time of 0 can mean that none was
    // read.
    s.timestamp = r.time("timestamp").value_or(PkTime{0, true});
    if (const Json* members = r.value("members")) {
        if (!members->is_array()) wrongType("switch", "members", *members);
        // The first entry decides how the whole list is read: as full members or as bare ids. A
        // mixed list throws in either branch, and an empty one takes the id branch, leaving
        // members unset.
        if (!members->empty() && members->front().is_object()) {
            std::vector<PkMember> read;
            read.reserve(members->size());
            for (const Json& m : *members) {
                read.push_back(PkMember::fromJson(m));
                // The ids are collected in the same pass and order, so memberIds is filled for
                // both forms and callers need not look at members to count or compare.
                s.memberIds.push_back(read.back().id.compact());
            }
            s.members = std::move(read);
        } else {
            s.memberIds = r.texts("members").value_or(std::vector<std::string>{});
        }
    }
    return s;
}

Json PkSwitch::toJson() const {
    Json out = Json::object();
    out["id"] = id;
    out["timestamp"] = pkTimeText(timestamp);
    // Full members win over ids when both are held, so a change made to memberIds alone does not
    // reach the output while members is set.
    if (members) {
        Json list = Json::array();
        for (const PkMember& m : *members) list.push_back(m.toJson());
        out["members"] = std::move(list);
    } else {
        out["members"] = memberIds;
    }
    return out;
}

// Counts memberIds because fromJson fills it for either form of the list.
std::string PkSwitch::toText() const {
    return "PkSwitch(" + id + ", " + std::to_string(memberIds.size()) + " member(s), " +
           pkTimeText(timestamp) + ")";
}

// Every setting stays optional, so a caller can tell a default PluralKit did not state from one
// stated as false.
PkSystemSettings PkSystemSettings::fromJson(const Json& json) {
    const Reader r(json, "system settings");
    PkSystemSettings s;
    s.timezone = r.text("timezone");
    s.pingsEnabled = r.boolean("pings_enabled");
    s.latchTimeout = r.integer("latch_timeout");
    s.memberDefaultPrivate = r.boolean("member_default_private");
    s.groupDefaultPrivate = r.boolean("group_default_private");
    s.showPrivateInfo = r.boolean("show_private_info");
    s.memberLimit = r.integer("member_limit");
    s.groupLimit = r.integer("group_limit");
    return s;
}

// With nothing set the result is {}, not null.
Json PkSystemSettings::toJson() const {
    Json out = Json::object();
    putText(out, "timezone", timezone);
    putBool(out, "pings_enabled", pingsEnabled);
    putInt(out, "latch_timeout", latchTimeout);
    putBool(out, "member_default_private", memberDefaultPrivate);
    putBool(out, "group_default_private", groupDefaultPrivate);
    putBool(out, "show_private_info", showPrivateInfo);
    putInt(out, "member_limit", memberLimit);
    putInt(out, "group_limit", groupLimit);
    return out;
}

}  // namespace tambrel::pluralkit

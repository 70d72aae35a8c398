/*
 * Turns changes to a member's shared fields into an edit of one companion-bot alter and sends it.
 * The writer fetches the alter, lays the member's changes and then the host-only values over a
 * copy, and sends the keys where the two edit maps differ, cut to the length limits. It then
 * fetches the alter again and compares sent keys with what is held, so the result can tell kept
 * values from dropped ones. The functions before the writer do no requests and take the current
 * time as an argument.
 */
#include "companion_bot/tallowquill_alter_write.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QRegularExpression>
#include <QtCore/QString>
#include <algorithm>
#include <exception>
#include <utility>

#include "companion_bot/tallowquill_api.h"
#include "core/async/task_helpers.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/text.h"
#include "graph/json_value.h"

namespace tambrel::companion_bot {
namespace {

constexpr std::string_view kTag = "TallowquillAlterWriter";

const Json* member(const Json& object, std::string_view key) { return graph::findKey(object, key); }

// Trimmed of white space at both ends (any Unicode white space).
std::string trimmed(std::string_view text) { return toUtf8(toQString(text).trimmed()); }

// A text value trimmed; anything else counts as empty.
std::string trimmedTextOf(const Json& value) {
    return value.is_string() ? trimmed(value.get_ref<const std::string&>()) : std::string();
}

// Optional fields hold none instead of an empty text, so an emptied field and one that was never
// set look the same in the edit map.
std::optional<std::string> noneWhenEmpty(std::string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

// A text, or null read as empty; anything else is a type error.
std::string strictText(const Json& value, std::string_view what) {
    if (value.is_null()) return {};
    if (!value.is_string()) {
        throw FormatError("the alter value \"" + std::string(what) + "\" is not a text");
    }
    return value.get<std::string>();
}

// An empty list passes, which lets an empty tag list through as a request to remove all tags.
bool isTextList(const Json& value) {
    return value.is_array() &&
           std::all_of(value.begin(), value.end(), [](const Json& v) { return v.is_string(); });
}

bool isTextMap(const Json& value) {
    return value.is_object() &&
           std::all_of(value.begin(), value.end(), [](const Json& v) { return v.is_string(); });
}

// Callers must have checked the value with isTextMap() first; get<std::string>() throws on a value
// that is not a text.
std::map<std::string, std::string> textMapOf(const Json& value) {
    std::map<std::string, std::string> out;
    for (auto it = value.begin(); it != value.end(); ++it) {
        out[it.key()] = it.value().get<std::string>();
    }
    return out;
}

// Lists by length and items in order, maps by their entries whatever their order.
bool deepEqual(const Json& a, const Json& b) {
    if (a.is_array() && b.is_array()) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            if (!deepEqual(a[i], b[i])) return false;
        }
        return true;
    }
    if (a.is_object() && b.is_object()) {
        if (a.size() != b.size()) return false;
        // With equal sizes it is enough to find each key of `a` in `b`, since neither side can
        // then hold an extra one.
        for (auto it = a.begin(); it != a.end(); ++it) {
            const Json* other = member(b, it.key());
            if (other == nullptr || !deepEqual(it.value(), *other)) return false;
        }
        return true;
    }
    return a == b;
}

// Lists as lists of texts, item by item; anything else plainly.
bool keptAsSent(const Json& held, const Json& sent) {
    if (held.is_array() && sent.is_array()) {
        if (held.size() != sent.size()) return false;
        for (size_t i = 0; i < held.size(); ++i) {
            // A text stands for itself and anything else for its JSON dump, so a held number 12
            // matches a sent "12". Objects match when their dumps are identical.
            const auto text = [](const Json& v) {
                return v.is_string() ? v.get<std::string>() : v.dump();
            };
            if (text(held[i]) != text(sent[i])) return false;
        }
        return true;
    }
    return held == sent;
}

// Declared ahead because the check of an item and the check of a value call each other.
bool isEmptyValue(const Json& value);

// Inside a list an object is empty when its members all are, so [{"prefix":" "}] counts as an
// empty value, while the same object outside a list does not.
bool isEmptyItem(const Json& item) {
    if (isEmptyValue(item)) return true;
    if (!item.is_object()) return false;
    return std::all_of(item.begin(), item.end(), [](const Json& v) { return isEmptyValue(v); });
}

bool isEmptyValue(const Json& value) {
    if (value.is_null()) return true;
    if (value.is_string()) return trimmed(value.get_ref<const std::string&>()).empty();
    if (value.is_object()) return value.empty();
    if (value.is_array()) return std::all_of(value.begin(), value.end(), isEmptyItem);
    // Numbers and booleans count as given, even 0 and false.
    return false;
}

// Answers "#" and six lower-case hex digits, or none: " FF00AA" becomes "#ff00aa", while "#f0a"
// has 4 characters instead of 7 and gives none.
std::optional<std::string> normalizedColor(const Json& value) {
    std::string text = trimmedTextOf(value);
    if (text.empty()) return std::nullopt;
    if (text.front() != '#') text.insert(text.begin(), '#');
    if (text.size() != 7) return std::nullopt;
    for (size_t i = 1; i < text.size(); ++i) {
        // The cast is needed because the character functions are undefined for negative values,
        // which bytes of non-ASCII text can be where char is signed.
        if (std::isxdigit(static_cast<unsigned char>(text[i])) == 0) return std::nullopt;
        text[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    }
    return text;
}

// Rethrows the error to learn its type: an API exception supplies its own text, and anything else
// drops out of the empty handler to the general description. The pointer must not be null.
std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const TallowquillApiException& e) {
        return e.toText();
    } catch (...) {
    }
    return describeException(error);
}

}  // namespace

// Each row pairs a shared member key with the alter's own key and a readable label. The two keys
// differ for name, desc and bannerUrl, so code that moves between the two sides must not assume
// equal names. Reordering the rows changes the order in which differences are listed.
const std::array<TallowquillAlterField, 9> tallowquillAlterFieldTable = {{
    {"name", "username", "Name"},
    {"displayName", "displayName", "Display name"},
    {"pronouns", "pronouns", "Pronouns"},
    {"desc", "description", "Description"},
    {"color", "color", "Color"},
    {"avatarUrl", "avatarUrl", "Avatar URL"},
    {"bannerUrl", "banner", "Banner URL"},
    {"webhookAvatarUrl", "webhookAvatarUrl", "Webhook avatar URL"},
    {"proxyTags", "proxyTags", "Proxy tags"},
}};

// The limit counts UTF-16 units, not bytes or visible characters. A text within it comes back byte
// for byte.
std::string cutToUtf16(std::string_view text, size_t units) {
    const QString wide = toQString(text);
    if (size_t(wide.size()) <= units) return std::string(text);
    QString cut = wide.left(qsizetype(units));
    // The cut may fall inside a surrogate pair. Two letters and an emoji are 4 units; cut to 3,
    // they would end in half a pair, so that half goes too and 2 units remain.
    if (!cut.isEmpty() && cut.back().isHighSurrogate()) cut.chop(1);
    return toUtf8(cut);
}

std::string clampTallowquillUsername(std::string_view text) {
    // The Unicode option makes \s match blanks such as the no-break space as well as the ASCII
    // ones. The expression is static, so it is built once.
    static const QRegularExpression kDropped(QStringLiteral(R"([\s@\\/])"),
                                             QRegularExpression::UseUnicodePropertiesOption);
    QString wide = toQString(text);
    // Removing comes before cutting, so dropped characters do not use up the limit; the other way
    // round, a name with many leading blanks could come out short or empty.
    wide.remove(kDropped);
    return cutToUtf16(toUtf8(wide), kUsernameLimit);
}

// Answers the message for a name that cannot be used, or none when it can. A name that is too long
// is no problem here, because the clamp shortens it.
std::optional<std::string> checkAlterUsername(std::string_view name) {
    const std::string clean = trimmed(name);
    if (clean.empty()) {
        return toUtf8(QCoreApplication::translate("TallowquillAlterWrite",
                                                  "A name is needed before this can be linked."));
    }
    // A name such as "@ /" is not empty after trimming, yet the clamp leaves nothing of it, so it
    // gets a message of its own.
    if (clampTallowquillUsername(clean).empty()) {
        return toUtf8(QCoreApplication::translate(
            "TallowquillAlterWrite",
            "This name is only spaces, @, \\ or / \u2014 Tallowquill needs at least one other "
            "character for the username."));
    }
    return std::nullopt;
}

Json alterAsMemberFields(const TallowquillAlter& alter) {
    Json tags = Json::array();
    for (const TallowquillProxyTag& tag : alter.proxyTags) {
        // An empty affix is left out, so a tag with just a prefix becomes {"prefix":"a:"}. The
        // tag's id is not carried over, which is why the way back has to match ids by position.
        Json item = Json::object();
        if (!tag.prefix.empty()) item["prefix"] = tag.prefix;
        if (!tag.suffix.empty()) item["suffix"] = tag.suffix;
        tags.push_back(std::move(item));
    }
    Json out = Json::object();
    out["name"] = alter.username;
    out["displayName"] = alter.displayName;
    out["pronouns"] = alter.pronouns.value_or("");
    out["desc"] = alter.description.value_or("");
    out["color"] = alter.color.value_or("");
    out["avatarUrl"] = alter.avatarUrl.value_or("");
    out["bannerUrl"] = alter.banner.value_or("");
    out["webhookAvatarUrl"] = alter.webhookAvatarUrl.value_or("");
    out["proxyTags"] = std::move(tags);
    return out;
}

// The changes use the shared member keys. An absent key keeps the alter's value, while a present
// but empty one clears it, except for the username. `nowMs` serves just to make ids for new proxy
// tags.
TallowquillAlter applyMemberChangesToAlter(const Json& changes, const TallowquillAlter& alter,
                                           int64_t nowMs) {
    TallowquillAlter next = alter;
    if (!changes.is_object()) return next;
    if (const Json* v = member(changes, "name")) {
        // The name is read strictly: null counts as empty, but a number throws FormatError, where
        // the other single fields treat a wrong type as empty.
        const std::string username = clampTallowquillUsername(trimmed(strictText(*v, "name")));
        // The username cannot be cleared; a name of which nothing is left keeps the present one.
        if (!username.empty()) next.username = username;
    }
    if (const Json* v = member(changes, "displayName")) {
        next.displayName = cutToUtf16(trimmedTextOf(*v), kDisplayNameLimit);
    }
    if (const Json* v = member(changes, "pronouns")) {
        next.pronouns = noneWhenEmpty(cutToUtf16(trimmedTextOf(*v), kPronounsLimit));
    }
    if (const Json* v = member(changes, "desc")) {
        next.description = noneWhenEmpty(cutToUtf16(trimmedTextOf(*v), kDescriptionLimit));
    }
    // An empty or malformed colour becomes none here. The diff leaves such a colour out of the
    // body, so the one held by the bot stays.
    if (const Json* v = member(changes, "color")) next.color = normalizedColor(*v);
    if (const Json* v = member(changes, "avatarUrl")) {
        next.avatarUrl = noneWhenEmpty(trimmedTextOf(*v));
    }
    if (const Json* v = member(changes, "bannerUrl"))
        next.banner = noneWhenEmpty(trimmedTextOf(*v));
    if (const Json* v = member(changes, "webhookAvatarUrl")) {
        next.webhookAvatarUrl = noneWhenEmpty(trimmedTextOf(*v));
    }
    if (const Json* v = member(changes, "proxyTags")) {
        // The fetched tags go along so that tags that stay in place keep their ids.
        next.proxyTags = buildAlterProxyTags(*v, alter.proxyTags, nowMs);
    }
    return next;
}

std::vector<TallowquillProxyTag> buildAlterProxyTags(
    const Json& tags, const std::vector<TallowquillProxyTag>& current, int64_t nowMs) {
    std::vector<TallowquillProxyTag> out;
    if (!tags.is_array()) return out;
    std::vector<std::pair<std::string, std::string>> read;
    for (const Json& item : tags) {
        if (!item.is_object()) continue;
        const Json* prefix = member(item, "prefix");
        const Json* suffix = member(item, "suffix");
        // Affixes are taken untrimmed, so a prefix "A: " keeps its blank. An affix that is neither
        // text nor null throws FormatError and ends the whole build.
        read.emplace_back(prefix ? strictText(*prefix, "prefix") : std::string(),
                          suffix ? strictText(*suffix, "suffix") : std::string());
    }
    std::set<std::string> used;
    for (size_t j = 0; j < read.size(); ++j) {
        const auto& [prefix, suffix] = read[j];
        if (prefix.empty() && suffix.empty()) continue;
        // Ids are matched by position among the objects read, and a tag with both affixes empty
        // still takes up its position. With current ids 11 and 12 and the tags [{},
        // {"prefix":"b:"}], the second tag gets 12 and the first is dropped.
        std::string id = j < current.size() ? current[j].id : std::string();
        // A tag beyond the current list, or one whose id is empty or already taken, gets a fresh
        // id. A fresh id that equals a later current one does no harm, since that later tag then
        // finds it used and gets another.
        if (id.empty() || used.contains(id)) id = newAlterProxyTagId(used, nowMs);
        used.insert(id);
        out.push_back({cutToUtf16(prefix, kProxyAffixLimit), cutToUtf16(suffix, kProxyAffixLimit),
                       std::move(id)});
    }
    return out;
}

// Ids are built from the time: at 5 ms the candidates run from "5000" to "5999", and the first one
// not in `used` wins, so several new tags in the same millisecond still differ.
std::string newAlterProxyTagId(const std::set<std::string>& used, int64_t nowMs) {
    const int64_t base = nowMs * 1000;
    for (int64_t offset = 0; offset < 1000; ++offset) {
        std::string candidate = std::to_string(base + offset);
        if (!used.contains(candidate)) return candidate;
    }
    // Reached when all thousand candidates are taken. The number of used ids is appended as text,
    // so with 1000 of them "5000" becomes "50001000".
    return std::to_string(base) + std::to_string(used.size());
}

// These keys are the alter's own names, not the shared ones. Applied after the member's changes, a
// valid value here wins over the shared one; a value of the wrong type is skipped alone and leaves
// the rest in effect.
TallowquillAlter applyHostOnlyFields(const TallowquillAlter& alter, const Json& hostOnly) {
    TallowquillAlter next = alter;
    if (!hostOnly.is_object()) return next;
    for (auto it = hostOnly.begin(); it != hostOnly.end(); ++it) {
        const std::string& key = it.key();
        const Json& value = it.value();
        if (key == "nameMap") {
            if (!value.is_array()) continue;
            std::vector<TallowquillServerProfile> names;
            // One malformed entry discards the whole list and keeps the alter's names, since
            // taking the remaining entries would delete the bad one's counterpart. An entry with
            // neither server nor name is merely left out.
            bool wellFormed = true;
            for (const Json& item : value) {
                const Json* server = member(item, "server");
                const Json* name = member(item, "name");
                if (!item.is_object() || (server != nullptr && !server->is_string()) ||
                    (name != nullptr && !name->is_string())) {
                    wellFormed = false;
                    break;
                }
                TallowquillServerProfile profile{server ? server->get<std::string>() : "",
                                                 name ? name->get<std::string>() : ""};
                if (profile.server.empty() && profile.name.empty()) continue;
                names.push_back(std::move(profile));
            }
            if (wellFormed) next.nameMap = std::move(names);
        } else if (key == "avatarUrl" || key == "webhookAvatarUrl") {
            if (!value.is_string()) continue;
            auto& field = key == "avatarUrl" ? next.avatarUrl : next.webhookAvatarUrl;
            // An empty text removes the picture address, while a value that is not a text was
            // skipped above and keeps it.
            field = noneWhenEmpty(value.get<std::string>());
        } else if (key == "avatarUrlMap" || key == "fields") {
            if (!isTextMap(value)) continue;
            (key == "fields" ? next.fields : next.avatarUrlMap) = textMapOf(value);
        } else if (key == "alterMode") {
            if (!value.is_string()) continue;
            const std::string& word = value.get_ref<const std::string&>();
            // Unknown words are stopped here, because reading an alter takes a word such as
            // "Nickname" as webhook, which would change the mode unasked.
            if (word != "nickname" && word != "webhook" && word != "both") continue;
            next.alterMode = alterModeFromJson(value);
        } else if (key == "tagIds") {
            if (!isTextList(value)) continue;
            next.tagIds = value.get<std::vector<std::string>>();
        } else if (key == "public") {
            // Stricter than reading an alter: the text "7" is not accepted here, just a whole
            // number.
            if (!value.is_number_integer()) continue;
            next.publicFlags = value.get<int64_t>();
        } else if (key == "description") {
            if (!value.is_string()) continue;
            std::string text = trimmed(value.get_ref<const std::string&>());
            // A blank override leaves the description as it is, unlike a blank "desc" among the
            // member's changes, which clears it. The length is not cut here but later, in
            // clampAlterEditBody().
            if (!text.empty()) next.description = std::move(text);
        } else if (key == "username") {
            const std::string username = clampTallowquillUsername(trimmedTextOf(value));
            // Replaces the username derived from the member's name, unless nothing is left of the
            // override.
            if (!username.empty()) next.username = username;
        } else {
            log(kTag, "ignoring unknown host-only field \"" + key +
                          "\"; sending it would fail the whole patch.");
        }
    }
    return next;
}

// The body holds just the changed keys, so fields nobody touched are not written back. An empty
// object means that there is nothing to send.
Json diffAlterEditMaps(const TallowquillAlter& fetched, const TallowquillAlter& planned) {
    const Json before = fetched.toEditMap();
    const Json after = planned.toEditMap();
    Json body = Json::object();
    for (auto it = after.begin(); it != after.end(); ++it) {
        const Json* old = member(before, it.key());
        if (old != nullptr && deepEqual(*old, it.value())) continue;
        if (it.value().is_null()) {
            // A field that went from a value to none is sent as an empty text: pronouns "she" to
            // none gives "pronouns":"". A colour is left out instead, so a colour change to none
            // alone yields an empty body.
            if (it.key() != "color") body[it.key()] = "";  // an empty text clears it
            continue;
        }
        body[it.key()] = it.value();
    }
    return body;
}

// Applies the length limits to the finished body, whichever source a value came from. Keys that
// are absent are not added.
Json clampAlterEditBody(const Json& input) {
    Json body = input;
    if (!body.is_object()) return body;
    if (const auto it = body.find("username");
        it != body.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
        *it = clampTallowquillUsername(it->get<std::string>());
    }
    static constexpr std::pair<std::string_view, size_t> kLimits[] = {
        {"username", kUsernameLimit},
        {"displayName", kDisplayNameLimit},
        {"pronouns", kPronounsLimit},
        {"description", kDescriptionLimit},
    };
    // Texts from the member's changes were cut before, but a host-only description was not.
    // Cutting again to the same limit changes nothing.
    for (const auto& [key, limit] : kLimits) {
        if (const auto it = body.find(std::string(key)); it != body.end() && it->is_string()) {
            *it = cutToUtf16(it->get<std::string>(), limit);
        }
    }
    // Cuts two text members of each object in a list, in place in `body`. Items that are not
    // objects and members that are not texts stay as they are.
    const auto cutMembers = [&](std::string_view key, std::string_view first, size_t firstLimit,
                                std::string_view second, size_t secondLimit) {
        const auto list = body.find(std::string(key));
        if (list == body.end() || !list->is_array()) return;
        for (Json& item : *list) {
            if (!item.is_object()) continue;
            const std::array<std::pair<std::string_view, size_t>, 2> limits = {
                {{first, firstLimit}, {second, secondLimit}}};
            for (const auto& [name, limit] : limits) {
                if (const auto v = item.find(std::string(name));
                    v != item.end() && v->is_string()) {
                    *v = cutToUtf16(v->get<std::string>(), limit);
                }
            }
        }
    };
    cutMembers("proxyTags", "prefix", kProxyAffixLimit, "suffix", kProxyAffixLimit);
    cutMembers("nameMap", "server", kServerIdLimit, "name", kServerNameLimit);
    if (const auto fields = body.find("fields"); fields != body.end() && fields->is_object()) {
        Json kept = Json::object();
        for (auto it = fields->begin(); it != fields->end(); ++it) {
            // A key that is too long drops its entry, because a shortened key could collide with
            // another one; a long value is just cut.
            if (utf16Length(it.key()) > kFieldKeyLimit || !it.value().is_string()) continue;
            kept[it.key()] = cutToUtf16(it.value().get<std::string>(), kFieldValueLimit);
        }
        *fields = std::move(kept);
    }
    return body;
}

// Used when filling an alter: empty member values are left out, since applied as changes they
// would clear what the alter already has.
Json nonEmptyMemberFields(const Json& memberFields, const TallowquillAlter& fetched) {
    Json out = Json::object();
    if (!memberFields.is_object()) return out;
    for (auto it = memberFields.begin(); it != memberFields.end(); ++it) {
        if (!isEmptyValue(it.value())) out[it.key()] = it.value();
    }
    // With no display name on either side, the member's name serves as one. The username loses
    // blanks, so "Ann Lee" becomes "AnnLee" there and stays readable as the display name.
    if (!out.contains("displayName") && trimmed(fetched.displayName).empty()) {
        if (const Json* name = member(memberFields, "name")) {
            std::string text = trimmedTextOf(*name);
            if (!text.empty()) out["displayName"] = std::move(text);
        }
    }
    return out;
}

// ---- Writer ----------------------------------------------------------------------------------

TallowquillAlterWriter::TallowquillAlterWriter(std::shared_ptr<TallowquillApi> api,
                                               TallowquillInstance instance, bool canWrite,
                                               Clock& clock)
    : m_api(std::move(api)),
      m_instance(std::move(instance)),
      m_canWrite(canWrite),
      m_clock(&clock) {}

// Answers the sent keys that the bot holds differently: an empty set when all compared keys match,
// and none when the alter could not be read again.
QCoro::Task<std::optional<std::set<std::string>>> TallowquillAlterWriter::readBack(
    std::string alterId, Json sent) {
    std::vector<std::string> compared;
    for (const std::string_view key : kReadBackKeys) {
        if (sent.contains(std::string(key))) compared.emplace_back(key);
    }
    std::set<std::string> notKept;
    // A body without any of the compared keys needs no second request and counts as kept.
    if (compared.empty()) co_return notKept;
    const std::shared_ptr<TallowquillApi> api = m_api;
    std::optional<TallowquillAlter> again;
    try {
        auto reading = api->getAlter(alterId);
        again = co_await std::move(reading);
    } catch (...) {
        // The edit has already gone through by now, so a failed read is logged and answered as
        // none instead of being thrown; write() reports it as unverified, not as failed.
        log(kTag, std::string(m_instance.name()) + " read-back of " + alterId +
                      " failed: " + describe(std::current_exception()));
        co_return std::nullopt;
    }
    if (!again) {
        // The alter is no longer there, so none of the compared values can have been kept.
        notKept.insert(compared.begin(), compared.end());
        co_return notKept;
    }
    const Json held = again->toEditMap();
    for (const std::string& key : compared) {
        const Json* value = member(held, key);
        if (value == nullptr || !keptAsSent(*value, sent[key])) notKept.insert(key);
    }
    co_return notKept;
}

// Checks what can be judged locally first, then fetches, plans, sends and reads back. Failures of
// the requests or of the planning come back in the result rather than as exceptions. With `fill`,
// empty member values do not clear the alter's.
QCoro::Task<AlterWriteResult> TallowquillAlterWriter::write(std::optional<std::string> alterId,
                                                            Json changes, bool fill,
                                                            Json hostOnly) {
    AlterWriteResult result;
    result.instance = m_instance.id;
    if (!alterId || alterId->empty()) {
        result.status = AlterWriteStatus::unlinked;
        co_return result;
    }
    if (!m_canWrite) {
        result.status = AlterWriteStatus::notPermitted;
        co_return result;
    }
    // Checks the name that would become the username: the host-only override if it is not blank,
    // otherwise the member's name. With neither given, no check is made and the alter keeps its
    // username.
    std::optional<std::string> username;
    if (const Json* given = member(hostOnly, "username");
        given != nullptr && !trimmedTextOf(*given).empty()) {
        username = trimmedTextOf(*given);
    } else if (const Json* name = member(changes, "name")) {
        // A null name is checked as an empty one and is refused with a message. A name of another
        // type is not checked here but throws while the edit is planned, which ends as failed.
        if (name->is_null()) username = std::string();
        if (name->is_string()) username = name->get<std::string>();
    }
    if (username) {
        if (std::optional<std::string> problem = checkAlterUsername(*username)) {
            result.status = AlterWriteStatus::invalidLocalValue;
            result.message = std::move(*problem);
            co_return result;
        }
    }
    // The writer may be dropped while it waits; the call keeps its own share of the client.
    const std::shared_ptr<TallowquillApi> api = m_api;
    try {
        auto fetching = api->getAlter(*alterId);
        const std::optional<TallowquillAlter> fetched = co_await std::move(fetching);
        if (!fetched) {
            result.status = AlterWriteStatus::missing;
            result.alterId = alterId;
            co_return result;
        }
        // Has to follow the fetch, because the fallback for the display name depends on the one
        // the alter has.
        if (fill) changes = nonEmptyMemberFields(changes, *fetched);
        // The order decides who wins: the host-only values are laid over the result of the
        // member's changes.
        const TallowquillAlter planned = applyHostOnlyFields(
            applyMemberChangesToAlter(changes, *fetched, m_clock->nowMs()), hostOnly);
        const Json body = clampAlterEditBody(diffAlterEditMaps(*fetched, planned));
        result.alterId = alterId;
        // Nothing differs, so no update is sent.
        if (body.empty()) {
            result.status = AlterWriteStatus::unchanged;
            co_return result;
        }
        auto sending = api->updateAlter(*alterId, body);
        (void)co_await std::move(sending);
        // The body is compared as it was sent, after clamping; compared with the uncut texts, a
        // shortened value would look as if it had been lost.
        auto checking = readBack(*alterId, body);
        const std::optional<std::set<std::string>> notKept = co_await std::move(checking);
        if (notKept && !notKept->empty()) {
            result.status = AlterWriteStatus::notKept;
            // Here `fields` names just the keys that were not kept; for pushed and unverified it
            // names all keys that were sent.
            result.fields = *notKept;
        } else {
            result.status = notKept ? AlterWriteStatus::pushed : AlterWriteStatus::unverified;
            for (auto it = body.begin(); it != body.end(); ++it) result.fields.insert(it.key());
        }
    } catch (const TallowquillApiException& e) {
        if (e.isScopeRefusal()) {
            // Starts the result afresh, so a refusal by the service looks the same as the local
            // check for permission: no alter id and no fields.
            result = AlterWriteResult{};
            result.instance = m_instance.id;
            result.status = AlterWriteStatus::notPermitted;
        } else {
            // Kept for the common handling after the try block, so API errors and other exceptions
            // are logged and reported in one place.
            result.error = std::current_exception();
        }
    } catch (...) {
        result.error = std::current_exception();
    }
    if (result.error) {
        log(kTag, std::string(m_instance.name()) + " push failed: " + describe(result.error));
        result.status = AlterWriteStatus::failed;
        // Set again because the failure may have come before the id was stored, for instance from
        // the first fetch.
        result.alterId = alterId;
        result.fields.clear();
    }
    co_return result;
}

}  // namespace tambrel::companion_bot

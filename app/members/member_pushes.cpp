/*
 * Derives what a member edit sends to PluralKit and to the companion bot, and sends it through the
 * given target. Both patches come from one filter, run with a different field list and blank test
 * for each destination. Creating a member starts from the whole member instead and fills in a name
 * and privacy. Each send has its own try block, and failures pass through one text filter before
 * they are logged, so callers never see an exception from a failed send.
 */
#include "members/member_pushes.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "core/errors.h"
#include "core/log.h"
#include "core/shown_reason.h"
#include "core/text.h"
#include "graph/graph_normalizers.h"
#include "members/member_form_texts.h"

namespace tambrel::members {

namespace {

// Also the list that pkCreateFields copies from, so a field added here reaches both updates and
// newly created members.
constexpr std::array<std::string_view, 11> kPkFields = {
    "name",  "displayName", "pronouns",         "desc",     "pkDesc", "avatarUrl", "bannerUrl",
    "color", "birthday",    "webhookAvatarUrl", "proxyTags"};
// Without "pkDesc" and "birthday": the filter does not track these two for the companion bot, so
// they pass through even when blank.
constexpr std::array<std::string_view, 9> kCompanionFields = {
    "name",      "displayName", "pronouns",         "desc",     "color",
    "avatarUrl", "bannerUrl",   "webhookAvatarUrl", "proxyTags"};

// An object is blank when all its values are, which includes an object with no entries. Iterating
// a Json object yields its values, so the keys play no part.
bool isBlankItem(const Json& item) {
    if (graph::isBlankValue(item)) return true;
    if (!item.is_object()) return false;
    return std::all_of(item.begin(), item.end(),
                       [](const Json& v) { return graph::isBlankValue(v); });
}

// An empty list is blank too, as all_of holds for no items. One item with content makes the whole
// list count as filled.
bool isBlankForCompanion(const Json& value) {
    if (graph::isBlankValue(value)) return true;
    return value.is_array() && std::all_of(value.begin(), value.end(), isBlankItem);
}

template <size_t N>
Json selectPatch(const Json& patch, const Json& before,
                 const std::array<std::string_view, N>& fields, bool (*blank)(const Json&)) {
    Json out = Json::object();
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        const bool tracked = std::find(fields.begin(), fields.end(), it.key()) != fields.end();
        if (tracked && blank(it.value())) {
            // A field missing from the stored node counts as blank, so blank over missing is
            // dropped. Blank over a filled value is kept, because that is how clearing a field
            // reaches the other side.
            const auto stored = before.find(it.key());
            if (stored == before.end() || blank(*stored)) continue;
        }
        out[it.key()] = it.value();
    }
    return out;
}

bool blankValue(const Json& v) { return graph::isBlankValue(v); }

bool namesAuthorization(std::string_view line) {
    std::string lower(line);
    // The cast to unsigned char is needed: tolower is undefined for negative values, which bytes
    // of UTF-8 text can be where char is signed.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("authorization") != std::string::npos;
}

}  // namespace

Json pkPushPatch(const Json& patch, const Json& before) {
    return selectPatch(patch, before, kPkFields, blankValue);
}

Json companionPushPatch(const Json& patch, const Json& before) {
    return selectPatch(patch, before, kCompanionFields, isBlankForCompanion);
}

std::string pushFailureText(const std::exception_ptr& error) {
    // Stays as it is for a null pointer and for thrown values that are not exceptions.
    std::string text = "unknown error";
    try {
        if (error) std::rethrow_exception(error);
    } catch (const Error& e) {
        text = toUtf8(shownReason(e));
    } catch (const std::exception&) {
        // Other exceptions' texts are not ours to vouch for: they may hold a request dump.
        text = "unexpected failure";
    } catch (...) {
    }
    std::string kept;
    size_t start = 0;
    // With "bad\nAuthorization: x" (20 characters) the first line ends at 3 and the second starts
    // at 4 and ends at 20; start becomes 21 and the loop stops with "bad" kept. The last line
    // needs no newline after it.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        if (!namesAuthorization(line)) {
            if (!kept.empty()) kept += '\n';
            kept += line;
        }
        start = end + 1;
    }
    // Reached with nothing kept when every line was dropped or the text was empty, so the log line
    // still says something.
    return kept.empty() ? "request failed" : kept;
}

Json defaultPkCreatePrivacy() {
    Json privacy = Json::object();
    for (const char* key : {"visibility", "name_privacy", "description_privacy", "birthday_privacy",
                            "pronoun_privacy", "avatar_privacy", "banner_privacy",
                            "metadata_privacy", "proxy_privacy"}) {
        privacy[key] = "private";
    }
    return privacy;
}

Json pkCreateFields(const Json& member) {
    Json out = Json::object();
    for (const std::string_view key : kPkFields) {
        const auto it = member.find(key);
        if (it != member.end() && !graph::isBlankValue(*it)) out[std::string(key)] = *it;
    }
    // These switches skip the blank test: a stored false is copied as well, while a value of
    // another type is left out.
    for (const char* key : {"keepProxy", "tts", "autoproxyEnabled"}) {
        const auto it = member.find(key);
        if (it != member.end() && it->is_boolean()) out[key] = *it;
    }
    // Trimming catches a name of white space only, and a name that is not text is replaced too.
    const auto name = out.find("name");
    if (name == out.end() || !name->is_string() || trimmed(name->get<std::string>()).empty()) {
        out["name"] = "New Member";
    }
    const auto privacy = member.find("pkPrivacy");
    out["pkPrivacy"] = privacy != member.end() && privacy->is_object() && !privacy->empty()
                           ? *privacy
                           : defaultPkCreatePrivacy();
    return out;
}

// The member is taken by value so that it lives in the coroutine's frame across the wait; the
// target is a reference and must outlive the task.
QCoro::Task<std::string> createPkMemberLogged(MemberPushTarget& target, Json member) {
    try {
        auto creating = target.createPkMember(pkCreateFields(member));
        std::string id = co_await std::move(creating);
        co_return id;
    } catch (...) {
        log("SyncNotifier", "PK createMember failed: " + pushFailureText(std::current_exception()));
    }
    co_return std::string();
}

// The two sends run one after the other, so the companion write starts only once the PluralKit
// push has finished or failed. As the target is held by reference, the caller keeps it alive until
// the task ends.
QCoro::Task<void> pushMemberUpdate(MemberPushTarget& target, std::string memberId, std::string pkId,
                                   bool frontOnlyLink, Json patch, Json before,
                                   Json instanceValues) {
    const Json pk = pkPushPatch(patch, before);
    if (!pkId.empty() && !frontOnlyLink && !pk.empty()) {
        try {
            auto push = target.updatePkMember(pkId, pk);
            // Awaiting inside the try catches a failure of the running request as well as a throw
            // from the call itself.
            co_await std::move(push);
        } catch (...) {
            log("SyncNotifier",
                "PK updateMember push failed: " + pushFailureText(std::current_exception()));
        }
    }
    const Json companion = companionPushPatch(patch, before);
    // Instance settings alone are enough to send: the companion patch may then be an empty object.
    if (!companion.empty() || (instanceValues.is_object() && !instanceValues.empty())) {
        try {
            auto write = target.writeCompanionAlter(memberId, companion, instanceValues);
            co_await std::move(write);
        } catch (...) {
            log("SyncNotifier", "alter write failed: " + pushFailureText(std::current_exception()));
        }
    }
}

const state::Provider<std::shared_ptr<MemberPushTarget>> memberPushTargetProvider{
    "memberPushTargetProvider", [](state::Ref&) { return std::shared_ptr<MemberPushTarget>(); }};

}  // namespace tambrel::members

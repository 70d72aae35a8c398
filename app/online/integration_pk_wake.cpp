/*
 * Retires stored dispatch subscriptions. The stored JSON text is parsed into a map by address, and
 * the wind-down walks its own copy of that map: a confirmed address is first put on the notice
 * list, then its subscription is torn down by the supplied callback or, without one, just removed
 * from the preferences. Removal reads the stored text again and rewrites what is left, so the
 * preferences hold the progress, and a later run meets only the entries still stored.
 */
#include "online/integration_pk_wake.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/json.h"
#include "core/log.h"
#include "core/preferences/preference_store.h"
#include "willow/willow_address.h"

namespace tambrel::online {
namespace {

constexpr std::string_view kTag = "PkWake";

// A missing field and one that is not a string both come back as empty text, so the parser needs a
// single test to reject either.
std::string textAt(const Json& object, const char* name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::map<std::string, PkDispatchSubscription> parsePkDispatchSubscriptions(
    const std::string& text) {
    std::map<std::string, PkDispatchSubscription> out;
    if (text.empty()) return out;
    Json parsed;
    try {
        parsed = parseJson(text);
    } catch (const std::exception&) {
        return out;
    }
    if (!parsed.is_object()) return out;
    for (const auto& [address, value] : parsed.items()) {
        if (!value.is_object() || !willow::WillowAddress::parseKey(address)) continue;
        PkDispatchSubscription s{textAt(value, "subscriberId"), textAt(value, "wakeToken"),
                                 textAt(value, "dispatchUrl"), false};
        if (s.subscriberId.empty() || s.wakeToken.empty() || s.dispatchUrl.empty()) continue;
        const auto confirmed = value.find("confirmed");
        // Compared as a JSON value, so the text "true" or the number 1 leaves the subscription
        // unconfirmed and it gets no notice.
        s.confirmed = confirmed != value.end() && *confirmed == Json(true);
        out.emplace(address, std::move(s));
    }
    return out;
}

std::string writePkDispatchSubscriptions(
    const std::map<std::string, PkDispatchSubscription>& subscriptions) {
    Json out = Json::object();
    for (const auto& [address, s] : subscriptions) {
        out[address] = Json{{"subscriberId", s.subscriberId},
                            {"wakeToken", s.wakeToken},
                            {"dispatchUrl", s.dispatchUrl},
                            {"confirmed", s.confirmed}};
    }
    return out.dump();
}

PkWake::PkWake(PreferenceStore& preferences, TearDown tearDown)
    : m_prefs(preferences), m_tearDown(std::move(tearDown)) {}

// Throws if the list cannot be saved. windDownRetired relies on that: the exception skips the
// teardown, so the subscription stays stored and a later run can try the notice again.
QCoro::Task<void> PkWake::markRetiredNoticeAddress(std::string addressKey) {
    std::vector<std::string> list = m_prefs.getStringList(std::string(kPkRetiredNoticeKey))
                                        .value_or(std::vector<std::string>{});
    if (std::find(list.begin(), list.end(), addressKey) != list.end()) co_return;
    list.push_back(std::move(addressKey));
    auto saving = m_prefs.setStringList(std::string(kPkRetiredNoticeKey), std::move(list));
    if (!co_await std::move(saving)) {
        throw IoError(QStringLiteral("the notice list could not be saved"));
    }
}

QCoro::Task<void> PkWake::forgetSubscription(std::string addressKey) {
    auto forgetting = forgetPkDispatchSubscription(m_prefs, std::move(addressKey));
    co_await std::move(forgetting);
}

QCoro::Task<void> forgetPkDispatchSubscription(PreferenceStore& preferences, std::string addressKey) {
    const std::optional<std::string> text =
        preferences.getString(std::string(kPkDispatchSubscriptionsKey));
    if (!text) co_return;
    auto subscriptions = parsePkDispatchSubscriptions(*text);
    // An unknown address leaves the stored text untouched. Otherwise the text is written anew from
    // the parsed map, so entries the parser left out disappear with this write.
    if (subscriptions.erase(addressKey) == 0) co_return;
    if (subscriptions.empty()) {
        auto removing = preferences.remove(std::string(kPkDispatchSubscriptionsKey));
        (void)co_await std::move(removing);
    } else {
        auto saving = preferences.setString(std::string(kPkDispatchSubscriptionsKey),
                                            writePkDispatchSubscriptions(subscriptions));
        (void)co_await std::move(saving);
    }
}

// Starts with the stored text; if there is none, nothing is done. A failure to read it is logged
// and ends the run, while a later failure costs only the address it happened at.
QCoro::Task<void> PkWake::windDownRetired() {
    std::map<std::string, PkDispatchSubscription> subscriptions;
    try {
        const std::optional<std::string> text =
            m_prefs.getString(std::string(kPkDispatchSubscriptionsKey));
        if (!text || text->empty()) co_return;
        subscriptions = parsePkDispatchSubscriptions(*text);
    } catch (...) {
        log(kTag, "retirement wind-down could not read subscriptions: " +
                      errorMessage(std::current_exception()));
        co_return;
    }
    for (const auto& [address, subscription] : subscriptions) {
        try {
            // The notice comes before the teardown because the confirmed flag is stored only in
            // the subscription: once that is removed, nothing would tell that this system is owed
            // a notice. Running the mark twice does no harm, as repeats are not added.
            if (subscription.confirmed) {
                auto marking = markRetiredNoticeAddress(address);
                co_await std::move(marking);
            }
            if (m_tearDown) {
                auto tearing = m_tearDown(address, subscription);
                co_await std::move(tearing);
            } else {
                auto forgetting = forgetSubscription(address);
                co_await std::move(forgetting);
            }
        } catch (...) {
            log(kTag, "retirement wind-down failed for " + address + ": " +
                          errorMessage(std::current_exception()));
        }
    }
}

}  // namespace tambrel::online

#include "online/integration_pk_wake.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/json.h"
#include "core/log.h"
#include "core/preferences/preference_store.h"

namespace tambrel::online {
namespace {

constexpr std::string_view kTag = "PkWake";

std::string textAt(const Json& object, const char* name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::map<std::string, PkDispatchSubscription> parsePkDispatchSubscriptions(
    const std::string& text) {
    const Json parsed = parseJson(text);
    if (!parsed.is_object()) {
        throw FormatError(QStringLiteral("the stored subscriptions are not a JSON object"));
    }
    std::map<std::string, PkDispatchSubscription> out;
    for (const auto& [address, value] : parsed.items()) {
        if (!value.is_object()) continue;
        const auto confirmed = value.find("confirmed");
        out[address] = {
            textAt(value, "subscriberId"), textAt(value, "wakeToken"), textAt(value, "dispatchUrl"),
            confirmed != value.end() && confirmed->is_boolean() && confirmed->get<bool>()};
    }
    return out;
}

PkWake::PkWake(PreferenceStore& preferences, TearDown tearDown)
    : m_prefs(preferences), m_tearDown(std::move(tearDown)) {}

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
    const std::optional<std::string> text =
        m_prefs.getString(std::string(kPkDispatchSubscriptionsKey));
    if (!text) co_return;
    Json parsed = parseJson(*text);
    if (!parsed.is_object() || !parsed.contains(addressKey)) co_return;
    parsed.erase(addressKey);
    if (parsed.empty()) {
        auto removing = m_prefs.remove(std::string(kPkDispatchSubscriptionsKey));
        (void)co_await std::move(removing);
    } else {
        auto saving = m_prefs.setString(std::string(kPkDispatchSubscriptionsKey), parsed.dump());
        (void)co_await std::move(saving);
    }
}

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

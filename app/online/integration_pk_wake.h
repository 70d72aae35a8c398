#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <string>

namespace tambrel {
class PreferenceStore;
}

namespace tambrel::online {

// The stored dispatch subscriptions of the retired PluralKit wake, by address key.
inline constexpr std::string_view kPkDispatchSubscriptionsKey =
    "pk_dispatch_subscription_by_address";
// Address keys of the systems to be told that the wake was retired; no repeats.
inline constexpr std::string_view kPkRetiredNoticeKey = "pk_dispatch_retired_notice_addresses";

struct PkDispatchSubscription {
    std::string subscriberId;
    std::string wakeToken;
    std::string dispatchUrl;
    bool confirmed = false;
    bool operator==(const PkDispatchSubscription&) const = default;
};

// The stored subscriptions by address key. Text that is empty, not JSON or not an object reads as
// none; an entry whose key is no address key, or that lacks a non-empty "subscriberId",
// "wakeToken" or "dispatchUrl", is left out; "confirmed" counts only as the value true.
[[nodiscard]] std::map<std::string, PkDispatchSubscription> parsePkDispatchSubscriptions(
    const std::string& text);
// One object of the subscriptions, each with its four keys in order.
[[nodiscard]] std::string writePkDispatchSubscriptions(
    const std::map<std::string, PkDispatchSubscription>& subscriptions);

// Takes one system's subscription out of the stored ones (the key goes with the last one).
QCoro::Task<void> forgetPkDispatchSubscription(PreferenceStore& preferences, std::string addressKey);

// Winds down the retired PluralKit dispatch wake: every subscription older versions stored is
// torn down once, and the systems whose subscription was confirmed are remembered for a notice.
// Requires: the preferences outlive the object. UI thread only.
class PkWake {
public:
    // Unsubscribes one system at the relay and forgets its subscription. The default only
    // forgets it (the stored entry is removed).
    using TearDown = std::function<QCoro::Task<void>(std::string addressKey,
                                                     PkDispatchSubscription subscription)>;
    explicit PkWake(PreferenceStore& preferences, TearDown tearDown = {});

    // Never throws; failures are logged and the loop goes on with the next system.
    QCoro::Task<void> windDownRetired();
    // Appends the address key to the notice list unless it is there.
    QCoro::Task<void> markRetiredNoticeAddress(std::string addressKey);

private:
    QCoro::Task<void> forgetSubscription(std::string addressKey);

    PreferenceStore& m_prefs;
    TearDown m_tearDown;
};

}  // namespace tambrel::online

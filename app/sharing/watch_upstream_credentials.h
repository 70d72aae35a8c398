#pragma once

// What the wearable needs to push switches to the outside services by itself: the active
// system's address, its PluralKit token and the companion-bot instances' addresses and access
// tokens, handed to the wearable's credential sink whenever they change (and none when direct
// push is off or nothing is usable). One gathering runs at a time; a refresh asked for while one
// runs becomes exactly one more after it, and a clear during a gathering makes it drop its
// result.
//
// The credentials map, keys in this order: "systemAddress", "rev" (epoch ms when built),
// "pkToken" (only when known), "providers": {"mossvane", "tallowquill"} in that order, each
// {"baseUrl", "accessToken", "expiresAtMs" (only when known)}, an instance without a usable token
// left out. Tokens never reach a log line.

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/state/state_container.h"

namespace tambrel::sharing {

struct WatchProviderCredential {
    std::string baseUrl;
    std::string accessToken;
    std::optional<int64_t> expiresAtMs;
};

// Where each part comes from. A hook that throws is logged and counts as missing.
struct WatchCredentialHooks {
    std::function<std::optional<std::string>()> address;  // the active address's text key
    std::function<bool()> enabled;                        // direct push switched on
    std::function<QCoro::Task<std::optional<std::string>>()> pkToken;
    std::function<QCoro::Task<std::optional<WatchProviderCredential>>()> mossvane;
    std::function<QCoro::Task<std::optional<WatchProviderCredential>>()> tallowquill;
    std::function<QCoro::Task<void>(std::optional<Json>)> sink;
    std::function<int64_t()> nowMs;
    // False once what the hooks read is gone (the container disposed): a gathering that finds it
    // so after a wait stops without touching anything. Empty: always there.
    std::function<bool()> alive;
};

class WatchUpstreamCredentials : public std::enable_shared_from_this<WatchUpstreamCredentials> {
public:
    enum class State { Idle, Running, RerunRequested };

    explicit WatchUpstreamCredentials(WatchCredentialHooks hooks) : m_hooks(std::move(hooks)) {}

    // Gathers and hands on (see above); never throws.
    QCoro::Task<void> refresh();
    // Forgets the last map handed on, hands none to the sink and makes a running gathering drop
    // its result.
    QCoro::Task<void> clear();

    [[nodiscard]] State state() const { return m_state; }
    [[nodiscard]] int64_t generation() const { return m_generation; }
    [[nodiscard]] const std::optional<Json>& lastPublished() const { return m_last; }
    // Same address, PluralKit token and providers as the last map handed on ("rev" aside).
    [[nodiscard]] bool sameAsLast(const Json& credentials) const;

private:
    QCoro::Task<void> gather();

    WatchCredentialHooks m_hooks;
    State m_state = State::Idle;
    int64_t m_generation = 0;
    std::optional<Json> m_last;
};

// The container's credentials over its registry, preferences, integration secrets, companion-bot
// sign-ins and the wearable platform's sink. Lives as long as the container.
extern const state::Provider<std::shared_ptr<WatchUpstreamCredentials>>
    watchUpstreamCredentialsProvider;

}  // namespace tambrel::sharing

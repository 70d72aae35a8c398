#pragma once

// Discord Rich Presence: while the user has it on, the Discord profile shows who is fronting.
// startDiscordPresence (the root view's first frame) creates one client, one controller and one
// presence scheduler per container and keeps them for the container's life; changes of the
// system, the fronters and the live custom fronts ask for a pass, debounced by 5 s. Each pass
// builds the presence, refreshes its image links and sends SET_ACTIVITY; a failure other than
// an unreachable Discord client is retried once on a fresh connection. The last pass's report is
// in discordPresenceStatusProvider, which the settings card shows.

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/async/publish_scheduler.h"
#include "core/async/shared_result.h"
#include "core/state/state_container.h"
#include "services/discord/discord_ipc_transport.h"
#include "services/discord/discord_rpc.h"
#include "services/discord/front_presence.h"

namespace tambrel::services {

enum class DiscordPresenceStatus {
    Published,    // Discord accepted an activity
    Cleared,      // Discord accepted the empty activity: nothing to show
    Unavailable,  // no Discord client reached, the socket failed, or the switch was off
    Failed,       // the command and its one retry failed for another reason
};
// "published", "cleared", "unavailable", "failed".
[[nodiscard]] std::string_view discordPresenceStatusName(DiscordPresenceStatus status);

struct DiscordPresenceOutcome {
    DiscordPresenceStatus status = DiscordPresenceStatus::Unavailable;
    std::optional<std::string> error;  // the failure behind unavailable or failed
    // "DiscordPresenceOutcome(<status>)".
    [[nodiscard]] std::string toString() const;
    bool operator==(const DiscordPresenceOutcome&) const = default;
};

struct DiscordPresenceReport {
    FrontPresence presence;
    DiscordPresenceOutcome outcome;
    // "DiscordPresenceReport(<summary or empty>, rich: <status>)".
    [[nodiscard]] std::string toString() const;
    bool operator==(const DiscordPresenceReport&) const = default;
};

// Build settings of this deployment: the application registered at Discord and the picture shown
// when no fronter has one.
struct DiscordPresenceSettings {
    std::string applicationId;
    std::string defaultLargeImageUrl;
    bool operator==(const DiscordPresenceSettings&) const = default;
};
[[nodiscard]] DiscordPresenceSettings builtDiscordPresenceSettings();

// Opens a connection to the local Discord client.
using DiscordConnector = std::function<QCoro::Task<std::unique_ptr<DiscordIpcTransport>>()>;
// Gives a fresh address for an image link (Discord's attachment links expire).
using DiscordImageRefresher = std::function<QCoro::Task<std::string>(std::string url)>;

// The connection to the local Discord client, made when first needed and kept between passes;
// replaced only after a failure. Concurrent callers share one connection attempt.
// Owned through a shared_ptr (its coroutines keep it alive). UI thread only.
class DiscordPresenceClient : public std::enable_shared_from_this<DiscordPresenceClient> {
public:
    DiscordPresenceClient(DiscordConnector connector, DiscordPresenceSettings settings,
                          int64_t processId, Clock& clock);
    ~DiscordPresenceClient();
    DiscordPresenceClient(const DiscordPresenceClient&) = delete;
    DiscordPresenceClient& operator=(const DiscordPresenceClient&) = delete;

    // Never throws: every failure becomes the outcome.
    QCoro::Task<DiscordPresenceOutcome> publish(FrontPresence presence);
    // Publishes the empty presence (a null activity).
    QCoro::Task<DiscordPresenceOutcome> clear();

    // Closes the connection; every later publish is unavailable.
    void stop();
    [[nodiscard]] bool isConnected() const { return m_connected != nullptr; }

private:
    using Pending = SharedResult<std::shared_ptr<DiscordRpc>>;
    QCoro::Task<std::shared_ptr<DiscordRpc>> ensureConnected();
    QCoro::Task<void> connect(std::shared_ptr<Pending> pending);
    void reset();
    QCoro::Task<void> send(std::optional<DiscordActivity> activity);

    DiscordConnector m_connector;
    DiscordPresenceSettings m_settings;
    int64_t m_processId;
    Clock& m_clock;
    std::shared_ptr<Pending> m_connecting;
    std::shared_ptr<DiscordRpc> m_connected;
    bool m_stopped = false;
};

// The last finished pass's report while Rich Presence is on; none before the first and while off.
extern const state::NotifierProvider<
    state::SimpleValueNotifier<std::optional<DiscordPresenceReport>>>
    discordPresenceStatusProvider;
// What this build registered at Discord; tests override it.
extern const state::Provider<DiscordPresenceSettings> discordPresenceSettingsProvider;
// How the client reaches Discord: the local sockets of discordSocketCandidates() by default.
extern const state::Provider<DiscordConnector> discordConnectorProvider;
// The image link refresher; none keeps links as they are.
extern const state::Provider<DiscordImageRefresher> discordImageRefresherProvider;

class DiscordPresenceRuntime;
// The container's running presence (client, controller, scheduler, subscriptions); none until
// startDiscordPresence.
class DiscordPresenceRuntimeNotifier
    : public state::Notifier<std::shared_ptr<DiscordPresenceRuntime>> {
public:
    ~DiscordPresenceRuntimeNotifier() override;
    void start(std::shared_ptr<DiscordPresenceRuntime> runtime);

protected:
    std::shared_ptr<DiscordPresenceRuntime> build(state::Ref&) override { return nullptr; }

private:
    std::shared_ptr<DiscordPresenceRuntime> m_kept;
};
extern const state::NotifierProvider<DiscordPresenceRuntimeNotifier> discordPresenceRuntimeProvider;

// Starts Rich Presence in `container` once; a second call does nothing.
void startDiscordPresence(state::Container& container);
// "Try again": a pass now (or the running one). None when Rich Presence was never started.
[[nodiscard]] std::optional<PublishCompletion> flushDiscordPresence(state::Container& container);
// Asks the running presence for a pass (debounced); false when Rich Presence was never started.
bool requestDiscordPresencePass(state::Container& container);
// Clears what Discord shows when Rich Presence runs; else does nothing.
QCoro::Task<void> clearDiscordPresenceIfRunning(state::Container& container);
// Sets the switch (the running presence reacts at once), then stores it.
QCoro::Task<void> setDiscordPresenceEnabled(state::Container& container, bool enabled);

}  // namespace tambrel::services

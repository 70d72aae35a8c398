/*
 * Shows who is fronting in the Discord client on this machine, and removes it when the feature is
 * switched off. Changes in the container's providers ask a scheduler for a pass; the pass reads
 * the front model, renews image links and hands the result to a client that connects on demand and
 * retries once. A runtime object ties controller, scheduler and subscriptions together and is kept
 * by a notifier in the container. The container can go while a pass is suspended, so coroutines
 * hold their own object alive and reach the container through a pointer that is cleared at
 * shutdown.
 */
#include "services/discord/discord_presence.h"

#include <QtCore/QCoreApplication>

#include "core/errors.h"
#include "core/log.h"
#include "core/preferences/preference_providers.h"
#include "fronts/front_queries.h"
#include "graph/system_profile.h"
#include "services/discord/discord_cdn.h"
#include "systems/clock_provider.h"
#include "systems/system_session.h"

#ifndef TAMBREL_DISCORD_APPLICATION_ID
// With an empty id, connect() fails before it opens a socket.
#define TAMBREL_DISCORD_APPLICATION_ID ""
#endif
#ifndef TAMBREL_DISCORD_IMAGE_CDN_BASE
// With an empty base there is no default large image.
#define TAMBREL_DISCORD_IMAGE_CDN_BASE ""
#endif

namespace tambrel::services {

namespace {

constexpr std::string_view kTag = "DiscordPresence";
constexpr int64_t kDebounceMs = 5000;
// The default large image: busts in silhouette (U+1F465) of Twemoji 14.0.2, 72 × 72, under the
// configured CDN.
constexpr std::string_view kDefaultLargeImagePath =
    "/gh/twitter/twemoji@v14.0.2/assets/72x72/1f465.png";

std::string errorText(const std::exception_ptr& error) { return errorMessage(error); }

}  // namespace

std::string_view discordPresenceStatusName(DiscordPresenceStatus status) {
    switch (status) {
        case DiscordPresenceStatus::Published:
            return "published";
        case DiscordPresenceStatus::Cleared:
            return "cleared";
        case DiscordPresenceStatus::Unavailable:
            return "unavailable";
        case DiscordPresenceStatus::Failed:
            return "failed";
    }
    // Reached only by a value outside the enum. The switch has no default on purpose of the check
    // it allows: compilers can warn when a new enumerator is not handled.
    return "unavailable";
}

// Gives the status only; the cause of a failure has to be read from the error field.
std::string DiscordPresenceOutcome::toString() const {
    return "DiscordPresenceOutcome(" + std::string(discordPresenceStatusName(status)) + ")";
}

// This is the text a pass writes to the log. Without a summary and with a cleared status it reads
// "DiscordPresenceReport(empty, rich: cleared)".
std::string DiscordPresenceReport::toString() const {
    return "DiscordPresenceReport(" + presenceSummary(presence).value_or("empty") +
           ", rich: " + std::string(discordPresenceStatusName(outcome.status)) + ")";
}

DiscordPresenceSettings builtDiscordPresenceSettings() {
    // The image path begins with a slash, so slashes at the end of the base are dropped: "host//"
    // and "host" give the same URL. A base made of slashes alone ends up empty and gives no image.
    std::string base = TAMBREL_DISCORD_IMAGE_CDN_BASE;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return {TAMBREL_DISCORD_APPLICATION_ID,
            base.empty() ? std::string() : base + std::string(kDefaultLargeImagePath)};
}

// ---- Client ---------------------------------------------------------------------------------

DiscordPresenceClient::DiscordPresenceClient(DiscordConnector connector,
                                             DiscordPresenceSettings settings, int64_t processId,
                                             Clock& clock)
    : m_connector(std::move(connector)),
      m_settings(std::move(settings)),
      m_processId(processId),
      m_clock(clock) {}

// A running connect() holds a shared pointer to this object, so no attempt can be open here; an
// established connection is all that may be left to close.
DiscordPresenceClient::~DiscordPresenceClient() {
    if (m_connected) m_connected->close();
}

// Final: nothing sets m_stopped back, so each later send fails as unavailable. An attempt still
// under way finds itself dropped by reset() and closes its own connection.
void DiscordPresenceClient::stop() {
    m_stopped = true;
    reset();
}

// Gives the live connection, joins an attempt that runs, or starts one. Callers that arrive during
// the handshake thus share a single socket.
QCoro::Task<std::shared_ptr<DiscordRpc>> DiscordPresenceClient::ensureConnected() {
    if (m_stopped) throw DiscordIpcUnavailable("Discord presence has stopped");
    if (m_connected) co_return m_connected;
    std::shared_ptr<Pending> pending = m_connecting;
    if (!pending) {
        pending = std::make_shared<Pending>();
        // Set before connect() is called, because a QCoro task runs at once up to its first
        // suspension. An attempt that fails right away already compares itself with m_connecting.
        m_connecting = pending;
        (void)connect(pending);  // settles `pending` whatever happens
    }
    // The local pointer keeps the shared result alive after connect() has cleared m_connecting.
    co_return co_await *pending;
}

// Nobody awaits this task, so each failure has to reach the callers through `pending`. The
// identity of `pending` also tells whether the attempt is still wanted: reset() clears
// m_connecting, and a later attempt puts its own there.
QCoro::Task<void> DiscordPresenceClient::connect(std::shared_ptr<Pending> pending) {
    const auto self = shared_from_this();
    std::shared_ptr<DiscordRpc> rpc;
    std::exception_ptr failure;
    try {
        if (m_settings.applicationId.empty()) {
            throw DiscordRpcException("this build has no Discord application id");
        }
        auto opening = m_connector();
        auto transport = co_await std::move(opening);
        rpc = DiscordRpc::create(std::move(transport), m_settings.applicationId, m_processId,
                                 m_clock);
        auto handshake = rpc->handshake();
        const Json ready = co_await std::move(handshake);  // named: see DiscordRpc::setActivity
        (void)ready;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The socket may have opened before the handshake failed.
        if (rpc) rpc->close();
        // Cleared only if it is still this attempt's, or a newer attempt would be forgotten and a
        // second connection opened beside it.
        if (m_connecting == pending) m_connecting.reset();
        (void)pending->fail(failure);
        co_return;
    }
    // Suppose attempt A is in its handshake, reset() runs and attempt B starts. When A completes
    // it finds B's result here, so it closes its own connection and fails its callers as
    // unavailable, leaving B untouched.
    if (m_connecting == pending) {
        m_connecting.reset();
        // Stored before the waiters are told, so that whatever they do on resuming finds the
        // connection in place.
        m_connected = rpc;
        (void)pending->resolve(rpc);
    } else {
        rpc->close();
        (void)pending->fail(
            std::make_exception_ptr(DiscordIpcUnavailable("connection dropped while connecting")));
    }
}

void DiscordPresenceClient::reset() {
    m_connecting.reset();
    // The member is emptied before close() runs, so anything that close() sets off no longer sees
    // the old connection.
    if (auto previous = std::exchange(m_connected, nullptr)) previous->close();
}

// Sends one activity, connecting first if needed; none takes the shown activity away. The local
// pointer keeps the connection object alive while the answer is awaited, even if reset() drops it
// meanwhile.
QCoro::Task<void> DiscordPresenceClient::send(std::optional<DiscordActivity> activity) {
    auto connecting = ensureConnected();
    const std::shared_ptr<DiscordRpc> rpc = co_await std::move(connecting);
    auto sending = rpc->setActivity(std::move(activity));
    co_await std::move(sending);
}

// Turns failures into an outcome. The second attempt is for a connection that went bad: the first
// failure drops it, and the next send opens a new one. If Discord cannot be reached at all, the
// result is Unavailable at once, with no retry and no warning in the log.
QCoro::Task<DiscordPresenceOutcome> DiscordPresenceClient::publish(FrontPresence presence) {
    const auto self = shared_from_this();
    const auto activity = buildDiscordActivity(presence, m_settings.defaultLargeImageUrl);
    // Fixed before sending, because a presence without anything to show is sent as "no activity"
    // and its success means Cleared, not Published.
    const DiscordPresenceStatus accepted =
        activity ? DiscordPresenceStatus::Published : DiscordPresenceStatus::Cleared;
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::exception_ptr failure;
        bool unreachable = false;
        try {
            // The activity is copied into each attempt, so the second one sends the same content.
            auto sending = send(activity);
            co_await std::move(sending);
        } catch (const DiscordIpcUnavailable&) {
            failure = std::current_exception();
            unreachable = true;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) co_return DiscordPresenceOutcome{accepted, std::nullopt};
        // Done after either kind of failure, before the outcome is decided, so the next publish
        // starts with a new connection.
        reset();
        if (unreachable) {
            co_return DiscordPresenceOutcome{DiscordPresenceStatus::Unavailable,
                                             errorText(failure)};
        }
        if (attempt == 1) {
            log(LogLevel::Warning, kTag, "publish failed after retry: " + errorText(failure));
            co_return DiscordPresenceOutcome{DiscordPresenceStatus::Failed, errorText(failure)};
        }
    }
    // Not reached: the second turn of the loop returns on success and on failure.
    co_return DiscordPresenceOutcome{};
}

// Relies on buildDiscordActivity() giving none for an empty presence; clearAll() expects the
// status Cleared from that.
QCoro::Task<DiscordPresenceOutcome> DiscordPresenceClient::clear() {
    auto publishing = publish(FrontPresence{});
    co_return co_await std::move(publishing);
}

// ---- Controller -----------------------------------------------------------------------------

// One pass over the container's front model. Holds the container only while the runtime lives:
// a pass still running when the container goes finds it detached and stops.
class DiscordPresence : public std::enable_shared_from_this<DiscordPresence> {
public:
    DiscordPresence(state::Container& container, std::shared_ptr<DiscordPresenceClient> client)
        : m_container(&container), m_client(std::move(client)) {}

    // The container is going: a pass still running stops at its next step, and the connection
    // closes now.
    void detach() {
        // The pointer goes first, so whatever stop() sets off already finds the container gone. A
        // pass that resumes later gets a StateError from container(), or skips the status update
        // if it was publishing.
        m_container = nullptr;
        m_client->stop();
    }

    // Reads, refreshes, publishes and then reports. Each wait can outlast the container, so it is
    // fetched anew through container() after each one and not kept in a local reference. When the
    // feature is off the pass returns an empty report and does not contact Discord.
    QCoro::Task<DiscordPresenceReport> runPass() {
        const auto self = shared_from_this();
        if (!enabled()) co_return DiscordPresenceReport{};
        const std::optional<graph::SystemProfile> system =
            container().read(systems::systemProvider);
        auto loadingFronters = container().future(fronts::currentFrontersProvider);
        const std::vector<graph::Member> fronters = co_await std::move(loadingFronters);
        auto loadingCustom = container().future(fronts::liveCustomFrontsProvider);
        const std::vector<graph::CustomFront> custom = co_await std::move(loadingCustom);
        auto loadingStart = container().future(fronts::liveFrontStartedAtProvider);
        const std::optional<graph::Instant> startedAt = co_await std::move(loadingStart);
        FrontPresence presence = buildFrontPresence(
            custom, fronters, system ? system->avatarUrl : std::nullopt,
            system ? std::optional<std::string>(system->name) : std::nullopt, startedAt);

        // Empty when there is nothing to renew links with; the stored links are then published as
        // they are.
        const DiscordImageRefresher refresher = container().read(discordImageRefresherProvider);
        if (refresher) {
            // Links are renewed one after another. refresh() catches its own failures, so one bad
            // link costs neither the other pictures nor the publish.
            for (FrontPresenceMember& member : presence.members) {
                auto refreshing = refresh(refresher, member.avatarUrl);
                member.avatarUrl = co_await std::move(refreshing);
            }
            auto refreshing = refresh(refresher, presence.systemAvatarUrl);
            presence.systemAvatarUrl = co_await std::move(refreshing);
        }

        auto publishing = m_client->publish(presence);
        // Awaited into a named local, never inside a braced initialiser (GCC 12 destroys such
        // a temporary twice).
        const DiscordPresenceOutcome outcome = co_await std::move(publishing);
        DiscordPresenceReport report{presence, outcome};
        // Without a container there is no status to write, but the caller still gets the outcome.
        if (m_container == nullptr) co_return report;
        // Asked again because the feature can be switched off while this pass waits. The clear
        // sent at that moment may have been overtaken by this publish, so the presence has to be
        // cleared once more or it would stay visible.
        if (enabled()) {
            container().notifier(discordPresenceStatusProvider).set(report);
            log(LogLevel::Info, kTag, report.toString());
        } else {
            auto clearing = clearAll();
            co_await std::move(clearing);
        }
        co_return report;
    }

    // A failed clear is only logged; the caller is not told.
    QCoro::Task<void> clearAll() {
        const auto self = shared_from_this();
        auto clearing = m_client->clear();
        const DiscordPresenceOutcome outcome = co_await std::move(clearing);
        if (outcome.status != DiscordPresenceStatus::Cleared) {
            log(LogLevel::Warning, kTag,
                "clear failed: " + outcome.error.value_or(outcome.toString()));
        }
    }

private:
    // The one way to the container: after detach() it throws, which ends a pass at its next read.
    state::Container& container() {
        if (m_container == nullptr) {
            throw StateError(QStringLiteral("the Discord presence has stopped"));
        }
        return *m_container;
    }
    bool enabled() { return container().read(discordPresenceEnabledProvider); }

    // Takes both arguments by value, so the coroutine owns them while it is suspended and does not
    // depend on the caller's strings. On failure the old link is returned, which may still work.
    static QCoro::Task<std::optional<std::string>> refresh(DiscordImageRefresher refresher,
                                                           std::optional<std::string> url) {
        if (!url) co_return url;
        try {
            auto refreshing = refresher(*url);
            co_return co_await std::move(refreshing);
        } catch (...) {
            log(LogLevel::Warning, kTag,
                "image refresh failed: " + errorText(std::current_exception()));
        }
        co_return url;
    }

    // Not owned; null once detach() has run, which is the sign for a running pass to stop.
    state::Container* m_container;
    std::shared_ptr<DiscordPresenceClient> m_client;
};

// What startDiscordPresence keeps for the container's life. Members are destroyed in reverse:
// the subscriptions first, then the scheduler, so no change signal reaches a gone scheduler.
class DiscordPresenceRuntime {
public:
    std::shared_ptr<DiscordPresence> controller;
    std::unique_ptr<PublishScheduler> scheduler;
    std::vector<state::Subscription> subscriptions;

    // Stops the sources of work before the worker: first the signals, then the scheduler they
    // call, then the controller. The controller needs an explicit detach() because a running pass
    // keeps it alive past this object. A second call finds nothing left to undo.
    void shutdown() {
        subscriptions.clear();
        scheduler.reset();
        if (controller) controller->detach();
    }
};

DiscordPresenceRuntimeNotifier::~DiscordPresenceRuntimeNotifier() {
    if (m_kept) m_kept->shutdown();
}

// m_kept lives beside the notifier's state, so the running presence is still known, and can be
// stopped, after the state was rebuilt to empty.
void DiscordPresenceRuntimeNotifier::start(std::shared_ptr<DiscordPresenceRuntime> runtime) {
    // Only one presence follows a container: one that a rebuild forgot is stopped first.
    if (m_kept && m_kept != runtime) m_kept->shutdown();
    m_kept = runtime;
    setState(std::move(runtime));
}

// ---- Providers ------------------------------------------------------------------------------

const state::NotifierProvider<state::SimpleValueNotifier<std::optional<DiscordPresenceReport>>>
    discordPresenceStatusProvider{
        "discordPresenceStatusProvider", [] {
            return std::make_unique<
                state::SimpleValueNotifier<std::optional<DiscordPresenceReport>>>(std::nullopt);
        }};

const state::Provider<DiscordPresenceSettings> discordPresenceSettingsProvider{
    "discordPresenceSettingsProvider", [](state::Ref&) { return builtDiscordPresenceSettings(); }};

const state::Provider<DiscordConnector> discordConnectorProvider{
    "discordConnectorProvider", [](state::Ref& ref) -> DiscordConnector {
        Clock* clock = ref.read(systems::clockProvider);
        // The candidates are looked up at each connection, not once, so a Discord client started
        // later can be found. The clock is held as a plain pointer and must outlive the connector.
        return [clock]() { return connectDiscordSocket(discordSocketCandidates(), *clock); };
    }};

const state::Provider<DiscordImageRefresher> discordImageRefresherProvider{
    "discordImageRefresherProvider", [](state::Ref& ref) -> DiscordImageRefresher {
        // Held weakly, so this function does not keep the link store alive. An empty function
        // tells the pass to skip the renewal.
        std::weak_ptr<DiscordAttachmentUrls> urls = ref.read(discordAttachmentUrlsProvider);
        if (urls.expired()) return {};
        // A lambda's captures stay in the lambda object and not in the coroutine frame. `urls` is
        // therefore read before the first suspension, and the shared pointer taken from it lives
        // in the frame.
        return [urls](std::string url) -> QCoro::Task<std::string> {
            const std::shared_ptr<DiscordAttachmentUrls> refresher = urls.lock();
            if (!refresher) co_return url;
            auto refreshing = refresher->fresh(url);
            std::string out = co_await std::move(refreshing);
            co_return out;
        };
    }};

const state::NotifierProvider<DiscordPresenceRuntimeNotifier> discordPresenceRuntimeProvider{
    "discordPresenceRuntimeProvider"};

// Does nothing if a presence already runs in this container. The runtime is built and subscribed
// first and handed to its notifier last; from then on the notifier ends it.
void startDiscordPresence(state::Container& container) {
    if (container.read(discordPresenceRuntimeProvider)) return;
    Clock& clock = *container.read(systems::clockProvider);
    auto client = std::make_shared<DiscordPresenceClient>(
        container.read(discordConnectorProvider), container.read(discordPresenceSettingsProvider),
        static_cast<int64_t>(QCoreApplication::applicationPid()), clock);
    auto runtime = std::make_shared<DiscordPresenceRuntime>();
    runtime->controller = std::make_shared<DiscordPresence>(container, client);
    // The scheduler's function holds the controller strongly. That makes no cycle, since the
    // controller knows nothing of the scheduler.
    runtime->scheduler = PublishScheduler::dropping<DiscordPresenceReport>(
        clock, kDebounceMs,
        std::function<QCoro::Task<DiscordPresenceReport>()>(
            [controller = runtime->controller]() { return controller->runPass(); }));
    // A plain pointer is enough for the listeners, because shutdown() removes the subscriptions
    // before it destroys the scheduler.
    PublishScheduler* scheduler = runtime->scheduler.get();
    std::weak_ptr<DiscordPresence> controller = runtime->controller;

    state::ListenOptions quietErrors;
    // An error of the system provider gives nothing new to publish, so it is swallowed here.
    quietErrors.onError = [](std::exception_ptr) {};
    runtime->subscriptions.push_back(container.listen(
        systems::systemProvider,
        [scheduler](const std::optional<graph::SystemProfile>&) { scheduler->request(); },
        quietErrors));
    runtime->subscriptions.push_back(
        container.listen(fronts::liveCustomFrontsProvider,
                         [scheduler](const state::AsyncValue<std::vector<graph::CustomFront>>& v) {
                             // Loading and error states are passed over, so what Discord shows
                             // stays until there is new data.
                             if (v.hasData()) scheduler->request();
                         }));
    state::ListenOptions now;
    // Asks for the first pass at start if the fronters are already loaded; otherwise their first
    // data does it.
    now.fireImmediately = true;
    runtime->subscriptions.push_back(container.listen(
        fronts::currentFrontersProvider,
        [scheduler](const state::AsyncValue<std::vector<graph::Member>>& v) {
            if (v.hasData()) scheduler->request();
        },
        now));
    runtime->subscriptions.push_back(container.listen(
        discordPresenceEnabledProvider, [scheduler, controller, &container](const bool& on) {
            if (on) {
                scheduler->request();
                return;
            }
            // Switching off takes effect at once: the status is emptied and the clear is sent
            // directly, without going through the scheduler's delay.
            container.notifier(discordPresenceStatusProvider).set(std::nullopt);
            if (const auto c = controller.lock()) {
                // The controller is passed as an argument and not captured: arguments are moved
                // into the coroutine frame, while captures would die with this temporary lambda at
                // the end of the statement.
                [](std::shared_ptr<DiscordPresence> held) -> QCoro::Task<void> {
                    // Nobody awaits this task, so an exception has to be caught and logged inside
                    // it.
                    try {
                        auto clearing = held->clearAll();
                        co_await std::move(clearing);
                    } catch (...) {
                        log(LogLevel::Warning, kTag,
                            "clear failed: " + errorText(std::current_exception()));
                    }
                }(c);
            }
        }));
    container.notifier(discordPresenceRuntimeProvider).start(std::move(runtime));
}

// None when no presence runs; the scheduler is also null after a shutdown.
std::optional<PublishCompletion> flushDiscordPresence(state::Container& container) {
    const auto runtime = container.read(discordPresenceRuntimeProvider);
    if (!runtime || !runtime->scheduler) return std::nullopt;
    return runtime->scheduler->flush();
}

// Asks through the scheduler, so the pass keeps the usual delay. The result tells whether a
// presence was there to ask, not whether anything was published.
bool requestDiscordPresencePass(state::Container& container) {
    const auto runtime = container.read(discordPresenceRuntimeProvider);
    if (!runtime || !runtime->scheduler) return false;
    runtime->scheduler->request();
    return true;
}

// The container is used only before the first wait; after that the local runtime pointer keeps the
// controller alive.
QCoro::Task<void> clearDiscordPresenceIfRunning(state::Container& container) {
    const auto runtime = container.read(discordPresenceRuntimeProvider);
    if (!runtime || !runtime->controller) co_return;
    auto clearing = runtime->controller->clearAll();
    co_await std::move(clearing);
}

// Only stores the setting. Publishing or clearing follows from the listener that
// startDiscordPresence() put on it, so without a running presence nothing is sent.
QCoro::Task<void> setDiscordPresenceEnabled(state::Container& container, bool enabled) {
    auto storing = container.notifier(discordPresenceEnabledProvider).set(enabled);
    (void)co_await std::move(storing);
}

}  // namespace tambrel::services

#pragma once

// The event socket to one PluralSync host for one account: it connects, logs in with the JWT,
// answers pings, sends the members now fronting and, while a list waits to be sent, reconnects
// after a drop with growing delays (2, 4, 9, 16, 25 s, then 30 s).

#include <qcoro/qcorotask.h>

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/shared_result.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/state/state_container.h"
#include "services/pluralsync/pluralsync_account.h"

class QWebSocket;

namespace tambrel::services {

// One member as sent to PluralSync.
struct PluralSyncFronter {
    std::string id;
    std::string name;
    std::optional<std::string> pronouns;
    std::optional<std::string> avatarUrl;
    // The only privacy there is: "public".

    // {"id", "name", "pronouns"?, "avatar_url"?, "privacy": "public"}.
    [[nodiscard]] Json toJson() const;
    bool operator==(const PluralSyncFronter&) const = default;
};

// Makes an unopened WebSocket (the platform client by default; tests give one that trusts their
// certificate authority).
using PluralSyncConnector = std::function<std::unique_ptr<QWebSocket>()>;
extern const state::Provider<PluralSyncConnector> pluralSyncConnectorProvider;

enum class PluralSyncSocketState {
    Disconnected,
    Connecting,
    LoggingIn,
    Connected,
    Errored,
    AuthFailed,
    Disposed
};

// "wss://" + host + "/api/user/platform/pluralsync/events"; throws ArgumentError for a refused
// host.
[[nodiscard]] std::string pluralSyncEventsUrl(std::string_view host);

// Requires: the clock outlives the socket. Deleting it closes the WebSocket and cancels its
// timers; waits under way then end as superseded. UI thread only.
class PluralSyncSocket : public QObject {
    Q_OBJECT
public:
    static constexpr int64_t kLoginTimeoutMs = 15000;
    static constexpr int64_t kAttemptWaitMs = 10000;
    static constexpr int64_t kCloseWaitMs = 2000;

    PluralSyncSocket(std::string host, std::string user, std::string auth, Clock& clock,
                     PluralSyncConnector connector = {});
    ~PluralSyncSocket() override;

    // Opens the WebSocket and logs in; throws PluralSyncError unless the login is accepted.
    [[nodiscard]] QCoro::Task<void> connect();
    // Returns once connected: waits for an attempt under way (10 s at most) or starts one.
    [[nodiscard]] QCoro::Task<void> ensureConnected();
    // Records the list as pending and sends it; never throws (failures are logged).
    [[nodiscard]] QCoro::Task<void> pushFronters(std::vector<PluralSyncFronter> fronters);
    // Closes the current WebSocket; the state stays.
    void close();
    // Stops the socket for good.
    void dispose();

    [[nodiscard]] PluralSyncSocketState state() const { return m_state; }
    // The refusal of a login while AuthFailed.
    [[nodiscard]] const std::optional<PluralSyncError>& authError() const { return m_authError; }
    [[nodiscard]] int attempts() const { return m_attempts; }
    [[nodiscard]] bool reconnectArmed() const { return m_reconnect.has_value(); }
    [[nodiscard]] bool hasChannel() const { return m_channel != nullptr; }

private:
    using Attempt = SharedResult<bool>;

    void setState(PluralSyncSocketState state, std::shared_ptr<Attempt> attempt = nullptr);
    void failAttempt(const std::shared_ptr<Attempt>& attempt, std::string code,
                     std::string message);
    void onText(QWebSocket* socket, const QString& text);
    void onError(QWebSocket* socket);
    void onEnded(QWebSocket* socket);
    void scheduleReconnect();
    void sendFrame(const Json& frame);
    void sendPending();
    void cancelReconnect();
    void cancelLoginTimer();

    std::string m_host;
    std::string m_user;
    std::string m_auth;
    Clock& m_clock;
    PluralSyncConnector m_connector;
    QWebSocket* m_channel = nullptr;
    std::optional<Clock::TimerId> m_reconnect;
    std::optional<Clock::TimerId> m_loginTimer;
    std::vector<Clock::TimerId> m_waitTimers;
    int m_attempts = 0;
    std::optional<std::vector<PluralSyncFronter>> m_pending;
    PluralSyncSocketState m_state = PluralSyncSocketState::Disconnected;
    // Bumped on every state change: an attempt compares it after each wait.
    uint64_t m_generation = 0;
    std::shared_ptr<Attempt> m_attempt;  // of Connecting and LoggingIn
    std::optional<PluralSyncError> m_authError;
    // Sockets opening or closing, kept until they end.
    std::vector<QPointer<QWebSocket>> m_stray;
};

}  // namespace tambrel::services

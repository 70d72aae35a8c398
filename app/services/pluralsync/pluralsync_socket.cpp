/*
 * Keeps one WebSocket login to PluralSync and sends fronter lists over it. pushFronters()
 * remembers its list, has ensureConnected() join or start a connection, and sends; connect() opens
 * the socket, sends the login and waits on an Attempt that onText(), onError(), onEnded() or a
 * timer settles. State changes go through setState(), whose generation counter lets resumed
 * coroutines and late timers notice that they are out of date. A lost connection is tried again
 * with growing delays as long as a list is remembered, but not after a refused login or dispose().
 */
#include "services/pluralsync/pluralsync_socket.h"

#include <QtCore/QUrl>
#include <QtWebSockets/QWebSocket>
#include <algorithm>
#include <exception>
#include <utility>

#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/net/socket_errors.h"
#include "core/text.h"

namespace tambrel::services {

namespace {

constexpr std::string_view kTag = "PluralSync";
// The cap bounds the counter behind the delay, not the number of reconnects: after the eighth
// failure the attempts go on at the longest delay.
constexpr int kMaxAttempts = 8;
constexpr int64_t kShortestDelayMs = 2000;
constexpr int64_t kLongestDelayMs = 30000;

// A member's text form in the server-error line: its text, "null" when absent, else its JSON.
std::string memberText(const Json& frame, const char* name) {
    const auto it = frame.find(name);
    if (it == frame.end() || it->is_null()) return "null";
    if (it->is_string()) return it->get<std::string>();
    return toJsonText(*it);
}

// A member read as text: absent gives the fallback, another type gives none (the frame is then
// ignored).
std::optional<std::string> textMember(const Json& frame, const char* name,
                                      std::string fallback) {
    const auto it = frame.find(name);
    if (it == frame.end() || it->is_null()) return fallback;
    // A frame with "result": 5 therefore gives none, while one without "result" gives the
    // fallback.
    if (!it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Settles `waiter` as `attempt` settles.
QCoro::Task<void> forwardAttempt(std::shared_ptr<SharedResult<bool>> attempt,
                                 std::shared_ptr<SharedResult<bool>> waiter) {
    // Both results are held by the frame's own shared pointers, so this can finish after the
    // socket object is gone.
    try {
        waiter->resolve(co_await *attempt);
    } catch (...) {
        waiter->fail(std::current_exception());
    }
}

}  // namespace

Json PluralSyncFronter::toJson() const {
    Json out = Json::object();
    out["id"] = id;
    out["name"] = name;
    if (pronouns && !pronouns->empty()) out["pronouns"] = *pronouns;
    if (avatarUrl && !avatarUrl->empty()) out["avatar_url"] = *avatarUrl;
    // Every fronter is marked public, whatever the member node holds.
    out["privacy"] = "public";
    return out;
}

// The default connector is empty, which makes connect() create a plain QWebSocket.
const state::Provider<PluralSyncConnector> pluralSyncConnectorProvider{
    "pluralSyncConnectorProvider", [](state::Ref&) { return PluralSyncConnector(); }};

std::string pluralSyncEventsUrl(std::string_view host) {
    return pluralSyncUrl("wss", host, "/api/user/platform/pluralsync/events");
}

PluralSyncSocket::PluralSyncSocket(std::string host, std::string user, std::string auth,
                                   Clock& clock, PluralSyncConnector connector)
    : m_host(std::move(host)),
      m_user(std::move(user)),
      m_auth(std::move(auth)),
      m_clock(clock),
      m_connector(std::move(connector)) {}

// The timers go first because their callbacks use this object. Failing the attempt then releases
// the coroutines waiting on it, including those in ensureConnected() whose own timeout was just
// cancelled.
PluralSyncSocket::~PluralSyncSocket() {
    cancelReconnect();
    cancelLoginTimer();
    for (const Clock::TimerId timer : m_waitTimers) m_clock.cancelTimer(timer);
    if (m_attempt) failAttempt(m_attempt, "superseded", "Connection attempt abandoned");
    // Cuts the handlers off, so the channel's end cannot call into an object being destroyed.
    if (m_channel) QObject::disconnect(m_channel, nullptr, this, nullptr);
    // Children: every WebSocket still here is aborted with this object.
}

// Without an `attempt` argument the stored one is dropped, so a caller that still has to settle it
// copies it first. The generation rises even when the state stays the same, and the login error
// survives only in AuthFailed.
void PluralSyncSocket::setState(PluralSyncSocketState state, std::shared_ptr<Attempt> attempt) {
    m_state = state;
    m_attempt = std::move(attempt);
    ++m_generation;
    if (state != PluralSyncSocketState::AuthFailed) m_authError.reset();
}

void PluralSyncSocket::failAttempt(const std::shared_ptr<Attempt>& attempt, std::string code,
                                   std::string message) {
    // A null or already settled attempt is ignored, so callers need not know who finished first.
    if (!attempt || attempt->settled()) return;
    attempt->fail(std::make_exception_ptr(PluralSyncError(std::move(code), std::move(message))));
}

void PluralSyncSocket::cancelReconnect() {
    if (!m_reconnect) return;
    m_clock.cancelTimer(*m_reconnect);
    m_reconnect.reset();
}

QCoro::Task<void> PluralSyncSocket::connect() {
    cancelReconnect();
    auto attempt = std::make_shared<Attempt>();
    // Raises the generation before the old channel is closed, so an earlier connect() that is
    // still opening finds itself superseded when it resumes.
    setState(PluralSyncSocketState::Connecting, attempt);
    const uint64_t connecting = m_generation;
    close();
    // The object may be deleted during either wait below; after each one this pointer is tested
    // before a member is touched.
    QPointer<PluralSyncSocket> self(this);

    // Settles the attempt as well as building the error, because callers in ensureConnected() wait
    // on the attempt and do not see what connect() throws.
    const auto abandon = [&attempt]() -> PluralSyncError {
        if (!attempt->settled()) {
            attempt->fail(std::make_exception_ptr(
                PluralSyncError("superseded", "Connection attempt abandoned")));
        }
        return PluralSyncError("superseded", "Connection attempt abandoned");
    };

    std::string url;
    try {
        url = pluralSyncEventsUrl(m_host);
    } catch (const ArgumentError& e) {
        // No reconnect is scheduled here: the host stays the same for this object, so the URL
        // would fail again.
        setState(PluralSyncSocketState::Errored);
        failAttempt(attempt, "connect_failed", e.what());
        throw PluralSyncError("connect_failed", e.what());
    }

    std::unique_ptr<QWebSocket> made = m_connector ? m_connector() : nullptr;
    if (!made) made = std::make_unique<QWebSocket>();
    QPointer<QWebSocket> socket(made.release());
    // From here the Qt parent owns the socket, and it is deleted with this object at the latest.
    socket->setParent(this);
    // Whichever comes first, connected, an error, a disconnect or destruction, ends the wait. The
    // handlers share ownership of the result, so it outlives both this frame and the socket.
    auto opened = std::make_shared<SharedResult<bool>>();
    QObject::connect(socket, &QWebSocket::connected, socket, [opened] { opened->resolve(true); });
    QObject::connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error),
                     socket, [opened, raw = socket.data()](QAbstractSocket::SocketError code) {
                         const std::string text = raw->errorString().toStdString();
                         // A refusal and a failed lookup are told apart from a drop.
                         opened->fail(code == QAbstractSocket::ConnectionRefusedError
                                          ? std::make_exception_ptr(ConnectionRefusedError(text))
                                      : code == QAbstractSocket::HostNotFoundError
                                          ? std::make_exception_ptr(HostNotFoundError(text))
                                          : std::make_exception_ptr(SocketError(text)));
                     });
    QObject::connect(socket, &QWebSocket::disconnected, socket, [opened, raw = socket.data()] {
        opened->fail(std::make_exception_ptr(SocketError(
            raw->errorString().isEmpty() ? std::string("the connection closed")
                                         : raw->errorString().toStdString())));
    });
    // Covers deletion of the socket together with this object, which would otherwise leave the
    // coroutine waiting for good.
    QObject::connect(socket, &QObject::destroyed, [opened] {
        opened->fail(std::make_exception_ptr(SocketError("the connection was dropped")));
    });
    // Opened after the handlers are connected, so that no signal is missed.
    socket->open(QUrl(toQString(url)));

    std::exception_ptr openFailure;
    try {
        (void)co_await *opened;
    } catch (...) {
        openFailure = std::current_exception();
    }
    if (!self) throw PluralSyncError("superseded", "Connection attempt abandoned");
    // The opening handlers have done their work; later signals belong to onText(), onError() and
    // onEnded().
    if (socket) QObject::disconnect(socket, nullptr, socket, nullptr);
    if (openFailure) {
        const std::string text = errorMessage(openFailure);
        if (socket) socket->deleteLater();
        // With another generation a newer attempt or dispose() owns the state, so only this
        // attempt is failed.
        if (m_generation == connecting) {
            setState(PluralSyncSocketState::Errored);
            scheduleReconnect();
        }
        failAttempt(attempt, "connect_failed", text);
        throw PluralSyncError("connect_failed", text);
    }
    // The socket opened too late. It never became m_channel, so close() would not find it and it
    // has to be closed here.
    if (m_generation != connecting || !socket) {
        if (socket) {
            socket->close(QWebSocketProtocol::CloseCodeNormal);
            socket->deleteLater();
        }
        throw abandon();
    }

    m_channel = socket;
    QWebSocket* raw = socket.data();
    // The handlers carry the socket they were made for and compare it with m_channel, so a
    // replaced socket's late signals are ignored.
    QObject::connect(raw, &QWebSocket::textMessageReceived, this,
                     [this, raw](const QString& text) { onText(raw, text); });
    QObject::connect(raw, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
                     [this, raw](QAbstractSocket::SocketError) { onError(raw); });
    QObject::connect(raw, &QWebSocket::disconnected, this, [this, raw] { onEnded(raw); });

    setState(PluralSyncSocketState::LoggingIn, attempt);
    const uint64_t loggingIn = m_generation;
    sendFrame(Json{{"type", "login"}, {"user", m_user}, {"auth", m_auth}});

    // The login answer is awaited for 15 s at most; the timer is this object's, so it never
    // outlives it.
    m_loginTimer = m_clock.startTimer(kLoginTimeoutMs, [this, loggingIn, attempt] {
        m_loginTimer.reset();
        // The answer came, or the connection changed, while the timer was running.
        if (m_generation != loggingIn) return;
        setState(PluralSyncSocketState::Errored);
        failAttempt(attempt, "login_timeout", "No login response from server");
        close();
        scheduleReconnect();
    });
    std::exception_ptr loginFailure;
    try {
        (void)co_await *attempt;
    } catch (...) {
        loginFailure = std::current_exception();
    }
    if (!self) throw PluralSyncError("superseded", "Connection attempt abandoned");
    cancelLoginTimer();
    if (loginFailure) std::rethrow_exception(loginFailure);
    // Reset after a successful login, not after a mere open, so a server that accepts connections
    // but never completes the login still meets growing delays.
    m_attempts = 0;
}

void PluralSyncSocket::cancelLoginTimer() {
    if (!m_loginTimer) return;
    m_clock.cancelTimer(*m_loginTimer);
    m_loginTimer.reset();
}

QCoro::Task<void> PluralSyncSocket::ensureConnected() {
    switch (m_state) {
        case PluralSyncSocketState::Connected:
            co_return;
        case PluralSyncSocketState::Connecting:
        case PluralSyncSocketState::LoggingIn: {
            // At most 10 s for the attempt under way, on a timer this object cancels when it goes.
            const std::shared_ptr<Attempt> attempt = m_attempt;
            // Each caller gets its own result, so one that times out does not fail the login for
            // the others.
            auto waiter = std::make_shared<Attempt>();
            startDetached(forwardAttempt(attempt, waiter), "PluralSync", "wait for the login");
            const Clock::TimerId timer = m_clock.startTimer(kAttemptWaitMs, [waiter] {
                waiter->fail(std::make_exception_ptr(
                    TimeoutError(std::string("the PluralSync connection timed out"))));
            });
            // Remembered so that the destructor can cancel it. If this object is gone after the
            // wait, that has already happened, hence the test of `self` below.
            m_waitTimers.push_back(timer);
            QPointer<PluralSyncSocket> self(this);
            std::exception_ptr failure;
            try {
                (void)co_await *waiter;
            } catch (...) {
                failure = std::current_exception();
            }
            if (self) {
                m_clock.cancelTimer(timer);
                std::erase(m_waitTimers, timer);
            }
            if (failure) std::rethrow_exception(failure);
            co_return;
        }
        default: {
            auto connecting = connect();
            co_await std::move(connecting);
        }
    }
}

QCoro::Task<void> PluralSyncSocket::pushFronters(std::vector<PluralSyncFronter> fronters) {
    if (m_state == PluralSyncSocketState::Disposed) co_return;
    // Stored before connecting: a successful login sends this list, and a failed connection is
    // retried because of it. On a new connection the list goes out twice, once from sendPending()
    // and once at the end of this method.
    m_pending = fronters;
    QPointer<PluralSyncSocket> self(this);
    try {
        auto connecting = ensureConnected();
        co_await std::move(connecting);
    } catch (...) {
        log(kTag, "push: not ready: " + errorMessage(std::current_exception()));
        // The failure stays here, so callers must read state() and authError(). The list remains
        // pending for a later login.
        co_return;
    }
    if (!self || !m_channel) co_return;
    Json list = Json::array();
    for (const PluralSyncFronter& fronter : fronters) list.push_back(fronter.toJson());
    sendFrame(Json{{"type", "fronters"}, {"data", Json{{"fronters", std::move(list)}}}});
}

void PluralSyncSocket::close() {
    // Emptied and disconnected before closing, so a deliberate close does not reach onEnded(),
    // which would change the state and schedule a reconnect.
    QWebSocket* socket = std::exchange(m_channel, nullptr);
    if (!socket) return;
    QObject::disconnect(socket, nullptr, this, nullptr);
    QPointer<QWebSocket> guard(socket);
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    socket->close(QWebSocketProtocol::CloseCodeNormal);
    // A peer that never answers the close is cut off after 2 s.
    m_clock.startTimer(kCloseWaitMs, [guard] {
        if (guard) {
            guard->abort();
            guard->deleteLater();
        }
    });
}

void PluralSyncSocket::dispose() {
    // setState() drops the attempt, so it is copied first. It is failed after the state is
    // Disposed, so whoever it wakes sees the final state.
    const std::shared_ptr<Attempt> attempt = m_attempt;
    setState(PluralSyncSocketState::Disposed);
    failAttempt(attempt, "superseded", "Connection attempt abandoned");
    cancelReconnect();
    cancelLoginTimer();
    close();
}

void PluralSyncSocket::sendFrame(const Json& frame) {
    // Without a channel the frame is dropped silently.
    if (m_channel) m_channel->sendTextMessage(toQString(toJsonText(frame)));
}

void PluralSyncSocket::sendPending() {
    // Tests whether a list was ever pushed, not whether it has entries: an empty list is sent too.
    if (!m_pending) return;
    Json list = Json::array();
    for (const PluralSyncFronter& fronter : *m_pending) list.push_back(fronter.toJson());
    sendFrame(Json{{"type", "fronters"}, {"data", Json{{"fronters", std::move(list)}}}});
}

void PluralSyncSocket::onText(QWebSocket* socket, const QString& text) {
    if (socket != m_channel) return;
    Json frame;
    try {
        frame = parseJson(text.toStdString());
    } catch (const FormatError&) {
        return;
    }
    if (!frame.is_object()) return;
    const auto type = frame.find("type");
    if (type == frame.end() || !type->is_string()) return;
    const std::string kind = type->get<std::string>();
    if (kind == "ping") {
        sendFrame(Json{{"type", "pong"}});
    } else if (kind == "login") {
        // A missing "result" becomes "unknown" and counts as a refusal, while one of another type
        // makes the whole frame ignored.
        const auto result = textMember(frame, "result", "unknown");
        const auto data = textMember(frame, "data", "");
        if (!result || !data) return;
        const bool handshaking = m_state == PluralSyncSocketState::Connecting ||
                                 m_state == PluralSyncSocketState::LoggingIn;
        // Outside the handshake there is no attempt to settle, but a login frame still changes the
        // state.
        const std::shared_ptr<Attempt> attempt = handshaking ? m_attempt : nullptr;
        if (*result == "success") {
            setState(PluralSyncSocketState::Connected);
            if (attempt) attempt->resolve(true);
            sendPending();
        } else {
            PluralSyncError refusal(*result, *data);
            setState(PluralSyncSocketState::AuthFailed);
            m_authError = refusal;
            if (attempt && !attempt->settled()) attempt->fail(std::make_exception_ptr(refusal));
        }
    } else if (kind == "error") {
        // While logging in, an error frame is taken as a refused login; in other states it is just
        // logged.
        if (m_state == PluralSyncSocketState::LoggingIn) {
            const auto result = textMember(frame, "result", "unknown");
            const auto data = textMember(frame, "data", "");
            if (result && data) {
                PluralSyncError refusal(*result, *data);
                const std::shared_ptr<Attempt> attempt = m_attempt;
                setState(PluralSyncSocketState::AuthFailed);
                m_authError = refusal;
                if (attempt && !attempt->settled()) {
                    attempt->fail(std::make_exception_ptr(refusal));
                }
            }
        }
        log(kTag, "server error: " + memberText(frame, "result") + " " + memberText(frame, "data"));
    }
}

void PluralSyncSocket::onError(QWebSocket* socket) {
    if (socket != m_channel) return;
    const std::string text = socket->errorString().toStdString();
    log(kTag, "socket error: " + text);
    const bool handshaking = m_state == PluralSyncSocketState::Connecting ||
                             m_state == PluralSyncSocketState::LoggingIn;
    const std::shared_ptr<Attempt> attempt = handshaking ? m_attempt : nullptr;
    // AuthFailed is kept, so the refusal can still be read after the server drops the connection.
    // The channel stays in place, so a disconnect that follows still reaches onEnded().
    if (m_state != PluralSyncSocketState::Disposed && m_state != PluralSyncSocketState::AuthFailed) {
        setState(PluralSyncSocketState::Errored);
    }
    failAttempt(attempt, "socket_error", text);
}

void PluralSyncSocket::onEnded(QWebSocket* socket) {
    if (socket != m_channel) return;
    log(kTag, "socket closed");
    const bool handshaking = m_state == PluralSyncSocketState::Connecting ||
                             m_state == PluralSyncSocketState::LoggingIn;
    const std::shared_ptr<Attempt> attempt = handshaking ? m_attempt : nullptr;
    // Errored and AuthFailed are left as they are, and scheduleReconnect() below decides by that
    // state.
    if (handshaking || m_state == PluralSyncSocketState::Connected) {
        setState(PluralSyncSocketState::Disconnected);
    }
    QObject::disconnect(socket, nullptr, this, nullptr);
    m_channel = nullptr;
    // Deleted later because this runs inside one of the socket's own signals.
    socket->deleteLater();
    failAttempt(attempt, "disconnected", "Socket closed mid-handshake");
    scheduleReconnect();
}

void PluralSyncSocket::scheduleReconnect() {
    // A refused login would be refused again with the same credentials, and without a pending list
    // there is nothing to send.
    if (m_state == PluralSyncSocketState::Disposed ||
        m_state == PluralSyncSocketState::AuthFailed || !m_pending) {
        return;
    }
    cancelReconnect();
    // The delay is the square of the attempt in seconds, within the limits: 1 gives 1000 ms,
    // raised to 2000; 3 gives 9000; 6 gives 36000, cut to 30000.
    m_attempts = std::clamp(m_attempts + 1, 1, kMaxAttempts);
    const int64_t delay = std::clamp<int64_t>(int64_t{m_attempts} * m_attempts * 1000,
                                              kShortestDelayMs, kLongestDelayMs);
    m_reconnect = m_clock.startTimer(delay, [this] {
        // Cleared before connect() runs, which would otherwise cancel a timer that has already
        // fired.
        m_reconnect.reset();
        if (m_state == PluralSyncSocketState::Disposed) return;
        // The pointer is passed as a parameter so that it lives in the coroutine's frame; a
        // capture would vanish with the temporary lambda.
        startDetached(
            [](QPointer<PluralSyncSocket> self) -> QCoro::Task<void> {
                if (!self) co_return;
                try {
                    auto connecting = self->connect();
                    co_await std::move(connecting);
                } catch (...) {
                    // The reconnect's failure is its own log line and next timer.
                }
            }(QPointer<PluralSyncSocket>(this)),
            "PluralSync", "reconnect");
    });
}

}  // namespace tambrel::services

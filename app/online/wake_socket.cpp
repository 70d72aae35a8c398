/*
 * Keeps one WebSocket open to the wake endpoint and turns the service's text messages into calls
 * of the change callback. connectNow opens the socket, onText routes what arrives, and a
 * "challenge" goes to sendLogin, which signs it and replies. m_socket names the current
 * connection, and handlers bound to any other socket return without effect. An error, a close or
 * an unusable URL leads to onSocketClosed, which drops the socket and arms a timer that calls
 * connectNow again as long as m_wanted holds.
 */
#include "online/wake_socket.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QUrl>
#include <QtWebSockets/QWebSocket>
#include <utility>

#include "core/async/task_helpers.h"
#include "core/json.h"
#include "core/log.h"

namespace tambrel::online {

namespace {

constexpr std::string_view kWakeDomain = "tambrel/sync-wake/v1";
constexpr int kLongestWaitExponent = 5;  // 32 s

}  // namespace

std::string wakeUrl(const std::string& endpointUrl) {
    const QUrl endpoint(QString::fromStdString(endpointUrl), QUrl::StrictMode);
    // The host check also refuses text that parses as a relative URL, such as "/wtp", which is
    // valid but names no server.
    if (!endpoint.isValid() || endpoint.host().isEmpty()) return {};
    QUrl wake;
    wake.setScheme(endpoint.scheme());
    wake.setUserInfo(endpoint.userInfo());
    wake.setHost(endpoint.host());
    if (endpoint.port() != -1) wake.setPort(endpoint.port());
    wake.setPath(QStringLiteral("/sync-wake"));
    return wake.toString().toStdString();
}

base::Bytes wakeLoginMessage(base::ByteView challenge, const willow::WillowAddress& address) {
    base::Bytes message(kWakeDomain.begin(), kWakeDomain.end());
    // With a two-byte challenge the subspace id starts at offset 23: 20 bytes of domain, the zero,
    // then the challenge.
    message.push_back(0);
    message.insert(message.end(), challenge.begin(), challenge.end());
    message.insert(message.end(), address.subspaceId.begin(), address.subspaceId.end());
    return message;
}

WakeSocket::WakeSocket(GateClient::Signer namespaceSigner, std::function<void()> onChange,
                       Clock& clock, QObject* parent)
    : QObject(parent),
      m_signer(std::move(namespaceSigner)),
      m_onChange(std::move(onChange)),
      m_clock(clock) {}

WakeSocket::~WakeSocket() {
    m_wanted = false;
    // Cuts the signal connections and the timer while the members their handlers read still exist.
    disconnect();
}

void WakeSocket::configure(const willow::WillowAddress& address, bool graphRootsWanted,
                           const std::string& endpointUrl) {
    // Compared before the members are overwritten. On the first call the optionals are empty,
    // which counts as a change, and disconnect then finds nothing to drop.
    const bool changed =
        m_endpoint != endpointUrl || m_address != address || m_graphRootsWanted != graphRootsWanted;
    m_address = address;
    m_endpoint = endpointUrl;
    m_graphRootsWanted = graphRootsWanted;
    m_wanted = true;
    if (changed) disconnect();
    // Also connects at once when the values are the same but a reconnect wait is running. If that
    // timer fires later, connectNow finds m_socket set and returns.
    if (!m_socket) connectNow();
}

void WakeSocket::resume() {
    if (!m_endpoint || !m_address) return;
    m_wanted = true;
    if (!m_socket) connectNow();
}

void WakeSocket::pause() {
    m_wanted = false;
    disconnect();
}

void WakeSocket::connectNow() {
    if (!m_wanted || m_socket || !m_endpoint || !m_address) return;
    const std::string url = wakeUrl(*m_endpoint);
    if (url.empty()) {
        log("online-sync-wake", "connect failed: the sync endpoint is not a URL");
        // Null means that no socket was made. It passes the check for stale sockets, so a bad
        // endpoint is retried with the same growing waits as a lost connection.
        onSocketClosed(nullptr);
        return;
    }
    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    // Set before open(), so a signal sent while opening already finds its socket current.
    m_socket = socket;
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, socket](const QString& text) { onText(socket, text); });
    connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            [this, socket](QAbstractSocket::SocketError) {
                if (socket != m_socket) return;
                log("online-sync-wake", "socket error: " + socket->errorString().toStdString());
                onSocketClosed(socket);
            });
    // Whichever of the error and disconnected signals comes first cuts both connections, so one
    // failure counts as one attempt.
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { onSocketClosed(socket); });
    socket->open(QUrl(QString::fromStdString(url)));
}

void WakeSocket::disconnect(bool closeSocket) {
    m_ready = false;
    if (m_reconnect) {
        m_clock.cancelTimer(*m_reconnect);
        m_reconnect.reset();
    }
    QWebSocket* socket = std::exchange(m_socket, nullptr);
    if (!socket) return;
    // Its late signals find it is no longer the current socket.
    QObject::disconnect(socket, nullptr, this, nullptr);
    if (closeSocket) socket->close();
    // Deleted later, not here, because this may run inside one of the socket's own signals.
    socket->deleteLater();
}

void WakeSocket::onSocketClosed(QWebSocket* socket) {
    if (socket && socket != m_socket) return;
    disconnect(false);
    if (!m_wanted) return;
    int exponent = m_attempts;
    if (exponent >= kLongestWaitExponent) {
        exponent = kLongestWaitExponent;
    } else {
        ++m_attempts;
    }
    // The wait is 1000 ms shifted left by the attempts so far: 0 gives 1000, 3 gives 8000. From 5
    // on it stays at 32000, and m_attempts stops growing too.
    m_reconnect = m_clock.startTimer(int64_t{1000} << exponent, [this] {
        // Cleared before connecting, since connectNow can fail at once on a bad URL and store a
        // new timer here.
        m_reconnect.reset();
        connectNow();
    });
}

void WakeSocket::onText(QWebSocket* socket, const QString& text) {
    if (socket != m_socket) return;
    Json message;
    try {
        message = parseJson(text.toStdString());
    } catch (const FormatError&) {
        return;
    }
    if (!message.is_object()) return;
    const auto kind = message.find("kind");
    if (kind == message.end() || !kind->is_string()) return;
    const std::string what = kind->get<std::string>();
    if (what == "challenge") {
        const auto challenge = message.find("challenge");
        base::Bytes bytes;
        if (challenge == message.end() || !challenge->is_string() ||
            !base::from_hex(challenge->get<std::string>(), bytes)) {
            return;
        }
        answerChallenge(QPointer<QWebSocket>(socket), std::move(bytes));
    } else if (what == "ready") {
        // Reset on "ready" and not on connecting, so a service that accepts connections but
        // refuses logins still meets growing waits.
        m_attempts = 0;
        m_ready = true;
        // Changes made while no socket was open may have gone unannounced, so a fresh login calls
        // back as well.
        if (m_onChange) m_onChange();
    } else if (what == "changed") {
        if (m_onChange) m_onChange();
    }
}

void WakeSocket::answerChallenge(QPointer<QWebSocket> socket, base::Bytes challenge) {
    if (!m_address || !m_signer) return;
    // The task gets copies and guarded pointers. A configure during signing therefore cannot mix
    // two addresses in one login.
    startDetached(sendLogin(QPointer<WakeSocket>(this), std::move(socket), m_signer, *m_address,
                            std::move(challenge), m_graphRootsWanted),
                  "online", "answer the wake login");
}

QCoro::Task<void> WakeSocket::sendLogin(QPointer<WakeSocket> self, QPointer<QWebSocket> socket,
                                        GateClient::Signer signer, willow::WillowAddress address,
                                        base::Bytes challenge, bool roots) {
    crypto::Ed25519Signature signature{};
    try {
        auto signing = signer(address, wakeLoginMessage(challenge, address));
        signature = co_await std::move(signing);
    } catch (const std::exception& e) {
        // A missing key or a locked session: nothing is sent, the socket stays open.
        log("online-sync-wake", std::string("login not signed: ") + e.what());
        co_return;
    }
    // Signing waited: the socket may have been replaced meanwhile.
    if (!self || !socket || socket.data() != self->m_socket) co_return;
    Json answer = Json::object();
    answer["namespace"] = hexLower(address.namespaceId);
    answer["subspace"] = hexLower(address.subspaceId);
    answer["signature"] = hexLower(signature);
    if (roots) answer["roots"] = Json::array({".graph"});
    socket->sendTextMessage(QString::fromStdString(toJsonText(answer)));
}

}  // namespace tambrel::online

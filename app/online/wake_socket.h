#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.h"
#include "online/gate_client.h"
#include "willow/willow_address.h"

class QWebSocket;

namespace tambrel::online {

// The wake socket's URL: the endpoint's scheme, user info, host and port with the path
// "/sync-wake", no query or fragment. Empty when the endpoint is not a URL.
[[nodiscard]] std::string wakeUrl(const std::string& endpointUrl);

// What the wake login signs with the namespace key: "tambrel/sync-wake/v1", a zero byte, the
// service's challenge, then the subspace id.
[[nodiscard]] base::Bytes wakeLoginMessage(base::ByteView challenge,
                                           const willow::WillowAddress& address);

// A WebSocket to the online service that says when the active system changed on the server, so
// a pull can follow at once instead of at the next periodic check. It carries nothing of the
// system. After a lost connection it waits 1, 2, 4, 8, 16 s, then 32 s for every further try,
// until the service accepts a login again. Failures never reach the user: they are logged.
//
// Requires: the clock outlives the socket. UI thread only.
class WakeSocket : public QObject {
    Q_OBJECT
public:
    WakeSocket(GateClient::Signer namespaceSigner, std::function<void()> onChange, Clock& clock,
               QObject* parent = nullptr);
    ~WakeSocket() override;

    // Watches `address` on `endpointUrl`'s host. A change of any value drops the connection and
    // connects anew; the same values keep a live connection.
    void configure(const willow::WillowAddress& address, bool graphRootsWanted,
                   const std::string& endpointUrl);
    // Connects again after a pause; nothing before the first configuration.
    void resume();
    void pause();

    [[nodiscard]] bool isReady() const { return m_ready; }
    [[nodiscard]] bool isConnected() const { return m_socket != nullptr; }
    [[nodiscard]] bool reconnectArmed() const { return m_reconnect.has_value(); }
    [[nodiscard]] int attempts() const { return m_attempts; }

private:
    void connectNow();
    void disconnect(bool closeSocket = true);
    void onSocketClosed(QWebSocket* socket);
    void onText(QWebSocket* socket, const QString& text);
    void answerChallenge(QPointer<QWebSocket> socket, base::Bytes challenge);
    static QCoro::Task<void> sendLogin(QPointer<WakeSocket> self, QPointer<QWebSocket> socket,
                                       GateClient::Signer signer, willow::WillowAddress address,
                                       base::Bytes challenge, bool roots);

    GateClient::Signer m_signer;
    std::function<void()> m_onChange;
    Clock& m_clock;
    QWebSocket* m_socket = nullptr;
    std::optional<Clock::TimerId> m_reconnect;
    std::optional<willow::WillowAddress> m_address;
    std::optional<std::string> m_endpoint;
    bool m_graphRootsWanted = false;
    bool m_wanted = false;
    bool m_ready = false;
    int m_attempts = 0;
};

}  // namespace tambrel::online

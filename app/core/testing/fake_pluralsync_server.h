#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtNetwork/QSslConfiguration>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/testing/fake_online_server.h"
#include "core/testing/fake_tls.h"

class QWebSocket;

namespace tambrel::testing {

// A loopback stand-in for a PluralSync host, over TLS with an authority made for the test:
// POST "/api/user/login" with {"email","password"} answers the account's JWT as a JSON string
// (403 with a body for a wrong password), and "/api/user/platform/pluralsync/events" is the
// event WebSocket: a {"type":"login","user","auth"} frame with a known JWT is accepted with
// {"type":"login","result":"success"}, any other with result "auth_failed". The test can queue
// other login answers, refuse or ignore socket logins, answer late, send pings and error frames
// and drop connections. Clients reach it only when they trust clientConfiguration().
//
// UI thread; the test's event loop serves it.
class FakePluralSyncServer : public QObject {
    Q_OBJECT
public:
    // How the event socket answers a login frame.
    enum class SocketLogin { Accept, Refuse, ErrorFrame, Silent };

    FakePluralSyncServer();
    ~FakePluralSyncServer() override;

    // "127.0.0.1:<port>", what the user types as the host.
    [[nodiscard]] std::string host() const { return m_server->hostAndPort(); }
    [[nodiscard]] QSslConfiguration clientConfiguration() const {
        return m_tls.clientConfiguration();
    }
    [[nodiscard]] FakeOnlineServer& http() { return *m_server; }

    void addAccount(std::string email, std::string password, std::string jwt);
    // The next login request gets this answer instead.
    void queueLoginAnswer(FakeHttpAnswer answer) { m_loginAnswers.push_back(std::move(answer)); }
    [[nodiscard]] int loginRequests() const { return m_loginRequests; }

    void setSocketLogin(SocketLogin mode, std::string result = "auth_failed",
                        std::string data = "bad token");
    // Accepts the JWT on the event socket from now on (a token issued elsewhere).
    void acceptJwt(std::string jwt) { m_validJwts.push_back(std::move(jwt)); }

    // Every text frame received, in order, over all connections (parsed; not JSON: a string).
    [[nodiscard]] const std::vector<Json>& frames() const { return m_frames; }
    // The frames of one type.
    [[nodiscard]] std::vector<Json> framesOfType(const std::string& type) const;
    [[nodiscard]] size_t socketConnections() const { return m_server->webSocketTargets().size(); }
    [[nodiscard]] const std::vector<std::string>& socketTargets() const {
        return m_server->webSocketTargets();
    }
    [[nodiscard]] size_t openSockets() const;

    // Sends to every open event socket.
    void sendText(const std::string& text);
    void sendPing() { sendText(R"({"type":"ping"})"); }
    // Answers the login that Silent left waiting, on the socket it came on.
    void answerPendingLogin();
    // Drops every event socket from the server's side.
    void dropSockets() { m_server->closeWebSockets(); }

private:
    void onText(QWebSocket& socket, const QString& text);

    FakeTlsIdentity m_tls;
    std::unique_ptr<FakeOnlineServer> m_server;
    struct Account {
        std::string password;
        std::string jwt;
    };
    std::map<std::string, Account> m_accounts;
    std::vector<std::string> m_validJwts;
    std::deque<FakeHttpAnswer> m_loginAnswers;
    int m_loginRequests = 0;
    SocketLogin m_socketLogin = SocketLogin::Accept;
    std::string m_refusal = "auth_failed";
    std::string m_refusalData = "bad token";
    std::vector<Json> m_frames;
    std::vector<QPointer<QWebSocket>> m_sockets;
    QPointer<QWebSocket> m_waitingLogin;
    std::string m_waitingAuth;
};

}  // namespace tambrel::testing

/*
 * Runs one TLS server with two ways in: an HTTP login that trades an email and password for the
 * account's JWT, and WebSocket text frames that present a JWT. addAccount feeds both the account
 * table and the list of accepted tokens, so a JWT handed out over HTTP also works on the socket.
 * Each text frame is stored before it is judged, so a test can inspect frames that got no reply.
 * The mode set by setSocketLogin picks the reply to a login frame; Silent parks the login until
 * answerPendingLogin.
 */
#include "core/testing/fake_pluralsync_server.h"

#include <QtWebSockets/QWebSocket>
#include <algorithm>

namespace tambrel::testing {

namespace {

// Text that does not parse becomes a JSON string instead of an exception, so callers test
// is_object() before they read fields.
Json parsedOrText(const std::string& text) {
    try {
        return Json::parse(text);
    } catch (...) {
        return Json(text);
    }
}

}  // namespace

// m_tls is declared before m_server in the class, so it is already built when the server takes it;
// the order of those two fields matters.
FakePluralSyncServer::FakePluralSyncServer()
    : m_tls(makeFakeTlsIdentity()), m_server(std::make_unique<FakeOnlineServer>(m_tls)) {
    m_server->setHttpHandler([this](const FakeHttpRequest& request) {
        FakeHttpAnswer answer;
        // Requests turned away here neither count in loginRequests() nor use up a queued answer.
        if (request.method != "POST" || request.target != "/api/user/login") {
            answer.status = 404;
            return answer;
        }
        ++m_loginRequests;
        // A queued answer goes out before the body is read, so it applies even to correct
        // credentials, and each one serves a single login.
        if (!m_loginAnswers.empty()) {
            answer = std::move(m_loginAnswers.front());
            m_loginAnswers.pop_front();
            return answer;
        }
        const Json body = parsedOrText(request.body.toStdString());
        // A body that is no object, or has no string "email", ends as end(), just like an unknown
        // account. The test below then stops before it touches the body or the account.
        const auto account = body.is_object() && body.contains("email") && body["email"].is_string()
                                 ? m_accounts.find(body["email"].get<std::string>())
                                 : m_accounts.end();
        if (account == m_accounts.end() || !body.contains("password") ||
            body["password"] != account->second.password) {
            answer.status = 403;
            answer.body = "Invalid email or password";
            return answer;
        }
        answer.headers = {{"Content-Type", "application/json"}};
        // The token is sent as a JSON string, quotes included: abc goes out as "abc".
        answer.body = QByteArray::fromStdString(Json(account->second.jwt).dump());
        return answer;
    });
    // The list holds QPointers, which turn null when a socket is deleted. Entries are not removed,
    // so users of m_sockets test for null first.
    m_server->setWebSocketHandlers(
        [this](QWebSocket& socket, const std::string&) { m_sockets.emplace_back(&socket); },
        [](QWebSocket&, const QByteArray&) {});
    m_server->setWebSocketTextHandler(
        [this](QWebSocket& socket, const QString& text) { onText(socket, text); });
}

FakePluralSyncServer::~FakePluralSyncServer() = default;

void FakePluralSyncServer::addAccount(std::string email, std::string password, std::string jwt) {
    // The token is copied here before the next line moves it away. Adding an email again replaces
    // its account, but the earlier JWT stays accepted on the socket.
    m_validJwts.push_back(jwt);
    m_accounts[std::move(email)] = Account{std::move(password), std::move(jwt)};
}

void FakePluralSyncServer::setSocketLogin(SocketLogin mode, std::string result, std::string data) {
    m_socketLogin = mode;
    m_refusal = std::move(result);
    m_refusalData = std::move(data);
}

std::vector<Json> FakePluralSyncServer::framesOfType(const std::string& type) const {
    std::vector<Json> out;
    for (const Json& frame : m_frames) {
        // value() throws on anything but an object, and m_frames may hold plain strings, so
        // is_object() has to come first.
        if (frame.is_object() && frame.value("type", "") == type) out.push_back(frame);
    }
    return out;
}

size_t FakePluralSyncServer::openSockets() const {
    return static_cast<size_t>(std::count_if(m_sockets.begin(), m_sockets.end(), [](const auto& s) {
        return s && s->state() == QAbstractSocket::ConnectedState;
    }));
}

void FakePluralSyncServer::sendText(const std::string& text) {
    for (const auto& socket : m_sockets) {
        if (socket && socket->state() == QAbstractSocket::ConnectedState) {
            socket->sendTextMessage(QString::fromStdString(text));
        }
    }
}

void FakePluralSyncServer::answerPendingLogin() {
    if (!m_waitingLogin) return;
    // The token is looked up now, not when the login came in, so an acceptJwt call made in between
    // turns the answer into a success.
    const bool known = std::find(m_validJwts.begin(), m_validJwts.end(), m_waitingAuth) !=
                       m_validJwts.end();
    m_waitingLogin->sendTextMessage(QString::fromStdString(
        Json{{"type", "login"}, {"result", known ? "success" : "auth_failed"}}.dump()));
    m_waitingLogin.clear();
}

void FakePluralSyncServer::onText(QWebSocket& socket, const QString& text) {
    const Json frame = parsedOrText(text.toStdString());
    m_frames.push_back(frame);
    if (!frame.is_object() || frame.value("type", "") != "login") return;
    const std::string auth = frame.contains("auth") && frame["auth"].is_string()
                                 ? frame["auth"].get<std::string>()
                                 : std::string();
    switch (m_socketLogin) {
        case SocketLogin::Silent:
            // Only one login can wait: a second one replaces the first, which then gets no answer.
            m_waitingLogin = &socket;
            m_waitingAuth = auth;
            return;
        case SocketLogin::Refuse:
            socket.sendTextMessage(QString::fromStdString(
                Json{{"type", "login"}, {"result", m_refusal}, {"data", m_refusalData}}.dump()));
            return;
        case SocketLogin::ErrorFrame:
            socket.sendTextMessage(QString::fromStdString(
                Json{{"type", "error"}, {"result", m_refusal}, {"data", m_refusalData}}.dump()));
            return;
        // Accept alone goes on to the token lookup; the other modes return without consulting
        // m_validJwts.
        case SocketLogin::Accept:
            break;
    }
    const bool known = std::find(m_validJwts.begin(), m_validJwts.end(), auth) != m_validJwts.end();
    socket.sendTextMessage(QString::fromStdString(
        known ? Json{{"type", "login"}, {"result", "success"}}.dump()
              : Json{{"type", "login"}, {"result", "auth_failed"}, {"data", "unknown token"}}.dump()));
}

}  // namespace tambrel::testing

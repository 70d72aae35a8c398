#include "core/testing/fake_tallowquill_server.h"

#include <QtCore/QByteArray>
#include <QtCore/QCryptographicHash>
#include <algorithm>

#include "core/net/uri.h"

namespace tambrel::testing {
namespace {

FakeHttpAnswer jsonAnswer(int status, const Json& body) {
    FakeHttpAnswer answer;
    answer.status = status;
    answer.headers.emplace_back("Content-Type", "application/json");
    answer.body = QByteArray::fromStdString(body.dump());
    return answer;
}

std::string base64Url(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        .toStdString();
}

std::map<std::string, std::string> pairsOf(std::string_view text) {
    std::map<std::string, std::string> out;
    for (auto& [name, value] : parseQuery(text)) out.emplace(name, value);
    return out;
}

std::string at(const std::map<std::string, std::string>& map, const std::string& key) {
    const auto it = map.find(key);
    return it == map.end() ? std::string() : it->second;
}

}  // namespace

FakeTallowquillServer::FakeTallowquillServer(std::string clientId)
    : m_server(std::make_unique<FakeOnlineServer>()), m_clientId(std::move(clientId)) {
    m_server->setHttpHandler([this](const FakeHttpRequest& request) { return answer(request); });
}

FakeTallowquillServer::~FakeTallowquillServer() = default;

std::string FakeTallowquillServer::baseUrl() const { return m_server->httpUrl(""); }

void FakeTallowquillServer::queueTokenAnswer(int status, std::string body) {
    m_queued.emplace_back(status, std::move(body));
}

bool FakeTallowquillServer::accessTokenLive(const std::string& token) const {
    return std::find(m_access.begin(), m_access.end(), token) != m_access.end();
}

bool FakeTallowquillServer::refreshTokenLive(const std::string& token) const {
    return m_refresh.count(token) != 0U;
}

std::string FakeTallowquillServer::issueRefreshToken() {
    std::string token = newToken("refresh");
    m_refresh.emplace(token, m_scope.value_or(""));
    return token;
}

const std::vector<FakeHttpRequest>& FakeTallowquillServer::requests() const {
    return m_server->httpRequests();
}

std::map<std::string, std::string> FakeTallowquillServer::formOf(const FakeHttpRequest& request) {
    return pairsOf(request.body.toStdString());
}

std::vector<std::map<std::string, std::string>> FakeTallowquillServer::tokenForms() const {
    std::vector<std::map<std::string, std::string>> out;
    for (const FakeHttpRequest& r : requests()) {
        if (r.target == "/api/auth/oauth2/token") out.push_back(formOf(r));
    }
    return out;
}

size_t FakeTallowquillServer::requestsTo(const std::string& path) const {
    return static_cast<size_t>(std::count_if(
        requests().begin(), requests().end(),
        [&](const FakeHttpRequest& r) { return r.target.substr(0, r.target.find('?')) == path; }));
}

std::string FakeTallowquillServer::newToken(const std::string& kind) {
    return "tq-" + kind + "-" + std::to_string(++m_next) + "-" + std::string(24, 'x');
}

FakeHttpAnswer FakeTallowquillServer::answer(const FakeHttpRequest& request) {
    const size_t q = request.target.find('?');
    const std::string path = request.target.substr(0, q);
    if (request.method == "GET" && path == "/api/auth/oauth2/authorize") {
        return authorize(pairsOf(q == std::string::npos ? "" : request.target.substr(q + 1)));
    }
    if (request.method == "POST" && path == "/api/auth/oauth2/token") {
        if (!m_queued.empty()) {
            auto [status, body] = m_queued.front();
            m_queued.pop_front();
            FakeHttpAnswer queued;
            queued.status = status;
            queued.body = QByteArray::fromStdString(body);
            return queued;
        }
        return token(formOf(request));
    }
    if (request.method == "POST" && path == "/api/auth/oauth2/revoke") {
        const std::string revoked = at(formOf(request), "token");
        m_refresh.erase(revoked);
        m_access.erase(std::remove(m_access.begin(), m_access.end(), revoked), m_access.end());
        return jsonAnswer(200, Json::object());
    }
    return jsonAnswer(404, Json{{"error", "not_found"}});
}

FakeHttpAnswer FakeTallowquillServer::authorize(const std::map<std::string, std::string>& query) {
    const std::string redirect = at(query, "redirect_uri");
    if (at(query, "client_id") != m_clientId || at(query, "response_type") != "code" ||
        redirect.rfind("http://127.0.0.1:", 0) != 0 ||
        at(query, "code_challenge_method") != "S256" || at(query, "code_challenge").size() != 43) {
        return jsonAnswer(400, Json{{"error", "invalid_request"}});
    }
    std::string location = redirect + "?";
    if (m_redirectQuery) {
        location += *m_redirectQuery;
        if (m_redirectQuery->find("state=") == std::string::npos) {
            location += "&state=" + percentEncode(at(query, "state"));
        }
    } else {
        const std::string code = newToken("code");
        m_codes.emplace(code,
                        PendingCode{at(query, "code_challenge"), redirect, at(query, "scope")});
        location += "code=" + percentEncode(code) + "&state=" + percentEncode(at(query, "state"));
    }
    FakeHttpAnswer answer;
    answer.status = 302;
    answer.headers.emplace_back("Location", location);
    return answer;
}

FakeHttpAnswer FakeTallowquillServer::token(const std::map<std::string, std::string>& form) {
    if (at(form, "client_id") != m_clientId) {
        return jsonAnswer(401, Json{{"error", "invalid_client"}});
    }
    const std::string grant = at(form, "grant_type");
    if (grant == "authorization_code") {
        const auto it = m_codes.find(at(form, "code"));
        if (it == m_codes.end()) return jsonAnswer(400, Json{{"error", "invalid_grant"}});
        const PendingCode pending = it->second;
        m_codes.erase(it);
        const std::string challenge = base64Url(QCryptographicHash::hash(
            QByteArray::fromStdString(at(form, "code_verifier")), QCryptographicHash::Sha256));
        if (challenge != pending.challenge || at(form, "redirect_uri") != pending.redirectUri) {
            return jsonAnswer(400, Json{{"error", "invalid_grant"},
                                        {"error_description", "PKCE verification failed"}});
        }
        return tokens(pending.scope);
    }
    if (grant == "refresh_token") {
        const auto it = m_refresh.find(at(form, "refresh_token"));
        if (it == m_refresh.end()) return jsonAnswer(400, Json{{"error", "invalid_grant"}});
        const std::string scope = it->second;
        // Rotated only when a new one is issued.
        if (m_issueRefresh) m_refresh.erase(it);
        return tokens(scope);
    }
    return jsonAnswer(400, Json{{"error", "unsupported_grant_type"}});
}

FakeHttpAnswer FakeTallowquillServer::tokens(const std::string& scope) {
    Json body = Json::object();
    const std::string access = newToken("access");
    m_access.push_back(access);
    body["access_token"] = access;
    body["token_type"] = "Bearer";
    if (m_expiresIn) body["expires_in"] = *m_expiresIn;
    if (m_issueRefresh) {
        const std::string refresh = newToken("refresh");
        m_refresh.emplace(refresh, scope);
        body["refresh_token"] = refresh;
    }
    const std::string granted = m_scope.value_or(scope);
    if (!granted.empty()) body["scope"] = granted;
    if (m_issueIdToken) {
        Json claims = m_claims;
        claims["iss"] = m_issuer.value_or(baseUrl());
        claims["aud"] = m_clientId;
        claims["iat"] = 1'700'000'000;
        claims["exp"] = 1'700'003'600;
        const std::string header = base64Url(QByteArray(R"({"alg":"none","typ":"JWT"})"));
        body["id_token"] = header + "." + base64Url(QByteArray::fromStdString(claims.dump())) + ".";
    }
    return jsonAnswer(200, body);
}

}  // namespace tambrel::testing

#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/testing/fake_online_server.h"

namespace tambrel::testing {

// A loopback stand-in for the companion bot's OAuth service (the bot's own instance and the image
// host answer alike):
//  - GET /api/auth/oauth2/authorize with the client id, "response_type" "code", a loopback
//    "redirect_uri", the scope, an S256 "code_challenge" and the state answers 302 to the
//    redirect URI with a new "code" and the same "state" (or what the test set instead);
//  - POST /api/auth/oauth2/token (a form) exchanges a code once, checking the verifier against
//    the challenge, the client id and the redirect URI, or a refresh token, which it replaces by
//    a new one (unless the test turned new refresh tokens off); the answer is {"access_token",
//    "token_type", "expires_in", "refresh_token", "scope", "id_token"}. A refused grant answers 400
//    {"error": "invalid_grant"}, a wrong client 401 {"error": "invalid_client"};
//  - POST /api/auth/oauth2/revoke forgets the token it names and answers 200.
// The ID token is an unsigned JWT of {"iss": the issuer, "aud": the client id, "sub", "name",
// "email", "iat", "exp"}. A test may queue answers of its own for the token endpoint. Every
// request is recorded.
//
// UI thread; the test's event loop serves it.
class FakeTallowquillServer {
public:
    explicit FakeTallowquillServer(std::string clientId);
    ~FakeTallowquillServer();

    // "http://127.0.0.1:<port>".
    [[nodiscard]] std::string baseUrl() const;
    // The ID token's "iss"; the base URL unless set.
    void setIssuer(std::string issuer) { m_issuer = std::move(issuer); }
    void setIdTokenClaims(Json claims) { m_claims = std::move(claims); }
    // What the token answers carry: lifetime, scope, whether a refresh token and an ID token.
    void setExpiresIn(std::optional<int64_t> seconds) { m_expiresIn = seconds; }
    void setScope(std::optional<std::string> scope) { m_scope = std::move(scope); }
    void setIssueRefreshToken(bool issue) { m_issueRefresh = issue; }
    void setIssueIdToken(bool issue) { m_issueIdToken = issue; }
    // The authorize redirect carries these query parameters instead of "code" (and instead of
    // "state" too when they hold one).
    void setAuthorizeRedirectQuery(std::optional<std::string> query) {
        m_redirectQuery = std::move(query);
    }
    // The next token request is answered with exactly this, once.
    void queueTokenAnswer(int status, std::string body);

    // Tokens the service holds now (issued and not revoked or replaced).
    [[nodiscard]] bool accessTokenLive(const std::string& token) const;
    [[nodiscard]] bool refreshTokenLive(const std::string& token) const;
    // Issues a refresh token directly (a sign-in that happened elsewhere).
    [[nodiscard]] std::string issueRefreshToken();
    [[nodiscard]] const std::vector<FakeHttpRequest>& requests() const;
    // The decoded form of each token request, in order.
    [[nodiscard]] std::vector<std::map<std::string, std::string>> tokenForms() const;
    [[nodiscard]] size_t requestsTo(const std::string& path) const;

    [[nodiscard]] static std::map<std::string, std::string> formOf(const FakeHttpRequest& request);

private:
    FakeHttpAnswer answer(const FakeHttpRequest& request);
    FakeHttpAnswer authorize(const std::map<std::string, std::string>& query);
    FakeHttpAnswer token(const std::map<std::string, std::string>& form);
    FakeHttpAnswer tokens(const std::string& scope);
    std::string newToken(const std::string& kind);

    struct PendingCode {
        std::string challenge;
        std::string redirectUri;
        std::string scope;
    };

    std::unique_ptr<FakeOnlineServer> m_server;
    std::string m_clientId;
    std::optional<std::string> m_issuer;
    Json m_claims = Json{{"sub", "user-1"}, {"name", "Rowan"}, {"email", "rowan@example.test"}};
    std::optional<int64_t> m_expiresIn = 3600;
    std::optional<std::string> m_scope;
    bool m_issueRefresh = true;
    bool m_issueIdToken = true;
    std::optional<std::string> m_redirectQuery;
    std::deque<std::pair<int, std::string>> m_queued;
    std::map<std::string, PendingCode> m_codes;
    std::map<std::string, std::string> m_refresh;  // refresh token → scope
    std::vector<std::string> m_access;
    int m_next = 0;
};

}  // namespace tambrel::testing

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

// A loopback stand-in for Discord's OAuth service and web API:
//  - GET /api/oauth2/authorize with the client id, "response_type" "code", a loopback
//    "redirect_uri", "scope" "identify", an S256 "code_challenge", the state and "prompt" answers
//    302 to the redirect URI with a new "code" and the same "state" (or the query the test set);
//  - POST /api/oauth2/token (a form) exchanges a code once, checking the verifier against the
//    challenge and the redirect URI, or a refresh token, which it replaces by a new one; the
//    answer is {"access_token", "token_type", "expires_in", "refresh_token", "scope"}. A refused
//    grant answers 400 {"error": "invalid_grant"}, a wrong client 401;
//  - POST /api/oauth2/token/revoke forgets the token it names;
//  - GET /api/v10/users/@me with a live bearer token answers the user record, else 401;
//  - POST /api/v10/attachments/refresh-urls with a live bearer token and {"attachment_urls"}
//    answers {"refreshed_urls": [{"original", "refreshed"}]}, the refreshed link being the
//    original with "ex" set to `freshExpiryHex` and "fresh=<n>" added; else 401;
//  - GET /avatars/<id>/<hash>.png answers a small PNG for the avatar the user record names.
// A test may queue answers of its own per path (they go first, in order). Every request is
// recorded. UI thread; the test's event loop serves it.
class FakeDiscordWeb {
public:
    explicit FakeDiscordWeb(std::string clientId);
    ~FakeDiscordWeb();

    // "http://127.0.0.1:<port>".
    [[nodiscard]] std::string baseUrl() const;
    void setUser(Json user) { m_user = std::move(user); }
    void setExpiresIn(std::optional<int64_t> seconds) { m_expiresIn = seconds; }
    void setIssueRefreshToken(bool issue) { m_issueRefresh = issue; }
    // The authorize redirect carries this query instead of "code" and "state".
    void setAuthorizeRedirectQuery(std::optional<std::string> query) {
        m_redirectQuery = std::move(query);
    }
    void setFreshExpiryHex(std::string hex) { m_freshExpiry = std::move(hex); }
    // The next request to `path` is answered with this, once.
    void queueAnswer(const std::string& path, FakeHttpAnswer answer);
    void queueAnswer(const std::string& path, int status, std::string body);

    [[nodiscard]] bool accessTokenLive(const std::string& token) const;
    // Issues tokens directly (a sign-in that happened earlier or on another device).
    [[nodiscard]] std::string issueAccessToken();
    [[nodiscard]] std::string issueRefreshToken();
    // Every live access token stops working (Discord revoked the app).
    void revokeAllAccessTokens() { m_access.clear(); }

    [[nodiscard]] const std::vector<FakeHttpRequest>& requests() const;
    [[nodiscard]] std::vector<FakeHttpRequest> requestsTo(const std::string& path) const;
    [[nodiscard]] static std::map<std::string, std::string> formOf(const FakeHttpRequest& request);

private:
    FakeHttpAnswer answer(const FakeHttpRequest& request);
    FakeHttpAnswer authorize(const std::map<std::string, std::string>& query);
    FakeHttpAnswer token(const std::map<std::string, std::string>& form);
    FakeHttpAnswer tokens();
    FakeHttpAnswer refreshUrls(const FakeHttpRequest& request);
    [[nodiscard]] bool authorized(const FakeHttpRequest& request) const;
    std::string newToken(const std::string& kind);

    struct PendingCode {
        std::string challenge;
        std::string redirectUri;
    };

    std::unique_ptr<FakeOnlineServer> m_server;
    std::string m_clientId;
    Json m_user = Json{{"id", "80351110224678912"},
                       {"username", "rowan"},
                       {"global_name", "Rowan"},
                       {"avatar", "a1b2c3"}};
    std::optional<int64_t> m_expiresIn = 604800;
    bool m_issueRefresh = true;
    std::optional<std::string> m_redirectQuery;
    std::string m_freshExpiry = "7fffffff";
    std::map<std::string, std::deque<FakeHttpAnswer>> m_queued;
    std::map<std::string, PendingCode> m_codes;
    std::vector<std::string> m_refresh;
    std::vector<std::string> m_access;
    int m_next = 0;
};

}  // namespace tambrel::testing

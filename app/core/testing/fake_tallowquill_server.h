#pragma once

#include <cstdint>
#include <deque>
#include <functional>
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
// and the bot's API under /api/v1/users/@me, each request with "Authorization: Bearer" and a live
// access token (else 401 {"errors": [{"type": "invalid-token"}]}):
//  - GET switches?after=<seq>&max=<n>: {"events" (seq above the cursor, at most n), "nextCursor",
//    "hasMore", "retentionDays"};
//  - GET system/list-alters and system/list-tags with "max" and "skip": {"alters": [...]} and
//    {"tags": [...]}; a "max" above the page ceiling answers 400 with the type "max-too-high";
//  - GET guilds/<id>: {"name", "iconUrl"} or 404;
//  - POST system/create-alter {"username", "displayName"}: the new alter object;
//  - POST front {"alter": id}: the pushed front, recorded (see pushedFronts) and logged in the
//    switch log as the bot logs a switch an API client made: origin {"kind": "api",
//    "clientId": the fake's client id}, the previous fronter as "previousAlterId";
//  - GET alters/<id>: {"data": alter} or 404; POST alters/<id>/edit: the edited alter object,
//    except the keys the test marked as not kept;
//  - POST system/projection with a JSON object (a projection's capability): kept, 200 {"ok":
//    true}; 404 while the test has turned projections off (an instance without them).
// Alter ids made of digits are written as JSON numbers (of any length), as the bot does.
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

    // ---- The bot's API ---------------------------------------------------------------------
    // An access token the API accepts (a sign-in that happened elsewhere), and forgetting one.
    [[nodiscard]] std::string issueAccessToken();
    void forgetAccessToken(const std::string& token);
    // Alters in listing order; each an object with "alterId" (a text; digits go out as a
    // number). Adding one with an id already held replaces it.
    void putAlter(Json alter);
    [[nodiscard]] std::optional<Json> alter(const std::string& alterId) const;
    void removeAlter(const std::string& alterId);
    // Keys an edit accepts without keeping ("public", "tagIds", ...).
    void setNotKept(std::vector<std::string> keys) { m_notKept = std::move(keys); }
    void putTag(std::string tagId, std::string name);
    // A switch-log entry (must hold an integer "seq"); its "alterId" becomes the fronter.
    void appendSwitch(Json event);
    // The time the bot stamps on the switches it logs for POST front (the system clock unless
    // set).
    void setNow(std::function<int64_t()> nowMs) { m_nowMs = std::move(nowMs); }
    void putGuild(std::string id, Json guild) { m_guilds[std::move(id)] = std::move(guild); }
    // Whether the bot takes projection capabilities (true unless set), and those it took.
    void setProjectionSupported(bool supported) { m_projectionSupported = supported; }
    [[nodiscard]] const std::vector<Json>& projections() const { return m_projections; }
    // The largest "max" the listings accept (250 unless set; the older bot had 30).
    void setPageCeiling(int most) { m_pageCeiling = most; }
    // The next API request is answered by `answer` instead, once.
    void queueApiAnswer(std::function<FakeHttpAnswer(const FakeHttpRequest&)> answer) {
        m_apiQueued.push_back(std::move(answer));
    }
    void queueApiAnswer(int status, std::string body, std::string contentType = "application/json");
    // What the bot answers to an API request (for a queued answer that differs only sometimes).
    [[nodiscard]] FakeHttpAnswer answerAsTheBot(const FakeHttpRequest& request);
    // The alter ids pushed to POST front ({"alter": id}), in the order they arrived.
    [[nodiscard]] const std::vector<std::string>& pushedFronts() const { return m_pushedFronts; }
    // API requests get no answer at all (the connection stays open and silent).
    void setApiSilent(bool silent) { m_apiSilent = silent; }
    // The API requests, in order (path and query).
    [[nodiscard]] std::vector<std::string> apiTargets() const;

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
    FakeHttpAnswer api(const FakeHttpRequest& request, const std::string& path,
                       const std::map<std::string, std::string>& query);
    FakeHttpAnswer listing(const std::vector<Json>& all, const char* key,
                           const std::map<std::string, std::string>& query);
    std::string newToken(const std::string& kind);
    void appendApiSwitch(const std::string& alterId);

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
    std::vector<Json> m_alters;
    std::vector<Json> m_tags;
    std::vector<Json> m_switches;
    Json m_fronter;  // the alter id of the last logged switch (null: nobody)
    std::function<int64_t()> m_nowMs;
    std::map<std::string, Json> m_guilds;
    std::vector<std::string> m_notKept;
    std::vector<std::string> m_pushedFronts;
    int m_pageCeiling = 250;
    int64_t m_nextAlterId = 900'000'000'000'000'000;
    std::deque<std::function<FakeHttpAnswer(const FakeHttpRequest&)>> m_apiQueued;
    bool m_apiSilent = false;
    bool m_projectionSupported = true;
    std::vector<Json> m_projections;
};

}  // namespace tambrel::testing

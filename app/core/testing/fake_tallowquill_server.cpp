/*
 * Answers HTTP requests from memory as an OAuth server and as the bot API behind it. The handler
 * given to m_server leads to answer(), which routes by path. A sign-in runs authorize(), which
 * stores a code, then token(), which trades it in, then tokens(), which adds the access token that
 * api() later demands. Tests seed alters, tags, switches and guilds beforehand, and can queue
 * answers that are used up before the normal logic runs. Alter ids are held as text throughout and
 * turn into numbers only when botAnswer() writes them out.
 */
#include "core/testing/fake_tallowquill_server.h"

#include <QtCore/QByteArray>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDateTime>
#include <QtCore/QRegularExpression>
#include <algorithm>

#include "core/net/uri.h"

namespace tambrel::testing {
namespace {

// Serves the OAuth routes; the body goes out exactly as dumped, without the id rewriting of
// botAnswer().
FakeHttpAnswer jsonAnswer(int status, const Json& body) {
    FakeHttpAnswer answer;
    answer.status = status;
    answer.headers.emplace_back("Content-Type", "application/json");
    answer.body = QByteArray::fromStdString(body.dump());
    return answer;
}

// Without padding, a 32-byte SHA-256 digest becomes 43 characters, the length authorize() demands
// of a challenge.
std::string base64Url(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        .toStdString();
}

// When a name is repeated, emplace keeps the first value and drops the later ones.
std::map<std::string, std::string> pairsOf(std::string_view text) {
    std::map<std::string, std::string> out;
    for (auto& [name, value] : parseQuery(text)) out.emplace(name, value);
    return out;
}

// A missing key and an empty value look the same to the caller, so the checks built on this treat
// both alike.
std::string at(const std::map<std::string, std::string>& map, const std::string& key) {
    const auto it = map.find(key);
    return it == map.end() ? std::string() : it->second;
}

// As the bot writes it: every alter id of digits a bare JSON number, however long.
FakeHttpAnswer botAnswer(int status, const Json& body) {
    // Works on the dumped text, so an id too long for an integer type keeps all its digits:
    // {"alterId":"900000000000000001"} goes out as {"alterId":900000000000000001}. The pattern
    // needs the compact dump, with no space after the colon. An id holding anything but digits
    // stays a string.
    static const QRegularExpression quotedId(QStringLiteral(R"re("alterId":"(\d+)")re"));
    FakeHttpAnswer answer;
    answer.status = status;
    answer.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
    answer.body = QString::fromStdString(body.dump())
                      .replace(quotedId, QStringLiteral(R"("alterId":\1)"))
                      .toUtf8();
    return answer;
}

// API errors are an "errors" array with one entry, unlike the flat {"error": ...} of the OAuth
// routes.
FakeHttpAnswer botError(int status, const std::string& type, const std::string& friendly) {
    return botAnswer(status, Json{{"errors", Json::array({Json{{"type", type},
                                                               {"friendly", friendly}}})}});
}

// Gives an empty id when "alterId" is missing or is not a string, so an alter stored with a
// numeric id is not found by its digits.
std::string idOf(const Json& alter) {
    const auto it = alter.find("alterId");
    return it != alter.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The whole text must be a number: "12" gives 12, while "12x" gives the fallback. Empty or
// out-of-range text makes stoll throw, which also ends in the fallback. Negative values pass
// through.
int64_t number(const std::string& text, int64_t fallback) {
    try {
        size_t used = 0;
        const int64_t value = std::stoll(text, &used);
        return used == text.size() ? value : fallback;
    } catch (...) {
        return fallback;
    }
}

}  // namespace

FakeTallowquillServer::FakeTallowquillServer(std::string clientId)
    : m_server(std::make_unique<FakeOnlineServer>()), m_clientId(std::move(clientId)) {
    // The handler keeps a pointer to this object. That holds because the class owns the server
    // and, with its unique_ptr member and declared destructor, can be neither copied nor moved.
    m_server->setHttpHandler([this](const FakeHttpRequest& request) { return answer(request); });
}

FakeTallowquillServer::~FakeTallowquillServer() = default;

std::string FakeTallowquillServer::baseUrl() const { return m_server->httpUrl(""); }

// Answers queue up in call order, and answer() takes one per POST to the token route.
void FakeTallowquillServer::queueTokenAnswer(int status, std::string body) {
    m_queued.emplace_back(status, std::move(body));
}

bool FakeTallowquillServer::accessTokenLive(const std::string& token) const {
    return std::find(m_access.begin(), m_access.end(), token) != m_access.end();
}

bool FakeTallowquillServer::refreshTokenLive(const std::string& token) const {
    return m_refresh.count(token) != 0U;
}

// The scope stored here is what a later refresh hands to tokens(); when no scope is set it is
// empty, and the refresh answer may then leave "scope" out.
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

// Compares the full target, so a token request with a query string is not listed. Requests that
// got a queued answer are included.
std::vector<std::map<std::string, std::string>> FakeTallowquillServer::tokenForms() const {
    std::vector<std::map<std::string, std::string>> out;
    for (const FakeHttpRequest& r : requests()) {
        if (r.target == "/api/auth/oauth2/token") out.push_back(formOf(r));
    }
    return out;
}

// Compares without the query; when there is no '?', find gives npos and substr keeps the whole
// target.
size_t FakeTallowquillServer::requestsTo(const std::string& path) const {
    return static_cast<size_t>(std::count_if(
        requests().begin(), requests().end(),
        [&](const FakeHttpRequest& r) { return r.target.substr(0, r.target.find('?')) == path; }));
}

// One counter serves codes, access tokens and refresh tokens, so no two values are equal, whatever
// their kind. The first access token of a fresh object starts with "tq-access-1-".
std::string FakeTallowquillServer::newToken(const std::string& kind) {
    return "tq-" + kind + "-" + std::to_string(++m_next) + "-" + std::string(24, 'x');
}

std::string FakeTallowquillServer::issueAccessToken() {
    std::string token = newToken("access");
    m_access.push_back(token);
    return token;
}

void FakeTallowquillServer::forgetAccessToken(const std::string& token) {
    m_access.erase(std::remove(m_access.begin(), m_access.end(), token), m_access.end());
}

// A replaced alter keeps its place in the list, so the pages served by listing() do not shift.
// Alters without a text id all count as the empty id and replace each other.
void FakeTallowquillServer::putAlter(Json alter) {
    const std::string id = idOf(alter);
    for (Json& held : m_alters) {
        if (idOf(held) == id) {
            held = std::move(alter);
            return;
        }
    }
    m_alters.push_back(std::move(alter));
}

// Returns a copy, so changing it does not alter what the server holds; putAlter() writes a change
// back.
std::optional<Json> FakeTallowquillServer::alter(const std::string& alterId) const {
    for (const Json& held : m_alters) {
        if (idOf(held) == alterId) return held;
    }
    return std::nullopt;
}

void FakeTallowquillServer::removeAlter(const std::string& alterId) {
    m_alters.erase(std::remove_if(m_alters.begin(), m_alters.end(),
                                  [&](const Json& a) { return idOf(a) == alterId; }),
                   m_alters.end());
}

void FakeTallowquillServer::putTag(std::string tagId, std::string name) {
    m_tags.push_back(Json{{"tagId", std::move(tagId)}, {"tagFriendlyName", std::move(name)}});
}

void FakeTallowquillServer::queueApiAnswer(int status, std::string body, std::string contentType) {
    // The fixed answer is wrapped in a function so that both overloads share one queue and keep
    // their order. The values are captured by copy or move because the function runs only when a
    // request arrives.
    queueApiAnswer([status, body = std::move(body),
                    contentType = std::move(contentType)](const FakeHttpRequest&) {
        FakeHttpAnswer answer;
        answer.status = status;
        answer.headers.emplace_back("Content-Type", contentType);
        answer.body = QByteArray::fromStdString(body);
        return answer;
    });
}

std::vector<std::string> FakeTallowquillServer::apiTargets() const {
    std::vector<std::string> out;
    for (const FakeHttpRequest& r : requests()) {
        if (r.target.rfind("/api/v1/", 0) == 0) out.push_back(r.target);
    }
    return out;
}

// Serves one page of a list under the given key. With 60 entries, skip=50 and max=25 give entries
// 50 to 59, and a skip past the end gives an empty array. No total is sent.
FakeHttpAnswer FakeTallowquillServer::listing(const std::vector<Json>& all, const char* key,
                                              const std::map<std::string, std::string>& query) {
    const int64_t max = number(at(query, "max"), 25);
    const int64_t skip = number(at(query, "skip"), 0);
    // A page size over the ceiling is refused, not cut down, so a client has to retry with a
    // smaller one.
    if (max > m_pageCeiling) {
        return botError(400, "max-too-high",
                        "max must be at most " + std::to_string(m_pageCeiling) + ".");
    }
    Json page = Json::array();
    // A negative skip starts at entry 0 but still counts towards the end: skip=-5 with max=25
    // gives entries 0 to 19.
    for (int64_t i = std::max<int64_t>(skip, 0); i < int64_t(all.size()) && i < skip + max; ++i) {
        page.push_back(all[size_t(i)]);
    }
    return botAnswer(200, Json{{key, std::move(page)}});
}

// Events must be added with rising "seq", since api() walks the log in this order and takes its
// cursor from the last event sent. An event without "alterId" leaves the fronter as it was; one
// with a null id clears it.
void FakeTallowquillServer::appendSwitch(Json event) {
    if (event.contains("alterId")) m_fronter = event["alterId"];
    m_switches.push_back(std::move(event));
}

// Numbers the event one above the highest "seq" in the log, so cursors already handed out stay
// behind it: after 3 and 7 comes 8, with the event id "api-8". An empty log starts at 1.
void FakeTallowquillServer::appendApiSwitch(const std::string& alterId) {
    int64_t seq = 0;
    for (const Json& event : m_switches) seq = std::max(seq, event.value("seq", int64_t(0)));
    ++seq;
    const int64_t at = m_nowMs ? m_nowMs() : QDateTime::currentMSecsSinceEpoch();
    // The event is built in full before appendSwitch() runs, so m_fronter still holds the previous
    // alter here. Setting the fronter first would make both ids the same.
    appendSwitch(Json{
        {"eventId", "api-" + std::to_string(seq)},
        {"seq", seq},
        {"occurredAt",
         QDateTime::fromMSecsSinceEpoch(at, Qt::UTC).toString(Qt::ISODateWithMs).toStdString()},
        {"cause", "integration"},
        {"scope", {{"kind", "global"}}},
        {"alterId", alterId},
        {"previousAlterId", m_fronter},
        {"origin", {{"kind", "api"}, {"clientId", m_clientId}}}});
}

// Checks the token before any route, so an unknown route without a live token answers 401, not
// 404.
FakeHttpAnswer FakeTallowquillServer::api(const FakeHttpRequest& request, const std::string& path,
                                          const std::map<std::string, std::string>& query) {
    std::string bearer;
    // Header names are compared without regard to case, as HTTP requires; if the header is
    // repeated, the last one counts.
    for (const auto& [name, value] : request.headers) {
        if (QString::fromStdString(name).compare(QStringLiteral("authorization"),
                                                 Qt::CaseInsensitive) == 0) {
            bearer = value;
        }
    }
    if (bearer.rfind("Bearer ", 0) != 0 || !accessTokenLive(bearer.substr(7))) {
        return botError(401, "invalid-token", "The access token is not valid.");
    }
    const std::string me = "/api/v1/users/@me/";
    // The path must start with the prefix. answer() has checked this, but answerAsTheBot() passes
    // its path on unchecked, and substr throws when the path is shorter than the prefix.
    const std::string rest = path.substr(me.size());
    if (request.method == "GET" && rest == "switches") {
        const int64_t after = number(at(query, "after"), 0);
        const int64_t max = number(at(query, "max"), 100);
        Json events = Json::array();
        // Starting from "after" means a poll that finds nothing new gets its own cursor back.
        int64_t cursor = after;
        bool more = false;
        for (const Json& event : m_switches) {
            const int64_t seq = event.value("seq", int64_t(0));
            if (seq <= after) continue;
            // Tested before adding, so "hasMore" is true only when a further event really exists.
            // With seqs 1 to 5, after=2 and max=2 send 3 and 4, cursor 4, more true; after=4 then
            // sends 5 with more false.
            if (int64_t(events.size()) == max) {
                more = true;
                break;
            }
            events.push_back(event);
            cursor = seq;
        }
        return botAnswer(200, Json{{"events", std::move(events)},
                                   {"nextCursor", cursor},
                                   {"hasMore", more},
                                   {"retentionDays", 30}});
    }
    if (request.method == "GET" && rest == "system/list-alters") {
        return listing(m_alters, "alters", query);
    }
    if (request.method == "GET" && rest == "system/list-tags") {
        return listing(m_tags, "tags", query);
    }
    if (request.method == "GET" && rest.rfind("guilds/", 0) == 0) {
        const auto it = m_guilds.find(rest.substr(7));
        if (it == m_guilds.end()) return botError(404, "not-found", "No such guild.");
        return botAnswer(200, it->second);
    }
    if (request.method == "POST" && rest == "front") {
        Json body;
        try {
            body = Json::parse(request.body.toStdString());
        } catch (...) {
            return botError(400, "bad-request", "The body is not JSON.");
        }
        if (!body.is_object() || !body.contains("alter") || !body["alter"].is_string()) {
            return botError(400, "bad-request", "The body names no alter.");
        }
        // The id is recorded as sent, without a lookup in m_alters.
        m_pushedFronts.push_back(body["alter"].get<std::string>());
        // The bot logs the switch it made for the request, naming the API client it came from.
        appendApiSwitch(body["alter"].get<std::string>());
        return botAnswer(200, Json{{"alter", body["alter"]}});
    }
    if (request.method == "POST" && rest == "system/create-alter") {
        Json body = Json::object();
        try {
            body = Json::parse(request.body.toStdString());
        } catch (...) {
            return botError(400, "bad-request", "The body is not JSON.");
        }
        // The id is kept as text so that idOf() finds the alter later. The first one is
        // 900000000000000001, above 2^53, so a client that reads it as a double loses digits.
        Json created = Json{{"alterId", std::to_string(++m_nextAlterId)},
                            {"systemId", "sys-1"},
                            {"username", body.value("username", "")},
                            {"displayName", body.value("displayName", "")}};
        m_alters.push_back(created);
        return botAnswer(200, created);
    }
    if (request.method == "POST" && rest == "system/projection") {
        // Checked before the body is parsed, so with projections off even a malformed body gets
        // 404.
        if (!m_projectionSupported) return botError(404, "not-found", "No such route.");
        Json body;
        try {
            body = Json::parse(request.body.toStdString());
        } catch (...) {
            return botError(400, "bad-request", "The body is not JSON.");
        }
        if (!body.is_object()) return botError(400, "bad-request", "The body is no object.");
        m_projections.push_back(std::move(body));
        return botAnswer(200, Json{{"ok", true}});
    }
    if (rest.rfind("alters/", 0) == 0) {
        std::string id = rest.substr(7);
        // For "alters/42/edit" the id part is "42/edit", which is cut to "42". The length must
        // exceed 5 so that at least one character of id is left.
        const bool edit = id.size() > 5 && id.substr(id.size() - 5) == "/edit";
        if (edit) id = id.substr(0, id.size() - 5);
        // Decoded only after the suffix is cut, so an encoded slash inside an id cannot be taken
        // for the one before "edit". Text that does not decode is used as it stands.
        id = percentDecode(id).value_or(id);
        // Points into m_alters, so nothing may add or remove alters while it is in use.
        Json* held = nullptr;
        for (Json& a : m_alters) {
            if (idOf(a) == id) held = &a;
        }
        if (held == nullptr) return botError(404, "alter-not-found", "No alter with that id.");
        if (request.method == "GET" && !edit) return botAnswer(200, Json{{"data", *held}});
        if (request.method == "POST" && edit) {
            Json body;
            try {
                body = Json::parse(request.body.toStdString());
            } catch (...) {
                return botError(400, "bad-request", "The body is not JSON.");
            }
            if (!body.is_object()) return botError(400, "bad-request", "The body is no object.");
            // The merge is shallow: each key sent replaces the whole stored value, and keys not
            // sent stay. Keys in m_notKept are skipped without an error, so only the returned
            // alter shows that they did not stick.
            for (auto it = body.begin(); it != body.end(); ++it) {
                if (std::find(m_notKept.begin(), m_notKept.end(), it.key()) != m_notKept.end()) {
                    continue;
                }
                (*held)[it.key()] = it.value();
            }
            return botAnswer(200, *held);
        }
    }
    // Also reached for an alter that exists when the method does not fit the route.
    return botError(404, "not-found", "No such route.");
}

// Goes round the silent flag and the queue, so a queued function can call it for the normal answer
// without using up the next queued one.
FakeHttpAnswer FakeTallowquillServer::answerAsTheBot(const FakeHttpRequest& request) {
    const size_t q = request.target.find('?');
    return api(request, request.target.substr(0, q),
               pairsOf(q == std::string::npos ? "" : request.target.substr(q + 1)));
}

FakeHttpAnswer FakeTallowquillServer::answer(const FakeHttpRequest& request) {
    const size_t q = request.target.find('?');
    const std::string path = request.target.substr(0, q);
    if (path.rfind("/api/v1/users/@me/", 0) == 0) {
        // Comes before the queue, so queued answers are kept until the API speaks again.
        if (m_apiSilent) {
            FakeHttpAnswer silent;
            silent.neverAnswer = true;
            return silent;
        }
        if (!m_apiQueued.empty()) {
            // Taken off the queue before it runs, so the function may itself queue further
            // answers.
            const auto queued = std::move(m_apiQueued.front());
            m_apiQueued.pop_front();
            return queued(request);
        }
        return answerAsTheBot(request);
    }
    if (request.method == "GET" && path == "/api/auth/oauth2/authorize") {
        return authorize(pairsOf(q == std::string::npos ? "" : request.target.substr(q + 1)));
    }
    if (request.method == "POST" && path == "/api/auth/oauth2/token") {
        // A queued answer skips token() altogether: no code is used up, no token is issued or
        // replaced, and the form is not checked.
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
        // The value is removed from both stores, since its kind is not asked for; an unknown token
        // also gets 200.
        const std::string revoked = at(formOf(request), "token");
        m_refresh.erase(revoked);
        m_access.erase(std::remove(m_access.begin(), m_access.end(), revoked), m_access.end());
        return jsonAnswer(200, Json::object());
    }
    return jsonAnswer(404, Json{{"error", "not_found"}});
}

FakeHttpAnswer FakeTallowquillServer::authorize(const std::map<std::string, std::string>& query) {
    const std::string redirect = at(query, "redirect_uri");
    // A request that fails here gets a plain 400 and no redirect, so the client's loopback
    // listener hears nothing.
    if (at(query, "client_id") != m_clientId || at(query, "response_type") != "code" ||
        redirect.rfind("http://127.0.0.1:", 0) != 0 ||
        at(query, "code_challenge_method") != "S256" || at(query, "code_challenge").size() != 43) {
        return jsonAnswer(400, Json{{"error", "invalid_request"}});
    }
    std::string location = redirect + "?";
    // With a set query no code is issued. "error=access_denied" goes out with the request's state
    // added; a query that already contains "state=" goes out untouched, which lets a test send a
    // wrong state.
    if (m_redirectQuery) {
        location += *m_redirectQuery;
        if (m_redirectQuery->find("state=") == std::string::npos) {
            location += "&state=" + percentEncode(at(query, "state"));
        }
    } else {
        const std::string code = newToken("code");
        // Challenge, redirect URI and scope are kept with the code because token() compares the
        // first two and grants the third.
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
        // Copied first because erasing ends the map entry. The code is erased before the verifier
        // is checked, so a failed exchange uses it up as well.
        const PendingCode pending = it->second;
        m_codes.erase(it);
        // Repeats the client's S256 step: hash the verifier, encode it as base64url and compare it
        // with the stored challenge.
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
        // Copied before the erase below, which would destroy the entry it comes from.
        const std::string scope = it->second;
        // Rotated only when a new one is issued.
        if (m_issueRefresh) m_refresh.erase(it);
        return tokens(scope);
    }
    return jsonAnswer(400, Json{{"error", "unsupported_grant_type"}});
}

// Shared end of both grants. Each call adds a new access token and leaves the earlier ones live.
FakeHttpAnswer FakeTallowquillServer::tokens(const std::string& scope) {
    Json body = Json::object();
    const std::string access = newToken("access");
    m_access.push_back(access);
    body["access_token"] = access;
    body["token_type"] = "Bearer";
    // The lifetime is only announced: access tokens do not run out here, and a test ends one with
    // forgetAccessToken() or a revoke.
    if (m_expiresIn) body["expires_in"] = *m_expiresIn;
    if (m_issueRefresh) {
        const std::string refresh = newToken("refresh");
        // Stores the scope of the grant, not the override in m_scope, so a refresh after the
        // override is cleared reports the original scope again.
        m_refresh.emplace(refresh, scope);
        body["refresh_token"] = refresh;
    }
    const std::string granted = m_scope.value_or(scope);
    if (!granted.empty()) body["scope"] = granted;
    if (m_issueIdToken) {
        // A copy, so the test's claims stay as set; "iss", "aud", "iat" and "exp" overwrite claims
        // of the same name.
        Json claims = m_claims;
        claims["iss"] = m_issuer.value_or(baseUrl());
        claims["aud"] = m_clientId;
        // Both times are fixed, 3600 seconds apart, and follow neither the clock nor
        // setExpiresIn().
        claims["iat"] = 1'700'000'000;
        claims["exp"] = 1'700'003'600;
        const std::string header = base64Url(QByteArray(R"({"alg":"none","typ":"JWT"})"));
        // The final dot leaves the signature part empty, which keeps the three-part form of a JWT
        // with "alg" set to "none".
        body["id_token"] = header + "." + base64Url(QByteArray::fromStdString(claims.dump())) + ".";
    }
    return jsonAnswer(200, body);
}

}  // namespace tambrel::testing

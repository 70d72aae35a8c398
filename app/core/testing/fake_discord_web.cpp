/*
 * Plays an OAuth sign-in and a small web API from memory, as the request handler of a loopback
 * HTTP server. answer() takes each request: a queued answer for its path wins, otherwise method
 * and path pick the handling. authorize() mints a code, token() trades it for tokens, and the
 * access token then opens the user record and the link refresh through authorized(). Codes and
 * live tokens are kept in plain containers, and one counter numbers everything issued.
 */
#include "core/testing/fake_discord_web.h"

#include <QtCore/QByteArray>
#include <QtCore/QCryptographicHash>
#include <algorithm>

#include "core/net/uri.h"

namespace tambrel::testing {
namespace {

// A 1 x 1 PNG.
constexpr char kAvatarPng[] =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+"
    "M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

FakeHttpAnswer jsonAnswer(int status, const Json& body) {
    FakeHttpAnswer answer;
    answer.status = status;
    answer.headers.emplace_back("Content-Type", "application/json");
    answer.body = QByteArray::fromStdString(body.dump());
    return answer;
}

// Without the trailing '=' a 32-byte SHA-256 digest comes out as 43 characters, the length
// authorize() demands of a challenge.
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

std::string pathOf(const std::string& target) { return target.substr(0, target.find('?')); }

}  // namespace

FakeDiscordWeb::FakeDiscordWeb(std::string clientId)
    : m_server(std::make_unique<FakeOnlineServer>()), m_clientId(std::move(clientId)) {
    // The handler keeps this object's address, which stays put: the unique_ptr member and the
    // declared destructor rule out copying and moving.
    m_server->setHttpHandler([this](const FakeHttpRequest& request) { return answer(request); });
}

FakeDiscordWeb::~FakeDiscordWeb() = default;

std::string FakeDiscordWeb::baseUrl() const { return m_server->httpUrl(""); }

// Keyed by the path alone: answer() cuts the query off before it looks here, so a key with a '?'
// never matches.
void FakeDiscordWeb::queueAnswer(const std::string& path, FakeHttpAnswer answer) {
    m_queued[path].push_back(std::move(answer));
}

void FakeDiscordWeb::queueAnswer(const std::string& path, int status, std::string body) {
    FakeHttpAnswer answer;
    answer.status = status;
    answer.body = QByteArray::fromStdString(body);
    queueAnswer(path, std::move(answer));
}

bool FakeDiscordWeb::accessTokenLive(const std::string& token) const {
    return std::find(m_access.begin(), m_access.end(), token) != m_access.end();
}

std::string FakeDiscordWeb::issueAccessToken() {
    std::string token = newToken("access");
    m_access.push_back(token);
    return token;
}

std::string FakeDiscordWeb::issueRefreshToken() {
    std::string token = newToken("refresh");
    m_refresh.push_back(token);
    return token;
}

const std::vector<FakeHttpRequest>& FakeDiscordWeb::requests() const {
    return m_server->httpRequests();
}

std::vector<FakeHttpRequest> FakeDiscordWeb::requestsTo(const std::string& path) const {
    std::vector<FakeHttpRequest> out;
    for (const FakeHttpRequest& r : requests()) {
        if (pathOf(r.target) == path) out.push_back(r);
    }
    return out;
}

std::map<std::string, std::string> FakeDiscordWeb::formOf(const FakeHttpRequest& request) {
    return pairsOf(request.body.toStdString());
}

// The counter is shared by codes, both token kinds and refreshed links, so no two tokens are
// equal. A first sign-in gets code 1, access token 2 and refresh token 3.
std::string FakeDiscordWeb::newToken(const std::string& kind) {
    return "dc-" + kind + "-" + std::to_string(++m_next) + "-" + std::string(24, 'x');
}

// The first Authorization header decides; later ones are not looked at. Its name matches in any
// case, but the value must start with exactly "Bearer ", seven characters, and the rest must be a
// live token.
bool FakeDiscordWeb::authorized(const FakeHttpRequest& request) const {
    for (const auto& [name, value] : request.headers) {
        if (QByteArray::fromStdString(name).toLower() != "authorization") continue;
        return value.rfind("Bearer ", 0) == 0 && accessTokenLive(value.substr(7));
    }
    return false;
}

FakeHttpAnswer FakeDiscordWeb::answer(const FakeHttpRequest& request) {
    const size_t q = request.target.find('?');
    const std::string path = pathOf(request.target);
    // A queued answer applies whatever the method and skips the built-in handling, so a failure
    // queued for the token path leaves the code unspent and a retry can still redeem it. A used-up
    // queue stays in the map, hence the test for empty.
    if (auto queued = m_queued.find(path); queued != m_queued.end() && !queued->second.empty()) {
        FakeHttpAnswer answer = std::move(queued->second.front());
        queued->second.pop_front();
        return answer;
    }
    if (request.method == "GET" && path == "/api/oauth2/authorize") {
        return authorize(pairsOf(q == std::string::npos ? "" : request.target.substr(q + 1)));
    }
    if (request.method == "POST" && path == "/api/oauth2/token") return token(formOf(request));
    if (request.method == "POST" && path == "/api/oauth2/token/revoke") {
        const std::string revoked = at(formOf(request), "token");
        // The kind of token is not read from the form, so both lists are searched. An unknown
        // token still answers 200, and revoking a refresh token leaves access tokens live.
        m_refresh.erase(std::remove(m_refresh.begin(), m_refresh.end(), revoked), m_refresh.end());
        m_access.erase(std::remove(m_access.begin(), m_access.end(), revoked), m_access.end());
        return jsonAnswer(200, Json::object());
    }
    if (request.method == "GET" && path == "/api/v10/users/@me") {
        if (!authorized(request)) return jsonAnswer(401, Json{{"message", "401: Unauthorized"}});
        return jsonAnswer(200, m_user);
    }
    if (request.method == "POST" && path == "/api/v10/attachments/refresh-urls") {
        return refreshUrls(request);
    }
    if (request.method == "GET" && path.rfind("/avatars/", 0) == 0) {
        // User id "1" with avatar "ab" gives /avatars/1/ab.png; another file name answers 404. No
        // bearer token is needed.
        const std::string expected = "/avatars/" + m_user.value("id", std::string()) + "/" +
                                     m_user.value("avatar", std::string()) + ".png";
        if (!m_user.contains("avatar") || !m_user["avatar"].is_string() || path != expected) {
            return jsonAnswer(404, Json{{"message", "404: Not Found"}});
        }
        FakeHttpAnswer png;
        png.headers.emplace_back("Content-Type", "image/png");
        png.body = QByteArray::fromBase64(kAvatarPng);
        return png;
    }
    return jsonAnswer(404, Json{{"message", "404: Not Found"}});
}

FakeHttpAnswer FakeDiscordWeb::authorize(const std::map<std::string, std::string>& query) {
    const std::string redirect = at(query, "redirect_uri");
    if (at(query, "client_id") != m_clientId || at(query, "response_type") != "code" ||
        redirect.rfind("http://127.0.0.1:", 0) != 0 || at(query, "scope") != "identify" ||
        at(query, "code_challenge_method") != "S256" || at(query, "code_challenge").size() != 43 ||
        at(query, "prompt") != "consent") {
        return jsonAnswer(400, Json{{"error", "invalid_request"}});
    }
    std::string location = redirect + "?";
    // With a query set by the test no code is minted, so nothing from this redirect can be
    // exchanged.
    if (m_redirectQuery) {
        location += *m_redirectQuery;
    } else {
        const std::string code = newToken("code");
        m_codes.emplace(code, PendingCode{at(query, "code_challenge"), redirect});
        location += "code=" + percentEncode(code) + "&state=" + percentEncode(at(query, "state"));
    }
    FakeHttpAnswer answer;
    answer.status = 302;
    answer.headers.emplace_back("Location", location);
    return answer;
}

FakeHttpAnswer FakeDiscordWeb::token(const std::map<std::string, std::string>& form) {
    if (at(form, "client_id") != m_clientId) {
        return jsonAnswer(401, Json{{"error", "invalid_client"}});
    }
    const std::string grant = at(form, "grant_type");
    if (grant == "authorization_code") {
        const auto it = m_codes.find(at(form, "code"));
        if (it == m_codes.end()) return jsonAnswer(400, Json{{"error", "invalid_grant"}});
        // Copied because erase() invalidates the iterator. The code is spent before the checks, so
        // an exchange with a wrong verifier uses it up and a second try with the right one is
        // refused too.
        const PendingCode pending = it->second;
        m_codes.erase(it);
        const std::string challenge = base64Url(QCryptographicHash::hash(
            QByteArray::fromStdString(at(form, "code_verifier")), QCryptographicHash::Sha256));
        if (challenge != pending.challenge || at(form, "redirect_uri") != pending.redirectUri) {
            return jsonAnswer(400, Json{{"error", "invalid_grant"}});
        }
        return tokens();
    }
    if (grant == "refresh_token") {
        const auto it = std::find(m_refresh.begin(), m_refresh.end(), at(form, "refresh_token"));
        if (it == m_refresh.end()) return jsonAnswer(400, Json{{"error", "invalid_grant"}});
        // The old refresh token goes only when tokens() will hand out a new one; otherwise the
        // client would be left with none.
        if (m_issueRefresh) m_refresh.erase(it);
        return tokens();
    }
    return jsonAnswer(400, Json{{"error", "unsupported_grant_type"}});
}

// Adds to the live access tokens without retiring earlier ones. An unset lifetime leaves
// expires_in out of the answer altogether.
FakeHttpAnswer FakeDiscordWeb::tokens() {
    Json body = Json::object();
    body["access_token"] = issueAccessToken();
    body["token_type"] = "Bearer";
    if (m_expiresIn) body["expires_in"] = *m_expiresIn;
    if (m_issueRefresh) body["refresh_token"] = issueRefreshToken();
    body["scope"] = "identify";
    return jsonAnswer(200, body);
}

FakeHttpAnswer FakeDiscordWeb::refreshUrls(const FakeHttpRequest& request) {
    if (!authorized(request)) return jsonAnswer(401, Json{{"message", "401: Unauthorized"}});
    Json body;
    try {
        body = Json::parse(request.body.toStdString());
    } catch (const std::exception&) {
        return jsonAnswer(400, Json{{"message", "400: Bad Request"}});
    }
    // find() on a value that is not an object returns end(), so a body such as [] also ends in
    // 400.
    const auto links = body.find("attachment_urls");
    if (links == body.end() || !links->is_array()) {
        return jsonAnswer(400, Json{{"message", "400: Bad Request"}});
    }
    Json refreshed = Json::array();
    for (const Json& link : *links) {
        if (!link.is_string()) continue;
        const std::string original = link.get<std::string>();
        std::string base = original.substr(0, original.find('?'));
        std::string query;
        if (const size_t q = original.find('?'); q != std::string::npos) {
            for (auto& [name, value] : parseQuery(original.substr(q + 1))) {
                // Old values are dropped so that ex and fresh occur once in the new link. With the
                // default expiry, "a.png?ex=1&is=2" becomes "a.png?is=2&ex=7fffffff&fresh=2" if
                // one access token was issued before and nothing else was numbered.
                if (name == "ex" || name == "fresh") continue;
                query += percentEncode(name) + "=" + percentEncode(value) + "&";
            }
        }
        query += "ex=" + m_freshExpiry + "&fresh=" + std::to_string(++m_next);
        refreshed.push_back(Json{{"original", original}, {"refreshed", base + "?" + query}});
    }
    return jsonAnswer(200, Json{{"refreshed_urls", refreshed}});
}

}  // namespace tambrel::testing

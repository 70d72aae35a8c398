/*
 * Signs a user in to Discord with the OAuth authorization-code flow and PKCE, keeps the tokens in
 * secure storage and renews them when they run out. A sign-in goes from the browser through a
 * loopback redirect to the token endpoint; a renewal goes from a stored refresh token to the same
 * endpoint, and both end in one routine that stores the answer. Phase and shared results let
 * concurrent callers wait on one run, and a generation counter makes a run that outlived a
 * sign-out fail. The providers at the end wire the store to the app.
 */
#include "services/discord/discord_oauth.h"

#include <QtCore/QDateTime>
#include <charconv>
#include <exception>
#include <map>
#include <utility>
#include <vector>

#include "companion_bot/tallowquill_providers.h"
#include "core/async/task_helpers.h"
#include "core/async/time_limit.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/net/uri.h"
#include "core/secure_storage/secure_storage.h"
#include "core/text.h"
#include "images/image_upload_config.h"
#include "online/integration_secrets.h"
#include "online/integration_token_keys.h"
#include "online/oauth_pkce.h"
#include "online/online_setup.h"
#include "services/discord/discord_presence.h"
#include "systems/clock_provider.h"

namespace tambrel::services {
namespace {

constexpr std::string_view kTag = "DiscordOAuth";
// Token writes and user-name writes share this access setting, so a name is available under the
// same conditions as the credentials it belongs to.
const SecureAccess kFirstUnlock{SecureAccessClass::AfterFirstUnlock, false};

constexpr char kNoAnswer[] = "Discord did not respond. Check your connection and try again.";
constexpr char kSignInTimedOut[] =
    "Discord did not finish signing in. Close the Discord page and try connecting again.";
// Thrown by generationTest when a sign-out came between the start of a run and its next step.
constexpr char kCredentialsChanged[] =
    "Discord credentials changed while the request was in flight";
// What a person is told of a sign-in that failed; the detail goes to the log.
constexpr char kNoApplication[] =
    "This copy of Tambrel has no Discord sign-in set up, so Discord can't be connected. "
    "Nothing was changed.";
constexpr char kBrowserUnfinished[] =
    "The Discord sign-in in the browser didn't finish, so nothing was stored. Try connecting "
    "again.";
constexpr char kForeignAnswer[] =
    "Discord's answer didn't belong to the sign-in started here, so it was refused and nothing "
    "was stored. Try connecting again.";
constexpr char kNotAllowed[] =
    "Discord didn't give access, so nothing was stored. Try connecting again and allow access.";
constexpr char kUnfinished[] =
    "Discord didn't finish the sign-in, so nothing was stored. Try connecting again in a "
    "moment.";
constexpr char kSignInAgain[] = "Discord needs you to sign in again on this device.";

using Form = std::vector<std::pair<std::string, std::string>>;

// Builds both the authorize query and the token request bodies. Pairs keep their order:
// scope=identify followed by prompt=consent gives "scope=identify&prompt=consent". Testing for
// empty output is enough to place the separators, since each pair adds at least its "=".
std::string encodeForm(const Form& form) {
    std::string out;
    for (const auto& [name, value] : form) {
        if (!out.empty()) out += '&';
        out += percentEncode(name) + "=" + percentEncode(value);
    }
    return out;
}

// Malformed JSON and valid JSON of another kind, such as "[1]", both come back as none. The caller
// then picks the outcome: a sign-in fails, a renewal can be retried, a user lookup gives none.
std::optional<Json> parseObject(const std::string& body) {
    try {
        Json parsed = parseJson(body);
        if (parsed.is_object()) return parsed;
    } catch (...) {
    }
    return std::nullopt;
}

// A missing key, a JSON null and a value of another type count alike as absent, so callers need no
// type checks of their own.
std::optional<std::string> textAt(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Replaces every secret this request carried, should Discord echo one into its answer.
std::string withoutSecrets(std::string text, const std::vector<std::string>& secrets) {
    for (const std::string& secret : secrets) {
        // Very short values would match ordinary words of the answer, and an empty one would match
        // at every position without the loop ever ending.
        if (secret.size() < 4) continue;
        for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
            text.replace(at, secret.size(), "[redacted]");
        }
    }
    return text;
}

std::string key(std::string_view name) { return std::string(name); }

}  // namespace

// Accepts two stored forms: epoch milliseconds, as storeTokenAnswer writes them, and an ISO
// date-time. Anything else, the empty string included, gives none, which storedValidToken treats
// as not valid.
std::optional<int64_t> parseDiscordExpiry(const std::string& text) {
    if (text.empty()) return std::nullopt;
    int64_t ms = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, ms);
    // The number must fill the whole text. For "2024-05-01T12:00:00Z" from_chars reads 2024 and
    // stops at the first "-", so the text goes on to the date parser instead of passing for 2024
    // ms.
    if (ec == std::errc() && ptr == end) return ms;
    const QDateTime at = QDateTime::fromString(toQString(text), Qt::ISODateWithMs);
    if (!at.isValid()) return std::nullopt;
    return at.toMSecsSinceEpoch();
}

// The display name comes first; when it is null, missing or empty the username stands in. The
// username is returned as found, so it may be an empty string.
std::optional<std::string> discordDisplayName(const Json& user) {
    if (const auto global = textAt(user, "global_name"); global && !global->empty()) return global;
    return textAt(user, "username");
}

// Only the parts that no operation can do without are checked here. An empty client id is let
// through and reported by authorize, and the hooks may be left unset, since each is tested before
// its call.
std::shared_ptr<DiscordOAuthStore> DiscordOAuthStore::create(DiscordOAuthParts parts) {
    if (!parts.webBase || !parts.http || parts.storage == nullptr || parts.clock == nullptr) {
        throw ArgumentError(
            "the Discord sign-in needs its web base, HTTP client, storage and clock");
    }
    // The store must be held by a shared_ptr, because its coroutines call shared_from_this to stay
    // alive while suspended.
    return std::shared_ptr<DiscordOAuthStore>(new DiscordOAuthStore(std::move(parts)));
}

DiscordOAuthStore::DiscordOAuthStore(DiscordOAuthParts parts) : m_parts(std::move(parts)) {}

DiscordOAuthStore::~DiscordOAuthStore() = default;

// Trailing slashes are dropped because callers append paths that begin with one; a base ending in
// "//" loses both.
std::string DiscordOAuthStore::webBase() const {
    std::string base = m_parts.webBase();
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

// An empty stored value is reported as absent, so callers test only for presence. The name is
// taken by value because the coroutine may suspend after the caller's temporary is gone.
QCoro::Task<std::optional<std::string>> DiscordOAuthStore::read(std::string name) {
    auto reading = m_parts.storage->read(std::move(name));
    std::optional<std::string> value = co_await std::move(reading);
    if (value && value->empty()) value.reset();
    co_return value;
}

// Does nothing once the store is closed or when no hook was given, so token handling can call it
// without checking.
QCoro::Task<void> DiscordOAuthStore::setReconnect(bool flag) {
    if (m_closed || !m_parts.setReconnectFlag) co_return;
    auto setting = m_parts.setReconnectFlag(flag);
    co_await std::move(setting);
}

// Each run carries the generation it started with, and signOut raises the counter. A run begun at
// 3 that resumes after a sign-out finds 4 and throws here. Call it after a suspension and before
// acting on the result; otherwise an old answer could bring back credentials the user has just
// removed.
void DiscordOAuthStore::generationTest(uint64_t generation) const {
    if (m_generation != generation) throw DiscordOAuthFailed(kCredentialsChanged);
}

// Sends one form to the token endpoint and returns the response whatever its status; callers judge
// the status. Only a timeout is translated, into a message fit for the user; other exceptions pass
// through unchanged.
QCoro::Task<HttpResponse> DiscordOAuthStore::postToken(std::string form) {
    HttpRequest request;
    request.method = "POST";
    request.url = webBase() + "/api/oauth2/token";
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                       {"Accept", "application/json"}};
    request.body = std::move(form);
    request.timeoutMs = kDiscordRequestLimitMs;
    try {
        auto sending = m_parts.http->send(std::move(request));
        // This limit runs on the injected clock and covers the whole wait, alongside the timeout
        // given to the HTTP client itself.
        auto limited = withTimeLimit<HttpResponse>(*m_parts.clock, kDiscordRequestLimitMs,
                                                   std::move(sending), "Discord token request");
        HttpResponse response = co_await std::move(limited);
        co_return response;
    } catch (const TimeoutError&) {
        throw DiscordOAuthFailed(kNoAnswer);
    }
}

// ---- Sign-in ----------------------------------------------------------------------------------

QCoro::Task<void> DiscordOAuthStore::signIn() {
    // Holds the store until the shared result settles, even if its owner lets go of it in the
    // meantime.
    auto self = shared_from_this();
    SignInResult result;
    // A second call during a sign-in joins the running one, so only one browser page opens and
    // both callers get the same outcome.
    if (m_phase == Phase::SigningIn && m_signIn) {
        result = m_signIn;
    } else {
        result = std::make_shared<SharedResult<bool>>();
        // Phase and result are set before the run starts, because a QCoro task runs at once up to
        // its first suspension. With an empty client id the run fails right there, and it must
        // find its own result to reset the phase; set afterwards, they would leave later callers
        // joining a finished run.
        m_phase = Phase::SigningIn;
        m_signIn = result;
        // Forgetting the renewal does not stop it: its waiters hold the shared result themselves
        // and are still answered. A later caller just no longer joins it.
        m_refresh.reset();
        startDetached(runSignIn(result, m_generation), std::string(kTag), "sign-in");
    }
    (void)co_await *result;
}

// Has an effect only while authorize is waiting for the browser. Before that and during the code
// exchange no listener is registered, and the call does nothing.
void DiscordOAuthStore::cancelSignIn() {
    if (m_listener != nullptr) m_listener->cancel();
}

// After this the reconnect flag, the synced pull and both notifications are skipped, because those
// hooks reach into the container that is being disposed of. Stored tokens stay where they are.
void DiscordOAuthStore::close() {
    m_closed = true;
    cancelSignIn();
}

// The detached body of signIn. Whatever happens ends up in the shared result, success or
// exception, since waiters depend on it being settled.
QCoro::Task<void> DiscordOAuthStore::runSignIn(SignInResult result, uint64_t generation) {
    auto self = shared_from_this();
    std::exception_ptr error;
    try {
        auto authorizing = authorize(generation);
        co_await std::move(authorizing);
        if (!m_closed && m_parts.onSignedIn) {
            // The tokens are already stored at this point, so an exception from the hook is logged
            // and the sign-in still counts as successful.
            try {
                m_parts.onSignedIn();
            } catch (...) {
                log(kTag, "onSignedIn failed: " + describeException(std::current_exception()));
            }
        }
    } catch (...) {
        error = std::current_exception();
    }
    m_listener = nullptr;
    // Only the run that still owns the phase may clear it. If a renewal or a sign-out replaced it,
    // the state belongs to someone else by now.
    if (m_phase == Phase::SigningIn && m_signIn == result) {
        m_phase = Phase::Idle;
        m_signIn.reset();
    }
    // The result settles after the phase is cleared, so a waiter that calls signIn again on
    // resuming starts a new run instead of joining this finished one.
    if (error) {
        result->fail(error);
    } else {
        result->resolve(true);
    }
}

// Runs the browser half: makes the one-time values, waits for the redirect, checks it and passes
// the code to exchange. Throws DiscordOAuthCanceled when the user backs out and DiscordOAuthFailed
// for the failures it recognises itself.
QCoro::Task<void> DiscordOAuthStore::authorize(uint64_t generation) {
    if (m_parts.clientId.empty()) {
        throw DiscordOAuthFailed("this build has no Discord application to sign in with",
                                 kNoApplication);
    }
    // Only the challenge derived from the verifier goes through the browser. The verifier stays in
    // memory until the exchange, where it shows that the code is being redeemed by whoever asked
    // for it.
    const std::string verifier = online::newPkceVerifier();
    const std::string challenge = online::pkceChallenge(verifier);
    const std::string state = online::newOAuthState();
    std::optional<companion_bot::LoopbackRedirectListener> listener;
    try {
        // The listener must exist before the authorize address is built, because the redirect
        // address in that query comes from it.
        listener.emplace(kDiscordRedirectPath);
    } catch (const SocketError& e) {
        throw DiscordOAuthFailed(std::string("web-auth failed: ") + e.what(), kBrowserUnfinished);
    }
    const std::string redirectUri = listener->redirectUri();
    const Form query = {{"client_id", m_parts.clientId},
                        {"response_type", "code"},
                        {"redirect_uri", redirectUri},
                        {"scope", "identify"},
                        {"code_challenge", challenge},
                        {"code_challenge_method", "S256"},
                        {"state", state},
                        {"prompt", "consent"}};
    const std::string authorizeUrl = webBase() + "/api/oauth2/authorize?" + encodeForm(query);
    std::string callback;
    // Lets cancelSignIn reach the wait. The pointer leads into a local object, so it has to be
    // cleared before that object goes away; runSignIn clears it again for exceptions not caught
    // here.
    m_listener = &*listener;
    try {
        auto running = companion_bot::runLoopbackWebAuth(
            authorizeUrl, *listener, m_parts.openBrowser, *m_parts.clock, m_parts.webAuthLimitMs);
        callback = co_await std::move(running);
    } catch (const companion_bot::WebAuthError& e) {
        m_listener = nullptr;
        // Both spellings of the code mean that the user stopped the sign-in. They get their own
        // exception type so callers can tell this from a failure.
        if (e.code() == "CANCELED" || e.code() == "CANCELLED") throw DiscordOAuthCanceled();
        if (e.code() == "TIMEOUT") throw DiscordOAuthFailed(kSignInTimedOut);
        throw DiscordOAuthFailed(
            "web-auth failed: " + (e.message().empty() ? e.code() : e.message()),
            kBrowserUnfinished);
    }
    m_listener = nullptr;
    listener.reset();

    std::map<std::string, std::string> params;
    // A callback that cannot be parsed or has no query leaves the map empty and fails the state
    // check below. emplace keeps the first of repeated names, so "code=a&code=b" yields a.
    if (const auto uri = Uri::parse(callback); uri && uri->query) {
        for (auto& [name, value] : parseQuery(*uri->query)) params.emplace(name, value);
    }
    const auto stateIt = params.find("state");
    // The state is compared before the code or the error is looked at, so a redirect that does not
    // belong to this sign-in has no influence on what follows.
    if (stateIt == params.end() || stateIt->second != state) {
        throw DiscordOAuthFailed("OAuth state mismatch: possible CSRF, refusing to continue",
                                 kForeignAnswer);
    }
    const std::string code = params["code"];
    if (code.empty()) {
        const auto why = params.find("error");
        throw DiscordOAuthFailed(
            "authorize returned no code (" +
                (why != params.end() ? why->second : "no code returned") + ")",
            kNotAllowed);
    }
    // A sign-out while the browser was open ends the run here, before the code is sent.
    generationTest(generation);
    auto exchanging = exchange(generation, code, verifier, redirectUri);
    co_await std::move(exchanging);
}

// Trades the code for tokens. The redirect address must be the same one the authorize request
// used, since OAuth servers compare the two.
QCoro::Task<void> DiscordOAuthStore::exchange(uint64_t generation, std::string code,
                                              std::string verifier, std::string redirectUri) {
    const Form form = {{"client_id", m_parts.clientId},
                       {"grant_type", "authorization_code"},
                       {"code", code},
                       {"redirect_uri", redirectUri},
                       {"code_verifier", verifier}};
    auto posting = postToken(encodeForm(form));
    const HttpResponse response = co_await std::move(posting);
    if (response.status != 200) {
        // The body goes into the error detail for the log, so the code and the verifier are
        // removed from it first.
        throw DiscordOAuthFailed("token exchange failed (" + std::to_string(response.status) +
                                 "): " + withoutSecrets(response.body, {code, verifier}));
    }
    const std::optional<Json> answer = parseObject(response.body);
    if (!answer) throw DiscordOAuthFailed("token response was not a JSON object", kUnfinished);
    // Tested again because the request suspended. From here on storage is changed.
    generationTest(generation);
    // Another account may have signed in: the names of the old one go.
    for (const std::string_view name : {online::kDiscordUsernameKey, online::kDiscordUserIdKey}) {
        auto removing = m_parts.storage->remove(key(name));
        co_await std::move(removing);
    }
    auto storing = storeTokenAnswer(*answer, generation);
    (void)co_await std::move(storing);
}

// Shared by sign-in and renewal; returns the new access token. The answer is taken by reference,
// so the caller must keep it alive until this task finishes, as both callers do by holding it in
// their own coroutine frame.
QCoro::Task<std::string> DiscordOAuthStore::storeTokenAnswer(const Json& answer,
                                                             uint64_t generation) {
    const std::optional<std::string> access = textAt(answer, "access_token");
    const std::optional<std::string> refresh = textAt(answer, "refresh_token");
    std::optional<int64_t> expiresIn;
    // Any JSON number is accepted and its fraction cut off, so 3600.9 counts as 3600 seconds. A
    // number sent as text is ignored.
    if (const auto it = answer.find("expires_in"); it != answer.end() && it->is_number()) {
        expiresIn = static_cast<int64_t>(it->get<double>());
    }
    // Checked before anything is written, so an incomplete answer leaves the stored credentials as
    // they were.
    if (!access || access->empty()) {
        throw DiscordOAuthFailed("token response missing access_token", kUnfinished);
    }
    generationTest(generation);
    std::vector<std::pair<std::string_view, std::string>> writes;
    writes.emplace_back(online::kDiscordAccessTokenKey, *access);
    // On a renewal the server may leave the refresh token out, meaning that the old one goes on
    // working; the stored one is then kept.
    if (refresh && !refresh->empty())
        writes.emplace_back(online::kDiscordRefreshTokenKey, *refresh);
    if (expiresIn) {
        // Epoch milliseconds: unlike a local date-time, it means the same after a change of the
        // time zone or on another device.
        const int64_t at = m_parts.clock->nowMs() + *expiresIn * 1000 - kDiscordExpiryMarginMs;
        // The margin is already taken off, so readers compare with the plain clock. At now =
        // 1000000 and a lifetime of 3600 s the stored value is 4600000 less the margin.
        writes.emplace_back(online::kDiscordExpiresAtKey, std::to_string(at));
    }
    // The expiry is written last. When an expired token is being replaced, a reader arriving
    // between the writes still sees the old expiry and does not take the pair as valid.
    for (auto& [name, value] : writes) {
        auto writing = m_parts.storage->write(key(name), value, kFirstUnlock);
        co_await std::move(writing);
    }
    auto clearing = setReconnect(false);
    co_await std::move(clearing);
    if (!m_closed && m_parts.secretsChanged) m_parts.secretsChanged();
    std::string token = *access;
    co_return token;
}

// ---- Valid token and renewal ------------------------------------------------------------------

QCoro::Task<std::optional<std::string>> DiscordOAuthStore::storedValidToken() {
    auto readingToken = read(key(online::kDiscordAccessTokenKey));
    std::optional<std::string> token = co_await std::move(readingToken);
    auto readingExpiry = read(key(online::kDiscordExpiresAtKey));
    const std::optional<std::string> expiry = co_await std::move(readingExpiry);
    // A token without a known expiry is never taken as valid.
    if (!token || !expiry) co_return std::nullopt;
    const std::optional<int64_t> at = parseDiscordExpiry(*expiry);
    // A token whose expiry equals the current time is already refused: stored 5000 is valid at
    // 4999 and not at 5000.
    if (!at || *at <= m_parts.clock->nowMs()) co_return std::nullopt;
    co_return token;
}

// The usual way to get a token: the stored one while it is valid, else the outcome of a renewal.
// Throws when the renewal fails.
QCoro::Task<std::string> DiscordOAuthStore::validAccessToken() {
    auto self = shared_from_this();
    auto checking = storedValidToken();
    if (std::optional<std::string> token = co_await std::move(checking)) {
        std::string out = std::move(*token);
        co_return out;
    }
    auto renewing = singleFlightRenewal(false);
    std::string token = co_await std::move(renewing);
    co_return token;
}

// For a token that Discord refused although its stored expiry may still lie ahead. Looking at the
// stored expiry would hand back the same token, so the renewal is forced.
QCoro::Task<std::string> DiscordOAuthStore::renewRejectedToken() {
    auto self = shared_from_this();
    auto renewing = singleFlightRenewal(true);
    std::string token = co_await std::move(renewing);
    co_return token;
}

// Callers arriving during a renewal share its outcome. This matters because a server may replace
// the refresh token on use, and a second request with the old one could then be rejected and cost
// the user the sign-in.
QCoro::Task<std::string> DiscordOAuthStore::singleFlightRenewal(bool force) {
    RefreshResult result;
    if (m_phase == Phase::Refreshing && m_refresh) {
        result = m_refresh;
    } else {
        result = std::make_shared<SharedResult<std::string>>();
        m_phase = Phase::Refreshing;
        m_refresh = result;
        m_signIn.reset();
        startDetached(runRenewal(result, m_generation, force), std::string(kTag), "renewal");
    }
    std::string token = co_await *result;
    co_return token;
}

QCoro::Task<void> DiscordOAuthStore::runRenewal(RefreshResult result, uint64_t generation,
                                                bool force) {
    auto self = shared_from_this();
    std::optional<std::string> token;
    std::exception_ptr error;
    try {
        auto renewing = renew(generation, force);
        token = co_await std::move(renewing);
    } catch (...) {
        error = std::current_exception();
    }
    // As with sign-in, the phase is released only by its owner and before the waiters resume.
    if (m_phase == Phase::Refreshing && m_refresh == result) {
        m_phase = Phase::Idle;
        m_refresh.reset();
    }
    if (error) {
        result->fail(error);
    } else {
        result->resolve(std::move(*token));
    }
}

// Returns true when the hook finished in time, which does not say that anything changed; callers
// read storage again to find out. A failure or timeout is logged and becomes false, so renewal
// goes on without the synced copy.
QCoro::Task<bool> DiscordOAuthStore::pullSyncedCopy() {
    if (m_closed || !m_parts.pullSyncedCopy) co_return false;
    try {
        auto pulling = m_parts.pullSyncedCopy();
        auto limited = withTimeLimit<bool>(*m_parts.clock, kDiscordSyncedPullLimitMs,
                                           std::move(pulling), "synced copy pull");
        const bool pulled = co_await std::move(limited);
        co_return pulled;
    } catch (...) {
        log(kTag, "synced copy not pulled: " + describeException(std::current_exception()));
    }
    co_return false;
}

QCoro::Task<std::string> DiscordOAuthStore::renew(uint64_t generation, bool force) {
    // Another device may have renewed already, in which case the pulled token saves a request. A
    // forced renewal skips this and goes straight to the refresh grant.
    if (!force) {
        auto pulling = pullSyncedCopy();
        if (co_await std::move(pulling)) {
            auto checking = storedValidToken();
            if (std::optional<std::string> token = co_await std::move(checking)) {
                std::string out = std::move(*token);
                co_return out;
            }
        }
    }
    auto granting = refreshGrant(generation, true);
    std::string token = co_await std::move(granting);
    co_return token;
}

// Spends the stored refresh token. Failures fall into two kinds: retryable ones leave the stored
// keys alone, while a rejected grant deletes them and asks for a new sign-in. With secondChance
// set, a rejection first looks for a newer grant in the synced copy.
QCoro::Task<std::string> DiscordOAuthStore::refreshGrant(uint64_t generation, bool secondChance) {
    auto reading = read(key(online::kDiscordRefreshTokenKey));
    const std::optional<std::string> refresh = co_await std::move(reading);
    if (!refresh) {
        throw DiscordOAuthFailed("no refresh token stored; caller must trigger signIn()",
                                 kSignInAgain);
    }
    const Form form = {{"client_id", m_parts.clientId},
                       {"grant_type", "refresh_token"},
                       {"refresh_token", *refresh}};
    auto posting = postToken(encodeForm(form));
    const HttpResponse response = co_await std::move(posting);
    // Must come before the status is judged: after a sign-out, a late rejection would otherwise
    // delete keys and raise the reconnect flag for a grant that is no longer in use.
    generationTest(generation);
    if (response.status == 200) {
        const std::optional<Json> answer = parseObject(response.body);
        if (!answer) throw DiscordOAuthRetryableFailure("token response was not a JSON object");
        auto storing = storeTokenAnswer(*answer, generation);
        std::string token = co_await std::move(storing);
        co_return token;
    }
    const std::string failure = "token refresh failed (" + std::to_string(response.status) +
                                "): " + withoutSecrets(response.body, {*refresh});
    // Rejected means 401, or 400 with the error "invalid_grant". A 400 with another error, a 429
    // or a 503 says nothing final about the grant, so the keys stay and the caller may try again.
    bool rejected = response.status == 401;
    if (response.status == 400) {
        if (const auto object = parseObject(response.body)) {
            rejected = textAt(*object, "error") == std::optional<std::string>("invalid_grant");
        }
    }
    if (!rejected) throw DiscordOAuthRetryableFailure(failure);
    if (secondChance) {
        auto pulling = pullSyncedCopy();
        if (co_await std::move(pulling)) {
            generationTest(generation);
            auto again = read(key(online::kDiscordRefreshTokenKey));
            const std::optional<std::string> stored = co_await std::move(again);
            // Only a refresh token different from the one just sent is worth another attempt; the
            // same one would be rejected again.
            if (stored && *stored != *refresh) {
                // Another device renewed the grant.
                auto checking = storedValidToken();
                if (std::optional<std::string> token = co_await std::move(checking)) {
                    std::string out = std::move(*token);
                    co_return out;
                }
                // Passing false limits this to one repeat, so two devices replacing each other's
                // grants cannot keep it recursing.
                auto retrying = refreshGrant(generation, false);
                std::string token = co_await std::move(retrying);
                co_return token;
            }
        }
    }
    // The grant is finished. The keys go first, so later calls stop at the missing refresh token
    // without asking Discord, and then the flag tells the app to offer a new sign-in.
    auto deleting = deleteKeys();
    co_await std::move(deleting);
    auto marking = setReconnect(true);
    co_await std::move(marking);
    throw DiscordOAuthNeedsReconnect(failure);
}

// ---- State, sign-out, user ----------------------------------------------------------------------

QCoro::Task<void> DiscordOAuthStore::deleteKeys() {
    for (const std::string_view name : online::kDiscordOAuthKeys) {
        auto removing = m_parts.storage->remove(key(name));
        co_await std::move(removing);
    }
}

// Either token is enough, since a refresh token alone can still produce an access token. Expiry is
// not considered.
QCoro::Task<bool> DiscordOAuthStore::hasTokens() {
    auto self = shared_from_this();
    auto readingAccess = read(key(online::kDiscordAccessTokenKey));
    if (co_await std::move(readingAccess)) co_return true;
    auto readingRefresh = read(key(online::kDiscordRefreshTokenKey));
    co_return (co_await std::move(readingRefresh)).has_value();
}

QCoro::Task<void> DiscordOAuthStore::signOut() {
    auto self = shared_from_this();
    // Raised before the first suspension, so a sign-in or renewal in flight fails at its next
    // generation test. Its waiters still hold their result and receive that failure, while a new
    // signIn starts afresh.
    ++m_generation;
    m_phase = Phase::Idle;
    m_signIn.reset();
    m_refresh.reset();
    auto deleting = deleteKeys();
    co_await std::move(deleting);
    auto clearing = setReconnect(false);
    co_await std::move(clearing);
}

// Signs out and asks for a reconnect. The flag has to be set last, because signOut clears it.
QCoro::Task<void> DiscordOAuthStore::dropRejectedGrant() {
    auto self = shared_from_this();
    auto signingOut = signOut();
    co_await std::move(signingOut);
    auto marking = setReconnect(true);
    co_await std::move(marking);
}

// Does not throw for a failed lookup: a missing token, a timeout or an unexpected status gives
// none. On success it also stores the name and the id, which readDiscordUsername later uses.
QCoro::Task<std::optional<DiscordUser>> DiscordOAuthStore::fetchDiscordUser() {
    auto self = shared_from_this();
    try {
        auto tokening = validAccessToken();
        const std::string token = co_await std::move(tokening);
        HttpRequest request;
        request.url = webBase() + "/api/v10/users/@me";
        request.headers = {{"Authorization", "Bearer " + token}, {"Accept", "application/json"}};
        request.timeoutMs = kDiscordRequestLimitMs;
        auto sending = m_parts.http->send(std::move(request));
        auto limited = withTimeLimit<HttpResponse>(*m_parts.clock, kDiscordRequestLimitMs,
                                                   std::move(sending), "Discord user request");
        const HttpResponse response = co_await std::move(limited);
        if (response.status != 200) co_return std::nullopt;
        const std::optional<Json> user = parseObject(response.body);
        if (!user) co_return std::nullopt;
        DiscordUser out{textAt(*user, "id"), discordDisplayName(*user)};
        // Empty or missing fields are not written, so a sparse answer does not overwrite a value
        // stored earlier.
        if (out.name && !out.name->empty()) {
            auto writing =
                m_parts.storage->write(key(online::kDiscordUsernameKey), *out.name, kFirstUnlock);
            co_await std::move(writing);
        }
        if (out.id && !out.id->empty()) {
            auto writing =
                m_parts.storage->write(key(online::kDiscordUserIdKey), *out.id, kFirstUnlock);
            co_await std::move(writing);
        }
        co_return out;
    } catch (...) {
        log(LogLevel::Warning, kTag,
            "user record not read: " + describeException(std::current_exception()));
    }
    co_return std::nullopt;
}

// The stored name is used only while a token exists, so a leftover name is not shown for a
// signed-out user. Discord is asked only when no name is stored.
QCoro::Task<std::optional<std::string>> DiscordOAuthStore::readDiscordUsername() {
    auto self = shared_from_this();
    auto asking = hasTokens();
    if (!co_await std::move(asking)) co_return std::nullopt;
    auto reading = read(key(online::kDiscordUsernameKey));
    if (std::optional<std::string> stored = co_await std::move(reading)) co_return stored;
    auto fetching = fetchDiscordUser();
    const std::optional<DiscordUser> user = co_await std::move(fetching);
    if (!user) co_return std::nullopt;
    co_return user->name;
}

// ---- Providers -------------------------------------------------------------------------------

DiscordWebSettings builtDiscordWebSettings() {
    return DiscordWebSettings{builtDiscordPresenceSettings().applicationId,
                              TAMBREL_DISCORD_WEB_BASE, TAMBREL_DISCORD_ATTACHMENT_HOST,
                              TAMBREL_DISCORD_MEDIA_HOST,
                              std::string("https://") + TAMBREL_DISCORD_ATTACHMENT_HOST};
}

const state::Provider<DiscordWebSettings> discordWebSettingsProvider{
    "discordWebSettingsProvider", [](state::Ref&) { return builtDiscordWebSettings(); }};

const state::Provider<std::shared_ptr<DiscordOAuthStore>> discordOAuthStoreProvider{
    "discordOAuthStoreProvider", [](state::Ref& ref) -> std::shared_ptr<DiscordOAuthStore> {
        SecureStorage* storage = ref.read(images::uploadSecureStorageProvider);
        // Without secure storage there is no store at all, and readers of this provider must
        // handle null as discordConnectedProvider does.
        if (storage == nullptr) return nullptr;
        // The hooks below run long after this function returns, so they hold the container and
        // look up their dependencies at each call, which lets them see the current values.
        state::Container* container = &ref.container();
        const DiscordWebSettings settings = ref.read(discordWebSettingsProvider);
        DiscordOAuthParts parts;
        parts.clientId = settings.clientId;
        parts.webBase = [base = settings.webBase] { return base; };
        parts.http = makeHttpClient(ref);
        parts.storage = storage;
        parts.clock = ref.read(systems::clockProvider);
        parts.openBrowser = [container](const std::string& url) {
            const companion_bot::BrowserOpener open =
                container->read(companion_bot::systemBrowserProvider);
            // With no opener available this reports false, just as when the browser could not be
            // opened.
            return open && open(url);
        };
        parts.setReconnectFlag = [container](bool flag) -> QCoro::Task<void> {
            const auto secrets = container->read(online::integrationSecretsProvider);
            if (!secrets) co_return;
            auto setting = secrets->reconnect.setFlag("discord", flag);
            co_await std::move(setting);
        };
        parts.secretsChanged = [container] {
            if (const auto secrets = container->read(online::integrationSecretsProvider)) {
                secrets->ledger.notifySecretsChanged();
            }
        };
        // An exception from the hook is left to travel up; the store's own pullSyncedCopy catches
        // it and applies the time limit.
        parts.pullSyncedCopy = [container]() -> QCoro::Task<bool> {
            const online::IntegrationSecretPullHook hook =
                container->read(online::integrationSecretPullHookProvider);
            if (!hook) co_return false;
            auto pulling = hook(std::string("discord"));
            co_await std::move(pulling);
            co_return true;
        };
        parts.onSignedIn = [container] {
            const auto hooks = container->read(online::signInHooksProvider);
            if (hooks && hooks->afterSignIn) hooks->afterSignIn();
        };
        std::shared_ptr<DiscordOAuthStore> store = DiscordOAuthStore::create(std::move(parts));
        // A weak pointer keeps this callback from prolonging the store's life. If a running
        // sign-in still holds the store, close ends its wait for the browser.
        ref.onDispose([weak = std::weak_ptr<DiscordOAuthStore>(store)] {
            if (const auto kept = weak.lock()) kept->close();
        });
        return store;
    }};

// Tells whether tokens are stored, without checking that Discord still accepts them. No store
// counts as not connected.
const state::AsyncProvider<bool> discordConnectedProvider{
    "discordConnectedProvider", [](state::Ref ref) -> QCoro::Task<bool> {
        const std::shared_ptr<DiscordOAuthStore> store = ref.read(discordOAuthStoreProvider);
        if (!store) co_return false;
        auto asking = store->hasTokens();
        co_return co_await std::move(asking);
    }};

}  // namespace tambrel::services

/*
 * Runs an OAuth sign-in through the browser, keeps the resulting tokens in secure storage and
 * renews them on request. A sign-in goes from signIn through attempt and exchange to
 * storeTokenResponse; a renewal goes from validAccessToken or renewRejectedToken through
 * refreshSingleFlight, runRefresh, refreshEntry and tokenRefresh to the same storeTokenResponse.
 * Both paths share m_state, whose phase and futures let later callers join running work and whose
 * generation shows whether that work still counts. Since other calls can run at a co_await, code
 * that resumes compares its generation with the current one before it stores or deletes tokens.
 * State is changed before work starts and before a future settles, so whoever runs next sees the
 * new state.
 */
#include "companion_bot/tallowquill_oauth.h"

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>
#include <exception>
#include <utility>
#include <vector>

#include "core/async/task_helpers.h"
#include "core/async/time_limit.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/net/http_client.h"
#include "core/net/uri.h"
#include "core/secure_storage/secure_storage.h"
#include "core/shown_reason.h"
#include "core/text.h"
#include "online/oauth_pkce.h"

namespace tambrel::companion_bot {
namespace {

constexpr std::string_view kTag = "TallowquillOAuth";
const SecureAccess kThisDevice{SecureAccessClass::AfterFirstUnlockThisDevice, false};

using Form = std::vector<std::pair<std::string, std::string>>;

// Serves both the POST bodies and the query of the authorize address. Names and values are encoded
// separately, so a '&' or '=' inside a value cannot be taken for a separator: {a, 1} and {b, 2}
// give "a=1&b=2".
std::string encodeForm(const Form& form) {
    std::string out;
    for (const auto& [name, value] : form) {
        if (!out.empty()) out += '&';
        out += percentEncode(name) + "=" + percentEncode(value);
    }
    return out;
}

HttpRequest formPost(std::string url, const Form& form) {
    HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                       {"Accept", "application/json"}};
    request.body = encodeForm(form);
    return request;
}

// The text is local time without an offset. expiryAfter and accessTokenExpiresAtMs read it back
// with the same format, so the writer and both readers have to change together.
std::string localDateTime(int64_t ms) {
    return toUtf8(QDateTime::fromMSecsSinceEpoch(ms).toString(Qt::ISODateWithMs));
}

// A missing or unreadable expiry counts as run out, which leads to a refresh instead of the use of
// a token of unknown age. The comparison is strict: an expiry equal to nowMs has run out too.
bool expiryAfter(const std::optional<std::string>& expiry, int64_t nowMs) {
    if (!expiry) return false;
    const QDateTime at = QDateTime::fromString(toQString(*expiry), Qt::ISODateWithMs);
    return at.isValid() && at.toMSecsSinceEpoch() > nowMs;
}

// Replaces every secret this request carried, should a server echo one into its answer.
std::string withoutSecrets(std::string text, const std::vector<std::string>& secrets) {
    for (const std::string& secret : secrets) {
        // An empty entry, such as the secret of a client that has none, would be found at every
        // position and keep the loop below from ending.
        if (secret.size() < 4) continue;
        for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
            text.replace(at, secret.size(), "[redacted]");
        }
    }
    return text;
}

// Malformed JSON and JSON that is not an object both come back as nullopt, so callers can pass a
// server's answer without a try block of their own.
std::optional<Json> parseObject(const std::string& body) {
    try {
        Json parsed = parseJson(body);
        if (parsed.is_object()) return parsed;
    } catch (...) {
    }
    return std::nullopt;
}

// Takes the part between the first two dots, which holds the claims: for "h.p.s" first is 1 and
// second is 3, so substr(2, 1) gives "p". Without a second dot the rest of the text is taken.
std::optional<Json> idTokenPayload(const std::string& idToken) {
    const size_t first = idToken.find('.');
    if (first == std::string::npos) return std::nullopt;
    const size_t second = idToken.find('.', first + 1);
    std::string part = idToken.substr(
        first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    // Token parts use the URL alphabet, with '-' and '_' where plain Base64 has '+' and '/', so
    // the default encoding would not read them.
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(part),
                                                        QByteArray::Base64UrlEncoding);
    if (!decoded) return std::nullopt;
    return parseObject(decoded.decoded.toStdString());
}

// The "aud" claim may be a single text or a list of them, and both forms are accepted. List
// entries that are not text are passed over, and a missing claim is no match.
bool audienceHolds(const Json& payload, const std::string& clientId) {
    const auto it = payload.find("aud");
    if (it == payload.end()) return false;
    if (it->is_string()) return it->get<std::string>() == clientId;
    if (it->is_array()) {
        for (const Json& a : *it) {
            if (a.is_string() && a.get<std::string>() == clientId) return true;
        }
    }
    return false;
}

}  // namespace

std::optional<std::string> accountLabelFromIdToken(const std::string& idToken) {
    const std::optional<Json> payload = idTokenPayload(idToken);
    if (!payload) return std::nullopt;
    // The order is the preference. A value that is empty or not text falls through to the next
    // key: {"name": "", "sub": "u1"} gives "u1".
    for (const char* key : {"name", "given_name", "email", "sub"}) {
        const auto it = payload->find(key);
        if (it != payload->end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
            return it->get<std::string>();
        }
    }
    return std::nullopt;
}

std::string tokenErrorDetail(const std::string& body) {
    if (const std::optional<Json> object = parseObject(body)) {
        auto it = object->find("error_description");
        // A null description counts as missing and lets "error" stand in. An empty one does not:
        // {"error_description": "", "error": "x"} fails the test below and the body itself becomes
        // the detail.
        if (it == object->end() || it->is_null()) it = object->find("error");
        if (it != object->end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
            return it->get<std::string>();
        }
    }
    // Counted in characters, not bytes, so a cut never splits one.
    const QString text = toQString(body);
    if (text.size() <= 200) return body;
    return toUtf8(text.left(200)) + "…";
}

std::shared_ptr<TallowquillOAuth> TallowquillOAuth::create(TallowquillOAuthParts parts) {
    // These four are used later without a check, so instance is required although it is a hook.
    // The reconnect, secrets, pull and after-sign-in hooks are tested where they are called.
    if (!parts.instance || !parts.http || parts.storage == nullptr || parts.clock == nullptr) {
        throw ArgumentError(
            "a companion-bot sign-in needs its instance, HTTP client, storage "
            "and clock");
    }
    // The constructor is private, which rules out std::make_shared. The object has to be owned by
    // a shared_ptr because its coroutines call shared_from_this to stay alive across a suspension.
    return std::shared_ptr<TallowquillOAuth>(new TallowquillOAuth(std::move(parts)));
}

TallowquillOAuth::TallowquillOAuth(TallowquillOAuthParts parts) : m_parts(std::move(parts)) {}

TallowquillOAuth::~TallowquillOAuth() = default;

QCoro::Task<std::optional<std::string>> TallowquillOAuth::read(std::string key) {
    auto reading = m_parts.storage->read(std::move(key));
    std::optional<std::string> value = co_await std::move(reading);
    // An empty stored value is treated as absent, so callers need to test only the optional.
    if (value && value->empty()) value.reset();
    co_return value;
}

QCoro::Task<void> TallowquillOAuth::setReconnect(const TallowquillInstance& instance, bool flag) {
    if (!m_parts.setReconnectFlag) co_return;
    auto setting = m_parts.setReconnectFlag(instance.integrationName(), flag);
    co_await std::move(setting);
}

// ---- Sign-in ----------------------------------------------------------------------------------

std::string tallowquillSignInSentence(const std::exception_ptr& error, const std::string& label) {
    // Rethrowing a null exception_ptr is undefined, so the case without an error is answered
    // first.
    if (!error) return {};
    try {
        // Rethrowing lets the handlers choose the sentence by the exception's type. They are tried
        // from top to bottom, so a derived type has to stand before its base.
        std::rethrow_exception(error);
    } catch (const TallowquillOAuthCanceled&) {
        return {};
    } catch (const TallowquillOAuthTimedOut&) {
        return "The " + label +
               " sign-in was not finished in the browser in time, so nothing was linked. Press "
               "Link to try again.";
    } catch (const TallowquillOAuthNoBrowser&) {
        // As the help buttons say it: the page could not be shown without a browser.
        return "Couldn't open the " + label +
               " sign-in page — no browser answered, so nothing was linked. Set up a default "
               "web browser on this device and press Link again.";
    } catch (const TallowquillOAuthRetryableFailure&) {
        return "Couldn't finish signing in to " + label +
               " because the connection failed, so nothing was linked. Check your network and "
               "try again.";
    } catch (const StateError& e) {
        return shownReason(e).toStdString();
    } catch (...) {
    }
    return "Couldn't sign in to " + label +
           ", so nothing was linked. Try again in a moment, and let us know if it keeps failing.";
}

QCoro::Task<void> TallowquillOAuth::signIn() {
    auto self = shared_from_this();
    SignInFuture future;
    // An attempt that already ended (a refresh begun during it still carries its future) has
    // nothing left to join: a new sign-in starts.
    if (m_state.signIn && m_state.phase != Phase::Idle && !m_state.signIn->settled()) {
        future = m_state.signIn;
    } else {
        future = std::make_shared<SharedResult<bool>>();
        // The new state is in place before the attempt starts, so a second signIn finds this
        // future and joins it. Raising the generation makes a refresh already on its way stale: if
        // it began at 4 and this sets 5, its answer is not stored.
        m_state = State{Phase::SigningIn, m_state.generation + 1, future, nullptr};
        startDetached(attempt(future, m_state.generation), std::string(kTag), "sign-in");
    }
    (void)co_await *future;
}

void TallowquillOAuth::cancelSignIn() {
    // The pointer is set just while the attempt waits for the browser. Before that, and once the
    // redirect has arrived, a cancel does nothing and the code exchange runs on.
    if (m_listener != nullptr) m_listener->cancel();
}

// Runs detached, so failures do not leave by exception: they are caught and handed to the callers
// of signIn through the future.
QCoro::Task<void> TallowquillOAuth::attempt(SignInFuture future, uint64_t generation) {
    auto self = shared_from_this();
    std::exception_ptr error;
    try {
        // One copy serves the whole attempt, so an override changed while the browser is open
        // cannot send the code to a different host than the one that issued it.
        const TallowquillInstance instance = m_parts.instance();
        if (instance.clientId.empty()) {
            throw TallowquillOAuthFailed(
                "Tallowquill client ID is not configured; see tallowquill_config");
        }
        // The verifier stays here until the exchange, while the browser gets just the challenge
        // derived from it. The state value goes out with the request and has to come back
        // unchanged in the redirect.
        const std::string verifier = online::newPkceVerifier();
        const std::string challenge = online::pkceChallenge(verifier);
        const std::string state = online::newOAuthState();
        // Held in an optional so that the listener can be closed as soon as the redirect is in,
        // before the token request starts.
        std::optional<LoopbackRedirectListener> listener;
        try {
            listener.emplace(kTallowquillRedirectPath);
        } catch (const SocketError& e) {
            throw TallowquillOAuthFailed(std::string("web-auth failed: ") + e.what());
        }
        // The same text goes into the authorize request and later into the token request, because
        // OAuth requires the two to match.
        const std::string redirectUri = listener->redirectUri();
        std::string scope;
        // Scopes are joined by single spaces with none in front: "a" and "b" give "a b".
        for (const std::string& s : scopesFor(instance.id)) scope += (scope.empty() ? "" : " ") + s;
        const Form query = {{"client_id", instance.clientId},
                            {"response_type", "code"},
                            {"redirect_uri", redirectUri},
                            {"scope", scope},
                            {"code_challenge", challenge},
                            {"code_challenge_method", "S256"},
                            {"state", state}};
        const std::string authorizeUrl =
            instance.baseUrl() + "/api/auth/oauth2/authorize?" + encodeForm(query);
        std::string redirect;
        // Points into this coroutine's frame, so it must be null again before the listener is
        // destroyed; cancelSignIn would otherwise reach through a dangling pointer.
        m_listener = &*listener;
        try {
            auto running = runLoopbackWebAuth(authorizeUrl, *listener, m_parts.openBrowser,
                                              *m_parts.clock, m_parts.webAuthLimitMs);
            redirect = co_await std::move(running);
        } catch (const WebAuthError& e) {
            m_listener = nullptr;
            // Both spellings of the code mean a cancel. This and the TIMEOUT and BROWSER codes get
            // types of their own because tallowquillSignInSentence words them differently.
            if (e.code() == "CANCELED" || e.code() == "CANCELLED") throw TallowquillOAuthCanceled();
            const std::string detail =
                "web-auth failed: " + (e.message().empty() ? e.code() : e.message());
            if (e.code() == "TIMEOUT") throw TallowquillOAuthTimedOut(detail);
            if (e.code() == "BROWSER") throw TallowquillOAuthNoBrowser(detail);
            throw TallowquillOAuthFailed(detail);
        }
        m_listener = nullptr;
        listener.reset();

        std::map<std::string, std::string> params;
        if (const auto uri = Uri::parse(redirect); uri && uri->query) {
            // emplace keeps the first value when a parameter is repeated.
            for (auto& [name, value] : parseQuery(*uri->query)) params.emplace(name, value);
        }
        // This comes before the code or an error is looked at, so nothing in a redirect from
        // elsewhere is acted on. A missing parameter, or a redirect that does not parse, reads as
        // an empty text here and fails in the same way.
        if (params["state"] != state) {
            throw TallowquillOAuthFailed(
                "OAuth state mismatch: possible CSRF, refusing to continue");
        }
        const std::string code = params["code"];
        if (code.empty()) {
            // The description is preferred to the bare error code; with neither present a fixed
            // text is used.
            std::string why = params.count("error_description") != 0U ? params["error_description"]
                              : params.count("error") != 0U           ? params["error"]
                                                                      : "no code returned";
            throw TallowquillOAuthFailed("authorize returned no code (" + why + ")");
        }
        auto exchanging = exchange(instance, future, generation, code, verifier, redirectUri);
        co_await std::move(exchanging);
        if (m_parts.afterSignIn) {
            // The tokens are stored by now, so a failing hook is logged and the sign-in still
            // counts as completed.
            try {
                m_parts.afterSignIn(std::string(instance.name()));
            } catch (...) {
                log(kTag, "onSignedIn failed: " + describeException(std::current_exception()));
            }
        }
    } catch (...) {
        error = std::current_exception();
    }
    m_listener = nullptr;
    // Resets the state just when it still belongs to this attempt. A refresh that took over the
    // phase, a newer sign-in with its own future or a sign-out keeps what it has set. This comes
    // before the future settles, so resumed callers do not find a finished attempt still marked as
    // running.
    if (m_state.phase == Phase::SigningIn && m_state.signIn == future) {
        m_state = State{Phase::Idle, m_state.generation, nullptr, nullptr};
    }
    if (error) {
        future->fail(error);
    } else {
        future->resolve(true);
    }
}

QCoro::Task<void> TallowquillOAuth::exchange(const TallowquillInstance& instance,
                                             SignInFuture future, uint64_t generation,
                                             std::string code, std::string verifier,
                                             std::string redirectUri) {
    // The generation moves on when the user signs out, starts another sign-in or has the grant
    // refused while the browser is open. The code then belongs to an abandoned attempt and is not
    // sent.
    if (m_state.generation != generation) {
        throw TallowquillOAuthRetryableFailure(
            "sign-in was superseded before the code could be exchanged; retry");
    }
    // Takes the phase back from a refresh that started while the browser was open and makes its
    // answer stale. With an attempt begun at 5 this sets 6, so a refresh that also began at 5 no
    // longer stores its tokens over the new ones.
    m_state = State{Phase::SigningIn, m_state.generation + 1, future, nullptr};
    const uint64_t expected = m_state.generation;
    Form form = {{"grant_type", "authorization_code"},
                 {"code", code},
                 {"code_verifier", verifier},
                 {"client_id", instance.clientId}};
    const std::string secret = instance.secretToSend();
    // A client without a secret leaves the field out instead of sending it empty.
    if (!secret.empty()) form.emplace_back("client_secret", secret);
    form.emplace_back("redirect_uri", redirectUri);
    form.emplace_back("resource", instance.baseUrl());
    HttpResponse response;
    try {
        auto sending =
            m_parts.http->send(formPost(instance.baseUrl() + "/api/auth/oauth2/token", form));
        response = co_await std::move(sending);
    } catch (...) {
        // No answer arrived, so this is reported as retryable, unlike an answer with a status
        // other than 200.
        throw TallowquillOAuthRetryableFailure("token exchange network error: " +
                                               describeException(std::current_exception()));
    }
    if (response.status != 200) {
        throw TallowquillOAuthFailed(
            "token exchange failed (" + std::to_string(response.status) +
            "): " + withoutSecrets(tokenErrorDetail(response.body), {code, verifier, secret}));
    }
    // Checked again because the request suspended. A sign-out raises the generation, and a refresh
    // begun meanwhile changes the phase; in both cases the answer is dropped before anything is
    // written.
    if (m_state.phase != Phase::SigningIn || m_state.generation != expected ||
        m_state.signIn != future) {
        throw TallowquillOAuthRetryableFailure(
            "sign-in was superseded while exchanging the code; retry");
    }
    auto storing = storeTokenResponse(instance, response.body);
    (void)co_await std::move(storing);
}

// ---- Token answers ----------------------------------------------------------------------------

QCoro::Task<std::string> TallowquillOAuth::storeTokenResponse(const TallowquillInstance& instance,
                                                              const std::string& body) {
    Json answer;
    try {
        answer = parseJson(body);
    } catch (...) {
        throw TallowquillOAuthFailed("token response was not JSON");
    }
    if (!answer.is_object()) throw TallowquillOAuthFailed("token response was not an object");
    // A field that is missing or not text gives nullopt, so a number in place of a token is
    // handled like no token.
    const auto text = [&answer](const char* key) -> std::optional<std::string> {
        const auto it = answer.find(key);
        if (it == answer.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    const std::optional<std::string> access = text("access_token");
    if (!access) throw TallowquillOAuthFailed("token response missing access_token");
    // The ID token comes straight from the token endpoint; it must be this service's, for this
    // application, before anything of the answer is kept.
    std::optional<std::string> label;
    // An answer without an ID token is accepted, and the label stored earlier then stays as it is.
    if (const auto idToken = text("id_token")) {
        const std::optional<Json> payload = idTokenPayload(*idToken);
        if (!payload) throw TallowquillOAuthFailed("the ID token could not be read");
        const auto iss = payload->find("iss");
        if (iss == payload->end() || !iss->is_string() ||
            normalizedBaseUrl(iss->get<std::string>()) != normalizedBaseUrl(instance.baseUrl())) {
            throw TallowquillOAuthFailed("the ID token was issued by another server");
        }
        if (!audienceHolds(*payload, instance.clientId)) {
            throw TallowquillOAuthFailed("the ID token was issued for another application");
        }
        label = accountLabelFromIdToken(*idToken);
    }
    // The writes are gathered first, so an answer that fails a check above changes nothing in
    // storage. Fields the answer omits get no entry: when a renewal brings no new refresh token,
    // the stored one stays in use.
    std::vector<std::pair<std::string, std::string>> writes;
    writes.emplace_back(instance.accessTokenKey(), *access);
    if (const auto refresh = text("refresh_token")) {
        writes.emplace_back(instance.refreshTokenKey(), *refresh);
    }
    if (const auto it = answer.find("expires_in"); it != answer.end() && it->is_number()) {
        const auto seconds = static_cast<int64_t>(it->get<double>());
        // The expiry is stored 60 seconds early, so a token is renewed before the service stops
        // taking it. With expires_in 3600 and a clock at 1,000,000 ms the result is 1,000,000 +
        // 3,600,000 - 60,000 = 4,540,000. A lifetime of 60 seconds or less counts as run out at
        // once.
        writes.emplace_back(instance.expiresAtKey(),
                            localDateTime(m_parts.clock->nowMs() + seconds * 1000 - 60'000));
    }
    if (const auto scope = text("scope"); scope && !scope->empty()) {
        writes.emplace_back(instance.grantedScopeKey(), *scope);
    }
    if (label && !label->empty()) writes.emplace_back(instance.accountLabelKey(), *label);
    for (auto& [key, value] : writes) {
        auto writing = m_parts.storage->write(key, value, kThisDevice);
        co_await std::move(writing);
    }
    // Reached after the last write has succeeded; a failed write leaves the mark as it was. The
    // sync is told last, when the bundle is complete.
    auto clearing = setReconnect(instance, false);
    co_await std::move(clearing);
    if (m_parts.secretsChanged) m_parts.secretsChanged();
    std::string token = *access;
    co_return token;
}

// ---- Valid token and refresh ------------------------------------------------------------------

QCoro::Task<std::optional<std::string>> TallowquillOAuth::validStoredToken() {
    const TallowquillInstance instance = m_parts.instance();
    auto readingToken = read(instance.accessTokenKey());
    std::optional<std::string> token = co_await std::move(readingToken);
    auto readingExpiry = read(instance.expiresAtKey());
    const std::optional<std::string> expiry = co_await std::move(readingExpiry);
    // The clock is read after both storage reads, so time spent on them counts. A token stored
    // without an expiry is not handed out.
    if (token && expiryAfter(expiry, m_parts.clock->nowMs())) co_return token;
    co_return std::nullopt;
}

// Gives the stored moment, which lies 60 seconds before the one the service named.
QCoro::Task<std::optional<int64_t>> TallowquillOAuth::accessTokenExpiresAtMs() {
    auto self = shared_from_this();
    auto reading = read(m_parts.instance().expiresAtKey());
    const std::optional<std::string> expiry = co_await std::move(reading);
    if (!expiry) co_return std::nullopt;
    const QDateTime at = QDateTime::fromString(toQString(*expiry), Qt::ISODateWithMs);
    if (!at.isValid()) co_return std::nullopt;
    co_return at.toMSecsSinceEpoch();
}

// Fails with TallowquillOAuthFailed when a refresh is needed but no refresh token is stored; the
// caller then has to start a sign-in.
QCoro::Task<std::string> TallowquillOAuth::validAccessToken() {
    auto self = shared_from_this();
    auto checking = validStoredToken();
    if (std::optional<std::string> token = co_await std::move(checking)) {
        std::string out = std::move(*token);
        co_return out;
    }
    auto refreshing = refreshSingleFlight();
    std::string token = co_await std::move(refreshing);
    co_return token;
}

QCoro::Task<std::string> TallowquillOAuth::renewRejectedToken(std::string rejected) {
    auto self = shared_from_this();
    // Storage may still hold the refused token while a refresh runs, so that refresh is joined
    // without looking. Otherwise a differing stored token saves a request: if two calls were
    // refused with A and the first one has stored B, the second gets B.
    if (m_state.phase != Phase::Refreshing) {
        auto checking = validStoredToken();
        if (std::optional<std::string> token = co_await std::move(checking);
            token && *token != rejected) {
            std::string out = std::move(*token);
            co_return out;
        }
    }
    auto refreshing = refreshSingleFlight();
    std::string token = co_await std::move(refreshing);
    co_return token;
}

QCoro::Task<void> TallowquillOAuth::dropRefusedGrant(std::string reason) {
    auto self = shared_from_this();
    // A running sign-in is about to bring new tokens, so state and storage are left to it. The
    // exception below is thrown in either case.
    if (m_state.phase != Phase::SigningIn) {
        const TallowquillInstance instance = m_parts.instance();
        // Set before the first suspension, so a token answer that arrives while the keys are being
        // deleted is already stale.
        m_state = State{Phase::Idle, m_state.generation + 1, nullptr, nullptr};
        auto clearing = clearKeys(instance);
        co_await std::move(clearing);
        auto marking = setReconnect(instance, true);
        co_await std::move(marking);
    }
    log(kTag, "the service refused a renewed access token; a new sign-in is needed.");
    throw TallowquillOAuthNeedsReconnect(reason);
}

QCoro::Task<std::string> TallowquillOAuth::refreshSingleFlight() {
    auto self = shared_from_this();
    RefreshFuture future;
    // Nothing suspends between this test and the assignment of the new state, so two callers
    // cannot both start a refresh. This matters where a service accepts a refresh token just once.
    if (m_state.phase == Phase::Refreshing && m_state.refresh) {
        future = m_state.refresh;
    } else {
        future = std::make_shared<SharedResult<std::string>>();
        // A refresh works within the current generation and does not raise it. Its answer
        // therefore counts until a sign-in, a sign-out or a refused grant moves the number on.
        const uint64_t generation = m_state.generation;
        // Carries the sign-in's future along, so that signIn can still join an attempt waiting for
        // the browser while the phase says Refreshing.
        SignInFuture carried = m_state.phase == Phase::SigningIn ? m_state.signIn : nullptr;
        m_state = State{Phase::Refreshing, generation, std::move(carried), future};
        startDetached(runRefresh(future, generation), std::string(kTag), "token refresh");
    }
    std::string token = co_await *future;
    co_return token;
}

QCoro::Task<void> TallowquillOAuth::runRefresh(RefreshFuture future, uint64_t generation) {
    auto self = shared_from_this();
    std::optional<std::string> token;
    std::exception_ptr error;
    try {
        auto entry = refreshEntry(generation);
        token = co_await std::move(entry);
    } catch (...) {
        error = std::current_exception();
    }
    // A sign-out, a sign-in or a refused grant may have replaced the state while the refresh ran,
    // and its values must not be overwritten. The state is reset before the future settles, so a
    // resumed caller that needs another refresh starts a new one instead of joining this one.
    if (m_state.phase == Phase::Refreshing && m_state.refresh == future) {
        m_state = State{Phase::Idle, generation, nullptr, nullptr};
    }
    if (error) {
        future->fail(error);
    } else {
        future->resolve(std::move(*token));
    }
}

// A best effort: a missing hook, an error and a pull that exceeds the time limit all give false,
// and the refresh goes on with what is stored here.
QCoro::Task<bool> TallowquillOAuth::pullSyncedCopy() {
    if (!m_parts.pullSyncedCopy) co_return false;
    try {
        auto pulling = m_parts.pullSyncedCopy(m_parts.instance().integrationName());
        auto limited = withTimeLimit<bool>(*m_parts.clock, kTallowquillSyncedPullLimitMs,
                                           std::move(pulling), "synced copy pull");
        const bool pulled = co_await std::move(limited);
        co_return pulled;
    } catch (...) {
        log(kTag, "synced copy not pulled: " + describeException(std::current_exception()));
    }
    co_return false;
}

// The way out for a refresh whose generation has passed: it uses the valid token that the newer
// sign-in stored, or asks the caller to retry when there is none.
QCoro::Task<std::string> TallowquillOAuth::otherToken() {
    auto checking = validStoredToken();
    if (std::optional<std::string> token = co_await std::move(checking)) {
        std::string out = std::move(*token);
        co_return out;
    }
    throw TallowquillOAuthRetryableFailure("sign-in changed during token refresh; retry");
}

QCoro::Task<std::string> TallowquillOAuth::refreshEntry(uint64_t generation) {
    // Another device may have renewed the tokens already. Pulling first can save the request and
    // avoids sending a refresh token that has since been replaced.
    auto pulling = pullSyncedCopy();
    if (co_await std::move(pulling)) {
        // The pull suspended, so a sign-in or sign-out may have happened in between; its outcome
        // is used instead of starting a request for the old generation.
        if (m_state.generation != generation) {
            auto other = otherToken();
            co_return co_await std::move(other);
        }
        auto checking = validStoredToken();
        if (std::optional<std::string> token = co_await std::move(checking)) {
            std::string out = std::move(*token);
            co_return out;
        }
    }
    auto refreshing = tokenRefresh(generation, true);
    co_return co_await std::move(refreshing);
}

// The allowPull flag bounds the recursion: the first call may pull and retry once after a refusal,
// and the retry runs with false.
QCoro::Task<std::string> TallowquillOAuth::tokenRefresh(uint64_t generation, bool allowPull) {
    const TallowquillInstance instance = m_parts.instance();
    auto reading = read(instance.refreshTokenKey());
    const std::optional<std::string> refresh = co_await std::move(reading);
    if (!refresh) {
        throw TallowquillOAuthFailed("no refresh token stored; caller must trigger signIn()");
    }
    Form form = {{"grant_type", "refresh_token"},
                 {"refresh_token", *refresh},
                 {"client_id", instance.clientId}};
    const std::string secret = instance.secretToSend();
    if (!secret.empty()) form.emplace_back("client_secret", secret);
    form.emplace_back("resource", instance.baseUrl());
    HttpResponse response;
    try {
        auto sending =
            m_parts.http->send(formPost(instance.baseUrl() + "/api/auth/oauth2/token", form));
        response = co_await std::move(sending);
    } catch (...) {
        throw TallowquillOAuthRetryableFailure("token refresh network error: " +
                                               describeException(std::current_exception()));
    }
    // Taken once the answer is in, with no suspension before its use. From here a stale refresh
    // ends in otherToken whatever the status, and even its 200 answer is not stored.
    const bool current = m_state.generation == generation;
    if (!current && response.status != 200) {
        auto other = otherToken();
        co_return co_await std::move(other);
    }
    if (response.status == 200) {
        if (current) {
            auto storing = storeTokenResponse(instance, response.body);
            co_return co_await std::move(storing);
        }
        auto other = otherToken();
        co_return co_await std::move(other);
    }
    const std::string detail = withoutSecrets(tokenErrorDetail(response.body), {*refresh, secret});
    const std::string failure =
        "token refresh failed (" + std::to_string(response.status) + "): " + detail;
    // Just a 401, or a 400 whose error is "invalid_grant", means that the grant itself is gone.
    // Other answers, such as a 503 or a 400 with "invalid_request", are retryable and leave the
    // stored tokens in place.
    bool refused = response.status == 401;
    if (response.status == 400) {
        if (const auto object = parseObject(response.body)) {
            const auto it = object->find("error");
            refused = it != object->end() && it->is_string() && *it == "invalid_grant";
        }
    }
    if (!refused) throw TallowquillOAuthRetryableFailure(failure);
    if (allowPull) {
        auto pulling = pullSyncedCopy();
        if (co_await std::move(pulling)) {
            if (m_state.generation != generation) {
                auto other = otherToken();
                co_return co_await std::move(other);
            }
            auto again = read(instance.refreshTokenKey());
            const std::optional<std::string> stored = co_await std::move(again);
            // The same refresh token after the pull means that the refusal still applies. A
            // different one is worth trying: its access token is used if still valid, else one
            // more refresh is sent.
            if (stored && *stored != *refresh) {
                // Another device renewed the grant.
                auto checking = validStoredToken();
                if (std::optional<std::string> token = co_await std::move(checking)) {
                    std::string out = std::move(*token);
                    co_return out;
                }
                auto retrying = tokenRefresh(generation, false);
                co_return co_await std::move(retrying);
            }
        }
    }
    // Checked again because the pull and the reads suspended. Without this, tokens stored by a
    // newer sign-in would be deleted over the refusal of an old grant.
    if (m_state.generation == generation) {
        // Raised before the keys are deleted, so that late answers are not stored again.
        // runRefresh then finds the phase changed and leaves the state alone.
        m_state = State{Phase::Idle, m_state.generation + 1, nullptr, nullptr};
        auto clearing = clearKeys(instance);
        co_await std::move(clearing);
        auto marking = setReconnect(instance, true);
        co_await std::move(marking);
        throw TallowquillOAuthNeedsReconnect(failure);
    }
    auto other = otherToken();
    co_return co_await std::move(other);
}

// ---- Sign-out ---------------------------------------------------------------------------------

QCoro::Task<void> TallowquillOAuth::clearKeys(const TallowquillInstance& instance) {
    // The keys of the host the refused or revoked tokens belong to, even when an override
    // changed meanwhile: clearing another host's would sign it out (on every device).
    for (const auto& [member, key] : instance.storageKeys()) {
        // The callers raise the generation before they come here, so a token answer that arrives
        // between two removals is found stale.
        auto removing = m_parts.storage->remove(key);
        co_await std::move(removing);
    }
}

// Takes its arguments by value because the task runs on while its caller does other work. Errors
// are caught and logged, so awaiting it does not fail a sign-out.
QCoro::Task<void> TallowquillOAuth::revoke(TallowquillInstance instance, std::string token,
                                           std::string hint) {
    auto self = shared_from_this();
    try {
        Form form = {{"token", token}, {"token_type_hint", hint}, {"client_id", instance.clientId}};
        const std::string secret = instance.secretToSend();
        if (!secret.empty()) form.emplace_back("client_secret", secret);
        HttpRequest request = formPost(instance.baseUrl() + "/api/auth/oauth2/revoke", form);
        request.timeoutMs = kTallowquillRevokeLimitMs;
        auto sending = m_parts.http->send(std::move(request));
        auto limited = withTimeLimit<HttpResponse>(*m_parts.clock, kTallowquillRevokeLimitMs,
                                                   std::move(sending), "revoke");
        (void)co_await std::move(limited);
    } catch (...) {
        log(kTag, "revoke failed (ignored): " + describeException(std::current_exception()));
    }
}

QCoro::Task<void> TallowquillOAuth::revokeAndClear() {
    auto self = shared_from_this();
    const TallowquillInstance instance = m_parts.instance();
    // Both tokens are read before the keys are cleared, because the revocation needs one of them
    // afterwards.
    auto readingRefresh = read(instance.refreshTokenKey());
    const std::optional<std::string> refresh = co_await std::move(readingRefresh);
    auto readingAccess = read(instance.accessTokenKey());
    const std::optional<std::string> access = co_await std::move(readingAccess);
    std::optional<QCoro::Task<void>> revoking;
    if ((refresh || access) && !instance.clientId.empty()) {
        // A QCoro task starts when it is called, so the request is under way while the keys are
        // deleted, and a slow service does not hold up the local sign-out. The refresh token is
        // preferred because it is the one that could obtain further access tokens.
        revoking.emplace(revoke(instance, refresh ? *refresh : *access,
                                refresh ? "refresh_token" : "access_token"));
    }
    m_state = State{Phase::Idle, m_state.generation + 1, nullptr, nullptr};
    std::exception_ptr error;
    try {
        auto clearing = clearKeys(instance);
        co_await std::move(clearing);
        auto unmarking = setReconnect(instance, false);
        co_await std::move(unmarking);
    } catch (...) {
        // Kept until the revocation has been awaited, so a storage failure does not cut that
        // short; it is rethrown at the end.
        error = std::current_exception();
    }
    if (revoking) co_await std::move(*revoking);
    if (error) std::rethrow_exception(error);
}

// Either token is enough, and the expiry is not looked at: a lapsed access token still gives true.
QCoro::Task<bool> TallowquillOAuth::hasTokens() {
    auto self = shared_from_this();
    const TallowquillInstance instance = m_parts.instance();
    auto readingAccess = read(instance.accessTokenKey());
    if (co_await std::move(readingAccess)) co_return true;
    auto readingRefresh = read(instance.refreshTokenKey());
    co_return (co_await std::move(readingRefresh)).has_value();
}

QCoro::Task<bool> TallowquillOAuth::hasScope(std::string scope) {
    auto self = shared_from_this();
    auto asking = hasTokens();
    // A stored scope means nothing without a token to go with it, so the tokens are checked first.
    if (!co_await std::move(asking)) co_return false;
    auto reading = read(m_parts.instance().grantedScopeKey());
    const std::optional<std::string> granted = co_await std::move(reading);
    if (!granted) co_return false;
    const QStringList words =
        toQString(*granted).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    // Compares whole words and is case-sensitive: a granted "read write" holds "read" but not
    // "rea".
    co_return words.contains(toQString(scope));
}

}  // namespace tambrel::companion_bot

#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "companion_bot/loopback_web_auth.h"
#include "companion_bot/tallowquill_instance.h"
#include "core/async/shared_result.h"
#include "core/errors.h"
#include "pluralkit/tallowquill_errors.h"

namespace tambrel {
class Clock;
class HttpClient;
class SecureStorage;
}  // namespace tambrel

namespace tambrel::companion_bot {

// The sign-in's failures (declared below this room, where syncErrorMessage reads them).
using pluralkit::TallowquillOAuthCanceled;
using pluralkit::TallowquillOAuthFailed;
using pluralkit::TallowquillOAuthNeedsReconnect;
using pluralkit::TallowquillOAuthNoBrowser;
using pluralkit::TallowquillOAuthRetryableFailure;
using pluralkit::TallowquillOAuthTimedOut;

// The sentence a person reads when a sign-in to `label` ("Mossvane") failed: what failed, that
// nothing was linked and what to do; empty for a cancelled one. The error's own text, which may
// name classes and addresses, is for the log only.
[[nodiscard]] std::string tallowquillSignInSentence(const std::exception_ptr& error,
                                                    const std::string& label);

// The sign-in's path at the loopback listener.
inline constexpr char kTallowquillRedirectPath[] = "/tq.auth";
inline constexpr int64_t kTallowquillWebAuthLimitMs = 300'000;
inline constexpr int64_t kTallowquillSyncedPullLimitMs = 10'000;
inline constexpr int64_t kTallowquillRevokeLimitMs = 5'000;

// What one client works with. Every hook may be empty (then it is skipped).
struct TallowquillOAuthParts {
    TallowquillInstanceId id = TallowquillInstanceId::MossVane;
    // The instance record, read at every use so that a changed developer override applies.
    std::function<TallowquillInstance()> instance;
    std::unique_ptr<HttpClient> http;
    SecureStorage* storage = nullptr;
    Clock* clock = nullptr;
    BrowserOpener openBrowser;
    // Stores (true) or clears the instance's needs-reconnect mark.
    std::function<QCoro::Task<void>(std::string integrationName, bool flag)> setReconnectFlag;
    // Tells the integration-secret sync that the instance's bundle changed.
    std::function<void()> secretsChanged;
    // Pulls the synced copy of the instance's bundle from the user's other devices; false (quietly)
    // while the integration-secret sync has no pull to offer.
    std::function<QCoro::Task<bool>(std::string integrationName)> pullSyncedCopy;
    // After a completed sign-in, with the instance's member name.
    std::function<void(const std::string& instance)> afterSignIn;
    int64_t webAuthLimitMs = kTallowquillWebAuthLimitMs;
};

// The OAuth client of one companion-bot instance: sign-in by authorization code with PKCE
// through the system browser and a loopback redirect, the tokens in secure storage, renewal of
// an expired access token (one refresh at a time, callers share it), and sign-out with
// revocation. A generation number guards every answer: a token answer is stored only while the
// generation its request began with is current, so a sign-out or a new sign-in makes answers
// still on the way stale. Tokens never reach a log line or an error's text.
//
// Made with create(); in-flight work keeps the client alive. Requires: storage and clock outlive
// it. UI thread only.
class TallowquillOAuth : public std::enable_shared_from_this<TallowquillOAuth> {
public:
    [[nodiscard]] static std::shared_ptr<TallowquillOAuth> create(TallowquillOAuthParts parts);
    TallowquillOAuth(const TallowquillOAuth&) = delete;
    TallowquillOAuth& operator=(const TallowquillOAuth&) = delete;
    ~TallowquillOAuth();

    [[nodiscard]] TallowquillInstanceId id() const { return m_parts.id; }

    // Completes when signed in; a call while an attempt runs joins it. Fails with one of the four
    // exceptions (a cancelled sign-in with TallowquillOAuthCanceled).
    [[nodiscard]] QCoro::Task<void> signIn();
    // Ends a sign-in that waits for the browser with TallowquillOAuthCanceled.
    void cancelSignIn();
    // A usable access token, renewed when needed.
    [[nodiscard]] QCoro::Task<std::string> validAccessToken();
    // After the service refused `rejected`: the token stored now when another call renewed it
    // meanwhile, else a refresh (joining one that runs).
    [[nodiscard]] QCoro::Task<std::string> renewRejectedToken(std::string rejected);
    // The service refused a renewed token as well: unless the sign-in changed meanwhile the
    // tokens are deleted and the reconnect mark set; then fails with
    // TallowquillOAuthNeedsReconnect(reason).
    [[nodiscard]] QCoro::Task<void> dropRefusedGrant(std::string reason);
    [[nodiscard]] QCoro::Task<bool> hasTokens();
    // When the stored access token runs out (milliseconds since 1970); none when no expiry is
    // stored or it does not read.
    [[nodiscard]] QCoro::Task<std::optional<int64_t>> accessTokenExpiresAtMs();
    [[nodiscard]] QCoro::Task<bool> hasScope(std::string scope);
    // Signs out: the tokens are revoked at the service (at most 5 s, failures only logged) and
    // deleted here.
    [[nodiscard]] QCoro::Task<void> revokeAndClear();

    enum class Phase { Idle, SigningIn, Refreshing };
    [[nodiscard]] Phase phase() const { return m_state.phase; }
    [[nodiscard]] uint64_t generation() const { return m_state.generation; }

private:
    explicit TallowquillOAuth(TallowquillOAuthParts parts);

    using SignInFuture = std::shared_ptr<SharedResult<bool>>;
    using RefreshFuture = std::shared_ptr<SharedResult<std::string>>;
    struct State {
        Phase phase = Phase::Idle;
        uint64_t generation = 0;
        SignInFuture signIn;
        RefreshFuture refresh;
    };

    QCoro::Task<void> attempt(SignInFuture future, uint64_t generation);
    QCoro::Task<void> exchange(const TallowquillInstance& instance, SignInFuture future,
                               uint64_t generation, std::string code, std::string verifier,
                               std::string redirectUri);
    QCoro::Task<std::string> refreshSingleFlight();
    QCoro::Task<void> runRefresh(RefreshFuture future, uint64_t generation);
    QCoro::Task<std::string> refreshEntry(uint64_t generation);
    QCoro::Task<std::string> tokenRefresh(uint64_t generation, bool allowPull);
    QCoro::Task<std::string> otherToken();
    QCoro::Task<std::optional<std::string>> validStoredToken();
    QCoro::Task<bool> pullSyncedCopy();
    // Stores a 200 token answer; answers its access token. Nothing is stored when it is bad.
    QCoro::Task<std::string> storeTokenResponse(const TallowquillInstance& instance,
                                                const std::string& body);
    QCoro::Task<void> clearKeys(const TallowquillInstance& instance);
    QCoro::Task<void> revoke(TallowquillInstance instance, std::string token, std::string hint);
    QCoro::Task<std::optional<std::string>> read(std::string key);
    QCoro::Task<void> setReconnect(const TallowquillInstance& instance, bool flag);

    TallowquillOAuthParts m_parts;
    State m_state;
    LoopbackRedirectListener* m_listener = nullptr;  // while a sign-in waits for the browser
};

// The account label an ID token names: the first non-empty text of "name", "given_name",
// "email", "sub" of its payload; none when there is none or the token does not read.
[[nodiscard]] std::optional<std::string> accountLabelFromIdToken(const std::string& idToken);

// The error detail of a failed token answer: "error_description", else "error", when a non-empty
// text; else the body, cut to 200 characters and "…".
[[nodiscard]] std::string tokenErrorDetail(const std::string& body);

}  // namespace tambrel::companion_bot

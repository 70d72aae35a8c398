#pragma once

// The device's link to a Discord account: an OAuth 2.0 authorization-code sign-in with PKCE
// (S256), the tokens in secure storage, their renewal, and a valid access token for whatever
// calls Discord's web API (the refresh of expiring image links, the account card).
//
// On this platform the sign-in opens the system browser and takes Discord's redirect on a
// loopback listener ("http://127.0.0.1:<port>/discord-callback") instead of a sign-in window
// bound to the "tambrel" scheme: the listener is bound before the browser opens, so no other
// program can take the answer, and the state value is checked as for any redirect.

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "companion_bot/loopback_web_auth.h"
#include "core/async/shared_result.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/net/http_client.h"
#include "core/state/state_container.h"

namespace tambrel {
class Clock;
class SecureStorage;
}  // namespace tambrel

namespace tambrel::services {

// A sign-in or renewal failed; the message says why and holds no token. Text form:
// "DiscordOAuthFailed: " + message.
class DiscordOAuthFailed : public Error {
    TAMBREL_ERROR_CLASS(DiscordOAuthFailed)
public:
    explicit DiscordOAuthFailed(const std::string& message)
        : DiscordOAuthFailed("DiscordOAuthFailed: ", message) {}
    // A failure whose detail is for the log: `sentence` is what a person is told.
    DiscordOAuthFailed(const std::string& message, const char* sentence)
        : DiscordOAuthFailed("DiscordOAuthFailed: ", message) {
        m_sentence = sentence;
    }
    [[nodiscard]] const std::string& message() const { return m_message; }
    // What to show: the sentence given, else the message (which is then one already).
    [[nodiscard]] const std::string& sentence() const {
        return m_sentence.empty() ? m_message : m_sentence;
    }

protected:
    DiscordOAuthFailed(const std::string& prefix, const std::string& message)
        : Error(prefix + message), m_message(message) {}

private:
    std::string m_message;
    std::string m_sentence;
};

// Discord answered a renewal with a status that does not reject the grant; later may work.
class DiscordOAuthRetryableFailure : public DiscordOAuthFailed {
    TAMBREL_ERROR_CLASS(DiscordOAuthRetryableFailure)
public:
    explicit DiscordOAuthRetryableFailure(const std::string& message)
        : DiscordOAuthFailed("DiscordOAuthRetryableFailure: ", message) {}
};

// Discord rejected the refresh grant: the tokens are gone and the user must sign in again.
class DiscordOAuthNeedsReconnect : public DiscordOAuthFailed {
    TAMBREL_ERROR_CLASS(DiscordOAuthNeedsReconnect)
public:
    explicit DiscordOAuthNeedsReconnect(const std::string& message)
        : DiscordOAuthFailed("DiscordOAuthNeedsReconnect: ", message) {}
};

// The user closed the sign-in; nothing to report.
class DiscordOAuthCanceled : public Error {
    TAMBREL_ERROR_CLASS(DiscordOAuthCanceled)
public:
    DiscordOAuthCanceled() : Error("DiscordOAuthCanceled") {}
};

struct DiscordUser {
    std::optional<std::string> id;
    std::optional<std::string> name;
    bool operator==(const DiscordUser&) const = default;
};

inline constexpr char kDiscordRedirectPath[] = "/discord-callback";
inline constexpr int64_t kDiscordWebAuthLimitMs = 300'000;
inline constexpr int64_t kDiscordRequestLimitMs = 20'000;
inline constexpr int64_t kDiscordSyncedPullLimitMs = 10'000;
// The stored expiry is this much before the one Discord gave, so a token is renewed in time.
inline constexpr int64_t kDiscordExpiryMarginMs = 60'000;

// The time a stored expiry names, in epoch milliseconds: the decimal milliseconds this store
// writes, or the ISO-8601 date-time text (local time unless it carries a zone) that earlier
// versions wrote. None for anything else.
[[nodiscard]] std::optional<int64_t> parseDiscordExpiry(const std::string& text);

// "global_name" when it is a non-empty text, else "username" when a text; else none.
[[nodiscard]] std::optional<std::string> discordDisplayName(const Json& user);

// What one store works with. The hooks may be empty (then skipped).
struct DiscordOAuthParts {
    std::string clientId;
    // The web API's base address, read at every request ("https://discord.com").
    std::function<std::string()> webBase;
    std::unique_ptr<HttpClient> http;
    SecureStorage* storage = nullptr;
    Clock* clock = nullptr;
    companion_bot::BrowserOpener openBrowser;
    // Stores (true) or clears the "discord" needs-reconnect mark.
    std::function<QCoro::Task<void>(bool flag)> setReconnectFlag;
    // Tells the integration-secret sync that the Discord tokens changed.
    std::function<void()> secretsChanged;
    // Pulls the synced copy of the tokens from the user's other devices; false (quietly) when
    // there is nothing to pull from.
    std::function<QCoro::Task<bool>()> pullSyncedCopy;
    // After the tokens of a sign-in are stored.
    std::function<void()> onSignedIn;
    int64_t webAuthLimitMs = kDiscordWebAuthLimitMs;
};

// The Discord link of this device (one for all systems). One in-flight slot gives single flight
// per kind: a second signIn joins the running one, a second renewal joins the running one. A
// generation number, raised only by signOut, guards every token write, so nothing fetched
// before a sign-out is stored after it. Tokens never reach a log line or an error's text.
//
// Made with create(); in-flight work keeps it alive. Requires: storage and clock outlive it.
// UI thread only.
class DiscordOAuthStore : public std::enable_shared_from_this<DiscordOAuthStore> {
public:
    [[nodiscard]] static std::shared_ptr<DiscordOAuthStore> create(DiscordOAuthParts parts);
    DiscordOAuthStore(const DiscordOAuthStore&) = delete;
    DiscordOAuthStore& operator=(const DiscordOAuthStore&) = delete;
    ~DiscordOAuthStore();

    // Completes when new tokens are stored.
    [[nodiscard]] QCoro::Task<void> signIn();
    // Ends a sign-in that waits for the browser with DiscordOAuthCanceled.
    void cancelSignIn();
    // The container that made it is going: a sign-in waiting for the browser is cancelled and
    // the hooks into the container are no longer called.
    void close();
    // The stored token while valid, else a renewed one.
    [[nodiscard]] QCoro::Task<std::string> validAccessToken();
    // Renews through the refresh grant even though the stored token looks valid (Discord
    // refused it); joins a renewal that runs.
    [[nodiscard]] QCoro::Task<std::string> renewRejectedToken();
    [[nodiscard]] QCoro::Task<bool> hasTokens();
    // Forgets the link on this device; it does not revoke the grant at Discord.
    [[nodiscard]] QCoro::Task<void> signOut();
    // signOut, then the needs-reconnect mark: Discord refused a token that renewal could not
    // replace.
    [[nodiscard]] QCoro::Task<void> dropRejectedGrant();
    // Never throws: none for any failure. Stores the name and the id it got.
    [[nodiscard]] QCoro::Task<std::optional<DiscordUser>> fetchDiscordUser();
    // None when not linked; the stored name, else the fetched one.
    [[nodiscard]] QCoro::Task<std::optional<std::string>> readDiscordUsername();

    enum class Phase { Idle, SigningIn, Refreshing };
    [[nodiscard]] Phase phase() const { return m_phase; }
    [[nodiscard]] uint64_t generation() const { return m_generation; }
    [[nodiscard]] std::string webBase() const;
    [[nodiscard]] HttpClient& http() { return *m_parts.http; }
    [[nodiscard]] Clock& clock() { return *m_parts.clock; }
    [[nodiscard]] SecureStorage& storage() { return *m_parts.storage; }

private:
    explicit DiscordOAuthStore(DiscordOAuthParts parts);

    using SignInResult = std::shared_ptr<SharedResult<bool>>;
    using RefreshResult = std::shared_ptr<SharedResult<std::string>>;

    QCoro::Task<void> runSignIn(SignInResult result, uint64_t generation);
    QCoro::Task<void> authorize(uint64_t generation);
    QCoro::Task<void> exchange(uint64_t generation, std::string code, std::string verifier,
                               std::string redirectUri);
    QCoro::Task<std::string> storeTokenAnswer(const Json& answer, uint64_t generation);
    QCoro::Task<std::string> singleFlightRenewal(bool force);
    QCoro::Task<void> runRenewal(RefreshResult result, uint64_t generation, bool force);
    QCoro::Task<std::string> renew(uint64_t generation, bool force);
    QCoro::Task<std::string> refreshGrant(uint64_t generation, bool secondChance);
    QCoro::Task<bool> pullSyncedCopy();
    QCoro::Task<std::optional<std::string>> storedValidToken();
    QCoro::Task<HttpResponse> postToken(std::string form);
    QCoro::Task<void> deleteKeys();
    QCoro::Task<std::optional<std::string>> read(std::string key);
    QCoro::Task<void> setReconnect(bool flag);
    void generationTest(uint64_t generation) const;

    DiscordOAuthParts m_parts;
    Phase m_phase = Phase::Idle;
    uint64_t m_generation = 0;
    SignInResult m_signIn;
    RefreshResult m_refresh;
    companion_bot::LoopbackRedirectListener* m_listener = nullptr;  // while the browser is open
    bool m_closed = false;
};

// ---- Providers -------------------------------------------------------------------------------

// Settings of this build: the Discord application (also Rich Presence's), the web API's base
// and the two hosts of Discord's image links (the attachment CDN and the media proxy).
struct DiscordWebSettings {
    std::string clientId;
    std::string webBase;
    std::string attachmentHost;
    std::string mediaHost;
    // Where avatar pictures are read: "https://" + the attachment host.
    std::string avatarBase;
    bool operator==(const DiscordWebSettings&) const = default;
};
[[nodiscard]] DiscordWebSettings builtDiscordWebSettings();
extern const state::Provider<DiscordWebSettings> discordWebSettingsProvider;

// The container's store, made on first read and kept for its life, over the container's secure
// storage, clock, HTTP client maker and integration secrets; none without secure storage.
extern const state::Provider<std::shared_ptr<DiscordOAuthStore>> discordOAuthStoreProvider;
// Linked: an access or a refresh token is stored. Invalidated after a sign-in or a sign-out.
extern const state::AsyncProvider<bool> discordConnectedProvider;

}  // namespace tambrel::services

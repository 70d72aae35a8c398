#pragma once

// The PluralSync account: where its settings and credentials are kept, the providers that expose
// them, the login that returns a JWT, and signing in again with the stored password when the JWT
// is about to run out.
//
// Stored: "pluralsync_enabled", "pluralsync_host" and "pluralsync_email" in the preferences;
// "pluralsync_jwt" and "pluralsync_password" in secure storage through the integration token
// store (the password never leaves this device, and no log line names either of them).

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/net/http_client.h"
#include "core/state/state_container.h"

namespace tambrel::services {

inline constexpr std::string_view kPluralSyncEnabledKey = "pluralsync_enabled";
inline constexpr std::string_view kPluralSyncHostKey = "pluralsync_host";
inline constexpr std::string_view kPluralSyncEmailKey = "pluralsync_email";
inline constexpr std::string_view kPluralSyncJwtKey = "pluralsync_jwt";
inline constexpr std::string_view kPluralSyncPasswordKey = "pluralsync_password";
// The integration name of the synced slot and of the disconnect ledger.
inline constexpr std::string_view kPluralSyncIntegration = "pluralsync";

// The one failure of the PluralSync client: a short code and a message. Its text is
// "PluralSyncError(<code>): <message>".
class PluralSyncError : public Error {
    TAMBREL_ERROR_CLASS(PluralSyncError)
public:
    PluralSyncError(std::string code, std::string message);
    [[nodiscard]] const std::string& code() const { return m_code; }
    [[nodiscard]] const std::string& message() const { return m_message; }

private:
    std::string m_code;
    std::string m_message;
};

// The build's public PluralSync server, a bare host name; never empty.
[[nodiscard]] std::string defaultPluralSyncHost();

// Trims white space, removes one leading "http://" or "https://" (lower case only), then every
// trailing "/".
[[nodiscard]] std::string normalizePluralSyncHost(std::string_view host);

// Why a host (after normalising) cannot be used, as a sentence for the user; none when it is a
// host name or address with an optional port. A path, user info, a query or white space inside
// are refused, so typed text never changes where a request goes beyond the host.
[[nodiscard]] std::optional<std::string> pluralSyncHostProblem(std::string_view host);

// scheme + "://" + the normalised host + path, built from its parts. Throws ArgumentError with
// the sentence of pluralSyncHostProblem when the host is refused.
[[nodiscard]] std::string pluralSyncUrl(std::string_view scheme, std::string_view host,
                                        std::string_view path);

// At most 200 characters unchanged; a longer text becomes its first 200 characters and "…".
[[nodiscard]] std::string shortenErrorBody(std::string_view body);

// Whether the JWT's "exp" (seconds) is reached at nowMs + marginMs. A token that cannot be read
// (not three parts, payload not base64url JSON, no numeric "exp") never counts as expired.
[[nodiscard]] bool jwtExpiresWithin(std::string_view jwt, int64_t nowMs, int64_t marginMs = 0);

// The account API of one host, for one operation; closed with closeApiClient when it ends.
class PluralSyncClient {
public:
    PluralSyncClient(std::string_view host, std::unique_ptr<HttpClient> http);

    [[nodiscard]] const std::string& host() const { return m_host; }
    // "https://" + host + "/api/user/login"; throws ArgumentError for a refused host.
    [[nodiscard]] std::string loginUrl() const;
    // The JWT. Throws PluralSyncError ("invalid_credentials" for 403, "bad_response" for a 200
    // answer of another shape, "http_<status>" otherwise), FormatError for a body that is not
    // JSON, and the HTTP client's own errors.
    [[nodiscard]] QCoro::Task<std::string> login(std::string email, std::string password);
    void close() { m_http.reset(); }

private:
    std::string m_host;
    std::unique_ptr<HttpClient> m_http;
};

// ---- Providers ----------------------------------------------------------------------------------
// Each reads storage when first read and again after it is invalidated.

extern const state::AsyncProvider<bool> pluralSyncEnabledProvider;
// The stored host when not empty, else defaultPluralSyncHost().
extern const state::AsyncProvider<std::string> pluralSyncHostProvider;
extern const state::AsyncProvider<std::optional<std::string>> pluralSyncEmailProvider;
extern const state::AsyncProvider<std::optional<std::string>> pluralSyncJwtProvider;
extern const state::AsyncProvider<bool> pluralSyncHasPasswordProvider;
// Pushing is enabled and both an e-mail and a JWT are stored.
extern const state::AsyncProvider<bool> pluralSyncReadyProvider;

// Reads every provider above again.
void invalidatePluralSyncProviders(state::Container& container);

// Adds (once) to what runs after integration secrets arrived from another device: when the
// PluralSync sign-in was among them, every provider above is read again, so the card and the
// front push take the host, e-mail and JWT that came without a restart.
void addPluralSyncSecretsRefresh(state::Container& owner);

// Storage of the credentials, through the container's integration token store and preferences.
// Requires: the container outlives every task. UI thread only.
namespace pluralsync_store {
[[nodiscard]] QCoro::Task<std::optional<std::string>> readSecret(state::Container& container,
                                                                 std::string_view key);
// Throws StateError when the secure store is missing; the store's write failure passes on.
[[nodiscard]] QCoro::Task<void> writeSecret(state::Container& container, std::string_view key,
                                            std::string value);
[[nodiscard]] QCoro::Task<void> removeSecret(state::Container& container, std::string_view key);
// Signals that integration secrets changed (schedules their sync to other devices).
void noteSecretsChanged(state::Container& container);
}  // namespace pluralsync_store

// Signs in with the stored password; stores and answers the new JWT. None without an e-mail,
// host or password, or when the login fails (logged by code or failure type; a refused password
// is deleted).
[[nodiscard]] QCoro::Task<std::optional<std::string>> signInAgainWithStoredPassword(
    state::Container& container, std::string email, std::string host);

// The re-login hook of the front push: signs in again for the stored host and e-mail and
// refreshes the providers it touched.
[[nodiscard]] QCoro::Task<std::optional<std::string>> reloginPluralSync(
    state::Container& container);

}  // namespace tambrel::services

#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <string>

#include "core/state/state_container.h"
#include "images/image_host_uploader.h"
#include "online/integration_token_keys.h"

namespace tambrel {
class Clock;
class PreferenceStore;
class SecureStorage;
}  // namespace tambrel

namespace tambrel::images {

// The secure keys of the Mossvane account's sign-in. The sign-in writes them; the image uploads
// only read them.
inline const std::string kMossvaneAccessTokenKey = online::companionOAuthKey(
    fronts::TallowquillInstanceId::MossVane, online::CompanionOAuthKey::AccessToken);
inline const std::string kMossvaneRefreshTokenKey = online::companionOAuthKey(
    fronts::TallowquillInstanceId::MossVane, online::CompanionOAuthKey::RefreshToken);
inline const std::string kMossvaneExpiresAtKey = online::companionOAuthKey(
    fronts::TallowquillInstanceId::MossVane, online::CompanionOAuthKey::ExpiresAt);
// The developer-mode replacement of the Mossvane API origin.
inline constexpr char kMossvaneBaseUrlOverrideKey[] = "wizmode.mossvane_base_url_override";

// The Mossvane account's tokens as the sign-in left them in secure storage. Signed in while an
// access or a refresh token is stored. The access token is handed out while its stored expiry
// (an ISO 8601 local date-time) lies after now; an expired one, or one without a readable expiry,
// is renewed through the refresher the sign-in installs, and without one the caller is told to
// sign in again. The tokens are never logged and never part of an error's text.
//
// The tokens of the built-in host live under the keys above (the ones the user's devices share);
// those a developer server gave live under keys bound to that server (hostBoundKey), so a token
// is only ever handed out for the host that gave it.
//
// Requires: `storage` and `clock` outlive the source. UI thread only.
class SecureMossvaneTokens final : public MossvaneTokenSource {
public:
    // Renews the access token of `baseUrl` with its stored refresh token and stores the answer;
    // fails when the sign-in no longer points at `baseUrl`.
    using Refresher = std::function<QCoro::Task<std::string>(std::string baseUrl)>;

    SecureMossvaneTokens(SecureStorage& storage, Clock& clock,
                         std::string builtInBaseUrl = kMossvaneBaseUrl);
    void setRefresher(Refresher refresher) { m_refresher = std::move(refresher); }

    [[nodiscard]] QCoro::Task<bool> hasTokens(std::string baseUrl) override;
    // Throws StateError when the token has expired and nothing can renew it; errors of secure
    // storage and of the refresher pass through.
    [[nodiscard]] QCoro::Task<std::string> validAccessToken(std::string baseUrl) override;
    // The secure key of one of the sign-in's values for `baseUrl`.
    [[nodiscard]] std::string keyFor(const std::string& key, const std::string& baseUrl) const;

private:
    SecureStorage& m_storage;
    Clock& m_clock;
    std::string m_builtIn;
    Refresher m_refresher;
};

// The container's Mossvane tokens: over the upload secure storage and the container's clock;
// none without secure storage.
extern const state::Provider<std::shared_ptr<SecureMossvaneTokens>> mossvaneTokensProvider;

// The Mossvane API origin to use: the developer-mode override when one is stored, else the
// built-in one. Read at every use.
[[nodiscard]] std::string effectiveMossvaneBaseUrl(const PreferenceStore& preferences);

// The uploader factory of the container: its HTTP clients, its Mossvane tokens and the effective
// Mossvane origin.
[[nodiscard]] ImageHostUploaderFactory uploaderFactoryOf(state::Container& container);

}  // namespace tambrel::images

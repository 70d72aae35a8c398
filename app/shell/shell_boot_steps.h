#pragma once

#include <qcoro/qcorotask.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/http_client.h"
#include "online/integration_token_keys.h"
#include "shell/shell_hooks.h"

namespace tambrel {
class PreferenceStore;
class SecureStorage;
}  // namespace tambrel

namespace tambrel::shell {

// The start-up steps the shell fills itself: the log capture, the fresh-install purge, the
// device id and clock, the developer endpoint overrides, the state container and the settings
// the first frame needs.
void addShellBootSteps(ShellHooks& hooks);
// The integration secrets' first-frame steps: the legacy PluralKit token mirror, the refresh
// after received secrets and the pass after local changes, the retired PluralKit wake wind-down.
void addIntegrationSecretSteps(ShellHooks& hooks);

// The preferences file, opened once (at PreferenceStore::defaultPath()) by the first step that
// needs it. Fails when it cannot be opened.
QCoro::Task<PreferenceStore*> ensurePreferences(BootContext& ctx);

// ---- Fresh-install purge ----------------------------------------------------------------------

inline constexpr std::string_view kInstallStampKey = "keychain_install_stamp";

// Integration tokens, in purge order: the token store's own keys.
inline constexpr auto kIntegrationTokenKeys = online::kIntegrationTokenStoreKeys;
// The companion bot's keys: five per built-in instance (Mossvane, then upstream), then the
// five older keys from before there were two instances.
[[nodiscard]] std::vector<std::string> tallowquillSecureStorageKeys();
inline constexpr auto kDiscordTokenKeys = online::kDiscordOAuthKeys;

// The keys secure storage held as the purge began (sorted), or none when they could not be
// listed. A deletion of a key that is not stored changes nothing but still costs the keyring a
// round trip each, and a fresh installation mostly finds none of its keys: so the purge lists the
// store once, and each step deletes only those of its keys the listing holds. Without a listing
// each key is deleted as before, and the first that fails says why.
using StoredKeys = std::optional<std::vector<std::string>>;
using PurgeStep = std::function<QCoro::Task<void>(const StoredKeys& stored)>;

// The first-run purge of integration tokens left in secure storage by an earlier installation.
// Only a preference file that holds no key at all is a fresh installation: then every
// integration token is deleted (and forgotten in memory), then each further step runs; once
// all of that succeeded, or right away for a file that already held keys, the install stamp is
// written. A deletion or step that fails is logged and leaves the stamp unset, so the next start
// tries again. A file that already holds the stamp is left alone. Each step is handed the
// store's listing (StoredKeys), which lives until the step's task is through.
QCoro::Task<void> purgeIntegrationTokensOnFreshInstall(
    PreferenceStore& preferences, SecureStorage& storage,
    const std::function<void(const std::string&)>& forgetToken,
    const std::vector<PurgeStep>& furtherSteps);

// The three further steps: the companion bot's and Discord's keys, each deleted in order, then
// every token a developer server gave (the keys bound to an overriding host). Each deletes only
// what the listing it is handed holds.
[[nodiscard]] std::vector<PurgeStep> furtherPurgeSteps(SecureStorage& storage);

// ---- Developer endpoint overrides -------------------------------------------------------------

// Reads the five overrides (WizmodeOverrides in shell_hooks.h) through the developer-mode gate
// (unlockedOverride: none while locked, none for an address that is not https or loopback
// http), after switching wearable
// publishing on through `setWatchPublishing` (when given). The start-up step keeps them in
// BootContext::wizmodeOverrides.
[[nodiscard]] WizmodeOverrides loadWizmodeOverrides(
    const PreferenceStore& preferences, const std::function<void(bool)>& setWatchPublishing = {});

// ---- Root view --------------------------------------------------------------------------------

inline constexpr std::string_view kAppSessionCountKey = "app_session_count";

// Counts one start of the root view: "app_session_count" (0 when absent or not a number) plus 1.
QCoro::Task<void> countAppSession(PreferenceStore& preferences);

// ---- Own origins ------------------------------------------------------------------------------

// One pattern per own domain (the product's, then the image host's):
// "^https://([a-z0-9-]+\\.)*" + escaped domain + "(:\\d+)?/".
[[nodiscard]] std::vector<std::string> ownOriginPatterns();
[[nodiscard]] bool isOwnOrigin(std::string_view url);

// The maker of every HTTP client of the root container: the trace headers are removed, and the
// error reporter (when there is one) sees failed requests to our own services and keeps each
// ended request in its trail while reporting runs.
[[nodiscard]] HttpClientMaker reportingHttpClientMaker(
    std::shared_ptr<ErrorReportController> reports);

}  // namespace tambrel::shell

#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "core/clock.h"
#include "core/state/state_container.h"
#include "keys/envelope_object.h"
#include "keys/willow_keystore.h"
#include "willow/willow_address.h"

namespace tambrel {
class HttpClient;
class PreferenceStore;
}  // namespace tambrel

namespace tambrel::keys {

// ---- Domain-signed requests ------------------------------------------------------------------

inline constexpr std::string_view kVaultPutLabel = "tambrel/vault/put/v1";
inline constexpr std::string_view kVaultDeleteLabel = "tambrel/vault/delete/v1";

inline constexpr std::string_view kNamespaceHeader = "x-tambrel-namespace";
inline constexpr std::string_view kTimeHeader = "x-tambrel-ts";
inline constexpr std::string_view kSignatureHeader = "x-tambrel-sig";

// A signature of the namespace key over a domain message.
struct DomainSignature {
    std::string namespaceHex;  // 64 lower-case hex digits
    int64_t timeMs = 0;
    std::string signature;  // base64url without padding
    bool operator==(const DomainSignature&) const = default;
};

// label (UTF-8) | 0x00 | for each part: u32 BE length | bytes | time ms as u64 BE. The label
// keeps a signature for one request kind from being used for another; the parts and the time
// bind it to one slot, one body and one moment.
[[nodiscard]] base::Bytes encodeDomainMessage(std::string_view label,
                                              const std::vector<base::Bytes>& parts,
                                              int64_t timeMs);

// Signs the domain message of `label` and `parts` at the clock's time (microseconds / 1000,
// rounded down) with `signer` for `address`. A signing failure (a locked system) is passed on.
[[nodiscard]] QCoro::Task<DomainSignature> signDomainMessage(std::string label,
                                                             std::vector<base::Bytes> parts,
                                                             willow::WillowAddress address,
                                                             WillowKeystore::Signer signer,
                                                             const Clock& clock = systemClock());

// The three request headers of a signature, in the order namespace, time, signature.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> signedRequestHeaders(
    const DomainSignature& signature);

// ---- The vault client ------------------------------------------------------------------------

inline constexpr std::string_view kVaultPath = "/vault/envelope";
inline constexpr int64_t kVaultRequestTimeoutMs = 20'000;
inline constexpr const char* kVaultBaseUrlOverrideKey = "wizmode.vault_base_url_override";
// The online account's sync endpoint as a setting: a non-blank stored text replaces the build's
// built-in endpoint (developer tools and tests point the application at another server).
inline constexpr const char* kSyncEndpointSettingKey = "wizmode.sync_endpoint_override";

// The build's built-in sync endpoint, the setting's default.
[[nodiscard]] const std::string& builtInSyncEndpoint();
// The setting, trimmed, when it holds a non-blank text; else the built-in endpoint. Without
// preferences (or with a value of another type) the built-in one.
[[nodiscard]] std::string configuredSyncEndpoint(const PreferenceStore* preferences);

// The online service's vault endpoint for a sync endpoint: the same host over HTTPS (HTTP for a
// plain "ws"/"http" endpoint) with the path "/vault/envelope".
[[nodiscard]] std::string vaultBaseUrlForSyncEndpoint(std::string_view syncEndpoint);
// That of the build's built-in sync endpoint.
[[nodiscard]] const std::string& defaultEnvelopeVaultBaseUrl();

// What a fetch found: the objects in the order the vault gave them, or not ok with the reason.
struct EnvelopeFetchResult {
    std::vector<EnvelopeObject> objects;
    bool ok = true;
    std::string error;
};

// The client of the online envelope vault. Reads are unsigned (knowing a slot's locator is what
// lets a device read it); puts and deletes carry a signature of the system's namespace key.
// Locators are read keys: log lines show only their first 8 characters.
//
// One vault object serves one flow, which closes it when done. Owns its HTTP client; holds the
// clock by reference (it must outlive the vault). Requests are awaited one after another on the
// UI thread; every request has a 20-second time-out.
class EnvelopeCloudVault {
public:
    EnvelopeCloudVault(std::unique_ptr<HttpClient> client, std::string baseUrl,
                       WillowKeystore::Signer signer, const Clock& clock = systemClock(),
                       int64_t timeoutMs = kVaultRequestTimeoutMs);
    ~EnvelopeCloudVault();
    EnvelopeCloudVault(const EnvelopeCloudVault&) = delete;
    EnvelopeCloudVault& operator=(const EnvelopeCloudVault&) = delete;

    [[nodiscard]] const std::string& baseUrl() const { return m_baseUrl; }

    // GET base + "/" + locator. 404 is an empty slot; 200 with a JSON array gives its text
    // elements decoded (standard base64, then parseEnvelopeObject), skipping and logging each
    // bad one; 200 with anything else but an array is empty. Other statuses and every failure
    // give a not-ok result. Never throws.
    [[nodiscard]] QCoro::Task<EnvelopeFetchResult> fetchEnvelopes(std::string locator);

    // PUT the encoded object, signed over (locator, body). A 2xx ends it. No answer (the request
    // could not be sent, or the wait failed) is VaultPutUnreachable; any other status is
    // VaultPutRefused with the sentence a screen shows (device clock, or the status). Both are
    // StateErrors. A signing failure passes on as it is.
    QCoro::Task<void> putEnvelope(std::string locator, EnvelopeObject object,
                                  willow::WillowAddress address);

    // DELETE base + "/" + locator + "/" + credential id (its text as given), signed over
    // (locator, decoded credential id). A 2xx or 404 ends it; otherwise VaultDeleteException.
    QCoro::Task<void> deleteEnvelope(std::string locator, std::string credentialIdB64Url,
                                     willow::WillowAddress address);

    [[nodiscard]] QCoro::Task<std::vector<std::pair<std::string, std::string>>> signedHeaders(
        willow::WillowAddress address, std::string label, std::vector<base::Bytes> parts);

    // Lets go of the HTTP client; later requests fail as connection failures.
    void close();

private:
    std::unique_ptr<HttpClient> m_client;
    std::string m_baseUrl;
    WillowKeystore::Signer m_signer;
    const Clock& m_clock;
    int64_t m_timeoutMs;
};

// Makes a vault with the defaults: the container's HTTP client, the base URL of the developer
// override "wizmode.vault_base_url_override" when one is stored (read at each call), else the
// default vault endpoint, and the container's keystore signer.
using EnvelopeCloudVaultFactory = std::function<std::unique_ptr<EnvelopeCloudVault>()>;

// Flows take their vault from here so that tests and developer tools can replace it. The
// function refers to its container, which must outlive every call.
extern const state::Provider<EnvelopeCloudVaultFactory> envelopeCloudVaultFactoryProvider;

// The first 8 characters of a locator, for log lines.
[[nodiscard]] std::string locatorForLog(std::string_view locator);

}  // namespace tambrel::keys

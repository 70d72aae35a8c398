#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/net/http_client.h"
#include "drop/payload_digest.h"
#include "keys/secure_random.h"
#include "keys/willow_keystore.h"
#include "online/projection_capability.h"
#include "willow/willow_address.h"
#include "willow/willow_path.h"

namespace tambrel {
class Clock;
}
namespace tambrel::graph {
class WillowKeystoreInterface;
}
namespace tambrel::sync {
class NativeCrypto;
namespace wtp {
class WtpSession;
}
}  // namespace tambrel::sync

namespace tambrel::sharing {

struct ProjectionDocument;

// Labels of the sharing server's signed requests.
inline constexpr std::string_view kProjectionGrantLabel = "tambrel/projection/grant/v1";
inline constexpr std::string_view kProjectionGrantExpiringLabel =
    "tambrel/projection/grant-expiring/v1";
inline constexpr std::string_view kProjectionRevokeLabel = "tambrel/projection/revoke/v1";
// The key that derives the path key of projections and public links from the namespace secret.
inline constexpr std::string_view kProjectionPathKeyLabel = "tambrel/e2e/path/key0/owned/v2";

// A failure of the sharing server's side of a projection, or of a publish without a session.
class ProjectionPublisherException : public Error {
    TAMBREL_ERROR_CLASS(ProjectionPublisherException)
public:
    explicit ProjectionPublisherException(const std::string& message)
        : Error(message), m_message(message) {}
    [[nodiscard]] const std::string& message() const { return m_message; }

private:
    std::string m_message;
};

inline constexpr std::string_view kNeedsSessionForDocument =
    "publish needs a live WTP session; grant/revoke do not";
inline constexpr std::string_view kNeedsSessionForPut = "publish needs a live WTP session";
inline constexpr std::string_view kUnreadableGrantAnswer =
    "The sharing server sent an unreadable answer. Try again in a moment.";
inline constexpr std::string_view kGrantNotObject = "grant returned no capability";
inline constexpr std::string_view kGrantMissingKeys =
    "grant response is missing projectionId or readToken";

// ---- Signed requests (exposed for golden tests) ------------------------------------------------

// Namespace id, subspace id, the system id, each encrypted component, and (with an expiry) the
// expiry in milliseconds as decimal text: the parts a grant signs, in that order.
[[nodiscard]] std::vector<base::Bytes> projectionGrantParts(const willow::WillowAddress& address,
                                                            const std::string& systemId,
                                                            const willow::WillowPath& path,
                                                            std::optional<int64_t> expiresAtMs);
// {"system_id", "namespace_hex", "subspace_hex", "path_components", ["expires_at_ms"],
// "issued_at_ms", "signature"}.
[[nodiscard]] Json projectionGrantBody(const willow::WillowAddress& address,
                                       const std::string& systemId, const willow::WillowPath& path,
                                       std::optional<int64_t> expiresAtMs, int64_t issuedAtMs,
                                       const std::string& signature);
// {"projection_id", "namespace_hex", "issued_at_ms", "signature"}.
[[nodiscard]] Json projectionRevokeBody(const willow::WillowAddress& address,
                                        const std::string& projectionId, int64_t issuedAtMs,
                                        const std::string& signature);

// The publisher of one kind of shared item (the companion bot's projection unless other path
// components are given): asks the sharing server for a read grant and revokes one over HTTP,
// and writes sealed payloads as Willow entries of the system over a live WTP session. Grant and
// revoke need no session; writing needs one.
//
// Made with a keystore, else construction fails with the keystore's "not installed" error. The
// namespace signer signs grants, revokes, entries and the write capability; by default it is the
// keystore's own (which must then be the application's keystore). The session, HTTP client and
// keystore are shared; the clock and the native crypto (may be null) must outlive the publisher.
// UI thread only.
class ProjectionPublisher {
public:
    struct Parts {
        std::shared_ptr<graph::WillowKeystoreInterface> keystore;
        keys::WillowKeystore::Signer sign;
        std::shared_ptr<HttpClient> http;         // grant and revoke only
        std::string baseUrl;                      // the projection base URL ("…/projection")
        std::vector<std::string> pathComponents;  // empty: the projection path
        std::shared_ptr<sync::wtp::WtpSession> session;
        const Clock* clock = nullptr;  // none: the system clock
        sync::NativeCrypto* native = nullptr;
        drop::PayloadDigests digests;
        keys::RandomSource random;  // none: the secure source
    };
    explicit ProjectionPublisher(Parts parts);

    [[nodiscard]] const std::vector<std::string>& pathComponents() const {
        return m_parts.pathComponents;
    }
    [[nodiscard]] const std::string& baseUrl() const { return m_parts.baseUrl; }
    [[nodiscard]] bool hasSession() const { return m_parts.session != nullptr; }

    // A new projection at the server for the address: its id, read token and the content key
    // (the given one, else 32 fresh random bytes). Throws ProjectionPublisherException for a
    // refused or unreadable answer; failures of the HTTP client and the keystore pass through.
    [[nodiscard]] QCoro::Task<online::ProjectionCapability> grant(
        willow::WillowAddress address, std::string systemId,
        std::optional<base::Bytes> contentKey = std::nullopt,
        std::optional<int64_t> expiresAtMs = std::nullopt);
    // Ends a projection; 200 and 204 succeed.
    [[nodiscard]] QCoro::Task<void> revoke(std::string projectionId, willow::WillowAddress address);
    // The path components encrypted under the system's path key (the keystore must be unlocked
    // for it). Equal inputs give equal paths, so every revision lands on one path.
    [[nodiscard]] QCoro::Task<willow::WillowPath> encryptedPath(willow::WillowAddress address);
    // Seals the document's JSON under the content key and writes it; true when the server took
    // the entry.
    [[nodiscard]] QCoro::Task<bool> publishDocument(willow::WillowAddress address,
                                                    base::Bytes contentKey,
                                                    const ProjectionDocument& document);
    // Writes `payload` as the entry at the encrypted path; true when the server answered yay.
    // Everything after the session check is logged and answered false.
    [[nodiscard]] QCoro::Task<bool> put(willow::WillowAddress address, base::Bytes payload);
    // Drops the HTTP client; later grants and revokes fail.
    void close();

    static constexpr std::string_view kLogTag = "ProjectionPublisher";

private:
    QCoro::Task<bool> putAt(willow::WillowAddress address, willow::WillowPath path,
                            base::Bytes payload);
    QCoro::Task<HttpResponse> post(std::string url, const Json& body);
    [[nodiscard]] const Clock& clock() const;

    Parts m_parts;
};

}  // namespace tambrel::sharing

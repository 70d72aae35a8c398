#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "core/json.h"
#include "core/state/state_container.h"

namespace tambrel {
class Clock;
class HttpClient;
}  // namespace tambrel

// Reading a public link inside the application: the link's parts checked, the sealed snapshot
// fetched from its server with the read token, opened with the link's key and validated. Nothing
// is written on the device.

namespace tambrel::sharing {

inline constexpr int64_t kPublicSnapshotMaxBytes = int64_t{32} * 1024 * 1024;
inline constexpr int64_t kPublicSnapshotWaitMs = 15'000;
inline constexpr int kSnapshotNameMaxUnits = 10'000;

// The one sentence the viewer shows for every failure.
inline constexpr std::string_view kPublicLinkFailedSentence =
    "This link could not be opened. It may have expired or been revoked. Check the complete "
    "link and try again.";

// A link's parts as the route gives them.
struct PublicLinkArgs {
    std::string id;
    std::map<std::string, std::string> parameters;  // the query: "k", "t", "e"
};

// The link's checked parts.
struct PublicLinkTarget {
    std::string id;
    std::string token;
    base::Bytes key;
    std::string endpoint;  // "…/projection"
    std::string host;
};

// Checks the id (1 to 64 of A-Z a-z 0-9 _ -), the token (43 of the same), the key (URL-safe
// base64, padding optional, of 32 bytes) and the endpoint (no user info, query or fragment, the
// path exactly "/projection", https, or http on "localhost" and "127.0.0.1"). FormatError
// "Invalid public link" for any that fails.
[[nodiscard]] PublicLinkTarget checkPublicLink(const PublicLinkArgs& args);

// How the viewer treats a link's server before it fetches.
enum class PublicLinkHost {
    Trusted,   // on the allow-list: fetched when the person asks
    Shown,     // another host: the page names it before the person asks
    Refused,   // a private or link-local address outside developer mode: never fetched
};
[[nodiscard]] PublicLinkHost classifyPublicLinkHost(const std::string& host,
                                                    const std::set<std::string>& trusted,
                                                    bool developerMode);

// The hosts the viewer fetches from without naming them: the online service's own sync host and
// the host of the friends' server this device uses. Tests override it.
extern const state::Provider<std::set<std::string>> publicLinkTrustedHostsProvider;

// GET endpoint + "/" + id with "Authorization: Bearer <token>", no redirects, 15 seconds for the
// answer and for each pause in the body, at most 32 MiB; then opened and validated. Failures:
// StateError "Link unavailable" (any status but 200), FormatError "Snapshot too large",
// "Invalid snapshot", "Invalid or expired snapshot", the AEAD's failure, TimeoutError.
[[nodiscard]] QCoro::Task<Json> fetchPublicSnapshot(PublicLinkTarget target, HttpClient& http,
                                                    const Clock& clock);

// Validates an opened snapshot's plaintext; the failures as fetchPublicSnapshot's.
[[nodiscard]] Json validateSnapshotText(base::ByteView plaintext, int64_t nowMicros);

// The picture bytes of a snapshot value: text of at most `limit` characters of the standard
// base64 alphabet that decodes; none for anything else.
[[nodiscard]] std::optional<std::string> decodeSnapshotPicture(const Json& value, size_t limit);

}  // namespace tambrel::sharing

#pragma once

// Fetching a public portable document: one GET over HTTPS, redirects not followed, the answer
// held in memory within a size cap, then read as a picked file is (readImportDocuments).

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/state/state_container.h"
#include "export/portable_document.h"

namespace tambrel {
class HttpClient;
}

namespace tambrel::importing {

inline constexpr int64_t kMaxPublicDocumentBytes = 33554432;
// No answer within this time, or no part of it within this time of the last, is a time-out.
inline constexpr int64_t kPublicDocumentIdleTimeoutMs = 20000;
// The whole download may take this long while parts keep arriving.
inline constexpr int64_t kPublicDocumentTotalTimeoutMs = 10 * 60 * 1000;

inline constexpr const char* kPublicDocumentUrlRefused =
    "Use an HTTPS document URL without embedded credentials.";
inline constexpr const char* kPublicDocumentHostRefused =
    "Use a public HTTPS document URL: addresses of this device or a private network are not "
    "fetched.";
inline constexpr const char* kPublicDocumentTooLarge = "The document exceeds 32 MB.";
// Any answer but a document (a missing page, a refusal, a redirect): the status goes to the log.
inline constexpr const char* kPublicDocumentNotServed =
    "The server did not hand over a document at that address, so nothing was opened. Check the "
    "link and try again.";

// Whether a URL's host may be fetched. The default refuses this device and private networks
// (isLocalOrPrivateHost); tests that serve documents on loopback give their own.
using PublicDocumentHostCheck = std::function<bool(std::string_view host)>;
[[nodiscard]] PublicDocumentHostCheck defaultPublicDocumentHostCheck();
extern const state::Provider<PublicDocumentHostCheck> publicDocumentHostCheckProvider;

// Checks the address before anything is sent: FormatError(kPublicDocumentUrlRefused) for a text
// that is no URI, a scheme other than https, an empty host or user information;
// FormatError(kPublicDocumentHostRefused) for a host `allowed` refuses.
void checkPublicDocumentUrl(std::string_view url, const PublicDocumentHostCheck& allowed);

// Fetches the document at `url` with `client` (one request, which the caller's client serves
// alone) and reads what came: the refusals of checkPublicDocumentUrl;
// FormatError(kPublicDocumentNotServed) for any status but 200 (redirects included), the status
// logged;
// FormatError(kPublicDocumentTooLarge) for an answer over kMaxPublicDocumentBytes; the client's
// transport errors (time-outs, refused connections) as they are; then readImportDocuments'
// refusals. The answer is read on a worker.
//
// Requires: the client outlives the task. UI thread only.
[[nodiscard]] QCoro::Task<std::vector<exporting::PortableDocumentReader>> fetchPublicDocument(
    HttpClient& client, std::string url, PublicDocumentHostCheck allowed);

}  // namespace tambrel::importing

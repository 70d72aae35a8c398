#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "online/sync_endpoints.h"

// How any failure of a sync with a server reaches the user: one short sentence, never a raw
// exception text with a token in it, never longer than a line. The pass's own failures
// (sync::IncompletePushException, IncompleteSyncException) are named where the pass lives.

namespace tambrel::online {

inline constexpr size_t kFailureSentenceLimit = 160;

// The sentence for a failure none of the known kinds describes.
inline constexpr std::string_view kUnexpectedFailureSentence =
    "something unexpected stopped it — try again, and if it keeps happening, let us know";

// A LAN target did not answer its health probe.
class TargetUnreachable : public Error {
    TAMBREL_ERROR_CLASS(TargetUnreachable)
public:
    using Error::Error;
};

// Whether the person gave the server's address (a URL they typed or picked), or it is the
// built-in one they never saw: an address that cannot be found is theirs to check only then.
enum class ServerAddress { Given, BuiltIn };

// The sentence for a failed sync with one server. `beforeSession` is true when the failure came
// before a session was open (it decides what a time-out means). No status code, response body or
// exception name reaches it: the caller logs the cause.
[[nodiscard]] std::string mirrorFailureSentence(const std::exception_ptr& error, bool beforeSession,
                                                ServerAddress address = ServerAddress::Given);

// The socket rules alone: `message` and the system's `osMessage` and `osCode`.
[[nodiscard]] std::string socketFailureSentence(const std::string& message,
                                                const std::string& osMessage,
                                                std::optional<int> osCode,
                                                ServerAddress address = ServerAddress::Given);

// How `target` was given: the built-in sync endpoint, or an address the person typed or picked.
[[nodiscard]] ServerAddress serverAddressOf(const SyncEndpoint& target);

// Any other error's text with every "token=<value>" shown as "token=…", white space folded,
// trimmed, at most 160 characters (157 and "…"); "something went wrong" when empty.
[[nodiscard]] std::string genericFailureSentence(const std::string& text);

// The short word a LAN target's status shows for its last failure.
[[nodiscard]] std::string lanMirrorFailureMessage(const std::exception_ptr& error);

// The label trimmed when not blank; "Tambrel Online" for the default endpoint; else the URL.
[[nodiscard]] std::string mirrorTargetLabel(const SyncEndpoint& target);

}  // namespace tambrel::online

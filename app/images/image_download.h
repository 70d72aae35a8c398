#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/state/state_container.h"
#include "graph/graph_node.h"
#include "graph/member.h"

namespace tambrel {
class HttpClient;
}

namespace tambrel::images {

// The bounds of one picture download.
struct ImageDownloadLimits {
    int64_t maxBytes = 5 * 1024 * 1024;  // a body of exactly this size is accepted
    int64_t timeoutMs = 4000;            // for the whole answer
};

// One bounded GET of a picture. None without a request for an empty reference, a text that is no
// URI, or any scheme but http and https; none for any status but 200 and for a body over the
// limit (the transfer is cut off as soon as it passes it). A time-out or a network failure is
// thrown as the client's named error (TimeoutError, SocketError, ...).
//
// The first form sends through `client`, which must outlive the call, with `headers`; the second
// through a platform client of its own that never holds more than maxBytes of an answer.
[[nodiscard]] QCoro::Task<std::optional<std::string>> downloadImageBytes(
    HttpClient& client, std::optional<std::string> reference, ImageDownloadLimits limits = {},
    std::vector<std::pair<std::string, std::string>> headers = {});
[[nodiscard]] QCoro::Task<std::optional<std::string>> downloadImageBytes(
    std::optional<std::string> reference, ImageDownloadLimits limits = {});

// The three request headers that make picture hosts answer as they would a phone's browser, in
// order: User-Agent, Accept, Accept-Language.
[[nodiscard]] const std::vector<std::pair<std::string, std::string>>& browserImageHeaders();

// The member of a node, with the avatar URL an import recorded for the node's id (in
// `importedAvatars`, node id to URL) standing in for the node's own "avatarUrl".
[[nodiscard]] graph::Member applyImportedAvatarUrl(
    const graph::GraphNode& node, const std::map<std::string, std::string>& importedAvatars);

}  // namespace tambrel::images

#pragma once

// The avatar downloads of the service pulls: which nodes carry a web avatar link, one bounded
// download of a picture into an image record with its bytes, four downloads at a time over one
// queue, and storing a batch of fetched pictures with one index write.

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "graph/graph_node.h"
#include "graph/in_memory_graph_store.h"
#include "images/image_asset.h"

namespace tambrel {
class HttpClient;
}
namespace tambrel::images {
class ImageAssetStore;
}

namespace tambrel::services {

inline constexpr int kAvatarWorkers = 4;

struct FetchedAvatar {
    images::ImageAsset asset;
    std::string bytes;
};

struct AvatarCandidate {
    std::string ownerType;  // "member", "system" or "customFront"
    graph::GraphNode node;
    std::string url;  // trimmed, http or https
};

// The nodes of those types, in that order (each type in store order), whose "avatarUrl",
// trimmed, starts with "http://" or "https://"; the owner type of each is its given name.
[[nodiscard]] std::vector<AvatarCandidate> avatarCandidates(
    const graph::InMemoryGraphStore& store,
    const std::vector<std::pair<graph::NodeType, std::string>>& types);

// One GET of the candidate's link with `headers`, within kAvatarTimeoutMs. None, with a line
// under `logTag`, for a status other than 200 ("<id> → HTTP <status> (<url>)"), a body over
// kAvatarMaxBytes, a format sniffImageFormat does not know ("<id>: unknown image format") or a
// picture declaring more than kAvatarMaxPixels; none without a line for an empty body. Otherwise
// the record: content id, owner, avatar role, primary, lossless, metadata kept, its size (0 × 0
// when it does not decode), created now in UTC. Transport failures are thrown.
[[nodiscard]] QCoro::Task<std::optional<FetchedAvatar>> fetchAvatar(
    HttpClient& http, const AvatarCandidate& candidate,
    std::vector<std::pair<std::string, std::string>> headers, std::string logTag);

// Runs `job` over the items with kAvatarWorkers of them in flight at once, in queue order; a job
// that throws is logged under `logTag` as "<id>: <error>" and the others go on. `after` runs
// after every item, whatever happened.
[[nodiscard]] QCoro::Task<void> runAvatarQueue(
    std::vector<AvatarCandidate> queue,
    std::function<QCoro::Task<void>(const AvatarCandidate&)> job, std::string logTag,
    std::function<void()> after = {});

// Writes each picture's blob, then adds the records to the store's list by its primary rules
// (the same id in the same slot is replaced; another primary of the slot stays, no longer
// primary) with the slots marked for the mirror, and saves the index once. Answers the records
// as stored. Nothing for an empty batch. A failing load or write throws.
[[nodiscard]] QCoro::Task<std::vector<images::ImageAsset>> putFetchedAvatars(
    images::ImageAssetStore& store, std::vector<FetchedAvatar> fetched);

}  // namespace tambrel::services

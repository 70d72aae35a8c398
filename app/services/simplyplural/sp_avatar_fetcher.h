#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

#include "core/net/api_client.h"
#include "graph/in_memory_graph_store.h"

namespace tambrel {
class HttpClient;
}
namespace tambrel::images {
class ImageAssetStore;
}

namespace tambrel::services {

// Downloads the web avatars of a Simply Plural system once into its image store, so that they
// show without the remote host and travel with the image sync. Lives for one backfill; the
// caller closes it (closeApiClient) when the backfill ends.
//
// Requires: the image store outlives the backfill. UI thread only.
class SpAvatarFetcher {
public:
    using Progress = std::function<void(int done, int total)>;

    SpAvatarFetcher(std::shared_ptr<images::ImageAssetStore> imageStore,
                    std::unique_ptr<HttpClient> http, Progress onProgress = {});
    ~SpAvatarFetcher();

    void close();

    // Members, then systems, then custom fronts with a web avatar link (fetchedAvatars'
    // avatarCandidates); those whose owner has an avatar in the image store already count done
    // at once, the rest are fetched four at a time with the browser's image headers and stored
    // together. Progress is told (0, total) first and (done, total) after every candidate
    // ((0, 0) for none). Answers how many pictures were stored. A failed download is logged
    // ("[SpAvatarFetcher] ") and skipped; a failing image store fails the backfill.
    [[nodiscard]] QCoro::Task<int> backfill(std::shared_ptr<graph::InMemoryGraphStore> store);

private:
    std::shared_ptr<images::ImageAssetStore> m_imageStore;
    std::unique_ptr<HttpClient> m_http;
    Progress m_onProgress;
};

}  // namespace tambrel::services

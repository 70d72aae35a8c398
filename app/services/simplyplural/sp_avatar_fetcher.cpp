/*
 * Copies the avatars a system links to into its image store. A backfill collects the candidates,
 * sets aside owners that already have an avatar, downloads the rest through a shared queue and
 * stores the results in one go at the end. Progress counts skipped and failed candidates as done,
 * so it reaches the total even when few pictures are stored.
 */
#include "services/simplyplural/sp_avatar_fetcher.h"

#include <utility>
#include <vector>

#include "core/net/http_client.h"
#include "images/image_asset_store.h"
#include "images/image_download.h"
#include "services/fetched_avatars.h"

namespace tambrel::services {

namespace {
constexpr const char* kTag = "SpAvatarFetcher";
}  // namespace

SpAvatarFetcher::SpAvatarFetcher(std::shared_ptr<images::ImageAssetStore> imageStore,
                                 std::unique_ptr<HttpClient> http, Progress onProgress)
    : m_imageStore(std::move(imageStore)),
      m_http(std::move(http)),
      m_onProgress(std::move(onProgress)) {}

SpAvatarFetcher::~SpAvatarFetcher() = default;

void SpAvatarFetcher::close() { m_http.reset(); }

QCoro::Task<int> SpAvatarFetcher::backfill(std::shared_ptr<graph::InMemoryGraphStore> store) {
    if (!m_http) throw StateError(QStringLiteral("the avatar fetcher is closed"));
    std::vector<AvatarCandidate> candidates =
        avatarCandidates(*store, {{graph::NodeType::Member, "member"},
                                  {graph::NodeType::System, "system"},
                                  {graph::NodeType::CustomFront, "customFront"}});
    const int total = static_cast<int>(candidates.size());
    const auto report = [this](int done, int all) {
        if (m_onProgress) m_onProgress(done, all);
    };
    if (total == 0) {
        report(0, 0);
        co_return 0;
    }
    report(0, total);

    // Loaded before findAsset is asked, so that pictures stored by earlier runs are seen and not
    // fetched again.
    auto loading = m_imageStore->load();
    co_await std::move(loading);
    int done = 0;
    std::vector<AvatarCandidate> queue;
    for (AvatarCandidate& c : candidates) {
        auto finding = m_imageStore->findAsset(c.node.id, images::ImageRole::Avatar);
        if (co_await std::move(finding)) {
            report(++done, total);
            continue;
        }
        queue.push_back(std::move(c));
    }

    // Shared with the queue's coroutines, which append as downloads finish; the order therefore
    // need not be that of the candidates.
    auto results = std::make_shared<std::vector<FetchedAvatar>>();
    // The queue borrows the client, so close() must not be called until the queue has been
    // awaited.
    HttpClient& http = *m_http;
    auto fetching = runAvatarQueue(
        std::move(queue),
        [&http, results](const AvatarCandidate& c) -> QCoro::Task<void> {
            auto one = fetchAvatar(http, c, images::browserImageHeaders(), kTag);
            // A download without a picture adds nothing here.
            if (auto got = co_await std::move(one)) results->push_back(std::move(*got));
        },
        kTag, [&] { report(++done, total); });
    co_await std::move(fetching);

    // Counted before the vector is moved away on the next line.
    const int stored = static_cast<int>(results->size());
    auto putting = putFetchedAvatars(*m_imageStore, std::move(*results));
    co_await std::move(putting);
    co_return stored;
}

}  // namespace tambrel::services

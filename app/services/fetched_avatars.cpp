/*
 * Finds nodes with a web avatar, downloads the pictures and files them in the image store.
 * avatarCandidates copies what a download needs out of the graph, runAvatarQueue spreads those
 * candidates over a few workers that run the caller's job, fetchAvatar turns one link into a
 * checked record with its bytes, and putFetchedAvatars stores a finished batch. The workers share
 * one queue and nothing else. Blobs are written before the index, so a failed write leaves the
 * store's list as it was.
 */
#include "services/fetched_avatars.h"

#include <QtCore/QDateTime>
#include <deque>
#include <memory>

#include "core/log.h"
#include "core/net/http_client.h"
#include "images/image_asset_store.h"
#include "images/image_date_time.h"
#include "images/image_format.h"
#include "images/image_transcode.h"
#include "import/import_apply.h"
#include "services/service_sync_support.h"

namespace tambrel::services {

namespace {

// The clock gives milliseconds and the record takes microseconds: 1700000000123 becomes
// 1700000000123000.
images::ImageDateTime utcNow() {
    return images::ImageDateTime{QDateTime::currentMSecsSinceEpoch() * 1000, true};
}

}  // namespace

std::vector<AvatarCandidate> avatarCandidates(
    const graph::InMemoryGraphStore& store,
    const std::vector<std::pair<graph::NodeType, std::string>>& types) {
    std::vector<AvatarCandidate> out;
    for (const auto& [type, ownerType] : types) {
        store.forEachNodeOfType(type, [&](const graph::GraphNode& node) {
            if (node.isTombstoned()) return;
            std::optional<std::string> link = importing::httpAvatarUrl(node.properties.json());
            if (!link) return;
            // The node is copied, so a candidate stays valid if the graph changes while downloads
            // are running.
            out.push_back({ownerType, node, std::move(*link)});
        });
    }
    return out;
}

// The candidate is taken by reference and read again after the wait, so the caller must keep it
// alive until the task has finished. The worker below does this by holding the item in its own
// frame.
QCoro::Task<std::optional<FetchedAvatar>> fetchAvatar(
    HttpClient& http, const AvatarCandidate& candidate,
    std::vector<std::pair<std::string, std::string>> headers, std::string logTag) {
    HttpRequest request;
    request.url = candidate.url;
    request.headers = std::move(headers);
    request.timeoutMs = kAvatarTimeoutMs;
    auto sending = http.send(std::move(request));
    HttpResponse answer = co_await std::move(sending);
    const std::string& id = candidate.node.id;
    if (answer.status != 200) {
        log(logTag, id + " → HTTP " + std::to_string(answer.status) + " (" +
                        urlForReport(candidate.url) + ")");
        co_return std::nullopt;
    }
    if (answer.body.empty()) co_return std::nullopt;
    if (static_cast<int64_t>(answer.body.size()) > kAvatarMaxBytes) {
        log(logTag, id + ": picture larger than the avatar limit");
        co_return std::nullopt;
    }
    const auto format = images::sniffImageFormat(answer.body);
    if (!format) {
        log(logTag, id + ": unknown image format");
        co_return std::nullopt;
    }
    const images::PixelSize size = images::imageDimensions(answer.body);
    // A small body can declare a huge picture, so the byte limit alone does not bound it. The
    // sides are widened before multiplying: 50000 × 50000 is 2,500,000,000, more than a 32-bit int
    // holds.
    if (int64_t(size.width) * int64_t(size.height) > kAvatarMaxPixels) {
        log(logTag, id + ": picture larger than the avatar limit");
        co_return std::nullopt;
    }
    FetchedAvatar out;
    // The id comes from the bytes, so fetching an unchanged picture again gives the same id and
    // putFetchedAvatars replaces the record instead of adding a second one.
    out.asset.id = images::imageHashKey(answer.body);
    out.asset.ownerType = candidate.ownerType;
    out.asset.ownerId = id;
    out.asset.role = images::ImageRole::Avatar;
    out.asset.format = *format;
    out.asset.qualityMode = images::ImageQualityMode::Lossless;
    out.asset.metadataStripped = false;
    out.asset.width = size.width;
    out.asset.height = size.height;
    out.asset.bytes = static_cast<int64_t>(answer.body.size());
    out.asset.createdAt = utcNow();
    out.asset.isPrimary = true;
    // Moved last, because the id and the byte count above are read from the body.
    out.bytes = std::move(answer.body);
    co_return out;
}

namespace {

struct SharedQueue {
    std::deque<AvatarCandidate> items;
};

QCoro::Task<void> worker(std::shared_ptr<SharedQueue> queue,
                         std::function<QCoro::Task<void>(const AvatarCandidate&)> job,
                         std::string logTag, std::function<void()> after) {
    while (!queue->items.empty()) {
        // Taken and removed before the first wait, so no other worker can pick the same item. The
        // copy lives in this frame because the job holds a reference to it while suspended.
        const AvatarCandidate next = std::move(queue->items.front());
        queue->items.pop_front();
        try {
            auto running = job(next);
            co_await std::move(running);
        } catch (...) {
            log(logTag, next.node.id + ": " + errorMessage(std::current_exception()));
        }
        // Runs outside the try, so an exception from it is not logged but ends this worker and
        // reaches whoever awaits the queue.
        if (after) after();
    }
}

}  // namespace

QCoro::Task<void> runAvatarQueue(std::vector<AvatarCandidate> queue,
                                 std::function<QCoro::Task<void>(const AvatarCandidate&)> job,
                                 std::string logTag, std::function<void()> after) {
    auto shared = std::make_shared<SharedQueue>();
    for (AvatarCandidate& c : queue) shared->items.push_back(std::move(c));
    std::vector<QCoro::Task<void>> workers;
    // A task starts running when it is created, so the first workers may already have emptied a
    // short queue; the second condition then avoids starting idle ones.
    for (int i = 0; i < kAvatarWorkers && !shared->items.empty(); ++i) {
        workers.push_back(worker(shared, job, logTag, after));
    }
    // The workers are all under way by now, so awaiting them in turn only waits for the slowest
    // and does not run them one after another.
    for (QCoro::Task<void>& w : workers) co_await std::move(w);
}

QCoro::Task<std::vector<images::ImageAsset>> putFetchedAvatars(images::ImageAssetStore& store,
                                                               std::vector<FetchedAvatar> fetched) {
    std::vector<images::ImageAsset> added;
    if (fetched.empty()) co_return added;
    auto loading = store.load();
    co_await std::move(loading);
    for (FetchedAvatar& f : fetched) {
        auto writing = store.writeFile(f.asset, std::move(f.bytes));
        const QString path = co_await std::move(writing);
        // The path is known only once the blob is written, so the record gets it here, before it
        // enters the list.
        f.asset = f.asset.copyWith({.localPath = path.toStdString()});
    }
    if (!store.assets()) throw StateError(QStringLiteral("the image store is not loaded"));

    // The list as it is now, after the writes: changes made meanwhile stay.
    std::vector<images::ImageAsset> next = *store.assets();
    images::ImageMirrorState& mirror = store.mirrorState();
    // Records join the growing list one by one, so of two for the same slot the later ends as
    // primary. There is no wait between copying the list and handing it to the commit, so no other
    // change can slip in and be lost.
    for (const FetchedAvatar& f : fetched) {
        images::ImageAsset stored = f.asset;
        std::vector<images::ImageAsset> kept;
        kept.reserve(next.size() + 1);
        for (images::ImageAsset& existing : next) {
            const bool sameSlot =
                existing.ownerId == stored.ownerId && existing.role == stored.role;
            if (sameSlot && existing.id == stored.id) continue;
            if (sameSlot && stored.isPrimary && existing.isPrimary) {
                // For example, primary A and new picture B in one slot: A stays in the list as not
                // primary, B is appended as primary, and the slot is marked as changed.
                existing = existing.copyWith({.isPrimary = false});
                mirror.slotDirty.insert(existing.slotKey());
            }
            kept.push_back(std::move(existing));
        }
        kept.push_back(stored);
        next = std::move(kept);
        // A deletion still pending for this slot or this id is withdrawn, since the picture now
        // exists again.
        mirror.slotDeleted.erase(stored.slotKey());
        mirror.slotDirty.insert(stored.slotKey());
        mirror.deleted.erase(stored.id);
        mirror.dirty.erase(stored.id);
        added.push_back(std::move(stored));
    }
    auto committing = store.commitAssets(std::move(next));
    co_await std::move(committing);
    co_return added;
}

}  // namespace tambrel::services

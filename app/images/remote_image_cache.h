#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QObject>
#include <QtCore/QString>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/async/shared_result.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/net/http_client.h"
#include "core/state/state_container.h"

namespace tambrel {
class Clock;
}

namespace tambrel::images {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The largest picture body the cache stores; a body of exactly this size is accepted.
inline constexpr int64_t kMaxRemoteImageBytes = 33554432;
// The folder of the saved copies, directly in the application support folder.
inline constexpr char kRemoteImageFolder[] = "remote_images_v1";

// Bounds of the revalidation pace, whatever the server says.
inline constexpr int64_t kMinNextCheckMs = 60 * 1000;
inline constexpr int64_t kMaxNextCheckMs = 60 * 60 * 1000;
// The freshness of an answer without "cache-control".
inline constexpr int64_t kDefaultFreshnessMs = 7LL * 24 * 60 * 60 * 1000;
// The wait after a failed refresh, for the saved copy's next check and for a URL without one.
inline constexpr int64_t kRetryDelayMs = 5 * 60 * 1000;
inline constexpr int64_t kResponseTimeoutMs = 30 * 1000;
inline constexpr int64_t kProbeTimeoutMs = 10 * 1000;
inline constexpr int kMaxRetryEntries = 256;
inline constexpr int kMaxActiveRefreshes = 4;

// A refresh answered with a status that gives no picture (also 304 without a saved copy).
class RemoteImageStatusError : public Error {
    TAMBREL_ERROR_CLASS(RemoteImageStatusError)
public:
    RemoteImageStatusError(int status, std::string url);
    [[nodiscard]] int status() const { return m_status; }
    [[nodiscard]] const std::string& url() const { return m_url; }

private:
    int m_status;
    std::string m_url;
};

// A body past kMaxRemoteImageBytes, or bytes that do not decode as a picture.
class RemoteImageRefusedError : public Error {
    TAMBREL_ERROR_CLASS(RemoteImageRefusedError)
public:
    using Error::Error;
};

// What the cache hands out: the saved file and the time from which it is due for revalidation
// (epoch milliseconds).
struct RemoteImageFile {
    QString path;
    int64_t nextCheckMs = 0;
    bool operator==(const RemoteImageFile&) const = default;
};

// One URL's record as read from the store: the current blob file and the record's map.
struct RemoteImageRecord {
    QString blobPath;
    Json meta;
    // "nextCheck" as parsed; none when missing or unreadable (the copy is then due).
    std::optional<int64_t> nextCheckMs;
};

// The "nextCheck" text of a time: local date and time, ISO-8601 with milliseconds. Parsing
// gives none for anything else.
[[nodiscard]] std::string nextCheckText(int64_t epochMs);
[[nodiscard]] std::optional<int64_t> parseNextCheck(const Json& value);

// The next check an answer asks for: from its "cache-control" ("max-age=N" with N > 0, or
// "no-cache"; a later directive wins; absent: 7 days), clamped to now + 1 minute .. now + 1 hour.
[[nodiscard]] int64_t nextCheckFor(std::optional<std::string> cacheControl, int64_t responseMs,
                                   int64_t nowMs);

// The saved copies of remote pictures: per URL a record "<imageHashKey(url)>.json" and one or
// two blobs named by random UUIDs, in one folder (made by the first write). The blob is written
// before the record that names it, so an interrupted write leaves at worst an unnamed blob.
//
// Reads are small and synchronous, and each record read is remembered (this store is the only
// writer of its folder), so handing out a known copy costs one look at its blob file; writes go
// through the atomic file writers. UI thread only.
class RemoteImageStore {
public:
    explicit RemoteImageStore(QString folder);

    [[nodiscard]] const QString& folder() const { return m_folder; }
    [[nodiscard]] QString recordPath(const std::string& url) const;

    // None when the record file or the blob it names is missing. Throws FormatError for a record
    // that is no JSON object with a text "blob".
    [[nodiscard]] std::optional<RemoteImageRecord> read(const std::string& url) const;
    // Stores a new copy: the new blob, then the record naming it (and the replaced blob as
    // "previousBlob"); the blob the old record kept as previous is deleted.
    QCoro::Task<RemoteImageRecord> write(std::string url, std::string bytes, Json meta);
    QCoro::Task<void> saveMeta(std::string url, Json meta);
    // Deletes the record and both blobs.
    QCoro::Task<void> forget(std::string url);

private:
    [[nodiscard]] QString blobPath(const std::string& name) const;
    [[nodiscard]] std::optional<RemoteImageRecord> readFromDisk(const std::string& url) const;
    QString m_folder;
    mutable std::map<std::string, RemoteImageRecord> m_known;
};

// Completes when the bytes decode as a picture (first frame at 32 x 32), else throws
// RemoteImageRefusedError. Decodes on a worker, within kProbeTimeoutMs on `clock`.
QCoro::Task<void> probeImageDecodes(Clock& clock, std::string bytes);

// The GET of a refresh. Refuses every scheme but http and https before any request; passes the
// URL through the link refresher first when one is installed (expiring attachment links).
class RemoteImageFetcher {
public:
    using LinkRefresher = std::function<QCoro::Task<std::string>(std::string url)>;

    // Requires: client non-null.
    explicit RemoteImageFetcher(std::unique_ptr<HttpClient> client);
    void setLinkRefresher(LinkRefresher refresher) { m_refresher = std::move(refresher); }
    QCoro::Task<HttpResponse> get(std::string url, HeaderList headers);

private:
    std::unique_ptr<HttpClient> m_client;
    LinkRefresher m_refresher;
};

// The one cache of pictures referred to by URL: it hands out the last good copy at once and
// revalidates it in the background (conditional GET) at the pace the server's caching headers
// set, within 1 minute and 1 hour. A failed refresh keeps the saved copy; a URL that never
// loaded waits 5 minutes between attempts. At most 4 refreshes run at once (later ones start in
// arrival order), and one URL never has two in flight.
//
// This platform never had an older cache format, so nothing is migrated: a URL without a record
// is simply fetched.
//
// Owned by its state container (avatarCacheManagerProvider), which closes it when it lets it go;
// a download that still holds it then stops at its next step. `clock` must outlive it until it
// is closed. UI thread.
class RemoteImageCache : public QObject {
    Q_OBJECT
public:
    // Called with each file the stream emits; answering false cancels the rest of the stream.
    using FileListener = std::function<bool(const RemoteImageFile&)>;

    RemoteImageCache(QString supportDirectory, Clock& clock, std::unique_ptr<HttpClient> client);
    ~RemoteImageCache() override;

    [[nodiscard]] RemoteImageStore& store() { return m_store; }
    [[nodiscard]] RemoteImageFetcher& fetcher() { return m_fetcher; }
    [[nodiscard]] Clock& clock() { return m_clock; }

    // Emits the saved copy (when there is one), then, when it is due or missing, the refreshed
    // one. Throws when there is nothing to show: the refresh's error, or StateError "Image
    // refresh is waiting to retry" while a never-loaded URL waits. The key is the URL itself.
    QCoro::Task<void> getFileStream(std::string url, HeaderList headers, FileListener onFile);
    // Waits for a pending refresh of the URL, then removes its retry wait and saved copy.
    QCoro::Task<void> forget(std::string url);

    // For the archive import: stores bytes as a fresh copy (checked, next check in 1 hour, no
    // ETag). Throws RemoteImageRefusedError above kMaxRemoteImageBytes or for undecodable bytes.
    QCoro::Task<RemoteImageFile> storeFresh(std::string url, std::string bytes);
    // For the archive export: the saved file of the URL, or none.
    [[nodiscard]] std::optional<QString> savedFile(const std::string& url) const;

    // The time before which a never-loaded URL is not fetched again.
    [[nodiscard]] std::optional<int64_t> retryAt(const std::string& url) const;
    [[nodiscard]] size_t retryEntries() const { return m_retryAt.size(); }
    [[nodiscard]] int activeRefreshes() const { return m_active; }
    // Drops the retry waits the predicate picks and raises the retry generation, so that failed
    // views load again at once (expiring attachment links, once refreshable).
    void clearRetries(const std::function<bool(const std::string& url)>& pick);
    [[nodiscard]] int64_t retryGeneration() const { return m_retryGeneration; }
    // Counts one failed picture fetch of the screens that read through this cache and answers
    // how many there have been, so that their log can thin out a run of them.
    uint64_t countFetchFailure() { return ++m_fetchFailures; }

    // Its owner let it go: nothing more is read or written, and a stream asked for now fails.
    // The streams and refreshes still waiting (for a refresh slot or a shared refresh) end at
    // once, as they do when the cache itself goes.
    void close();
    [[nodiscard]] bool isClosed() const { return m_closed; }

signals:
    void retryGenerationChanged(qint64 generation);

private:
    QCoro::Task<RemoteImageFile> limitedRefresh(std::string url,
                                                std::optional<RemoteImageRecord> record,
                                                HeaderList headers);
    QCoro::Task<RemoteImageFile> refresh(std::string url, std::optional<RemoteImageRecord> record,
                                         HeaderList headers);
    QCoro::Task<void> acquireSlot();
    void releaseSlot();
    void endWaits();
    void setRetryAt(const std::string& url, int64_t atMs);
    void eraseRetry(const std::string& url);

    Clock& m_clock;
    RemoteImageStore m_store;
    RemoteImageFetcher m_fetcher;
    std::map<std::string, std::shared_ptr<SharedResult<RemoteImageFile>>> m_pending;
    // Insertion order: the oldest entry goes first when the map is full.
    std::deque<std::pair<std::string, int64_t>> m_retryAt;
    int m_active = 0;
    std::deque<std::shared_ptr<SharedResult<bool>>> m_waiting;
    int64_t m_retryGeneration = 0;
    uint64_t m_fetchFailures = 0;
    bool m_closed = false;
};

// The container's cache, made on first use over the image stores' support folder, the
// container's clock and an HTTP client of its own.
extern const state::Provider<std::shared_ptr<RemoteImageCache>> avatarCacheManagerProvider;

// The first file the cache's stream gives for the URL (requested with `headers`); the stream's
// error is the caller's.
QCoro::Task<QString> downloadThroughAvatarCache(std::shared_ptr<RemoteImageCache> cache,
                                                std::string url, HeaderList headers = {});

}  // namespace tambrel::images

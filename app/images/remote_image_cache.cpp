/*
 * Keeps the last good copy of each remote picture on disk and renews it over HTTP once it falls
 * due. A stream request first hands out the blob named by the URL's record, then joins the refresh
 * already pending for that URL or starts one. A refresh takes a slot, sends the GET, probes the
 * body on a worker thread and stores blob and record, or only moves the next check on when the
 * server answers 304. A shared result carries its outcome to the streams waiting for it. The cache
 * may close or vanish during a wait, so the refresh steps check for that before they touch its
 * members again.
 */
#include "images/remote_image_cache.h"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrent>
#include <QtCore/QBuffer>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QUuid>
#include <QtGui/QImage>
#include <QtGui/QImageReader>
#include <algorithm>
#include <cstdlib>

#include "core/error_kind.h"
#include "core/async/time_limit.h"
#include "core/atomic_file.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/net/uri.h"
#include "core/text.h"
#include "images/image_asset_store.h"
#include "images/image_format.h"
#include "images/image_store_providers.h"
#include "systems/clock_provider.h"

namespace tambrel::images {

namespace {

constexpr std::string_view kLogTag = "remote images";

// The logs name the kind of a failure, never its message: a message may carry the URL.
std::string errorTypeName(const std::exception& e) { return errorKindName(e); }

// Changes only A to Z, so the bytes of non-ASCII UTF-8 text pass through untouched and the locale
// plays no part.
std::string lowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Gives none alike for a missing key, a null and a value that is not text. An "etag" stored as
// null therefore reads as no ETag at all.
std::optional<std::string> textMember(const Json& meta, const char* key) {
    if (!meta.is_object()) return std::nullopt;
    auto it = meta.find(key);
    if (it == meta.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool fileExists(const QString& path) { return QFileInfo(path).isFile(); }

// The result of the removal is dropped: a file that cannot be deleted stays behind and the caller
// goes on.
void removeFileQuietly(const QString& path) {
    if (fileExists(path)) QFile::remove(path);
}

bool decodesAtThumbnailSize(const std::string& bytes) {
    // The array borrows the string's memory instead of copying it, so `bytes` must stay alive and
    // unchanged until the reader is done.
    QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly)) return false;
    QImageReader reader(&buffer);
    // Has to be set before read(), which then yields a 32 x 32 image whatever the picture's own
    // size.
    reader.setScaledSize(QSize(32, 32));
    const QImage frame = reader.read();
    return !frame.isNull();
}

// The bytes move into the worker's call, which owns them from then on. If the time limit gives up
// on the probe, a decode still running keeps its own data.
QCoro::Task<bool> runProbe(std::string bytes) {
    QFuture<bool> future = QtConcurrent::run(
        [](std::string held) { return decodesAtThumbnailSize(held); }, std::move(bytes));
    const bool ok = co_await future;
    co_return ok;
}

}  // namespace

// The message carries only the status, as in "Image refresh failed (404)"; the URL is reachable
// through url() alone.
RemoteImageStatusError::RemoteImageStatusError(int status, std::string url)
    : Error("Image refresh failed (" + std::to_string(status) + ")"),
      m_status(status),
      m_url(std::move(url)) {}

// ---- Times --------------------------------------------------------------------------------

std::string nextCheckText(int64_t epochMs) {
    // The text holds local time without a UTC offset, and parseNextCheck reads such text back as
    // local time. The two must keep the same format, or stored records lose their next check and
    // count as due.
    return toUtf8(QDateTime::fromMSecsSinceEpoch(epochMs, Qt::LocalTime)
                      .toString(Qt::ISODateWithMs));
}

std::optional<int64_t> parseNextCheck(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    QDateTime at = QDateTime::fromString(toQString(value.get<std::string>()), Qt::ISODateWithMs);
    if (!at.isValid()) return std::nullopt;
    return at.toMSecsSinceEpoch();
}

// Picks a limit, then clamps it. With both times equal, as refresh passes them, "max-age=300"
// gives now + 300 000 ms; "max-age=600, no-cache" first picks 10 minutes, then the answer's own
// time, which the clamp raises to now + 60 000 ms. Without a header the 7 days are cut to now + 3
// 600 000 ms.
int64_t nextCheckFor(std::optional<std::string> cacheControl, int64_t responseMs, int64_t nowMs) {
    int64_t limit = responseMs + kDefaultFreshnessMs;
    if (cacheControl) {
        std::optional<int64_t> chosen;
        const QStringList directives = toQString(*cacheControl).split(QLatin1Char(','));
        for (const QString& raw : directives) {
            // Directives are compared trimmed and in lower case, so "Public, Max-Age=300" is
            // understood as well.
            const std::string directive = lowerAscii(toUtf8(raw.trimmed()));
            if (directive == "no-cache") {
                chosen = responseMs;
            } else if (directive.rfind("max-age=", 0) == 0) {
                bool ok = false;
                // 8 is the length of "max-age=". Text that is no number fails the conversion and
                // leaves whatever an earlier directive chose.
                const qlonglong seconds = toQString(directive.substr(8)).toLongLong(&ok);
                if (ok && seconds > 0) {
                    // Bounded before multiplying: the clamp below makes anything longer equal.
                    chosen = responseMs + std::min<qlonglong>(seconds, 365LL * 24 * 3600) * 1000;
                }
            }
        }
        // Directives other than these two, such as "public", choose nothing, and the default
        // freshness stands.
        if (chosen) limit = *chosen;
    }
    return std::clamp(limit, nowMs + kMinNextCheckMs, nowMs + kMaxNextCheckMs);
}

// ---- Store --------------------------------------------------------------------------------

RemoteImageStore::RemoteImageStore(QString folder) : m_folder(std::move(folder)) {}

QString RemoteImageStore::recordPath(const std::string& url) const {
    return m_folder + QLatin1Char('/') + toQString(imageHashKey(url)) + QStringLiteral(".json");
}

QString RemoteImageStore::blobPath(const std::string& name) const {
    return m_folder + QLatin1Char('/') + toQString(name);
}

// A remembered record is trusted only as long as its blob file exists. Once the blob is gone the
// memory is dropped and the answer is none, which makes the cache treat the URL as never loaded.
std::optional<RemoteImageRecord> RemoteImageStore::read(const std::string& url) const {
    if (auto it = m_known.find(url); it != m_known.end()) {
        if (fileExists(it->second.blobPath)) return it->second;
        m_known.erase(it);
        return std::nullopt;
    }
    std::optional<RemoteImageRecord> record = readFromDisk(url);
    // Only hits are remembered; after a miss the next read looks at the disk again.
    if (record) m_known[url] = *record;
    return record;
}

// Tells two cases apart: a missing record or blob gives none, while a record that cannot be opened
// or understood throws FormatError.
std::optional<RemoteImageRecord> RemoteImageStore::readFromDisk(const std::string& url) const {
    QFile file(recordPath(url));
    if (!file.exists()) return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        throw FormatError("saved image record cannot be opened");
    }
    const QByteArray text = file.readAll();
    Json meta;
    try {
        meta = parseJson(std::string_view(text.constData(), size_t(text.size())));
    } catch (const std::exception&) {
        throw FormatError("saved image record is not JSON");
    }
    const std::optional<std::string> blob = textMember(meta, "blob");
    if (!blob) throw FormatError("saved image record names no blob");
    // A blob name is a UUID: anything with a separator would reach outside the folder.
    if (blob->find('/') != std::string::npos || blob->find('\\') != std::string::npos ||
        *blob == "." || *blob == "..") {
        throw FormatError("saved image record names a bad blob");
    }
    const QString path = blobPath(*blob);
    if (!fileExists(path)) return std::nullopt;
    // A record without a readable "nextCheck" is still usable: the time stays empty and the cache
    // serves the copy as due.
    const std::optional<int64_t> next = parseNextCheck(meta.value("nextCheck", Json()));
    return RemoteImageRecord{path, std::move(meta), next};
}

// Each write shifts the blobs by one generation. If the record names blob B with previous blob A,
// storing C leaves a record with blob C and previous blob B, and A is deleted. A path to B handed
// out before the write thus still leads to a file afterwards.
QCoro::Task<RemoteImageRecord> RemoteImageStore::write(std::string url, std::string bytes,
                                                       Json meta) {
    std::optional<RemoteImageRecord> old;
    try {
        old = read(url);
    } catch (const std::exception&) {
        // A damaged old record must not block a new copy. It counts as absent, so the new record
        // names no previous blob and nothing of the old one is deleted.
        old.reset();
    }
    Json next = meta.is_object() ? meta : Json::object();
    const std::string name = toUtf8(QUuid::createUuid().toString(QUuid::WithoutBraces));
    next["blob"] = name;
    if (old) {
        if (auto oldBlob = textMember(old->meta, "blob")) next["previousBlob"] = *oldBlob;
    }
    const QString path = blobPath(name);
    auto writing = writeBytesAtomically(path, std::move(bytes));
    co_await std::move(writing);
    auto saving = saveMeta(url, next);
    co_await std::move(saving);
    // Deletion comes last because the old record on disk still names this blob until the new one
    // is saved. If either write above throws, this step is not reached and the old record keeps
    // both its blobs.
    if (old) {
        if (auto previous = textMember(old->meta, "previousBlob")) {
            if (previous->find('/') == std::string::npos) removeFileQuietly(blobPath(*previous));
        }
    }
    co_return RemoteImageRecord{path, next, parseNextCheck(next.value("nextCheck", Json()))};
}

QCoro::Task<void> RemoteImageStore::saveMeta(std::string url, Json meta) {
    // Forgotten first: a failed write must not leave a remembered record the file lacks.
    m_known.erase(url);
    const std::string text = meta.dump();
    auto writing = writeFileAtomically(recordPath(url), toQString(text));
    co_await std::move(writing);
    if (auto blob = textMember(meta, "blob")) {
        // Parsed before `meta` is moved into the remembered record. The new record is remembered
        // only now, after the file was written.
        const std::optional<int64_t> next = parseNextCheck(meta.value("nextCheck", Json()));
        m_known[url] = RemoteImageRecord{blobPath(*blob), std::move(meta), next};
    }
}

// The blob names stand only in the record, so it is read before it is deleted. When it does not
// parse, the record alone is removed.
QCoro::Task<void> RemoteImageStore::forget(std::string url) {
    m_known.erase(url);
    std::optional<Json> meta;
    QFile file(recordPath(url));
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray text = file.readAll();
        // Closed before the removal below, since Windows does not delete a file that is still
        // open.
        file.close();
        try {
            meta = parseJson(std::string_view(text.constData(), size_t(text.size())));
        } catch (const std::exception&) {
            meta.reset();
        }
    }
    // The record goes before its blobs, so an interruption between the two leaves unnamed blobs
    // and not a record pointing at nothing.
    removeFileQuietly(recordPath(url));
    if (meta) {
        for (const char* key : {"blob", "previousBlob"}) {
            auto name = textMember(*meta, key);
            if (name && name->find('/') == std::string::npos && *name != "." && *name != "..") {
                removeFileQuietly(blobPath(*name));
            }
        }
    }
    co_return;
}

// ---- Probe and fetcher ----------------------------------------------------------------------

QCoro::Task<void> probeImageDecodes(Clock& clock, std::string bytes) {
    bool ok = false;
    try {
        auto probing = withTimeLimit<bool>(clock, kProbeTimeoutMs, runProbe(std::move(bytes)),
                                           "image decode probe");
        ok = co_await std::move(probing);
    } catch (const TimeoutError&) {
        // Running out of time counts as not decoding, so the caller sees the same refusal for
        // both. Other errors pass through unchanged.
        ok = false;
    }
    if (!ok) throw RemoteImageRefusedError("Image does not decode");
}

RemoteImageFetcher::RemoteImageFetcher(std::unique_ptr<HttpClient> client)
    : m_client(std::move(client)) {}

QCoro::Task<HttpResponse> RemoteImageFetcher::get(std::string url, HeaderList headers) {
    // Since this is a coroutine, the ArgumentError reaches the caller when it awaits the task.
    const std::optional<Uri> uri = Uri::parse(url);
    if (!uri || (uri->scheme != "http" && uri->scheme != "https") || uri->host.empty()) {
        throw ArgumentError("Remote images load only from http and https addresses");
    }
    if (m_refresher) {
        auto refreshing = m_refresher(url);
        url = co_await std::move(refreshing);
    }
    HttpRequest request;
    request.method = "GET";
    request.url = std::move(url);
    request.headers = std::move(headers);
    request.timeoutMs = kResponseTimeoutMs;
    auto sending = m_client->send(std::move(request));
    HttpResponse response = co_await std::move(sending);
    co_return response;
}

// ---- Cache --------------------------------------------------------------------------------

RemoteImageCache::RemoteImageCache(QString supportDirectory, Clock& clock,
                                   std::unique_ptr<HttpClient> client)
    : m_clock(clock),
      m_store(supportDirectory + QLatin1Char('/') + QLatin1String(kRemoteImageFolder)),
      m_fetcher(std::move(client)) {}

namespace {

// A refresh resumes when its answer arrives, and the cache may have been closed by then (its
// window went): the work stops there and touches nothing of it.
void requireOpen(const QPointer<RemoteImageCache>& cache) {
    // The pointer is null once the cache is destroyed, so it is tested before isClosed() is called
    // on it.
    if (!cache || cache->isClosed()) throw StateError(QStringLiteral("the image cache was closed"));
}

}  // namespace

RemoteImageCache::~RemoteImageCache() { endWaits(); }

void RemoteImageCache::close() {
    // Set before the waits end, because a coroutine resumed by them looks at this flag to learn
    // that it must stop.
    m_closed = true;
    endWaits();
}

void RemoteImageCache::endWaits() {
    // A waiter only ever resumes through these results: left unsettled, its coroutine (and the
    // view's load above it, which holds the cache) would stay suspended and never be freed.
    const std::exception_ptr closed =
        std::make_exception_ptr(StateError(QStringLiteral("the image cache was closed")));
    // The queue is moved to a local first: a resumed waiter may reach the member again, and that
    // must not disturb the loop. The clear() is needed because a moved-from container has no
    // guaranteed content.
    std::deque<std::shared_ptr<SharedResult<bool>>> waiting = std::move(m_waiting);
    m_waiting.clear();
    for (const auto& waiter : waiting) waiter->fail(closed);
    std::map<std::string, std::shared_ptr<SharedResult<RemoteImageFile>>> pending =
        std::move(m_pending);
    m_pending.clear();
    for (const auto& [url, shared] : pending) shared->fail(closed);
}

// Gives the stored time even when it has passed; the caller compares it with the clock.
std::optional<int64_t> RemoteImageCache::retryAt(const std::string& url) const {
    for (const auto& [key, at] : m_retryAt) {
        if (key == url) return at;
    }
    return std::nullopt;
}

void RemoteImageCache::setRetryAt(const std::string& url, int64_t atMs) {
    if (m_retryAt.size() >= size_t(kMaxRetryEntries)) m_retryAt.pop_front();
    for (auto& [key, at] : m_retryAt) {
        if (key == url) {
            at = atMs;
            return;
        }
    }
    m_retryAt.emplace_back(url, atMs);
}

void RemoteImageCache::eraseRetry(const std::string& url) {
    std::erase_if(m_retryAt, [&](const auto& entry) { return entry.first == url; });
}

// The generation rises and the signal goes out even when the predicate picked no entry.
void RemoteImageCache::clearRetries(const std::function<bool(const std::string&)>& pick) {
    std::erase_if(m_retryAt, [&](const auto& entry) { return pick(entry.first); });
    ++m_retryGeneration;
    emit retryGenerationChanged(m_retryGeneration);
}

QCoro::Task<void> RemoteImageCache::getFileStream(std::string url, HeaderList headers,
                                                  FileListener onFile) {
    requireOpen(QPointer<RemoteImageCache>(this));
    std::optional<RemoteImageRecord> record;
    try {
        // A record that cannot be read is logged and then treated as no saved copy, so the picture
        // is fetched anew.
        record = m_store.read(url);
    } catch (const std::exception& e) {
        log(kLogTag, "Cannot read saved image: " + errorTypeName(e));
        record.reset();
    }

    if (record) {
        const int64_t now = m_clock.nowMs();
        const std::optional<int64_t> next = record->nextCheckMs;
        // A copy without a known next check is reported as due now. A listener answering false
        // ends the stream here, before any refresh starts, even if the copy is overdue.
        if (!onFile(RemoteImageFile{record->blobPath, next.value_or(now)})) co_return;
        // The retry wait below is looked at only without a saved copy. With one, the record's own
        // next check does that job, and a failed refresh moves it on.
        if (next && *next > now) co_return;
    } else if (auto at = retryAt(url); at && *at > m_clock.nowMs()) {
        throw RemoteImageRefusedError("Image refresh is waiting to retry");
    }

    std::shared_ptr<SharedResult<RemoteImageFile>> pending;
    if (auto it = m_pending.find(url); it != m_pending.end()) {
        pending = it->second;
    } else {
        pending = std::make_shared<SharedResult<RemoteImageFile>>();
        // Registered before the runner starts, because a QCoro task runs at once up to its first
        // suspension. A refresh that ends without suspending then still finds its entry to remove.
        m_pending[url] = pending;
        // The lambda captures nothing and takes all it needs as parameters: they are copied into
        // the coroutine's frame, while captures would die with the lambda object at the end of
        // this block.
        auto runner = [](QPointer<RemoteImageCache> self, std::string key,
                         std::optional<RemoteImageRecord> saved, HeaderList sent,
                         std::shared_ptr<SharedResult<RemoteImageFile>> shared)
            -> QCoro::Task<void> {
            std::optional<RemoteImageFile> file;
            std::exception_ptr error;
            try {
                auto refreshing = self->limitedRefresh(key, std::move(saved), std::move(sent));
                file = co_await std::move(refreshing);
            } catch (...) {
                error = std::current_exception();
            }
            // The entry is removed before the result is settled, so a stream asked for by a
            // resumed waiter does not join a finished refresh. The comparison makes sure that only
            // this runner's own entry goes.
            if (self) {
                auto entry = self->m_pending.find(key);
                if (entry != self->m_pending.end() && entry->second == shared) {
                    self->m_pending.erase(entry);
                }
            }
            if (file) {
                shared->resolve(*file);
            } else {
                shared->fail(error);
            }
        };
        // QCoro keeps the running coroutine alive after its Task handle is dropped.
        (void)runner(QPointer<RemoteImageCache>(this), url, record, std::move(headers), pending);
    }

    std::optional<RemoteImageFile> fresh;
    // The error is kept for later because the handling below awaits a save, and C++ allows no
    // co_await inside a catch block.
    std::exception_ptr failure;
    const QPointer<RemoteImageCache> self(this);
    try {
        fresh = co_await *pending;
    } catch (...) {
        failure = std::current_exception();
    }
    // Closed meanwhile: its owner and the listener's screen are gone, nobody waits for the answer.
    if (!self || m_closed) co_return;
    if (fresh) {
        eraseRetry(url);
        (void)onFile(*fresh);
        co_return;
    }

    // Every stream that waited for the failed refresh comes through here. A failure at 12:00 sets
    // the next attempt to 12:05, both in the retry list and, when there is a saved copy, in its
    // record.
    const int64_t retryTime = m_clock.nowMs() + kRetryDelayMs;
    setRetryAt(url, retryTime);
    // Without a saved copy the listener has received nothing, so the caller gets the refresh's
    // error. With one, the failure is only logged and the stream ends normally.
    if (!record) std::rethrow_exception(failure);
    Json meta = record->meta;
    // Only the next check changes; the blob names and the ETag stay, so the next refresh can still
    // be conditional.
    meta["nextCheck"] = nextCheckText(retryTime);
    try {
        auto saving = m_store.saveMeta(url, std::move(meta));
        co_await std::move(saving);
    } catch (const std::exception&) {
        // The saved copy stays usable; the next stream simply finds it due again.
    }
    std::string kind = "unknown";
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        kind = errorTypeName(e);
    } catch (...) {
    }
    log(kLogTag, "Refresh failed; keeping saved image: " + kind);
}

// Returns once the caller owns a slot. With 4 refreshes active the fifth queues up, and it does
// not raise the count when it resumes, because releaseSlot hands it a slot already counted. When
// the cache closes, the wait ends with an error and no slot is owned.
QCoro::Task<void> RemoteImageCache::acquireSlot() {
    // Nothing would ever hand a slot to a waiter of a closed cache.
    requireOpen(QPointer<RemoteImageCache>(this));
    if (m_active < kMaxActiveRefreshes) {
        ++m_active;
        co_return;
    }
    auto waiter = std::make_shared<SharedResult<bool>>();
    m_waiting.push_back(waiter);
    (void)co_await *waiter;
}

void RemoteImageCache::releaseSlot() {
    if (!m_waiting.empty()) {
        // The first waiter takes over this slot: the count stays.
        std::shared_ptr<SharedResult<bool>> next = m_waiting.front();
        m_waiting.pop_front();
        next->resolve(true);
        return;
    }
    // Reached only with nobody waiting, so the slot becomes free.
    --m_active;
}

// Wraps refresh in a slot. An error from acquireSlot leaves directly, since there is no slot to
// give back; an error from refresh is held until the slot is released and is then thrown again.
QCoro::Task<RemoteImageFile> RemoteImageCache::limitedRefresh(
    std::string url, std::optional<RemoteImageRecord> record, HeaderList headers) {
    const QPointer<RemoteImageCache> self(this);
    auto acquiring = acquireSlot();
    co_await std::move(acquiring);
    // From here the slot is this refresh's, and it is handed on however the refresh ends (also
    // when the cache closed meanwhile): a refresh waiting for it would otherwise wait for ever.
    if (self && m_closed) releaseSlot();
    requireOpen(self);
    std::optional<RemoteImageFile> file;
    std::exception_ptr error;
    try {
        auto refreshing = refresh(std::move(url), std::move(record), std::move(headers));
        file = co_await std::move(refreshing);
    } catch (...) {
        error = std::current_exception();
    }
    if (self) releaseSlot();
    // Comes after the release and before the result is used: a cache closed during the refresh
    // reports that, whatever the refresh itself brought.
    requireOpen(self);
    if (!file) std::rethrow_exception(error);
    co_return *file;
}

QCoro::Task<RemoteImageFile> RemoteImageCache::refresh(std::string url,
                                                       std::optional<RemoteImageRecord> record,
                                                       HeaderList headers) {
    // Only a saved copy makes the request conditional. Sent without one, the header could bring a
    // 304 with no picture to show for it.
    if (record) {
        if (auto etag = textMember(record->meta, "etag")) headers.emplace_back("If-None-Match", *etag);
    }
    const QPointer<RemoteImageCache> self(this);
    HttpResponse response;
    try {
        auto getting = m_fetcher.get(url, std::move(headers));
        response = co_await std::move(getting);
    } catch (const HttpBodyTooLargeError&) {
        // The client stopped the transfer itself; the error is turned into the one the size check
        // below gives, so callers see a single kind for oversized pictures.
        throw RemoteImageRefusedError("Remote image exceeds 32 MiB");
    }
    requireOpen(self);
    const int64_t now = m_clock.nowMs();
    const int64_t next = nextCheckFor(response.header("cache-control"), now, now);

    // The picture is unchanged: the blob and its ETag stay, only the next check is saved, and no
    // body is probed.
    if (response.status == 304 && record) {
        Json meta = record->meta;
        meta["nextCheck"] = nextCheckText(next);
        auto saving = m_store.saveMeta(url, std::move(meta));
        co_await std::move(saving);
        co_return RemoteImageFile{record->blobPath, next};
    }
    if (response.status != 200) throw RemoteImageStatusError(response.status, url);

    // Checked here as well because a client from the maker need not have the limit that the
    // platform client is given. 33 554 432 bytes still pass, one more is refused.
    if (int64_t(response.body.size()) > kMaxRemoteImageBytes) {
        throw RemoteImageRefusedError("Remote image exceeds 32 MiB");
    }
    // The probe gets a copy of the body, since the original is still needed for the write below.
    // Nothing is stored before it succeeds, so an undecodable answer leaves the saved copy alone.
    auto probing = probeImageDecodes(m_clock, response.body);
    co_await std::move(probing);
    requireOpen(self);
    Json meta = Json::object();
    meta["nextCheck"] = nextCheckText(next);
    if (auto etag = response.header("etag")) {
        meta["etag"] = *etag;
    } else {
        // Without an ETag the next refresh has nothing to send as If-None-Match and fetches the
        // whole picture.
        meta["etag"] = nullptr;
    }
    auto writing = m_store.write(url, std::move(response.body), std::move(meta));
    RemoteImageRecord stored = co_await std::move(writing);
    co_return RemoteImageFile{stored.blobPath, next};
}

QCoro::Task<void> RemoteImageCache::forget(std::string url) {
    // A refresh still running would write the copy back after it was deleted, so its end is
    // awaited first, whether it succeeds or fails.
    if (auto it = m_pending.find(url); it != m_pending.end()) {
        std::shared_ptr<SharedResult<RemoteImageFile>> pending = it->second;
        const QPointer<RemoteImageCache> self(this);
        try {
            (void)co_await *pending;
        } catch (...) {
            // Its failure is no concern of the forget.
        }
        requireOpen(self);
    }
    eraseRetry(url);
    auto forgetting = m_store.forget(url);
    co_await std::move(forgetting);
}

QCoro::Task<RemoteImageFile> RemoteImageCache::storeFresh(std::string url, std::string bytes) {
    if (int64_t(bytes.size()) > kMaxRemoteImageBytes) {
        throw RemoteImageRefusedError("Remote image exceeds 32 MiB");
    }
    // The size is checked before the probe, so oversized bytes never reach the decoder. The probe
    // suspends, hence the check for a closed cache before the clock and the store are used.
    const QPointer<RemoteImageCache> self(this);
    auto probing = probeImageDecodes(m_clock, bytes);
    co_await std::move(probing);
    requireOpen(self);
    const int64_t next = m_clock.nowMs() + kMaxNextCheckMs;
    Json meta = Json::object();
    meta["nextCheck"] = nextCheckText(next);
    meta["etag"] = nullptr;
    auto writing = m_store.write(std::move(url), std::move(bytes), std::move(meta));
    RemoteImageRecord stored = co_await std::move(writing);
    co_return RemoteImageFile{stored.blobPath, next};
}

// Answers regardless of whether the copy is due, and starts no refresh. A damaged record counts as
// no file.
std::optional<QString> RemoteImageCache::savedFile(const std::string& url) const {
    try {
        if (auto record = m_store.read(url)) return record->blobPath;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// ---- Provider and helpers -----------------------------------------------------------------

const state::Provider<std::shared_ptr<RemoteImageCache>> avatarCacheManagerProvider{
    "avatarCacheManagerProvider", [](state::Ref& ref) {
        const std::shared_ptr<ImageAssetStoreRegistry> registry =
            ref.read(imageStoreRegistryProvider);
        Clock* clock = ref.read(systems::clockProvider);
        const HttpClientMaker maker = ref.read(httpClientMakerProvider);
        // Both an empty maker and one that returns null lead to the platform client, so the
        // fetcher gets the non-null client it requires.
        std::unique_ptr<HttpClient> client = maker ? maker() : nullptr;
        // The platform client's own limit cuts an oversized picture off while it arrives.
        if (!client) client = std::make_unique<PlatformHttpClient>(kMaxRemoteImageBytes);
        auto cache = std::make_shared<RemoteImageCache>(registry->supportDirectory(), *clock,
                                                        std::move(client));
        // A download may hold the cache after the container let it go (and with it the clock
        // it was given): closed, it stops at its next step.
        ref.onDispose([weak = std::weak_ptr<RemoteImageCache>(cache)] {
            if (auto held = weak.lock()) held->close();
        });
        return cache;
    }};

// Takes the cache by shared pointer, which keeps it alive in this coroutine's frame until the
// download ends. The listener stops after its first file, so a saved copy is returned without a
// refresh even when it is due.
QCoro::Task<QString> downloadThroughAvatarCache(std::shared_ptr<RemoteImageCache> cache,
                                                std::string url, HeaderList headers) {
    std::optional<QString> first;
    // The listener writes to `first` by reference. That holds because this frame, and `first` with
    // it, lasts until the stream has been awaited.
    auto streaming = cache->getFileStream(std::move(url), std::move(headers),
                                          [&first](const RemoteImageFile& f) {
        first = f.path;
        return false;
    });
    co_await std::move(streaming);
    // Reached when the stream ended without an error and without a file, as it does when the cache
    // closes while the stream waits for a refresh.
    if (!first) throw StateError(QStringLiteral("the image cache gave no file"));
    co_return *first;
}

}  // namespace tambrel::images

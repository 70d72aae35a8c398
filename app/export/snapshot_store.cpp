/*
 * Keeps one folder of gzipped snapshots per namespace, beside an index file that lists them. A
 * write reads the list, picks a free id, compresses the text on a worker thread, gives up if the
 * digest is already listed, and stores the snapshot file before the index. Reading is also where
 * repair happens: an index that cannot be parsed is renamed and a new one is built from the
 * folder's files, so a plain listing may write to disk. Nothing is cached between calls; writing,
 * pruning and lastSavedAt all start from list(), whose order they rely on.
 */
#include "export/snapshot_store.h"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrent>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <algorithm>
#include <charconv>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/text.h"
#include "export/gzip_codec.h"

namespace tambrel::exporting {
namespace {

constexpr char kTag[] = "snapshots";
// Used both to name snapshot files and to find them again when an index is rebuilt, so changing it
// would hide files saved under the old suffix.
const QString kFileSuffix = QStringLiteral(".json.gz");

// A snapshot index never holds more than a few thousand short entries.
constexpr qint64 kMaxIndexBytes = qint64{64} * 1024 * 1024;

// True only if the whole text is one decimal int64_t. "1700000000000" passes; "12a" fails because
// parsing stops before the end, and a string of twenty nines fails as out of range.
// recordsFromFiles relies on that range check: std::stoll cannot throw for an id accepted here.
bool isDecimal(const std::string& text) {
    if (text.empty()) return false;
    int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && ptr == text.data() + text.size();
}

// The entries of an index file; throws for a file that cannot be read or is not an index.
std::vector<Json> parseIndexFile(QFile& file) {
    // Checked before readAll, so an oversized file is refused without being loaded into memory.
    if (file.size() > kMaxIndexBytes) throw FormatError("the index is too large");
    const QByteArray bytes = file.readAll();
    // readAll returns whatever it got before a failure, so the error state is what tells a cut-off
    // read from a complete one.
    if (file.error() != QFileDevice::NoError) {
        throw FileSystemError(file.errorString(), file.fileName());
    }
    std::vector<Json> entries;
    // A blank file counts as an index without entries, not as a broken one, so it starts no
    // rebuild.
    if (bytes.trimmed().isEmpty()) return entries;
    const Json document = parseJson(std::string_view(bytes.constData(), size_t(bytes.size())));
    if (!document.is_object()) throw FormatError("the index is not a JSON object");
    const auto list = document.find("entries");
    if (list == document.end() || !list->is_array()) {
        throw FormatError("the index has no \"entries\" list");
    }
    for (const Json& entry : *list) {
        // Dropped one at a time: throwing here would make readIndex set the whole index aside for
        // a single bad entry.
        if (entry.is_object()) entries.push_back(entry);
    }
    return entries;
}

// Rows for the snapshot files of a folder whose index was lost. Ids that are save times keep
// their time and thin as automatic snapshots; any other id was named by the user (a kept
// snapshot), so it is listed as kept and never thinned away.
std::vector<SnapshotRecord> recordsFromFiles(const QString& directory) {
    std::vector<SnapshotRecord> records;
    // index.json and its set-aside copies do not end in the suffix, so the pattern leaves them
    // out.
    const QFileInfoList files =
        QDir(directory).entryInfoList({QStringLiteral("*") + kFileSuffix}, QDir::Files);
    for (const QFileInfo& info : files) {
        QString stem = info.fileName();
        stem.chop(kFileSuffix.size());
        if (stem.isEmpty()) continue;
        SnapshotRecord record;
        record.id = toUtf8(stem);
        if (isDecimal(record.id)) {
            record.savedAtMillis = std::stoll(record.id);
        } else {
            record.origin = SnapshotOrigin::Kept;
            // A name that is not a number gives no time, so the save time comes from the file's
            // last modification.
            record.savedAtMillis = info.lastModified().toMSecsSinceEpoch();
        }
        // The files are not opened here, so the title is a fixed word and the size is the
        // compressed size on disk.
        record.title = "Snapshot";
        record.sizeBytes = info.size();
        records.push_back(std::move(record));
    }
    std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
        return a.savedAtMillis > b.savedAtMillis;
    });
    return records;
}

}  // namespace

SnapshotStore::SnapshotStore(QString supportDirectory)
    : m_supportDirectory(std::move(supportDirectory)) {
    // Resolved once, at construction. Qt builds this path from the organization and application
    // names, so those must be set before a store is made without a folder.
    if (m_supportDirectory.isEmpty()) {
        m_supportDirectory = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    }
}

// Only the namespace goes into the path: addresses that differ just in their subspace share one
// folder and one index.
QString SnapshotStore::directoryFor(const WillowAddress& address) const {
    return m_supportDirectory + QStringLiteral("/snapshots/") +
           QString::fromStdString(address.namespace_hex());
}

QString SnapshotStore::indexFile(const WillowAddress& address) const {
    return directoryFor(address) + QStringLiteral("/index.json");
}

QString SnapshotStore::fileFor(const WillowAddress& address, const std::string& id) const {
    return directoryFor(address) + QLatin1Char('/') + toQString(id) + kFileSuffix;
}

// A missing index means no snapshots and starts no rebuild. The recovery stands after the catch
// block because C++ does not allow co_await inside a handler: the handler only logs, and control
// then falls through to the rename and rebuild.
QCoro::Task<std::vector<Json>> SnapshotStore::readIndex(WillowAddress address) const {
    const QString path = indexFile(address);
    QFile file(path);
    if (!file.exists()) co_return std::vector<Json>{};
    try {
        if (!file.open(QIODevice::ReadOnly)) {
            throw FileSystemError(file.errorString(), path);
        }
        std::vector<Json> entries = parseIndexFile(file);
        co_return entries;
    } catch (const std::exception& e) {
        log(LogLevel::Warning, kTag,
            "index unreadable for " + address.namespace_hex() + ": " + e.what());
    }
    // Closed before the rename, since Windows does not normally let an open file be renamed.
    file.close();
    // Set the broken file aside (never overwrite what could not be read) and list the files.
    const QString aside = path + QStringLiteral(".unreadable-") +
                          QString::number(QDateTime::currentMSecsSinceEpoch());
    // QFile::rename fails if the target exists instead of replacing it, so an earlier set-aside
    // copy is not lost either.
    if (!QFile::rename(path, aside)) {
        // Never write over an index that could not be read: the caller fails instead.
        throw FileSystemError(
            QStringLiteral("the unreadable snapshot index could not be set aside"), path);
    }
    std::vector<SnapshotRecord> rebuilt = recordsFromFiles(directoryFor(address));
    std::vector<Json> entries;
    // Made before the records are moved into writeIndex. These rows are also the result, so if the
    // index write fails the caller still gets the rebuilt list.
    for (const SnapshotRecord& record : rebuilt) entries.push_back(snapshotRecordToJson(record));
    try {
        co_await writeIndex(address, std::move(rebuilt));
    } catch (const std::exception& e) {
        log(LogLevel::Warning, kTag,
            "index rebuild failed for " + address.namespace_hex() + ": " + e.what());
    }
    co_return entries;
}

QCoro::Task<std::vector<SnapshotRecord>> SnapshotStore::list(WillowAddress address) const {
    const std::vector<Json> entries = co_await readIndex(address);
    std::vector<SnapshotRecord> records;
    for (const Json& entry : entries) {
        if (auto record = snapshotRecordFromJson(entry)) records.push_back(std::move(*record));
    }
    // The index order is not trusted to be by time, since snapshots can be filed with an older
    // nowMs than those already listed.
    std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
        return a.savedAtMillis > b.savedAtMillis;
    });
    co_return records;
}

// Replaces the whole index with the given records in the given order. A record the caller leaves
// out is no longer listed, so a change must pass back everything that should stay.
QCoro::Task<void> SnapshotStore::writeIndex(WillowAddress address,
                                            std::vector<SnapshotRecord> records) const {
    Json entries = Json::array();
    for (const SnapshotRecord& record : records) entries.push_back(snapshotRecordToJson(record));
    Json document = Json::object();
    document["entries"] = std::move(entries);
    co_await writeBytesAtomically(indexFile(address), document.dump());
}

QCoro::Task<std::optional<int64_t>> SnapshotStore::lastSavedAt(WillowAddress address) const {
    const std::vector<SnapshotRecord> records = co_await list(address);
    if (records.empty()) co_return std::nullopt;
    const int64_t newest = records.front().savedAtMillis;
    co_return newest;
}

QCoro::Task<std::optional<SnapshotRecord>> SnapshotStore::writeAuto(WillowAddress address,
                                                                    int64_t nowMs,
                                                                    std::string documentText,
                                                                    std::string title) const {
    // The empty optional says that no record is known, so the worker makes one from the text.
    auto writing = writeAutoWith(std::move(address), nowMs, std::move(documentText),
                                 std::move(title), {}, SnapshotOrigin::Auto);
    co_return co_await std::move(writing);
}

QCoro::Task<std::optional<SnapshotRecord>> SnapshotStore::writeAuto(WillowAddress address,
                                                                    int64_t nowMs,
                                                                    std::string documentText,
                                                                    SnapshotRecord known,
                                                                    SnapshotOrigin origin) const {
    // Copied first because known is moved in the same argument list, where the order of evaluation
    // is not fixed.
    std::string title = known.title;
    auto writing = writeAutoWith(std::move(address), nowMs, std::move(documentText),
                                 std::move(title), std::move(known), origin);
    co_return co_await std::move(writing);
}

QCoro::Task<std::optional<SnapshotRecord>> SnapshotStore::writeAutoWith(
    WillowAddress address, int64_t nowMs, std::string documentText, std::string title,
    std::optional<SnapshotRecord> known, SnapshotOrigin origin) const {
    std::vector<SnapshotRecord> existing = co_await list(address);
    auto taken = [&](const std::string& candidate) {
        return std::any_of(existing.begin(), existing.end(),
                           [&](const SnapshotRecord& r) { return r.id == candidate; });
    };
    std::string id = std::to_string(nowMs);
    // Keeps ids unique within the list: if 1800000000000 is taken, c = 0 tries 1800000000001 and c
    // = 1 then tries 1800000000002. Only the id moves on; the save time stays nowMs.
    for (int64_t c = 0; taken(id); ++c) id = std::to_string(nowMs + 1 + c);

    // The result is shared so that taking it from the future copies no bytes on this thread.
    QFuture<std::shared_ptr<EncodedSnapshot>> encoding = QtConcurrent::run(
        [origin](int64_t ms, std::string snapshotId, std::string text, std::string name,
                 std::optional<SnapshotRecord> record) {
            if (!record) {
                return std::make_shared<EncodedSnapshot>(encodeSnapshotInBackground(
                    ms, std::move(snapshotId), std::move(text), origin, std::move(name)));
            }
            auto out = std::make_shared<EncodedSnapshot>();
            out->gzip = gzipBytes(text, 6);
            // A known record brings its title, digest and counts, so the text is only compressed.
            // The four fields set below belong to this write and replace whatever known held.
            out->record = std::move(*record);
            out->record.id = std::move(snapshotId);
            out->record.savedAtMillis = ms;
            out->record.origin = origin;
            out->record.sizeBytes = static_cast<int64_t>(out->gzip.size());
            return out;
        },
        nowMs, id, std::move(documentText), std::move(title), std::move(known));
    const std::shared_ptr<EncodedSnapshot> shared = co_await encoding;
    EncodedSnapshot& encoded = *shared;
    // Compared with every listed record, not just the newest: after snapshots of texts A and B,
    // text A again is not written. The check waits for the encoding because, without a known
    // record, the digest does not exist earlier.
    const bool duplicate =
        std::any_of(existing.begin(), existing.end(),
                    [&](const SnapshotRecord& r) { return r.digest == encoded.record.digest; });
    if (duplicate) co_return std::nullopt;
    try {
        // The file goes first and the index second, so a failed write here leaves no row that
        // names a missing file.
        co_await writeBytesAtomically(fileFor(address, id), std::move(encoded.gzip));
    } catch (const std::exception& e) {
        log(LogLevel::Warning, kTag,
            "write failed for " + address.namespace_hex() + ": " + e.what());
        // Passed on: "nothing written" means "nothing new to keep", and a person who asked for
        // this snapshot must not be told it was already there.
        throw;
    }
    // In front, so that among equal save times the later write is listed first; the stable sort in
    // list() keeps that order.
    existing.insert(existing.begin(), encoded.record);
    co_await writeIndex(address, std::move(existing));
    SnapshotRecord written = encoded.record;
    co_return written;
}

QCoro::Task<int> SnapshotStore::prune(WillowAddress address, int64_t nowMs) const {
    const std::vector<SnapshotRecord> records = co_await list(address);
    ThinResult thinned = thinSnapshots(records, nowMs);
    // With nothing to drop, the index file is not rewritten.
    if (thinned.dropped.empty()) co_return 0;
    for (const SnapshotRecord& record : thinned.dropped) deleteSnapshot(address, record.id);
    co_await writeIndex(address, std::move(thinned.kept));
    const int count = static_cast<int>(thinned.dropped.size());
    co_return count;
}

// Removes only the file. The index row is left to the caller: prune drops it by writing back the
// kept records. A file that is already gone counts as done.
void SnapshotStore::deleteSnapshot(const WillowAddress& address, const std::string& id) const {
    QFile file(fileFor(address, id));
    if (!file.exists()) return;
    if (!file.remove()) {
        log(LogLevel::Warning, kTag, "delete failed for " + id + ": " + toUtf8(file.errorString()));
    }
}

}  // namespace tambrel::exporting

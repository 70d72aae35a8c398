#include "persistence/graph_persistence.h"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrent>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>
#include <exception>
#include <utility>

#include "base/file_system.h"
#include "core/async/on_worker.h"
#include "core/async/release_on_worker.h"
#include "core/atomic_file.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/text.h"
#include "persistence/legacy_graph_json.h"
#include "persistence/store_tables.h"

namespace tambrel::persistence {

namespace {

constexpr const char* kLogTag = "GraphPersistence";
constexpr const char* kErrorScope = "graph_persistence";
constexpr const char* kIndexFileName = "index.json";
constexpr const char* kGraphFileName = "graph.willowdrop";
constexpr const char* kGraphJsonFileName = "graph.json";

[[noreturn]] void throwFileError(const base::Error& error, const std::string& path) {
    throw FileSystemError(QString::fromStdString(error.text), toQString(path),
                          error.code == base::ErrorCode::NotFound);
}

base::Bytes readWholeFile(base::FileSystem& fs, const std::string& path) {
    auto bytes = fs.read_file(path);
    if (!bytes.ok()) throwFileError(bytes.error(), path);
    return std::move(bytes).value();
}

std::string bytesAsText(const base::Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace

GraphPersistence::GraphPersistence(GraphPersistenceOptions options)
    : m_supportDirectory(options.supportDirectory.isEmpty() ? defaultSupportDirectory()
                                                            : std::move(options.supportDirectory)),
      m_fs(options.fileSystem ? options.fileSystem : &base::default_file_system()),
      m_clock(options.clock ? options.clock : &systemClock()),
      m_keystore(std::move(options.keystore)),
      m_encoder(options.encoder ? std::move(options.encoder) : backgroundDropEncoder()),
      m_fileBuffers(std::make_shared<FileBufferPool>(kKeptFileBufferMinimum, kSpareFileBuffers)) {}

GraphPersistence::~GraphPersistence() = default;

// ---- Paths ------------------------------------------------------------------------------------

QString GraphPersistence::defaultSupportDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString GraphPersistence::graphsDirectory() const { return m_supportDirectory + "/graphs"; }
QString GraphPersistence::indexFile() const {
    return graphsDirectory() + "/" + QLatin1String(kIndexFileName);
}
QString GraphPersistence::systemDirectory(const WillowAddress& address) const {
    return graphsDirectory() + "/" + toQString(address.namespace_hex());
}
QString GraphPersistence::dropFileFor(const WillowAddress& address) const {
    return systemDirectory(address) + "/" + QLatin1String(kGraphFileName);
}
QString GraphPersistence::graphJsonFileFor(const WillowAddress& address) const {
    return systemDirectory(address) + "/" + QLatin1String(kGraphJsonFileName);
}
QString GraphPersistence::legacyRootGraphFile() const { return m_supportDirectory + "/graph.json"; }

// ---- Write locks ------------------------------------------------------------------------------

bool GraphPersistence::isWriting(const std::string& namespaceHex) const {
    return m_writeLocks.count(namespaceHex) != 0;
}

void GraphPersistence::releaseLockIfIdle(const std::string& namespaceHex) {
    const auto it = m_writeLocks.find(namespaceHex);
    if (it != m_writeLocks.end() && !it->second->busy() && it->second->waiting() == 0) {
        m_writeLocks.erase(it);
    }
}

QCoro::Task<void> GraphPersistence::runLocked(std::string namespaceHex,
                                              std::function<QCoro::Task<void>()> job) {
    auto& slot = m_writeLocks[namespaceHex];
    if (!slot) slot = std::make_unique<SerialQueue>();
    SerialQueue* queue = slot.get();
    std::exception_ptr error;
    try {
        // A named task: g++ 12 mishandles the job argument inside a co_await expression.
        auto task = queue->run(std::move(job));
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    releaseLockIfIdle(namespaceHex);
    if (error) std::rethrow_exception(error);
}

QCoro::Task<void> GraphPersistence::runUnderAllLocks(std::vector<std::string> hexes, size_t index,
                                                     std::function<QCoro::Task<void>()> job) {
    if (index == hexes.size()) {
        auto task = job();
        co_await std::move(task);
        co_return;
    }
    const std::string hex = hexes[index];
    auto task = runLocked(
        hex, [this, hexes, index, job]() { return runUnderAllLocks(hexes, index + 1, job); });
    co_await std::move(task);
}

// ---- Saving -----------------------------------------------------------------------------------

std::shared_ptr<graph::WillowKeystoreInterface> GraphPersistence::keystore() const {
    std::shared_ptr<graph::WillowKeystoreInterface> keystore = m_keystore ? m_keystore() : nullptr;
    (void)graph::requireWillowKeystore(keystore);
    return keystore;
}

QCoro::Task<std::shared_ptr<const base::Bytes>> GraphPersistence::encodeDrop(
    ConstStorePtr store, WillowAddress address) {
    auto encoding = encodeFile(std::move(store), address);
    EncodedFile encoded = co_await std::move(encoding);
    co_return std::move(encoded.bytes);
}

QCoro::Task<GraphPersistence::EncodedFile> GraphPersistence::encodeFile(ConstStorePtr store,
                                                                        WillowAddress address) {
    const std::shared_ptr<graph::WillowKeystoreInterface> keystore = this->keystore();
    auto unlock = keystore->ensureUnlocked(address);
    co_await std::move(unlock);
    auto blobTask = keystore->keyBlob(address);
    base::SecretBytes blob = co_await std::move(blobTask);
    if (blob.size() < 32) {
        throw graph::WillowKeystoreException("corrupt key blob for " + address.key() + " (length " +
                                             std::to_string(blob.size()) + ")");
    }
    auto seed = std::make_shared<const base::SecretBytes>(blob.data(), 32);
    blob.wipe();

    const std::string stateKey = addressStateKey(address);
    // The first encoding after a load keeps the file's signatures of the entries still the same
    // (worked out beside the load; it has nearly always ended by the time a save comes).
    std::shared_ptr<const FileSignatures> fileSignatures;
    if (m_entryState.count(stateKey) == 0) {
        if (const auto it = m_fileSignatures.find(stateKey); it != m_fileSignatures.end()) {
            QFuture<std::shared_ptr<const FileSignatures>> pending = it->second;
            fileSignatures = co_await pending;
        }
    }
    const std::shared_ptr<const EncodedGraph>* oldCache = dropPayloadCache().find(*store);
    GraphEncodeJob job;
    job.items = snapshotGraph(*store);
    // Taken with the snapshot: the bytes are of the store as it is now, not as it is when the
    // write lands.
    WrittenFile source{store, store->version(), address.subspaceId, job.items.bookkeeping, 0};
    if (oldCache) job.payloadCache = *oldCache;
    job.namespaceId = address.namespaceId;
    job.subspaceId = address.subspaceId;
    job.seed = std::move(seed);
    if (const auto it = m_entryState.find(stateKey); it != m_entryState.end()) {
        job.previousState = it->second;
    } else {
        job.fileSignatures = fileSignatures;
    }
    job.startMicros = m_clock->nowMicros();
    job.fileBuffers = m_fileBuffers;

    auto encoding = m_encoder(std::move(job));
    GraphEncodeResult result = co_await std::move(encoding);

    // The caches of a large system hold a few hundred thousand entries: the replaced ones are
    // let go on a worker, not on the UI thread.
    std::vector<std::shared_ptr<const void>> replaced;
    if (const auto* current = dropPayloadCache().find(*store);
        current && *current != result.payloadCache) {
        replaced.push_back(*current);
    }
    dropPayloadCache().set(store, std::move(result.payloadCache));
    auto& state = m_entryState[stateKey];
    if (state && state != result.state) replaced.push_back(state);
    state = std::move(result.state);
    // Once the address has an entry state the file's signatures are not needed again. The
    // future goes first, so that the last hold on them is let go on the worker.
    m_fileSignatures.erase(stateKey);
    if (fileSignatures) replaced.push_back(std::move(fileSignatures));
    if (!replaced.empty()) releaseOnWorker(std::move(replaced));
    co_return EncodedFile{std::move(result.bytes), std::move(source)};
}

bool GraphPersistence::isUnchangedSinceWritten(const graph::InMemoryGraphStore& store,
                                               const WillowAddress& address) {
    const std::string hex = address.namespace_hex();
    const auto it = m_written.find(hex);
    if (it == m_written.end() || isWriting(hex) || m_failures.find(hex) != nullptr) return false;
    const WrittenFile& written = it->second;
    // The weak reference tells a new store at the same place in memory from the one written.
    const ConstStorePtr source = written.store.lock();
    if (source.get() != &store || written.version != store.version() ||
        written.subspaceId != address.subspaceId) {
        return false;
    }
    // Moved aside, deleted or replaced by something else since: written again. A replacement
    // of exactly the same size is not seen here (the file system reports no more than that).
    const base::Result<uint64_t> size = m_fs->file_size(dropFileFor(address).toStdString());
    if (!size.ok() || *size != written.size) return false;
    return written.bookkeeping == snapshotBookkeeping(store);
}

QCoro::Task<void> GraphPersistence::writeEncoded(std::shared_ptr<QCoro::Task<EncodedFile>> encoding,
                                                 WillowAddress address) {
    const std::string hex = address.namespace_hex();
    // Forgotten before the write: a write that fails part way leaves nothing known on disk.
    m_written.erase(hex);
    EncodedFile encoded = co_await std::move(*encoding);
    if (const GraphLoadFailure* failure = m_failures.find(hex);
        failure != nullptr && failure->kind != GraphLoadFailureKind::IdentityCollision &&
        m_fs->exists(dropFileFor(address).toStdString())) {
        throw GraphFileNotWrittenOverError(*failure);
    }
    encoded.source.size = encoded.bytes->size();
    // The bytes stay shared with the encoding, whose next save copies its unchanged runs from them.
    auto write = writeBytesAtomically(dropFileFor(address), std::move(encoded.bytes), m_fs);
    co_await std::move(write);
    m_written[hex] = std::move(encoded.source);
}

GraphPersistence::SaveInFlight::SaveInFlight(GraphPersistence& owner) : m_owner(owner) {
    ++m_owner.m_savesInFlight;
}

GraphPersistence::SaveInFlight::~SaveInFlight() {
    --m_owner.m_savesInFlight;
    m_owner.callSavesEndedIfIdle();
}

void GraphPersistence::whenSavesEnd(std::function<void()> ended) {
    m_savesEnded.push_back(std::move(ended));
    callSavesEndedIfIdle();
}

void GraphPersistence::callSavesEndedIfIdle() {
    if (m_savesInFlight != 0 || m_savesEnded.empty()) return;
    // From the event loop: a save's last frame never runs its waiters' code.
    std::weak_ptr<bool> alive = m_alive;
    QTimer::singleShot(0, QCoreApplication::instance(),
                       [alive, calls = std::exchange(m_savesEnded, {})] {
                           if (alive.expired()) return;
                           for (const auto& call : calls) call();
                       });
}

// The save is counted from its first line to its last, so that it counts before its first
// suspension: a window closed in the same turn as the click that started it sees it.
QCoro::Task<void> GraphPersistence::writeDropFile(ConstStorePtr store, WillowAddress address) {
    const SaveInFlight counted(*this);
    auto task = writeDropFileCounted(std::move(store), address);
    co_await std::move(task);
}

QCoro::Task<void> GraphPersistence::saveGraph(ConstStorePtr store, WillowAddress address) {
    const SaveInFlight counted(*this);
    auto task = saveGraphCounted(std::move(store), address);
    co_await std::move(task);
}

QCoro::Task<void> GraphPersistence::writeDropFileCounted(ConstStorePtr store,
                                                         WillowAddress address) {
    if (isUnchangedSinceWritten(*store, address)) co_return;
    // The encoding starts at once (the task runs up to its first suspension); the file write
    // waits for the namespace's earlier writes, so writes land in the order they were started.
    auto encoding = std::make_shared<QCoro::Task<EncodedFile>>(encodeFile(store, address));
    auto task = runLocked(address.namespace_hex(),
                          [this, encoding, address]() { return writeEncoded(encoding, address); });
    co_await std::move(task);
}

QCoro::Task<void> GraphPersistence::saveGraphCounted(ConstStorePtr store, WillowAddress address) {
    if (isUnchangedSinceWritten(*store, address)) {
        // No write of the namespace is pending, so this update follows all of its earlier ones.
        auto task = queueIndexUpdate(
            [address,
             summary = summaryToWrite(store, address)](std::vector<GraphIndexEntry> entries) {
                return mergeIndexSummary(std::move(entries), address, summary);
            },
            false);
        co_await std::move(task);
        co_return;
    }
    auto encoding = std::make_shared<QCoro::Task<EncodedFile>>(encodeFile(store, address));
    // The index update is queued while the write lock is still held, so index updates of one
    // namespace follow its file writes and deletions in lock order.
    auto indexUpdate = std::make_shared<std::optional<QCoro::Task<void>>>();
    auto task = runLocked(address.namespace_hex(),
                          [this, encoding, indexUpdate, store, address]() -> QCoro::Task<void> {
                              auto write = writeEncoded(encoding, address);
                              co_await std::move(write);
                              auto summarising = summaryToWriteOffThread(store, address);
                              Json summary = co_await std::move(summarising);
                              indexUpdate->emplace(updateIndexSummary(address, std::move(summary)));
                          });
    co_await std::move(task);
    if (*indexUpdate) co_await std::move(**indexUpdate);
}

// ---- Loading ----------------------------------------------------------------------------------

QCoro::Task<StorePtr> GraphPersistence::decodeOnWorker(
    std::function<std::unique_ptr<FileBytes>()> bytes, WillowAddress address, bool addressFile) {
    using Signatures = std::shared_ptr<const FileSignatures>;
    struct Outcome {
        std::shared_ptr<LoadedGraph> loaded;
        QFuture<Signatures> signatures;
        std::exception_ptr error;
    };
    QFuture<Outcome> future = QtConcurrent::run([bytes = std::move(bytes), address, addressFile] {
        Outcome outcome;
        try {
            std::shared_ptr<const FileBytes> data = bytes();
            outcome.loaded = std::make_shared<LoadedGraph>(loadGraphDrop(data->bytes(), address));
            if (addressFile) {
                // After the load, beside the rest of the start: the file's signatures, for the
                // first save of this run. Its walk over the whole file took a core and the
                // memory's bandwidth from the load when it ran beside it. It holds the bytes
                // until it ends.
                outcome.signatures = QtConcurrent::run(
                    [data, address] { return signaturesOfGraphFile(data->bytes(), address); });
            }
            // Nothing the store holds points into the file's bytes. A large file takes a while
            // to unmap or free: that goes on beside the rest of the load.
            releaseOnWorker(std::move(data));
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    Outcome outcome = co_await future;
    if (outcome.error) std::rethrow_exception(outcome.error);
    StorePtr store = adoptLoadedGraph(std::move(*outcome.loaded), address);
    if (addressFile) m_fileSignatures[addressStateKey(address)] = std::move(outcome.signatures);
    co_return store;
}

QCoro::Task<StorePtr> GraphPersistence::readDrop(base::Bytes bytes, WillowAddress address) {
    auto shared = std::make_shared<base::Bytes>(std::move(bytes));
    auto task =
        decodeOnWorker([shared] { return heldFileBytes(std::move(*shared)); }, address, false);
    StorePtr store = co_await std::move(task);
    co_return store;
}

QCoro::Task<StorePtr> GraphPersistence::readDropFile(WillowAddress address) {
    base::FileSystem* fs = m_fs;
    const std::string path = dropFileFor(address).toStdString();
    auto task = decodeOnWorker([fs, path] { return readFileBytes(*fs, path); }, address, true);
    StorePtr store = co_await std::move(task);
    co_return store;
}

QCoro::Task<StorePtr> GraphPersistence::readDropWithRetry(WillowAddress address) {
    const std::string hex = address.namespace_hex();
    auto fail = [&](GraphLoadFailureKind kind, std::string message, int attempts) {
        GraphLoadFailure failure{kind, hex, std::move(message), attempts};
        logError(kErrorScope, failure.toString());
        return GraphLoadFailureError(std::move(failure));
    };
    std::string lastError;
    for (int attempt = 1; attempt <= kDropReadAttempts; ++attempt) {
        std::exception_ptr error;
        try {
            auto read = readDropFile(address);
            StorePtr store = co_await std::move(read);
            co_return store;
        } catch (...) {
            error = std::current_exception();
        }
        const GraphLoadFailureKind kind = classifyGraphLoadError(error);
        lastError = errorMessage(error);
        if (kind != GraphLoadFailureKind::Unreadable) throw fail(kind, lastError, attempt);
        log(kLogTag, "Drop read " + hex + " attempt " + std::to_string(attempt) + "/" +
                         std::to_string(kDropReadAttempts) + " failed: " + lastError);
        if (attempt < kDropReadAttempts) co_await m_clock->delay(kDropRetryDelaysMs[attempt - 1]);
    }
    throw fail(GraphLoadFailureKind::Unreadable, lastError, kDropReadAttempts);
}

QCoro::Task<StorePtr> GraphPersistence::loadLegacyJson(WillowAddress address) {
    const std::string hex = address.namespace_hex();
    try {
        base::FileSystem* fs = m_fs;
        const std::string path = graphJsonFileFor(address).toStdString();
        QFuture<std::shared_ptr<Json>> future = QtConcurrent::run([fs, path] {
            const base::Bytes bytes = readWholeFile(*fs, path);
            // Capped in depth: the reader copies the properties it finds.
            return std::make_shared<Json>(parseJson(
                std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
        });
        const std::shared_ptr<Json> document = co_await future;
        StorePtr store = readLegacyGraphJson(*document);
        m_failures.clear(hex);
        co_return store;
    } catch (const std::exception& e) {
        log(kLogTag, "failed to load " + hex + ": " + e.what());
    } catch (...) {
        log(kLogTag, "failed to load " + hex + ": unknown error");
    }
    co_return StorePtr();
}

QCoro::Task<StorePtr> GraphPersistence::load(WillowAddress address) {
    const std::string hex = address.namespace_hex();
    // A save killed before its rename leaves its temporary behind, and nothing else ever
    // removes it: the ones earlier runs left go when the folder is opened.
    removeStaleTemporaries(systemDirectory(address), {kGraphFileName, kGraphJsonFileName}, m_fs);
    if (m_fs->exists(dropFileFor(address).toStdString())) {
        std::optional<GraphLoadFailure> failure;
        try {
            auto read = readDropWithRetry(address);
            StorePtr store = co_await std::move(read);
            m_failures.clear(hex);
            co_return store;
        } catch (const GraphLoadFailureError& e) {
            failure = e.failure();
        } catch (const std::exception& e) {
            failure = GraphLoadFailure{GraphLoadFailureKind::Unreadable, hex, e.what(), 1};
        }
        m_failures.record(std::move(*failure));
        co_return StorePtr();
    }
    if (!m_fs->exists(graphJsonFileFor(address).toStdString())) co_return StorePtr();
    auto legacy = loadLegacyJson(address);
    StorePtr store = co_await std::move(legacy);
    co_return store;
}

// ---- Index ------------------------------------------------------------------------------------

std::vector<GraphIndexEntry> GraphPersistence::readIndex(bool strict) {
    if (!m_graphsFolderSwept) {
        // The first read of the index is this run's first look at the graphs folder.
        m_graphsFolderSwept = true;
        removeStaleTemporaries(graphsDirectory(), {kIndexFileName}, m_fs);
    }
    const std::string path = indexFile().toStdString();
    if (!m_fs->exists(path)) return {};
    try {
        return parseGraphIndex(bytesAsText(readWholeFile(*m_fs, path)));
    } catch (...) {
        if (strict) throw;
        return {};
    }
}

QCoro::Task<void> GraphPersistence::writeIndex(std::vector<GraphIndexEntry> entries) {
    auto write = writeBytesAtomically(indexFile(), graphIndexText(entries), m_fs);
    co_await std::move(write);
}

QCoro::Task<void> GraphPersistence::queueIndexUpdate(
    std::function<std::vector<GraphIndexEntry>(std::vector<GraphIndexEntry>)> change,
    bool writeUnchanged) {
    auto task =
        m_indexQueue.run([this, change = std::move(change), writeUnchanged]() -> QCoro::Task<void> {
            std::vector<GraphIndexEntry> entries;
            std::optional<std::string> unreadable;
            try {
                entries = readIndex(true);
            } catch (const std::exception& e) {
                unreadable = e.what();
            }
            if (unreadable) {
                // Never written over: whatever is there may still be read by a fixed build.
                logError(kErrorScope, "graph index unreadable, not updated: " + *unreadable);
                co_return;
            }
            std::vector<GraphIndexEntry> changed = change(entries);
            if (!writeUnchanged && changed == entries) co_return;
            auto write = writeIndex(std::move(changed));
            co_await std::move(write);
        });
    co_await std::move(task);
}

QCoro::Task<void> GraphPersistence::updateIndexSummary(WillowAddress address,
                                                       std::optional<Json> summary) {
    auto task = queueIndexUpdate([address, summary](std::vector<GraphIndexEntry> entries) {
        return mergeIndexSummary(std::move(entries), address, summary);
    });
    co_await std::move(task);
}

Json GraphPersistence::summaryToWrite(const ConstStorePtr& store, const WillowAddress& address) {
    const std::string hex = address.namespace_hex();
    Json summary = summaryOf(store, m_fronters[hex]);
    if (const auto opened = m_openedAt.find(hex); opened != m_openedAt.end()) {
        summary[kLastOpenedKey] = opened->second;
    }
    return summary;
}

QCoro::Task<Json> GraphPersistence::summaryToWriteOffThread(ConstStorePtr store,
                                                            WillowAddress address) {
    const std::string hex = address.namespace_hex();
    auto summarise = [reads = summaryReadsOf(store, m_fronters[hex])] {
        return summaryOfReads(reads);
    };
    const uint64_t version = store->version();
    auto summarising = onWorker<SummaryOfReads>(std::move(summarise));
    SummaryOfReads made = co_await std::move(summarising);
    if (made.live) m_fronters[hex].adopt(store, version, std::move(*made.live));
    if (const auto opened = m_openedAt.find(hex); opened != m_openedAt.end()) {
        made.summary[kLastOpenedKey] = opened->second;
    }
    co_return std::move(made.summary);
}

QCoro::Task<void> GraphPersistence::recordOpened(WillowAddress address, int64_t openedAtMillis) {
    const std::string hex = address.namespace_hex();
    m_openedAt[hex] = openedAtMillis;
    auto task = queueIndexUpdate(
        [hex, openedAtMillis](std::vector<GraphIndexEntry> entries) {
            return withOpenedAt(std::move(entries), hex, openedAtMillis);
        },
        false);
    co_await std::move(task);
}

QCoro::Task<void> GraphPersistence::removeIndexEntry(std::string namespaceHex) {
    auto task = queueIndexUpdate([namespaceHex](std::vector<GraphIndexEntry> entries) {
        return withoutIndexEntry(std::move(entries), namespaceHex);
    });
    co_await std::move(task);
}

// ---- Deleting ---------------------------------------------------------------------------------

void GraphPersistence::removeFileIfExists(const QString& path) {
    const std::string p = path.toStdString();
    if (!m_fs->exists(p)) return;
    const base::Status removed = m_fs->remove_file(p);
    if (!removed.ok()) throwFileError(removed.error(), p);
}

void GraphPersistence::removeTree(const QString& path) {
    const std::string p = path.toStdString();
    if (!m_fs->exists(p)) return;
    if (m_fs == &base::default_file_system()) {
        if (!QDir(path).removeRecursively()) {
            throw FileSystemError(QStringLiteral("could not delete the folder"), path);
        }
        return;
    }
    // Another file system (tests): remove every file below the folder.
    auto names = m_fs->list_directory(p);
    if (!names.ok()) throwFileError(names.error(), p);
    for (const std::string& name : *names) {
        const QString child = path + "/" + toQString(name);
        if (m_fs->list_directory(child.toStdString()).ok()) {
            removeTree(child);
        } else {
            removeFileIfExists(child);
        }
    }
}

QCoro::Task<void> GraphPersistence::deleteDropFile(WillowAddress address) {
    m_written.erase(address.namespace_hex());
    removeFileIfExists(dropFileFor(address));
    co_return;
}

QCoro::Task<void> GraphPersistence::runUnderWriteLock(WillowAddress address,
                                                      std::function<QCoro::Task<void>()> job) {
    auto task = runLocked(address.namespace_hex(), std::move(job));
    co_await std::move(task);
}

QCoro::Task<void> GraphPersistence::deleteSystemFiles(std::optional<WillowAddress> address) {
    if (!address) {
        std::vector<std::string> hexes;
        for (const auto& [hex, queue] : m_writeLocks) hexes.push_back(hex);
        auto task = runUnderAllLocks(std::move(hexes), 0, [this]() -> QCoro::Task<void> {
            m_written.clear();
            removeTree(graphsDirectory());
            removeFileIfExists(legacyRootGraphFile());
            co_return;
        });
        co_await std::move(task);
        co_return;
    }
    const WillowAddress target = *address;
    auto indexUpdate = std::make_shared<std::optional<QCoro::Task<void>>>();
    // Under the write lock: a save started before this deletion has finished writing, and one
    // started after it writes after it, so no earlier save can bring the file back.
    auto task =
        runLocked(target.namespace_hex(), [this, target, indexUpdate]() -> QCoro::Task<void> {
            m_written.erase(target.namespace_hex());
            removeFileIfExists(dropFileFor(target));
            removeFileIfExists(graphJsonFileFor(target));
            // The system's folder goes with its files when nothing else is left in it.
            if (m_fs == &base::default_file_system()) {
                const QString folder = systemDirectory(target);
                QDir(folder).rmdir(folder);
            }
            indexUpdate->emplace(removeIndexEntry(target.namespace_hex()));
            co_return;
        });
    co_await std::move(task);
    if (*indexUpdate) co_await std::move(**indexUpdate);
}

}  // namespace tambrel::persistence

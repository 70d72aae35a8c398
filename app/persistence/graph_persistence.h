#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QFuture>
#include <QtCore/QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/bytes.h"
#include "core/async/serial_queue.h"
#include "core/json.h"
#include "graph/in_memory_graph_store.h"
#include "graph/willow_keystore_interface.h"
#include "persistence/drop_persistence.h"
#include "persistence/file_bytes.h"
#include "persistence/graph_index.h"
#include "persistence/graph_load_failure.h"
#include "willow/willow_address.h"

namespace tambrel {
class Clock;
}
namespace tambrel::base {
class FileSystem;
}

namespace tambrel::persistence {

using willow::WillowAddress;

// A loaded system's graph as the services hold it. The per-store tables (payload cache, front
// event fingerprint, legacy bridge state, backfill verdict) are keyed weakly by this object.
using StorePtr = std::shared_ptr<graph::InMemoryGraphStore>;
using ConstStorePtr = std::shared_ptr<const graph::InMemoryGraphStore>;

// How long the online quick pull and quick push may work inside their sync session.
inline constexpr std::chrono::seconds kQuickSyncTimeout{30};

// Read attempts of a graph file, and the waits after the first and the second failed one.
inline constexpr int kDropReadAttempts = 3;
inline constexpr int64_t kDropRetryDelaysMs[] = {150, 450};

// What the service is built over. Every field has a default that start-up uses.
struct GraphPersistenceOptions {
    // The application support folder; empty: QStandardPaths::AppDataLocation.
    QString supportDirectory;
    // Every file operation goes through it; null: the real file system. Must outlive the service.
    base::FileSystem* fileSystem = nullptr;
    // Time of entry timestamps and of the read retries; null: the system clock. Must outlive.
    Clock* clock = nullptr;
    // The keystore that signs graph files, looked up at each encoding; empty, or answering null:
    // none, and encodings fail with "WillowKeystore.install(...) must be called before use".
    // graphPersistenceProvider passes its container's keystore.
    std::function<std::shared_ptr<graph::WillowKeystoreInterface>()> keystore;
    // Runs one encoding of a snapshot: empty: encodeGraphSnapshot on a background worker.
    DropEncoder encoder;
};

// The service that keeps every system's graph on disk under the application support folder:
//
//   graphs/                         one folder per system, named by its namespace id in hex
//   graphs/<nshex>/graph.willowdrop the system's graph file (a signed version-4 Drop)
//   graphs/<nshex>/graph.json       the older document, read only while no graph file exists
//   graphs/index.json               {"version": 2, "entries": [...]}: the stored systems
//
// Saving encodes the store (off the UI thread, on an immutable snapshot of its records), then
// writes the file under the namespace's write lock: writes of one namespace reach the disk in
// the order they were started, each with the bytes of the store as it was when its encoding
// ran; encodings themselves run at once. Reads never take the lock: the rename of the atomic
// write lets a read see the old file or the new one, and a read that still fails is retried.
// Index updates of all systems run one after another, so read-merge-write never interleaves.
//
// A file that cannot be read (graph file, graph index) is never written over: a graph file
// that does not load is recorded in loadFailures() and nothing of it is loaded, so nothing can
// be saved over it; an unreadable index is not updated.
//
// One instance serves one support folder for the life of the process (graphPersistenceProvider
// at start-up); the write locks, the per-address entry state and the failure list are its own.
// UI thread only; every task completes on the UI thread. The instance must outlive its tasks.
class GraphPersistence {
public:
    explicit GraphPersistence(GraphPersistenceOptions options = {});
    GraphPersistence(const GraphPersistence&) = delete;
    GraphPersistence& operator=(const GraphPersistence&) = delete;
    ~GraphPersistence();

    // ---- Paths --------------------------------------------------------------------------------
    [[nodiscard]] static QString defaultSupportDirectory();
    [[nodiscard]] const QString& supportDirectory() const { return m_supportDirectory; }
    [[nodiscard]] QString graphsDirectory() const;
    [[nodiscard]] QString indexFile() const;
    [[nodiscard]] QString systemDirectory(const WillowAddress& address) const;
    [[nodiscard]] QString dropFileFor(const WillowAddress& address) const;
    [[nodiscard]] QString graphJsonFileFor(const WillowAddress& address) const;
    // "graph.json" directly in the support folder (the layout before "graphs").
    [[nodiscard]] QString legacyRootGraphFile() const;

    // ---- Saving -------------------------------------------------------------------------------
    // writeDropFile, then the index summary of the store; fails when either fails (after a
    // failed file write the index is not touched). When the graph file is left as it is (see
    // writeDropFile), the index is written only if the store's summary differs from its entry.
    QCoro::Task<void> saveGraph(ConstStorePtr store, WillowAddress address);
    // Writes the store's graph file under the namespace's write lock. Encoding errors (keystore
    // not installed, session locked, missing key material) and write errors reach the caller;
    // the previous file is then unchanged and the lock is released for the next write. A file
    // that did not load (a recorded unreadable, malformed or foreign failure) is not written
    // over: GraphFileNotWrittenOverError.
    //
    // Nothing is encoded or written, and the call succeeds at once, when the file is the one
    // this instance last wrote successfully for the address from this same store object at its
    // current version with the same bookkeeping entries, it is still there with that size, no
    // write of the namespace is queued or running and no load failure is recorded for it: the
    // encoding would give exactly those bytes (isUnchangedSinceWritten).
    QCoro::Task<void> writeDropFile(ConstStorePtr store, WillowAddress address);
    // Whether writeDropFile would leave the file as it is.
    [[nodiscard]] bool isUnchangedSinceWritten(const graph::InMemoryGraphStore& store,
                                               const WillowAddress& address);
    // The version-4 Drop bytes of the store. Unchanged entries keep the timestamp and signature
    // they had in the last file written for the address in this run; only changed ones are
    // signed. Reads and replaces the store's payload cache and the address's entry state. The
    // bytes stay shared with that state (the next encoding copies its unchanged runs from them).
    [[nodiscard]] QCoro::Task<std::shared_ptr<const base::Bytes>> encodeDrop(ConstStorePtr store,
                                                                             WillowAddress address);

    // ---- Loading ------------------------------------------------------------------------------
    // The system's store from "graph.willowdrop" (read with retries), else from "graph.json";
    // none when neither exists or the file does not load. Never throws: a graph file that does
    // not load is recorded in loadFailures(), a broken graph.json is only logged. First removes
    // the temporaries of those two files that writes of an earlier run, killed before their
    // rename, left in the system's folder (removeStaleTemporaries).
    [[nodiscard]] QCoro::Task<StorePtr> load(WillowAddress address);
    // At most kDropReadAttempts reads of the graph file; an unreadable file is tried again after
    // 150 ms and 450 ms, any other failure ends at once. Throws GraphLoadFailureError only.
    [[nodiscard]] QCoro::Task<StorePtr> readDropWithRetry(WillowAddress address);
    // A new store from a graph file's bytes (built off the UI thread by loadGraphDrop, adopted on
    // it). Throws the reader's errors (see classifyGraphLoadError).
    [[nodiscard]] QCoro::Task<StorePtr> readDrop(base::Bytes bytes, WillowAddress address);

    // ---- Index --------------------------------------------------------------------------------
    // Queues an update that merges the address's entry (with `summary`, or its old summary when
    // none is given); completes when it has run. An unreadable index is left as it is and the
    // update is dropped with a log line; a failed write reaches the caller.
    QCoro::Task<void> updateIndexSummary(WillowAddress address, std::optional<Json> summary);
    // Notes that the system was opened at `openedAtMillis`: queues an update that sets the time
    // in its index summary, and every summary written for it later carries it, so that the next
    // start orders the systems it does not load as they were last opened.
    QCoro::Task<void> recordOpened(WillowAddress address, int64_t openedAtMillis);
    // Queues an update that takes the namespace's entries out of the index.
    QCoro::Task<void> removeIndexEntry(std::string namespaceHex);
    // The index entries; no file: empty. With strict, a file that cannot be read or decoded
    // throws; without it such a file reads as empty. The first read of a run also removes the
    // index temporaries that writes of an earlier run, killed before their rename, left.
    [[nodiscard]] std::vector<GraphIndexEntry> readIndex(bool strict = false);
    QCoro::Task<void> writeIndex(std::vector<GraphIndexEntry> entries);

    // ---- Deleting -----------------------------------------------------------------------------
    // With an address: under its write lock, its graph file and its graph.json (each when it
    // exists), then its index entry; any other file in its folder stays, and the folder goes
    // when it is left empty. Without: under every write lock held at the time, the whole graphs
    // folder, then the root graph.json. File-system errors reach the caller.
    QCoro::Task<void> deleteSystemFiles(std::optional<WillowAddress> address = std::nullopt);
    // The address's graph file, when it exists (no lock, no index change).
    QCoro::Task<void> deleteDropFile(WillowAddress address);
    // Runs `job` under the address's write lock: a write or deletion of the address's graph file
    // started while the job runs waits for it. For a file elsewhere that must be on disk before
    // the graph file is (a note naming a system being made). The job's failure reaches the
    // caller; the lock is released either way.
    QCoro::Task<void> runUnderWriteLock(WillowAddress address,
                                        std::function<QCoro::Task<void>()> job);

    // ---- State --------------------------------------------------------------------------------
    [[nodiscard]] GraphLoadFailures& loadFailures() { return m_failures; }
    [[nodiscard]] base::FileSystem& fileSystem() { return *m_fs; }
    // The keystore encodings sign with now; throws WillowKeystoreException with
    // graph::kKeystoreNotInstalledMessage when there is none.
    [[nodiscard]] std::shared_ptr<graph::WillowKeystoreInterface> keystore() const;
    [[nodiscard]] Clock& clock() { return *m_clock; }
    // Whether a write (or deletion) of the namespace is queued or running.
    [[nodiscard]] bool isWriting(const std::string& namespaceHex) const;
    // Saves (saveGraph, writeDropFile) started and not yet ended, whether they succeed or fail.
    [[nodiscard]] int savesInFlight() const { return m_savesInFlight; }
    // Calls `ended` once no save is in flight: from the event loop, after the last one has
    // ended (or on the next turn when none is). The window's close waits for it.
    void whenSavesEnd(std::function<void()> ended);
    // The buffers this instance's encodings write the graph files into, kept for its next
    // encodings; they go with this instance (and the files that still hold one).
    [[nodiscard]] std::weak_ptr<FileBufferPool> fileBuffers() const { return m_fileBuffers; }

private:
    // What the last successful write of a graph file was made from. A store's version only
    // grows and counts every record write; the bookkeeping entries (front-event fingerprint,
    // bridge scopes) live beside the records and are compared as they are.
    struct WrittenFile {
        std::weak_ptr<const graph::InMemoryGraphStore> store;
        uint64_t version = 0;
        willow::Id32 subspaceId{};
        std::vector<BookkeepingPayload> bookkeeping;
        uint64_t size = 0;
    };
    struct EncodedFile {
        std::shared_ptr<const base::Bytes> bytes;
        WrittenFile source;
    };

    // Counts one save in flight for as long as it lives.
    class SaveInFlight {
    public:
        explicit SaveInFlight(GraphPersistence& owner);
        SaveInFlight(const SaveInFlight&) = delete;
        SaveInFlight& operator=(const SaveInFlight&) = delete;
        ~SaveInFlight();

    private:
        GraphPersistence& m_owner;
    };
    void callSavesEndedIfIdle();

    QCoro::Task<void> saveGraphCounted(ConstStorePtr store, WillowAddress address);
    QCoro::Task<void> writeDropFileCounted(ConstStorePtr store, WillowAddress address);
    QCoro::Task<EncodedFile> encodeFile(ConstStorePtr store, WillowAddress address);
    QCoro::Task<void> runLocked(std::string namespaceHex, std::function<QCoro::Task<void>()> job);
    QCoro::Task<void> writeEncoded(std::shared_ptr<QCoro::Task<EncodedFile>> encoding,
                                   WillowAddress address);
    QCoro::Task<StorePtr> readDropFile(WillowAddress address);
    // With addressFile, the bytes are the address's own graph file, whose signatures the first
    // save of the run may keep (m_fileSignatures).
    QCoro::Task<StorePtr> decodeOnWorker(std::function<std::unique_ptr<FileBytes>()> bytes,
                                         WillowAddress address, bool addressFile);
    void removeFileIfExists(const QString& path);
    void removeTree(const QString& path);
    QCoro::Task<void> runUnderAllLocks(std::vector<std::string> hexes, size_t index,
                                       std::function<QCoro::Task<void>()> job);
    // With writeUnchanged false, an update that leaves the entries as they are writes nothing.
    QCoro::Task<void> queueIndexUpdate(
        std::function<std::vector<GraphIndexEntry>(std::vector<GraphIndexEntry>)> change,
        bool writeUnchanged = true);
    QCoro::Task<StorePtr> loadLegacyJson(WillowAddress address);
    void releaseLockIfIdle(const std::string& namespaceHex);

    QString m_supportDirectory;
    base::FileSystem* m_fs;
    Clock* m_clock;
    std::function<std::shared_ptr<graph::WillowKeystoreInterface>()> m_keystore;
    DropEncoder m_encoder;
    // Shared with the encodings in flight, which may end after this instance.
    std::shared_ptr<FileBufferPool> m_fileBuffers;

    // Namespace hex -> the write lock of that namespace, while a write is queued or running.
    std::map<std::string, std::unique_ptr<SerialQueue>> m_writeLocks;
    // Index updates of every system, one at a time.
    SerialQueue m_indexQueue;
    // Namespace hex -> who fronts in the store last summarised for it.
    std::map<std::string, LiveFronterCache> m_fronters;
    // Namespace hex -> when recordOpened last said the system was opened.
    std::map<std::string, int64_t> m_openedAt;
    // The summary a save writes for the store: summaryOf, with the time it was last opened.
    [[nodiscard]] Json summaryToWrite(const ConstStorePtr& store, const WillowAddress& address);
    // The same, worked out on a worker from a snapshot of the store taken at the call: a large
    // system's members (and, for a store the cache has not followed, its front events) take
    // longer than a frame to read.
    [[nodiscard]] QCoro::Task<Json> summaryToWriteOffThread(ConstStorePtr store,
                                                            WillowAddress address);
    // addressStateKey -> the last encoding for the address this run (its entries' digests,
    // signatures and timestamps).
    std::unordered_map<std::string, std::shared_ptr<const EncodedGraph>> m_entryState;
    // addressStateKey -> the signing state of the graph file loaded for the address, worked out
    // beside the load, until the address's first encoding of this run has an entry state.
    std::unordered_map<std::string, QFuture<std::shared_ptr<const FileSignatures>>>
        m_fileSignatures;
    // Namespace hex -> what its graph file was last written from by this instance; none while
    // a write of it runs, after a failed one, and after the file is deleted.
    std::unordered_map<std::string, WrittenFile> m_written;
    GraphLoadFailures m_failures;
    // Whether this run has looked for stale index temporaries yet.
    bool m_graphsFolderSwept = false;
    int m_savesInFlight = 0;
    std::vector<std::function<void()>> m_savesEnded;
    // Tells the queued calls of whenSavesEnd that this instance is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace tambrel::persistence

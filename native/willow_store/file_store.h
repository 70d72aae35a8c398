#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/file_system.h"
#include "willow_store/entry_index.h"
#include "willow_store/entry_log_reader.h"
#include "willow_store/entry_store.h"

namespace tambrel::willow_store {

// One stretch of the log that open could not read as a record: a damaged line, or the bytes of
// a last line that a crash cut short. `offset` and `length` are byte positions in the file.
struct LogDamage {
    uint64_t offset = 0;
    uint64_t length = 0;
    std::string reason;
};

// What opening the log found.
struct OpenReport {
    uint64_t records_replayed = 0;  // lines inserted into the index (obsolete ones included)
    uint64_t damaged_lines = 0;
    uint64_t damaged_bytes = 0;
    // A last line without its line feed that is not a whole record (a write cut short); it is
    // ignored and not counted as damage.
    bool torn_tail_ignored = false;
    // When the log held bytes that are not UTF-8, it was set aside under this name and a fresh
    // log holding the entries that could be read took its place.
    std::optional<std::string> set_aside_path;
};

// Where the puts that reached a durable write spent their wait, summed over every such put
// since the open (nanoseconds on the steady clock): joining the open batch to its write
// starting, the write's append, flush and sync, and the sync's end to the put's answer being
// called (the index inserts and the answers before it in the batch).
struct PutWaits {
    uint64_t puts = 0;
    uint64_t toWriteNs = 0;
    uint64_t writeNs = 0;
    uint64_t toAnswerNs = 0;
};

struct FileStoreOptions {
    // Called during the open for each damaged stretch, in file order. Optional.
    std::function<void(const LogDamage&)> on_damage;
    // The open replays the log in pieces of this many bytes (at least 1); tests choose small
    // ones to put the pieces' ends anywhere in a line.
    size_t read_piece_bytes = size_t{4} << 20;
};

// The file-backed entry store: the in-memory EntryIndex, made durable by the append-only log
// "store.ndjson" (one JSON record per line; format in entry_log_format.h). The index keeps the
// payloads where the log holds them (PayloadOnDisk), not in memory; read_payload reads them
// back and refuses bytes that no longer match.
//
// A put decides under the log mutex whether the entry is stored and adds its line to the open
// batch. Puts that run at the same time share one durable write (group commit): the first of
// them to find no writer takes the open batch, appends it, flushes and syncs the file with the
// log mutex released, so that later puts fill the next batch meanwhile, and then enters the
// batch's entries into the index in log order. While it enters them and answers the batch, the
// next put to come takes up the writing of the batches that filled meanwhile (the index and the
// answers of a large batch take as long as its sync: the disk does not wait for them), and the
// writer goes on with those itself when no put came; batches enter the index one after another,
// in the order of their lines. The other puts only add their lines and are answered by the
// writer of their batch (put_entry_async returns at once; put_entry waits for its answer).
// Every put of a batch is answered only after its batch is in the index: a Stored answer is
// durable, and a failed write leaves the index as it was, so a retry writes the line again. A
// put decided against an entry still being written or entered (obsolete because of it) waits
// for that batch too, and fails when its write fails.
//
// An answer may drop the last holder of the store (a session that ends, a server that closes
// it): the writer holds the store while it writes and answers, so the store closes once the
// writer is done, on the writer's thread.
//
// The FileSystem passed to persist_store_log must outlive the store. Thread-safe (see
// EntryStore). Lock order: the log mutex, then the index lock; readers take only the latter.
class FileStore final : public EntryStore, public std::enable_shared_from_this<FileStore> {
public:
    FileStore(const FileStore&) = delete;
    FileStore& operator=(const FileStore&) = delete;
    ~FileStore() override;

    [[nodiscard]] StoreResult<PutOutcome> put_entry(StoredEntry entry) override;
    // The writer of the batch calls `done`; a put that finds no writer becomes it, and returns
    // once no batch is left to write.
    void put_entry_async(StoredEntry entry, PutDone done) override;
    // The payload read back from the log and checked: a Storage error ("persist: read
    // payload: …") when the log no longer holds it as it was stored.
    [[nodiscard]] StoreResult<std::optional<StoredEntry>> fetch_entry(
        const Id32& namespaceId, const Id32& subspaceId, const StorePath& path) override;
    [[nodiscard]] StoreResult<std::optional<StoredEntry>> lookup_entry(
        const Id32& namespaceId, const Id32& subspaceId, const StorePath& path) override;
    [[nodiscard]] StoreResult<std::vector<StoredEntry>> list_namespace(
        const Id32& namespaceId) override;
    [[nodiscard]] StoreResult<std::vector<StoredEntry>> list_subspace(
        const Id32& namespaceId, const Id32& subspaceId) override;
    // In place, under the index's read lock.
    [[nodiscard]] StoreResult<size_t> visit_entries(
        const Id32& namespaceId, const std::optional<Id32>& subspaceId,
        const std::function<void(const StoredEntry&)>& visit) override;
    // In place, under the index's read lock, through its path order.
    [[nodiscard]] StoreResult<size_t> visit_path_range(
        const Id32& namespaceId, const std::optional<Id32>& subspaceId,
        const willow::PathRange& pathRange,
        const std::function<void(const StoredEntry&)>& visit) override;
    [[nodiscard]] StoreResult<std::optional<std::vector<StoredEntry>>> range_direct(
        const ReadScope& scope) override;
    [[nodiscard]] StoreResult<std::optional<AreaSummary>> area_summary(
        const ReadScope& scope) override;
    [[nodiscard]] std::optional<uint64_t> generation() const override;
    // Told by the index as it decides each put.
    [[nodiscard]] std::unique_ptr<DisplacedWatch> watch_displaced(
        DisplacedEntry displaced) override;
    // Reads the log where the entry's line lies, without the log mutex: a payload is in the
    // index only once its line is durable, and a failed write is only ever cut back to after it.
    [[nodiscard]] StoreResult<std::shared_ptr<const base::Bytes>> read_payload(
        uint64_t payloadLength, const PayloadOnDisk& onDisk) override;

    [[nodiscard]] const OpenReport& open_report() const { return m_report; }
    [[nodiscard]] const EntryIndex& index() const { return *m_index; }
    // Durable writes (one sync each) made since the open, and the lines they carried; their
    // quotient is how many puts shared a write.
    [[nodiscard]] uint64_t durable_writes() const { return m_durableWrites.load(); }
    [[nodiscard]] uint64_t lines_written() const { return m_linesWritten.load(); }
    // Puts that joined a batch, or wait for one that decides them, and have not answered yet.
    [[nodiscard]] size_t puts_waiting() const { return m_putsWaiting.load(); }
    [[nodiscard]] PutWaits put_waits() const;

private:
    // Lines waiting for one durable write, and what came of it.
    struct Batch {
        std::string text;
        std::vector<StoredEntry> entries;  // in line order
        // Where each entry's payload lies in `text` (without the line feed a write may put in
        // front of it), in the same order; not held for an entry without payload bytes.
        std::vector<PayloadOnDisk> payloads;
        std::vector<PutDone> answers;      // the puts' answers, in the same order
        std::vector<uint64_t> joinedNs;    // when each put joined, in the same order
        uint64_t writeStartNs = 0;
        uint64_t syncedNs = 0;
        uint64_t linesStart = 0;           // where its first line lies in the log, once written
        std::vector<PutOutcome> outcomes;  // the index's answers, once done
        bool done = false;
        std::optional<StoreError> error;
    };

    friend StoreResult<std::shared_ptr<FileStore>> persist_store_log(base::FileSystem& fs,
                                                                     const std::string& path,
                                                                     FileStoreOptions options);
    FileStore(std::shared_ptr<EntryIndex> index, std::unique_ptr<base::WritableFile> log,
              std::unique_ptr<base::RandomAccessFile> reader, uint64_t logLength,
              bool needsLineBreak, OpenReport report, CapabilityPool capabilities);

    // The batch (open, being written or entering the index) holding an entry that makes
    // `entry` obsolete, or null. Requires m_logMutex.
    [[nodiscard]] std::shared_ptr<Batch> pending_blocker(const StoredEntry& entry) const;
    // Appends, flushes and syncs `batch`. Called by the writer alone, with m_logMutex released;
    // it changes nothing of the batch that puts read under the mutex (its entries).
    void write_batch(Batch& batch);
    // Enters the entries of a written batch into the index, in line order. Called by the
    // batch's writer once the batches written before it have entered, with m_logMutex
    // released; it only reads the batch's entries.
    void enter_batch(Batch& batch);
    // Cuts the log back to m_logLength after a write that failed; false when even that failed.
    bool take_back_failed_write();
    // Writes the open batch and every one that fills meanwhile, entering each into the index
    // and answering its puts after its write. Once a batch is written this thread gives up the
    // writing to the next put while it enters and answers the batch, and goes on writing
    // afterwards only when no other thread took it up. Requires: `lock` holds m_logMutex, this
    // thread has just become the writer and holds the store (an answer may drop every other
    // holder); the lock is held again on return, this thread no longer the writer.
    void write_batches(std::unique_lock<std::mutex>& lock);
    // Calls the answers of a batch that is done. Requires: m_logMutex not held.
    void answer_batch(Batch& batch);

    std::shared_ptr<EntryIndex> m_index;
    std::mutex m_logMutex;
    std::condition_variable m_batchDone;
    std::shared_ptr<Batch> m_open;     // guarded by m_logMutex; never null
    std::shared_ptr<Batch> m_writing;  // guarded by m_logMutex; null when no write is under way
    // Batches written and not yet done (entering the index, or waiting for the ones before
    // them to), oldest first. Guarded by m_logMutex.
    std::deque<std::shared_ptr<Batch>> m_entering;
    // A thread writes batches. Guarded by m_logMutex; while m_open holds entries, it is true or
    // a thread entering a batch looks for the open one once it has answered.
    bool m_writerActive = false;
    // Used only by the writer of the batch in m_writing (one at a time), or with m_logMutex held
    // when no write is under way.
    std::unique_ptr<base::WritableFile> m_log;
    // Reads the payloads the index notes in the log. Fixed at creation; thread-safe.
    std::unique_ptr<base::RandomAccessFile> m_reader;
    // The payload read last and where it lies: a large payload is served in many slices, each
    // of which asks for it again, and reading its text back each time would make the transfer
    // quadratic in its size. Guarded by m_lastReadMutex.
    std::mutex m_lastReadMutex;
    PayloadOnDisk m_lastReadAt;
    uint64_t m_lastReadLength = 0;
    std::shared_ptr<const base::Bytes> m_lastRead;
    // The bytes of the log that are durable and answered for: its length at the open plus every
    // batch written since. A failed write is cut back to it, so lines whose puts were answered
    // as failed never come back at the next open. Owned like m_log.
    uint64_t m_logLength;
    // A failed write could not be cut back: the log may end in lines no put was acknowledged
    // for. The cut is tried again before the next write, which fails if it fails. Owned like m_log.
    bool m_cutPending = false;
    // The file does not end with a line feed (a torn last line, or a failed append): the next
    // line starts with one, so it is never glued to what is there. Owned like m_log.
    bool m_needsLineBreak;
    OpenReport m_report;
    // One buffer for each capability put under (those of the replay first). Guarded by
    // m_logMutex.
    CapabilityPool m_capabilities;
    std::atomic<uint64_t> m_durableWrites{0};
    std::atomic<uint64_t> m_linesWritten{0};
    std::atomic<size_t> m_putsWaiting{0};
    std::atomic<uint64_t> m_waitedPuts{0};
    std::atomic<uint64_t> m_toWriteNs{0};
    std::atomic<uint64_t> m_writeNs{0};
    std::atomic<uint64_t> m_toAnswerNs{0};
};

// Opens the store on the log at `path` (the server's data folder joined with "store.ndjson"):
// replays every line into a fresh index, then keeps the file open for appending (creating it,
// and making its creation durable, when it does not exist).
//
// Replay skips blank lines and reports damaged ones (FileStoreOptions::on_damage and
// OpenReport); a damaged line never loads, and the records around it still do. A last line
// without its line feed is replayed when it is a whole record, else ignored. An entry whose
// logged payload does not match its length and digest keeps its place without its payload.
//
// Failures (all Storage): "persist: read log <path>: <reason>" when the file exists but cannot
// be read (it is never treated as missing, never appended to); "persist: set aside <path>: …"
// when a log holding non-UTF-8 bytes cannot be set aside; "persist: open log <path>: <reason>"
// when the file cannot be opened for appending.
[[nodiscard]] StoreResult<std::shared_ptr<FileStore>> persist_store_log(
    base::FileSystem& fs, const std::string& path, FileStoreOptions options = {});

}  // namespace tambrel::willow_store

#include "willow_store/file_store.h"

#include <algorithm>
#include <utility>

#include "base/log_sink.h"
#include "willow_store/entry_log_format.h"
#include "willow_store/entry_log_reader.h"
#include "willow_store/entry_log_writer.h"

namespace tambrel::willow_store {

namespace {

namespace f = log_format;

StoreError persist_error(std::string_view step, const std::string& text) {
    return StoreError::storage("persist: " + std::string(step) + text);
}

// Replays one line; false when it is not a record the store may load.
bool replay_line(std::string_view line, EntryIndex& index, std::string& reason,
                 bool requireChecksum = false) {
    auto record = parse_disk_record(line);
    if (!record.ok()) {
        reason = record.error().text;
        return false;
    }
    if (requireChecksum && !record->checksummed) {
        reason = "no check value";
        return false;
    }
    StoredEntry entry = stored_entry_from_record(std::move(*record));
    if (!entry.path.within_limits()) {
        reason = "path beyond the store's limits";
        return false;
    }
    (void)index.insert(std::move(entry));
    return true;
}

// A damaged line may hold whole records glued to it, as when the line feed that ended a record
// was damaged: every written line starts with the same bytes, so each place they occur is
// tried as the start of a record running to the next such place or to the end of the line,
// with and without its last byte (the damaged byte that took the line feed's place). Only
// records whose check value
// matches are taken: a piece of a damaged line is never trusted on its own. Returns how many
// records were recovered.
uint64_t recover_glued_records(std::string_view line, EntryIndex& index) {
    std::vector<size_t> starts;
    for (size_t at = line.find(f::kRecordStart); at != std::string_view::npos;
         at = line.find(f::kRecordStart, at + 1)) {
        starts.push_back(at);
    }
    uint64_t recovered = 0;
    std::string ignored;
    for (size_t i = 0; i < starts.size(); ++i) {
        const size_t end = i + 1 < starts.size() ? starts[i + 1] : line.size();
        const std::string_view piece = line.substr(starts[i], end - starts[i]);
        if (replay_line(piece, index, ignored, true) ||
            (!piece.empty() &&
             replay_line(piece.substr(0, piece.size() - 1), index, ignored, true))) {
            ++recovered;
        }
    }
    return recovered;
}

struct ReplayResult {
    OpenReport report;
    bool needsLineBreak = false;
};

ReplayResult replay(std::string_view text, EntryIndex& index,
                    const std::function<void(const LogDamage&)>& onDamage) {
    ReplayResult result;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t newline = text.find('\n', pos);
        const bool last = newline == std::string_view::npos;
        const size_t end = last ? text.size() : newline;
        std::string_view line = text.substr(pos, end - pos);
        const uint64_t offset = pos;
        pos = last ? text.size() : newline + 1;

        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (is_blank_line(line)) continue;

        std::string reason;
        if (replay_line(line, index, reason)) {
            ++result.report.records_replayed;
            continue;
        }
        const uint64_t recovered = recover_glued_records(line, index);
        result.report.records_replayed += recovered;
        if (last && recovered == 0) {
            // A last line without its line feed that is not a whole record: a write that a
            // crash cut short. It was never acknowledged; ignore it quietly.
            result.report.torn_tail_ignored = true;
            continue;
        }
        ++result.report.damaged_lines;
        result.report.damaged_bytes += line.size();
        if (onDamage) {
            LogDamage damage{offset, line.size(), reason};
            if (recovered > 0) {
                damage.reason += " (" + std::to_string(recovered) + " records recovered)";
            }
            onDamage(damage);
        }
    }
    result.needsLineBreak = !text.empty() && text.back() != '\n';
    return result;
}

// Keeps a copy of the log under the first free "<path>.corrupt-<n>" and replaces the log by
// the entries that were read. Both writes are atomic, so a crash at any point leaves either the
// old log or the new one at `path`, and the copy is complete when it exists.
base::Result<std::string> set_aside(base::FileSystem& fs, const std::string& path,
                                    const base::Bytes& original, const EntryIndex& index) {
    std::string asidePath;
    for (int n = 1;; ++n) {
        asidePath = path + std::string(f::kSetAsideSuffix) + std::to_string(n);
        if (!fs.exists(asidePath)) break;
    }
    TAMBREL_RETURN_IF_ERROR(base::write_file_atomically(fs, asidePath, original));
    std::string fresh;
    for (const StoredEntry& entry : index.all()) {
        append_disk_record(fresh, entry);
        fresh.push_back('\n');
    }
    TAMBREL_RETURN_IF_ERROR(base::write_file_atomically(fs, path, base::as_bytes(fresh)));
    return asidePath;
}

}  // namespace

FileStore::FileStore(std::shared_ptr<EntryIndex> index, std::unique_ptr<base::WritableFile> log,
                     uint64_t logLength, bool needsLineBreak, OpenReport report)
    : m_index(std::move(index)),
      m_open(std::make_shared<Batch>()),
      m_log(std::move(log)),
      m_logLength(logLength),
      m_needsLineBreak(needsLineBreak),
      m_report(std::move(report)) {}

FileStore::~FileStore() {
    std::lock_guard lock(m_logMutex);
    if (!m_log) return;
    // The lines of a failed write still in the file would come back at the next open.
    if (m_cutPending && !take_back_failed_write()) {
        base::log(base::LogLevel::Error, "store",
                  "closed with the lines of a failed write that could not be cut away: puts "
                  "answered as failed may come back at the next open");
    }
    (void)m_log->close();
}

namespace {

// How many batches one put writes in a row at most (its own first): its answer waits for them.
constexpr int kMaxBatchesPerWriter = 4;

bool is_proper_prefix(const StorePath& prefix, const StorePath& path) {
    return prefix.size() < path.size() &&
           std::equal(prefix.components().begin(), prefix.components().end(),
                      path.components().begin());
}

// decide()'s rules between `entry` and one entry `held` that is not in the index yet.
bool makes_obsolete(const StoredEntry& held, const StoredEntry& entry) {
    if (held.namespace_id != entry.namespace_id || held.subspace_id != entry.subspace_id) {
        return false;
    }
    if (held.path == entry.path) {
        if (is_newer_than(entry, held)) return false;
        const bool fillsPayload =
            !held.has_payload() && entry.has_payload() && !is_newer_than(held, entry);
        return !fillsPayload;
    }
    return is_proper_prefix(held.path, entry.path) && is_newer_than(held, entry);
}

}  // namespace

std::shared_ptr<FileStore::Batch> FileStore::pending_blocker(const StoredEntry& entry) const {
    for (const std::shared_ptr<Batch>& batch : {m_writing, m_open}) {
        if (!batch) continue;
        for (const StoredEntry& held : batch->entries) {
            if (makes_obsolete(held, entry)) return batch;
        }
    }
    return nullptr;
}

bool FileStore::take_back_failed_write() {
    // A failed append or sync may still have put some or all of the batch's bytes in the file,
    // and the system may write them out later: without the cut they would be replayed at the
    // next open although their puts were answered as failed.
    if (!m_log->truncate(m_logLength).ok()) return false;
    m_cutPending = false;
    return true;
}

void FileStore::write_batch(Batch& batch) {
    if (m_cutPending && !take_back_failed_write()) {
        batch.error =
            persist_error("append: ", "the log could not be cut back after a failed write");
        return;
    }
    const bool neededLineBreak = m_needsLineBreak;
    if (m_needsLineBreak) batch.text.insert(batch.text.begin(), '\n');
    // After any failure below the file may end inside a line; the next line starts afresh.
    m_needsLineBreak = true;
    auto failed = [&](std::string_view step, const std::string& text) {
        batch.error = persist_error(step, text);
        if (take_back_failed_write()) {
            m_needsLineBreak = neededLineBreak;
        } else {
            m_cutPending = true;
        }
    };
    if (auto st = m_log->append(base::as_bytes(batch.text)); !st.ok()) {
        failed("append: ", st.error().text);
        return;
    }
    if (auto st = m_log->flush(); !st.ok()) {
        failed("flush: ", st.error().text);
        return;
    }
    if (auto st = m_log->sync(); !st.ok()) {
        failed("flush: ", st.error().text);
        return;
    }
    m_needsLineBreak = false;
    m_logLength += batch.text.size();
    m_durableWrites.fetch_add(1);
    m_linesWritten.fetch_add(batch.entries.size());

    // Durable: now readers may see them, in the order of their lines (as a replay would). The
    // entries stay in the batch (copies share their buffers): puts deciding under the log mutex
    // read them until the batch is done.
    batch.outcomes.reserve(batch.entries.size());
    for (const StoredEntry& entry : batch.entries) batch.outcomes.push_back(m_index->insert(entry));
}

StoreResult<PutOutcome> FileStore::put_entry(StoredEntry entry) {
    if (!entry.path.within_limits()) {
        return StoreError::invalid_path("the path exceeds the store's limits");
    }
    if (entry.capability && entry.capability->size() > kMaxCapabilityLength) {
        return StoreError::capability_denied(
            "the capability holds " + std::to_string(entry.capability->size()) +
            " bytes, more than " + std::to_string(kMaxCapabilityLength));
    }
    if (entry.payload) {
        if (entry.payload->size() != entry.payload_length) {
            return StoreError::blob("the payload holds " + std::to_string(entry.payload->size()) +
                                    " bytes but the entry names " +
                                    std::to_string(entry.payload_length));
        }
        if (!payload_matches(*entry.payload, entry.payload_length, entry.payload_digest)) {
            return StoreError::blob("the payload does not match the entry's digest");
        }
    } else if (payload_matches({}, entry.payload_length, entry.payload_digest)) {
        // An empty payload needs no bytes: hold it, as replay of the same line does.
        entry.payload = std::make_shared<const base::Bytes>();
    }

    std::string line;
    append_disk_record(line, entry);
    line.push_back('\n');

    std::unique_lock lock(m_logMutex);
    struct Waiting {
        std::atomic<size_t>& count;
        bool counted = false;
        void start() {
            if (!counted) count.fetch_add(1);
            counted = true;
        }
        ~Waiting() {
            if (counted) count.fetch_sub(1);
        }
    } waiting{m_putsWaiting};
    // Only puts change the index, and they all hold the log mutex to decide: what the index
    // and the batches not yet in it answer now is what the inserts will do.
    for (;;) {
        if (m_index->decide(entry) == PutOutcome::Obsolete) return PutOutcome::Obsolete;
        const std::shared_ptr<Batch> blocker = pending_blocker(entry);
        if (!blocker) break;
        waiting.start();
        // Obsolete only once what makes it so is durable; decided again after that write, since
        // a failed one leaves the index as it was.
        m_batchDone.wait(lock, [&] { return blocker->done; });
    }

    const std::shared_ptr<Batch> batch = m_open;
    const size_t slot = batch->entries.size();
    batch->text.append(line);
    batch->entries.push_back(std::move(entry));
    waiting.start();
    while (!batch->done) {
        if (m_writing || batch != m_open) {
            m_batchDone.wait(lock);
            continue;
        }
        // No write under way: this put writes the open batch, with every put that joined it,
        // and then the batches that filled meanwhile, a few at most: the disk goes on at once
        // instead of waiting until a put of the next batch wakes up to take its turn.
        std::shared_ptr<Batch> writing = batch;
        for (int round = 1; writing; ++round) {
            m_writing = writing;
            m_open = std::make_shared<Batch>();
            lock.unlock();
            try {
                write_batch(*writing);
            } catch (...) {
                lock.lock();
                writing->error = persist_error("append: ", "out of memory");
                writing->done = true;
                m_writing.reset();
                m_batchDone.notify_all();
                throw;
            }
            lock.lock();
            writing->done = true;
            m_writing.reset();
            m_batchDone.notify_all();
            writing = round < kMaxBatchesPerWriter && !m_open->entries.empty() ? m_open : nullptr;
        }
    }
    if (batch->error) return *batch->error;
    return batch->outcomes[slot];
}

StoreResult<std::optional<StoredEntry>> FileStore::fetch_entry(const Id32& namespaceId,
                                                               const Id32& subspaceId,
                                                               const StorePath& path) {
    return m_index->lookup(namespaceId, subspaceId, path);
}

StoreResult<std::vector<StoredEntry>> FileStore::list_namespace(const Id32& namespaceId) {
    return m_index->collect_range(
        std::string_view(reinterpret_cast<const char*>(namespaceId.data()), namespaceId.size()));
}

StoreResult<std::vector<StoredEntry>> FileStore::list_subspace(const Id32& namespaceId,
                                                               const Id32& subspaceId) {
    std::string prefix(reinterpret_cast<const char*>(namespaceId.data()), namespaceId.size());
    prefix.append(reinterpret_cast<const char*>(subspaceId.data()), subspaceId.size());
    return m_index->collect_range(prefix);
}

StoreResult<size_t> FileStore::visit_entries(const Id32& namespaceId,
                                             const std::optional<Id32>& subspaceId,
                                             const std::function<void(const StoredEntry&)>& visit) {
    std::string prefix(reinterpret_cast<const char*>(namespaceId.data()), namespaceId.size());
    if (subspaceId) {
        prefix.append(reinterpret_cast<const char*>(subspaceId->data()), subspaceId->size());
    }
    return m_index->visit_range(prefix, visit);
}

StoreResult<size_t> FileStore::visit_path_range(
    const Id32& namespaceId, const std::optional<Id32>& subspaceId,
    const willow::PathRange& pathRange, const std::function<void(const StoredEntry&)>& visit) {
    std::string prefix(reinterpret_cast<const char*>(namespaceId.data()), namespaceId.size());
    if (subspaceId) {
        prefix.append(reinterpret_cast<const char*>(subspaceId->data()), subspaceId->size());
    }
    return m_index->visit_path_range(prefix, pathRange, visit);
}

StoreResult<std::optional<std::vector<StoredEntry>>> FileStore::range_direct(const ReadScope&) {
    return std::optional<std::vector<StoredEntry>>();
}

StoreResult<std::optional<AreaSummary>> FileStore::area_summary(const ReadScope& scope) {
    std::string prefix(reinterpret_cast<const char*>(scope.namespace_id.data()), 32);
    prefix.append(reinterpret_cast<const char*>(scope.subspace_id.data()), 32);
    return m_index->summarize_path_range(prefix, scope.path_range, scope.selects_dot_paths);
}

std::optional<uint64_t> FileStore::generation() const { return m_index->generation(); }

StoreResult<std::shared_ptr<FileStore>> persist_store_log(base::FileSystem& fs,
                                                          const std::string& path,
                                                          FileStoreOptions options) {
    auto index = std::make_shared<EntryIndex>();
    ReplayResult replayed;
    bool created = false;

    auto content = fs.read_file(path);
    if (content.ok()) {
        const std::string_view text(reinterpret_cast<const char*>(content->data()),
                                    content->size());
        replayed = replay(text, *index, options.on_damage);
        if (!is_valid_utf8(text)) {
            // Never appended to: the log is kept aside as it is, and what could be read goes on
            // in a fresh log.
            auto aside = set_aside(fs, path, *content, *index);
            if (!aside.ok()) return persist_error("set aside " + path + ": ", aside.error().text);
            replayed.report.set_aside_path = std::move(*aside);
            replayed.needsLineBreak = false;
        }
    } else if (content.error().code == base::ErrorCode::NotFound) {
        created = true;
    } else {
        return persist_error("read log " + path + ": ", content.error().text);
    }

    auto file = fs.open_writable(path, base::OpenMode::Append);
    if (!file.ok()) return persist_error("open log " + path + ": ", file.error().text);
    auto length = fs.file_size(path);
    if (!length.ok()) return persist_error("open log " + path + ": ", length.error().text);
    if (created) {
        if (auto st = fs.sync_directory(base::parent_directory(path)); !st.ok()) {
            return persist_error("open log " + path + ": ", st.error().text);
        }
    }
    return std::shared_ptr<FileStore>(new FileStore(std::move(index), std::move(*file), *length,
                                                    replayed.needsLineBreak,
                                                    std::move(replayed.report)));
}

}  // namespace tambrel::willow_store

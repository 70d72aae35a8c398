#include "willow_store/file_store.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "base/log_sink.h"
#include "willow_store/crc32c.h"
#include "willow_store/entry_log_format.h"
#include "willow_store/entry_log_reader.h"
#include "willow_store/entry_log_writer.h"

namespace tambrel::willow_store {

namespace {

namespace f = log_format;

uint64_t steady_ns() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

StoreError persist_error(std::string_view step, const std::string& text) {
    return StoreError::storage("persist: " + std::string(step) + text);
}

uint32_t payload_checksum(const base::Bytes& payload) {
    return crc32c(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
}

// Drops the in-memory payload of `entry`, whose bytes the log holds at `place` (its checksum
// still to be filled in).
void move_payload_to_log(StoredEntry& entry, PayloadOnDisk place) {
    place.checksum = payload_checksum(*entry.payload);
    entry.payload_on_disk = place;
    entry.payload.reset();
}

// Replays one line, which starts at `offset` in the log; false when it is not a record the store
// may load. A payload that matches its entry stays in the log, where the entry notes its place
// and a check value of its bytes; the index keeps no copy of it.
bool replay_line(std::string_view line, uint64_t offset, EntryIndex& index,
                 CapabilityPool& capabilities, std::string& reason, bool requireChecksum = false) {
    auto record = parse_disk_record(line);
    if (!record.ok()) {
        reason = record.error().text;
        return false;
    }
    if (requireChecksum && !record->checksummed) {
        reason = "no check value";
        return false;
    }
    // A line without a token of its own carries it in front of its payload's bytes: such an
    // old line's payload stays in memory, as the array in the log is not the payload alone.
    const bool payloadAlone =
        record->auth_token && record->auth_token->size() == log_format::kTokenLength;
    const PayloadOnDisk place{offset + record->payload_text_offset,
                              static_cast<uint32_t>(record->payload_text_length), 0};
    const bool placeFits = record->payload_text_length <= UINT32_MAX;
    StoredEntry entry = stored_entry_from_record(std::move(*record), &capabilities);
    if (!entry.path.within_limits()) {
        reason = "path beyond the store's limits";
        return false;
    }
    if (payloadAlone && placeFits && entry.payload && !entry.payload->empty()) {
        move_payload_to_log(entry, place);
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
uint64_t recover_glued_records(std::string_view line, uint64_t offset, EntryIndex& index,
                               CapabilityPool& capabilities) {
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
        const uint64_t at = offset + starts[i];
        if (replay_line(piece, at, index, capabilities, ignored, true) ||
            (!piece.empty() && replay_line(piece.substr(0, piece.size() - 1), at, index,
                                           capabilities, ignored, true))) {
            ++recovered;
        }
    }
    return recovered;
}

// The payload bytes the log holds at `onDisk`, checked: the text there must be one byte array of
// `payloadLength` bytes whose check value is the one noted when the entry was stored. Anything
// else (a log cut short or written over) is refused, never served in their place.
StoreResult<std::shared_ptr<const base::Bytes>> read_logged_payload(
    const base::RandomAccessFile& log, uint64_t payloadLength, const PayloadOnDisk& onDisk) {
    if (!onDisk.held()) return StoreError::not_found();
    std::string text(onDisk.text_length, '\0');
    auto read = log.read_at(onDisk.offset,
                            std::span(reinterpret_cast<uint8_t*>(text.data()), text.size()));
    if (!read.ok()) return persist_error("read payload: ", read.error().text);
    if (*read != text.size()) {
        return persist_error("read payload: ", "the log ends before the payload at byte " +
                                                   std::to_string(onDisk.offset));
    }
    auto bytes = parse_byte_array(text);
    if (!bytes.ok() || bytes->size() != payloadLength ||
        payload_checksum(*bytes) != onDisk.checksum) {
        return persist_error("read payload: ", "the log no longer holds the payload at byte " +
                                                   std::to_string(onDisk.offset));
    }
    return std::make_shared<const base::Bytes>(std::move(*bytes));
}

struct ReplayResult {
    OpenReport report;
    bool needsLineBreak = false;
    CapabilityPool capabilities;  // the replayed entries' capabilities
};

// Replays the log as it comes, a piece at a time: each line is replayed once its line feed
// arrives, so only the piece at hand and the start of a line that runs past it are ever held.
// Offsets and reports are those of a replay of the whole text at once, whatever the pieces.
class LogReplay {
public:
    LogReplay(EntryIndex& index, const std::function<void(const LogDamage&)>& onDamage)
        : m_index(index), m_onDamage(onDamage) {}

    // The next bytes of the log, in order (a piece may be empty).
    void feed(std::string_view piece) {
        size_t pos = 0;
        while (pos < piece.size()) {
            const size_t newline = piece.find('\n', pos);
            if (newline == std::string_view::npos) {
                m_partial.append(piece.substr(pos));
                break;
            }
            const std::string_view rest = piece.substr(pos, newline - pos);
            if (m_partial.empty()) {
                take_line(rest, false);
            } else {
                m_partial.append(rest);
                take_line(m_partial, false);
                m_partial.clear();
                // One long line leaves no lasting buffer behind it.
                if (m_partial.capacity() > kKeptPartialBytes) std::string().swap(m_partial);
            }
            m_lineStart = m_consumed + newline + 1;
            pos = newline + 1;
        }
        m_consumed += piece.size();
        if (!piece.empty()) m_endsWithLineFeed = piece.back() == '\n';
    }

    // The end of the log: a last line without its line feed is replayed now.
    [[nodiscard]] ReplayResult finish() {
        if (!m_partial.empty()) {
            take_line(m_partial, true);
            std::string().swap(m_partial);
        }
        m_result.needsLineBreak = m_consumed > 0 && !m_endsWithLineFeed;
        m_result.capabilities = std::move(m_capabilities);
        return std::move(m_result);
    }

    // Whether every byte fed so far is UTF-8. A line feed never lies inside a UTF-8 sequence, so
    // the text is UTF-8 exactly when each of its lines is.
    [[nodiscard]] bool valid_utf8() const { return m_validUtf8; }

private:
    static constexpr size_t kKeptPartialBytes = size_t{1} << 20;

    // One line without its line feed, starting at m_lineStart; `last` when no line feed ended it.
    void take_line(std::string_view line, bool last) {
        const uint64_t offset = m_lineStart;
        if (m_validUtf8 && !is_valid_utf8(line)) m_validUtf8 = false;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (is_blank_line(line)) return;

        OpenReport& report = m_result.report;
        std::string reason;
        if (replay_line(line, offset, m_index, m_capabilities, reason)) {
            ++report.records_replayed;
            return;
        }
        const uint64_t recovered = recover_glued_records(line, offset, m_index, m_capabilities);
        report.records_replayed += recovered;
        if (last && recovered == 0) {
            // A last line without its line feed that is not a whole record: a write that a
            // crash cut short. It was never acknowledged; ignore it quietly.
            report.torn_tail_ignored = true;
            return;
        }
        ++report.damaged_lines;
        report.damaged_bytes += line.size();
        if (m_onDamage) {
            LogDamage damage{offset, line.size(), reason};
            if (recovered > 0) {
                damage.reason += " (" + std::to_string(recovered) + " records recovered)";
            }
            m_onDamage(damage);
        }
    }

    EntryIndex& m_index;
    const std::function<void(const LogDamage&)>& m_onDamage;
    CapabilityPool m_capabilities;
    ReplayResult m_result;
    // The start of a line whose line feed has not come yet.
    std::string m_partial;
    uint64_t m_lineStart = 0;  // file offset of the line being read
    uint64_t m_consumed = 0;   // bytes fed so far
    bool m_endsWithLineFeed = false;
    bool m_validUtf8 = true;
};

// Copies the file at `from` to `to` a piece at a time, through a temporary beside `to`, so that
// the copy is complete once it exists under its name.
base::Status copy_in_pieces(base::FileSystem& fs, const std::string& from, const std::string& to,
                            size_t pieceBytes) {
    const std::string temporary = base::temporaryPathFor(to);
    auto copy = [&]() -> base::Status {
        auto in = fs.open_sequential(from);
        if (!in.ok()) return std::move(in).error();
        auto out = fs.open_writable(temporary, base::OpenMode::Truncate);
        if (!out.ok()) return std::move(out).error();
        base::Bytes piece(pieceBytes);
        for (;;) {
            auto n = (*in)->read(piece);
            if (!n.ok()) return std::move(n).error();
            if (*n == 0) break;
            TAMBREL_RETURN_IF_ERROR((*out)->append(base::ByteView(piece).first(*n)));
        }
        TAMBREL_RETURN_IF_ERROR((*out)->sync());
        TAMBREL_RETURN_IF_ERROR((*out)->close());
        TAMBREL_RETURN_IF_ERROR(fs.rename_file(temporary, to));
        return fs.sync_directory(base::parent_directory(to));
    };
    base::Status copied = copy();
    if (!copied.ok() && fs.exists(temporary)) (void)fs.remove_file(temporary);
    return copied;
}

// Keeps a copy of the log under the first free "<path>.corrupt-<n>" and replaces the log by
// the entries that were read. Both writes are atomic, so a crash at any point leaves either the
// old log or the new one at `path`, and the copy is complete when it exists.
base::Result<std::string> set_aside(base::FileSystem& fs, const std::string& path,
                                    const EntryIndex& index, size_t pieceBytes) {
    std::string asidePath;
    for (int n = 1;; ++n) {
        asidePath = path + std::string(f::kSetAsideSuffix) + std::to_string(n);
        if (!fs.exists(asidePath)) break;
    }
    TAMBREL_RETURN_IF_ERROR(copy_in_pieces(fs, path, asidePath, pieceBytes));
    // The entries' payloads are read from the copy, which holds the log's bytes as they were.
    auto copy = fs.open_random_access(asidePath);
    if (!copy.ok()) return std::move(copy).error();
    std::string fresh;
    for (StoredEntry entry : index.all()) {
        if (entry.payload_on_disk.held()) {
            // A payload the copy no longer holds goes on without it, as a line whose payload
            // does not match its entry does.
            auto payload = read_logged_payload(**copy, entry.payload_length, entry.payload_on_disk);
            if (payload.ok()) entry.payload = std::move(*payload);
            entry.payload_on_disk = {};
        }
        (void)append_disk_record(fresh, entry);
        fresh.push_back('\n');
    }
    TAMBREL_RETURN_IF_ERROR(base::write_file_atomically(fs, path, base::as_bytes(fresh)));
    return asidePath;
}

}  // namespace

FileStore::FileStore(std::shared_ptr<EntryIndex> index, std::unique_ptr<base::WritableFile> log,
                     std::unique_ptr<base::RandomAccessFile> reader, uint64_t logLength,
                     bool needsLineBreak, OpenReport report, CapabilityPool capabilities)
    : m_index(std::move(index)),
      m_open(std::make_shared<Batch>()),
      m_log(std::move(log)),
      m_reader(std::move(reader)),
      m_logLength(logLength),
      m_needsLineBreak(needsLineBreak),
      m_report(std::move(report)),
      m_capabilities(std::move(capabilities)) {}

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

bool is_proper_prefix(const StorePath& prefix, const StorePath& path) {
    return prefix.size() < path.size() && prefix.is_prefix_of(path);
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
    auto holds_blocker = [&](const std::shared_ptr<Batch>& batch) {
        if (!batch) return false;
        for (const StoredEntry& held : batch->entries) {
            if (makes_obsolete(held, entry)) return true;
        }
        return false;
    };
    for (const std::shared_ptr<Batch>& batch : m_entering) {
        if (holds_blocker(batch)) return batch;
    }
    for (const std::shared_ptr<Batch>& batch : {m_writing, m_open}) {
        if (holds_blocker(batch)) return batch;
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
    // Where the batch's first line starts in the file, once it is written.
    const uint64_t linesStart = m_logLength + (neededLineBreak ? 1 : 0);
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
    batch.syncedNs = steady_ns();
    batch.linesStart = linesStart;
    m_needsLineBreak = false;
    m_logLength += batch.text.size();
    m_durableWrites.fetch_add(1);
    m_linesWritten.fetch_add(batch.entries.size());
}

void FileStore::enter_batch(Batch& batch) {
    // Durable: now readers may see them, in the order of their lines (as a replay would). The
    // entries stay in the batch (copies share their buffers): puts deciding under the log mutex
    // read them until the batch is done. The index holds each payload where its line now lies
    // in the log, as a replay would, and no copy of it.
    std::vector<StoredEntry> entering;
    entering.reserve(batch.entries.size());
    for (size_t i = 0; i < batch.entries.size(); ++i) {
        StoredEntry& entry = entering.emplace_back(batch.entries[i]);
        if (const PayloadOnDisk& place = batch.payloads[i]; place.held() && m_reader) {
            entry.payload_on_disk = place;
            entry.payload_on_disk.offset += batch.linesStart;
            entry.payload.reset();
        }
    }
    // Under one hold of the index's lock: the readers of a busy server do not hold each entry
    // back again.
    batch.outcomes = m_index->insert_all(std::move(entering));
}

StoreResult<PutOutcome> FileStore::put_entry(StoredEntry entry) {
    // Shared with the writer, which may still hold the answer's lock when this thread has read
    // it and gone.
    struct Answer {
        std::mutex mutex;
        std::condition_variable ready;
        std::optional<StoreResult<PutOutcome>> result;
    };
    auto answer = std::make_shared<Answer>();
    put_entry_async(std::move(entry), [answer](StoreResult<PutOutcome> result) {
        std::lock_guard lock(answer->mutex);
        answer->result = std::move(result);
        answer->ready.notify_one();
    });
    std::unique_lock lock(answer->mutex);
    answer->ready.wait(lock, [&] { return answer->result.has_value(); });
    return std::move(*answer->result);
}

void FileStore::put_entry_async(StoredEntry entry, PutDone done) {
    std::optional<StoreError> refused;
    std::string line;
    PayloadOnDisk place;  // within the line, until it joins a batch
    try {
        if (!entry.path.within_limits()) {
            refused = StoreError::invalid_path("the path exceeds the store's limits");
        } else if (entry.capability && entry.capability->size() > kMaxCapabilityLength) {
            refused = StoreError::capability_denied(
                "the capability holds " + std::to_string(entry.capability->size()) +
                " bytes, more than " + std::to_string(kMaxCapabilityLength));
        } else if (entry.payload) {
            if (entry.payload->size() != entry.payload_length) {
                refused = StoreError::blob(
                    "the payload holds " + std::to_string(entry.payload->size()) +
                    " bytes but the entry names " + std::to_string(entry.payload_length));
            } else if (!payload_matches(*entry.payload, entry.payload_length,
                                        entry.payload_digest)) {
                refused = StoreError::blob("the payload does not match the entry's digest");
            }
        } else if (payload_matches({}, entry.payload_length, entry.payload_digest)) {
            // An empty payload needs no bytes: hold it, as replay of the same line does.
            entry.payload = std::make_shared<const base::Bytes>();
        }
        if (!refused) {
            const PayloadText text = append_disk_record(line, entry);
            line.push_back('\n');
            if (entry.payload && !entry.payload->empty() && text.length <= UINT32_MAX) {
                place = {text.offset, static_cast<uint32_t>(text.length),
                         payload_checksum(*entry.payload)};
            }
        }
    } catch (const std::exception& e) {
        refused = persist_error("serialize: ", e.what());
    }
    if (refused) return done(std::move(*refused));

    std::unique_lock lock(m_logMutex);

    // Only puts change the index, and they all hold the log mutex to decide: what the index
    // and the batches not yet in it answer now is what the inserts will do.
    for (;;) {
        if (m_index->decide(entry) == PutOutcome::Obsolete) {
            lock.unlock();
            return done(PutOutcome::Obsolete);
        }
        const std::shared_ptr<Batch> blocker = pending_blocker(entry);
        if (!blocker) break;
        // Obsolete only once what makes it so is durable; decided again after that write, since
        // a failed one leaves the index as it was. The blocker's writer is another thread: this
        // one writes nothing while it waits here.
        m_putsWaiting.fetch_add(1);
        m_batchDone.wait(lock, [&] { return blocker->done; });
        m_putsWaiting.fetch_sub(1);
    }

    Batch& batch = *m_open;
    try {
        // Held for the life of the store: each of the few capabilities a store sees is held
        // once, whatever the number of entries put under it.
        if (entry.capability) entry.capability = m_capabilities.intern(std::move(entry.capability));
        // Room first, so that the line, the entry and the answer join the batch together.
        if (batch.entries.size() == batch.entries.capacity()) {
            const size_t room = std::max<size_t>(8, 2 * batch.entries.capacity());
            batch.entries.reserve(room);
            batch.answers.reserve(room);
            batch.joinedNs.reserve(room);
            batch.payloads.reserve(room);
        }
        place.offset += batch.text.size();
        batch.text.append(line);
    } catch (const std::exception& e) {
        lock.unlock();
        return done(persist_error("append: ", e.what()));
    }
    batch.entries.push_back(std::move(entry));
    batch.payloads.push_back(place);
    batch.answers.push_back(std::move(done));
    batch.joinedNs.push_back(steady_ns());
    m_putsWaiting.fetch_add(1);
    if (m_writerActive) return;
    m_writerActive = true;
    // The answers run between the writes, and one of them may release the store's last other
    // holder: this one keeps it until the writer has let go of the mutex, and may close it then.
    const std::shared_ptr<FileStore> holder = weak_from_this().lock();
    write_batches(lock);
    lock.unlock();
}

void FileStore::write_batches(std::unique_lock<std::mutex>& lock) {
    while (!m_open->entries.empty()) {
        std::shared_ptr<Batch> next;
        try {
            next = std::make_shared<Batch>();
        } catch (const std::exception& e) {
            // No room for the next batch: the open one is answered as a failed write instead.
            m_open->error = persist_error("append: ", e.what());
        }
        const std::shared_ptr<Batch> writing = m_open;
        if (!next) {
            Batch failed;
            std::swap(failed.answers, writing->answers);
            failed.error = std::move(writing->error);
            writing->text.clear();
            writing->entries.clear();
            writing->payloads.clear();
            writing->joinedNs.clear();
            writing->error.reset();
            lock.unlock();
            answer_batch(failed);
            lock.lock();
            continue;
        }
        m_writing = writing;
        m_open = std::move(next);
        lock.unlock();
        writing->writeStartNs = steady_ns();
        try {
            write_batch(*writing);
        } catch (const std::exception& e) {
            writing->error = persist_error("append: ", e.what());
        }
        lock.lock();
        // Written (or failed): the next batch may be written by the next put to come while this
        // thread enters this one into the index and answers its puts, so the disk does not wait
        // for that work. Batches enter the index one after another, in the order of their lines.
        m_writing.reset();
        m_entering.push_back(writing);
        m_writerActive = false;
        m_batchDone.wait(lock, [&] { return m_entering.front() == writing; });
        lock.unlock();
        if (!writing->error) {
            try {
                enter_batch(*writing);
            } catch (const std::exception& e) {
                // Lost room for the index is a failed write to the puts: their lines may come
                // back at the next open, as the lines of any unanswered put may.
                writing->error = persist_error("index: ", e.what());
            }
        }
        lock.lock();
        writing->done = true;
        m_entering.pop_front();
        m_batchDone.notify_all();
        lock.unlock();
        answer_batch(*writing);
        lock.lock();
        // Another thread took the batches that filled meanwhile; else this one goes on with them.
        if (m_writerActive) return;
        m_writerActive = true;
    }
    m_writerActive = false;
}

void FileStore::answer_batch(Batch& batch) {
    const bool timed = batch.syncedNs != 0 && batch.joinedNs.size() == batch.answers.size();
    if (timed) {
        uint64_t toWrite = 0;
        for (const uint64_t joined : batch.joinedNs) {
            toWrite += batch.writeStartNs > joined ? batch.writeStartNs - joined : 0;
        }
        m_toWriteNs.fetch_add(toWrite, std::memory_order_relaxed);
        m_writeNs.fetch_add((batch.syncedNs - batch.writeStartNs) * batch.answers.size(),
                            std::memory_order_relaxed);
        m_waitedPuts.fetch_add(batch.answers.size(), std::memory_order_relaxed);
    }
    for (size_t i = 0; i < batch.answers.size(); ++i) {
        m_putsWaiting.fetch_sub(1);
        PutDone& done = batch.answers[i];
        if (!done) continue;
        if (timed) {
            const uint64_t now = steady_ns();
            if (now > batch.syncedNs) {
                m_toAnswerNs.fetch_add(now - batch.syncedNs, std::memory_order_relaxed);
            }
        }
        try {
            if (batch.error) {
                done(*batch.error);
            } else {
                done(batch.outcomes[i]);
            }
        } catch (...) {
            // An answer that throws breaks its contract; the other puts are still answered.
            base::log(base::LogLevel::Error, "store", "a put's answer failed");
        }
        done = nullptr;
    }
}

PutWaits FileStore::put_waits() const {
    PutWaits waits;
    waits.puts = m_waitedPuts.load();
    waits.toWriteNs = m_toWriteNs.load();
    waits.writeNs = m_writeNs.load();
    waits.toAnswerNs = m_toAnswerNs.load();
    return waits;
}

StoreResult<std::optional<StoredEntry>> FileStore::fetch_entry(const Id32& namespaceId,
                                                               const Id32& subspaceId,
                                                               const StorePath& path) {
    std::optional<StoredEntry> found = m_index->lookup(namespaceId, subspaceId, path);
    if (!found || !found->payload_on_disk.held()) return found;
    auto payload = read_payload(found->payload_length, found->payload_on_disk);
    if (!payload.ok()) return std::move(payload).error();
    found->payload = std::move(*payload);
    found->payload_on_disk = {};
    return found;
}

StoreResult<std::optional<StoredEntry>> FileStore::lookup_entry(const Id32& namespaceId,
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

namespace {

// A watch of the index's displaced entries, holding the index for as long as it watches.
class IndexWatch final : public DisplacedWatch {
public:
    IndexWatch(std::shared_ptr<EntryIndex> index, uint64_t watcher)
        : m_index(std::move(index)), m_watcher(watcher) {}
    ~IndexWatch() override { m_index->remove_watcher(m_watcher); }
    IndexWatch(const IndexWatch&) = delete;
    IndexWatch& operator=(const IndexWatch&) = delete;

private:
    std::shared_ptr<EntryIndex> m_index;
    uint64_t m_watcher;
};

}  // namespace

std::unique_ptr<DisplacedWatch> FileStore::watch_displaced(DisplacedEntry displaced) {
    const uint64_t watcher = m_index->add_watcher(std::move(displaced));
    return std::make_unique<IndexWatch>(m_index, watcher);
}

std::optional<uint64_t> FileStore::generation() const { return m_index->generation(); }

StoreResult<std::shared_ptr<const base::Bytes>> FileStore::read_payload(
    uint64_t payloadLength, const PayloadOnDisk& onDisk) {
    if (!m_reader) return StoreError::not_found();
    const auto same = [&] {
        return m_lastRead && m_lastReadLength == payloadLength &&
               m_lastReadAt.offset == onDisk.offset &&
               m_lastReadAt.text_length == onDisk.text_length &&
               m_lastReadAt.checksum == onDisk.checksum;
    };
    {
        const std::lock_guard lock(m_lastReadMutex);
        if (same()) return m_lastRead;
    }
    auto read = read_logged_payload(*m_reader, payloadLength, onDisk);
    if (read.ok()) {
        const std::lock_guard lock(m_lastReadMutex);
        m_lastReadAt = onDisk;
        m_lastReadLength = payloadLength;
        m_lastRead = *read;
    }
    return read;
}

namespace {

struct ReadLog {
    ReplayResult replayed;
    bool validUtf8 = true;
};

// Replays the log at `path` into `index`, a piece at a time; none when there is no log.
StoreResult<std::optional<ReadLog>> read_log(base::FileSystem& fs, const std::string& path,
                                             EntryIndex& index,
                                             const std::function<void(const LogDamage&)>& onDamage,
                                             size_t pieceBytes) {
    auto log = fs.open_sequential(path);
    if (!log.ok()) {
        if (log.error().code == base::ErrorCode::NotFound) return std::optional<ReadLog>();
        return persist_error("read log " + path + ": ", log.error().text);
    }
    LogReplay replay(index, onDamage);
    base::Bytes piece(pieceBytes);
    for (;;) {
        auto n = (*log)->read(piece);
        if (!n.ok()) return persist_error("read log " + path + ": ", n.error().text);
        if (*n == 0) break;
        replay.feed(std::string_view(reinterpret_cast<const char*>(piece.data()), *n));
    }
    log->reset();
    ReadLog out;
    out.replayed = replay.finish();
    out.validUtf8 = replay.valid_utf8();
    return std::optional<ReadLog>(std::move(out));
}

}  // namespace

StoreResult<std::shared_ptr<FileStore>> persist_store_log(base::FileSystem& fs,
                                                          const std::string& path,
                                                          FileStoreOptions options) {
    auto index = std::make_shared<EntryIndex>();
    ReplayResult replayed;

    const size_t pieceBytes = std::max<size_t>(1, options.read_piece_bytes);
    auto read = read_log(fs, path, *index, options.on_damage, pieceBytes);
    if (!read.ok()) return std::move(read).error();
    const bool created = !read->has_value();
    if (!created) {
        replayed = std::move((*read)->replayed);
        if (!(*read)->validUtf8) {
            // Never appended to: the log is kept aside as it is, and what could be read goes on
            // in a fresh log.
            auto aside = set_aside(fs, path, *index, pieceBytes);
            if (!aside.ok()) return persist_error("set aside " + path + ": ", aside.error().text);
            // The entries' payloads now lie where the fresh log holds them: read it again.
            auto fresh = std::make_shared<EntryIndex>();
            auto reread = read_log(fs, path, *fresh, {}, pieceBytes);
            if (!reread.ok()) return std::move(reread).error();
            if (!reread->has_value()) {
                return persist_error("read log " + path + ": ", "the fresh log is missing");
            }
            index = std::move(fresh);
            replayed.capabilities = std::move((*reread)->replayed.capabilities);
            replayed.report.set_aside_path = std::move(*aside);
            replayed.needsLineBreak = false;
        }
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
    // Payloads are read back from the log where their lines lie.
    auto reader = fs.open_random_access(path);
    if (!reader.ok()) return persist_error("open log " + path + ": ", reader.error().text);
    return std::shared_ptr<FileStore>(new FileStore(
        std::move(index), std::move(*file), std::move(*reader), *length, replayed.needsLineBreak,
        std::move(replayed.report), std::move(replayed.capabilities)));
}

}  // namespace tambrel::willow_store

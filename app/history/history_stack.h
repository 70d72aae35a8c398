#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "core/async/serial_queue.h"
#include "core/async/shared_result.h"
#include "core/errors.h"
#include "history/history_archive.h"
#include "history/history_entry.h"

namespace tambrel::history {

// An entry could not be applied (a read-only system, a store that is not loaded, a batch with a
// failed child). The entry is back where it was.
class HistoryApplyFailed : public Error {
    TAMBREL_ERROR_CLASS(HistoryApplyFailed)
public:
    explicit HistoryApplyFailed(HistoryEntryPtr entry)
        : Error("HistoryApplyFailed(" + entry->label() + ")"), m_entry(std::move(entry)) {}
    [[nodiscard]] const HistoryEntryPtr& entry() const { return m_entry; }

private:
    HistoryEntryPtr m_entry;
};

// What a walk through the undo or redo list did: the entries it applied, in the order it applied
// them, and why it ended there.
struct HistoryWalk {
    enum class End {
        ReachedTarget,      // the target was applied, with every entry newer than it
        EditMadeMeanwhile,  // an entry was pushed while the walk ran, before the target
        ListChanged,        // the list changed in another way before the target
        TargetMissing,      // the target was not in the list when the walk started
        Failed,             // applying `failedEntry` failed (`failure`); it is back in place
    };
    std::vector<HistoryEntryPtr> applied;
    End end = End::TargetMissing;
    HistoryEntryPtr failedEntry;
    std::exception_ptr failure;

    [[nodiscard]] int count() const { return static_cast<int>(applied.size()); }
};

// Applies an entry backwards (isUndo) or forwards to its system; answers whether it did.
using HistoryApplier = std::function<QCoro::Task<bool>(HistoryEntryPtr entry, bool isUndo)>;

// Where the archive is in its life: loaded once after the stack is made, then written after
// every change (one write in flight and at most one more after it).
enum class ArchivePhase { NotLoaded, Loading, Loaded, Unreadable, Disposed };
enum class ArchiveWriteState { Idle, Scheduled, Writing };

// The undo and redo lists of every system on the device. Entries are pushed by the recording
// operations (runUndoable, recordUndoStep, the node patch of the store mutator); undo applies
// the newest entry backwards through the installed applier and moves it to the redo list, redo
// the other way. The undo list keeps at most 200 entries and 16 MiB of memory that only it keeps
// alive (held_memory.h: a snapshot's chunks shared with the live store or another entry count
// once, in one place); the redo list is never trimmed. A successful undo pauses the automatic syncs
// with outside services (syncPaused) until resumeSync.
//
// The lists survive restarts in the history archive: startArchiveLoad puts the entries read in
// front of anything pushed meanwhile; every change then schedules a rewrite of the whole file.
// A file that cannot be read is never written over while this stack lives.
//
// A change notifier: listeners are called after every change. Held by historyStackProvider in a
// shared_ptr (its asynchronous operations keep it alive while they run). UI thread only.
class HistoryStack : public std::enable_shared_from_this<HistoryStack> {
public:
    static constexpr size_t kMaxEntries = 200;
    static constexpr int64_t kMaxEstimatedBytes = 16777216;

    using Listener = std::function<void()>;
    using ListenerId = uint64_t;

    explicit HistoryStack(HistoryArchive archive);
    HistoryStack(const HistoryStack&) = delete;
    HistoryStack& operator=(const HistoryStack&) = delete;

    // Records a new step: appends it, clears the redo list, trims, notifies, schedules a write.
    void push(HistoryEntryPtr entry);
    // Entries ever pushed. A step that changes a store over many turns reads it as it starts and
    // records itself with pushBefore.
    [[nodiscard]] uint64_t pushCount() const { return m_pushes; }
    // Records a step that started when pushCount() was `since`: the entries pushed after that
    // (edits made while the step ran) come after it and stay above it. Otherwise as push.
    void pushBefore(HistoryEntryPtr entry, uint64_t since);
    // Drops the oldest undo entries beyond 200 entries, then while the memory only the undo list
    // keeps alive is above the limit (the newest entry too, when it alone is over).
    void trim();
    // The limit trim keeps the undo list's memory under (16 MiB unless set).
    void setMaxHeldBytes(int64_t bytes) { m_maxHeldBytes = bytes; }
    // The memory only the history keeps alive, both lists, each shared chunk counted once.
    [[nodiscard]] int64_t heldBytes() const;

    // The undone entry, or none when there is nothing to undo. An applier error or a false
    // answer puts the entry back and raises (HistoryApplyFailed for false).
    [[nodiscard]] QCoro::Task<HistoryEntryPtr> undo();
    [[nodiscard]] QCoro::Task<HistoryEntryPtr> redo();
    // Undoes entries until `target` (compared by identity) has been undone; 0 when it is not in
    // the undo list. Entries undone before an error stay undone, and the error passes on. An
    // entry pushed while an entry is applied (an edit made meanwhile) ends the walk: it stays on
    // top of the undo list, and the entry being undone is not put on the redo list, which the
    // edit emptied; a redone entry goes back below it.
    [[nodiscard]] QCoro::Task<int> undoThrough(HistoryEntryPtr target);
    [[nodiscard]] QCoro::Task<int> redoThrough(HistoryEntryPtr target);

    // The same walks, run after every operation queued before them (a failed one does not stop
    // the next), answering what they did: a failure ends the walk and is in the answer rather
    // than raised. The screens' undo and redo go through here.
    [[nodiscard]] QCoro::Task<HistoryWalk> undoQueued(HistoryEntryPtr target);
    [[nodiscard]] QCoro::Task<HistoryWalk> redoQueued(HistoryEntryPtr target);
    // Runs a change that must not interleave with undo and redo (a restore that writes a store
    // over many turns) after every operation queued before it; those asked for meanwhile wait.
    [[nodiscard]] QCoro::Task<void> runQueued(std::function<QCoro::Task<void>()> job);
    // Whether a change run through runQueued is under way. An edit recorded meanwhile would take
    // the half-written system as its "before" (and its undo would put that back): edits wait
    // for queuedChangesSettled instead, which completes once none is under way (at once when
    // none is).
    [[nodiscard]] bool queuedChangeRunning() const { return m_queuedChanges > 0; }
    [[nodiscard]] QCoro::Task<void> queuedChangesSettled();
    [[nodiscard]] QCoro::Task<HistoryEntryPtr> undoLastQueued();
    // redo run the same way (the window's redo key).
    [[nodiscard]] QCoro::Task<HistoryEntryPtr> redoLastQueued();

    void reinsert(HistoryEntryPtr entry, size_t index);
    void reinsertRedo(HistoryEntryPtr entry, size_t index);

    [[nodiscard]] bool syncPaused() const { return m_syncPaused; }
    void resumeSync();

    [[nodiscard]] std::vector<HistoryEntryPtr> undoView() const { return m_undo; }
    [[nodiscard]] std::vector<HistoryEntryPtr> redoView() const { return m_redo; }

    void setApplier(HistoryApplier applier) { m_applier = std::move(applier); }
    [[nodiscard]] bool hasApplier() const { return static_cast<bool>(m_applier); }

    // ---- Archive ------------------------------------------------------------------------------
    // Starts the one load of the archive (waiting for a write already running); completes when
    // the load is over. Later calls share the load, or complete at once once it is over.
    [[nodiscard]] QCoro::Task<void> startArchiveLoad();
    void scheduleArchiveWrite();
    // Nothing is read or written any more; listeners are dropped.
    void dispose();
    [[nodiscard]] ArchivePhase archivePhase() const { return m_phase; }
    [[nodiscard]] ArchiveWriteState archiveWriteState() const { return m_write; }
    [[nodiscard]] const HistoryArchive& archive() const { return m_archive; }
    // Completes when no archive write is running or due (tests and shutdown).
    [[nodiscard]] QCoro::Task<void> archiveSettled();

    // Epoch milliseconds that never repeat for the edits recorded on this stack: the clock's, or
    // one more than the last answer when the clock has not moved past it. Every node writer of
    // the device shares the stack, so it is where their revision times are kept apart.
    [[nodiscard]] int64_t nextUniqueMillis(const Clock& clock);

    // ---- Listeners ------------------------------------------------------------------------------
    ListenerId addListener(Listener listener);
    void removeListener(ListenerId id);
    void notifyListeners();

private:
    using Signal = SharedResult<bool>;

    static QCoro::Task<HistoryEntryPtr> step(std::shared_ptr<HistoryStack> self, bool isUndo);
    static QCoro::Task<HistoryWalk> through(std::shared_ptr<HistoryStack> self,
                                            HistoryEntryPtr target, bool isUndo);
    static QCoro::Task<int> throughRaising(std::shared_ptr<HistoryStack> self,
                                           HistoryEntryPtr target, bool isUndo);
    static QCoro::Task<void> loadArchive(std::shared_ptr<HistoryStack> self,
                                         std::shared_ptr<Signal> done,
                                         std::shared_ptr<Signal> writeToWaitFor);
    static QCoro::Task<void> runArchiveWrites(std::shared_ptr<HistoryStack> self);
    static QCoro::Task<void> runChange(std::shared_ptr<HistoryStack> self,
                                       std::function<QCoro::Task<void>()> job);
    [[nodiscard]] bool writesAllowed() const {
        return m_phase == ArchivePhase::NotLoaded || m_phase == ArchivePhase::Loaded;
    }

    HistoryArchive m_archive;
    std::vector<HistoryEntryPtr> m_undo;
    std::vector<HistoryEntryPtr> m_redo;
    HistoryApplier m_applier;
    bool m_syncPaused = false;
    int64_t m_maxHeldBytes = kMaxEstimatedBytes;
    bool m_trimSoonPending = false;
    uint64_t m_pushes = 0;  // entries ever pushed, to tell the edits made while a step runs
    SerialQueue m_queue;
    int m_queuedChanges = 0;                   // runQueued changes under way
    std::shared_ptr<Signal> m_changesSettled;  // resolved once none is under way

    ArchivePhase m_phase = ArchivePhase::NotLoaded;
    ArchiveWriteState m_write = ArchiveWriteState::Idle;
    uint64_t m_writeGeneration = 0;  // identifies one "scheduled" state for its deferred start
    bool m_rerunRequested = false;
    bool m_pushedWhileLoading = false;
    bool m_writeRequested = false;
    std::shared_ptr<Signal> m_loadDone;
    std::shared_ptr<Signal> m_writeDone;

    std::map<ListenerId, Listener> m_listeners;
    ListenerId m_nextListener = 1;
    int64_t m_lastUniqueMillis = INT64_MIN;
};

}  // namespace tambrel::history

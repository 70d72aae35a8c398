/*
 * Keeps the undo and redo lists of the device, moves entries between them and mirrors both into an
 * archive. A push or a finished step changes the lists, tells the listeners and schedules a write,
 * and writes asked for close together are merged. Undo and redo take the newest entry off one
 * list, await the applier, and then file the entry on the other list or put it back. Since edits
 * can arrive during any wait, m_pushes is compared before and after to place entries in the right
 * order. The archive side runs on two states, m_phase for loading and m_write for writing, which
 * are checked again after waits.
 */
#include "history/history_stack.h"

#include <QtCore/QTimer>
#include <algorithm>
#include <exception>
#include <utility>

#include "core/async/next_turn.h"
#include "core/clock.h"
#include "core/log.h"
#include "history/held_memory.h"

namespace tambrel::history {

namespace {

// Compares pointers, so an equal entry made separately does not count as held.
bool holds(const std::vector<HistoryEntryPtr>& list, const HistoryEntryPtr& entry) {
    return std::find(list.begin(), list.end(), entry) != list.end();
}

// The index is clamped because the list may have shrunk since it was noted: index 5 in a list of 3
// appends at 3.
void insertAt(std::vector<HistoryEntryPtr>& list, HistoryEntryPtr entry, size_t index) {
    const size_t at = std::min(index, list.size());
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
}

}  // namespace

HistoryStack::HistoryStack(HistoryArchive archive) : m_archive(std::move(archive)) {}

// ---- Recording --------------------------------------------------------------------------------

void HistoryStack::push(HistoryEntryPtr entry) {
    // Tells loadArchive() to discard the redo entries it reads, as this edit comes after them.
    if (m_phase == ArchivePhase::Loading) m_pushedWhileLoading = true;
    // Counts pushes and does not go down when entries are trimmed or undone, so the difference of
    // two readings is the number of edits made in between.
    ++m_pushes;
    m_undo.push_back(std::move(entry));
    m_redo.clear();
    trim();
    notifyListeners();
    scheduleArchiveWrite();
    // The step that made the entry still holds copies of its snapshots while it pushes, so the
    // new entry's records count as held elsewhere now; once that step has unwound they count
    // as the history's, and the limit is applied again.
    if (m_trimSoonPending) return;
    // One timer serves a whole burst of pushes; the flag is lowered when it fires.
    m_trimSoonPending = true;
    std::weak_ptr<HistoryStack> weak = weak_from_this();
    QTimer::singleShot(0, [weak] {
        const std::shared_ptr<HistoryStack> self = weak.lock();
        if (!self) return;
        self->m_trimSoonPending = false;
        // trim() can only shorten the undo list, so an unchanged size means there is nothing to
        // announce or to write.
        const size_t before = self->m_undo.size();
        self->trim();
        if (self->m_undo.size() == before) return;
        self->notifyListeners();
        self->scheduleArchiveWrite();
    });
}

// Files a step that began earlier than some edits already on the list. `since` is a reading of
// m_pushes from when the step began: with since 7 and m_pushes at 9, two entries are newer, and in
// an undo list of 5 the step goes in at index 3.
void HistoryStack::pushBefore(HistoryEntryPtr entry, uint64_t since) {
    // The inner min keeps the unsigned subtraction from wrapping when `since` is larger than the
    // counter.
    const uint64_t later = m_pushes - std::min(m_pushes, since);
    if (later == 0) return push(std::move(entry));
    // The later entries are the newest ones still listed (fewer when some were trimmed): the
    // step goes below them. Their pushes already emptied the redo list.
    const size_t below = m_undo.size() - std::min<size_t>(m_undo.size(), later);
    if (m_phase == ArchivePhase::Loading) m_pushedWhileLoading = true;
    ++m_pushes;
    m_undo.insert(m_undo.begin() + static_cast<std::ptrdiff_t>(below), std::move(entry));
    m_redo.clear();
    trim();
    notifyListeners();
    scheduleArchiveWrite();
}

// Applies two limits to the undo list, first the entry count and then the held memory, dropping
// the oldest entries each time. The redo list is neither measured nor cut here.
void HistoryStack::trim() {
    if (m_undo.size() > kMaxEntries) {
        // With three entries over kMaxEntries, the first three go.
        m_undo.erase(m_undo.begin(),
                     m_undo.begin() + static_cast<std::ptrdiff_t>(m_undo.size() - kMaxEntries));
    }
    const HeldMemory held = measureHeldMemory(m_undo);
    int64_t sum = held.total;
    size_t drop = 0;
    // For a total of 100, a limit of 70 and oldest entries of 20 and 15, two are dropped and 65
    // remain. If the sum stays over the limit the loop runs to the end and empties the list, the
    // newest entry included.
    while (sum > m_maxHeldBytes && drop < m_undo.size()) {
        sum -= held.perEntry[drop];
        ++drop;
    }
    m_undo.erase(m_undo.begin(), m_undo.begin() + static_cast<std::ptrdiff_t>(drop));
}

// Covers the redo list too, so the figure can exceed the limit that trim() enforces on undo alone.
int64_t HistoryStack::heldBytes() const {
    std::vector<HistoryEntryPtr> both = m_undo;
    both.insert(both.end(), m_redo.begin(), m_redo.end());
    return measureHeldMemory(both).total;
}

// Puts an entry back without counting a push, clearing redo or notifying: it is a return to the
// earlier state, not a new edit.
void HistoryStack::reinsert(HistoryEntryPtr entry, size_t index) {
    insertAt(m_undo, std::move(entry), index);
}

void HistoryStack::reinsertRedo(HistoryEntryPtr entry, size_t index) {
    insertAt(m_redo, std::move(entry), index);
}

// The pause is set by a successful undo in step(). Listeners hear of its end only when there was a
// pause to end.
void HistoryStack::resumeSync() {
    if (!m_syncPaused) return;
    m_syncPaused = false;
    notifyListeners();
}

// ---- Undo and redo ----------------------------------------------------------------------------

QCoro::Task<HistoryEntryPtr> HistoryStack::undo() { return step(shared_from_this(), true); }

QCoro::Task<HistoryEntryPtr> HistoryStack::redo() { return step(shared_from_this(), false); }

// Takes the stack as a parameter so that the coroutine frame owns it across the wait. Returns null
// when the list is empty, and throws when the entry could not be applied, after putting it back.
QCoro::Task<HistoryEntryPtr> HistoryStack::step(std::shared_ptr<HistoryStack> self, bool isUndo) {
    std::vector<HistoryEntryPtr>& from = isUndo ? self->m_undo : self->m_redo;
    if (from.empty()) co_return HistoryEntryPtr();
    HistoryEntryPtr entry = from.back();
    // Removed before the wait, so the entry is on neither list while the applier runs.
    from.pop_back();
    // Where the entry goes back to when it cannot be applied (clamped when the list shrank).
    const size_t place = from.size();
    auto putBack = [&] {
        if (isUndo) {
            self->reinsert(entry, place);
        } else {
            self->reinsertRedo(entry, place);
        }
    };

    // An edit pushed while the entry is applied comes after this step: it keeps the top of the
    // undo list, and as a fresh edit it leaves nothing to redo.
    const uint64_t pushesBefore = self->m_pushes;
    bool applied = true;
    // A local copy, so the applier in use outlives a setApplier() made during the wait.
    if (HistoryApplier applier = self->m_applier) {
        try {
            auto task = applier(entry, isUndo);
            applied = co_await std::move(task);
        } catch (...) {
            // The applier's own exception passes through unchanged, while a plain false below
            // becomes HistoryApplyFailed. Callers can tell the two apart.
            putBack();
            throw;
        }
    }
    if (!applied) {
        putBack();
        throw HistoryApplyFailed(entry);
    }
    // Zero means the other list is untouched by edits and the entry goes on top. After an undo
    // with edits in between, the entry is not filed at all, since those edits have voided redo.
    const uint64_t pushedMeanwhile = self->m_pushes - pushesBefore;
    if (pushedMeanwhile == 0) {
        (isUndo ? self->m_redo : self->m_undo).push_back(entry);
    } else if (!isUndo) {
        std::vector<HistoryEntryPtr>& undo = self->m_undo;
        // A redone entry goes under the edits made meanwhile: with 6 entries listed and 2 of them
        // new, it lands at index 4.
        const size_t below = undo.size() - std::min<size_t>(undo.size(), pushedMeanwhile);
        undo.insert(undo.begin() + static_cast<std::ptrdiff_t>(below), entry);
    }
    // Redo leaves the flag as it finds it; resumeSync() lowers it.
    if (isUndo) self->m_syncPaused = true;
    self->notifyListeners();
    self->scheduleArchiveWrite();
    co_return entry;
}

QCoro::Task<int> HistoryStack::undoThrough(HistoryEntryPtr target) {
    return throughRaising(shared_from_this(), std::move(target), true);
}

QCoro::Task<int> HistoryStack::redoThrough(HistoryEntryPtr target) {
    return throughRaising(shared_from_this(), std::move(target), false);
}

// Turns a walk's recorded failure back into an exception. Entries applied before the failure stay
// applied, but the caller then gets no count of them.
QCoro::Task<int> HistoryStack::throughRaising(std::shared_ptr<HistoryStack> self,
                                              HistoryEntryPtr target, bool isUndo) {
    auto walking = through(std::move(self), std::move(target), isUndo);
    const HistoryWalk walk = co_await std::move(walking);
    if (walk.failure) std::rethrow_exception(walk.failure);
    co_return walk.count();
}

QCoro::Task<HistoryWalk> HistoryStack::through(std::shared_ptr<HistoryStack> self,
                                               HistoryEntryPtr target, bool isUndo) {
    // The entries to go through, newest first, as the list holds them now. An entry pushed
    // meanwhile (an edit made while this runs) is newer than all of them and is left alone: the
    // walk stops at it, as an older entry cannot be undone past it.
    const std::vector<HistoryEntryPtr>& list = isUndo ? self->m_undo : self->m_redo;
    HistoryWalk walk;
    std::vector<HistoryEntryPtr> planned;
    // A target that is not on the list gives an empty walk and changes nothing.
    if (holds(list, target)) {
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            // The plan is a copy, because step() shortens the list while the walk goes on. For
            // undo entries A, B, C with target B, the plan is C, B.
            planned.push_back(*it);
            if (*it == target) break;
        }
    }
    if (planned.empty()) co_return walk;
    const uint64_t pushesBefore = self->m_pushes;
    walk.end = HistoryWalk::End::ReachedTarget;
    for (const HistoryEntryPtr& next : planned) {
        // Checked before each step, as step() takes whatever is on top. If D is pushed after C was
        // undone, the top is D instead of B and the walk ends. In a redo walk the push has emptied
        // the list, which ends it too.
        if (list.empty() || list.back() != next) {
            walk.end = self->m_pushes != pushesBefore ? HistoryWalk::End::EditMadeMeanwhile
                                                      : HistoryWalk::End::ListChanged;
            break;
        }
        HistoryEntryPtr done;
        try {
            auto task = step(self, isUndo);
            done = co_await std::move(task);
        } catch (const HistoryApplyFailed& e) {
            walk.end = HistoryWalk::End::Failed;
            // This exception names its entry; for other errors below, the planned entry stands in.
            walk.failedEntry = e.entry();
            walk.failure = std::current_exception();
            break;
        } catch (...) {
            walk.end = HistoryWalk::End::Failed;
            walk.failedEntry = next;
            walk.failure = std::current_exception();
            break;
        }
        if (!done) {
            walk.end = HistoryWalk::End::ListChanged;
            break;
        }
        // Kept in the order applied, newest first for undo, and still filled in when a later step
        // fails.
        walk.applied.push_back(std::move(done));
    }
    co_return walk;
}

// The queue is called from these plain functions, never inside a co_await expression (where
// g++ 12 may destroy a by-value argument of the coroutine twice); each job owns the stack.
QCoro::Task<HistoryWalk> HistoryStack::undoQueued(HistoryEntryPtr target) {
    // Unlike undoThrough(), this goes through m_queue and reports failure inside the walk instead
    // of throwing it.
    auto job = [self = shared_from_this(), target]() { return through(self, target, true); };
    return m_queue.run(std::move(job));
}

QCoro::Task<HistoryWalk> HistoryStack::redoQueued(HistoryEntryPtr target) {
    auto job = [self = shared_from_this(), target]() { return through(self, target, false); };
    return m_queue.run(std::move(job));
}

QCoro::Task<void> HistoryStack::runQueued(std::function<QCoro::Task<void>()> job) {
    // The job keeps the stack alive while it waits and runs.
    auto owned = [self = shared_from_this(), job = std::move(job)]() {
        return runChange(self, job);
    };
    return m_queue.run(std::move(owned));
}

// Counts the job while it runs and shares one signal between overlapping jobs: the first creates
// it and the last to finish resolves it.
QCoro::Task<void> HistoryStack::runChange(std::shared_ptr<HistoryStack> self,
                                          std::function<QCoro::Task<void>()> job) {
    if (self->m_queuedChanges++ == 0) self->m_changesSettled = std::make_shared<Signal>();
    std::exception_ptr failure;
    try {
        auto running = job();
        co_await std::move(running);
    } catch (...) {
        // Held back until the counter is lowered; leaving at once would keep
        // queuedChangesSettled() waiting forever.
        failure = std::current_exception();
    }
    if (--self->m_queuedChanges == 0) {
        // Taken out of the member before it is resolved, so a change begun by a woken waiter gets
        // a fresh signal.
        const std::shared_ptr<Signal> settled = std::exchange(self->m_changesSettled, nullptr);
        if (settled) settled->resolve(true);
    }
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> HistoryStack::queuedChangesSettled() {
    const std::shared_ptr<HistoryStack> self = shared_from_this();
    // Checked again after each wake-up, since another change may have started by then. A job
    // counts from the moment runChange() begins.
    while (self->m_queuedChanges > 0 && self->m_changesSettled) {
        // The local pointer keeps the signal alive, as runChange() clears the member before
        // resolving it.
        const std::shared_ptr<Signal> settled = self->m_changesSettled;
        (void)co_await *settled;
    }
}

QCoro::Task<HistoryEntryPtr> HistoryStack::undoLastQueued() {
    auto job = [self = shared_from_this()]() { return step(self, true); };
    return m_queue.run(std::move(job));
}

QCoro::Task<HistoryEntryPtr> HistoryStack::redoLastQueued() {
    auto job = [self = shared_from_this()]() { return step(self, false); };
    return m_queue.run(std::move(job));
}

// ---- Archive ----------------------------------------------------------------------------------

QCoro::Task<void> HistoryStack::startArchiveLoad() {
    std::shared_ptr<Signal> done;
    switch (m_phase) {
        case ArchivePhase::NotLoaded: {
            done = std::make_shared<Signal>();
            std::shared_ptr<Signal> waitFor =
                m_write == ArchiveWriteState::Writing ? m_writeDone : nullptr;
            // A write still waiting for its timer would save lists that lack the archived entries.
            // It is remembered here and scheduled again after the load.
            m_writeRequested = m_write == ArchiveWriteState::Scheduled;
            m_pushedWhileLoading = false;
            m_phase = ArchivePhase::Loading;
            m_write = ArchiveWriteState::Idle;
            // Makes a timer already set by scheduleArchiveWrite() do nothing when it fires.
            ++m_writeGeneration;
            m_loadDone = done;
            (void)loadArchive(shared_from_this(), done, waitFor);
            break;
        }
        case ArchivePhase::Loading:
            done = m_loadDone;
            break;
        case ArchivePhase::Loaded:
        case ArchivePhase::Unreadable:
        case ArchivePhase::Disposed:
            co_return;
    }
    (void)co_await *done;
}

// Reads the archive and merges it under what was pushed meanwhile. Each way out settles `done`, or
// the callers of startArchiveLoad() would hang.
QCoro::Task<void> HistoryStack::loadArchive(std::shared_ptr<HistoryStack> self,
                                            std::shared_ptr<Signal> done,
                                            std::shared_ptr<Signal> writeToWaitFor) {
    // A read never overlaps a write.
    if (writeToWaitFor) {
        try {
            (void)co_await *writeToWaitFor;
        } catch (...) {
        }
    }
    // dispose() may have run during the wait, and its phase must not be overwritten.
    if (self->m_phase != ArchivePhase::Loading) {
        done->resolve(true);
        co_return;
    }
    std::exception_ptr failure;
    bool unreadable = false;
    std::string unreadableText;
    ArchivedHistory read;
    try {
        auto task = self->m_archive.read();
        read = co_await std::move(task);
    } catch (const HistoryArchiveUnreadable& e) {
        unreadable = true;
        unreadableText = e.what();
    } catch (...) {
        failure = std::current_exception();
    }

    if (self->m_phase != ArchivePhase::Loading) {  // disposed meanwhile
        done->resolve(true);
        co_return;
    }
    if (unreadable) {
        // In this phase scheduleArchiveWrite() returns early, which is what keeps the file as it
        // is.
        self->m_phase = ArchivePhase::Unreadable;
        log("history", "leaving the unreadable archive untouched: " + unreadableText);
        done->resolve(true);
        co_return;
    }
    if (failure) {
        // The phase has to leave Loading before the write is scheduled; otherwise the request
        // would only be noted again.
        self->m_phase = ArchivePhase::Loaded;
        self->m_write = ArchiveWriteState::Idle;
        if (self->m_writeRequested) self->scheduleArchiveWrite();
        done->fail(failure);
        co_return;
    }

    if (read.undo.empty() && read.redo.empty()) {
        self->m_phase = ArchivePhase::Loaded;
        self->m_write = ArchiveWriteState::Idle;
    } else {
        // What was read is older than anything pushed during the load; a push during the load
        // has made the redo entries read void.
        self->m_undo.insert(self->m_undo.begin(), read.undo.begin(), read.undo.end());
        if (!self->m_pushedWhileLoading) {
            self->m_redo.insert(self->m_redo.begin(), read.redo.begin(), read.redo.end());
        }
        // The merged list may exceed the limits, in which case the oldest archived entries go
        // first.
        self->trim();
        self->m_phase = ArchivePhase::Loaded;
        self->m_write = ArchiveWriteState::Idle;
        self->notifyListeners();
    }
    if (self->m_writeRequested) self->scheduleArchiveWrite();
    done->resolve(true);
}

// Moves m_write from Idle to Scheduled; the timer then starts runArchiveWrites(), which moves it
// to Writing and back to Idle. Writing is also allowed before a load has been started.
void HistoryStack::scheduleArchiveWrite() {
    switch (m_phase) {
        case ArchivePhase::Loading:
            m_writeRequested = true;
            return;
        case ArchivePhase::Unreadable:
        case ArchivePhase::Disposed:
            return;
        case ArchivePhase::NotLoaded:
        case ArchivePhase::Loaded:
            break;
    }
    switch (m_write) {
        case ArchiveWriteState::Idle: {
            m_write = ArchiveWriteState::Scheduled;
            const uint64_t generation = ++m_writeGeneration;
            const ArchivePhase phase = m_phase;
            std::weak_ptr<HistoryStack> weak = weak_from_this();
            // After the current synchronous work, so a burst of changes costs one write.
            QTimer::singleShot(0, [weak, generation, phase] {
                auto self = weak.lock();
                // A load begun, a disposal or a newer schedule since the timer was set makes this
                // one stale.
                if (!self || self->m_writeGeneration != generation || self->m_phase != phase ||
                    self->m_write != ArchiveWriteState::Scheduled) {
                    return;
                }
                // Nobody awaits this task, so its errors are caught and logged here.
                auto run = [](std::shared_ptr<HistoryStack> s) -> QCoro::Task<void> {
                    try {
                        auto writes = runArchiveWrites(std::move(s));
                        co_await std::move(writes);
                    } catch (...) {
                        log("history", "archive write failed: unexpected error");
                    }
                };
                (void)run(self);
            });
            return;
        }
        case ArchiveWriteState::Scheduled:
            // The lists are copied when the write starts, so the pending one will include this
            // change.
            return;
        case ArchiveWriteState::Writing:
            // The write in flight works on older copies; the flag makes its loop go round once
            // more.
            m_rerunRequested = true;
            return;
    }
}

// Writes until no change is left over. The first pass writes because `written` is still false.
// After that, a pass writes again only if a rerun was asked for, so ten changes during one write
// cost one further write.
QCoro::Task<void> HistoryStack::runArchiveWrites(std::shared_ptr<HistoryStack> self) {
    if (!self->writesAllowed()) co_return;
    auto done = std::make_shared<Signal>();
    const ArchivePhase phase = self->m_phase;
    self->m_write = ArchiveWriteState::Writing;
    self->m_rerunRequested = false;
    self->m_writeDone = done;
    bool written = false;
    while (true) {
        // A load or a disposal has taken over the state, so m_write is left alone and only the
        // signal is settled.
        if (self->m_phase != phase || self->m_write != ArchiveWriteState::Writing) {
            done->resolve(true);
            co_return;
        }
        if (self->m_rerunRequested) {
            self->m_rerunRequested = false;
        } else if (written) {
            self->m_write = ArchiveWriteState::Idle;
            done->resolve(true);
            co_return;
        }
        written = true;
        // Copies taken now: later pushes do not disturb the encoding in flight.
        std::vector<HistoryEntryPtr> redo = self->m_redo;
        std::vector<HistoryEntryPtr> undo = self->m_undo;
        try {
            auto task = self->m_archive.write(std::move(redo), std::move(undo));
            co_await std::move(task);
        } catch (...) {
            // After a phase change m_write belongs to the load, and resetting it here would
            // disturb that.
            if (self->m_phase == phase) self->m_write = ArchiveWriteState::Idle;
            // Settled before the rethrow, because a load may be waiting for this write to end.
            done->resolve(true);
            throw;
        }
    }
}

// Cancels nothing in flight: a running load or write sees the phase after its current wait and
// stops there.
void HistoryStack::dispose() {
    m_phase = ArchivePhase::Disposed;
    m_listeners.clear();
}

// Waits until no load or write is under way, looking at the state afresh after each wait because a
// finished load may schedule a write. A failed load counts as settled.
QCoro::Task<void> HistoryStack::archiveSettled() {
    auto self = shared_from_this();
    while (true) {
        if (self->m_phase == ArchivePhase::Loading && self->m_loadDone) {
            auto done = self->m_loadDone;
            try {
                (void)co_await *done;
            } catch (...) {
            }
            continue;
        }
        if (!self->writesAllowed() || self->m_write == ArchiveWriteState::Idle) co_return;
        if (self->m_write == ArchiveWriteState::Writing && self->m_writeDone &&
            !self->m_writeDone->settled()) {
            auto done = self->m_writeDone;
            (void)co_await *done;
            continue;
        }
        // A scheduled write has no signal to wait for yet, so control goes back to the event loop
        // to let its timer fire.
        co_await NextTurn{};
    }
}

// ---- Listeners ----------------------------------------------------------------------------------

int64_t HistoryStack::nextUniqueMillis(const Clock& clock) {
    const int64_t micros = clock.nowMicros();
    // Rounded towards minus infinity, also before the epoch.
    int64_t t = micros / 1000;
    // Division truncates towards zero: -1500 gives -1 with remainder -500, and the step down makes
    // it -2.
    if (micros % 1000 < 0) --t;
    // Results strictly increase even if the clock stands still or goes back: two calls in
    // millisecond 42 give 42 and 43.
    m_lastUniqueMillis = t > m_lastUniqueMillis ? t : m_lastUniqueMillis + 1;
    return m_lastUniqueMillis;
}

HistoryStack::ListenerId HistoryStack::addListener(Listener listener) {
    const ListenerId id = m_nextListener++;
    m_listeners.emplace(id, std::move(listener));
    return id;
}

void HistoryStack::removeListener(ListenerId id) { m_listeners.erase(id); }

void HistoryStack::notifyListeners() {
    // Listeners may add or remove others while being called, which would upset iteration over the
    // map itself. One removed meanwhile is skipped, and one added waits for the next notification.
    std::vector<ListenerId> ids;
    for (const auto& [id, fn] : m_listeners) ids.push_back(id);
    for (ListenerId id : ids) {
        auto it = m_listeners.find(id);
        if (it == m_listeners.end()) continue;
        // Copied so that a listener removing itself does not destroy the function that is running.
        Listener fn = it->second;
        fn();
    }
}

}  // namespace tambrel::history

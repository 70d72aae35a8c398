/*
 * Keeps the table's arrangement, focus and canvas, and turns user actions into a new arrangement
 * followed by a focus or camera move. Lasting changes go through commitArrangement, which replaces
 * m_arrangement, emits changed and queues a save; camera moves then wait for a frame, so that the
 * view can take in the new entries first. Two focuses exist side by side: the canvas holds its
 * own, and m_focusedId serves the linear layouts. start() restores the stored arrangement and
 * listens for open requests, and dispose() clears m_mounted, after which the arrangement no longer
 * changes.
 */
#include "table/table_workspace_state.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QPointer>
#include <algorithm>
#include <sstream>
#include <utility>

#include "core/async/serial_queue.h"
#include "core/async/task_helpers.h"
#include "core/errors.h"
#include "core/log.h"
#include "table/table_open_request.h"

namespace tambrel::table {

namespace {

constexpr const char* kLogTag = "[TableWorkspace]";

// One save of the chain. A static function with every input copied into its frame: the state may
// be gone by the time the previous save ends, and its arrangement must still be written.
QCoro::Task<void> chainedSave(std::shared_ptr<SerialQueue> chain,
                              std::shared_ptr<TableArrangementStorage> storage, std::string key,
                              std::string text, QPointer<TableWorkspaceState> state) {
    // Captures this frame by reference, which holds because the frame stays suspended on the run
    // below until the step has ended.
    auto step = [&]() -> QCoro::Task<void> {
        QCoro::Task<void> write = storage->write(key, text);
        co_await std::move(write);
    };
    try {
        QCoro::Task<void> run = chain->run(step);
        co_await std::move(run);
    } catch (const std::exception& e) {
        // The chain goes on: a failed save never blocks the next one, and the arrangement shown
        // stays as committed, so the next commit saves it again.
        log(LogLevel::Warning, kLogTag, std::string("saving the arrangement failed: ") + e.what());
        // The pointer is null once the state is destroyed, and a disposed state is not mounted; in
        // both cases the failure is only logged.
        if (state && state->isMounted()) {
            emit state->saveFailed(QCoreApplication::translate(
                "TableWorkspace", "Could not save the table arrangement. Try moving it again."));
        }
    }
}

}  // namespace

// Without a storage key the table is ready at once; with one, only after restoreSaved. m_ready
// reads the member m_storageKey, since the option has been moved from, so m_storageKey has to be
// declared before it. Open requests need a container to read them from, whatever the option says.
TableWorkspaceState::TableWorkspaceState(Options options, QObject* parent)
    : QObject(parent),
      m_defs(std::move(options.defs)),
      m_storageKey(std::move(options.storageKey)),
      m_storage(std::move(options.storage)),
      m_acceptsOpenRequests(options.acceptsOpenRequests && options.container != nullptr),
      m_container(options.container),
      m_ready(!m_storageKey.has_value()),
      m_initialIndex(options.initialIndex),
      m_saves(std::make_shared<SerialQueue>()) {
    if (m_storageKey && !m_storage) {
        throw ArgumentError(QStringLiteral("a table with a storage key needs a storage"));
    }
    // The first arrangement: every offered container parked except the one at the initial index.
    m_arrangement = TableArrangement::fromIds(sourceKeys());
    if (!m_defs.empty()) {
        const int last = static_cast<int>(m_defs.size()) - 1;
        // With three defs, an initial index of 7 becomes 2 and -1 becomes 0.
        const size_t index = static_cast<size_t>(std::clamp(options.initialIndex, 0, last));
        m_arrangement = m_arrangement.withCollapsed(m_defs[index].sourceKey, false);
    }
}

TableWorkspaceState::~TableWorkspaceState() { dispose(); }

// Runs once; a second call, or one after dispose(), does nothing. A request that arrives before
// the table is ready stays in the provider, and the scheduleOpenRequest at the end of either start
// path picks it up.
void TableWorkspaceState::start() {
    if (m_started || !m_mounted) return;
    m_started = true;
    if (m_acceptsOpenRequests) {
        m_openRequests = m_container->listen(tableOpenRequestProvider,
                                             [this](const std::optional<std::string>& request) {
                                                 if (request) scheduleOpenRequest();
                                             });
    }
    if (m_storageKey) {
        startDetached(restoreSaved(), "table", "restoring the table arrangement");
    } else {
        startDetached(afterStartFrame(), "table", "starting the table");
    }
}

// Also stops a request that is already queued, because the queued call checks the flag again.
void TableWorkspaceState::declineOpenRequests() {
    m_acceptsOpenRequests = false;
    m_openRequests.cancel();
}

// May be called early and again from the destructor. m_mounted goes false first, so that anything
// the canvas calls back during its own disposal finds the state closed. Saves already queued go
// on, as they hold their own copies.
void TableWorkspaceState::dispose() {
    if (!m_mounted) return;
    m_mounted = false;
    m_openRequests.cancel();
    if (m_canvas) {
        m_canvas->dispose();
        m_canvas.reset();
    }
    m_frames.close();
}

// The pointer leads into m_defs and is invalid after updateDefs.
const TableContainerDef* TableWorkspaceState::defFor(const std::string& sourceKey) const {
    for (const auto& def : m_defs) {
        if (def.sourceKey == sourceKey) return &def;
    }
    return nullptr;
}

// Fixed at the first call. Without a storage key the id comes from the object's address, as in
// "table@7f3a10": it tells live tables apart but must not be stored, since it differs between
// runs.
const std::string& TableWorkspaceState::tableId() const {
    if (m_tableId.empty()) {
        if (m_storageKey) {
            m_tableId = *m_storageKey;
        } else {
            std::ostringstream identity;
            identity << "table@" << std::hex << reinterpret_cast<std::uintptr_t>(this);
            m_tableId = identity.str();
        }
    }
    return m_tableId;
}

// Asks the view to redraw through the signal; silent after dispose().
void TableWorkspaceState::rebuild() {
    if (m_mounted) emit changed();
}

std::vector<std::string> TableWorkspaceState::sourceKeys() const {
    std::vector<std::string> keys;
    keys.reserve(m_defs.size());
    for (const auto& def : m_defs) keys.push_back(def.sourceKey);
    return keys;
}

std::set<std::string> TableWorkspaceState::duplicableKeys() const {
    std::set<std::string> keys;
    for (const auto& def : m_defs) {
        if (def.duplicable) keys.insert(def.sourceKey);
    }
    return keys;
}

std::optional<std::string> TableWorkspaceState::canvasFocusedId() const {
    return m_canvas ? m_canvas->focusedId() : std::nullopt;
}

// ---- Layout, focus and canvas ---------------------------------------------------------------

void TableWorkspaceState::setLayout(EffectiveLayout layout) {
    if (layout == m_layout) return;
    m_layout = layout;
    rebuild();
}

void TableWorkspaceState::setOverview(bool on) {
    if (on == m_overview) return;
    m_overview = on;
    rebuild();
}

bool TableWorkspaceState::isLinear() const {
    // The overview is drawn on the canvas in every layout, so while it is on no layout counts as
    // linear.
    return m_layout != EffectiveLayout::Canvas && !m_overview;
}

bool TableWorkspaceState::isScrollLayout() const {
    return m_layout == EffectiveLayout::Scroll && !m_overview;
}

// Takes ownership. The old canvas is disposed and destroyed before the new one is stored, so plain
// pointers to it end here. A canvas that arrives after dispose() is disposed at once and not kept.
void TableWorkspaceState::setCanvas(std::unique_ptr<TableCanvas> canvas) {
    if (m_canvas) m_canvas->dispose();
    m_canvas.reset();
    if (!canvas) return;
    if (!m_mounted) {
        canvas->dispose();
        return;
    }
    m_canvas = std::move(canvas);
}

void TableWorkspaceState::setScrollRevealer(std::function<void(const std::string&)> reveal) {
    m_revealScrollSection = std::move(reveal);
}

void TableWorkspaceState::setFocusedContainer(const std::string& id) {
    if (m_focusedId != id) {
        m_focusedId = id;
        rebuild();
    }
    if (m_focusedId && m_focusedId != m_lastFocus) m_lastFocus = m_focusedId;
}

// Chooses which open container to show as focused: the focused one if it is open, otherwise the
// nearest one in the arrangement. With front open at 0, members parked and focused at 1 and tags
// open at 2, both open ones are at distance 1 and front is picked. It only answers; storing the
// choice is up to the caller.
std::optional<std::string> TableWorkspaceState::pickFocus(
    const std::vector<std::string>& openIds) const {
    if (openIds.empty()) return std::nullopt;
    if (m_focusedId && std::find(openIds.begin(), openIds.end(), *m_focusedId) != openIds.end()) {
        return m_focusedId;
    }
    long long reference = 0;
    const auto focusedIndex = m_focusedId ? m_arrangement.indexOf(*m_focusedId) : std::nullopt;
    // The place to measure from: the focused container's index if it is still in the arrangement,
    // the clamped initial index if nothing was ever focused, and m_lastFocusedIndex if the focused
    // container has left.
    if (focusedIndex) {
        reference = static_cast<long long>(*focusedIndex);
    } else if (!m_focusedId) {
        const long long last = std::max(0LL, static_cast<long long>(m_arrangement.size()) - 1);
        reference = std::clamp(static_cast<long long>(m_initialIndex), 0LL, last);
    } else {
        reference = m_lastFocusedIndex;
    }
    std::optional<std::string> best;
    long long bestDistance = 0;
    for (const auto& id : openIds) {
        const auto index = m_arrangement.indexOf(id);
        if (!index) continue;
        const long long distance = std::abs(static_cast<long long>(*index) - reference);
        // Open ids come in arrangement order, so the first of two equally near ones wins.
        if (!best || distance < bestDistance) {
            best = id;
            bestDistance = distance;
        }
    }
    return best;
}

// Stores the focus without emitting changed, unlike setFocusedContainer.
void TableWorkspaceState::adoptFocus(const std::string& id) {
    m_focusedId = id;
    m_lastFocus = id;
}

// ---- The arrangement ------------------------------------------------------------------------

void TableWorkspaceState::commitArrangement(TableArrangement next) {
    if (!m_mounted) return;
    // Tells a restore still in progress to leave this arrangement alone.
    m_userArranged = true;
    m_arrangement = std::move(next);
    rebuild();
    if (!m_storageKey) return;
    // The text is taken now, so each save writes the arrangement of its own commit even if later
    // ones follow before it runs.
    startDetached(chainedSave(m_saves, m_storage, *m_storageKey, m_arrangement.toJson(),
                              QPointer<TableWorkspaceState>(this)),
                  "table", "saving the table arrangement");
}

// Queues an empty step behind the saves made so far and ends when it has run. The local copy of
// the chain keeps the queue alive should the state go meanwhile.
QCoro::Task<void> TableWorkspaceState::whenSaved() {
    const auto chain = m_saves;
    auto nothing = []() -> QCoro::Task<void> { co_return; };
    QCoro::Task<void> run = chain->run(nothing);
    co_await std::move(run);
}

void TableWorkspaceState::updateDefs(std::vector<TableContainerDef> defs) {
    // The old list is kept for the comparison, as it alone shows which sources are new.
    std::vector<TableContainerDef> previous = std::exchange(m_defs, std::move(defs));
    reconcileContainers(previous);
}

void TableWorkspaceState::reconcileContainers(const std::vector<TableContainerDef>& previous) {
    if (!m_mounted) return;
    std::set<std::string> previousKeys;
    for (const auto& def : previous) previousKeys.insert(def.sourceKey);

    // Reading the current arrangement back through the parser applies exactly the rules a
    // stored one meets: sources no longer offered and surplus single-instance copies go.
    const std::string current = m_arrangement.toJson();
    TableArrangement next = TableArrangement::parse(current, sourceKeys(), duplicableKeys());
    std::optional<std::string> lastAdded;
    for (const auto& def : m_defs) {
        // Only a source missing from the previous defs is added, so one the user has closed does
        // not come back. Going from front, members to front, tags drops members and appends tags,
        // open.
        if (previousKeys.count(def.sourceKey) > 0) continue;
        next = next.addSource(def.sourceKey);
        lastAdded = next.entries().back().id;
        next = next.withCollapsed(*lastAdded, false);
    }
    // Nothing to show or save when the new defs leave the arrangement as it was.
    if (next.toJson() == current) return;
    commitArrangement(std::move(next));
    startDetached(afterReconcileFrame(std::move(lastAdded)), "table", "focusing a new container");
}

// Shows the last container added, or the whole table when the change only removed some. It waits
// for a frame because the canvas learns of the new entry only after the view has handled changed.
QCoro::Task<void> TableWorkspaceState::afterReconcileFrame(std::optional<std::string> lastAdded) {
    auto frame = m_frames.nextFrame();
    // A false result ends the task before it reads another member; the other frame waits here
    // follow the same pattern.
    if (!co_await frame) co_return;
    if (!m_mounted) co_return;
    if (isLinear()) {
        if (lastAdded) setFocusedContainer(*lastAdded);
        co_return;
    }
    if (!m_canvas) co_return;
    if (lastAdded && m_canvas->hasEntry(*lastAdded)) {
        m_canvas->focusContainer(*lastAdded, std::nullopt);
    } else {
        m_canvas->animateToOverview();
    }
}

// ---- Start-up and the stored arrangement ----------------------------------------------------

QCoro::Task<void> TableWorkspaceState::afterStartFrame() {
    auto frame = m_frames.nextFrame();
    if (!co_await frame) co_return;
    if (m_mounted) scheduleOpenRequest();
}

QCoro::Task<void> TableWorkspaceState::restoreSaved() {
    // The read may outlast this object, so `self` is checked before any member after the co_await,
    // and the local storage copy keeps the storage alive until then.
    QPointer<TableWorkspaceState> self(this);
    const auto storage = m_storage;
    std::optional<std::string> text;
    try {
        QCoro::Task<std::optional<std::string>> read = storage->read(*m_storageKey);
        text = co_await std::move(read);
    } catch (const std::exception& e) {
        // The table must still become ready; it keeps its first arrangement.
        log(LogLevel::Warning, kLogTag,
            std::string("reading the stored arrangement failed: ") + e.what());
    }
    if (!self || !m_mounted) co_return;
    // Set after a failed read too, otherwise open requests would wait forever.
    m_ready = true;
    // A change made while the text was read wins over the stored arrangement.
    if (text && !m_userArranged) {
        m_arrangement = TableArrangement::parse(*text, sourceKeys(), duplicableKeys());
    }
    rebuild();
    startDetached(afterRestoreFrame(), "table", "showing the restored arrangement");
    scheduleOpenRequest();
}

QCoro::Task<void> TableWorkspaceState::afterRestoreFrame() {
    auto frame = m_frames.nextFrame();
    if (!co_await frame) co_return;
    if (!m_mounted || m_arrangement.isEmpty()) co_return;
    const bool canvasInUse = m_layout == EffectiveLayout::Canvas || m_overview;
    if (!canvasInUse || !m_canvas) co_return;
    const std::optional<std::string> focused = m_canvas->focusedId();
    const TableArrangementEntry* entry = focused ? m_arrangement.find(*focused) : nullptr;
    // An open focused container is shown with a duration of 0, so it is in place at once; with
    // none focused, or a parked one, the whole table is shown.
    if (entry && !entry->collapsed) {
        if (m_canvas->hasEntry(entry->id)) m_canvas->focusContainer(entry->id, 0);
    } else {
        m_canvas->animateToOverview();
    }
}

// ---- Opening and focusing -------------------------------------------------------------------

void TableWorkspaceState::openOrFocusContainer(const std::string& sourceKey,
                                               const std::optional<std::string>& after) {
    if (!m_mounted) return;
    // An existing container is reused, parked or not, even for a duplicable source; addContainer
    // is the way to get another copy.
    if (const auto* existing = m_arrangement.firstOfSource(sourceKey)) {
        // Copied because expandAndFocus replaces the arrangement `existing` points into.
        const std::string id = existing->id;
        expandAndFocus(id);
        return;
    }
    if (!defFor(sourceKey)) return;
    TableArrangement next =
        after ? m_arrangement.insertAfter(sourceKey, *after) : m_arrangement.addSource(sourceKey);
    std::string newId;
    // insertAfter may place the new entry in the middle, so it is found as the one id the current
    // arrangement does not have.
    for (const auto& entry : next.entries()) {
        if (!m_arrangement.find(entry.id)) {
            newId = entry.id;
            break;
        }
    }
    commitArrangement(next.withCollapsed(newId, false));
    focusAfterChange(newId);
}

// On the canvas the new entry keeps the state addSource gave it and the camera fits the table. In
// a linear layout it is opened and focused instead.
void TableWorkspaceState::addContainer(const std::string& sourceKey) {
    if (!m_mounted) return;
    TableArrangement next = m_arrangement.addSource(sourceKey);
    if (!isLinear()) {
        commitArrangement(std::move(next));
        fitAllAfterFrame();
        return;
    }
    const std::string id = next.entries().back().id;
    commitArrangement(next.withCollapsed(id, false));
    setFocusedContainer(id);
}

// Commits even if the container is already open, because the focus step after it is wanted in
// either case.
void TableWorkspaceState::expandAndFocus(const std::string& id) {
    if (!m_mounted) return;
    commitArrangement(m_arrangement.withCollapsed(id, false));
    focusAfterChange(id);
}

// Tests the layout itself rather than isLinear(): in a linear layout with the overview on,
// focusing a container has to leave the overview first.
void TableWorkspaceState::focusAfterChange(const std::string& id) {
    if (!m_mounted) return;
    if (m_layout == EffectiveLayout::Canvas) {
        startDetached(focusOnCanvasAfterFrame(id), "table", "focusing a container");
        return;
    }
    setOverview(false);
    setFocusedContainer(id);
    if (m_layout == EffectiveLayout::Scroll) {
        startDetached(revealAfterFrame(id), "table", "revealing a section");
    }
}

// Takes the id by value, since the caller's string may be gone when the frame arrives. The
// container may also have been closed by then, hence hasEntry.
QCoro::Task<void> TableWorkspaceState::focusOnCanvasAfterFrame(std::string id) {
    auto frame = m_frames.nextFrame();
    if (!co_await frame) co_return;
    if (m_mounted && m_canvas && m_canvas->hasEntry(id)) m_canvas->focusContainer(id, std::nullopt);
}

QCoro::Task<void> TableWorkspaceState::revealAfterFrame(std::string id) {
    auto frame = m_frames.nextFrame();
    if (!co_await frame) co_return;
    if (m_mounted && m_revealScrollSection) m_revealScrollSection(id);
}

// Moves the focus without touching the arrangement, so a parked container is not opened. While the
// canvas is in use, an id it has no entry for is ignored.
void TableWorkspaceState::focusContainerById(const std::string& id, std::optional<int> durationMs) {
    if (!m_mounted) return;
    if (!isLinear()) {
        if (m_canvas && m_canvas->hasEntry(id)) m_canvas->focusContainer(id, durationMs);
        return;
    }
    setFocusedContainer(id);
    if (isScrollLayout() && m_revealScrollSection) m_revealScrollSection(id);
}

void TableWorkspaceState::fitAllAfterFrame() {
    if (!m_mounted || isLinear()) return;
    startDetached(fitAllWhenDrawn(), "table", "fitting the table");
}

QCoro::Task<void> TableWorkspaceState::fitAllWhenDrawn() {
    auto frame = m_frames.nextFrame();
    if (!co_await frame) co_return;
    if (m_mounted && m_canvas) m_canvas->animateToOverview();
}

// On the canvas a step counts parked containers and opens the one it lands on; in a linear layout
// it goes through the open ones only.
void TableWorkspaceState::stepFocus(int step) {
    if (!m_mounted) return;
    if (!isLinear()) {
        if (m_arrangement.isEmpty()) return;
        const std::optional<std::string> focused = canvasFocusedId();
        const auto index = focused ? m_arrangement.indexOf(*focused) : std::nullopt;
        const long long d = index ? static_cast<long long>(*index) : -1;
        const long long last = static_cast<long long>(m_arrangement.size()) - 1;
        // With nothing focused d is -1, so both +1 and -1 lead to index 0. At either end the
        // target is the focused container again, which brings the camera back after a swipe
        // outwards.
        const auto target = static_cast<size_t>(std::clamp(d + step, 0LL, last));
        // Stepping onto a parked container opens it.
        const std::string id = m_arrangement.entries()[target].id;
        expandAndFocus(id);
        return;
    }
    const std::vector<std::string> open = m_arrangement.openIds();
    if (open.empty()) return;
    const auto it = m_focusedId ? std::find(open.begin(), open.end(), *m_focusedId) : open.end();
    const long long d = it == open.end() ? -1 : it - open.begin();
    const long long last = static_cast<long long>(open.size()) - 1;
    // With no open container focused, the step counts from the first one: +1 gives index 1 if
    // there is one, and -1 is clamped to 0.
    const long long target = std::clamp(d < 0 ? static_cast<long long>(step) : d + step, 0LL, last);
    const std::string id = open[static_cast<size_t>(target)];
    setFocusedContainer(id);
    if (isScrollLayout() && m_revealScrollSection) m_revealScrollSection(id);
}

void TableWorkspaceState::toggleOverview() {
    if (!m_mounted) return;
    if (m_layout == EffectiveLayout::Canvas) {
        if (!m_canvas) return;
        // In the Canvas layout the overview is a matter of camera scale and m_overview is not
        // touched. Below full detail with nothing focused, the call does nothing.
        if (m_canvas->scale() >= kFullDetailScale) {
            m_canvas->animateToOverview();
        } else if (const auto focused = m_canvas->focusedId()) {
            expandAndFocus(*focused);
        }
        return;
    }
    if (m_overview && m_focusedId) {
        // Copied because the id is passed on by reference to calls that set m_focusedId. They also
        // turn the overview off.
        const std::string id = *m_focusedId;
        expandAndFocus(id);
        return;
    }
    setOverview(!m_overview);
}

void TableWorkspaceState::layoutModeChanged(TableLayoutMode previous, TableLayoutMode next) {
    if (!m_mounted || previous == next) return;
    // Read before setOverview(false) emits changed, while the canvas still holds its focus. The
    // refocus comes a frame later and follows the layout in force by then.
    const std::optional<std::string> keep = m_focusedId ? m_focusedId : canvasFocusedId();
    setOverview(false);
    if (keep) startDetached(refocusAfterLayoutChange(*keep), "table", "keeping the focus");
}

QCoro::Task<void> TableWorkspaceState::refocusAfterLayoutChange(std::string id) {
    auto frame = m_frames.nextFrame();
    if (!co_await frame) co_return;
    if (m_mounted) focusContainerById(id);
}

// Goes from the canvas focus to the entry and on to the def of its source; a gap anywhere on that
// path gives false.
bool TableWorkspaceState::focusedSourceHandlesDrag() const {
    const std::optional<std::string> focused = canvasFocusedId();
    const TableArrangementEntry* entry = focused ? m_arrangement.find(*focused) : nullptr;
    const TableContainerDef* def = entry ? defFor(entry->source) : nullptr;
    return def && def->handlesHorizontalDrag;
}

void TableWorkspaceState::scheduleOpenRequest() {
    if (!m_acceptsOpenRequests || !m_ready || !m_mounted) return;
    // Queued on this object, so a request still queued when the state goes is dropped with it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Checked again, since the table may have been disposed or have declined requests
            // while this call was queued.
            if (!m_mounted || !m_ready || !m_acceptsOpenRequests) return;
            const std::optional<std::string> request = m_container->read(tableOpenRequestProvider);
            if (!request) return;
            // Cleared before the container is opened, so a second queued call finds nothing. The
            // listener hears this change too and ignores the empty value.
            m_container->notifier(tableOpenRequestProvider).set(std::nullopt);
            openOrFocusContainer(*request);
        },
        Qt::QueuedConnection);
}

// ---- Guided tour ----------------------------------------------------------------------------

QCoro::Task<void> TableWorkspaceState::showSourceForTour(std::optional<std::string> sourceKey) {
    if (!m_mounted) co_return;
    // Taken at the first step only, so that later steps of the tour do not overwrite the state
    // from before it.
    if (!m_tourSnapshot) m_tourSnapshot = m_arrangement;
    if (!m_tourFocus) m_tourFocus = canvasFocusedId() ? canvasFocusedId() : m_focusedId;
    std::optional<std::string> shown;
    if (sourceKey) {
        const TableArrangementEntry* entry = m_arrangement.firstOfSource(*sourceKey);
        if (!entry) {
            m_arrangement = m_arrangement.addSource(*sourceKey);
            // The assignment above replaced the entries, so the pointer is taken anew. The id is
            // then copied, as the next assignment replaces them again.
            entry = &m_arrangement.entries().back();
        }
        shown = entry->id;
        // The tour's changes are never committed: restoreArrangementAfterTour puts the table
        // back and nothing of the tour reaches the store.
        m_arrangement = m_arrangement.withCollapsed(*shown, false);
        rebuild();
    }
    auto frame = m_frames.nextFrame();
    if (!co_await frame) co_return;
    if (m_mounted && shown) focusContainerById(*shown, 0);
}

void TableWorkspaceState::restoreArrangementAfterTour() {
    if (!m_tourSnapshot || !m_mounted) return;
    // Emptying the snapshot makes a second call do nothing and lets the next tour take its own.
    m_arrangement = *std::exchange(m_tourSnapshot, std::nullopt);
    std::optional<std::string> focus = std::exchange(m_tourFocus, std::nullopt);
    rebuild();
    if (focus) startDetached(focusAfterTour(std::move(*focus)), "table", "ending the tour");
}

QCoro::Task<void> TableWorkspaceState::focusAfterTour(std::string id) {
    auto frame = m_frames.nextFrame();
    if (!co_await frame) co_return;
    // A duration of 0 puts the old focus back without an animated move.
    if (m_mounted) focusContainerById(id, 0);
}

}  // namespace tambrel::table

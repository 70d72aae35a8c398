#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QObject>
#include <QtCore/QString>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/state/state_container.h"
#include "table/frame_steps.h"
#include "table/table_arrangement.h"
#include "table/table_arrangement_storage.h"
#include "table/table_canvas.h"
#include "table/table_container_def.h"
#include "table/table_layout_mode.h"

namespace tambrel {
class SerialQueue;
}

namespace tambrel::table {

// One entry of a container menu or of the Add container menu.
struct TableMenuEntry {
    std::string value;
    QString text;
    bool enabled = true;

    bool operator==(const TableMenuEntry&) const = default;
};

// Height of a menu entry.
inline constexpr int kMenuEntryHeight = 48;

// The arrangement callbacks that drag handles, reorder targets and accessibility actions use.
// Made once per workspace state; they call into it, so they must not outlive it.
struct ContainerActions {
    std::function<void(const std::string& idA, const std::string& idB)> swap;
    std::function<void(const std::string& id, const std::string& targetId, bool after)> move;
    std::function<void(const std::string& id)> park;
    std::function<void(const std::string& id)> open;
};

// The model of one table workspace: its arrangement of containers, which container has the
// focus, the layout in effect, whether the stored arrangement has been read (ready), the guided
// tour's snapshot, and the operations that change them. The views draw from it and call it; it
// never calls a view except through the canvas controller it owns (TableCanvas) and the scroll
// revealer the scroll view gives it.
//
// "A rebuild" is one emission of changed(): the views read the state again. Every change of the
// arrangement made here, except the tour's, goes through commitArrangement(), which also stores
// it (when the host gave a storage key). Saves are chained: each starts after the previous one
// has ended, and writes the arrangement of its own commit, so the last commit is the one stored
// even when an earlier save is slow. The chain is shared with the save tasks, so saves committed
// before the state goes still reach the store.
//
// Steps "after the next frame" wait on the state's FrameSteps; dispose() (and the destructor)
// closes them, so steps of a state that went away do nothing.
//
// Requires: `container` (open requests) and the storage's store outlive the state and every
// save it starts. UI thread only.
class TableWorkspaceState : public QObject {
    Q_OBJECT
public:
    struct Options {
        // The offered containers, in the host's order.
        std::vector<TableContainerDef> defs;
        // Where the arrangement is stored; none: nothing is ever stored and the state is ready
        // at once.
        std::optional<std::string> storageKey;
        // Required with a storage key.
        std::shared_ptr<TableArrangementStorage> storage;
        // Index into defs of the container that is open on a first start.
        int initialIndex = 0;
        // Listen to tableOpenRequestProvider of `container` (required then).
        bool acceptsOpenRequests = false;
        state::Container* container = nullptr;
    };

    explicit TableWorkspaceState(Options options, QObject* parent = nullptr);
    ~TableWorkspaceState() override;

    // Starts the workspace: reads the stored arrangement (with a storage key), or, when ready at
    // once, handles a pending open request after the first frame. Call once, after connecting.
    void start();
    // The workspace's view is gone: later steps do nothing, the canvas is disposed.
    void dispose();
    // The view is being replaced: requests to open a container are left to the new one, and
    // one still queued here is dropped.
    void declineOpenRequests();

    [[nodiscard]] const TableArrangement& arrangement() const { return m_arrangement; }
    [[nodiscard]] const std::vector<TableContainerDef>& defs() const { return m_defs; }
    [[nodiscard]] const TableContainerDef* defFor(const std::string& sourceKey) const;
    [[nodiscard]] bool isMounted() const { return m_mounted; }
    [[nodiscard]] bool isReady() const { return m_ready; }
    [[nodiscard]] bool userArranged() const { return m_userArranged; }
    [[nodiscard]] const std::optional<std::string>& storageKey() const { return m_storageKey; }
    // The storage key, or "table@" and this state's identity; fixed on first use.
    [[nodiscard]] const std::string& tableId() const;

    // ---- Layout, focus and canvas (reported by the views) --------------------------------------

    void setLayout(EffectiveLayout layout);
    [[nodiscard]] EffectiveLayout effectiveLayout() const { return m_layout; }
    void setOverview(bool on);
    [[nodiscard]] bool overview() const { return m_overview; }
    // Side by side or scroll with the overview off.
    [[nodiscard]] bool isLinear() const;
    [[nodiscard]] bool isScrollLayout() const;

    // Takes ownership of the canvas controller (null drops the current one, disposing it).
    void setCanvas(std::unique_ptr<TableCanvas> canvas);
    [[nodiscard]] TableCanvas* canvas() const { return m_canvas.get(); }
    // Brings the scroll layout's section of a container into view; none without a scroll view.
    void setScrollRevealer(std::function<void(const std::string& id)> reveal);

    [[nodiscard]] const std::optional<std::string>& focusedId() const { return m_focusedId; }
    [[nodiscard]] const std::optional<std::string>& lastFocus() const { return m_lastFocus; }
    void setFocusedContainer(const std::string& id);

    // The linear layouts choose their focus among the open containers on every pass: the
    // focused one when it is open, else the open one nearest to where the focus was (the earlier
    // of two equally near). None without an open container.
    [[nodiscard]] std::optional<std::string> pickFocus(
        const std::vector<std::string>& openIds) const;
    // Assigns the focus a layout pass chose, without a rebuild.
    void adoptFocus(const std::string& id);
    // The side-by-side window: the index among the open containers of its first pane.
    [[nodiscard]] std::optional<int> stripStart() const { return m_stripStart; }
    void setStripStart(std::optional<int> start) { m_stripStart = start; }
    [[nodiscard]] long long lastFocusedIndex() const { return m_lastFocusedIndex; }
    void setLastFocusedIndex(long long index) { m_lastFocusedIndex = index; }
    // A linear layout was built since the canvas was made.
    [[nodiscard]] bool linearShown() const { return m_linearShown; }
    void setLinearShown(bool shown) { m_linearShown = shown; }
    [[nodiscard]] int initialIndex() const { return m_initialIndex; }

    // The view reports that it drew a frame.
    void frameDone() { m_frames.frameDone(); }
    [[nodiscard]] FrameSteps& frames() { return m_frames; }

    // ---- The arrangement -----------------------------------------------------------------------

    // The only way a changed arrangement reaches the workspace: sets the user-arranged flag,
    // rebuilds and chains its save. Nothing once the view is gone.
    void commitArrangement(TableArrangement next);
    // The host rebuilt the table with `defs`: drops entries whose source is no longer offered
    // and surplus copies of sources no longer duplicable, adds newly offered sources at the end,
    // open, and focuses the last one added after the frame.
    void updateDefs(std::vector<TableContainerDef> defs);
    // Completes once every save committed so far has ended.
    QCoro::Task<void> whenSaved();

    // ---- Opening and focusing ------------------------------------------------------------------

    void openOrFocusContainer(const std::string& sourceKey,
                              const std::optional<std::string>& after = std::nullopt);
    void addContainer(const std::string& sourceKey);
    void expandAndFocus(const std::string& id);
    void focusAfterChange(const std::string& id);
    void focusContainerById(const std::string& id, std::optional<int> durationMs = std::nullopt);
    void fitAllAfterFrame();
    // The table's keyboard steps: the neighbouring container (−1 or +1, stopping at the ends),
    // and the overview of every container and back.
    void stepFocus(int step);
    void toggleOverview();
    // The chosen layout mode changed: the overview goes off and, after the frame, the container
    // that had the focus has it again.
    void layoutModeChanged(TableLayoutMode previous, TableLayoutMode next);
    // Whether the canvas's focused container is of a kind that takes horizontal drags itself,
    // so the table's swipe stays off.
    [[nodiscard]] bool focusedSourceHandlesDrag() const;
    // When the workspace accepts open requests and is ready: on the next turn, takes the pending
    // request, clears it and opens its source.
    void scheduleOpenRequest();

    // ---- Guided tour ---------------------------------------------------------------------------

    // Shows a container of `sourceKey` for a tour step (adding one when there is none), without
    // committing; the first step keeps the arrangement and focus from before. Completes after
    // the next frame.
    QCoro::Task<void> showSourceForTour(std::optional<std::string> sourceKey);
    // Puts back the arrangement and focus from before the tour's first step, without a save.
    void restoreArrangementAfterTour();
    [[nodiscard]] bool inTour() const { return m_tourSnapshot.has_value(); }

    // ---- Menus and arrange actions -------------------------------------------------------------

    void moveAmongOpen(const std::string& id, int step);
    void moveToIndex(const std::string& id, long long index);
    void runContainerAction(const std::string& id, const std::string& action);
    void runMenuChoice(const std::string& id, const TableContainerDef& def,
                       const std::string& choice);
    [[nodiscard]] std::vector<TableMenuEntry> containerMenuItems(const std::string& id,
                                                                 const TableContainerDef& def,
                                                                 size_t arrangementIndex) const;
    // The menu of the container `id` with its own def and index; empty when either is missing.
    [[nodiscard]] std::vector<TableMenuEntry> containerMenuItems(const std::string& id) const;
    [[nodiscard]] std::vector<TableMenuEntry> sourceMenuItems() const;
    [[nodiscard]] const ContainerActions& actions();

signals:
    // A rebuild: the arrangement, focus, layout or readiness changed.
    void changed();
    // A save failed; the text is the sentence for the snack bar.
    void saveFailed(const QString& message);

private:
    QCoro::Task<void> restoreSaved();
    QCoro::Task<void> afterRestoreFrame();
    QCoro::Task<void> afterStartFrame();
    QCoro::Task<void> afterReconcileFrame(std::optional<std::string> lastAdded);
    QCoro::Task<void> focusOnCanvasAfterFrame(std::string id);
    QCoro::Task<void> revealAfterFrame(std::string id);
    QCoro::Task<void> fitAllWhenDrawn();
    QCoro::Task<void> focusAfterTour(std::string id);
    QCoro::Task<void> refocusAfterLayoutChange(std::string id);
    void reconcileContainers(const std::vector<TableContainerDef>& previous);
    void rebuild();
    [[nodiscard]] std::vector<std::string> sourceKeys() const;
    [[nodiscard]] std::set<std::string> duplicableKeys() const;
    [[nodiscard]] std::optional<std::string> canvasFocusedId() const;

    std::vector<TableContainerDef> m_defs;
    std::optional<std::string> m_storageKey;
    std::shared_ptr<TableArrangementStorage> m_storage;
    bool m_acceptsOpenRequests;
    state::Container* m_container;

    TableArrangement m_arrangement;
    bool m_userArranged = false;
    bool m_ready;
    bool m_mounted = true;
    bool m_started = false;
    std::optional<std::string> m_focusedId;
    std::optional<std::string> m_lastFocus;
    EffectiveLayout m_layout = EffectiveLayout::Canvas;
    bool m_overview = false;
    int m_initialIndex = 0;
    std::optional<int> m_stripStart;
    long long m_lastFocusedIndex = 0;
    bool m_linearShown = false;
    std::optional<TableArrangement> m_tourSnapshot;
    std::optional<std::string> m_tourFocus;
    mutable std::string m_tableId;
    std::optional<ContainerActions> m_actions;
    std::function<void(const std::string&)> m_revealScrollSection;
    std::unique_ptr<TableCanvas> m_canvas;
    std::shared_ptr<SerialQueue> m_saves;
    state::Subscription m_openRequests;
    // Last, so that closing it in the destructor runs before the rest goes.
    FrameSteps m_frames{this};
};

}  // namespace tambrel::table

#pragma once

#include <QtCore/QPointer>
#include <QtGui/QColor>
#include <QtGui/QIcon>
#include <QtWidgets/QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/preferences/setting_enums.h"
#include "core/state/state_container.h"
#include "table/source_preview.h"
#include "table/table_arrangement_storage.h"
#include "table/table_container_def.h"

class QLabel;
class QStackedLayout;
class QToolButton;

namespace tambrel::table {
class ClockTween;
class TableCameraController;
class TableSwipe;
class TableWorkspaceState;
}  // namespace tambrel::table

namespace tambrel::table::ui {

class ContainerBar;
class TableCanvasView;
class TableLayoutPicker;
class TableScrollView;
class TableStripView;
struct LinearContainer;

// What a container's view is told about where it stands: its id on the table, how to open or
// focus another container of the same table (right after a given one, when `after` is set), and
// how much room it leaves free at its top for the canvas's chrome.
struct ContainerScope {
    std::string containerId;
    std::function<void(const std::string& sourceKey, const std::optional<std::string>& after)> open;
    int topInset = 0;
};

// One container kind a host offers its table: the model's def and what the views draw.
struct TableContainerView {
    TableContainerDef def;
    QColor accent;
    QIcon icon;
    // A count such as "12 cards"; may be empty.
    QString subtitle;
    // The lines the zoomed-out card shows; none: a faint icon instead.
    std::vector<QString> previewItems;
    // The miniature the zoomed-out card draws instead of the lines; none: the lines.
    std::optional<PreviewSketch> sketch;
    // Builds the container's view once per container; the table keeps it while the container
    // exists. Required.
    std::function<QWidget*(const ContainerScope& scope)> content;
    // Optional: puts a view around the content (a per-container filter host, say), building the
    // content through `content` where it wants it. Returning null falls back to the bare content.
    std::function<QWidget*(const std::string& containerId, std::function<QWidget*()> content)> wrap;
};

// The table workspace: the containers a host offers, laid out on the slide canvas with its
// floating toolbar and, while zoomed out, the layout chip; the table's keyboard steps (Alt +
// Left and Right, Ctrl or Meta + 0, key repeats included) while the focus is anywhere inside it;
// the horizontal swipe between containers; a "Loading table" indicator until the stored arrangement
// has been read. The state (TableWorkspaceState) decides what is where; this view draws it and
// reports back.
//
// Requires: `container` (with the preferences open) and `clock` outlive the workspace. UI thread
// only.
class TableWorkspace : public QWidget {
    Q_OBJECT
public:
    struct Options {
        std::vector<TableContainerView> containers;
        // Where the arrangement is stored; none: nothing is stored and the table is ready at once.
        std::optional<std::string> storageKey;
        std::shared_ptr<TableArrangementStorage> storage;
        int initialIndex = 0;
        bool swipeEnabled = true;
        bool acceptsOpenRequests = false;
        // Offered as pull-to-refresh on the scroll layout's page; none: no refresh.
        std::function<void()> onRefresh;
    };

    // The canvas's chrome above each container's content.
    static constexpr int kCanvasTopInset = 88;

    TableWorkspace(state::Container& container, Clock& clock, Options options,
                   QWidget* parent = nullptr);
    ~TableWorkspace() override;

    [[nodiscard]] TableWorkspaceState& state() const { return *m_state; }
    // Takes a replaced workspace down over the turns after this one, instead of deleting it:
    // a system's whole table went in one step, longer than a frame. At once it is hidden and
    // follows nothing more (the table's state, the layout mode, input, open requests); then each
    // container's content goes on a turn of its own, and the workspace itself after them. It
    // still goes with its parent should that go first.
    void retire();
    [[nodiscard]] bool isRetired() const { return m_retired; }
    // Changes what the containers of one kind show about themselves (title, subtitle, preview
    // lines) while their contents stay as they are.
    void setViewSummary(const std::string& sourceKey, const QString& title, const QString& subtitle,
                        std::vector<QString> previewItems,
                        std::optional<PreviewSketch> sketch = std::nullopt);
    // Null until the canvas has been made (once the table is ready and has a size).
    [[nodiscard]] TableCameraController* controller() const { return m_controller; }
    [[nodiscard]] TableCanvasView* canvasView() const { return m_canvasView; }
    [[nodiscard]] QWidget* loadingIndicator() const { return m_loading; }
    // The toolbar's item with that anchor: "previous", "picker", "next", "overview", "add",
    // "actions". Null before the canvas exists.
    [[nodiscard]] QToolButton* toolbarButton(const std::string& anchor) const;
    [[nodiscard]] QWidget* layoutChip() const { return m_chip; }
    // The chip's fade (0 hidden … 1 shown) and how far it is slid up, in pixels.
    [[nodiscard]] double chipOpacity() const;
    [[nodiscard]] double chipOffset() const;
    // The side-by-side body (with its container bar) and the scroll body; null while not shown.
    [[nodiscard]] TableStripView* stripView() const { return m_strip; }
    [[nodiscard]] ContainerBar* containerBar() const { return m_bar; }
    [[nodiscard]] TableScrollView* scrollView() const { return m_scroll; }
    // The sources of the containers in view (side by side: the panes; scroll: every open
    // container; the canvas: the focused container at full detail, every open one zoomed out)
    // and the focused one's source. A container's view may follow it (the members hide their
    // embedded front while a front container is in view).
    [[nodiscard]] const std::set<std::string>& visibleSources() const { return m_visibleSources; }
    [[nodiscard]] const std::string& focusedSource() const { return m_focusedSource; }
    // The pieces the guided tour points at under `id`, as shown now.
    [[nodiscard]] std::vector<QWidget*> tourAnchors(const QString& id) const;

signals:
    // The visible sources or the focused source changed.
    void visibilityChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    class Overlay;

    void rebuild();
    void rebuildOnce();
    void takeDownNextContent();
    void ensureCanvas();
    void leaveCanvas();
    void leaveLinear();
    void showStrip();
    void showScroll();
    void placeChip();
    void keepKeyboardFocus();
    void setVisibility(std::set<std::string> sources, const std::optional<std::string>& focusedId);
    void dropClosedContents();
    [[nodiscard]] QWidget* contentFor(const std::string& id, const std::string& source,
                                      int topInset);
    [[nodiscard]] std::vector<LinearContainer> linearContainers(bool open);
    void refreshEntries();
    void refreshToolbar();
    void refreshChip();
    void fitChipPicker();
    void refreshCanvasVisibility();
    QWidget* buildContent(const std::string& id, const std::string& source, int topInset);
    [[nodiscard]] const TableContainerView* viewFor(const std::string& source) const;

    state::Container& m_container;
    Clock& m_clock;
    std::vector<TableContainerView> m_views;
    int m_initialIndex;
    TableWorkspaceState* m_state;
    TableCameraController* m_controller = nullptr;
    TableCanvasView* m_canvasView = nullptr;
    Overlay* m_overlay = nullptr;
    QWidget* m_toolbar = nullptr;
    std::map<std::string, QToolButton*> m_buttons;
    QLabel* m_pickerLabel = nullptr;
    QWidget* m_chip = nullptr;
    TableLayoutPicker* m_chipPicker = nullptr;
    QWidget* m_loading;
    QStackedLayout* m_stack;
    // Each container's view, made once and handed between the layouts; a hidden holder keeps
    // those no layout shows at the moment.
    std::map<std::string, QPointer<QWidget>> m_contents;
    QWidget* m_holder = nullptr;
    QWidget* m_stripPage = nullptr;
    TableStripView* m_strip = nullptr;
    ContainerBar* m_bar = nullptr;
    TableScrollView* m_scroll = nullptr;
    std::unique_ptr<ClockTween> m_chipTween;
    bool m_chipShown = false;
    double m_chipProgress = 0;
    std::set<std::string> m_visibleSources;
    std::string m_focusedSource;
    bool m_rebuilding = false;
    bool m_rebuildAgain = false;
    bool m_retired = false;
    TableLayoutMode m_mode;
    state::Subscription m_modeSubscription;

    // The horizontal drag that may become a swipe: it watches the pointer over the canvas and
    // its content without taking anything from them.
    struct Drag {
        QPointF origin;
        QPointF last;
        quint64 lastTime = 0;
        double velocity = 0;
        bool swiping = false;
    };
    bool m_swipeEnabled;
    std::function<void()> m_onRefresh;
    std::unique_ptr<TableSwipe> m_swipe;
    std::optional<Drag> m_drag;
};

}  // namespace tambrel::table::ui

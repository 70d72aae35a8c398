#include "table/ui/table_workspace.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtGui/QKeySequence>
#include <QtGui/QMouseEvent>
#include <QtGui/QRegion>
#include <QtGui/QShortcut>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QStackedLayout>
#include <QtWidgets/QStyle>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <utility>

#include "core/preferences/preference_providers.h"
#include "table/clock_tween.h"
#include "table/pane_strip.h"
#include "table/table_camera_controller.h"
#include "table/table_canvas_layout.h"
#include "table/table_motion.h"
#include "table/table_swipe.h"
#include "table/table_workspace_state.h"
#include "table/ui/arrange_handle.h"
#include "table/ui/container_drag.h"
#include "table/ui/hover_step_target.h"
#include "table/ui/table_canvas_view.h"
#include "table/ui/table_layout_picker.h"
#include "table/ui/table_linear_views.h"
#include "table/ui/table_menus.h"
#include "table/ui/table_tour_host.h"
#include "table/ui/tour_anchor.h"
#include "widgets/drop_zone_areas.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/navigation.h"
#include "widgets/snack_bar.h"
#include "widgets/window_shortcuts.h"

namespace tambrel::table::ui {

namespace {

QString wsText(const char* text) { return QCoreApplication::translate("TableWorkspace", text); }

// The layout chip fades in this long, and slides down by this share of its height this long.
constexpr double kChipFadeMs = 180;
constexpr double kChipSlideMs = 220;
constexpr double kChipSlideShare = 0.4;
// Below this width the layout chip shows the compact picker.
constexpr int kCompactChipWidth = 520;
// How far a press must move, mostly sideways, before it counts as a swipe.
constexpr double kSwipeSlop = 18;

}  // namespace

// The layer over the canvas that holds the toolbar (bottom centre) and the layout chip (top
// right). Its mask is exactly those two, so every other point of the canvas takes its own input.
class TableWorkspace::Overlay : public QWidget {
public:
    static constexpr int kToolbarGap = 8;
    Overlay(QWidget* toolbar, QWidget* chip) : m_toolbar(toolbar), m_chip(chip) {
        toolbar->setParent(this);
        chip->setParent(this);
        // Their size hints change with their texts and with the look: placed again each time.
        toolbar->installEventFilter(this);
        chip->installEventFilter(this);
    }
    // `chipShown`: the chip is, or is fading, in and takes input; `chipSlide`: how far up it is.
    void place(bool chipShown, double chipSlide) {
        const QSize bar = m_toolbar->sizeHint();
        const int barWidth = std::min(bar.width(), std::max(0, width() - 24));
        m_toolbar->setGeometry((width() - barWidth) / 2, height() - bar.height() - 12, barWidth,
                               bar.height());
        const QSize chip = m_chip->sizeHint();
        const int chipWidth = std::min(chip.width(), std::max(0, width() - 24));
        m_chip->setGeometry(width() - chipWidth - 12, 12 - static_cast<int>(std::lround(chipSlide)),
                            chipWidth, chip.height());
        m_chipShown = chipShown;
        m_chipSlide = chipSlide;
        QRegion shape(m_toolbar->geometry());
        if (chipShown && m_chip->isVisibleTo(this)) shape += m_chip->geometry();
        setMask(shape);
        // What a container shows ends above the toolbar, never under it.
        if (auto* canvas = qobject_cast<TableCanvasView*>(parentWidget())) {
            canvas->setBottomClearance(
                m_toolbar->isVisibleTo(this) ? height() - m_toolbar->y() + kToolbarGap : 0);
            // The overview's margin already keeps part of the chip's height clear.
            canvas->setOverviewTopClearance(
                12 + chip.height() + kToolbarGap -
                static_cast<int>(TableCameraController::kOverviewMargin));
        }
    }
    void place() { place(m_chipShown, m_chipSlide); }

protected:
    void resizeEvent(QResizeEvent*) override { place(); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest && (watched == m_toolbar || watched == m_chip)) {
            place();
        }
        return QWidget::eventFilter(watched, event);
    }
    friend class TableWorkspace;

private:
    QWidget* m_toolbar;
    QWidget* m_chip;
    bool m_chipShown = false;
    double m_chipSlide = 0;
};

TableWorkspace::TableWorkspace(state::Container& container, Clock& clock, Options options,
                               QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_clock(clock),
      m_views(std::move(options.containers)),
      m_initialIndex(options.initialIndex),
      m_mode(container.read(tableLayoutModeProvider)),
      m_swipeEnabled(options.swipeEnabled),
      m_onRefresh(std::move(options.onRefresh)) {
    setObjectName(QStringLiteral("tableWorkspace"));
    setFocusPolicy(Qt::StrongFocus);
    // The table's keys need the focus inside it: the page hands the focus here when it comes
    // back to the top, and focus that is lost while the table is shown (the focused control
    // closed or hidden, a field left with Esc) returns here.
    setProperty(widgets::kFocusHomeProperty, true);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now != nullptr) return;
        QTimer::singleShot(0, this, [this] { keepKeyboardFocus(); });
    });
    TableWorkspaceState::Options model;
    for (const auto& view : m_views) model.defs.push_back(view.def);
    model.storageKey = std::move(options.storageKey);
    model.storage = std::move(options.storage);
    model.initialIndex = options.initialIndex;
    model.acceptsOpenRequests = options.acceptsOpenRequests;
    model.container = &container;
    m_state = new TableWorkspaceState(std::move(model), this);

    auto* bar = new QProgressBar;
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setMaximumWidth(160);
    m_loading = new QWidget;
    auto* loadingLayout = new QVBoxLayout(m_loading);
    loadingLayout->addWidget(bar, 0, Qt::AlignCenter);
    m_loading->setAccessibleName(wsText(QT_TRANSLATE_NOOP("TableWorkspace", "Loading table")));
    bar->setAccessibleName(m_loading->accessibleName());
    m_stack = new QStackedLayout(this);
    m_stack->addWidget(m_loading);
    m_holder = new QWidget(this);
    m_holder->setObjectName(QStringLiteral("tableContentHolder"));
    m_holder->hide();

    // The table's keys work wherever the focus is inside it, repeats included; a control that
    // wants one of these chords for itself claims it first (shortcut override).
    // Each is listed in the window's shortcut registry as it is bound, so the keyboard help
    // shows exactly these.
    const auto bind = [this](widgets::WindowShortcut help, const std::function<void()>& run) {
        for (const QKeySequence& keys : widgets::withMetaTwins(help.keys)) {
            auto* shortcut = new QShortcut(keys, this);
            shortcut->setContext(Qt::WidgetWithChildrenShortcut);
            shortcut->setAutoRepeat(true);
            connect(shortcut, &QShortcut::activated, this, run);
        }
        widgets::WindowShortcutRegistry::instance().add(this, std::move(help));
    };
    bind({"tableOverview",
          {QKeySequence(Qt::CTRL | Qt::Key_0)},
          wsText(QT_TRANSLATE_NOOP("TableWorkspace", "Table overview, or back to the container"))},
         [this] { m_state->toggleOverview(); });
    bind({"previousContainer",
          {QKeySequence(Qt::ALT | Qt::Key_Left)},
          wsText(QT_TRANSLATE_NOOP("TableWorkspace", "Previous container"))},
         [this] { m_state->stepFocus(-1); });
    bind({"nextContainer",
          {QKeySequence(Qt::ALT | Qt::Key_Right)},
          wsText(QT_TRANSLATE_NOOP("TableWorkspace", "Next container"))},
         [this] { m_state->stepFocus(+1); });

    connect(m_state, &TableWorkspaceState::changed, this, &TableWorkspace::rebuild);
    connect(m_state, &TableWorkspaceState::saveFailed, this,
            [this](const QString& message) { widgets::showFailureSnackBar(this, message); });
    m_modeSubscription =
        container.listen(tableLayoutModeProvider, [this](const TableLayoutMode& mode) {
            const TableLayoutMode previous = std::exchange(m_mode, mode);
            m_state->layoutModeChanged(previous, mode);
            rebuild();
        });
    m_state->start();
    rebuild();
    // The containers' content takes its own pointer input, so the swipe listens at the
    // application and keeps to events inside the canvas.
    if (m_swipeEnabled) qApp->installEventFilter(this);
}

TableWorkspace::~TableWorkspace() {
    if (m_swipeEnabled && qApp) qApp->removeEventFilter(this);
    m_swipe.reset();
    m_modeSubscription.cancel();
    // The frames and their content go before the controller the state disposes.
    delete m_canvasView;
    m_canvasView = nullptr;
    m_state->dispose();
}

const TableContainerView* TableWorkspace::viewFor(const std::string& source) const {
    for (const auto& view : m_views) {
        if (view.def.sourceKey == source) return &view;
    }
    return nullptr;
}

QToolButton* TableWorkspace::toolbarButton(const std::string& anchor) const {
    auto it = m_buttons.find(anchor);
    return it == m_buttons.end() ? nullptr : it->second;
}

void TableWorkspace::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    rebuild();
}

void TableWorkspace::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    rebuild();
    if (!hasFocus() && !isAncestorOf(focusWidget())) setFocus(Qt::OtherFocusReason);
}

void TableWorkspace::retire() {
    if (m_retired) return;
    m_retired = true;
    hide();
    if (m_swipeEnabled && qApp) qApp->removeEventFilter(this);
    m_swipe.reset();
    m_modeSubscription.cancel();
    m_state->declineOpenRequests();
    disconnect(qApp, &QApplication::focusChanged, this, nullptr);
    QTimer::singleShot(0, this, [this] { takeDownNextContent(); });
}

void TableWorkspace::takeDownNextContent() {
    // The contents are whole screens (the deck's cards, the timeline's history) and hold nothing
    // of each other; the frames and layouts around them watch them through QPointer, and with
    // nothing rebuilt any more no frame makes one anew.
    while (!m_contents.empty()) {
        const QPointer<QWidget> content = m_contents.begin()->second;
        m_contents.erase(m_contents.begin());
        if (!content) continue;
        delete content.data();
        QTimer::singleShot(0, this, [this] { takeDownNextContent(); });
        return;
    }
    deleteLater();
}

void TableWorkspace::rebuild() {
    if (m_retired) return;
    // A pass may change the state (the layout in effect, the focus it picks), which asks for
    // another pass: run those after this one instead of inside it.
    if (m_rebuilding) {
        m_rebuildAgain = true;
        return;
    }
    m_rebuilding = true;
    for (int pass = 0; pass < 4; ++pass) {
        m_rebuildAgain = false;
        rebuildOnce();
        if (!m_rebuildAgain) break;
    }
    m_rebuilding = false;
}

void TableWorkspace::rebuildOnce() {
    if (!m_state->isReady()) {
        m_stack->setCurrentWidget(m_loading);
        return;
    }
    dropClosedContents();
    if (width() <= 0 || height() <= 0) return;
    m_state->setLayout(effectiveLayoutFor(m_mode, width()));
    if (m_rebuildAgain) return;
    if (m_state->isLinear()) {
        leaveCanvas();
        if (m_state->effectiveLayout() == EffectiveLayout::Strip) {
            showStrip();
        } else {
            showScroll();
        }
        keepKeyboardFocus();
        return;
    }
    leaveLinear();
    ensureCanvas();
    // The platform's disable-animations setting, as the app applies it: moves then jump.
    m_controller->setReduceMotion(widgets::lookNotifier().reducedMotion());
    refreshEntries();
    refreshToolbar();
    fitChipPicker();
    refreshChip();
    refreshCanvasVisibility();
    keepKeyboardFocus();
}

// The chip's picker is made for the width the table had then; a window narrowed or widened
// since gets the other form, so the labelled picker is never cut off in a narrow window.
void TableWorkspace::fitChipPicker() {
    if (!m_chip || !m_chipPicker) return;
    const bool compact = width() < kCompactChipWidth;
    if (m_chipPicker->isCompact() == compact) return;
    auto* row = static_cast<QHBoxLayout*>(m_chip->layout());
    auto* next = new TableLayoutPicker(m_container, compact);
    // After the current event: the change may come from the picker itself.
    QWidget* old = std::exchange(m_chipPicker, next);
    // The layout hands back the item that held the old picker: it is ours to delete.
    delete row->replaceWidget(old, next);
    old->hide();
    old->deleteLater();
    if (m_overlay) m_overlay->place();
}

// A change of layout may take away the widget that had the keyboard focus; the table keeps it,
// so its keys go on working.
void TableWorkspace::keepKeyboardFocus() {
    if (!isVisible()) return;
    QWidget* focus = QApplication::focusWidget();
    if (focus && (focus == this || isAncestorOf(focus))) return;
    if (!focus && isActiveWindow()) setFocus(Qt::OtherFocusReason);
}

void TableWorkspace::dropClosedContents() {
    for (auto it = m_contents.begin(); it != m_contents.end();) {
        if (it->second && m_state->arrangement().find(it->first)) {
            ++it;
            continue;
        }
        delete it->second.data();
        it = m_contents.erase(it);
    }
}

QWidget* TableWorkspace::contentFor(const std::string& id, const std::string& source,
                                    int topInset) {
    QPointer<QWidget>& slot = m_contents[id];
    if (!slot) slot = buildContent(id, source, topInset);
    // What the container leaves free at its top for the layout's chrome.
    if (slot) slot->setProperty("tableTopInset", topInset);
    return slot.data();
}

void TableWorkspace::leaveCanvas() {
    if (!m_canvasView) return;
    // The views outlive the canvas: the layout that shows them next takes them from the holder.
    for (auto& [id, content] : m_contents) {
        if (!content) continue;
        content->hide();
        content->setParent(m_holder);
    }
    m_swipe.reset();
    m_drag.reset();
    m_chipTween.reset();
    // After the current event: the change may come from a control on the canvas (the layout
    // chip's picker).
    m_stack->removeWidget(m_canvasView);
    m_canvasView->hide();
    m_canvasView->deleteLater();
    m_canvasView = nullptr;
    m_overlay = nullptr;
    m_toolbar = nullptr;
    m_chip = nullptr;
    m_chipPicker = nullptr;
    m_pickerLabel = nullptr;
    m_buttons.clear();
    m_chipShown = false;
    m_chipProgress = 0;
    m_controller = nullptr;
    m_state->setCanvas(nullptr);
}

void TableWorkspace::leaveLinear() {
    if (m_strip) m_strip->releaseContents(m_holder);
    if (m_scroll) m_scroll->releaseContents(m_holder);
    m_state->setScrollRevealer(nullptr);
    // After the current event, as the canvas: the change may come from one of their controls.
    for (QWidget* body : {m_stripPage, static_cast<QWidget*>(m_scroll)}) {
        if (!body) continue;
        m_stack->removeWidget(body);
        body->hide();
        body->deleteLater();
    }
    m_stripPage = nullptr;
    m_strip = nullptr;
    m_bar = nullptr;
    m_scroll = nullptr;
}

std::vector<LinearContainer> TableWorkspace::linearContainers(bool open) {
    std::vector<LinearContainer> out;
    for (const auto& entry : m_state->arrangement().entries()) {
        const TableContainerView* view = viewFor(entry.source);
        if (!view || entry.collapsed == open) continue;
        LinearContainer c;
        c.id = entry.id;
        c.title = view->def.title;
        c.subtitle = view->subtitle;
        c.icon = view->icon;
        c.accent = view->accent;
        QPointer<TableWorkspace> self(this);
        const std::string id = entry.id;
        const std::string source = entry.source;
        c.content = [self, id, source]() -> QWidget* {
            return self ? self->contentFor(id, source, 0) : nullptr;
        };
        QPointer<TableWorkspaceState> state(m_state);
        c.menu = [state, id](QWidget* parent) -> QMenu* {
            return state ? makeContainerMenu(*state, id, parent) : nullptr;
        };
        const QString title = view->def.title;
        c.tableKey = m_state->tableId();
        c.actions = m_state->actions();
        Clock* clock = &m_clock;
        // The grip: its accessible actions arrange without a pointer, and it drags the
        // container to another place of this table.
        c.arrange = [state, id, title, clock](QWidget* parent) -> QWidget* {
            if (!state) return nullptr;
            auto* grip = new ArrangeHandle(*state, id, title);
            return new ContainerArrangeHandle({state->tableId(), id}, title, state->actions(), grip,
                                              *clock, parent);
        };
        out.push_back(std::move(c));
    }
    return out;
}

void TableWorkspace::showStrip() {
    if (m_scroll) leaveLinear();
    m_state->setLinearShown(true);
    const std::vector<std::string> open = [this] {
        std::vector<std::string> ids;
        for (const auto& e : m_state->arrangement().entries()) {
            if (!e.collapsed && viewFor(e.source)) ids.push_back(e.id);
        }
        return ids;
    }();
    const std::optional<std::string> focus = m_state->pickFocus(open);
    if (focus) {
        if (focus != m_state->focusedId()) m_state->adoptFocus(*focus);
        if (const auto index = m_state->arrangement().indexOf(*focus)) {
            m_state->setLastFocusedIndex(static_cast<long long>(*index));
        }
    }
    std::vector<StripPane> panes =
        focus ? computeStripPanes(width(), open, *focus, m_state->stripStart())
              : std::vector<StripPane>{};
    m_state->setStripStart(panes.empty() ? std::nullopt : std::optional<int>(panes.front().index));

    if (!m_stripPage) {
        m_stripPage = new QWidget;
        m_stripPage->setObjectName(QStringLiteral("tableStripPage"));
        auto* column = new QVBoxLayout(m_stripPage);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        m_strip = new TableStripView(m_clock, m_holder);
        QPointer<TableWorkspaceState> state(m_state);
        m_strip->setOnFocus([state](const std::string& id) {
            if (state) state->setFocusedContainer(id);
        });
        column->addWidget(m_strip, 1);
        m_bar = new ContainerBar(m_clock);
        // The bar is the table's bottom dock: a carried card's overlay keeps clear of it.
        column->addWidget(new widgets::DropZoneInset(m_bar, widgets::DropZoneInset::kDefaultInset));
        m_stack->addWidget(m_stripPage);
    }
    m_strip->setReduceMotion(widgets::lookNotifier().reducedMotion());
    std::set<std::string> onScreen;
    for (const auto& p : panes) onScreen.insert(p.id);
    std::vector<LinearContainer> all = linearContainers(true);
    // Every open container, so a pane leaving the window fades out with its content.
    m_strip->setPanes(std::move(panes), all);
    LinearCallbacks callbacks;
    QPointer<TableWorkspaceState> state(m_state);
    callbacks.focus = [state](const std::string& id) {
        if (state) state->setFocusedContainer(id);
    };
    callbacks.open = [state](const std::string& id) {
        if (state) state->expandAndFocus(id);
    };
    callbacks.overview = [state] {
        if (state) state->toggleOverview();
    };
    callbacks.sourceMenu = [state](QWidget* parent) -> QMenu* {
        return state ? makeSourceMenu(*state, parent) : nullptr;
    };
    if (focus) {
        const std::string id = *focus;
        callbacks.focusedMenu = [state, id](QWidget* parent) -> QMenu* {
            return state ? makeContainerMenu(*state, id, parent) : nullptr;
        };
    }
    m_bar->setReduceMotion(widgets::lookNotifier().reducedMotion());
    m_bar->setContents(all, linearContainers(false), focus, onScreen, std::move(callbacks));
    std::set<std::string> sources;
    for (const auto& id : onScreen) {
        if (const auto* e = m_state->arrangement().find(id)) sources.insert(e->source);
    }
    setVisibility(std::move(sources), focus);
    m_stack->setCurrentWidget(m_stripPage);
}

void TableWorkspace::showScroll() {
    if (m_stripPage) leaveLinear();
    m_state->setLinearShown(true);
    std::vector<std::string> open;
    for (const auto& e : m_state->arrangement().entries()) {
        if (!e.collapsed && viewFor(e.source)) open.push_back(e.id);
    }
    const std::optional<std::string> focus = m_state->pickFocus(open);
    if (focus && focus != m_state->focusedId()) m_state->adoptFocus(*focus);
    if (!m_scroll) {
        m_scroll = new TableScrollView(m_clock, m_onRefresh);
        QPointer<TableWorkspaceState> state(m_state);
        m_scroll->setOnActiveChanged([state](const std::string& id) {
            if (state) state->setFocusedContainer(id);
        });
        m_stack->addWidget(m_scroll);
        QPointer<TableScrollView> scroll(m_scroll);
        m_state->setScrollRevealer([scroll](const std::string& id) {
            if (scroll) scroll->reveal(id);
        });
    }
    m_scroll->setReduceMotion(widgets::lookNotifier().reducedMotion());
    LinearCallbacks callbacks;
    QPointer<TableWorkspaceState> state(m_state);
    callbacks.focus = [state](const std::string& id) {
        if (state) state->setFocusedContainer(id);
    };
    callbacks.open = [state](const std::string& id) {
        if (state) state->expandAndFocus(id);
    };
    callbacks.overview = [state] {
        if (state) state->toggleOverview();
    };
    callbacks.sourceMenu = [state](QWidget* parent) -> QMenu* {
        return state ? makeSourceMenu(*state, parent) : nullptr;
    };
    m_scroll->setSections(linearContainers(true), linearContainers(false), focus,
                          std::move(callbacks));
    std::set<std::string> sources;
    for (const auto& id : open) {
        if (const auto* e = m_state->arrangement().find(id)) sources.insert(e->source);
    }
    setVisibility(std::move(sources), focus);
    m_stack->setCurrentWidget(m_scroll);
}

void TableWorkspace::setVisibility(std::set<std::string> sources,
                                   const std::optional<std::string>& focusedId) {
    const auto* entry = focusedId ? m_state->arrangement().find(*focusedId) : nullptr;
    std::string focused = entry ? entry->source : std::string();
    if (sources == m_visibleSources && focused == m_focusedSource) return;
    m_visibleSources = std::move(sources);
    m_focusedSource = std::move(focused);
    emit visibilityChanged();
}

void TableWorkspace::ensureCanvas() {
    if (m_canvasView) return;
    const TableArrangement& arrangement = m_state->arrangement();
    std::vector<std::string> ids;
    for (const auto& entry : arrangement.entries()) {
        if (viewFor(entry.source)) ids.push_back(entry.id);
    }
    // The camera starts on the container at the initial index (clamped), or on the container a
    // linear layout had focused.
    std::optional<std::string> start;
    if (const auto& focused = m_state->focusedId();
        m_state->linearShown() && focused &&
        std::find(ids.begin(), ids.end(), *focused) != ids.end()) {
        start = focused;
    } else if (!ids.empty()) {
        const int last = static_cast<int>(ids.size()) - 1;
        start = ids[static_cast<size_t>(std::clamp(m_initialIndex, 0, last))];
    }
    const QSizeF size(width(), height());
    auto controller = std::make_unique<TableCameraController>(m_clock);
    std::vector<TableLayoutEntry> layout = layoutEntries(ids, size);
    if (start) {
        const auto it = std::find(ids.begin(), ids.end(), *start);
        controller->setCamera(fitCamera(layout[static_cast<size_t>(it - ids.begin())].rect, size));
    }
    controller->setEntries(std::move(layout), start);
    m_controller = controller.get();
    connect(m_controller, &TableCameraController::focusChanged, this, [this] {
        if (const auto id = m_controller->focusedId()) m_state->setFocusedContainer(*id);
        refreshToolbar();
        refreshCanvasVisibility();
    });
    // Every camera change, not only a change of detail: a jump (animations off) may cross the
    // threshold without the detail signal reaching the chip. Nothing is rebuilt unless the
    // chip's visibility changes.
    connect(m_controller, &TableCameraController::cameraChanged, this, [this] {
        refreshChip();
        refreshCanvasVisibility();
    });
    m_state->setCanvas(std::move(controller));
    m_swipe = std::make_unique<TableSwipe>(*m_state, *m_controller);
    m_state->setLinearShown(false);
    if (start) m_state->setFocusedContainer(*start);
    // Made for the overview of a linear layout: it opens on the focused container, then zooms
    // out to every container once drawn.
    if (m_state->overview()) {
        QPointer<TableWorkspace> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self && self->m_controller && self->m_state->isMounted() &&
                self->m_state->overview()) {
                self->m_controller->animateToOverview();
            }
        });
    }

    m_canvasView = new TableCanvasView(*m_controller, m_clock);
    m_canvasView->setObjectName(QStringLiteral("tableCanvas"));
    m_canvasView->setFocusPolicy(Qt::NoFocus);

    m_toolbar = new QFrame;
    m_toolbar->setObjectName(QStringLiteral("tableToolbar"));
    // A message at the bottom floats above the bar: the containers stay reachable while it shows.
    widgets::keepClearOfSnackBar(m_toolbar);
    auto* row = new QHBoxLayout(m_toolbar);
    row->setContentsMargins(8, 4, 8, 4);
    const auto button = [&](const std::string& anchor, const char* tip) {
        auto* b = new QToolButton;
        b->setObjectName(QString::fromStdString("tableToolbar:" + anchor));
        b->setToolTip(wsText(tip));
        b->setAccessibleName(b->toolTip());
        // Tab reaches the bar; a click leaves the focus where it was.
        b->setFocusPolicy(Qt::TabFocus);
        m_buttons[anchor] = b;
        row->addWidget(b);
        return b;
    };
    // Previous and next also step when a dragged card rests on them, so a card can be carried
    // to a container that is not on screen.
    const auto hoverStep = [&](QToolButton* b, int step) {
        row->removeWidget(b);
        QPointer<TableWorkspaceState> state(m_state);
        row->addWidget(new HoverStepTarget(m_clock, b, [state, step] {
            if (state) state->stepFocus(step);
        }));
    };
    QToolButton* previous =
        button("previous", QT_TRANSLATE_NOOP("TableWorkspace", "Previous container (Alt + Left)"));
    previous->setIcon(
        widgets::lookIcon(widgets::IconKind::ChevronLeft, &shell::ThemeLook::textPrimary, 18));
    connect(previous, &QToolButton::clicked, this, [this] { m_state->stepFocus(-1); });
    hoverStep(previous, -1);
    QToolButton* picker = button("picker", QT_TRANSLATE_NOOP("TableWorkspace", "Open container"));
    picker->setPopupMode(QToolButton::InstantPopup);
    picker->setToolButtonStyle(Qt::ToolButtonTextOnly);
    row->setStretchFactor(picker, 1);
    QToolButton* next =
        button("next", QT_TRANSLATE_NOOP("TableWorkspace", "Next container (Alt + Right)"));
    next->setIcon(
        widgets::lookIcon(widgets::IconKind::ChevronRight, &shell::ThemeLook::textPrimary, 18));
    connect(next, &QToolButton::clicked, this, [this] { m_state->stepFocus(+1); });
    hoverStep(next, +1);
    QToolButton* overview =
        button("overview", QT_TRANSLATE_NOOP("TableWorkspace", "Table overview (Cmd/Ctrl + 0)"));
    overview->setIcon(
        widgets::lookIcon(widgets::IconKind::GridView, &shell::ThemeLook::textPrimary, 18));
    connect(overview, &QToolButton::clicked, this, [this] { m_state->toggleOverview(); });
    QToolButton* add = button("add", QT_TRANSLATE_NOOP("TableWorkspace", "Add container"));
    add->setIcon(widgets::lookIcon(widgets::IconKind::Add, &shell::ThemeLook::textPrimary, 18));
    add->setPopupMode(QToolButton::InstantPopup);
    QToolButton* actions =
        button("actions", QT_TRANSLATE_NOOP("TableWorkspace", "Current container actions"));
    actions->setIcon(
        widgets::lookIcon(widgets::IconKind::MoreHoriz, &shell::ThemeLook::textPrimary, 18));
    actions->setPopupMode(QToolButton::InstantPopup);

    m_chip = new QFrame;
    m_chip->setObjectName(QStringLiteral("tableLayoutChip"));
    auto* chipRow = new QHBoxLayout(m_chip);
    chipRow->setContentsMargins(12, 6, 12, 6);
    auto* chipLabel = new QLabel(wsText(QT_TRANSLATE_NOOP("TableWorkspace", "LAYOUT")));
    QFont chipFont = chipLabel->font();
    chipFont.setPointSize(11);
    chipFont.setWeight(QFont::Bold);
    chipFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    chipLabel->setFont(chipFont);
    chipRow->addWidget(chipLabel);
    chipRow->addSpacing(12);
    m_chipPicker = new TableLayoutPicker(m_container, width() < kCompactChipWidth);
    chipRow->addWidget(m_chipPicker);

    for (const char* anchor : {"previous", "picker", "next", "overview", "add"}) {
        setTourAnchor(m_buttons[anchor], QString::fromLatin1(anchor));
    }
    m_chip->hide();
    m_chipShown = false;
    m_chipProgress = 0;
    m_chipTween = std::make_unique<ClockTween>(m_clock);
    m_overlay = new Overlay(m_toolbar, m_chip);
    m_canvasView->setOverlay(m_overlay);
    m_stack->addWidget(m_canvasView);
    m_stack->setCurrentWidget(m_canvasView);
}

QWidget* TableWorkspace::buildContent(const std::string& id, const std::string& source,
                                      int topInset) {
    const TableContainerView* view = viewFor(source);
    if (!view || !view->content) return nullptr;
    ContainerScope scope;
    scope.containerId = id;
    QPointer<TableWorkspaceState> state(m_state);
    scope.open = [state](const std::string& key, const std::optional<std::string>& after) {
        if (state) state->openOrFocusContainer(key, after);
    };
    scope.topInset = topInset;
    const auto build = [view, scope]() -> QWidget* { return view->content(scope); };
    QWidget* content = view->wrap ? view->wrap(id, build) : nullptr;
    if (!content) content = build();
    if (content) content->setAccessibleName(view->def.title);
    // Each container page carries its source as its screen id, as routed pages carry their
    // route's name.
    const TableScreenHooks* hooks = tableScreenHooksOf(this);
    if (content && hooks && hooks->wrapPage) {
        if (QWidget* wrapped = hooks->wrapPage(source, content)) content = wrapped;
    }
    return content;
}

void TableWorkspace::setViewSummary(const std::string& sourceKey, const QString& title,
                                    const QString& subtitle, std::vector<QString> previewItems,
                                    std::optional<PreviewSketch> sketch) {
    for (TableContainerView& view : m_views) {
        if (view.def.sourceKey != sourceKey) continue;
        view.def.title = title;
        view.subtitle = subtitle;
        view.previewItems = previewItems;
        view.sketch = sketch;
    }
    refreshEntries();
}

void TableWorkspace::refreshEntries() {
    if (!m_canvasView) return;
    std::vector<TableCanvasEntry> entries;
    const auto& all = m_state->arrangement().entries();
    for (size_t i = 0; i < all.size(); ++i) {
        const TableArrangementEntry& entry = all[i];
        const TableContainerView* view = viewFor(entry.source);
        if (!view) continue;
        TableCanvasEntry e;
        e.id = entry.id;
        e.title = view->def.title;
        e.subtitle = view->subtitle;
        e.colour = view->accent;
        e.icon = view->icon;
        e.parked = entry.collapsed;
        e.previewItems = view->previewItems;
        e.sketch = view->sketch;
        QPointer<TableWorkspace> self(this);
        const std::string id = entry.id;
        const std::string source = entry.source;
        e.buildContent = [self, id, source]() -> QWidget* {
            return self ? self->contentFor(id, source, kCanvasTopInset) : nullptr;
        };
        e.open = [self, id] {
            if (self) self->m_state->expandAndFocus(id);
        };
        const auto index = static_cast<long long>(i);
        e.drop = [self, index](const std::string& dropped) {
            if (self) self->m_state->moveToIndex(dropped, index);
        };
        entries.push_back(std::move(e));
    }
    m_canvasView->setEntries(std::move(entries));
}

namespace {

// A button's menu is replaced while one of its items may still be running: choosing an item
// changes the table, and the table makes its menus anew. The old menu goes once the event loop
// is back from the item (and from the menu's own loop), never under it.
void replaceMenu(QToolButton* button, QMenu* next) {
    if (QMenu* old = button->menu(); old != nullptr && old != next) old->deleteLater();
    button->setMenu(next);
}

}  // namespace

void TableWorkspace::refreshToolbar() {
    if (!m_toolbar || !m_controller) return;
    const TableArrangement& arrangement = m_state->arrangement();
    const bool empty = arrangement.isEmpty();
    for (const char* anchor : {"previous", "next", "overview"}) {
        m_buttons[anchor]->setEnabled(!empty);
    }
    const std::optional<std::string> focused = m_controller->focusedId();
    const auto index = focused ? arrangement.indexOf(*focused) : std::nullopt;
    QToolButton* picker = m_buttons["picker"];
    if (empty) {
        picker->setText(wsText(QT_TRANSLATE_NOOP("TableWorkspace", "Empty table")));
    } else {
        const long long n = static_cast<long long>(arrangement.size());
        const long long k = std::clamp(index ? static_cast<long long>(*index) + 1 : 1LL, 1LL, n);
        picker->setText(QStringLiteral("%1 / %2").arg(k).arg(n));
    }
    // Menus are made anew so that they show the table as it is now.
    std::vector<TableMenuEntry> items;
    for (const auto& entry : arrangement.entries()) {
        const TableContainerView* view = viewFor(entry.source);
        items.push_back(
            {entry.id, view ? view->def.title : QString::fromStdString(entry.id), true});
    }
    auto* pickerMenu = new QMenu(picker);
    QPointer<TableWorkspaceState> state(m_state);
    fillTableMenu(*pickerMenu, items, [state](const std::string& id) {
        if (state) state->expandAndFocus(id);
    });
    replaceMenu(picker, pickerMenu);
    QToolButton* add = m_buttons["add"];
    replaceMenu(add, makeSourceMenu(*m_state, add));
    QToolButton* actions = m_buttons["actions"];
    QMenu* containerMenu = index ? makeContainerMenu(*m_state, *focused, actions) : nullptr;
    replaceMenu(actions, containerMenu);
    actions->setVisible(containerMenu != nullptr);
    if (m_overlay) m_overlay->place();
}

bool TableWorkspace::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove &&
        type != QEvent::MouseButtonRelease) {
        return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!m_swipe || !widget || !m_canvasView) return false;
    if (!isAncestorOf(widget) || m_loading->isAncestorOf(widget)) return false;
    if (m_overlay && (widget == m_overlay || m_overlay->isAncestorOf(widget))) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QPointF pos = mouse->globalPosition();
    if (type == QEvent::MouseButtonPress) {
        if (mouse->button() != Qt::LeftButton || m_state->focusedSourceHandlesDrag()) {
            return false;
        }
        m_drag = Drag{pos, pos, mouse->timestamp(), 0, false};
        return false;
    }
    if (!m_drag) return false;
    if (type == QEvent::MouseMove) {
        if (!(mouse->buttons() & Qt::LeftButton)) {
            if (m_drag->swiping) m_swipe->cancel();
            m_drag.reset();
            return false;
        }
        const QPointF moved = pos - m_drag->origin;
        if (!m_drag->swiping) {
            if (std::abs(moved.x()) <= kSwipeSlop || std::abs(moved.x()) <= std::abs(moved.y())) {
                return false;
            }
            m_drag->swiping = true;
            m_swipe->start();
            m_drag->last = m_drag->origin;
        }
        const double dx = pos.x() - m_drag->last.x();
        const quint64 now = mouse->timestamp();
        if (now > m_drag->lastTime) {
            m_drag->velocity = dx * 1000.0 / static_cast<double>(now - m_drag->lastTime);
        }
        m_drag->last = pos;
        m_drag->lastTime = now;
        m_swipe->update(dx, width());
        return false;
    }
    // Released.
    const Drag drag = *m_drag;
    m_drag.reset();
    if (drag.swiping) m_swipe->end(drag.velocity, width());
    return false;
}

void TableWorkspace::refreshCanvasVisibility() {
    if (!m_controller || m_state->isLinear()) return;
    // At full detail the canvas shows the focused container alone; zoomed out, every open one.
    const std::optional<std::string> focused = m_controller->focusedId();
    std::set<std::string> sources;
    if (m_controller->scale() >= kFullDetailScale) {
        if (const auto* e = focused ? m_state->arrangement().find(*focused) : nullptr) {
            sources.insert(e->source);
        }
    } else {
        for (const auto& id : m_state->arrangement().openIds()) {
            if (const auto* e = m_state->arrangement().find(id)) sources.insert(e->source);
        }
    }
    setVisibility(std::move(sources), focused);
}

// The chip slides down and fades in while zoomed out, and back up and out when zoomed in; the
// progress is the share of the slide run (the fade ends earlier). Reversing mid-way runs back
// from where it is.
void TableWorkspace::refreshChip() {
    if (!m_chip || !m_controller || !m_chipTween) return;
    const bool zoomedOut = m_controller->scale() < kFullDetailScale;
    if (zoomedOut == m_chipShown) return;
    m_chipShown = zoomedOut;
    if (zoomedOut) m_chip->show();
    const double from = m_chipProgress;
    const double to = zoomedOut ? 1.0 : 0.0;
    const bool reduce = widgets::lookNotifier().reducedMotion();
    const int duration =
        reduce ? 0 : static_cast<int>(std::lround(kChipSlideMs * std::abs(to - from)));
    QPointer<TableWorkspace> self(this);
    m_chipTween->start(duration, [self, from, to](double t) {
        if (!self || !self->m_chip) return;
        self->m_chipProgress = from + (to - from) * t;
        // Out of sight and out of the accessibility tree once faded out.
        if (t >= 1.0 && to == 0.0) self->m_chip->hide();
        self->placeChip();
    });
}

void TableWorkspace::placeChip() {
    if (!m_chip || !m_overlay) return;
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(m_chip->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(m_chip);
        m_chip->setGraphicsEffect(effect);
    }
    effect->setOpacity(chipOpacity());
    m_overlay->place(m_chipShown, chipOffset());
}

double TableWorkspace::chipOpacity() const {
    return std::clamp(m_chipProgress * kChipSlideMs / kChipFadeMs, 0.0, 1.0);
}

double TableWorkspace::chipOffset() const {
    if (!m_chip) return 0;
    return kChipSlideShare * m_chip->sizeHint().height() * (1.0 - easeOutCubic(m_chipProgress));
}

std::vector<QWidget*> TableWorkspace::tourAnchors(const QString& id) const {
    return findTourAnchors(this, id);
}

}  // namespace tambrel::table::ui

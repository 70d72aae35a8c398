#include "table/ui/table_workspace.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QKeySequence>
#include <QtGui/QMouseEvent>
#include <QtGui/QRegion>
#include <QtGui/QShortcut>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFrame>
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

#include "core/preferences/preference_providers.h"
#include "table/table_camera_controller.h"
#include "table/table_canvas_layout.h"
#include "table/table_swipe.h"
#include "table/table_workspace_state.h"
#include "table/ui/table_canvas_view.h"
#include "table/ui/table_layout_picker.h"
#include "table/ui/table_menus.h"
#include "widgets/look.h"

namespace tambrel::table::ui {

namespace {

QString wsText(const char* text) { return QCoreApplication::translate("TableWorkspace", text); }

// Below this width the layout chip shows the compact picker.
constexpr int kCompactChipWidth = 520;
// How far a press must move, mostly sideways, before it counts as a swipe.
constexpr double kSwipeSlop = 18;

}  // namespace

// The layer over the canvas that holds the toolbar (bottom centre) and the layout chip (top
// right). Its mask is exactly those two, so every other point of the canvas takes its own input.
class TableWorkspace::Overlay : public QWidget {
public:
    Overlay(QWidget* toolbar, QWidget* chip) : m_toolbar(toolbar), m_chip(chip) {
        toolbar->setParent(this);
        chip->setParent(this);
    }
    void place() {
        const QSize bar = m_toolbar->sizeHint();
        const int barWidth = std::min(bar.width(), std::max(0, width() - 24));
        m_toolbar->setGeometry((width() - barWidth) / 2, height() - bar.height() - 12, barWidth,
                               bar.height());
        const QSize chip = m_chip->sizeHint();
        const int chipWidth = std::min(chip.width(), std::max(0, width() - 24));
        m_chip->setGeometry(width() - chipWidth - 12, 12, chipWidth, chip.height());
        QRegion shape(m_toolbar->geometry());
        if (m_chip->isVisibleTo(this)) shape += m_chip->geometry();
        setMask(shape);
    }

protected:
    void resizeEvent(QResizeEvent*) override { place(); }

private:
    QWidget* m_toolbar;
    QWidget* m_chip;
};

TableWorkspace::TableWorkspace(state::Container& container, Clock& clock, Options options,
                               QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_clock(clock),
      m_views(std::move(options.containers)),
      m_initialIndex(options.initialIndex),
      m_mode(container.read(tableLayoutModeProvider)),
      m_swipeEnabled(options.swipeEnabled) {
    setObjectName(QStringLiteral("tableWorkspace"));
    setFocusPolicy(Qt::StrongFocus);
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

    // The table's keys work wherever the focus is inside it, repeats included; a control that
    // wants one of these chords for itself claims it first (shortcut override).
    const auto bind = [this](QKeySequence keys, std::function<void()> run) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        shortcut->setAutoRepeat(true);
        connect(shortcut, &QShortcut::activated, this, std::move(run));
    };
    bind(QKeySequence(Qt::CTRL | Qt::Key_0), [this] { m_state->toggleOverview(); });
    bind(QKeySequence(Qt::META | Qt::Key_0), [this] { m_state->toggleOverview(); });
    bind(QKeySequence(Qt::ALT | Qt::Key_Left), [this] { m_state->stepFocus(-1); });
    bind(QKeySequence(Qt::ALT | Qt::Key_Right), [this] { m_state->stepFocus(+1); });

    connect(m_state, &TableWorkspaceState::changed, this, &TableWorkspace::rebuild);
    m_modeSubscription =
        container.listen(tableLayoutModeProvider, [this](const TableLayoutMode& mode) {
            const TableLayoutMode previous = std::exchange(m_mode, mode);
            m_state->layoutModeChanged(previous, mode);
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

void TableWorkspace::rebuild() {
    if (!m_state->isReady()) {
        m_stack->setCurrentWidget(m_loading);
        return;
    }
    // The side-by-side and scroll bodies are not part of this table yet: every mode shows the
    // slide canvas, so the state always lays out for it.
    m_state->setLayout(EffectiveLayout::Canvas);
    if (width() <= 0 || height() <= 0) return;
    ensureCanvas();
    // The platform's disable-animations setting, as the app applies it: moves then jump.
    m_controller->setReduceMotion(widgets::lookNotifier().reducedMotion());
    refreshEntries();
    refreshToolbar();
    refreshChip();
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
        focused && std::find(ids.begin(), ids.end(), *focused) != ids.end()) {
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
    });
    // Every camera change, not only a change of detail: a jump (animations off) may cross the
    // threshold without the detail signal reaching the chip. Nothing is rebuilt unless the
    // chip's visibility changes.
    connect(m_controller, &TableCameraController::cameraChanged, this,
            &TableWorkspace::refreshChip);
    m_state->setCanvas(std::move(controller));
    m_swipe = std::make_unique<TableSwipe>(*m_state, *m_controller);
    if (start) m_state->setFocusedContainer(*start);

    m_canvasView = new TableCanvasView(*m_controller, m_clock);
    m_canvasView->setObjectName(QStringLiteral("tableCanvas"));
    m_canvasView->setFocusPolicy(Qt::NoFocus);

    m_toolbar = new QFrame;
    m_toolbar->setObjectName(QStringLiteral("tableToolbar"));
    auto* row = new QHBoxLayout(m_toolbar);
    row->setContentsMargins(8, 4, 8, 4);
    const auto button = [&](const std::string& anchor, const char* tip) {
        auto* b = new QToolButton;
        b->setObjectName(QString::fromStdString("tableToolbar:" + anchor));
        b->setToolTip(wsText(tip));
        b->setAccessibleName(b->toolTip());
        b->setFocusPolicy(Qt::NoFocus);
        m_buttons[anchor] = b;
        row->addWidget(b);
        return b;
    };
    QToolButton* previous =
        button("previous", QT_TRANSLATE_NOOP("TableWorkspace", "Previous container (Alt + Left)"));
    previous->setArrowType(Qt::LeftArrow);
    connect(previous, &QToolButton::clicked, this, [this] { m_state->stepFocus(-1); });
    QToolButton* picker = button("picker", QT_TRANSLATE_NOOP("TableWorkspace", "Open container"));
    picker->setPopupMode(QToolButton::InstantPopup);
    picker->setToolButtonStyle(Qt::ToolButtonTextOnly);
    row->setStretchFactor(picker, 1);
    QToolButton* next =
        button("next", QT_TRANSLATE_NOOP("TableWorkspace", "Next container (Alt + Right)"));
    next->setArrowType(Qt::RightArrow);
    connect(next, &QToolButton::clicked, this, [this] { m_state->stepFocus(+1); });
    QToolButton* overview =
        button("overview", QT_TRANSLATE_NOOP("TableWorkspace", "Table overview (Cmd/Ctrl + 0)"));
    overview->setIcon(style()->standardIcon(QStyle::SP_FileDialogListView));
    connect(overview, &QToolButton::clicked, this, [this] { m_state->toggleOverview(); });
    QToolButton* add = button("add", QT_TRANSLATE_NOOP("TableWorkspace", "Add container"));
    add->setText(QStringLiteral("+"));
    add->setPopupMode(QToolButton::InstantPopup);
    QToolButton* actions =
        button("actions", QT_TRANSLATE_NOOP("TableWorkspace", "Current container actions"));
    actions->setText(QStringLiteral("\u22EF"));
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
    chipRow->addWidget(new TableLayoutPicker(m_container, width() < kCompactChipWidth));

    m_overlay = new Overlay(m_toolbar, m_chip);
    m_canvasView->setOverlay(m_overlay);
    m_stack->addWidget(m_canvasView);
    m_stack->setCurrentWidget(m_canvasView);
}

QWidget* TableWorkspace::buildContent(const std::string& id, const std::string& source) {
    const TableContainerView* view = viewFor(source);
    if (!view || !view->content) return nullptr;
    ContainerScope scope;
    scope.containerId = id;
    QPointer<TableWorkspaceState> state(m_state);
    scope.open = [state](const std::string& key, const std::optional<std::string>& after) {
        if (state) state->openOrFocusContainer(key, after);
    };
    scope.topInset = kCanvasTopInset;
    const auto build = [view, scope]() -> QWidget* { return view->content(scope); };
    QWidget* content = view->wrap ? view->wrap(id, build) : nullptr;
    if (!content) content = build();
    if (content) content->setAccessibleName(view->def.title);
    return content;
}

void TableWorkspace::setViewSummary(const std::string& sourceKey, const QString& title,
                                    const QString& subtitle, std::vector<QString> previewItems) {
    for (TableContainerView& view : m_views) {
        if (view.def.sourceKey != sourceKey) continue;
        view.def.title = title;
        view.subtitle = subtitle;
        view.previewItems = std::move(previewItems);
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
        QPointer<TableWorkspace> self(this);
        const std::string id = entry.id;
        const std::string source = entry.source;
        e.buildContent = [self, id, source]() -> QWidget* {
            return self ? self->buildContent(id, source) : nullptr;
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
    delete picker->menu();
    auto* pickerMenu = new QMenu(picker);
    QPointer<TableWorkspaceState> state(m_state);
    fillTableMenu(*pickerMenu, items, [state](const std::string& id) {
        if (state) state->expandAndFocus(id);
    });
    picker->setMenu(pickerMenu);
    QToolButton* add = m_buttons["add"];
    delete add->menu();
    add->setMenu(makeSourceMenu(*m_state, add));
    QToolButton* actions = m_buttons["actions"];
    delete actions->menu();
    QMenu* containerMenu = index ? makeContainerMenu(*m_state, *focused, actions) : nullptr;
    actions->setMenu(containerMenu);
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

void TableWorkspace::refreshChip() {
    if (!m_chip || !m_controller) return;
    const bool zoomedOut = m_controller->scale() < kFullDetailScale;
    if (zoomedOut == m_chip->isVisibleTo(m_overlay)) return;
    m_chip->setVisible(zoomedOut);
    if (m_overlay) m_overlay->place();
}

}  // namespace tambrel::table::ui

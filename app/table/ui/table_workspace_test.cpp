#include "table/ui/table_workspace.h"

#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QAccessible>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <map>
#include <memory>

#include "base/bytes.h"
#include "core/async/shared_result.h"
#include "core/errors.h"
#include "core/preferences/preference_providers.h"
#include "core/preferences/preference_store.h"
#include "graph/graph_test_util.h"
#include "shell/theme_data.h"
#include "shell/theme_editor.h"
#include "shell/theme_look.h"
#include "table/table_camera_controller.h"
#include "table/table_open_request.h"
#include "table/table_test_support.h"
#include "table/table_workspace_state.h"
#include "table/ui/table_canvas_frame.h"
#include "table/ui/table_canvas_view.h"
#include "table/ui/table_layout_picker.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"
#include "widgets/elided_text.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/snack_bar.h"

namespace tambrel::table::ui {
namespace {

using tambrel::table::testing::describe;
using tambrel::testing::drainEvents;
using tambrel::testing::runTask;

// A window holding one workspace over memory preferences and a fake clock. Each container's
// content is a text field, so the keys also come from inside a container.
class Workspace : public ::testing::Test {
public:
    void SetUp() override {
        m_store.open();
        m_container = std::make_unique<state::Container>(
            std::vector<state::Override>{preferenceStoreProvider.overrideWithValue(m_store.get())});
    }
    void TearDown() override {
        window.reset();
        m_container.reset();
        drainEvents();
        m_store.flush();
    }

    void make(std::vector<std::string> sources, TableWorkspace::Options options = {}) {
        for (const auto& source : sources) {
            TableContainerView view;
            view.def.sourceKey = source;
            view.def.title = QString::fromStdString(source);
            view.accent = QColor(0x33, 0x66, 0x99);
            view.icon = sourceIcon;
            view.content = [this](const ContainerScope& scope) -> QWidget* {
                scopes.push_back(scope);
                auto* field = new QLineEdit;
                field->setObjectName(QString::fromStdString("field:" + scope.containerId));
                return field;
            };
            options.containers.push_back(std::move(view));
        }
        options.acceptsOpenRequests = true;
        window = std::make_unique<QWidget>();
        window->resize(windowSize);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        workspace = new TableWorkspace(*m_container, clock, std::move(options));
        layout->addWidget(workspace);
        window->show();
        QApplication::setActiveWindow(window.get());
        drainEvents();
        settle();
    }
    // Every move has ended: the camera's, and the layout chip's slide after it.
    void settle() {
        drainEvents();
        clock.advance(TableCameraController::kMoveMs + 50 + 220);
        drainEvents();
    }
    // The header of a container that shows in the current layout (each layout builds its own).
    QWidget* visibleHeader(const char* id) const {
        QWidget* shown = nullptr;
        for (QWidget* w : workspace->findChildren<QWidget*>(
                 QString::fromStdString(std::string("header:") + id))) {
            if (w->isVisible()) shown = w;
        }
        return shown;
    }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QWidget* target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        ASSERT_TRUE(target == workspace || workspace->isAncestorOf(target));
        QTest::keyClick(target, key, modifiers);
        settle();
    }
    std::optional<std::string> focused() const { return workspace->controller()->focusedId(); }
    QString pickerLabel() const { return workspace->toolbarButton("picker")->text(); }
    state::Container& c() { return *m_container; }

    tambrel::testing::FakeClock clock;
    std::unique_ptr<QWidget> window;
    TableWorkspace* workspace = nullptr;
    // The mark every source of `make` carries; none unless a test sets one.
    QIcon sourceIcon;
    // The window `make` shows the workspace in.
    QSize windowSize{1000, 700};
    std::vector<ContainerScope> scopes;

private:
    tambrel::testing::MemoryPreferences m_store;
    std::unique_ptr<state::Container> m_container;
};

// Choosing an item of a toolbar menu changes the table, which makes the toolbar's menus anew
// while the chosen item is still running (the menu's own item, deleted under it, crashed).
TEST_F(Workspace, AnItemChosenFromAToolbarMenuRunsWithoutItsMenuGoingUnderIt) {
    make({"front", "members", "tags"});
    QMenu* menu = workspace->toolbarButton("picker")->menu();
    ASSERT_NE(menu, nullptr);
    QPointer<QMenu> chosenFrom(menu);
    QAction* tags = nullptr;
    for (QAction* action : menu->actions()) {
        if (action->text().contains(QStringLiteral("tags"))) tags = action;
    }
    ASSERT_NE(tags, nullptr);
    // As a user would: the button opens its menu (which runs until it closes) and the item is
    // chosen with the keyboard.
    QTimer::singleShot(0, menu, [menu, tags] {
        menu->setActiveAction(tags);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    workspace->toolbarButton("picker")->click();
    settle();
    EXPECT_EQ(focused(), std::string("tags"));
    EXPECT_EQ(pickerLabel(), "3 / 3");
    // The old menu goes once the item has run; the button holds a new one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(chosenFrom.isNull());
    EXPECT_NE(workspace->toolbarButton("picker")->menu(), nullptr);
}

TEST_F(Workspace, AltArrowsStepThroughTheContainersOpeningParkedOnesAndStopAtTheEnds) {
    make({"front", "members", "tags"});
    EXPECT_EQ(focused(), std::string("front"));
    EXPECT_EQ(pickerLabel(), "1 / 3");
    struct Step {
        Qt::Key key;
        const char* focused;
        const char* arrangement;
        const char* label;
    };
    const Step steps[] = {
        {Qt::Key_Right, "members", "front:o members:o tags:p", "2 / 3"},
        {Qt::Key_Right, "tags", "front:o members:o tags:o", "3 / 3"},
        {Qt::Key_Right, "tags", "front:o members:o tags:o", "3 / 3"},
        {Qt::Key_Left, "members", "front:o members:o tags:o", "2 / 3"},
    };
    for (const auto& step : steps) {
        press(step.key, Qt::AltModifier);
        EXPECT_EQ(focused(), std::string(step.focused)) << step.focused;
        EXPECT_EQ(describe(workspace->state().arrangement()), step.arrangement) << step.focused;
        EXPECT_EQ(pickerLabel(), step.label) << step.focused;
    }
    // The keys reach the table from inside a container's own field as well.
    auto* field = workspace->findChild<QLineEdit*>("field:members");
    ASSERT_NE(field, nullptr);
    field->setFocus();
    press(Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(focused(), std::string("front"));
}

// The floating toolbar covers the bottom of the canvas: a container's live content ends above
// it, so its last rows and buttons can be reached, at a tall and a short window.
TEST_F(Workspace, LiveContentEndsAboveTheToolbar) {
    make({"front", "members"});
    for (const int height : {700, 420}) {
        window->resize(1000, height);
        settle();
        auto* content = workspace->findChild<QLineEdit*>(QStringLiteral("field:front"));
        ASSERT_NE(content, nullptr);
        ASSERT_TRUE(content->isVisible()) << height;
        QWidget* toolbar = workspace->findChild<QWidget*>(QStringLiteral("tableToolbar"));
        ASSERT_NE(toolbar, nullptr);
        ASSERT_TRUE(toolbar->isVisible());
        const QRect shown(content->mapToGlobal(QPoint(0, 0)), content->size());
        const QRect bar(toolbar->mapToGlobal(QPoint(0, 0)), toolbar->size());
        EXPECT_FALSE(shown.intersects(bar))
            << "window " << height << " high: content ends at " << shown.bottom()
            << ", toolbar starts at " << bar.top();
        EXPECT_GT(shown.height(), height / 2);
    }
}

TEST_F(Workspace, CtrlOrMetaZeroTogglesTheOverviewAndTheLayoutChip) {
    make({"front", "members", "tags"});
    EXPECT_FALSE(workspace->layoutChip()->isVisible());
    for (Qt::KeyboardModifier modifier : {Qt::ControlModifier, Qt::MetaModifier}) {
        press(Qt::Key_0, modifier);
        EXPECT_LT(workspace->controller()->scale(), 0.82);
        EXPECT_TRUE(workspace->layoutChip()->isVisible());
        press(Qt::Key_0, modifier);
        EXPECT_DOUBLE_EQ(workspace->controller()->scale(), 1.0);
        EXPECT_EQ(focused(), std::string("front"));
        EXPECT_FALSE(workspace->layoutChip()->isVisible());
    }
}

TEST_F(Workspace, WithAnimationsOffTheOverviewJumps) {
    widgets::lookNotifier().setReducedMotion(true);
    make({"front", "members"});
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_0, Qt::ControlModifier);
    drainEvents();
    widgets::lookNotifier().setReducedMotion(false);
    EXPECT_LT(workspace->controller()->scale(), 0.82);  // no clock advanced
    EXPECT_TRUE(workspace->layoutChip()->isVisible());
}

// The layout chip floats over the overview's top right: no card lies under it.
TEST_F(Workspace, TheOverviewsCardsKeepClearOfTheLayoutChip) {
    for (const QSize size : {QSize(900, 600), QSize(1280, 800)}) {
        SCOPED_TRACE(size.width());
        widgets::lookNotifier().setReducedMotion(true);
        make({"front", "members", "tags", "journals", "spaces", "groups", "history", "fields"});
        window->resize(size);
        settle();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_0, Qt::ControlModifier);
        drainEvents();
        widgets::lookNotifier().setReducedMotion(false);
        QWidget* chip = workspace->layoutChip();
        ASSERT_TRUE(chip->isVisible());
        const QRect chipBox(chip->mapTo(window.get(), QPoint(0, 0)), chip->size());
        TableCanvasView* canvas = workspace->canvasView();
        ASSERT_NE(canvas, nullptr);
        for (const char* id :
             {"front", "members", "tags", "journals", "spaces", "groups", "history", "fields"}) {
            TableCanvasFrame* card = canvas->frame(id);
            ASSERT_NE(card, nullptr) << id;
            const QRectF inCanvas = card->cardRectInParent();
            const QRect cardBox(canvas->mapTo(window.get(), inCanvas.topLeft().toPoint()),
                                inCanvas.size().toSize());
            EXPECT_FALSE(cardBox.intersects(chipBox))
                << id << ": card " << cardBox.top() << "-" << cardBox.bottom() << " x "
                << cardBox.left() << "-" << cardBox.right() << ", chip ends at " << chipBox.bottom()
                << " from x " << chipBox.left();
        }
        window.reset();
        drainEvents();
    }
}

TEST_F(Workspace, AnOpenRequestPostedWhileLoadingIsServedOnceReady) {
    auto gate = std::make_shared<SharedResult<bool>>();
    auto storage = std::make_shared<TableArrangementStorage>();
    std::vector<std::string> written;
    storage->read = [gate](std::string) -> QCoro::Task<std::optional<std::string>> {
        co_await *gate;
        co_return std::string(
            R"({"version":1,"entries":[{"id":"front","source":"front","collapsed":false}]})");
    };
    storage->write = [&written](std::string, std::string text) -> QCoro::Task<void> {
        written.push_back(std::move(text));
        co_return;
    };
    TableWorkspace::Options options;
    options.storageKey = "card_table_v1_local";
    options.storage = storage;
    make({"front", "members", "tags"}, std::move(options));
    EXPECT_TRUE(workspace->loadingIndicator()->isVisible());
    EXPECT_EQ(workspace->loadingIndicator()->accessibleName(), "Loading table");
    EXPECT_EQ(workspace->controller(), nullptr);
    c().notifier(tableOpenRequestProvider).set(std::string("tags"));
    drainEvents();
    EXPECT_EQ(c().read(tableOpenRequestProvider), std::string("tags"));

    gate->resolve(true);
    settle();
    EXPECT_FALSE(workspace->loadingIndicator()->isVisible());
    EXPECT_EQ(describe(workspace->state().arrangement()), "front:o tags:o");
    EXPECT_EQ(focused(), std::string("tags"));
    EXPECT_EQ(c().read(tableOpenRequestProvider), std::nullopt);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back(), workspace->state().arrangement().toJson());
}

TEST_F(Workspace, AFailedSaveOfTheArrangementSaysSoOnTheSnackBar) {
    auto storage = std::make_shared<TableArrangementStorage>();
    storage->read = [](std::string) -> QCoro::Task<std::optional<std::string>> {
        co_return std::nullopt;
    };
    storage->write = [](std::string, std::string) -> QCoro::Task<void> {
        throw StateError(QStringLiteral("Table layout was not saved"));
        co_return;
    };
    TableWorkspace::Options options;
    options.storageKey = "card_table_v1_local";
    options.storage = storage;
    make({"front", "members"}, std::move(options));
    widgets::SnackBarHost host(window.get(), clock);
    workspace->state().commitArrangement(workspace->state().arrangement().without("members"));
    settle();
    ASSERT_NE(host.current(), nullptr);
    EXPECT_EQ(host.current()->definition().text,
              "Could not save the table arrangement. Try moving it again.");
    EXPECT_TRUE(host.current()->definition().failure);
}

TEST_F(Workspace, ContainersOpenOthersThroughTheirScope) {
    make({"front", "members", "timeline"});
    ASSERT_FALSE(scopes.empty());
    const ContainerScope scope = scopes.front();
    EXPECT_EQ(scope.containerId, "front");
    EXPECT_EQ(scope.topInset, TableWorkspace::kCanvasTopInset);
    scope.open("timeline", std::nullopt);
    settle();
    EXPECT_EQ(focused(), std::string("timeline"));
    EXPECT_EQ(describe(workspace->state().arrangement()), "front:o members:p timeline:o");
}

TEST_F(Workspace, TheTourShowsContainersOnTheCanvasAndPutsTheTableBack) {
    make({"front", "members", "tags", "journals"});
    const std::string before = describe(workspace->state().arrangement());
    for (const char* source : {"tags", "journals"}) {
        runTask(workspace->state().showSourceForTour(std::string(source)));
        settle();
        EXPECT_EQ(focused(), std::string(source));
    }
    EXPECT_EQ(describe(workspace->state().arrangement()), "front:o members:p tags:o journals:o");
    workspace->state().restoreArrangementAfterTour();
    settle();
    EXPECT_EQ(describe(workspace->state().arrangement()), before);
    EXPECT_EQ(focused(), std::string("front"));
    EXPECT_FALSE(workspace->state().userArranged());
}

TEST_F(Workspace, AnEmptyTableDisablesTheStepsAndHidesTheContainerActions) {
    make({});
    EXPECT_EQ(pickerLabel(), "Empty table");
    for (const char* anchor : {"previous", "next", "overview"}) {
        EXPECT_FALSE(workspace->toolbarButton(anchor)->isEnabled()) << anchor;
    }
    EXPECT_TRUE(workspace->toolbarButton("add")->isEnabled());
    EXPECT_FALSE(workspace->toolbarButton("actions")->isVisible());
    EXPECT_EQ(workspace->toolbarButton("next")->toolTip(), "Next container (Alt + Right)");
}

}  // namespace
}  // namespace tambrel::table::ui

#include "systems/system_session.h"
#include "table/ui/view_filter_host.h"
#include "table/view_filters.h"

namespace tambrel::table::ui {
namespace {

// Drags the pointer from x0 to x1 of `target` as it stands at the press (in steps of 20 px,
// `msPerStep` apart). The screen positions stay fixed while the content moves with the camera.
void drag(QWidget* target, int x0, int x1, int msPerStep) {
    const QPointF start = target->mapToGlobal(QPointF(0, 200));
    quint64 time = 1000;
    const auto send = [&](QEvent::Type type, int x, Qt::MouseButtons buttons) {
        const QPointF global = start + QPointF(x, 0);
        QMouseEvent event(type, target->mapFromGlobal(global), global, Qt::LeftButton, buttons,
                          Qt::NoModifier);
        event.setTimestamp(time);
        QApplication::sendEvent(target, &event);
    };
    send(QEvent::MouseButtonPress, x0, Qt::LeftButton);
    const int step = x1 > x0 ? 20 : -20;
    for (int x = x0 + step; step > 0 ? x <= x1 : x >= x1; x += step) {
        time += static_cast<quint64>(msPerStep);
        send(QEvent::MouseMove, x, Qt::LeftButton);
    }
    time += static_cast<quint64>(msPerStep);
    send(QEvent::MouseButtonRelease, x1, Qt::NoButton);
}

TEST_F(Workspace, SwipingOverAContainersContentStepsOrSpringsBack) {
    TableWorkspace::Options options;
    options.initialIndex = 1;
    make({"front", "members", "tags"}, std::move(options));
    ASSERT_EQ(focused(), std::string("members"));
    auto* field = workspace->findChild<QLineEdit*>("field:members");
    ASSERT_NE(field, nullptr);
    drag(field, 100, 250, 200);  // 15 % of the width, slowly: back
    settle();
    EXPECT_EQ(focused(), std::string("members"));
    EXPECT_DOUBLE_EQ(workspace->controller()->scale(), 1.0);
    drag(field, 100, 360, 200);  // 26 %, slowly: the previous one
    settle();
    EXPECT_EQ(focused(), std::string("front"));
    auto* front = workspace->findChild<QLineEdit*>("field:front");
    ASSERT_NE(front, nullptr);
    drag(front, 300, 240, 10);  // a short quick fling to the left: the next one
    settle();
    EXPECT_EQ(focused(), std::string("members"));
}

TEST_F(Workspace, EachContainerCanShowItsOwnSystemThroughItsFilterHost) {
    make({});
    const std::vector<uint8_t> bytes(32, 7);
    const graph::SystemId other{graph::testing::makeWillowAddress(bytes, bytes)};
    std::vector<std::optional<graph::SystemId>> shown;
    auto host = std::make_unique<ViewFilterHost>(
        c(), viewFilterKey("card_table_v1_local", "members"),
        [&](state::Container& scope, ViewFilters&) -> QWidget* {
            shown.push_back(scope.read(systems::viewAddressProvider));
            scope.notifier(containerSystemProvider).set(other);
            shown.push_back(scope.read(systems::viewAddressProvider));
            return new QLabel(QStringLiteral("members"));
        },
        /*inList=*/true);
    EXPECT_EQ(host->loadingIndicator()->height(), ViewFilterHost::kListItemHeight);
    drainEvents();
    ASSERT_NE(host->content(), nullptr);
    EXPECT_EQ(shown, (std::vector<std::optional<graph::SystemId>>{std::nullopt, other}));
    EXPECT_EQ(c().read(systems::viewAddressProvider), std::nullopt);
    runTask(host->filters().whenSaved());
}

}  // namespace
}  // namespace tambrel::table::ui

#include <QtGui/QAccessible>
#include <QtGui/QAccessibleActionInterface>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

#include "table/ui/table_canvas_view.h"
#include "table/ui/table_linear_views.h"
#include "widgets/drop_zone_layer.h"
#include "widgets/drop_zone_layer_host.h"

namespace tambrel::table::ui {
namespace {

// The chosen layout as the user would set it in the layout picker.
void chooseLayout(state::Container& c, TableLayoutMode mode) {
    QCoro::Task<bool> write = c.notifier(tableLayoutModeProvider).set(mode);
    runTask(
        [](QCoro::Task<bool> t) -> QCoro::Task<void> { co_await std::move(t); }(std::move(write)));
}

QLineEdit* field(QWidget* root, const std::string& id) {
    return root->findChild<QLineEdit*>(QString::fromStdString("field:" + id));
}

TEST_F(Workspace, SideBySideSharesTheWidthKeepsEachViewAndStepsAmongTheOpenContainers) {
    make({"front", "members", "tags"});
    press(Qt::Key_Right, Qt::AltModifier);  // members open on the canvas
    QLineEdit* members = field(workspace, "members");
    ASSERT_NE(members, nullptr);
    members->setText(QStringLiteral("kept"));

    chooseLayout(c(), TableLayoutMode::Strip);
    settle();
    ASSERT_NE(workspace->stripView(), nullptr);
    EXPECT_EQ(workspace->controller(), nullptr);  // the canvas went
    const auto& panes = workspace->stripView()->model().panes();
    ASSERT_EQ(panes.size(), 2u);  // 1000 wide: a pair
    EXPECT_EQ(panes[0].id, "front");
    EXPECT_EQ(panes[1].id, "members");
    EXPECT_TRUE(panes[1].focused);
    EXPECT_NEAR(panes[1].fraction, 0.6, 1e-9);
    // The same view, text and all, now inside its pane.
    EXPECT_EQ(field(workspace, "members"), members);
    EXPECT_EQ(members->text(), "kept");
    EXPECT_TRUE(workspace->stripView()->pane("members")->isAncestorOf(members));
    ASSERT_EQ(workspace->stripView()->dividers().size(), 1u);
    EXPECT_EQ(workspace->stripView()->dividers()[0]->accessibleName(), "Resize front and members");
    EXPECT_EQ(workspace->visibleSources(), (std::set<std::string>{"front", "members"}));
    EXPECT_EQ(workspace->focusedSource(), "members");
    // Each pane can be arranged without a pointer.
    const auto actionsOf = [this](const char* id) -> QAccessibleActionInterface* {
        for (QWidget* handle : workspace->findChildren<QWidget*>(QStringLiteral("arrange:") + id)) {
            if (!handle->isVisible()) continue;  // a header on its way out
            QAccessibleInterface* node = QAccessible::queryAccessibleInterface(handle);
            EXPECT_EQ(node->text(QAccessible::Name), QStringLiteral("Arrange ") + id);
            return node->actionInterface();
        }
        ADD_FAILURE() << "no arrange handle for " << id;
        static QAccessibleActionInterface* none = nullptr;
        return none;
    };
    ASSERT_NE(actionsOf("front"), nullptr);
    ASSERT_NE(actionsOf("members"), nullptr);
    EXPECT_EQ(actionsOf("front")->actionNames(), (QStringList{"Move right", "Park"}));
    EXPECT_EQ(actionsOf("members")->actionNames(), (QStringList{"Move left", "Park"}));
    actionsOf("members")->doAction("Move left");
    settle();
    EXPECT_EQ(describe(workspace->state().arrangement()), "members:o front:o tags:p");
    actionsOf("members")->doAction("Move right");
    settle();
    EXPECT_EQ(describe(workspace->state().arrangement()), "front:o members:o tags:p");

    press(Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(workspace->state().focusedId(), std::string("front"));
    press(Qt::Key_Left, Qt::AltModifier);  // stays at the first open one
    EXPECT_EQ(workspace->state().focusedId(), std::string("front"));
    ASSERT_NE(workspace->containerBar()->tab("members"), nullptr);
    EXPECT_EQ(workspace->containerBar()->tab("tags"), nullptr);  // parked: an icon, no tab
    EXPECT_EQ(workspace->tourAnchors(QStringLiteral("overview")).size(), 1u);

    // Parking the focused one passes the focus to its nearest open neighbour.
    workspace->state().runContainerAction("front", "collapse");
    settle();
    EXPECT_EQ(workspace->state().focusedId(), std::string("members"));
    workspace->state().runContainerAction("members", "collapse");
    settle();
    EXPECT_TRUE(workspace->stripView()->emptyText()->isVisible());
    EXPECT_EQ(workspace->stripView()->emptyText()->text(),
              "Nothing is open. Open a parked container below.");
}

TEST_F(Workspace, CtrlZeroInSideBySideShowsTheCanvasAndComesBackToTheSameContainer) {
    make({"front", "members", "tags"});
    chooseLayout(c(), TableLayoutMode::Strip);
    settle();
    workspace->state().expandAndFocus("tags");
    settle();
    ASSERT_EQ(workspace->state().focusedId(), std::string("tags"));
    press(Qt::Key_0, Qt::ControlModifier);
    ASSERT_NE(workspace->controller(), nullptr);
    EXPECT_EQ(workspace->stripView(), nullptr);
    EXPECT_LT(workspace->controller()->scale(), 0.82);  // zoomed out to every container
    EXPECT_TRUE(workspace->layoutChip()->isVisible());
    press(Qt::Key_0, Qt::ControlModifier);
    ASSERT_NE(workspace->stripView(), nullptr);
    EXPECT_EQ(workspace->state().focusedId(), std::string("tags"));
    EXPECT_NE(field(workspace, "tags"), nullptr);
}

// Side by side, the container bar under the panes is the table's bottom dock: while it is shown
// under the window's drop-zone layer, the layer keeps its overlay 32 clear of the bottom, and it
// lets the room go when the table leaves that layout.
TEST_F(Workspace, TheContainerBarKeepsTheDropOverlayClearWhileSideBySide) {
    make({"front", "members", "tags"});
    auto* host = new widgets::DropZoneLayerHost;
    window->layout()->addWidget(host);
    host->setContent(workspace);
    drainEvents();
    EXPECT_EQ(host->layer().inset(), 0);

    chooseLayout(c(), TableLayoutMode::Strip);
    settle();
    ContainerBar* bar = workspace->containerBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_GT(bar->height(), 0);
    EXPECT_EQ(host->layer().inset(), 32);

    chooseLayout(c(), TableLayoutMode::Slide);
    settle();
    EXPECT_EQ(workspace->containerBar(), nullptr);
    EXPECT_EQ(host->layer().inset(), 0);
}

TEST_F(Workspace, BelowSixHundredSideBySideSlidesInstead) {
    make({"front", "members"});
    chooseLayout(c(), TableLayoutMode::Strip);
    window->resize(599, 700);
    settle();
    EXPECT_EQ(workspace->stripView(), nullptr);
    EXPECT_NE(workspace->controller(), nullptr);
    window->resize(600, 700);
    settle();
    EXPECT_NE(workspace->stripView(), nullptr);
}

TEST_F(Workspace, DraggingADividerResizesThePairWithinTheMinimum) {
    make({"front", "members"});
    workspace->state().expandAndFocus("members");
    settle();
    chooseLayout(c(), TableLayoutMode::Strip);
    settle();
    TableStripView* strip = workspace->stripView();
    ASSERT_NE(strip, nullptr);
    ASSERT_EQ(strip->dividers().size(), 1u);
    StripDivider* divider = strip->dividers()[0];
    const QPoint centre = divider->rect().center();
    QTest::mousePress(divider, Qt::LeftButton, Qt::NoModifier, centre);
    QTest::mouseMove(divider, centre - QPoint(600, 0));
    QTest::mouseRelease(divider, Qt::LeftButton, Qt::NoModifier, centre - QPoint(600, 0));
    drainEvents();
    EXPECT_TRUE(strip->model().hasCustomWidths());
    EXPECT_EQ(strip->pane("front")->width(), 200);  // stopped at the minimum
    QTest::mouseDClick(strip->dividers()[0], Qt::LeftButton);
    settle();
    EXPECT_FALSE(strip->model().hasCustomWidths());
    EXPECT_EQ(strip->pane("front")->width(), 400);  // back to 0.4 of 1000
}

TEST_F(Workspace, TheScrollPageRevealsTheFocusedSectionAndFocusesWhatScrollsToTheTop) {
    make({"front", "members", "tags"});
    workspace->state().expandAndFocus("members");
    settle();
    workspace->state().expandAndFocus("tags");
    settle();
    chooseLayout(c(), TableLayoutMode::Scroll);
    settle();
    TableScrollView* scroll = workspace->scrollView();
    ASSERT_NE(scroll, nullptr);
    QScrollBar* bar = scroll->scrollArea()->verticalScrollBar();
    ASSERT_NE(scroll->section("tags"), nullptr);
    EXPECT_TRUE(scroll->section("tags")->isAncestorOf(field(workspace, "tags")));
    EXPECT_EQ(scroll->section("tags")->y(), bar->value());  // the focused one was revealed

    press(Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(workspace->state().focusedId(), std::string("members"));
    EXPECT_EQ(bar->value(), scroll->section("members")->y());
    EXPECT_EQ(workspace->visibleSources(), (std::set<std::string>{"front", "members", "tags"}));
    EXPECT_EQ(workspace->focusedSource(), "members");
    QWidget* handle = nullptr;
    for (QWidget* w : scroll->findChildren<QWidget*>(QStringLiteral("arrange:members"))) {
        if (w->isVisible()) handle = w;
    }
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(handle)->actionInterface()->actionNames(),
              (QStringList{"Move up", "Move down", "Park"}));

    // Scrolled into the members section, its header stays pinned at the top.
    bar->setValue(scroll->section("members")->y() + 100);
    drainEvents();
    ASSERT_NE(scroll->pinnedHeader(), nullptr);
    EXPECT_TRUE(scroll->pinnedHeader()->isVisible());
    EXPECT_EQ(scroll->pinnedHeader()->findChild<QLabel*>("title")->text(), "members");
    {
        // Its bottom line is the header's own, in the look's border colour.
        const QImage pinned = scroll->pinnedHeader()->grab().toImage();
        EXPECT_EQ(pinned.pixelColor(1, pinned.height() - 1).rgb() & 0xFFFFFF,
                  widgets::toQColor(widgets::currentThemeLook().border).rgb() & 0xFFFFFF);
    }
    {
        // A press on the pinned header's words focuses its container, as on the header itself.
        workspace->state().setFocusedContainer("front");
        settle();
        ASSERT_TRUE(scroll->pinnedHeader()->isVisible());
        auto* title = scroll->pinnedHeader()->findChild<QLabel*>("title");
        ASSERT_EQ(title->text(), "members");
        auto* tap = scroll->pinnedHeader()->findChild<QToolButton*>(QStringLiteral("focus"));
        ASSERT_NE(tap, nullptr);
        QTest::mouseClick(tap, Qt::LeftButton, Qt::NoModifier,
                          title->mapTo(tap, title->rect().center()));
        settle();
        EXPECT_EQ(workspace->state().focusedId(), std::string("members"));
    }
    bar->setValue(0);  // the user scrolls back to the top
    drainEvents();
    EXPECT_EQ(workspace->state().focusedId(), std::string("front"));
    EXPECT_NE(scroll->findChild<QToolButton*>("parkedTray:add"), nullptr);
}

TEST_F(Workspace, ACardRestingOnPreviousOrNextStepsOnceAfterTheDwell) {
    // The table under a drop-zone layer, as the deck's cards carry their drags.
    window = std::make_unique<QWidget>();
    window->resize(1000, 700);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    auto* host = new widgets::DropZoneLayerHost;
    layout->addWidget(host);
    TableWorkspace::Options options;
    for (const char* source : {"front", "members", "tags"}) {
        TableContainerView view;
        view.def.sourceKey = source;
        view.def.title = QString::fromLatin1(source);
        view.content = [](const ContainerScope&) -> QWidget* { return new QLabel; };
        options.containers.push_back(std::move(view));
    }
    workspace = new TableWorkspace(c(), clock, std::move(options));
    host->setContent(workspace);
    window->show();
    drainEvents();
    settle();
    widgets::DropZoneLayer& drops = host->layer();
    const auto centreOf = [](const char* anchor, TableWorkspace* w) {
        QToolButton* b = w->toolbarButton(anchor);
        return QPointF(b->mapToGlobal(b->rect().center()));
    };
    const QPointF away = workspace->mapToGlobal(QPointF(500, 300));
    widgets::Carried card;
    card.card = widgets::CarriedCard::deckMember("m1");
    struct Case {
        const char* name;
        const char* anchor;
        int restMs;
        bool dropInstead;
        const char* focusedAfter;
    };
    const Case cases[] = {
        {"rests 549 ms and leaves", "next", 549, false, "front"},
        {"rests 550 ms on next", "next", 550, false, "members"},
        {"rests long on next: one step only", "next", 2000, false, "tags"},
        {"rests on previous", "previous", 600, false, "members"},
        {"dropped before the dwell", "previous", 300, true, "members"},
    };
    for (const auto& k : cases) {
        drops.startDrag(card, away);
        drops.dragMoved(away);
        drops.dragMoved(centreOf(k.anchor, workspace));
        drops.dragMoved(centreOf(k.anchor, workspace) + QPointF(2, 1));  // no restart
        clock.advance(k.restMs);
        if (k.dropInstead) {
            EXPECT_TRUE(drops.dragReleased(centreOf(k.anchor, workspace))) << k.name;
        } else {
            drops.dragMoved(away);
            drops.endDrag();
        }
        settle();
        EXPECT_EQ(focused(), std::string(k.focusedAfter)) << k.name;
    }

    // Side by side, a card held on a container's tab brings it forward; a dragged container
    // does not.
    workspace->state().expandAndFocus("front");
    settle();
    chooseLayout(c(), TableLayoutMode::Strip);
    window->resize(1100, 700);
    settle();
    ASSERT_NE(workspace->containerBar(), nullptr);
    widgets::Carried container;
    container.kind = widgets::CarryKind::Container;
    container.containerId = "tags";
    for (const auto& [carried, expected] :
         {std::pair{container, "front"}, std::pair{card, "tags"}}) {
        QToolButton* tab = workspace->containerBar()->tab("tags");
        ASSERT_NE(tab, nullptr);
        const QPointF onTab = tab->mapToGlobal(QPointF(tab->rect().center()));
        drops.startDrag(carried, away);
        drops.dragMoved(onTab);
        clock.advance(600);
        drops.dragMoved(away);
        drops.endDrag();
        settle();
        EXPECT_EQ(workspace->state().focusedId(), std::string(expected));
    }
}

TEST_F(Workspace, TheLayoutChipFadesAndSlidesInWhileZoomedOut) {
    make({"front", "members"});
    QWidget* chip = workspace->layoutChip();
    EXPECT_DOUBLE_EQ(workspace->chipOpacity(), 0.0);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_0, Qt::ControlModifier);
    drainEvents();
    // Step the camera's zoom until the chip starts to come in.
    int waited = 0;
    while (!chip->isVisible() && waited < 1000) {
        clock.advance(16);
        waited += 16;
    }
    ASSERT_TRUE(chip->isVisible());
    EXPECT_LT(workspace->chipOpacity(), 1.0);
    EXPECT_GT(workspace->chipOffset(), 0.0);  // still above its place
    clock.advance(200);
    EXPECT_DOUBLE_EQ(workspace->chipOpacity(), 1.0);  // the fade ends before the slide
    EXPECT_GT(workspace->chipOffset(), 0.0);
    clock.advance(30);
    EXPECT_DOUBLE_EQ(workspace->chipOffset(), 0.0);
    EXPECT_EQ(workspace->tourAnchors(QStringLiteral("picker")).size(), 1u);
    for (const char* anchor : {"previous", "picker", "next", "overview", "add"}) {
        EXPECT_EQ(workspace->tourAnchors(QString::fromLatin1(anchor)).size(), 1u) << anchor;
    }
}

// The chip's picker follows the window: icons only once it is narrower than 520, labels again
// once it is wide, whatever width the table had when the canvas was made.
TEST_F(Workspace, TheLayoutChipTurnsCompactInANarrowWindowAndBack) {
    struct Case {
        const char* name;
        int startWidth;
        int endWidth;
        bool compact;
    };
    const Case cases[] = {
        {"narrow from the start", 480, 480, true},
        {"narrowed", 1000, 480, true},
        {"widened", 480, 1000, false},
        {"just at 520", 1000, 520, false},
        {"just under 520", 1000, 519, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        widgets::lookNotifier().setReducedMotion(true);
        windowSize = QSize(k.startWidth, 700);
        make({"front", "members"});
        window->resize(k.endWidth, 700);
        settle();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_0, Qt::ControlModifier);
        settle();
        widgets::lookNotifier().setReducedMotion(false);
        ASSERT_TRUE(workspace->layoutChip()->isVisible());
        const auto pickers = workspace->layoutChip()->findChildren<TableLayoutPicker*>();
        ASSERT_EQ(pickers.size(), 1);
        QToolButton* strip = pickers.front()->segment(TableLayoutMode::Strip);
        EXPECT_EQ(strip->toolButtonStyle() == Qt::ToolButtonIconOnly, k.compact);
        // However wide its form, the chip stays inside the window.
        EXPECT_LE(workspace->layoutChip()->geometry().right(), workspace->width());
        window.reset();
        drainEvents();
    }
}

TEST_F(Workspace, AFrameMovedToAnotherSlotSpringsThere) {
    for (const bool reduced : {false, true}) {
        SCOPED_TRACE(reduced ? "reduced motion" : "animated");
        widgets::lookNotifier().setReducedMotion(reduced);
        make({"front", "members", "tags"});
        TableCanvasView* canvas = workspace->canvasView();
        const QRectF before = *canvas->shownRect("front");
        workspace->state().moveToIndex("front", 2);
        drainEvents();
        const QRectF target = workspace->controller()->entryById(std::string("front"))->rect;
        ASSERT_NE(target, before);
        if (!reduced) {
            clock.advance(100);
            const QRectF mid = *canvas->shownRect("front");
            EXPECT_GT(mid.left(), before.left());
            EXPECT_LT(mid.left(), target.left());
            clock.advance(TableCanvasView::kFrameMoveMs);
        }
        EXPECT_EQ(*canvas->shownRect("front"), target);
        EXPECT_FALSE(canvas->framesMoving());
        widgets::lookNotifier().setReducedMotion(false);
        window.reset();
        drainEvents();
    }
}

}  // namespace
}  // namespace tambrel::table::ui

namespace tambrel::table::ui {
namespace {

TEST_F(Workspace, TheContainerBarMarksWhatIsOnScreenAndScrubsAlongItsTabs) {
    make({"front", "members", "tags", "journals"});
    for (const char* id : {"members", "tags", "journals"}) {
        workspace->state().expandAndFocus(id);
        settle();
    }
    window->resize(1100, 700);
    chooseLayout(c(), TableLayoutMode::Strip);
    settle();
    ContainerBar* bar = workspace->containerBar();
    ASSERT_NE(bar, nullptr);
    // Journals focused with a window of three: members, tags, journals.
    ASSERT_TRUE(bar->pill().has_value());
    EXPECT_EQ(*bar->pill(), (std::pair<double, double>(1, 3)));
    workspace->state().setFocusedContainer("front");
    drainEvents();
    clock.advance(100);
    const auto moving = *bar->pill();
    EXPECT_GT(moving.first, 0.0);  // on its way to the first tab
    EXPECT_LT(moving.first, 1.0);
    clock.advance(ContainerBar::kPillMs);
    EXPECT_EQ(*bar->pill(), (std::pair<double, double>(0, 3)));

    // A drag from the first tab past the right end selects the last one.
    QToolButton* first = bar->tab("front");
    ASSERT_NE(first, nullptr);
    QTest::mousePress(first, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QMouseEvent move(QEvent::MouseMove, QPointF(2000, 5), first->mapToGlobal(QPointF(2000, 5)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(first, &move);
    drainEvents();
    EXPECT_EQ(workspace->state().focusedId(), std::string("journals"));
    QTest::mouseRelease(first, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    settle();
}

// The focused tab takes the accent colour; assistive technology reads the strip as a tab bar of
// tabs, the focused one selected, and pressing a tab focuses its container.
TEST_F(Workspace, TheFocusedTabIsInTheAccentAndTheStripIsATabBar) {
    make({"front", "members", "tags"});
    for (const char* id : {"members", "tags"}) {
        workspace->state().expandAndFocus(id);
        settle();
    }
    window->resize(1100, 700);
    chooseLayout(c(), TableLayoutMode::Strip);
    settle();
    ContainerBar* bar = workspace->containerBar();
    ASSERT_NE(bar, nullptr);
    auto* strip = bar->findChild<QWidget*>(QStringLiteral("containerBar:tabs"));
    ASSERT_NE(strip, nullptr);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(strip);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::PageTabList);
    EXPECT_EQ(list->text(QAccessible::Name), QStringLiteral("Containers"));

    const QColor background = bar->palette().color(QPalette::Window);
    for (const char* id : {"front", "members", "tags"}) {
        SCOPED_TRACE(id);
        QToolButton* tab = bar->tab(id);
        ASSERT_NE(tab, nullptr);
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(tab);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->role(), QAccessible::PageTab);
        const bool focused = std::string(id) == "tags";
        EXPECT_EQ(node->state().selected, focused);
        ASSERT_NE(node->actionInterface(), nullptr);
        EXPECT_TRUE(node->actionInterface()->actionNames().contains(
            QAccessibleActionInterface::pressAction()));
        if (focused) {
            const QColor ink(tab->styleSheet().section(':', 1).remove(';').trimmed());
            ASSERT_TRUE(ink.isValid()) << tab->styleSheet().toStdString();
            EXPECT_GE(
                shell::contrastRatio(widgets::fromQColor(ink), widgets::fromQColor(background)),
                4.5);
        } else {
            EXPECT_FALSE(tab->styleSheet().contains(QStringLiteral("#")));
        }
    }
    QAccessible::queryAccessibleInterface(bar->tab("front"))
        ->actionInterface()
        ->doAction(QAccessibleActionInterface::pressAction());
    settle();
    EXPECT_EQ(workspace->state().focusedId(), std::string("front"));
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(bar->tab("front"))->state().selected);
}

}  // namespace
}  // namespace tambrel::table::ui

namespace tambrel::table::ui {
namespace {

// The controls under the panes and at the end of the page change the table from inside their
// own clicks, which rebuilds the very bar or page they stand in.
// A scroll section's header runs a rule from its words to its end, and the active section's
// header draws its mark, its title and its menu in the one colour; the others keep the plain ink.
TEST_F(Workspace, TheActiveSectionHeaderDrawsItsMarkTitleAndMenuInOneColour) {
    // Drawn at the header's own mark size, so its strokes keep fully opaque pixels.
    sourceIcon = widgets::icon(widgets::IconKind::Layers, Qt::black, 14);
    make({"front", "members"});
    workspace->state().expandAndFocus("members");
    settle();
    workspace->state().expandAndFocus("front");
    settle();
    chooseLayout(c(), TableLayoutMode::Scroll);
    settle();
    TableScrollView* scroll = workspace->scrollView();
    ASSERT_NE(scroll, nullptr);
    // The colour the mark's drawn pixels carry.
    const auto inkOf = [](const QLabel* icon) -> std::optional<QRgb> {
        const QImage image = icon->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                if (qAlpha(p) == 255) return p & 0xFFFFFF;
            }
        }
        return std::nullopt;
    };
    struct Case {
        const char* id;
        bool active;
    };
    for (const Case& k : {Case{"front", true}, Case{"members", false}}) {
        SCOPED_TRACE(k.id);
        QWidget* header = nullptr;
        for (QWidget* w : scroll->findChildren<QWidget*>(
                 QString::fromStdString(std::string("header:") + k.id))) {
            if (scroll->section(k.id)->isAncestorOf(w)) header = w;
        }
        ASSERT_NE(header, nullptr);
        auto* rule = header->findChild<QFrame*>(QStringLiteral("sectionRule"));
        ASSERT_NE(rule, nullptr);
        EXPECT_TRUE(rule->isVisibleTo(header));
        EXPECT_GT(rule->width(), 0);
        auto* title = header->findChild<QLabel*>(QStringLiteral("title"));
        auto* icon = header->findChild<QLabel*>(QStringLiteral("sectionIcon"));
        auto* menu = header->findChild<QToolButton*>(QStringLiteral("sectionMenu"));
        ASSERT_NE(title, nullptr);
        ASSERT_NE(icon, nullptr);
        ASSERT_NE(menu, nullptr);
        const QRgb titleInk = title->palette().color(QPalette::WindowText).rgb() & 0xFFFFFF;
        const QRgb menuInk = menu->palette().color(QPalette::ButtonText).rgb() & 0xFFFFFF;
        const std::optional<QRgb> iconInk = inkOf(icon);
        ASSERT_TRUE(iconInk.has_value());
        if (k.active) {
            EXPECT_EQ(menuInk, titleInk);
            EXPECT_EQ(*iconInk, titleInk);
        } else {
            // The others step back: mark and title in the secondary text colour.
            const QRgb secondary =
                widgets::toQColor(widgets::currentThemeLook().textSecondary).rgb() & 0xFFFFFF;
            EXPECT_NE(secondary, header->palette().color(QPalette::WindowText).rgb() & 0xFFFFFF);
            EXPECT_EQ(titleInk, secondary);
            EXPECT_EQ(*iconInk, secondary);
            EXPECT_EQ(menuInk, header->palette().color(QPalette::ButtonText).rgb() & 0xFFFFFF);
        }
    }
}

// A pane's and a section's header read from the left: the mark and the title, then the grip that
// arranges the container, then its menu at the end.
TEST_F(Workspace, TheGripStandsBetweenTheTitleAndTheMenuInEachHeader) {
    make({"front", "members"});
    workspace->state().expandAndFocus("members");
    settle();
    for (const TableLayoutMode mode : {TableLayoutMode::Strip, TableLayoutMode::Scroll}) {
        SCOPED_TRACE(static_cast<int>(mode));
        chooseLayout(c(), mode);
        settle();
        QWidget* header = visibleHeader("members");
        ASSERT_NE(header, nullptr);
        auto* title = header->findChild<QLabel*>(QStringLiteral("title"));
        auto* grip = header->findChild<QWidget*>(QStringLiteral("arrangeDrag:members"));
        QToolButton* menu = nullptr;
        for (auto* b : header->findChildren<QToolButton*>()) {
            if (b->toolTip() == QStringLiteral("Actions for members")) menu = b;
        }
        ASSERT_NE(title, nullptr);
        ASSERT_NE(grip, nullptr);
        ASSERT_NE(menu, nullptr);
        const auto left = [header](QWidget* w) { return w->mapTo(header, QPoint(0, 0)).x(); };
        EXPECT_GT(left(grip), left(title) + title->width() - 1);
        EXPECT_LT(left(grip) + grip->width(), left(menu) + 1);
    }
}

// Every container header is one compact row: a small mark, the title weighted by the focus, a
// tint of the container's colour on the focused one and a line along the bottom edge.
TEST_F(Workspace, ContainerHeadersAreCompactTintedWhenFocusedAndRuledBelow) {
    sourceIcon = widgets::icon(widgets::IconKind::Layers, Qt::black, 48);
    make({"front", "members"});
    workspace->state().expandAndFocus("members");
    settle();
    for (const TableLayoutMode mode : {TableLayoutMode::Strip, TableLayoutMode::Scroll}) {
        SCOPED_TRACE(static_cast<int>(mode));
        chooseLayout(c(), mode);
        settle();
        std::map<bool, QRgb> middleOf;
        for (const bool focused : {true, false}) {
            SCOPED_TRACE(focused);
            QWidget* header = visibleHeader(focused ? "members" : "front");
            ASSERT_NE(header, nullptr);
            EXPECT_EQ(header->height(), 28);
            auto* icon = header->findChild<QLabel*>(QStringLiteral("sectionIcon"));
            auto* title = header->findChild<QLabel*>(QStringLiteral("title"));
            ASSERT_NE(icon, nullptr);
            ASSERT_NE(title, nullptr);
            EXPECT_EQ(icon->pixmap().deviceIndependentSize().toSize(), QSize(14, 14));
            EXPECT_EQ(title->font().weight(), focused ? QFont::DemiBold : QFont::Normal);
            // The menu at the end: a three-dot mark of 16 on a 28 square.
            auto* menu = header->findChild<QToolButton*>(QStringLiteral("sectionMenu"));
            ASSERT_NE(menu, nullptr);
            EXPECT_EQ(menu->size(), QSize(28, 28));
            EXPECT_EQ(menu->iconSize(), QSize(16, 16));
            EXPECT_FALSE(menu->icon().isNull());
            EXPECT_TRUE(menu->text().isEmpty());
            const QImage shot = header->grab().toImage().convertToFormat(QImage::Format_RGB32);
            const int bottom = shot.height() - 1;
            // The bottom line is the look's border, across the whole row.
            const QRgb line = widgets::toQColor(widgets::currentThemeLook().border).rgb();
            EXPECT_EQ(shot.pixel(1, bottom) & 0xFFFFFF, line & 0xFFFFFF);
            EXPECT_EQ(shot.pixel(shot.width() - 2, bottom) & 0xFFFFFF, line & 0xFFFFFF);
            // Just above the bottom line, left of the mark: only the background.
            middleOf[focused] = shot.pixel(4, bottom - 4) & 0xFFFFFF;
        }
        // The focused one carries the tint, the other the bare background.
        EXPECT_NE(middleOf[true], middleOf[false]);
    }
}

// A new look gives the headers' words their inks again: the unfocused title takes the new look's
// secondary text colour.
TEST_F(Workspace, AnUnfocusedHeadersTitleFollowsANewLook) {
    make({"front", "members"});
    workspace->state().expandAndFocus("members");
    settle();
    chooseLayout(c(), TableLayoutMode::Scroll);
    settle();
    const shell::ThemeData before = widgets::lookNotifier().themeData();
    QWidget* header = visibleHeader("front");
    ASSERT_NE(header, nullptr);
    auto* title = header->findChild<QLabel*>(QStringLiteral("title"));
    ASSERT_NE(title, nullptr);
    for (const shell::ThemeSlot slot : {shell::ThemeSlot::Dark, shell::ThemeSlot::Light}) {
        SCOPED_TRACE(static_cast<int>(slot));
        widgets::setCurrentThemeData(shell::themeDataForLook(shell::basePaletteFor(slot)));
        EXPECT_EQ(title->palette().color(QPalette::WindowText).rgb() & 0xFFFFFF,
                  widgets::toQColor(widgets::currentThemeLook().textSecondary).rgb() & 0xFFFFFF);
    }
    widgets::setCurrentThemeData(before);
}

// A long title is cut with an ellipsis at 70 % of the left half of its header (after the mark
// and the gaps beside it), so the rule always shows; a very narrow header keeps only its mark.
TEST_F(Workspace, AContainerHeadersLongTitleIsCutAtSeventyPercentOfItsHalf) {
    make({"front", "members"});
    const QString longTitle = QStringLiteral("members of the inner world and every one who visits");
    workspace->setViewSummary("members", longTitle, {}, {}, std::nullopt);
    workspace->state().expandAndFocus("members");
    settle();
    for (const TableLayoutMode mode : {TableLayoutMode::Strip, TableLayoutMode::Scroll}) {
        SCOPED_TRACE(static_cast<int>(mode));
        chooseLayout(c(), mode);
        settle();
        QWidget* header = visibleHeader("members");
        ASSERT_NE(header, nullptr);
        auto* title = qobject_cast<widgets::ElidedLabel*>(
            header->findChild<QLabel*>(QStringLiteral("title")));
        ASSERT_NE(title, nullptr);
        auto* icon = header->findChild<QLabel*>(QStringLiteral("sectionIcon"));
        auto* grip = header->findChild<QWidget*>(QStringLiteral("arrangeDrag:members"));
        ASSERT_NE(icon, nullptr);
        ASSERT_NE(grip, nullptr);
        for (const int width : {600, 90}) {
            SCOPED_TRACE(width);
            header->setFixedWidth(width);
            settle();
            const int half = (width - 16 - 8 - grip->sizeHint().width()) / 2;
            const int cap = std::max(0, static_cast<int>(0.7 * (half - 14 - 6 - 8)));
            EXPECT_EQ(title->maximumWidth(), cap);
            EXPECT_LE(title->width(), cap);
            EXPECT_EQ(title->text(), longTitle);
            if (cap > 0) {
                const QStringList shown = title->shownLines();
                ASSERT_EQ(shown.size(), 1);
                EXPECT_TRUE(shown.front().endsWith(QChar(0x2026))) << shown.front().toStdString();
            }
            EXPECT_TRUE(icon->isVisible());
            EXPECT_GT(icon->width(), 0);
        }
        header->setMinimumWidth(0);
        header->setMaximumWidth(QWIDGETSIZE_MAX);
    }
}

// A section's header is one button over its words: the count follows the title at once, and a
// press on the title or the count focuses the section.
TEST_F(Workspace, ASectionHeadersCountFollowsItsTitleAndTheWholeRowFocuses) {
    make({"front", "members"});
    workspace->setViewSummary("members", QStringLiteral("members"), QStringLiteral("12 cards"), {},
                              std::nullopt);
    workspace->state().expandAndFocus("members");
    settle();
    chooseLayout(c(), TableLayoutMode::Scroll);
    settle();
    QWidget* header = nullptr;
    for (QWidget* w : workspace->scrollView()->findChildren<QWidget*>("header:members")) {
        if (w->isVisible()) header = w;
    }
    ASSERT_NE(header, nullptr);
    auto* title = header->findChild<QLabel*>(QStringLiteral("title"));
    QLabel* count = nullptr;
    for (auto* label : header->findChildren<QLabel*>()) {
        if (label->text() == QStringLiteral("12 cards")) count = label;
    }
    auto* tap = header->findChild<QToolButton*>(QStringLiteral("focus"));
    ASSERT_NE(title, nullptr);
    ASSERT_NE(count, nullptr);
    ASSERT_NE(tap, nullptr);
    const QRect titleBox(title->mapTo(header, QPoint(0, 0)), title->size());
    const QRect countBox(count->mapTo(header, QPoint(0, 0)), count->size());
    EXPECT_LE(countBox.left() - titleBox.right(), 16);
    for (const QRect& box : {titleBox, countBox}) {
        EXPECT_EQ(header->childAt(box.center()), tap);
    }
    // For assistive technology the area is a button, selected while its section is the active
    // one.
    const auto selected = [tap] {
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(tap);
        return node != nullptr && node->role() == QAccessible::Button && node->state().selected;
    };
    EXPECT_TRUE(selected());
    workspace->state().setFocusedContainer("front");
    settle();
    EXPECT_FALSE(selected());
    QTest::mouseClick(tap, Qt::LeftButton, Qt::NoModifier, tap->mapFrom(header, titleBox.center()));
    settle();
    EXPECT_EQ(workspace->state().focusedId(), std::string("members"));
    EXPECT_TRUE(selected());
}

// The scroll page's tray says what its two controls do by their marks as well as their words:
// adding with the add mark, the overview with the grid.
TEST_F(Workspace, TheTrayControlsCarryTheAddAndGridMarks) {
    make({"front", "members"});
    chooseLayout(c(), TableLayoutMode::Scroll);
    settle();
    struct Case {
        const char* button;
        widgets::IconKind mark;
        QString text;
    };
    const Case cases[] = {
        {"parkedTray:add", widgets::IconKind::Add, QStringLiteral("Add container")},
        {"parkedTray:overview", widgets::IconKind::GridView, QStringLiteral("Overview")},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.button);
        auto* button = workspace->findChild<QToolButton*>(QString::fromLatin1(k.button));
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(button->isVisible());
        EXPECT_EQ(button->text(), k.text);
        EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
        const QImage drawn = button->icon().pixmap(18).toImage();
        EXPECT_EQ(
            drawn,
            widgets::lookIcon(k.mark, &shell::ThemeLook::textPrimary, 18).pixmap(18).toImage());
    }
}

// A parked container's icon in the bar shows "Open" and its title as a tooltip, and is read as
// "Open parked" and its title alone: the tooltip is not read after it.
TEST_F(Workspace, TheBarsParkedIconIsReadWithoutItsTooltip) {
    make({"front", "members", "tags"});
    chooseLayout(c(), TableLayoutMode::Strip);
    settle();
    auto* button = workspace->findChild<QToolButton*>(QStringLiteral("parked:tags"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->toolTip(), QStringLiteral("Open tags"));
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->role(), QAccessible::Button);
    EXPECT_EQ(node->text(QAccessible::Name), QStringLiteral("Open parked tags"));
    EXPECT_EQ(node->text(QAccessible::Description), QString());
    ASSERT_TRUE(node->actionInterface() != nullptr);
    node->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    settle();
    EXPECT_EQ(describe(workspace->state().arrangement()), "front:o members:p tags:o");
}

TEST_F(Workspace, TheBarAndTrayControlsOpenParkedContainersAndTheOverview) {
    struct Case {
        const char* name;
        TableLayoutMode mode;
        const char* button;
        const char* arrangement;
        bool canvasAfter;
    };
    const Case cases[] = {
        {"bar opens a parked one", TableLayoutMode::Strip, "parked:tags",
         "front:o members:p tags:o", false},
        {"bar shows the overview", TableLayoutMode::Strip, "containerBar:overview",
         "front:o members:p tags:p", true},
        {"tray opens a parked one", TableLayoutMode::Scroll, "parked:members",
         "front:o members:o tags:p", false},
        {"tray shows the overview", TableLayoutMode::Scroll, "parkedTray:overview",
         "front:o members:p tags:p", true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        make({"front", "members", "tags"});
        chooseLayout(c(), k.mode);
        settle();
        auto* button = workspace->findChild<QToolButton*>(QString::fromLatin1(k.button));
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
        EXPECT_EQ(describe(workspace->state().arrangement()), k.arrangement);
        EXPECT_EQ(workspace->controller() != nullptr, k.canvasAfter);
        if (!k.canvasAfter) {
            const std::string opened = std::string(k.button).substr(7);
            EXPECT_EQ(workspace->state().focusedId(), opened);
        }
        window.reset();
        drainEvents();
        chooseLayout(c(), TableLayoutMode::Slide);
    }
}

// Opening a container from its card rebuilds the table around the card whose tap is still
// running: the frames get new entries and, in a linear layout, the overview and the canvas go.
// The tap reads nothing of what that destroyed (it used to read the id its callback captured).
TEST_F(Workspace, ATapOnACardInTheOverviewOpensItsContainerInEachLayout) {
    struct Case {
        const char* name;
        TableLayoutMode mode;
        bool canvasAfter;
    };
    const Case cases[] = {
        {"side by side", TableLayoutMode::Strip, false},
        {"scroll", TableLayoutMode::Scroll, false},
        {"slide", TableLayoutMode::Slide, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        make({"front", "members", "tags"});
        chooseLayout(c(), k.mode);
        settle();
        press(Qt::Key_0, Qt::ControlModifier);
        TableCanvasView* canvas = workspace->canvasView();
        ASSERT_NE(canvas, nullptr);
        TableCanvasFrame* card = canvas->frame("tags");
        ASSERT_NE(card, nullptr);
        ASSERT_TRUE(card->showsPreview());
        // Through the window, as a pointer would: the press finds the card under the layers.
        const QPoint at = canvas->mapTo(window.get(), card->cardRectInParent().center().toPoint());
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at);
        settle();
        EXPECT_EQ(describe(workspace->state().arrangement()), "front:o members:p tags:o");
        EXPECT_EQ(workspace->canvasView() != nullptr, k.canvasAfter);
        const std::optional<std::string> focus =
            k.canvasAfter ? focused() : workspace->state().focusedId();
        EXPECT_EQ(focus, std::string("tags"));
        window.reset();
        drainEvents();
        chooseLayout(c(), TableLayoutMode::Slide);
    }
}

// The focus lost while the table is shown (its control closed or hidden, a field left) comes
// back into the table, so Alt+arrows go on stepping without a click on it first.
TEST_F(Workspace, FocusLostWhileTheTableIsShownComesBackSoItsKeysWork) {
    make({"front", "members", "tags"});
    QLineEdit* front = field(workspace, "front");
    ASSERT_NE(front, nullptr);
    front->setFocus();
    drainEvents();
    front->clearFocus();
    drainEvents();
    press(Qt::Key_Right, Qt::AltModifier);
    EXPECT_EQ(focused(), std::string("members"));
    // A focused control that goes away leaves the focus nowhere too.
    QLineEdit* members = field(workspace, "members");
    ASSERT_NE(members, nullptr);
    members->setFocus();
    drainEvents();
    members->hide();
    drainEvents();
    press(Qt::Key_Right, Qt::AltModifier);
    EXPECT_EQ(focused(), std::string("tags"));
}

// The names of the bar's buttons that Tab reaches, in the order it reaches them.
std::vector<std::string> tabStopsWithin(QWidget* bar, QWidget* from, int presses) {
    std::vector<std::string> names;
    from->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < presses; ++i) {
        QWidget* focus = QApplication::focusWidget();
        if (focus == nullptr) break;
        QTest::keyClick(focus, Qt::Key_Tab);
        focus = QApplication::focusWidget();
        if (focus != nullptr && bar->isAncestorOf(focus)) {
            const std::string name = focus->objectName().toStdString();
            if (std::find(names.begin(), names.end(), name) != names.end()) break;
            names.push_back(name);
        }
    }
    return names;
}

// The canvas's controls and the side-by-side bar's speak in drawn marks: chevrons to step, the
// grid for the overview, the plus to add, three dots for the focused container's actions.
TEST_F(Workspace, TheTableControlsDrawTheirMarks) {
    make({"front", "members", "tags"});
    press(Qt::Key_Right, Qt::AltModifier);
    const auto expectMark = [](QToolButton* button, widgets::IconKind mark) {
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(button->text().isEmpty());
        EXPECT_EQ(button->arrowType(), Qt::NoArrow);
        EXPECT_EQ(button->icon().pixmap(18).toImage(),
                  widgets::lookIcon(mark, &shell::ThemeLook::textPrimary, 18).pixmap(18).toImage());
    };
    struct Case {
        const char* name;
        widgets::IconKind mark;
    };
    const Case canvas[] = {
        {"previous", widgets::IconKind::ChevronLeft}, {"next", widgets::IconKind::ChevronRight},
        {"overview", widgets::IconKind::GridView},    {"add", widgets::IconKind::Add},
        {"actions", widgets::IconKind::MoreHoriz},
    };
    for (const Case& k : canvas) {
        SCOPED_TRACE(k.name);
        expectMark(workspace->toolbarButton(k.name), k.mark);
    }

    chooseLayout(c(), TableLayoutMode::Strip);
    settle();
    ContainerBar* bar = workspace->containerBar();
    ASSERT_NE(bar, nullptr);
    const Case strip[] = {
        {"containerBar:overview", widgets::IconKind::GridView},
        {"containerBar:add", widgets::IconKind::Add},
        {"containerBar:actions", widgets::IconKind::MoreHoriz},
    };
    for (const Case& k : strip) {
        SCOPED_TRACE(k.name);
        expectMark(bar->findChild<QToolButton*>(QString::fromLatin1(k.name)), k.mark);
    }
}

// Tab reaches each button of the container bar, in the order they stand, in the canvas's bar
// and in the side-by-side bar alike.
TEST_F(Workspace, TabReachesTheContainerBarsButtonsInOrder) {
    make({"front", "members", "tags"});
    press(Qt::Key_Right, Qt::AltModifier);
    QWidget* toolbar = workspace->findChild<QWidget*>(QStringLiteral("tableToolbar"));
    ASSERT_NE(toolbar, nullptr);
    std::vector<std::string> shown;
    for (const char* anchor : {"previous", "picker", "next", "overview", "add", "actions"}) {
        QToolButton* button = workspace->toolbarButton(anchor);
        ASSERT_NE(button, nullptr) << anchor;
        if (button->isVisible()) shown.push_back(std::string("tableToolbar:") + anchor);
    }
    ASSERT_GE(shown.size(), 5U);
    EXPECT_EQ(tabStopsWithin(toolbar, workspace, 40), shown);

    chooseLayout(c(), TableLayoutMode::Strip);
    settle();
    ContainerBar* bar = workspace->containerBar();
    ASSERT_NE(bar, nullptr);
    const std::vector<std::string> stops = tabStopsWithin(bar, workspace, 40);
    std::vector<std::string> buttons;
    for (const char* name : {"containerBar:overview", "containerBar:add"}) {
        auto* button = bar->findChild<QToolButton*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        buttons.push_back(name);
    }
    const auto overview = std::find(stops.begin(), stops.end(), buttons[0]);
    const auto add = std::find(stops.begin(), stops.end(), buttons[1]);
    EXPECT_NE(overview, stops.end());
    EXPECT_NE(add, stops.end());
    EXPECT_LT(overview, add);
    EXPECT_TRUE(std::any_of(stops.begin(), stops.end(),
                            [](const std::string& s) { return s.rfind("tab:", 0) == 0; }));
}

}  // namespace
}  // namespace tambrel::table::ui

/*
 * Tests how table containers are dragged, resized, parked and opened, from plain placement
 * arithmetic up to mouse, wheel and key events sent into shown widgets. The fixture builds a
 * workspace over in-memory preferences and a clock moved by hand. Its drag tests aim at a point in
 * the window, drag a grip there, let events and clock settle, and compare the arrangement as a
 * short text of ids, with o for open and p for parked. The other tests build single widgets on
 * their own and check what their callbacks reported.
 */
#include "table/ui/container_drag.h"

#include <gtest/gtest.h>

#include <QtCore/QRegularExpression>
#include <QtGui/QAccessible>
#include <QtGui/QWheelEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <cmath>
#include <memory>

#include "core/preferences/preference_providers.h"
#include "core/preferences/preference_store.h"
#include "table/table_test_support.h"
#include "table/table_workspace_state.h"
#include "table/ui/hover_step_target.h"
#include "table/ui/table_linear_views.h"
#include "table/ui/table_workspace.h"
#include "testing/case_name.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"
#include "widgets/drop_zone_layer.h"
#include "widgets/drop_zone_layer_host.h"
#include "widgets/look.h"

namespace tambrel::table::ui {
namespace {

using tambrel::table::testing::describe;
using tambrel::testing::drainEvents;
using tambrel::testing::runTask;

// Builds the payload of a container drag for tests that have no fixture. The table's id goes with
// the container's id, because the same container id can occur in more than one table.
widgets::Carried carriedFor(const std::string& table, const std::string& id) {
    widgets::Carried carried;
    carried.kind = widgets::CarryKind::Container;
    carried.containerId = id;
    carried.containerTable = table;
    return carried;
}

// ---- Placement ----------------------------------------------------------------------------------

struct PlacementCase {
    // gtest needs the names within a suite to differ, so two cases must not share one.
    const char* name;
    ContainerDropAxis axis;
    // Lies in the target's own coordinates, with the origin at its top left corner.
    QPointF pointer;
    QSizeF size;
    ContainerPlacement placement;
    // The area to highlight, in the target's coordinates; a swap is expected to have none and to
    // use the Fill shape.
    std::optional<QRectF> mark;
    widgets::VerbShape shape;
};

class Placement : public ::testing::TestWithParam<PlacementCase> {};

// Goes the whole way round: pointer to placement, placement to verb, verb back to placement. At
// 250 of 1000 that is Left, a mark over the left 500 pixels, and Left again. Above and Below have
// the same mark and shape for a given size, so the verb must tell them apart by something other
// than those two.
TEST_P(Placement, FollowsWhereThePointerIsOverTheTarget) {
    const PlacementCase& k = GetParam();
    const ContainerPlacement got = containerPlacementAt(k.axis, k.pointer, k.size);
    EXPECT_EQ(got, k.placement);
    const widgets::DropVerb verb = containerDropVerb(got, k.size);
    EXPECT_EQ(verb.rect, k.mark);
    EXPECT_EQ(verb.shape, k.shape);
    // The drop reads the placement back from the verb the overlay showed.
    EXPECT_EQ(containerPlacementOf(verb), got);
}

constexpr auto kAcross = ContainerDropAxis::Horizontal;
constexpr auto kDown = ContainerDropAxis::Vertical;
constexpr auto kEdge = widgets::VerbShape::Edge;

// Across, the ratios 0.25, 0.5 and 0.8 give Left, Swap and Right; a width of zero has no ratio and
// gives Swap. Down, the cases close in on one border: 9 / 36 = 0.25 and 160 / 600 = 0.267 are
// Above, 170 / 600 = 0.283 and 11 / 36 = 0.306 are Below. Measured against its full 900, the
// pointer at 170 would be at 0.19 and so still Above.
INSTANTIATE_TEST_SUITE_P(
    ContainerDrop, Placement,
    ::testing::Values(PlacementCase{"frame at 250 of 1000",
                                    kAcross,
                                    {250, 40},
                                    {1000, 600},
                                    ContainerPlacement::Left,
                                    QRectF(0, 0, 500, 600),
                                    kEdge},
                      PlacementCase{"frame at 500 of 1000",
                                    kAcross,
                                    {500, 40},
                                    {1000, 600},
                                    ContainerPlacement::Swap,
                                    std::nullopt,
                                    widgets::VerbShape::Fill},
                      PlacementCase{"frame at 800 of 1000",
                                    kAcross,
                                    {800, 40},
                                    {1000, 600},
                                    ContainerPlacement::Right,
                                    QRectF(500, 0, 500, 600),
                                    kEdge},
                      PlacementCase{"frame without width",
                                    kAcross,
                                    {0, 0},
                                    {0, 600},
                                    ContainerPlacement::Swap,
                                    std::nullopt,
                                    widgets::VerbShape::Fill},
                      PlacementCase{"header at 9 of 36",
                                    kDown,
                                    {300, 9},
                                    {1000, 36},
                                    ContainerPlacement::Above,
                                    QRectF(0, 0, 1000, 36),
                                    kEdge},
                      PlacementCase{"header at 11 of 36",
                                    kDown,
                                    {300, 11},
                                    {1000, 36},
                                    ContainerPlacement::Below,
                                    QRectF(0, 0, 1000, 36),
                                    kEdge},
                      // A tall target counts as 600 high, and its mark stops at 240.
                      PlacementCase{"tall target at 160",
                                    kDown,
                                    {0, 160},
                                    {400, 900},
                                    ContainerPlacement::Above,
                                    QRectF(0, 0, 400, 240),
                                    kEdge},
                      PlacementCase{"tall target at 170",
                                    kDown,
                                    {0, 170},
                                    {400, 900},
                                    ContainerPlacement::Below,
                                    QRectF(0, 0, 400, 240),
                                    kEdge}),
    tambrel::testing::ByCaseName());

// ---- Dragging containers by their grip
// -----------------------------------------------------------

void chooseLayout(state::Container& c, TableLayoutMode mode) {
    // The write is waited for, so the mode is stored before the caller goes on. The wrapper turns
    // a task with a result into one without. It takes the task as a parameter, since parameters
    // live in the coroutine's frame, while a capture would die with the temporary lambda.
    QCoro::Task<bool> write = c.notifier(tableLayoutModeProvider).set(mode);
    runTask(
        [](QCoro::Task<bool> t) -> QCoro::Task<void> { co_await std::move(t); }(std::move(write)));
}

// A window whose table lies under a drop-zone layer, as on the home screen: front, members and
// tags open, journals parked.
class ContainerDrag : public ::testing::Test {
public:
    // The store is opened first, because the override hands it to the container as it is built.
    void SetUp() override {
        m_store.open();
        m_container = std::make_unique<state::Container>(
            std::vector<state::Override>{preferenceStoreProvider.overrideWithValue(m_store.get())});
    }
    // The order matters: the widgets go first because they use the container, and draining handles
    // what they left in the event queue. The layout is set back while the container still exists,
    // since the write goes through it. The store is flushed last, once nothing above it can write
    // any more.
    void TearDown() override {
        window.reset();
        drainEvents();
        chooseLayout(*m_container, TableLayoutMode::Slide);
        m_container.reset();
        drainEvents();
        m_store.flush();
    }

    // Leaves the window in the given layout with a known arrangement, so a test can state the full
    // result of a move. Tests call it first, as window, host and workspace are null until then. An
    // ASSERT in here ends only this function, not the test that called it.
    void make(TableLayoutMode mode) {
        window = std::make_unique<QWidget>();
        window->resize(1100, 700);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // The layout makes the host a child of the window, which then deletes it; the member is
        // only a borrowed pointer and is not to be used after window.reset().
        host = new widgets::DropZoneLayerHost;
        layout->addWidget(host);
        TableWorkspace::Options options;
        for (const char* source : {"front", "members", "tags", "journals"}) {
            TableContainerView view;
            view.def.sourceKey = source;
            view.def.title = QString::fromLatin1(source);
            // Only this container has a subtitle; the scroll test expects to find it in the name
            // of the focus button.
            if (view.def.sourceKey == "members") view.subtitle = QStringLiteral("2 cards");
            view.content = [](const ContainerScope&) -> QWidget* { return new QLabel; };
            options.containers.push_back(std::move(view));
        }
        workspace = new TableWorkspace(*m_container, clock, std::move(options));
        host->setContent(workspace);
        window->show();
        settle();
        // Front needs no call to be open, and journals gets none and so stays parked.
        workspace->state().expandAndFocus("members");
        workspace->state().expandAndFocus("tags");
        settle();
        // The mode changes after the containers are open, so the arrangement checked next is the
        // one the chosen layout shows.
        chooseLayout(*m_container, mode);
        settle();
        ASSERT_EQ(describe(workspace->state().arrangement()),
                  "front:o members:o tags:o journals:p");
    }
    // Brings the window to rest: the first drain lets pending work start its timers, a second of
    // fake time lets them run out, and the second drain handles what they caused.
    void settle() {
        drainEvents();
        clock.advance(1000);
        drainEvents();
    }
    // The shown widget of that name (a header on its way out may still be there, hidden).
    QWidget* shown(const QString& name) const {
        // Searches the whole tree below the workspace and takes the first visible match. Null
        // means that none is shown, so callers check before they use the result.
        for (QWidget* w : workspace->findChildren<QWidget*>(name)) {
            if (w->isVisible()) return w;
        }
        return nullptr;
    }
    QPoint inWindow(QWidget* w, QPointF local) const {
        return w->mapTo(window.get(), local.toPoint());
    }
    // A real mouse drag through the window: press on the container's grip, move to `to` in
    // steps, let go.
    void dragGrip(const std::string& id, QPoint to) {
        // A missing grip ends only this function; the test goes on and its own checks then fail as
        // well.
        QWidget* grip = shown(QString::fromStdString("arrangeDrag:" + id));
        ASSERT_NE(grip, nullptr) << id;
        const QPoint from = inWindow(grip, QPointF(grip->rect().center()));
        // Events go to the native window and not to the grip, so Qt itself finds the widget under
        // the pointer, as it does for a user.
        QWindow* handle = window->windowHandle();
        QTest::mousePress(handle, Qt::LeftButton, {}, from);
        // From x = 100 to x = 500 the moves land on 200, 300, 400 and 500, so the last one is
        // already at the release point and the target there is known before the button goes up.
        for (int step = 1; step <= 4; ++step) {
            QTest::mouseMove(handle, from + (to - from) * step / 4);
        }
        QTest::mouseRelease(handle, Qt::LeftButton, {}, to);
        settle();
    }
    // Turns a share of the pane's width into a window point at half its height: 0.8 of a pane 300
    // wide is x = 240 within it. A function that returns a value cannot use ASSERT, so a missing
    // pane is recorded as a failure and gives the point (0, 0).
    QPoint onPane(const std::string& id, double share) const {
        QWidget* pane = workspace->stripView()->pane(id);
        EXPECT_NE(pane, nullptr) << id;
        if (!pane) return {};
        return inWindow(pane, QPointF(pane->width() * share, pane->height() / 2.0));
    }
    QPoint onHeader(const std::string& id, int y) const {
        QWidget* zone = shown(QString::fromStdString("headerZone:" + id));
        EXPECT_NE(zone, nullptr) << id;
        if (!zone) return {};
        // Callers pass y in pixels and work out their ratios from this height, so another height
        // would move their drops into a different part.
        EXPECT_EQ(zone->height(), 28);
        return inWindow(zone, QPointF(zone->width() / 2.0, y));
    }
    widgets::Carried carriedContainer(const std::string& table, const std::string& id) const {
        widgets::Carried carried;
        carried.kind = widgets::CarryKind::Container;
        carried.containerId = id;
        carried.containerTable = table;
        return carried;
    }
    std::string arrangement() const { return describe(workspace->state().arrangement()); }
    // An empty focus reads as a word, so a failed comparison prints it instead of reading an empty
    // optional.
    std::string focusedId() const { return workspace->state().focusedId().value_or("none"); }
    state::Container& c() { return *m_container; }

    // Declared before the window, so it is destroyed after the widgets that were given it.
    tambrel::testing::FakeClock clock;
    std::unique_ptr<QWidget> window;
    // Stays null in the refresh test, which puts its workspace straight into the window.
    widgets::DropZoneLayerHost* host = nullptr;
    TableWorkspace* workspace = nullptr;

private:
    // Declared before the container, so it outlives the container that was given it.
    tambrel::testing::MemoryPreferences m_store;
    std::unique_ptr<state::Container> m_container;
};

TEST_F(ContainerDrag, AGripDraggedAcrossTheStripMovesOrSwapsItsContainer) {
    make(TableLayoutMode::Strip);
    ASSERT_NE(workspace->stripView(), nullptr);
    ASSERT_EQ(workspace->stripView()->model().panes().size(), 3u);
    EXPECT_EQ(workspace->stripView()->pane("members")->accessibleName(), "members");
    struct Step {
        const char* name;
        const char* dragged;
        const char* onto;
        double share;
        const char* arrangement;
    };
    // Each step starts from the arrangement the one before it left, so their order matters. Front
    // first goes behind tags to the end, then changes places with members, and then members is put
    // back in front of it. The last step must change nothing.
    const Step steps[] = {
        {"right part: after", "front", "tags", 0.8, "members:o tags:o front:o journals:p"},
        // Only the two change places; tags between them stays.
        {"middle: swap", "front", "members", 0.5, "front:o tags:o members:o journals:p"},
        {"left part: before", "members", "front", 0.25, "members:o front:o tags:o journals:p"},
        {"onto itself: refused", "tags", "tags", 0.8, "members:o front:o tags:o journals:p"},
    };
    for (const auto& k : steps) {
        SCOPED_TRACE(k.name);
        // The point is worked out anew in each step, because the panes have moved since the last
        // one.
        dragGrip(k.dragged, onPane(k.onto, k.share));
        EXPECT_EQ(arrangement(), k.arrangement);
        EXPECT_EQ(focusedId(), k.dragged);  // the moved one has the focus
        EXPECT_FALSE(host->layer().isDragging());
    }
}

TEST_F(ContainerDrag, AGripDraggedDownThePageMovesItsSectionAboveOrBelow) {
    make(TableLayoutMode::Scroll);
    ASSERT_NE(workspace->scrollView(), nullptr);
    // Both headers in view: members' near the top, tags' below it.
    workspace->scrollView()->scrollArea()->verticalScrollBar()->setValue(600);
    // Positions are read from the widgets as they stand, so the scrolling has to be finished
    // before a drag is aimed.
    settle();
    // A section's header: its title in capitals, a focus button named with its count, and the
    // container's menu.
    QWidget* header = shown(QStringLiteral("header:members"));
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->findChild<QLabel*>(QStringLiteral("title"))->font().capitalization(),
              QFont::AllUppercase);
    EXPECT_EQ(header->findChild<QToolButton*>(QStringLiteral("focus"))->accessibleName(),
              "members, 2 cards");
    bool menu = false;
    for (auto* b : header->findChildren<QToolButton*>()) {
        menu = menu || b->toolTip() == QStringLiteral("Actions for members");
    }
    EXPECT_TRUE(menu);
    dragGrip("tags", onHeader("members", 7));  // 7 / 28 = 0.25: above
    EXPECT_EQ(arrangement(), "front:o tags:o members:o journals:p");
    // The next drag begins on front's grip, at the top of the page, and a press has to land inside
    // the window.
    workspace->scrollView()->scrollArea()->verticalScrollBar()->setValue(0);
    settle();
    // Below means directly after the target, so front leaves the first place and lands between
    // tags and members.
    dragGrip("front", onHeader("tags", 9));  // 9 / 28 = 0.32: below
    EXPECT_EQ(arrangement(), "tags:o front:o members:o journals:p");
    EXPECT_EQ(focusedId(), "front");
}

TEST_F(ContainerDrag, AContainerOfAnotherTableIsRefusedAndAParkedOneOpensWhereItLands) {
    make(TableLayoutMode::Strip);
    widgets::DropZoneLayer& drops = host->layer();
    // The layer is driven with global positions, hence the second mapping. A share of 0.9 lies in
    // the right part of the pane, which means after members for a container that is accepted.
    const QPointF onMembers = window->mapToGlobal(QPointF(onPane("members", 0.9)));
    // Another table's container of the same id is no container of this table.
    drops.startDrag(carriedContainer("table@elsewhere", "journals"), onMembers);
    drops.dragMoved(onMembers);
    // The pointer is over a pane, so having no target shows that the payload was turned down, not
    // that the pointer missed.
    EXPECT_EQ(drops.currentTarget(), nullptr);
    EXPECT_FALSE(drops.dragReleased(onMembers));
    settle();
    EXPECT_EQ(arrangement(), "front:o members:o tags:o journals:p");
    // A card is no container either.
    widgets::Carried card;
    card.card = widgets::CarriedCard::deckMember("m1");
    drops.startDrag(card, onMembers);
    drops.dragMoved(onMembers);
    EXPECT_EQ(drops.currentTarget(), nullptr);
    // This drag is never released, so it is ended here before the next one starts.
    drops.endDrag();

    const std::string table = workspace->state().tableId();
    // The same id at the same point as the refused drag; only the table differs, so the table's id
    // decides. No move is sent, so the start position alone has to find the target. Journals opens
    // directly after members.
    drops.startDrag(carriedContainer(table, "journals"), onMembers);
    EXPECT_TRUE(drops.dragReleased(onMembers));
    settle();
    EXPECT_EQ(arrangement(), "front:o members:o journals:o tags:o");
    EXPECT_EQ(focusedId(), "journals");
}

// The grip is a 40 by 28 handle in the header with the six dots lying on their side: three
// columns of two, in the muted ink, with the hand cursor over all of it.
TEST_F(ContainerDrag, TheGripShowsItsDotsOnTheirSide) {
    make(TableLayoutMode::Strip);
    QWidget* grip = shown(QStringLiteral("arrangeDrag:members"));
    ASSERT_NE(grip, nullptr);
    EXPECT_EQ(grip->size(), QSize(40, 28));
    EXPECT_EQ(grip->cursor().shape(), Qt::OpenHandCursor);
    const QImage shot = grip->grab().toImage();
    const QColor ink = widgets::toQColor(widgets::currentThemeLook().textTertiary);
    // The corner serves as the background colour, since no dot reaches that far.
    const QColor ground = shot.pixelColor(0, 0);
    // How far a pixel has gone from the ground towards the ink, 0 to 1.
    const auto inked = [&](int x, int y) {
        const QColor px = shot.pixelColor(x, y);
        // Distances are summed over the three channels. With a ground of 1.0 and an ink of 0.5 in
        // each, the full distance is 1.5; a pixel at 0.75 has gone 0.75 of that, which gives 0.5.
        // Equal colours give 0 instead of a division by zero.
        const double full = std::abs(ink.redF() - ground.redF()) +
                            std::abs(ink.greenF() - ground.greenF()) +
                            std::abs(ink.blueF() - ground.blueF());
        const double part = std::abs(px.redF() - ground.redF()) +
                            std::abs(px.greenF() - ground.greenF()) +
                            std::abs(px.blueF() - ground.blueF());
        return full > 0 ? part / full : 0.0;
    };
    // QRect::center() rounds down, so a grip of 40 by 28 has its centre at (19, 13). The dots are
    // then looked for from x = 15, 19 and 23 and from y = 11 and 15.
    const QPoint c = grip->rect().center();
    // Dots 4 pixels apart: columns c.x - 4, c.x, c.x + 4 and rows c.y - 2, c.y + 2.
    for (int col = -1; col <= 1; ++col) {
        for (int row = 0; row < 2; ++row) {
            // Gives each dot its own number in a failure message: column -1, row 1 reads -9.
            SCOPED_TRACE(col * 10 + row);
            const int x = c.x() + col * 4;
            const int y = c.y() - 2 + row * 4;
            // The strongest pixel of a two by two block counts, so a dot with softened edges still
            // passes.
            const double most =
                std::max({inked(x, y), inked(x + 1, y), inked(x, y + 1), inked(x + 1, y + 1)});
            EXPECT_GT(most, 0.5);
        }
    }
    // Between the columns and above and below the two rows there is only the ground.
    for (int x = 0; x < shot.width(); ++x) {
        // With the centre at y = 13 these are rows 8 and 19, each three pixels away from the
        // nearest row probed for dots, 11 and 16.
        EXPECT_LT(inked(x, c.y() - 5), 0.05) << x;
        EXPECT_LT(inked(x, c.y() + 6), 0.05) << x;
    }
}

TEST_F(ContainerDrag, ADraggedContainerOffersToBeParked) {
    make(TableLayoutMode::Strip);
    QWidget* grip = shown(QStringLiteral("arrangeDrag:members"));
    ASSERT_NE(grip, nullptr);
    EXPECT_EQ(grip->toolTip(), QStringLiteral("Drag to move, swap or park"));
    const QPoint from = inWindow(grip, QPointF(grip->rect().center()));
    QWindow* handle = window->windowHandle();
    QTest::mousePress(handle, Qt::LeftButton, {}, from);
    // A single move of 40 pixels is enough to start the drag. The button stays down, so the
    // payload can be read while the drag is running.
    QTest::mouseMove(handle, from + QPoint(0, 40));
    ASSERT_TRUE(host->layer().isDragging());
    // A copy, so the checks and the call to park() do not depend on what the layer holds by then.
    const widgets::Carried carried = *host->layer().carried();
    EXPECT_EQ(carried.kind, widgets::CarryKind::Container);
    EXPECT_EQ(carried.containerId, "members");
    EXPECT_EQ(carried.containerTable, workspace->state().tableId());
    ASSERT_TRUE(carried.action.has_value());
    EXPECT_EQ(carried.action->kind, widgets::CarryKind::Container);
    EXPECT_EQ(carried.action->label, "members");
    ASSERT_TRUE(carried.action->canPark());
    // What the park pocket runs when the container is let go over it.
    carried.action->park();
    // The release comes after parking and must not move the container a second time or open it
    // again.
    QTest::mouseRelease(handle, Qt::LeftButton, {}, from + QPoint(0, 40));
    settle();
    EXPECT_EQ(arrangement(), "front:o members:p tags:o journals:p");
    ASSERT_NE(workspace->containerBar(), nullptr);
    // Parking takes the tab away and puts a parked entry in its place, so both sides are checked.
    EXPECT_EQ(workspace->containerBar()->tab("members"), nullptr);
    EXPECT_NE(workspace->findChild<QWidget*>(QStringLiteral("parked:members")), nullptr);
}

}  // namespace
}  // namespace tambrel::table::ui

namespace tambrel::table::ui {
namespace {

// Qt counts 120 as one notch of an ordinary wheel, and a positive angle turns it away from the
// user, which scrolls up. sendEvent delivers at once, so the effect can be checked on the next
// line.
void turnWheel(QWidget* target, int angle) {
    const QPointF at(target->width() / 2.0, 10);
    QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

// The scroll layout's page, pulled down past its top with the wheel, runs the table's refresh
// once it is pulled far enough; a table without one does not move.
TEST_F(ContainerDrag, PullingTheScrollPagePastItsTopRunsTheRefresh) {
    for (const bool withRefresh : {true, false}) {
        SCOPED_TRACE(withRefresh ? "with a refresh" : "without");
        int refreshed = 0;
        // Held in the fixture's member, so TearDown removes this window too when an ASSERT ends
        // the test early.
        window = std::make_unique<QWidget>();
        window->resize(1100, 700);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        TableWorkspace::Options options;
        for (const char* source : {"front", "members"}) {
            TableContainerView view;
            view.def.sourceKey = source;
            view.def.title = QString::fromLatin1(source);
            view.content = [](const ContainerScope&) -> QWidget* { return new QLabel; };
            options.containers.push_back(std::move(view));
        }
        // The callback refers to a local of this pass, which is why the window is deleted before
        // the loop body ends.
        if (withRefresh) options.onRefresh = [&refreshed] { ++refreshed; };
        workspace = new TableWorkspace(c(), clock, std::move(options));
        layout->addWidget(workspace);
        window->show();
        chooseLayout(c(), TableLayoutMode::Scroll);
        settle();
        TableScrollView* scroll = workspace->scrollView();
        ASSERT_NE(scroll, nullptr);
        EXPECT_EQ(scroll->refreshable(), withRefresh);
        QScrollBar* bar = scroll->scrollArea()->verticalScrollBar();
        // The page has to be at its top, or the wheel would scroll it instead of pulling it.
        ASSERT_EQ(bar->value(), 0);
        turnWheel(scroll->scrollArea()->viewport(), 120);  // one notch: not far enough
        EXPECT_EQ(refreshed, 0);
        // The second notch brings the pull to 240, which is far enough where 120 was not. The bar
        // stays at 0 in both passes, because a pull past the top is not a scroll position.
        turnWheel(scroll->scrollArea()->viewport(), 120);
        EXPECT_EQ(refreshed, withRefresh ? 1 : 0);
        EXPECT_EQ(bar->value(), 0);
        window.reset();
        drainEvents();
    }
}

}  // namespace
}  // namespace tambrel::table::ui

namespace tambrel::table::ui {
namespace {

// left is the width of the left pane, pair that of both together, and minimum the least that
// either may have. The left pane can therefore go from minimum to pair - minimum, which is 200 to
// 600 for a pair of 800.
struct ShareCase {
    const char* name;
    double left, pair, minimum;
    const char* value;
    const char* increased;  // "" when it may not grow
    const char* decreased;  // "" when it may not shrink
};

class DividerShare : public ::testing::TestWithParam<ShareCase> {};

// The same limits have to show in three places: the value read out, the actions offered to
// assistive tools, and the arrow keys.
TEST_P(DividerShare, ReadsTheLeftPanesShareAndOffersOnlyTheStepsItMayTake) {
    const ShareCase& k = GetParam();
    StripDivider divider(QStringLiteral("front"), QStringLiteral("tags"));
    std::vector<double> reported;
    // A step arrives as a signed change of width, negative towards the left.
    divider.onDrag = [&reported](double d) { reported.push_back(d); };
    divider.setShare(k.left, k.pair, k.minimum, 0);
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(&divider);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->text(QAccessible::Name), "Resize front and tags");
    EXPECT_EQ(node->text(QAccessible::Value), k.value);
    QAccessibleActionInterface* actions = node->actionInterface();
    ASSERT_NE(actions, nullptr);
    const QStringList names = actions->actionNames();
    const QString increase = QAccessibleActionInterface::increaseAction();
    const QString decrease = QAccessibleActionInterface::decreaseAction();
    // The first character of the text decides: an empty text means that the action must be missing
    // from the list, not merely do nothing.
    EXPECT_EQ(names.contains(increase), *k.increased != '\0');
    EXPECT_EQ(names.contains(decrease), *k.decreased != '\0');
    EXPECT_TRUE(names.contains(QStringLiteral("Reset split")));
    if (*k.increased) {
        EXPECT_EQ(actions->localizedActionDescription(increase), k.increased);
    }
    if (*k.decreased) {
        EXPECT_EQ(actions->localizedActionDescription(decrease), k.decreased);
    }
    // The arrows step only where the actions are offered.
    QTest::keyClick(&divider, Qt::Key_Left);
    QTest::keyClick(&divider, Qt::Key_Right);
    // Left was pressed first, so the decrease comes first. At the minimum only the step to the
    // right is reported, at the maximum only the one to the left, and without a width none.
    std::vector<double> expected;
    if (*k.decreased) expected.push_back(-StripDivider::kKeyStep);
    if (*k.increased) expected.push_back(StripDivider::kKeyStep);
    EXPECT_EQ(reported, expected);
}

// The percentages fit a step of 20: 320 / 800 = 40% and 280 / 800 = 35%, while 220.005 / 800 is
// just over 27.5% and reads 28%, and 580 / 800 = 72.5% reads 73%. At 200.005 the 0.005 left above
// the minimum is too little to offer a step. A pair without width has no ratio, so it reads 50%
// and offers nothing.
INSTANTIATE_TEST_SUITE_P(SplitDivider, DividerShare,
                         ::testing::Values(
                             // 37.5 rounds away from zero.
                             ShareCase{"300 of 800", 300, 800, 200, "38%", "40%", "35%"},
                             ShareCase{"at the minimum", 200.005, 800, 200, "25%", "28%", ""},
                             ShareCase{"at the maximum", 600, 800, 200, "75%", "", "73%"},
                             ShareCase{"a pair without width", 0, 0, 0, "50%", "", ""}),
                         tambrel::testing::ByCaseName());

TEST(SplitDivider, ChordsLeaveTheArrowsAloneButTheKeypadsArrowsStep) {
    StripDivider divider(QStringLiteral("a"), QStringLiteral("b"));
    divider.setShare(400, 1000, 200, 0);
    std::vector<double> reported;
    divider.onDrag = [&reported](double d) { reported.push_back(d); };
    int resets = 0;
    divider.onReset = [&resets] { ++resets; };
    for (const Qt::KeyboardModifier chord :
         {Qt::ControlModifier, Qt::ShiftModifier, Qt::AltModifier, Qt::MetaModifier}) {
        QTest::keyClick(&divider, Qt::Key_Right, chord);
    }
    EXPECT_TRUE(reported.empty());
    // Qt marks the keypad's arrows with a modifier of their own, so a plain test for no modifiers
    // at all would drop them along with the chords.
    QTest::keyClick(&divider, Qt::Key_Right, Qt::KeypadModifier);
    EXPECT_EQ(reported, std::vector<double>{StripDivider::kKeyStep});
    // The reset is called by the name under which the actions list it, and has to end in onReset.
    QAccessible::queryAccessibleInterface(&divider)->actionInterface()->doAction(
        QStringLiteral("Reset split"));
    EXPECT_EQ(resets, 1);
}

// A drag starts when the pointer moves after the press (a press alone only takes the keyboard),
// and stops moving the panes once they changed under it.
TEST(SplitDivider, ADragStopsWhenThePanesChangeUnderIt) {
    QWidget window;
    window.resize(200, 200);
    auto* divider = new StripDivider(QStringLiteral("a"), QStringLiteral("b"), &window);
    // No layout manages the divider here, so it is placed by hand and stays put while it reports.
    // The mouse points below are in its own coordinates.
    divider->setGeometry(90, 0, StripDivider::kWidth, 200);
    divider->setShare(400, 1000, 200, 0);
    int generation = 3;
    // Lets the divider see whether the panes are still the ones its drag began with; what matters
    // here is the change from 3 to 4.
    divider->currentGeneration = [&generation] { return generation; };
    std::vector<double> reported;
    divider->onDrag = [&reported](double d) { reported.push_back(d); };
    window.show();
    // A widget only gets the keyboard focus in the active window, and hasFocus() is checked after
    // the press.
    QApplication::setActiveWindow(&window);
    drainEvents();
    QTest::mousePress(divider, Qt::LeftButton, {}, QPoint(6, 100));
    EXPECT_TRUE(divider->hasFocus());
    EXPECT_TRUE(reported.empty());
    // The first move reports twice: 0 as the drag starts, then the distance from the press, 16 - 6
    // = 10.
    QTest::mouseMove(divider, QPoint(16, 100));
    EXPECT_EQ(reported, (std::vector<double>{0, 10}));
    EXPECT_TRUE(divider->isHighlighted());
    ++generation;  // another container opened elsewhere
    // This would be 36 - 6 = 30, but the generation has changed since the drag began, so nothing
    // is added.
    QTest::mouseMove(divider, QPoint(36, 100));
    EXPECT_EQ(reported, (std::vector<double>{0, 10}));
    QTest::mouseRelease(divider, Qt::LeftButton, {}, QPoint(36, 100));
    // The next drag follows the new panes.
    QTest::mousePress(divider, Qt::LeftButton, {}, QPoint(6, 100));
    // The new press belongs to the present generation, so moves count again: 0 at the start, then
    // 1 - 6 = -5.
    QTest::mouseMove(divider, QPoint(1, 100));
    EXPECT_EQ(reported, (std::vector<double>{0, 10, 0, -5}));
    QTest::mouseRelease(divider, Qt::LeftButton, {}, QPoint(1, 100));
}

}  // namespace
}  // namespace tambrel::table::ui

namespace tambrel::table::ui {
namespace {

// Ids are the prefix and a running number from 0, so a prefix of o with n = 2 gives o0 and o1. The
// title repeats the id, and n = 0 gives an empty list.
std::vector<LinearContainer> items(const char* prefix, int n) {
    std::vector<LinearContainer> out;
    for (int i = 0; i < n; ++i) {
        LinearContainer c;
        c.id = prefix + std::to_string(i);
        c.title = QString::fromStdString(c.id);
        out.push_back(std::move(c));
    }
    return out;
}

TEST(ContainerBarParked, TheParkedIconsShareAQuarterOfTheBarAndScroll) {
    struct Case {
        const char* name;
        int open;
        int parked;
        int width;
        int box;  // -1: no box
        bool overview;
    };
    // An icon is 30 wide, and the box is as wide as its icons up to a quarter of the bar. At 600
    // that limit is 150: three icons take 90 and fit, twenty need 600 and get 150. With nothing
    // parked there is no box at all, not one of width zero.
    const Case cases[] = {
        {"nothing at all", 0, 0, 600, -1, false},
        {"one parked only", 0, 1, 600, 30, true},
        {"open, none parked", 2, 0, 600, -1, true},
        {"twenty parked in 600", 1, 20, 600, 150, true},
        {"three parked in 600", 1, 3, 600, 90, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Declared before the window, so it outlives the bar that was given it.
        tambrel::testing::FakeClock clock;
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* bar = new ContainerBar(clock);
        layout->addWidget(bar);
        window.resize(k.width, 60);
        bar->setContents(items("o", k.open), items("p", k.parked), std::nullopt, {}, {});
        window.show();
        drainEvents();
        // The quarter is taken from the bar's real width, so the expected numbers hold only if the
        // window got the width it asked for.
        ASSERT_EQ(bar->width(), k.width);
        auto* overview = bar->findChild<QToolButton*>(QStringLiteral("containerBar:overview"));
        ASSERT_NE(overview, nullptr);
        EXPECT_EQ(overview->isEnabled(), k.overview);
        if (k.open == 0) {
            // No tabs: the strip takes no room.
            for (auto* w : bar->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
                if (w->accessibleName() == QStringLiteral("Containers")) {
                    EXPECT_FALSE(w->isVisibleTo(bar));
                }
            }
        }
        EXPECT_EQ(
            bar->findChild<QToolButton*>(QStringLiteral("containerBar:actions"))->isVisibleTo(bar),
            false);  // nothing focused
        if (k.box < 0) {
            EXPECT_EQ(bar->parkedBox(), nullptr);
            EXPECT_TRUE(
                bar->findChildren<QToolButton*>(QRegularExpression(QStringLiteral("^parked:")))
                    .isEmpty());
            // With nothing parked there is nothing to set apart, so no vertical line may show
            // either.
            bool separator = false;
            for (QFrame* f : bar->findChildren<QFrame*>()) {
                separator = separator || (f->frameShape() == QFrame::VLine && f->isVisibleTo(bar));
            }
            EXPECT_FALSE(separator);
            continue;
        }
        ASSERT_NE(bar->parkedBox(), nullptr);
        EXPECT_EQ(bar->parkedBox()->width(), k.box);
        // A range above zero means that the icons do not fit: 20 * 30 = 600 is more than 150,
        // while 3 * 30 = 90 fills its box exactly and must not scroll.
        const bool scrolls = bar->parkedBox()->horizontalScrollBar()->maximum() > 0;
        EXPECT_EQ(scrolls, k.parked * ContainerBar::kParkedIconWidth > k.box);
    }
}

// A card waits on a tab for 550 ms; moving inside does not restart the wait, leaving and coming
// back does; a refused item never starts it.
TEST(HoverOpen, LeavingAndComingBackStartsTheWaitAgain) {
    tambrel::testing::FakeClock clock;
    QWidget window;
    window.resize(300, 100);
    auto* layout = new QVBoxLayout(&window);
    auto* host = new widgets::DropZoneLayerHost;
    layout->addWidget(host);
    auto* panel = new QWidget;
    auto* row = new QHBoxLayout(panel);
    int opened = 0;
    auto* target = new HoverStepTarget(clock, new QToolButton, [&opened] { ++opened; });
    // Takes cards only, so that the container dragged at the end is refused.
    target->setAccepts(
        [](const widgets::Carried& c) { return c.kind == widgets::CarryKind::Card; });
    target->setMinimumSize(80, 40);
    row->addWidget(target);
    // Keeps the target to the left, so the point near the panel's right edge lies outside it.
    row->addStretch(1);
    host->setContent(panel);
    window.show();
    drainEvents();
    widgets::DropZoneLayer& drops = host->layer();
    // Read after the events are drained, when the layout has given the target its final place.
    const QPointF on = target->mapToGlobal(QPointF(target->rect().center()));
    const QPointF off = panel->mapToGlobal(QPointF(panel->width() - 5.0, 5.0));
    widgets::Carried card;
    card.card = widgets::CarriedCard::deckMember("m1");
    // The drag starts beside the target, so the wait begins with the first move onto it.
    drops.startDrag(card, off);
    drops.dragMoved(on);
    clock.advance(400);
    drops.dragMoved(on + QPointF(3, 2));  // inside: the wait goes on
    // 400 + 149 = 549, one short of the 550 that the wait takes.
    clock.advance(149);
    EXPECT_EQ(opened, 0);
    drops.dragMoved(off);  // leaves at 549 ms
    drops.dragMoved(on);
    // Only the time since coming back counts. Had the first 549 been kept, the target would have
    // opened within this stretch; instead it takes one more millisecond.
    clock.advance(549);
    EXPECT_EQ(opened, 0);  // started again on coming back
    clock.advance(1);
    EXPECT_EQ(opened, 1);
    clock.advance(2000);
    EXPECT_EQ(opened, 1);  // once
    drops.endDrag();
    // The container stays over the target for longer than a full wait, and the count must not
    // move.
    drops.startDrag(carriedFor("table@1", "tags"), off);
    drops.dragMoved(on);
    EXPECT_FALSE(target->isWaiting());
    clock.advance(1000);
    EXPECT_EQ(opened, 1);
    drops.endDrag();
}

}  // namespace
}  // namespace tambrel::table::ui

namespace tambrel::table::ui {
namespace {

// The tray at the page's end wraps its buttons onto as many lines as they need.
TEST(ParkedTray, WrapsItsButtonsOntoMoreLinesInANarrowTable) {
    tambrel::testing::FakeClock clock;
    TableScrollView scroll(clock);
    scroll.resize(420, 600);
    LinearCallbacks callbacks;
    callbacks.open = [](const std::string&) {};
    // Eight long titles do not fit side by side in a width of 420, so the tray has to wrap them.
    scroll.setSections(items("o", 1), items("parked container ", 8), std::string("o0"), callbacks);
    scroll.show();
    drainEvents();
    QWidget* tray = scroll.findChild<QWidget*>(QStringLiteral("parkedTray"));
    ASSERT_NE(tray, nullptr);
    int lines = 0;
    // No line has its top at -1, so the first button counts as a line even at y = 0.
    int lastTop = -1;
    for (auto* button : tray->findChildren<QToolButton*>()) {
        if (!button->isVisibleTo(tray)) continue;
        EXPECT_LE(button->geometry().right(), tray->width()) << button->objectName().toStdString();
        // Buttons come in the order they were added, so those on one line follow each other and a
        // new y means a new line.
        if (button->y() != lastTop) {
            lastTop = button->y();
            ++lines;
        }
    }
    EXPECT_GT(lines, 2);
    // The tray has to reach at least 20 pixels below the top of its last line, or that line would
    // be cut off.
    EXPECT_GE(tray->height(), lastTop + 20);
}

}  // namespace
}  // namespace tambrel::table::ui

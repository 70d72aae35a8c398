/*
 * Drives the table canvas with synthetic mouse, wheel, touch and native gesture events and checks
 * the camera, the frames, the recorded callbacks and the painted pixels. Most tests share a
 * fixture whose view, controller and fake clock work together: input goes to the view or to a
 * container's content, the view moves the controller's camera, and the assertions read both. Two
 * kinds of waiting are kept apart: drainEvents() runs work queued in Qt's event loop, while
 * clock.advance() fires the view's timers, such as the long press. A view has to be destroyed
 * before its controller is disposed, and each test that makes its own pair keeps that order.
 */
#include "table/ui/table_canvas_view.h"

#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtGui/QPointingDevice>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <cmath>
#include <functional>
#include <map>
#include <memory>

#include "testing/fake_clock.h"
#include "testing/run_task.h"
#include "widgets/icons.h"

namespace tambrel::table::ui {
namespace {

using tambrel::testing::drainEvents;

// A 1000 × 700 canvas of three containers with label content, on a fake clock; opens and drops
// are recorded.
class CanvasView : public ::testing::Test {
public:
    // The view gets its size before its entries, so the first layout already has 1000 × 700 slots.
    // Draining the events at the end lets the queued content builds run, so tests can use the
    // content of frames that are off screen.
    void SetUp() override {
        view = std::make_unique<TableCanvasView>(controller, clock);
        view->resize(1000, 700);
        view->setEntries(makeEntries({"front", "members", "tags"}));
        view->show();
        drainEvents();
    }
    // The view goes first because it requires a controller that is not yet disposed. This also
    // drops the entries' callbacks, which point back into the fixture.
    void TearDown() override {
        view.reset();
        controller.dispose();
    }

    // Entries come out in the order of `ids`, which is also their order in the row on the canvas.
    std::vector<TableCanvasEntry> makeEntries(const std::vector<std::string>& ids) {
        std::vector<TableCanvasEntry> out;
        for (const auto& id : ids) {
            TableCanvasEntry e;
            e.id = id;
            e.title = QString::fromStdString(id);
            e.colour = QColor(0x33, 0x66, 0x99);
            e.parked = id == parkedId;
            // The id is captured by value because the builder runs later, possibly on a later turn
            // of the event loop, when the loop's reference is gone.
            e.buildContent = [id] {
                auto* label = new QLabel(QString::fromStdString("content of " + id));
                label->setObjectName(QString::fromStdString("content:" + id));
                return label;
            };
            e.open = [this, id] { opened.push_back(id); };
            // The entry that receives the drop is the target, so a pair reads (dragged, target):
            // dropping "front" on "tags" records {"front", "tags"}.
            e.drop = [this, id](const std::string& dragged) { drops.emplace_back(dragged, id); };
            out.push_back(std::move(e));
        }
        return out;
    }
    // Needs a view that has already laid out its entries, since the overview camera is
    // dereferenced without a check.
    void toOverview() {
        controller.setCamera(*controller.overviewCamera());
        drainEvents();
    }
    // A card's centre in canvas coordinates.
    QPoint cardCentre(const std::string& id) {
        // The centre is rounded to whole pixels, as QTest takes its mouse positions. The id must
        // belong to a current entry, because the frame is dereferenced directly.
        return view->frame(id)->cardRectInParent().center().toPoint();
    }
    // `pos` is local to `target`. Sending to a container's content rather than to the view tests
    // the path by which the canvas sees input over live content. A mouse wheel is given by `angle`
    // in units of 120 a notch, a trackpad by `pixels` and a scroll phase.
    void wheel(QWidget* target, QPointF pos, QPoint angle, Qt::KeyboardModifiers mods = {},
               Qt::ScrollPhase phase = Qt::NoScrollPhase, QPoint pixels = {}) {
        QWheelEvent event(pos, target->mapToGlobal(pos), pixels, angle, Qt::NoButton, mods, phase,
                          false);
        QApplication::sendEvent(target, &event);
    }

    // The order of these members matters: the controller is constructed from the clock, and the
    // view, which refers to both, is declared after them.
    tambrel::testing::FakeClock clock;
    TableCameraController controller{clock};
    std::unique_ptr<TableCanvasView> view;
    std::string parkedId;
    std::vector<std::string> opened;
    std::vector<std::pair<std::string, std::string>> drops;
};

TEST_F(CanvasView, FirstLayoutFramesTheFocusedContainerWithItsLiveContent) {
    // The focus is the centre of the first slot: half of 1000 × 700 at scale 1, so one canvas unit
    // is one pixel.
    EXPECT_EQ(controller.camera(), (SceneCamera{{500, 350}, 1.0}));
    TableCanvasFrame* front = view->frame("front");
    ASSERT_TRUE(front->showsLiveContent());
    EXPECT_TRUE(front->content()->isVisible());
    EXPECT_EQ(front->content()->geometry(), QRect(0, 0, 1000, 700));
    // The next container is off screen: no card, content alive but hidden.
    TableCanvasFrame* members = view->frame("members");
    EXPECT_FALSE(members->isOnScreen());
    EXPECT_FALSE(members->isVisible());
    EXPECT_FALSE(members->showsPreview());
    EXPECT_FALSE(members->content()->isVisible());
    EXPECT_EQ(front->accessibleName(), "Open front");
}

// A table opens with the content in view; the rest is made on the next turns, each once, and
// a new arrangement of the same containers makes none again.
TEST_F(CanvasView, ContentInViewIsMadeAtOnceAndTheRestOnceOnTheNextTurns) {
    // Declared before the view because the counting builders held by its entries refer to this
    // map.
    std::map<std::string, int> built;
    auto counted = [&](std::vector<TableCanvasEntry> entries) {
        for (auto& e : entries) {
            // The init captures copy the id and the old builder before the assignment replaces it,
            // so the wrapper calls the original and not itself.
            e.buildContent = [&built, id = e.id, inner = e.buildContent] {
                ++built[id];
                return inner();
            };
        }
        return entries;
    };
    // The second view has a controller of its own, so that it and the fixture's view do not both
    // drive one camera.
    TableCameraController camera{clock};
    auto fresh = std::make_unique<TableCanvasView>(camera, clock);
    fresh->resize(1000, 700);
    fresh->setEntries(counted(makeEntries({"front", "members", "tags"})));
    fresh->show();
    // Checked before any turn of the event loop: only the focused container, the one in view, has
    // been built.
    EXPECT_EQ(built, (std::map<std::string, int>{{"front", 1}}));
    ASSERT_NE(fresh->frame("front")->content(), nullptr);
    EXPECT_EQ(fresh->frame("tags")->content(), nullptr);
    drainEvents();
    const std::map<std::string, int> once{{"front", 1}, {"members", 1}, {"tags", 1}};
    EXPECT_EQ(built, once);
    ASSERT_NE(fresh->frame("tags")->content(), nullptr);
    EXPECT_FALSE(fresh->frame("tags")->content()->isVisible());
    // The same ids in a new order keep their frames, so the fresh builders handed over here must
    // not be called.
    fresh->setEntries(counted(makeEntries({"tags", "front", "members"})));
    drainEvents();
    EXPECT_EQ(built, once);
    fresh.reset();
    camera.dispose();
}

// The felt and the grid are drawn once for each size and grid offset: a repaint over the table
// that changes neither shows the same picture without drawing the grid's lines again.
TEST_F(CanvasView, RepaintsKeepTheFeltAndGridUntilTheSizeOrTheParallaxChanges) {
    toOverview();
    const QImage first = view->grab().toImage();
    // The baseline is taken after the first grab, so the picture for this size and offset already
    // exists. The count may be above 1, because showing the view and moving to the overview can
    // paint too.
    const int draws = view->backdropDraws();
    EXPECT_GE(draws, 1);
    EXPECT_TRUE(view->grab().toImage() == first);
    view->repaint();
    EXPECT_EQ(view->backdropDraws(), draws);

    const QPointF offset = view->gridOffset();
    controller.setCamera(controller.camera().panBy(QPointF(120, 80)));
    drainEvents();
    // Guards the checks below: without a new grid offset, no redraw would be due.
    ASSERT_NE(view->gridOffset(), offset);
    const QImage panned = view->grab().toImage();
    EXPECT_EQ(view->backdropDraws(), draws + 1);
    EXPECT_FALSE(panned == first);

    view->resize(900, 640);
    drainEvents();
    EXPECT_EQ(view->grab().toImage().size(), QSize(900, 640));
    // Grabbing paints the view again after the resize, yet the new size adds a single draw.
    EXPECT_EQ(view->backdropDraws(), draws + 2);
}

TEST_F(CanvasView, ControlWheelZoomsAboutThePointerWithinTheLimitsEvenOverContent) {
    QWidget* content = view->frame("front")->content();
    wheel(content, {0, 0}, {0, 120}, Qt::ControlModifier);  // one notch up, 50 px: zoom in
    // A notch up is a scroll of −50 px, so the factor is e^(50 / 220), about 1.26.
    EXPECT_DOUBLE_EQ(controller.camera().scale, std::exp(50.0 / 220));
    // The canvas point under the pointer stays put: (0, 0) was at the viewport's corner before the
    // zoom and is still there.
    EXPECT_EQ(controller.camera().toViewport({0, 0}, {1000, 700}), QPointF(0, 0));
    // Forty notches would multiply the scale by e^(2000 / 220), several thousand times, so the
    // result can only be the upper limit. sendEvent() still reaches the content once it is hidden.
    for (int i = 0; i < 40; ++i) wheel(content, {500, 350}, {0, 120}, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(controller.camera().scale, kMaxCameraScale);
    // Zoomed past 1 the content is a scaled snapshot, not a live widget.
    EXPECT_TRUE(view->frame("front")->showsSnapshot());
    EXPECT_FALSE(content->isVisible());
    for (int i = 0; i < 80; ++i) wheel(view.get(), {500, 350}, {0, -120}, Qt::MetaModifier);
    EXPECT_DOUBLE_EQ(controller.camera().scale, kMinCameraScale);
}

TEST_F(CanvasView, PlainWheelIsTheContentsAtFullDetailAndPansTheOverview) {
    const SceneCamera before = controller.camera();
    wheel(view->frame("front")->content(), {500, 350}, {0, -120});
    EXPECT_EQ(controller.camera(), before);

    toOverview();
    const SceneCamera overview = controller.camera();
    wheel(view.get(), {500, 350}, {0, 0}, {}, Qt::NoScrollPhase, {-40, 0});  // scroll right
    // Pixels become canvas units by dividing by the scale, so the same scroll moves the focus
    // further the more the view is zoomed out.
    EXPECT_NEAR(controller.camera().focus.x(), overview.focus.x() + 40 / overview.scale, 1e-9);
}

TEST_F(CanvasView, MouseDragPansOnlyWhenZoomedOut) {
    const SceneCamera before = controller.camera();
    QTest::mousePress(view.get(), Qt::LeftButton, {}, {500, 350});
    QTest::mouseMove(view.get(), {530, 350});
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, {530, 350});
    EXPECT_EQ(controller.camera(), before);

    // At scale 0.5 the press at y = 650 lands on canvas y = 350 + 300 / 0.5 = 950, below the 700
    // high row of slots, so it starts on empty canvas and not on a card.
    controller.setCamera({{1572, 350}, 0.5});
    drainEvents();
    QTest::mousePress(view.get(), Qt::LeftButton, {}, {100, 650});
    QTest::mouseMove(view.get(), {120, 650});
    QTest::mouseMove(view.get(), {160, 650});
    // The pointer travels 60 px but the camera follows only 40: the first move, 20 px, is spent on
    // crossing the slop. Dragging right moves the focus left, by 40 / 0.5 = 80 units.
    EXPECT_DOUBLE_EQ(controller.camera().focus.x(), 1572 - 40 / 0.5);
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, {160, 650});
    EXPECT_TRUE(opened.empty());
}

TEST_F(CanvasView, TwoTouchPointsPinch) {
    // The test owns the device it makes; deleting it takes it off the registered ones.
    const std::unique_ptr<QPointingDevice> touch(QTest::createTouchDevice());
    const double before = controller.camera().scale;
    // Each statement sends one touch event, when its temporary sequence object is destroyed, so
    // both points go down together and then move together.
    QTest::touchEvent(view.get(), touch.get()).press(0, {400, 350}).press(1, {600, 350});
    QTest::touchEvent(view.get(), touch.get()).move(0, {450, 350}).move(1, {550, 350});
    // The distance between the points shrinks from 200 to 100 px, which halves the scale.
    EXPECT_NEAR(controller.camera().scale, before * 0.5, 1e-9);
    QTest::touchEvent(view.get(), touch.get()).release(0, {450, 350}).release(1, {550, 350});
    EXPECT_FALSE(view->recognizer().isTrackingAny());
    EXPECT_FALSE(controller.isFlinging());  // a pinch settles
}

TEST_F(CanvasView, TrackpadPinchZoomsAndTrackpadPanMovesTheOverview) {
    const auto* device = QPointingDevice::primaryPointingDevice();
    // Events go to the live content, as they would with the pointer over it at full detail, and
    // the canvas has to pick them up from there.
    auto gesture = [&](Qt::NativeGestureType type, double value) {
        QNativeGestureEvent e(type, device, 2, {500, 350}, {500, 350},
                              view->mapToGlobal(QPointF(500, 350)), value, {0, 0});
        QApplication::sendEvent(view->frame("front")->content(), &e);
    };
    gesture(Qt::BeginNativeGesture, 0);
    gesture(Qt::ZoomNativeGesture, -0.2);
    gesture(Qt::ZoomNativeGesture, -0.25);
    // Each zoom value is a change relative to the scale so far, so the steps multiply: (1 − 0.2) ×
    // (1 − 0.25) = 0.6.
    EXPECT_NEAR(controller.camera().scale, 0.6, 1e-9);
    gesture(Qt::EndNativeGesture, 0);
    EXPECT_FALSE(view->recognizer().isTrackingAny());

    toOverview();
    const SceneCamera overview = controller.camera();
    wheel(view.get(), {500, 350}, {}, {}, Qt::ScrollBegin);
    wheel(view.get(), {500, 350}, {0, 0}, {}, Qt::ScrollUpdate, {30, 0});
    // The whole 30 px counts from the first update: unlike a mouse drag, a trackpad scroll loses
    // nothing to a slop.
    EXPECT_NEAR(controller.camera().focus.x(), overview.focus.x() - 30 / overview.scale, 1e-9);
    wheel(view.get(), {500, 350}, {}, {}, Qt::ScrollEnd);
    EXPECT_FALSE(view->recognizer().isTrackingAny());
}

TEST_F(CanvasView, ResizeRefitsTheFocusedContainerOnceForTheLastSize) {
    view->resize(900, 600);
    view->resize(800, 500);
    drainEvents();
    // Within the same layout the camera already fits; the refit after the frame keeps it.
    EXPECT_EQ(controller.camera(), (SceneCamera{{400, 250}, 1.0}));
    // Knocks the camera out of place without notifying listeners, so that the refit still waiting
    // on the clock has something visible to correct.
    controller.setCameraSilently({{0, 0}, 1.0});
    // Advancing by zero fires the timers already due; drainEvents() alone leaves the fake clock
    // where it is.
    clock.advance(0);
    EXPECT_EQ(controller.camera(), (SceneCamera{{400, 250}, 1.0}));
    EXPECT_EQ(view->frame("front")->content()->geometry(), QRect(0, 0, 800, 500));
}

TEST_F(CanvasView, ResizeInTheOverviewAnimatesToTheNewOverview) {
    toOverview();
    view->resize(1200, 700);
    drainEvents();
    clock.advance(0);
    // Right after the refit the camera may be under way or already in place; both are accepted
    // here, and the arrival is checked after a further second.
    EXPECT_TRUE(controller.isMoving() || controller.camera() == *controller.overviewCamera());
    clock.advance(1000);
    EXPECT_EQ(controller.camera(), *controller.overviewCamera());
}

TEST_F(CanvasView, OverviewCardsOpenOnTapAndMoveByLongPressDrag) {
    toOverview();
    for (const char* id : {"front", "members", "tags"}) {
        ASSERT_TRUE(view->frame(id)->showsPreview()) << id;
        EXPECT_FALSE(view->frame(id)->content()->isVisible()) << id;
    }
    // No clock time passes between press and release, so the long press cannot fire and the click
    // counts as a tap.
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, cardCentre("members"));
    EXPECT_EQ(opened, std::vector<std::string>{"members"});

    // Long press on the first card, drag it over itself (no target), then onto the last one.
    QTest::mousePress(view.get(), Qt::LeftButton, {}, cardCentre("front"));
    clock.advance(TableCanvasView::kLongPressMs);
    ASSERT_EQ(view->draggedId(), "front");
    EXPECT_TRUE(view->frame("front")->isFaded());
    // Still inside the dragged card's own slot: a card is no drop target for itself, so nothing
    // lights up.
    QTest::mouseMove(view.get(), cardCentre("front") + QPoint(5, 5));
    EXPECT_FALSE(view->frame("front")->isHighlighted());
    QTest::mouseMove(view.get(), cardCentre("tags"));
    EXPECT_TRUE(view->frame("tags")->isHighlighted());
    const SceneCamera before = controller.camera();
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, cardCentre("tags"));
    EXPECT_EQ(drops, (std::vector<std::pair<std::string, std::string>>{{"front", "tags"}}));
    EXPECT_EQ(controller.camera(), before);  // the drag never panned
    EXPECT_FALSE(view->draggedId());
    EXPECT_FALSE(view->frame("tags")->isHighlighted());
    // Releasing a drag is not a tap, so the only opening is still the one from the click above.
    EXPECT_EQ(opened.size(), 1u);
}

TEST_F(CanvasView, APressThatMovesPastTheSlopPansInsteadOfDragging) {
    toOverview();
    const QPoint start = cardCentre("members");
    QTest::mousePress(view.get(), Qt::LeftButton, {}, start);
    QTest::mouseMove(view.get(), start + QPoint(30, 0));
    // The full long press time passes with the button still down, but the 30 px move has already
    // given up the press, so no drag starts.
    clock.advance(TableCanvasView::kLongPressMs);
    EXPECT_FALSE(view->draggedId());
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, start + QPoint(30, 0));
    EXPECT_TRUE(opened.empty());
}

TEST(CanvasViewAlone, ParkedContainerShowsItsCardAtFullDetailAndEmptyCanvasHasNoParallax) {
    tambrel::testing::FakeClock clock;
    TableCameraController controller(clock);
    {
        // Scoped so that the view is destroyed before the controller is disposed below.
        TableCanvasView view(controller, clock);
        view.resize(1000, 700);
        view.show();
        drainEvents();
        EXPECT_EQ(view.gridOffset(), QPointF(0, 0));
        TableCanvasEntry parked;
        parked.id = "tags";
        parked.title = "Tags";
        parked.parked = true;
        parked.buildContent = [] { return new QLabel("tags"); };
        view.setEntries({parked});
        drainEvents();
        TableCanvasFrame* f = view.frame("tags");
        EXPECT_EQ(controller.detail(), SurfaceLod::Full);
        EXPECT_TRUE(f->showsPreview());
        EXPECT_FALSE(f->showsLiveContent());
        // The card keeps a width of 0.72 of its height instead of filling the wide slot: 500 high
        // would be 360 wide.
        EXPECT_NEAR(f->cardRectInParent().width() / f->cardRectInParent().height(), 0.72, 1e-9);
    }
    controller.dispose();
}

// A card with a sketch draws the view's miniature: fronting members' cards in their full
// colours, the others faded, lines as bars; without one it writes its preview lines.
TEST_F(CanvasView, OverviewCardsDrawTheirSketchAsCardsAndBars) {
    std::vector<TableCanvasEntry> entries = makeEntries({"front", "members", "tags"});
    entries[1].previewItems = {QStringLiteral("Ada"), QStringLiteral("Bo")};
    // Colours are 0xAARRGGBB, here one opaque red fronting card and two opaque green ones that
    // must come out faded. The entry also has preview lines, so the checks show that the sketch is
    // drawn when both are given.
    entries[1].sketch = PreviewSketch{{0xFFE01010u}, {0xFF10E010u, 0xFF10E010u}, 2, 0};
    entries[2].sketch = PreviewSketch{{}, {}, 1, 3};
    view->setEntries(entries);
    toOverview();
    // Renders just the card's area of the view and counts the pixels that satisfy `is`. The
    // rectangle is rounded outward, so the card's edge pixels are included.
    const auto countOf = [this](const std::string& id, const std::function<bool(QColor)>& is) {
        const QRect card = view->frame(id)->cardRectInParent().toAlignedRect();
        const QImage image = view->grab(card).toImage();
        int n = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) n += is(image.pixelColor(x, y)) ? 1 : 0;
        }
        return n;
    };
    const auto red = [](QColor c) { return c.rgb() == qRgb(0xE0, 0x10, 0x10); };
    const auto green = [](QColor c) { return c.rgb() == qRgb(0x10, 0xE0, 0x10); };
    // Faded over the panel: mostly green, never the full colour.
    const auto fadedGreen = [](QColor c) {
        // Blended pixels have no exact value to compare with, so green must lead red and blue by
        // more than 40 while staying under the full 0xE0. A blend such as (24, 128, 24) passes;
        // the pure (16, 224, 16) does not.
        return c.green() > c.red() + 40 && c.green() > c.blue() + 40 && c.green() < 0xE0;
    };
    // The threshold of 20 pixels proves that the card is drawn without fixing its exact size or
    // place.
    EXPECT_GT(countOf("members", red), 20);
    EXPECT_EQ(countOf("members", green), 0);
    EXPECT_GT(countOf("members", fadedGreen), 20);
    EXPECT_EQ(countOf("tags", red), 0);
    EXPECT_EQ(countOf("tags", fadedGreen), 0);
    EXPECT_EQ(countOf("front", red), 0);
}

// A source with nothing to sketch shows its mark large and faint in the middle of its card, in
// the container's colour rather than the colour the mark was made in.
TEST_F(CanvasView, AnEmptyPreviewShowsTheMarkFaintInTheContainersColour) {
    std::vector<TableCanvasEntry> entries = makeEntries({"front", "members"});
    for (TableCanvasEntry& e : entries) {
        // The container is strongly red while the mark is made in black, so the hue of the painted
        // pixels tells which of the two colours was used.
        e.colour = QColor(0xE0, 0x10, 0x10);
        e.icon = widgets::icon(widgets::IconKind::GridView, Qt::black, 170);
    }
    view->setEntries(entries);
    toOverview();
    const QRect card = view->frame("members")->cardRectInParent().toAlignedRect();
    // The middle fifth of the card: below the title, above any subtitle.
    const QRect middle(card.center() - QPoint(card.width() / 10, card.height() / 10),
                       QSize(card.width() / 5, card.height() / 5));
    const QImage image = view->grab(middle).toImage();
    // The card's own surface is the colour most of the middle shows; what the mark lays over it
    // moves each pixel toward the mark's ink.
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
    }
    // The most frequent colour is taken as the surface, which keeps the test independent of the
    // look's actual panel colour.
    const QColor surface(std::max_element(counts.begin(), counts.end(), [](auto a, auto b) {
                             return a.second < b.second;
                         })->first);
    // Pixels are sorted by how they shift from the surface, not by their own colour, so this holds
    // on light and dark panels alike. On a surface of (200, 200, 200), black ink moves all
    // channels equally, say by −30, and counts as otherwise; red ink leaves red well ahead of
    // green and blue.
    int towardRed = 0;
    int otherwise = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int dr = c.red() - surface.red();
            const int dg = c.green() - surface.green();
            const int db = c.blue() - surface.blue();
            // Shifts under 16 in every channel are ignored, since at that strength rounding and
            // soft edges would blur the hue.
            if (std::max({std::abs(dr), std::abs(dg), std::abs(db)}) < 16) continue;
            (dr - dg > 10 && dr - db > 10 ? towardRed : otherwise) += 1;
        }
    }
    EXPECT_GT(towardRed, 20);
    // A single clearly shifted pixel without the red lean fails the test, so a mark left in its
    // original black cannot pass.
    EXPECT_EQ(otherwise, 0);
}

}  // namespace
}  // namespace tambrel::table::ui

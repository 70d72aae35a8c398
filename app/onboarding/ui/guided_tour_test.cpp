// The guided tour over a small stand-in for the home table: a frame with marked controls, on
// the fake clock. The walk over the real home table is in home_tour_test.cpp.

#include "onboarding/ui/guided_tour.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtGui/QFontMetricsF>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPushButton>
#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_providers.h"
#include "core/state/state_container.h"
#include "onboarding/tour_providers.h"
#include "onboarding/ui/modal_overlay_watcher.h"
#include "onboarding/ui/tour_shared.h"
#include "onboarding/ui/typewriter_text.h"
#include "table/ui/tour_anchor.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"
#include "widgets/look.h"
#include "widgets/snack_bar.h"

namespace tambrel::onboarding::ui {
namespace {

using Kind = TourPhase::Kind;

// Shared ground for the tour tests: open() builds a preference store and a container over it,
// show() builds a window with a tour in it, and until() drives the fake clock while the event loop
// runs. The order is open(), show(), then until(), as show() dereferences the container; a test
// that goes through several cases calls close() before the next open().
class TourFixture : public ::testing::Test {
protected:
    // `prefsJson` is what the store holds at the start, so a test picks "already seen" or
    // "tutorials off" here, before the tour takes its first look. The default holds neither key.
    void open(const std::string& prefsJson = "{}") {
        prefs.open(prefsJson);
        // The override makes each provider that reads the preference store in this container use
        // the in-memory one.
        container = std::make_unique<state::Container>(
            std::vector<state::Override>{preferenceStoreProvider.overrideWithValue(prefs.get())});
    }
    // Runs also after a test that closed by itself; the second round finds both pointers null and
    // only flushes again.
    void TearDown() override { close(); }
    // Closes the window and the container, and lets the preference file's writes end before
    // the next open() replaces it.
    void close() {
        // The window goes first because it owns the tour, which keeps a reference to the
        // container. Events still queued are then run while the container is there. `tour` points
        // at a deleted widget from here until the next show().
        window.reset();
        testing::drainEvents();
        container.reset();
        prefs.flush();
    }

    // A window whose tour frame holds one button for each of `anchors`.
    void show(const std::vector<std::string>& anchors) {
        window = std::make_unique<QWidget>();
        window->resize(900, 700);
        auto* column = new QHBoxLayout(window.get());
        table::ui::TableTourHost host;
        // Stands in for the table's scene change: it notes the scene asked for, with "-" for none,
        // and ends without suspending. The noted entries therefore follow the order in which the
        // steps were tried.
        host.prepareStep = [this](std::optional<std::string> scene) -> QCoro::Task<void> {
            scenes.push_back(scene.value_or("-"));
            co_return;
        };
        // A count and not a flag, so that a test can tell one end from two.
        host.tourEnded = [this] { ++ended; };
        tour = new GuidedTour(*container, clock, std::move(host));
        column->addWidget(tour);
        auto* body = new QWidget;
        auto* row = new QHBoxLayout(body);
        for (const std::string& id : anchors) {
            auto* button = new QPushButton(QString::fromStdString(id), body);
            // The anchor is what the tour looks a step up by; the same id as the button's text is
            // only a label.
            table::ui::setTourAnchor(button, QString::fromStdString(id));
            row->addWidget(button);
        }
        // The content goes into the layout the frame brings along, as the real table's does.
        tour->layout()->addWidget(body);
        // The window has to be on screen before the tour can find anything, since only a shown
        // control can be a step's target.
        window->show();
        testing::drainEvents();
    }

    // Moves the fake clock on in small steps, letting the event loop run, until `done` holds.
    template <typename F>
    bool until(F done, int steps = 1000) {
        // `done` is asked before each step and once more for the result, so it may run again after
        // it has held and must bear that. The default of 1000 steps is 10 s of fake time; 100
        // steps are 1 s, room for four looks of 250 ms.
        for (int i = 0; i < steps && !done(); ++i) {
            // Steps of 10 ms are finer than the 28 ms per character, the 90 ms per mouth flip and
            // the 250 ms per look, so a condition is checked between two ticks of each timer.
            clock.advance(10);
            // Waits a little for what other threads finish (the preference file's writes).
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                            5);
        }
        return done();
    }
    // Phase and widget must agree: the spotlight is null while no step is shown, so it is tested
    // before its id is read.
    bool showing(const std::string& id) {
        return tour->phase().kind == Kind::Showing && tour->spotlight() &&
               tour->spotlight()->stepId() == id;
    }
    // A key that was not written gives nullopt, which the tests hold apart from a stored false.
    std::optional<bool> stored(const char* key) { return prefs->getBool(key); }

    // Members are destroyed in reverse order, so the clock and the store, declared first, outlast
    // the container and the window that use them.
    testing::FakeClock clock;
    testing::MemoryPreferences prefs;
    std::unique_ptr<state::Container> container;
    std::unique_ptr<QWidget> window;
    // Not owned here: the window deletes it as a child.
    GuidedTour* tour = nullptr;
    // Neither this nor `ended` is cleared by close(); a test that counts over several cases resets
    // them itself.
    std::vector<std::string> scenes;
    int ended = 0;
};

// Walks three sets of anchors by mouse. In "gaps" the picker, step 1, is missing between
// "previous" and "global": Next crosses it forwards, and Back from "global" has to cross it
// backwards. Were a missing step always left forwards, Back would land on "global" again.
TEST_F(TourFixture, StepsWithoutAnAnchorArePassedOverInTheWayOfTravel) {
    struct Case {
        const char* name;
        std::vector<std::string> anchors;
        // ">" Next, "<" Back; after each, the step shown (empty: the tour ended).
        std::vector<std::pair<char, std::string>> walk;
    } cases[] = {
        {"header only",
         {"previous", "picker", "next", "overview", "add"},
         {{'>', "picker"}, {'>', "next"}, {'>', "overview"}, {'>', "add"}, {'>', ""}}},
        {"gaps",
         {"previous", "global", "deck"},
         {{'>', "global"},
          {'>', "deck"},
          {'<', "global"},
          {'<', "previous"},
          {'>', "global"},
          {'>', "deck"},
          {'>', ""}}},
        {"one row", {"previous", "front", "fusion"}, {{'>', "front"}, {'>', "fusion"}, {'>', ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh store, since the case before it ended with the tour stored as
        // seen and the tour would not start by itself again.
        open();
        scenes.clear();
        ended = 0;
        show(c.anchors);
        ASSERT_TRUE(until([&] { return showing("previous"); }));
        // The first step has nothing to go back to, so Back is hidden there.
        EXPECT_EQ(tour->spotlight()->backButton()->isVisible(), false);
        for (const auto& [move, want] : c.walk) {
            if (move == '>') {
                // The spotlight is fetched anew for each move, because it is gone between steps
                // and a kept pointer could outlive its widget.
                QTest::mouseClick(tour->spotlight()->nextButton(), Qt::LeftButton);
            } else {
                QTest::mouseClick(tour->spotlight()->backButton(), Qt::LeftButton);
            }
            if (want.empty()) {
                ASSERT_TRUE(until([&] { return tour->phase().kind == Kind::Idle; }));
            } else {
                ASSERT_TRUE(until([&] { return showing(want); })) << want;
            }
        }
        // Passing over missing steps must not report an end; only leaving the last step does,
        // once.
        EXPECT_EQ(ended, 1);
        // The phase can turn idle before the write has reached the store, hence the wait.
        EXPECT_TRUE(until([&] { return stored("has_seen_tour") == true; }));
        // Going through to the end leaves the tutorials key unwritten; only a skip touches it.
        EXPECT_EQ(stored("dozi_tutorials_enabled"), std::nullopt);
        // Seen and not asked for again: the next look stops looking.
        EXPECT_TRUE(until([&] { return !tour->polling(); }));
        close();
    }
}

TEST_F(TourFixture, TheLastStepReadsDoneAndTheHeaderStepsHaveNoScene) {
    open();
    show({"previous", "fusion"});
    ASSERT_TRUE(until([&] { return showing("previous"); }));
    EXPECT_EQ(tour->spotlight()->nextButton()->text(), QStringLiteral("Next"));
    // One click passes the eight steps between the first and the last, none of which has a control
    // here.
    QTest::mouseClick(tour->spotlight()->nextButton(), Qt::LeftButton);
    ASSERT_TRUE(until([&] { return showing("fusion"); }));
    EXPECT_EQ(tour->spotlight()->nextButton()->text(), QStringLiteral("Done"));
    EXPECT_TRUE(tour->spotlight()->backButton()->isVisible());
    // Every step asked the table for its scene first, the missing ones too.
    EXPECT_EQ(scenes, (std::vector<std::string>{"-", "-", "-", "-", "-", "front", "front", "front",
                                                "members", "front"}));
}

// The last step that can show says Done, though steps follow it that have no target anywhere;
// a later target the table holds hidden (in a scene not yet on screen) still counts.
TEST_F(TourFixture, TheLastStepThatCanShowReadsDone) {
    const struct Case {
        const char* name;
        std::vector<std::string> anchors;
        bool hiddenFusion;
        const char* deckButton;
    } cases[] = {
        {"nothing after the deck", {"previous", "deck"}, false, "Done"},
        {"a hidden front card after it", {"previous", "deck"}, true, "Next"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        show(c.anchors);
        if (c.hiddenFusion) {
            // The card belongs to the tour's widget tree but is hidden, so it can be found by its
            // id and yet cannot be spotlighted.
            auto* card = new QWidget(tour);
            table::ui::setTourAnchor(card, QStringLiteral("fusion"));
            card->hide();
        }
        ASSERT_TRUE(until([&] { return showing("previous"); }));
        EXPECT_EQ(tour->spotlight()->nextButton()->text(), QStringLiteral("Next"));
        QTest::mouseClick(tour->spotlight()->nextButton(), Qt::LeftButton);
        ASSERT_TRUE(until([&] { return showing("deck"); }));
        EXPECT_EQ(tour->spotlight()->nextButton()->text().toStdString(), c.deckButton);
        // Both cases end here. With the hidden card the button promised a next step, but the card
        // is still not on screen when its turn comes, so the tour passes over it and runs out of
        // steps.
        QTest::mouseClick(tour->spotlight()->nextButton(), Qt::LeftButton);
        ASSERT_TRUE(until([&] { return tour->phase().kind == Kind::Idle; }));
        close();
    }
}

TEST_F(TourFixture, NothingStartsWhileSeenOrOffAndARequestStartsItAgain) {
    open(R"({"has_seen_tour":true})");
    show({"previous"});
    EXPECT_TRUE(until([&] { return !tour->polling(); }));
    EXPECT_EQ(tour->phase().kind, Kind::Idle);
    // The looking had stopped, so the request itself has to set it going again; the stored "seen"
    // does not hold it back.
    container->notifier(tourRequestProvider).request();
    ASSERT_TRUE(until([&] { return showing("previous"); }));
    // Escape ends it like Done: seen, the tutorials still on, the request spent.
    QTest::keyClick(tour->spotlight()->nextButton(), Qt::Key_Escape);
    // Waits for the request to return to 0 and not for the idle phase: a request left standing
    // would start the tour again at a later look.
    ASSERT_TRUE(until([&] { return container->read(tourRequestProvider) == 0; }));
    EXPECT_EQ(tour->phase().kind, Kind::Idle);
    EXPECT_EQ(stored("has_seen_tour"), true);
    EXPECT_EQ(container->read(doziTutorialsEnabledProvider), true);
    close();

    open(R"({"dozi_tutorials_enabled":false})");
    show({"previous"});
    container->notifier(tourRequestProvider).request();
    // Nothing can be awaited here, so the test gives the tour 1 s of fake time, or four looks, in
    // which to start wrongly.
    EXPECT_FALSE(until([&] { return tour->phase().kind != Kind::Idle; }, 100));
}

TEST_F(TourFixture, SkipTurnsTheTutorialsOffAndNoRequestStartsTheTour) {
    open();
    show({"previous", "picker"});
    ASSERT_TRUE(until([&] { return showing("previous"); }));
    ASSERT_NE(tour->skipEntry(), nullptr);
    // Skip writes both keys: the tutorials go off and the tour counts as seen.
    QTest::mouseClick(tour->spotlight()->skipButton(), Qt::LeftButton);
    ASSERT_TRUE(until([&] { return stored("dozi_tutorials_enabled") == false; }));
    EXPECT_TRUE(until([&] { return stored("has_seen_tour") == true; }));
    EXPECT_EQ(tour->spotlight(), nullptr);
    EXPECT_EQ(tour->skipEntry(), nullptr);
    EXPECT_EQ(ended, 1);
    // The tutorials flag outranks a request, so asking for the tour again does nothing while it is
    // off.
    container->notifier(tourRequestProvider).request();
    EXPECT_FALSE(until([&] { return tour->phase().kind != Kind::Idle; }, 100));
}

// Skipping or ending the tour while the store refuses to write still ends it, and the person is
// told in one sentence what the refusal means for the next start.
TEST_F(TourFixture, ARefusedWriteOnSkipOrDoneIsSaid) {
    const struct Case {
        const char* name;
        bool skip;
        const char* said;
    } cases[] = {
        {"skip", true,
         "Could not turn the tips off, so they may show again the next time Tambrel starts."},
        {"done", false,
         "Could not remember that you saw the tour, so it may start again the next time Tambrel "
         "starts."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        show({"previous"});
        {
            // The inner block ends the host's life before close() deletes the window it was built
            // on.
            widgets::SnackBarHost host(window.get(), clock);
            ASSERT_TRUE(until([&] { return showing("previous"); }));
            // Refusing starts only once the step is up, so that the writes at the end of the tour
            // are the ones that fail.
            prefs.refuseWrites();
            // With "previous" as the only anchor the first step is also the last, so the next
            // button acts as Done.
            QTest::mouseClick(
                c.skip ? tour->spotlight()->skipButton() : tour->spotlight()->nextButton(),
                Qt::LeftButton);
            // This wait is not given the fake clock, unlike until(), so fake time stands still
            // while the bar is awaited.
            ASSERT_TRUE(tambrel::testing::waitUntil([&] { return host.current() != nullptr; }));
            EXPECT_EQ(host.current()->definition().text.toStdString(), c.said);
            EXPECT_EQ(tour->phase().kind, Kind::Idle);
            EXPECT_EQ(tour->spotlight(), nullptr);
            // `prefs` serves the next case too, so writing is allowed again before close() flushes
            // it.
            prefs.refuseWrites(false);
        }
        close();
    }
}

TEST_F(TourFixture, TurningTheTutorialsOffMidTourStopsItUnseen) {
    open();
    show({"previous", "picker"});
    ASSERT_TRUE(until([&] { return showing("previous"); }));
    // runTask() sees the write through before the test goes on; its result is not needed.
    static_cast<void>(
        testing::runTask(container->notifier(doziTutorialsEnabledProvider).set(false)));
    ASSERT_TRUE(until([&] { return tour->phase().kind == Kind::Idle; }));
    EXPECT_EQ(tour->spotlight(), nullptr);
    EXPECT_EQ(tour->skipEntry(), nullptr);
    EXPECT_EQ(tour->barrier(), nullptr);
    EXPECT_EQ(ended, 1);
    // Unlike a skip, switching the tutorials off elsewhere does not count as having seen the tour,
    // so the key stays unwritten.
    EXPECT_EQ(stored("has_seen_tour"), std::nullopt);
}

TEST_F(TourFixture, ADialogPausesTheStepAndClosingItResumesTheTextWhereItWas) {
    open();
    show({"previous", "picker"});
    // Only this test opens a dialog, so only it builds the watcher, and does so before the dialog
    // shows.
    new ModalOverlayWatcher(*container, window.get());
    ASSERT_TRUE(until([&] { return showing("previous"); }));
    QTest::mouseClick(tour->spotlight()->nextButton(), Qt::LeftButton);
    ASSERT_TRUE(until([&] { return showing("picker"); }));
    // Part of the text typed, one character every 28 ms.
    ASSERT_TRUE(until([&] { return tour->shared().revealed() >= 10; }));
    QDialog dialog(window.get());
    // show() returns at once, where exec() would run its own loop and leave the fake clock
    // standing.
    dialog.show();
    const int64_t opened = clock.nowMs();
    ASSERT_TRUE(until([&] { return tour->phase().kind == Kind::Paused; }));
    // The pause comes with the next look, so one interval is the longest the spotlight may stay
    // over an open dialog.
    EXPECT_LE(clock.nowMs() - opened, GuidedTour::kPollMs);
    EXPECT_EQ(tour->phase().index, 1);
    EXPECT_EQ(tour->spotlight(), nullptr);
    EXPECT_EQ(tour->skipEntry(), nullptr);
    // Read only after the pause, as characters go on appearing between the dialog's opening and
    // the look that notices it.
    const int kept = tour->shared().revealed();
    EXPECT_GE(kept, 10);
    // Paused, nothing types on.
    clock.advance(500);
    testing::drainEvents();
    EXPECT_EQ(tour->shared().revealed(), kept);
    dialog.hide();
    ASSERT_TRUE(until([&] { return showing("picker"); }));
    // A few characters may appear before until() notices the step, so the count is held to a
    // range. Starting over from nothing would fall below `kept`, which is at least 10; showing the
    // whole text at once would overshoot.
    EXPECT_GE(tour->shared().revealed(), kept);
    EXPECT_LT(tour->shared().revealed(), kept + 10);
}

TEST_F(TourFixture, LeftOnTheFirstStepPausesAtItAndTheNextLookShowsItAgain) {
    open();
    show({"previous", "picker"});
    ASSERT_TRUE(until([&] { return showing("previous"); }));
    ASSERT_TRUE(until([&] { return tour->shared().revealed() >= 5; }));
    QTest::keyClick(tour->spotlight()->nextButton(), Qt::Key_Left);
    // Checked without waiting: the key handler itself sets the pause. The step is not lost,
    // because the next look treats it like one whose dialog has closed and shows it again.
    EXPECT_EQ(tour->phase().kind, Kind::Paused);
    EXPECT_EQ(tour->phase().index, 0);
    const int kept = tour->shared().revealed();
    ASSERT_TRUE(until([&] { return showing("previous"); }));
    EXPECT_GE(tour->shared().revealed(), kept);
    QTest::keyClick(tour->spotlight()->nextButton(), Qt::Key_Right);
    ASSERT_TRUE(until([&] { return showing("picker"); }));
}

TEST_F(TourFixture, TheMascotStandsBesideTheTargetWithoutCoveringIt) {
    open();
    show({"previous"});
    ASSERT_TRUE(until([&] { return showing("previous"); }));
    const auto& placed = tour->spotlight()->mascot()->placement();
    ASSERT_TRUE(placed.has_value());
    // The target and the bubble are optional in the shared state and are dereferenced only because
    // a step is showing.
    const QRectF target = *tour->shared().target();
    EXPECT_FALSE(placed->rect.intersects(target));
    EXPECT_FALSE(placed->rect.intersects(*tour->shared().bubble()));
    EXPECT_TRUE(tour->spotlight()->hole().contains(target));
    // The mouth moves while the text types and rests once it is all there.
    auto* text = tour->spotlight()->findChild<TypewriterText*>();
    ASSERT_NE(text, nullptr);
    // Remembers whether the mouth was open at some point, since by the end it is shut again. The
    // predicate runs every 10 ms, too often to miss an open spell of 90 ms.
    bool opened = false;
    EXPECT_TRUE(until([&] {
        opened = opened || tour->shared().mouthOpen();
        return text->shownCount() == text->characterCount();
    }));
    EXPECT_TRUE(opened);
    EXPECT_FALSE(tour->shared().mouthOpen());
}

TEST_F(TourFixture, TheBubbleIsTheWindowLess64WithinItsBounds) {
    // The width is the window's less 64, held between 160 and 320: 200 gives 136 and is raised to
    // 160, 300 gives 236 and stays, 900 gives 836 and is cut to 320. 224 and 384 hit the two
    // bounds exactly.
    struct Case {
        int windowWidth;
        int bubbleWidth;
    } cases[] = {{200, 160}, {224, 160}, {300, 236}, {384, 320}, {900, 320}};
    open();
    show({"previous"});
    ASSERT_TRUE(until([&] { return showing("previous"); }));
    for (const Case& c : cases) {
        // The step stays up throughout, so this also checks that the overlay and the bubble follow
        // a resize.
        window->resize(c.windowWidth, 700);
        testing::drainEvents();
        EXPECT_EQ(tour->spotlight()->bubble()->width(), c.bubbleWidth) << c.windowWidth;
        EXPECT_EQ(tour->spotlight()->size(), window->size()) << c.windowWidth;
    }
}

// ---- The typewriter on its own ---------------------------------------------------------------

class TypewriterTest : public ::testing::Test {
protected:
    // The look notifier is shared by the whole process, so a test that turned reduced motion on
    // must not leave it on for the next.
    void TearDown() override { widgets::lookNotifier().setReducedMotion(false); }
    testing::FakeClock clock;
    // Carries the count of shown characters and the mouth between typewriters. The tests make
    // their typewriters as locals, which end before it does.
    TourShared shared;
};

TEST_F(TypewriterTest, TypesOneCharacterEvery28MsAndTheMouthFlipsEvery90) {
    TypewriterText text(clock, &shared, QStringLiteral("0123456789"));
    text.show();
    int flips = 0;
    QObject::connect(&shared, &TourShared::mouthChanged, [&] { ++flips; });
    // One millisecond short of the first character, to pin the edge: 27 ms shows none, 28 ms shows
    // one.
    clock.advance(27);
    EXPECT_EQ(text.shownCount(), 0);
    clock.advance(1);
    EXPECT_EQ(text.shownText(), QStringLiteral("0"));
    // Nine more intervals of 28 ms, which makes 280 ms in all and the tenth character.
    clock.advance(252);
    EXPECT_EQ(text.shownCount(), 10);
    EXPECT_FALSE(text.typing());
    // Three flips at 90, 180 and 270 ms, then shut at the end.
    EXPECT_EQ(flips, 4);
    EXPECT_FALSE(shared.mouthOpen());
    EXPECT_EQ(text.accessibleName(), QStringLiteral("0123456789"));
}

TEST_F(TypewriterTest, CombinedCharactersAreRevealedWhole) {
    // A family emoji of seven code points, an e with a combining accent, a flag.
    const QString family = QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    const QString accented = QString::fromUtf8("e\u0301");
    const QString flag = QString::fromUtf8("\U0001F1EB\U0001F1F7");
    // The three pieces are 8, 2 and 4 UTF-16 units long, yet count as three characters. Typing by
    // unit would show half a surrogate pair, or the e before its accent.
    TypewriterText text(clock, &shared, family + accented + flag);
    text.show();
    EXPECT_EQ(text.characterCount(), 3);
    clock.advance(28);
    EXPECT_EQ(text.shownText(), family);
    clock.advance(28);
    EXPECT_EQ(text.shownText(), family + accented);
}

TEST_F(TypewriterTest, ReducedMotionOrAnEmptyTextShowsAllAtOnceWithTheMouthShut) {
    {
        // The block ends this typewriter before the next one takes up the same shared state.
        TypewriterText empty(clock, &shared, QString());
        empty.show();
        EXPECT_EQ(empty.characterCount(), 0);
        EXPECT_FALSE(empty.typing());
        EXPECT_FALSE(shared.mouthOpen());
    }
    // Set before the typewriter is made, so it has the whole text from the start and no typing to
    // cut short.
    widgets::lookNotifier().setReducedMotion(true);
    TypewriterText text(clock, &shared, QStringLiteral("All at once"));
    text.show();
    EXPECT_EQ(text.shownText(), QStringLiteral("All at once"));
    EXPECT_FALSE(text.typing());
    clock.advance(500);
    EXPECT_FALSE(shared.mouthOpen());
}

// The columns of `shown` that differ from `base`.
std::vector<int> changedColumns(const QImage& base, const QImage& shown) {
    std::vector<int> columns;
    for (int x = 0; x < std::min(base.width(), shown.width()); ++x) {
        for (int y = 0; y < std::min(base.height(), shown.height()); ++y) {
            if (base.pixel(x, y) != shown.pixel(x, y)) {
                columns.push_back(x);
                // One differing pixel is enough, so each column is listed once. They come out in
                // ascending order, which lets a caller take the first and last entries as the left
                // and right edges.
                break;
            }
        }
    }
    return columns;
}

// While typing, a caret stands right after the last shown character whenever the blinking flag
// is up, and nowhere else; a finished text keeps none.
TEST_F(TypewriterTest, ACaretBlinksAfterTheLastShownCharacterWhileTyping) {
    TypewriterText text(clock, &shared, QStringLiteral("0123456789"));
    text.resize(300, 40);
    text.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&text));
    // At 90 ms three characters stand (28, 56 and 84 ms) and the first flip has just opened the
    // mouth, which is also the caret's flag.
    clock.advance(90);
    ASSERT_EQ(text.shownCount(), 3);
    ASSERT_TRUE(shared.mouthOpen());
    const QImage lit = text.grab().toImage();
    // Shutting the mouth by hand leaves the clock and the text as they were, so the two pictures
    // can differ in the caret alone.
    shared.setMouthOpen(false);
    const QImage dark = text.grab().toImage();
    const std::vector<int> caret = changedColumns(dark, lit);
    ASSERT_FALSE(caret.empty());
    // The caret belongs where the three shown characters end. The bounds leave a pixel before that
    // for rounding and three after it for the caret's own width.
    const int after = qRound(QFontMetricsF(text.font()).horizontalAdvance(QStringLiteral("012")));
    EXPECT_GE(caret.front(), after - 1);
    EXPECT_LE(caret.back(), after + 3);

    // It blinks back on at the next flip, one character further on.
    clock.advance(90);
    ASSERT_TRUE(shared.mouthOpen());
    EXPECT_FALSE(changedColumns(dark, text.grab().toImage()).empty());
    clock.advance(500);
    ASSERT_FALSE(text.typing());
    const QImage done = text.grab().toImage();
    shared.setMouthOpen(true);
    shared.setMouthOpen(false);
    EXPECT_TRUE(changedColumns(done, text.grab().toImage()).empty());
}

// Under reduced motion the text stands whole at once and no caret ever shows.
TEST_F(TypewriterTest, UnderReducedMotionNoCaretShows) {
    widgets::lookNotifier().setReducedMotion(true);
    TypewriterText text(clock, &shared, QStringLiteral("All at once"));
    text.resize(300, 40);
    text.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&text));
    const QImage first = text.grab().toImage();
    // Six ticks cover 540 ms, well past the 308 ms that typing these 11 characters would take, and
    // each check falls where a flip would have shown a caret.
    for (int tick = 0; tick < 6; ++tick) {
        clock.advance(90);
        EXPECT_FALSE(shared.mouthOpen());
        EXPECT_TRUE(changedColumns(first, text.grab().toImage()).empty()) << tick;
    }
}

TEST_F(TypewriterTest, TheSameTextGoesOnAndANewOneStartsAgain) {
    TypewriterText text(clock, &shared, QStringLiteral("first step"));
    text.show();
    clock.advance(28 * 4);
    // Setting the same text again must not restart it, so the four characters typed in 112 ms
    // stay.
    text.setText(QStringLiteral("first step"));
    EXPECT_EQ(text.shownCount(), 4);
    // A new typewriter for the same step goes on from the shared count.
    TypewriterText again(clock, &shared, QStringLiteral("first step"));
    again.show();
    EXPECT_EQ(again.shownCount(), 4);
    // Out of sight, nothing types.
    text.hide();
    again.hide();
    clock.advance(28 * 4);
    EXPECT_EQ(again.shownCount(), 4);
    // Only a different text sets the count back to 0, even while the widget is hidden.
    text.setText(QStringLiteral("second step"));
    EXPECT_EQ(text.shownCount(), 0);
}

}  // namespace
}  // namespace tambrel::onboarding::ui

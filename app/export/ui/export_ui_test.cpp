/*
 * Drives the action history page, the undo tile, the data file notices and their wording through
 * real widgets, mostly by clicking buttons and comparing the texts that result. The history tests
 * share a fixture that supplies the undo stack, the container and the clock, and they put a page
 * under a root widget that gets the container before it is shown. The widgets react through the
 * event loop, so a test acts, lets the loop run with settle or waitFor, and then reads what is on
 * screen. Tests that undo or redo install an applier first, and its answer decides whether a step
 * counts as applied.
 */
#include <gtest/gtest.h>

#include <QtCore/QDeadlineTimer>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <algorithm>
#include <atomic>

#include "core/async/shared_result.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/ui/container_lookup.h"
#include "export/ui/action_history_page.h"
#include "export/ui/data_file_notice_overlay.h"
#include "export/ui/storage_problem_notice.h"
#include "export/ui/undo_history_tile.h"
#include "history/history_test_support.h"
#include "online/integration_secrets.h"
#include "persistence/graph_persistence.h"
#include "pluralkit/pk_tokens.h"
#include "shell/theme_data.h"
#include "systems/systems_test_support.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"
#include "widgets/emoji_aware_text.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/snack_bar.h"

namespace tambrel::exporting::ui {
namespace {

using persistence::GraphLoadFailure;
using persistence::GraphLoadFailureKind;
using tambrel::testing::runTask;

// Several passes, since handling one event can post another, such as a rebuild queued by a click.
// Outside a running event loop processEvents does not carry out deferred deletes, so a widget
// given to deleteLater still exists afterwards.
void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// Runs the event loop until `done` holds or ten seconds have passed.
bool waitFor(const std::function<bool()>& done) {
    QDeadlineTimer deadline(10000);
    // The condition is tested before the deadline, so one that already holds succeeds without
    // handling a single event.
    while (!done()) {
        if (deadline.hasExpired()) return false;
        // The 10 ms limit makes the loop come back to the condition even while events keep
        // arriving. The call returns at once when nothing is pending, so this polls and does not
        // sleep.
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The address is one letter 64 times over, so the letter stands for the system: 'a' gives the
// short id aaaaaaaa, and two failures with the same letter belong to the same system.
GraphLoadFailure failure(GraphLoadFailureKind kind, char fill) {
    return GraphLoadFailure{kind, std::string(64, fill), "detail", 3};
}

// One string for each card, in the overlay's own order, so a single comparison checks the number
// of cards, their order and both labels.
std::vector<std::string> shown(const DataFileNoticeOverlay& overlay) {
    std::vector<std::string> out;
    for (StorageProblemNotice* card : overlay.cards()) {
        out.push_back(card->titleLabel()->text().toStdString() + " | " +
                      card->systemLabel()->text().toStdString());
    }
    return out;
}

TEST(DataFileNoticeOverlay, OneCardPerSystemUntilDismissed) {
    QTemporaryDir dir;
    persistence::GraphPersistenceOptions options;
    options.supportDirectory = dir.path();
    auto persistence = std::make_shared<persistence::GraphPersistence>(options);
    QWidget root;
    root.resize(800, 600);
    DataFileNoticeOverlay overlay(persistence, &root);
    root.show();
    EXPECT_TRUE(overlay.cards().empty());
    EXPECT_FALSE(overlay.isVisible());

    // System 'a' is recorded twice. It must get one card, with the text of the later kind,
    // Malformed, and that card stands below the one for 'b'.
    persistence->loadFailures().record(failure(GraphLoadFailureKind::Unreadable, 'a'));
    persistence->loadFailures().record(failure(GraphLoadFailureKind::Foreign, 'b'));
    persistence->loadFailures().record(failure(GraphLoadFailureKind::Malformed, 'a'));
    settle();
    EXPECT_EQ(shown(overlay),
              (std::vector<std::string>{"That file belongs to another system | System bbbbbbbb",
                                        "Could not understand your data file | System aaaaaaaa"}));
    EXPECT_TRUE(overlay.isVisible());
    // The overlay may take only the room its cards need: under a root 600 high it has to stay
    // below 300.
    EXPECT_LT(overlay.height(), root.height() / 2);

    overlay.cards()[0]->dismissButton()->click();
    settle();
    EXPECT_EQ(shown(overlay),
              (std::vector<std::string>{"Could not understand your data file | System aaaaaaaa"}));
    // Dismissing takes the failure out of the shared record as well as off the screen: two systems
    // had failed, and one failure is left.
    EXPECT_EQ(persistence->loadFailures().failures().size(), 1u);
    overlay.cards()[0]->dismissButton()->click();
    settle();
    EXPECT_TRUE(overlay.cards().empty());
    EXPECT_FALSE(overlay.isVisible());
}

TEST(StorageProblemNotice, TextsByKind) {
    const struct {
        GraphLoadFailureKind kind;
        const char* explanation;  // how the explanation starts
    } cases[] = {
        {GraphLoadFailureKind::Unreadable, "The file is still there and has not been changed."},
        {GraphLoadFailureKind::Malformed, "The file is still there and has not been changed."},
        {GraphLoadFailureKind::Foreign, "The file is still there and has not been changed."},
        // What happened and what the user can do about it.
        {GraphLoadFailureKind::IdentityCollision,
         "Two systems on this device claim to be the same system. Nothing was deleted."}};
    for (const auto& c : cases) {
        StorageProblemNotice card(failure(c.kind, 'c'), [] {});
        // The card itself is not shown in this test, so isVisible would be false whatever the
        // label's state. isVisibleTo asks whether the label would appear if the card did.
        EXPECT_TRUE(card.explanationLabel()->isVisibleTo(&card));
        EXPECT_TRUE(card.explanationLabel()->text().startsWith(c.explanation))
            << card.explanationLabel()->text().toStdString();
        EXPECT_EQ(card.dismissButton()->toolTip(), "Dismiss");
        // It leads with the mark of a failure, in the error colour.
        const QLabel* mark = card.findChild<QLabel*>(QStringLiteral("storageProblemMark"));
        ASSERT_NE(mark, nullptr);
        // Two images are equal only when size, pixel ratio and colour agree, so the expected one
        // is made with the mark's own width and the card's ratio.
        const QPixmap expected = widgets::iconPixmap(
            widgets::IconKind::ErrorOutline, widgets::toQColor(widgets::currentThemeLook().danger),
            mark->width(), card.devicePixelRatioF());
        EXPECT_EQ(mark->pixmap().toImage(), expected.toImage());
    }
    GraphLoadFailure shortHex = failure(GraphLoadFailureKind::Unreadable, 'd');
    // An address shorter than the usual eight characters is its own short id.
    shortHex.addressHex = "abc";
    EXPECT_EQ(failureShortId(shortHex), "abc");
}

// A collision names the system by the name the user gave it, beside its short id.
TEST(StorageProblemNotice, ACollisionNamesTheSystem) {
    GraphLoadFailure named = failure(GraphLoadFailureKind::IdentityCollision, 'e');
    named.systemName = "Example";
    StorageProblemNotice card(named, [] {});
    EXPECT_TRUE(card.explanationLabel()->text().startsWith(
        QStringLiteral("Two systems on this device claim to be “Example”.")))
        << card.explanationLabel()->text().toStdString();
    EXPECT_TRUE(card.explanationLabel()->text().contains(QStringLiteral("Settings → Systems")));
    EXPECT_EQ(failureSystemLine(named), QStringLiteral("System “Example” (eeeeeeee)"));
    // With no name recorded the line falls back to the bare short id, without quotes or brackets.
    EXPECT_EQ(failureSystemLine(failure(GraphLoadFailureKind::Unreadable, 'e')),
              QStringLiteral("System eeeeeeee"));
}

// Ages are cut down to whole units and not rounded: 3599 seconds is 59m although it is one second
// short of an hour, and 49 hours is 2d. Anything under a minute is "just now".
TEST(RelativeAgeLabel, TruncatesIntoUnits) {
    // One second in microseconds, the unit both arguments are given in.
    constexpr int64_t s = 1'000'000;
    const struct {
        int64_t age;
        const char* text;
    } cases[] = {{0, "just now"},           {59 * s, "just now"},     {60 * s, "1m ago"},
                 {3599 * s, "59m ago"},     {3600 * s, "1h ago"},     {23 * 3600 * s, "23h ago"},
                 {24 * 3600 * s, "1d ago"}, {49 * 3600 * s, "2d ago"}};
    for (const auto& c : cases) {
        // The first argument is the moment of the action and the second is the present. Starting
        // at 1000 seconds shows that the difference counts, not the absolute time.
        EXPECT_EQ(relativeAgeLabel(1'000 * s, 1'000 * s + c.age).toStdString(), c.text) << c.age;
    }
}

// Gives these tests a suite name of their own; the stack, the container and the clock come from
// the base.
class ActionHistoryUi : public history::testing::HistoryFixture {};

TEST_F(ActionHistoryUi, UndoThroughARowThenRedoAndTheTileFollows) {
    std::vector<std::string> applied;
    // Writes down each step the stack asks for, in order, and reports success, so the walk runs on
    // to the row that was pressed.
    stack()->setApplier([&](history::HistoryEntryPtr entry, bool isUndo) -> QCoro::Task<bool> {
        applied.push_back((isUndo ? "undo " : "redo ") + entry->label());
        co_return true;
    });
    stack()->push(history::testing::nodeEntry("first"));
    stack()->push(history::testing::nodeEntry("second"));
    stack()->push(history::testing::nodeEntry("third"));

    QWidget root;
    tambrel::ui::setContainerOf(&root, container.get());
    auto* page = new ActionHistoryPage(&root);
    auto* tile = new UndoHistoryTile(&root);
    root.resize(480, 900);
    page->resize(480, 800);
    root.show();
    settle();
    EXPECT_EQ(tile->subtitleText(), "3 undoable");
    auto texts = [&] {
        std::vector<std::string> out;
        for (QPushButton* b : page->rowButtons()) out.push_back(b->text().toStdString());
        return out;
    };
    // The newest entry is on top, and the number is how many steps the row's button takes. To undo
    // "first", the two newer entries have to be undone before it, hence ×3.
    EXPECT_EQ(texts(), (std::vector<std::string>{"UNDO", "UNDO ×2", "UNDO ×3"}));

    page->rowButtons()[1]->click();  // "second" and the newer "third"
    settle();
    EXPECT_EQ(applied, (std::vector<std::string>{"undo third", "undo second"}));
    // The two rewound entries now stand above the one still applied. The top row, "third", needs
    // two redos, because "second" has to come back before it.
    EXPECT_EQ(texts(), (std::vector<std::string>{"REDO ×2", "REDO", "UNDO"}));
    EXPECT_EQ(tile->subtitleText(), "1 undoable · 2 rewound");
    ASSERT_NE(page->findChild<QWidget*>("syncPausedBanner"), nullptr);
    // The banner leads with a pause mark.
    auto* pausedIcon = page->findChild<QLabel*>("syncPausedIcon");
    ASSERT_NE(pausedIcon, nullptr);
    EXPECT_EQ(pausedIcon->pixmap().toImage(),
              widgets::iconPixmap(widgets::IconKind::Pause,
                                  widgets::toQColor(widgets::currentThemeLook().textSecondary), 20,
                                  pausedIcon->devicePixelRatioF())
                  .toImage());

    page->rowButtons()[1]->click();  // the older rewound step only
    settle();
    EXPECT_EQ(applied.back(), "redo second");
    // Distances count from the current state both ways: "third" is one redo away, "second" one
    // undo and "first" two.
    EXPECT_EQ(texts(), (std::vector<std::string>{"REDO", "UNDO", "UNDO ×2"}));

    page->findChild<QPushButton*>("resumeSyncButton")->click();
    settle();
    EXPECT_FALSE(stack()->syncPaused());
    // findChild searches the object tree, so a banner that was merely hidden would still be found:
    // it has to leave the page.
    EXPECT_EQ(page->findChild<QWidget*>("syncPausedBanner"), nullptr);
}

// With PluralKit linked, RESUME asks first; only "Resume sync" lifts the pause.
TEST_F(ActionHistoryUi, ResumeAsksFirstWhenPluralKitIsLinked) {
    stack()->setApplier(
        [](history::HistoryEntryPtr, bool) -> QCoro::Task<bool> { co_return true; });
    stack()->push(history::testing::nodeEntry("first"));
    // A PluralKit token stored for one system, in the process's token store.
    tambrel::testing::MemoryPreferences prefs;
    prefs.open();
    MemorySecureStorage keyring;
    const std::string key = systems::testing::address(1).key();
    // The stored value is a JSON object from a system's address key to its token, so this one
    // entry links one system. It is in the storage before IntegrationSecrets is built over it.
    runTask(
        keyring.write(std::string(pluralkit::kPkTokensByAddressKey), Json{{key, "tok"}}.dump()));
    container->notifier(online::integrationSecretsProvider)
        .set(std::make_shared<online::IntegrationSecrets>(keyring, *prefs, clock,
                                                          "https://sync.test/projection"));
    QWidget root;
    tambrel::ui::setContainerOf(&root, container.get());
    auto* page = new ActionHistoryPage(&root);
    root.resize(480, 900);
    page->resize(480, 800);
    root.show();
    settle();
    page->rowButtons()[0]->click();
    settle();
    // The undo just clicked has to have paused sync, or the loop below would find nothing to
    // resume.
    ASSERT_TRUE(stack()->syncPaused());
    // The order of the answers matters. "Keep paused" leaves the pause in place, so the second
    // round can press the same button again; the other way round there would be no pause left to
    // ask about.
    for (const char* answer : {"Keep paused", "Resume sync"}) {
        page->findChild<QPushButton*>("resumeSyncButton")->click();
        settle();
        auto* box = root.window()->findChild<QMessageBox*>("resumeSyncConfirmation");
        ASSERT_NE(box, nullptr) << answer;
        EXPECT_TRUE(box->informativeText().startsWith(
            "Background PluralKit sync is paused while undo history is active."));
        // The buttons are matched by their text, so a changed wording leaves the question
        // unanswered and the check after the loop fails for "Resume sync".
        for (QAbstractButton* b : box->buttons()) {
            if (b->text() == QString::fromUtf8(answer)) b->click();
        }
        settle();
        // True is expected after the first answer and false after the second.
        EXPECT_EQ(stack()->syncPaused(), std::string(answer) == "Keep paused") << answer;
    }
}

// The message after a walk names the entries it applied, and where and why it stopped short.
TEST(HistoryWalkMessage, NamesWhatTheWalkDidAndWhyItStopped) {
    using End = history::HistoryWalk::End;
    // "first" is the oldest entry and serves as the pressed row in all cases below; the other two
    // are newer and lie between it and the current state.
    const history::HistoryEntryPtr a = history::testing::nodeEntry("first");
    const history::HistoryEntryPtr b = history::testing::nodeEntry("second");
    const history::HistoryEntryPtr c = history::testing::nodeEntry("third");
    // One applied entry is named, while two or more are only counted. When the walk ends early, a
    // second sentence names the entry it did not reach or the one that failed.
    const struct {
        std::vector<history::HistoryEntryPtr> applied;
        End end;
        history::HistoryEntryPtr failed;
        bool isUndo;
        const char* text;
    } cases[] = {
        {{c}, End::ReachedTarget, nullptr, true, "Undid: third"},
        {{c}, End::ReachedTarget, nullptr, false, "Restored: third"},
        {{c, b, a}, End::ReachedTarget, nullptr, true, "Undid 3 actions"},
        {{a, b}, End::ReachedTarget, nullptr, false, "Restored 2 actions"},
        // Stopped early: the one entry undone is the newest, not the row's.
        {{c},
         End::EditMadeMeanwhile,
         nullptr,
         true,
         "Undid: third. Stopped before “first”: an edit was made meanwhile."},
        {{c, b},
         End::EditMadeMeanwhile,
         nullptr,
         true,
         "Undid 2 actions. Stopped before “first”: an edit was made meanwhile."},
        {{c},
         End::EditMadeMeanwhile,
         nullptr,
         false,
         "Restored: third. Stopped before “first”: an edit was made meanwhile."},
        {{c},
         End::ListChanged,
         nullptr,
         true,
         "Undid: third. Stopped before “first”: the history changed meanwhile."},
        {{},
         End::TargetMissing,
         nullptr,
         true,
         "Nothing undone: “first” is no longer in the undo list."},
        {{},
         End::TargetMissing,
         nullptr,
         false,
         "Nothing redone: “first” is no longer in the redo list."},
        {{}, End::Failed, a, true, "Couldn't undo: first"},
        {{c}, End::Failed, b, true, "Undid: third. Couldn't undo: second"},
        {{}, End::Failed, b, false, "Couldn't redo: second"},
    };
    for (const auto& row : cases) {
        // The walk is filled in by hand, so the wording is tested without a stack or a page.
        history::HistoryWalk walk;
        walk.applied = row.applied;
        walk.end = row.end;
        walk.failedEntry = row.failed;
        EXPECT_EQ(historyWalkMessage(walk, *a, row.isUndo).toStdString(), row.text) << row.text;
    }
}

// Through the real page: an edit made while the first entry of a walk is applied stops the walk,
// and the message names the entry undone and says why the row's own was not reached. A failure
// part-way names the entry that failed and stays on screen.
TEST_F(ActionHistoryUi, TheMessageNamesWhatTheWalkReallyDid) {
    const struct {
        const char* name;
        bool editMeanwhile;
        const char* refused;  // the applier refuses this entry
        const char* text;
        bool failure;
    } cases[] = {
        {"edit", true, "", "Undid: third. Stopped before “first”: an edit was made meanwhile.",
         false},
        {"failure", false, "second", "Undid: third. Couldn't undo: second", true},
        {"whole", false, "", "Undid 3 actions", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Holds the first step open, which gives the test a moment at which the walk is surely
        // under way and an edit can come in between.
        auto gate = std::make_shared<SharedResult<bool>>();
        int calls = 0;
        const std::string refused = c.refused;
        stack()->setApplier(
            [&calls, gate, refused](history::HistoryEntryPtr entry, bool) -> QCoro::Task<bool> {
                // Only the first step waits at the gate; later ones go straight through.
                if (++calls == 1) (void)co_await *gate;
                // False refuses the step. In the "failure" case "third" passes and "second" is
                // refused, so "first" is not tried. An empty refused matches none of the labels
                // used here.
                co_return entry->label() != refused;
            });
        stack()->push(history::testing::nodeEntry("first"));
        stack()->push(history::testing::nodeEntry("second"));
        stack()->push(history::testing::nodeEntry("third"));

        QWidget root;
        tambrel::ui::setContainerOf(&root, container.get());
        // The root, the snack bar host and the page are new in each case, so a message left from
        // the case before cannot satisfy the wait for this one.
        widgets::SnackBarHost host(&root, clock);
        auto* page = new ActionHistoryPage(&root);
        root.resize(480, 900);
        page->resize(480, 800);
        root.show();
        // Each case's entries go on top of those the cases before it left.
        ASSERT_TRUE(waitFor([&] {
            return page->rowButtons().size() ==
                   stack()->undoView().size() + stack()->redoView().size();
        }));
        // Pushing three fresh entries has emptied the redo list, so the top three rows are undo
        // rows and index 2 is "first", whatever earlier cases left further down.
        page->rowButtons()[2]->click();  // "first", and the two newer ones
        // Once the applier has been called, the walk is waiting at the gate. An edit pushed sooner
        // could come before the walk instead of during it.
        ASSERT_TRUE(waitFor([&] { return calls == 1; }));
        if (c.editMeanwhile) stack()->push(history::testing::nodeEntry("edit"));
        gate->resolve(true);
        ASSERT_TRUE(waitFor([&] { return host.current() != nullptr; }));
        EXPECT_EQ(host.current()->definition().text.toStdString(), c.text);
        // Only a refused entry makes the message a failure; a walk stopped by an edit gives an
        // ordinary one.
        EXPECT_EQ(host.current()->definition().failure, c.failure);
    }
}

// Batch and snapshot rows get icons of their own; a long label stops at four lines with an
// ellipsis; a press on the row (not its button) shows its details; the divider is rule, label,
// rule.
TEST_F(ActionHistoryUi, RowsShowTheirKindExpandOnATapAndClampTheirLabel) {
    stack()->push(std::make_shared<history::testing::SizedEntry>("whole system", 10));
    // Thirty times 17 characters, less the last space, makes 509, far more than four lines hold at
    // this width.
    const std::string longLabel =
        QString(QStringLiteral("renamed a member ")).repeated(30).trimmed().toStdString();
    stack()->push(std::make_shared<history::BatchHistoryEntry>(
        std::vector<history::HistoryEntryPtr>{history::testing::nodeEntry("a"),
                                              history::testing::nodeEntry("b")},
        longLabel, 1'700'000'000'000'000));

    QWidget root;
    tambrel::ui::setContainerOf(&root, container.get());
    auto* page = new ActionHistoryPage(&root);
    root.resize(420, 900);
    page->resize(420, 800);
    root.show();
    settle();
    const auto rows = [&] {
        std::vector<QWidget*> out;
        // Hidden rows are passed over because replaced ones stay in the tree until their deferred
        // deletion.
        for (QWidget* w : page->findChildren<QWidget*>("historyRow")) {
            if (w->isVisible()) out.push_back(w);
        }
        // findChildren follows the object tree, so the rows are sorted by their height on the page
        // to make index 0 the top one.
        std::sort(out.begin(), out.end(), [page](QWidget* a, QWidget* b) {
            return a->mapTo(page, QPoint()).y() < b->mapTo(page, QPoint()).y();
        });
        return out;
    };
    ASSERT_EQ(rows().size(), 2u);
    const auto iconOf = [](QWidget* row) {
        return row->findChild<QLabel*>("historyRowIcon")->pixmap().toImage();
    };
    EXPECT_NE(iconOf(rows()[0]), iconOf(rows()[1]));  // the batch, then the snapshot

    auto* label = rows()[0]->findChild<widgets::EmojiAwareText*>("historyRowLabel");
    ASSERT_NE(label, nullptr);
    const QStringList lines = label->linesAt(label->width());
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines.back().endsWith(QChar(0x2026)));

    // No details before the press, and no separate toggle either: the row itself is what opens and
    // closes them.
    EXPECT_EQ(rows()[0]->findChild<QLabel*>("historyRowDetail"), nullptr);
    EXPECT_EQ(page->findChild<QPushButton*>("historyRowToggle"), nullptr);
    // A point near the row's corner, clear of its button, so the press reaches the row and undoes
    // nothing.
    QTest::mouseClick(rows()[0], Qt::LeftButton, {}, QPoint(4, 4));
    settle();
    // The rows are looked up again after each press, so the test does not rely on the same widget
    // surviving the change.
    ASSERT_EQ(rows().size(), 2u);
    EXPECT_NE(rows()[0]->findChild<QLabel*>("historyRowDetail"), nullptr);
    QTest::mouseClick(rows()[0], Qt::LeftButton, {}, QPoint(4, 4));
    settle();
    EXPECT_EQ(rows()[0]->findChild<QLabel*>("historyRowDetail"), nullptr);

    auto* current = page->findChild<QWidget*>("historyDivider");
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->findChildren<QWidget*>("historyDividerRule").size(), 2);
    EXPECT_EQ(current->findChild<QLabel*>("historyDividerLabel")->text(), "CURRENT STATE");
}

// A row's label is in the look's text colour, also after the look changes under the page.
TEST_F(ActionHistoryUi, RowLabelsFollowALookSwitch) {
    const shell::ThemeData before = widgets::currentThemeData();
    const shell::ThemeData light =
        shell::themeDataForLook(shell::basePaletteFor(shell::ThemeSlot::Light));
    const shell::ThemeData dark =
        shell::themeDataForLook(shell::basePaletteFor(shell::ThemeSlot::Dark));
    widgets::setCurrentThemeData(light);
    stack()->push(history::testing::nodeEntry("create custom field"));
    QWidget root;
    widgets::applyThemeData(root, light);
    tambrel::ui::setContainerOf(&root, container.get());
    auto* page = new ActionHistoryPage(&root);
    root.resize(480, 800);
    page->resize(480, 800);
    root.show();
    settle();
    const auto ink = [&] {
        // Looked up at each call, in case the switch replaces the row. A missing label yields an
        // invalid colour, which equals neither expected one, so the check fails without a null
        // access.
        auto* label = page->findChild<widgets::EmojiAwareText*>("historyRowLabel");
        return label ? label->inkColor() : QColor();
    };
    EXPECT_EQ(ink(), widgets::toQColor(light.look.textPrimary));
    // Only the current theme changes here. The root is not given the dark data, so the label has
    // to follow the switch by itself.
    ASSERT_TRUE(widgets::setCurrentThemeData(dark));
    settle();
    EXPECT_EQ(ink(), widgets::toQColor(dark.look.textPrimary));
    // The current theme is shared by the whole process, so the one found at the start is put back
    // for the tests that follow.
    widgets::setCurrentThemeData(before);
}

// A step that says on which thread it was freed.
class ThreadNotingEntry final : public history::HistoryEntry {
public:
    ThreadNotingEntry(std::string label, std::shared_ptr<std::atomic<QThread*>> freedOn)
        : HistoryEntry(systems::testing::address(0x10), history::systemHistoryPath(),
                       std::move(label), 1'700'000'000'000'000, false),
          m_freedOn(std::move(freedOn)) {}
    // The destructor runs on whichever thread drops the last reference, so this records who freed
    // the step. The atomic is shared with the test and outlives the entry.
    ~ThreadNotingEntry() override { m_freedOn->store(QThread::currentThread()); }
    [[nodiscard]] history::HistoryEntryKind kind() const override {
        return history::HistoryEntryKind::Snapshot;
    }
    [[nodiscard]] int64_t estimatedBytes() const override { return 1; }

protected:
    void appendJson(Json& json) const override { json["priorNodes"] = Json::array(); }

private:
    std::shared_ptr<std::atomic<QThread*>> m_freedOn;
};

// A fresh edit empties the redo list: the rewound step's row leaves the page in the same turn,
// the new rows all stand in its place, and the step, whose last holder was that row, is freed
// on a pool thread (a whole-system step of a large system takes longer than a frame to free).
TEST_F(ActionHistoryUi, ARowLetGoOfLeavesAtOnceAndItsStepIsFreedOffTheUiThread) {
    stack()->setApplier(
        [](history::HistoryEntryPtr, bool) -> QCoro::Task<bool> { co_return true; });
    auto freedOn = std::make_shared<std::atomic<QThread*>>(nullptr);
    stack()->push(history::testing::nodeEntry("kept"));
    // The entry is handed over without keeping a pointer to it: a copy held by the test would keep
    // the step alive and freedOn would stay null.
    stack()->push(std::make_shared<ThreadNotingEntry>("whole system", freedOn));

    QWidget root;
    tambrel::ui::setContainerOf(&root, container.get());
    auto* page = new ActionHistoryPage(&root);
    root.resize(480, 900);
    page->resize(480, 800);
    root.show();
    settle();
    const auto shownRows = [&] {
        std::vector<std::string> out;
        // Searches all widgets of the application, not just the page's children, so a row that was
        // detached from the page but still showed as a window would be caught.
        for (QWidget* w : QApplication::allWidgets()) {
            if (w->objectName() == QLatin1String("historyRow") && w->isVisible()) {
                out.push_back(w->accessibleName().toStdString());
            }
        }
        // Sorted by name, so the comparison says which rows are shown and not in which order.
        std::sort(out.begin(), out.end());
        return out;
    };
    ASSERT_EQ(shownRows(), (std::vector<std::string>{"kept", "whole system"}));
    page->rowButtons()[0]->click();  // UNDO on "whole system"
    ASSERT_TRUE(waitFor([&] { return !stack()->redoView().empty(); }));
    settle();
    ASSERT_EQ(page->rowButtons().front()->text().toStdString(), "REDO");

    stack()->push(history::testing::nodeEntry("fresh edit"));
    settle();
    EXPECT_EQ(shownRows(), (std::vector<std::string>{"fresh edit", "kept"}));
    EXPECT_EQ(page->rowButtons().size(), 2u);
    // Still null: the old row is off the screen, but its deletion is only posted, and until then
    // it holds the step.
    EXPECT_EQ(freedOn->load(), nullptr);  // the old row has not gone yet

    // settle leaves deferred deletes pending, so they are sent by hand. This destroys the old row,
    // which lets go of the step.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The step is freed on another thread, so the moment is not known and has to be waited for.
    ASSERT_TRUE(waitFor([&] { return freedOn->load() != nullptr; }));
    EXPECT_NE(freedOn->load(), QThread::currentThread());
}

TEST_F(ActionHistoryUi, AnEmptyHistorySaysSo) {
    QWidget root;
    tambrel::ui::setContainerOf(&root, container.get());
    auto* page = new ActionHistoryPage(&root);
    auto* tile = new UndoHistoryTile(&root);
    root.show();
    settle();
    EXPECT_NE(page->findChild<QLabel*>("historyEmptyTitle"), nullptr);
    // Above it, a large history mark.
    auto* emptyIcon = page->findChild<QLabel*>("historyEmptyIcon");
    ASSERT_NE(emptyIcon, nullptr);
    EXPECT_EQ(emptyIcon->pixmap().toImage(),
              widgets::iconPixmap(widgets::IconKind::History,
                                  widgets::toQColor(widgets::currentThemeLook().textTertiary), 56,
                                  emptyIcon->devicePixelRatioF())
                  .toImage());
    // With no entries the page has no undo or redo button at all, and the tile says the same in
    // words.
    EXPECT_TRUE(page->rowButtons().empty());
    EXPECT_EQ(tile->subtitleText(), "Nothing to undo yet.");
}

}  // namespace
}  // namespace tambrel::exporting::ui

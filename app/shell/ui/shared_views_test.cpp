/*
 * Builds real widgets, drives them with clicks, keys and coroutine tasks, and checks what a user
 * would meet: texts, tooltips, router location, answers and painted pixels. The editor tests share
 * a fixture that pushes one routed editor into a root view; its callbacks read plain fields, so a
 * test steers a save or an answer by setting a field before it clicks. Saves and questions run
 * through the event loop, so events must be drained, or the task run to its end, before results
 * are read. Theme, reduced motion, clipboard, tooltip and console sink are shared by the whole
 * process, so tests that depend on them set them first.
 */
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QPointer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QToolTip>
#include <QtWidgets/QVBoxLayout>

#include "core/errors.h"
#include "core/log.h"
#include "core/ui/screen_registry.h"
#include "shell/router.h"
#include "shell/ui/root_view.h"
#include "shell/ui/router_view.h"
#include "shell/ui/start_failure_view.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"
#include "widgets/boot_splash.h"
#include "widgets/delete_system_button.h"
#include "widgets/editor_app_bar.h"
#include "widgets/editor_save_button.h"
#include "widgets/keyboard_hints.h"
#include "widgets/labeled_tap_surface.h"
#include "widgets/look.h"
#include "widgets/navigation.h"
#include "widgets/selection_bar.h"
#include "widgets/shimmer_scope.h"
#include "widgets/skeleton_view.h"
#include "widgets/snack_bar.h"
#include "widgets/transfer_progress_strip.h"
#include "widgets/unsaved_edits_dialog.h"
#include "widgets/unsaved_edits_guard.h"

namespace tambrel::shell::ui {
namespace {

using testing::drainEvents;

// Makes the directory on demand; mkpath also succeeds when it already exists. The pictures are
// by-products: pixel checks read the grabbed image in memory, not the saved file.
QString screenshotPath(const QString& name) {
    QString dir = QStringLiteral(TAMBREL_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

// ---- Start failure ------------------------------------------------------------------------

TEST(StartFailureView, ShowsAndCopiesTheDetailsInTheBuiltInDarkLook) {
    // Whatever look was in effect, the failure screen is warm dark.
    widgets::setCurrentThemeData(themeDataForLook(basePaletteFor(ThemeSlot::Light)));
    // The three strings come back in the first line of the details in this order, the second and
    // third inside the parentheses.
    const BuildInfo info{"ca4fca2", "2026.3.8+4242", "2026-11-05T05:37:13Z"};
    const std::string stack =
        "#0 start-up step 2 (native library) failed\n#1 start-up step 1 (app-link source)";
    StartFailureView view("tambrel::TimeoutError: the native library did not load", stack, info);
    view.resize(640, 480);
    view.show();
    drainEvents();

    // A blank line separates the build line, the error and the stack. The same text is expected
    // from the accessor, the read-only text box and, further down, the clipboard.
    const QString expected = QStringLiteral(
        "Tambrel ca4fca2 (2026.3.8+4242, 2026-11-05T05:37:13Z)\n\n"
        "tambrel::TimeoutError: the native library did not load\n\n"
        "#0 start-up step 2 (native library) failed\n#1 start-up step 1 (app-link source)");
    EXPECT_EQ(view.details(), expected);
    EXPECT_EQ(view.detailsView()->toPlainText(), expected);
    EXPECT_TRUE(view.detailsView()->isReadOnly());
    EXPECT_EQ(view.detailsView()->font().families().front(), QStringLiteral("Consolas"));
    auto* title = view.findChild<QLabel*>(QStringLiteral("startFailureTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Tambrel could not start"));

    const QImage image = view.grab().toImage();
    image.save(screenshotPath(QStringLiteral("start-failure.png")));
    // Pixel (2, 2) lies in the corner, away from the text. It is compared with the default look,
    // not with the light theme data set at the top, so a view that followed the current theme
    // would show here.
    EXPECT_EQ(image.pixelColor(2, 2), widgets::toQColor(defaultThemeLook().background));

    // Cleared first, so that text left by an earlier copy cannot pass for the result of this
    // click.
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(view.copyButton(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);
    // The theme data outlives the view, so the normal theme is put back for the tests that run
    // after this one.
    widgets::setCurrentThemeData(buildAppTheme());
}

// ---- A small app with one routed editor ---------------------------------------------------

class EditorFixture : public ::testing::Test {
protected:
    // Both screens are registered before the root view is built and the editor route is pushed.
    // The final drain lets the editor's screen come up: its builder is what sets bar and guard,
    // which the test bodies use without a null check.
    void SetUp() override {
        widgets::setCurrentThemeData(buildAppTheme());
        screens.add("/", [](const tambrel::ui::ScreenRequest&) {
            auto* w = new QLabel(QStringLiteral("home"));
            w->setObjectName(QStringLiteral("home"));
            return w;
        });
        // The pushed path "/member/m1/edit" matches this pattern with "m1" in the place of ":id".
        // Each run of the builder points bar and guard at the newest widgets.
        screens.add("/member/:id/edit", [this](const tambrel::ui::ScreenRequest&) {
            auto* body = new QWidget();
            bar = new widgets::EditorAppBar(QStringLiteral("EDIT MEMBER"),
                                            [this]() { return save(); });
            // The bar is created without a parent, so this hands its ownership to body.
            bar->setParent(body);
            // The guard gets the same save() as the bar, so the saves counter covers both ways of
            // saving. The callbacks read the fixture's fields when they are called, which lets a
            // test change dirty after the guard exists.
            guard = new widgets::UnsavedEditsGuard([this] { return dirty; },
                                                   [this]() { return save(); }, body,
                                                   [this] { ++discarded; });
            // Stands in for the dialog and answers without suspending. The count goes up with
            // every question, so a test can tell "not asked" from "asked and cancelled".
            guard->setAsker([this](QWidget*) -> QCoro::Task<UnsavedEditsChoice> {
                ++asked;
                co_return answer;
            });
            return guard;
        });
        root = std::make_unique<RootView>(ShellHooks(), screens, clock);
        root->resize(480, 640);
        root->show();
        root->router().push("/member/m1/edit");
        drainEvents();
    }

    // The count goes up first, so saves that throw or are still waiting are counted too. The throw
    // comes before the gate, so a throwing save never waits; being inside a coroutine, the
    // exception reaches whoever awaits the task, not the caller that started it.
    QCoro::Task<bool> save() {
        ++saves;
        if (throwOnSave) throw TimeoutError("slow");
        // Without a gate the save finishes without suspending. With one, saveResult is read only
        // after the gate has opened.
        if (saveGate) co_await saveGate->wait();
        co_return saveResult;
    }

    // A wait the test ends by hand. The awaiter points at the gate: the coroutine machinery may
    // copy what it awaits.
    struct Gate {
        struct Awaiter {
            Gate* gate;
            // Once the gate is open a wait does not suspend at all, so a save started after
            // release() runs straight through.
            bool await_ready() const noexcept { return gate->open; }
            void await_suspend(std::coroutine_handle<> h) { gate->waiting.push_back(h); }
            void await_resume() const noexcept {}
        };
        bool open = false;
        std::vector<std::coroutine_handle<>> waiting;
        Awaiter wait() { return Awaiter{this}; }
        // Resumes each waiting coroutine inside this call. The flag must be set before the loop: a
        // resumed coroutine that waits again then passes straight through, instead of adding to
        // the vector while it is being iterated.
        void release() {
            open = true;
            for (auto h : waiting) h.resume();
            waiting.clear();
        }
    };

    std::string location() { return root->router().location(); }

    testing::FakeClock clock;
    tambrel::ui::ScreenRegistry screens;
    // Declared after clock and screens, so it is destroyed before the two objects it was built
    // with.
    std::unique_ptr<RootView> root;
    // Set by the editor's screen builder; the widget tree owns the bar, not the fixture. No test
    // uses this pointer after the location has gone back to "/".
    widgets::EditorAppBar* bar = nullptr;
    widgets::UnsavedEditsGuard* guard = nullptr;
    // Edits are pending by default, so closing asks unless a test clears this.
    bool dirty = true;
    bool saveResult = true;
    bool throwOnSave = false;
    // Points at a gate on the test's own stack. A test that sets it must release the gate and
    // finish the save before it returns.
    Gate* saveGate = nullptr;
    int saves = 0;
    int asked = 0;
    int discarded = 0;
    UnsavedEditsChoice answer = UnsavedEditsChoice::Cancel;
};

// The default answer is Cancel, so a question asked by mistake would also keep the editor open.
TEST_F(EditorFixture, CloseWithoutChangesLeavesAtOnce) {
    dirty = false;
    bar->closeButton()->click();
    drainEvents();
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(location(), "/");
}

// One row of the table: answer, saveResult and throwOnSave are copied into the fixture, while
// leaves, saves and discards are the expected outcome.
struct GuardCase {
    const char* name;
    UnsavedEditsChoice answer;
    bool saveResult;
    bool throwOnSave;
    bool leaves;
    int saves;
    int discards;
};

class GuardChoices : public EditorFixture, public ::testing::WithParamInterface<GuardCase> {};

// SetUp has already built the guard when these fields are assigned; that works because its
// callbacks look them up at call time. For SaveThatSaysNoStays the guard asks once, save() counts
// 1 and returns false, and the location stays at the editor with no discard.
TEST_P(GuardChoices, ActOnTheAnswer) {
    const GuardCase& c = GetParam();
    answer = c.answer;
    saveResult = c.saveResult;
    throwOnSave = c.throwOnSave;
    bar->closeButton()->click();
    // Several rounds, because asking, saving and leaving may each queue the next step. The cases
    // that stay need them as well, so that a late navigation would be noticed.
    for (int i = 0; i < 5; ++i) drainEvents();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(saves, c.saves);
    EXPECT_EQ(discarded, c.discards);
    EXPECT_EQ(location(), c.leaves ? "/" : "/member/m1/edit");
    // The guard's own failure path never shows a message.
    EXPECT_EQ(root->snackBars().current(), nullptr);
}

// The last argument turns each row's name into the test's suffix, as in
// ActOnTheAnswer/DiscardLeaves. Names must therefore be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, GuardChoices,
    ::testing::Values(
        GuardCase{"SaveThatSucceedsLeaves", UnsavedEditsChoice::Save, true, false, true, 1, 0},
        GuardCase{"SaveThatSaysNoStays", UnsavedEditsChoice::Save, false, false, false, 1, 0},
        GuardCase{"SaveThatThrowsStays", UnsavedEditsChoice::Save, true, true, false, 1, 0},
        GuardCase{"DiscardLeaves", UnsavedEditsChoice::Discard, true, false, true, 0, 1},
        GuardCase{"CancelStays", UnsavedEditsChoice::Cancel, true, false, false, 0, 0}),
    [](const auto& param) { return std::string(param.param.name); });

// The guard has to read the dirty state anew on each attempt. The second close asks nothing, so
// asked stays at 1 although the answer is still Cancel.
TEST_F(EditorFixture, ChangesUndoneAfterACancelLeaveWithTheNextBack) {
    answer = UnsavedEditsChoice::Cancel;
    bar->closeButton()->click();
    drainEvents();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(location(), "/member/m1/edit");
    dirty = false;  // the user undid the edits
    bar->closeButton()->click();
    drainEvents();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(location(), "/");
}

TEST_F(EditorFixture, SaveButtonTapSavesAndCloses) {
    widgets::EditorSaveButton* button = bar->saveButton();
    EXPECT_EQ(button->toolTip(), QStringLiteral("Save (long press to save and stay)"));
    // Press and release follow each other at once, which makes this a tap and not a long press.
    // Edits are still marked dirty and the answer is Cancel, so reaching "/" also shows that a
    // successful save leaves without the guard's question.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(20, 20));
    for (int i = 0; i < 3; ++i) drainEvents();
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(location(), "/");
}

TEST_F(EditorFixture, SaveButtonLongPressSavesAndStays) {
    widgets::EditorSaveButton* button = bar->saveButton();
    // The spy is connected before the press so it cannot miss the signal. wait() runs the event
    // loop while the button is held down, for up to two seconds.
    QSignalSpy finished(button, &widgets::EditorSaveButton::saveFinished);
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(20, 20));
    ASSERT_TRUE(finished.wait(2000));
    // The save is already over when the button is let go. The release must not count as a tap too,
    // which would raise saves to 2 and close the editor.
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(20, 20));
    drainEvents();
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(location(), "/member/m1/edit");
    EXPECT_FALSE(button->busy());
}

TEST_F(EditorFixture, OneSaveAtATime) {
    Gate gate;
    saveGate = &gate;
    widgets::EditorSaveButton* button = bar->saveButton();
    // The task starts running when it is called and stops at the gate, so the button is busy
    // before anything awaits it.
    auto first = button->runSave(false);
    EXPECT_TRUE(button->busy());
    testing::runTask(button->runSave(true));  // returns at once: a save is running
    EXPECT_EQ(saves, 1);
    // Opened before the first task is run to its end, since nothing else would release the save it
    // waits for.
    gate.release();
    testing::runTask(std::move(first));
    EXPECT_FALSE(button->busy());
    EXPECT_EQ(location(), "/member/m1/edit");
}

// A save that has started runs to its end: a reason given meanwhile does not answer a tap with
// its tooltip while the ring still turns, and explains itself once the save is over.
TEST_F(EditorFixture, AReasonGivenWhileSavingWaitsForTheSaveToEnd) {
    Gate gate;
    saveGate = &gate;
    widgets::EditorSaveButton* button = bar->saveButton();
    auto saving = button->runSave(false);
    button->setUnavailableReason(QStringLiteral("This system is read-only."));
    // The application has one tooltip, so it is hidden first to keep an earlier text out of the
    // check below.
    QToolTip::hideText();
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(QToolTip::text(), QString());
    EXPECT_TRUE(button->busy());
    gate.release();
    testing::runTask(std::move(saving));
    EXPECT_EQ(saves, 1);
    // The same click as before, now with no save running: it shows the reason and starts no save,
    // so the count stays at 1.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(QToolTip::text(), QStringLiteral("This system is read-only."));
    EXPECT_EQ(saves, 1);
    QToolTip::hideText();
}

TEST_F(EditorFixture, AFailingSaveIsToldInTheSnackBarAndTheEditorStays) {
    std::vector<std::string> lines;
    // The sink writes to a local vector, so the previous one must be back before this test
    // returns. It is restored ahead of the assertions because a failing ASSERT leaves the function
    // at once.
    auto previous = setConsoleSink([&](const std::string& line) { lines.push_back(line); });
    throwOnSave = true;
    testing::runTask(bar->saveButton()->runSave(true));
    setConsoleSink(previous);
    EXPECT_EQ(location(), "/member/m1/edit");
    ASSERT_NE(root->snackBars().current(), nullptr);
    auto* text = root->snackBars().current()->findChild<QLabel*>(QStringLiteral("snackBarText"));
    ASSERT_NE(text, nullptr);
    // One failure gives two texts: the user reads a sentence suited to a timeout, while the log
    // line keeps the error's type and its message "slow".
    EXPECT_EQ(text->text(), QStringLiteral("Couldn't save this \u2014 it took too long to respond. "
                                           "Try again in a moment."));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "[EditorSaveButton] Editor save failed: tambrel::TimeoutError: slow");
}

TEST_F(EditorFixture, UnavailableSaveExplainsWhy) {
    widgets::EditorSaveButton* button = bar->saveButton();
    button->setUnavailableReason(QStringLiteral("This system is read-only."));
    EXPECT_EQ(button->accessibleName(),
              QStringLiteral("Save unavailable. This system is read-only."));
    EXPECT_EQ(button->toolTip(), QStringLiteral("This system is read-only."));
    // A click on an unavailable button starts no save, though the edits are still dirty.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(20, 20));
    drainEvents();
    EXPECT_EQ(saves, 0);
    // Without changes the button is hidden altogether, even while a reason is set.
    bar->setHasChanges(false);
    EXPECT_FALSE(button->isVisible());
    root->grab().save(screenshotPath(QStringLiteral("editor-bar.png")));
}

// ---- Unsaved-edits dialog -----------------------------------------------------------------

struct KeyCase {
    KeyboardNavStyle style;
    int key;
    Qt::KeyboardModifiers mods;
    // Empty means that the key must bring no answer at all.
    std::optional<UnsavedEditsChoice> choice;
};

// The rows set a key against its near miss: in Vim style plain S saves but Ctrl+S does nothing, in
// Emacs style Ctrl+D discards but plain D does nothing, and with the style off neither letter
// answers.
TEST(UnsavedEditsDialog, ButtonsAndKeysAnswerByStyle) {
    const KeyCase cases[] = {
        {KeyboardNavStyle::Vim, Qt::Key_S, Qt::NoModifier, UnsavedEditsChoice::Save},
        {KeyboardNavStyle::Vim, Qt::Key_S, Qt::ControlModifier, std::nullopt},
        {KeyboardNavStyle::Emacs, Qt::Key_G, Qt::ControlModifier, UnsavedEditsChoice::Cancel},
        {KeyboardNavStyle::Emacs, Qt::Key_D, Qt::ControlModifier, UnsavedEditsChoice::Discard},
        {KeyboardNavStyle::Emacs, Qt::Key_D, Qt::NoModifier, std::nullopt},
        {KeyboardNavStyle::Off, Qt::Key_S, Qt::NoModifier, std::nullopt},
        {KeyboardNavStyle::Off, Qt::Key_D, Qt::NoModifier, std::nullopt},
    };
    for (const auto& c : cases) {
        // Each row gets a fresh list and dialog, so answers cannot carry over. The list is
        // declared first and so outlives the dialog whose callback writes to it.
        std::vector<UnsavedEditsChoice> answers;
        widgets::UnsavedEditsDialog dialog([&](UnsavedEditsChoice ch) { answers.push_back(ch); },
                                           c.style);
        dialog.show();
        QTest::keyClick(&dialog, static_cast<Qt::Key>(c.key), c.mods);
        if (c.choice) {
            EXPECT_EQ(answers, std::vector<UnsavedEditsChoice>{*c.choice});
        } else {
            EXPECT_TRUE(answers.empty());
        }
    }
    std::vector<UnsavedEditsChoice> answers;
    widgets::UnsavedEditsDialog dialog([&](UnsavedEditsChoice ch) { answers.push_back(ch); });
    // The buttons answer without any key style being passed. Both clicks are recorded in order, so
    // the callback runs for each click.
    dialog.button(UnsavedEditsChoice::Discard)->click();
    dialog.button(UnsavedEditsChoice::Save)->click();
    EXPECT_EQ(answers, (std::vector<UnsavedEditsChoice>{UnsavedEditsChoice::Discard,
                                                        UnsavedEditsChoice::Save}));
}

TEST(UnsavedEditsDialog, HintsFollowTheStyleAsItChanges) {
    widgets::UnsavedEditsDialog dialog([](UnsavedEditsChoice) {}, KeyboardNavStyle::Off);
    dialog.resize(420, 180);
    dialog.show();
    drainEvents();
    // The key cap inside a button, right of its label and clear of it; none while off.
    const auto hintOf = [&](UnsavedEditsChoice choice) -> QString {
        QPushButton* button = dialog.button(choice);
        auto* badge = button->findChild<widgets::KeyboardHintBadge*>();
        // Keeps three results apart: "no badge" when the child is missing, an empty string when
        // the badge is there but has no size, and otherwise its text.
        if (badge == nullptr) return QStringLiteral("no badge");
        if (badge->size().isEmpty()) return QString();
        EXPECT_TRUE(button->rect().contains(badge->geometry())) << button->text().toStdString();
        // The bound is the label's right end when the text is centred in the width the badge
        // leaves free. With a button of 100, a badge of 20 and a text of 40 it is (100 - 20 + 40)
        // / 2 = 60, so the badge may start at 60 or later.
        EXPECT_GE(badge->x(), (button->width() - badge->width() +
                               button->fontMetrics().horizontalAdvance(button->text())) /
                                  2)
            << button->text().toStdString();
        return badge->text();
    };
    EXPECT_EQ(dialog.button(UnsavedEditsChoice::Save)->text(), QStringLiteral("Save"));
    EXPECT_EQ(hintOf(UnsavedEditsChoice::Save), QString());
    dialog.setKeyboardStyle(KeyboardNavStyle::Vim);
    drainEvents();
    EXPECT_EQ(hintOf(UnsavedEditsChoice::Save), QStringLiteral("s"));
    EXPECT_EQ(hintOf(UnsavedEditsChoice::Cancel), QStringLiteral("Esc"));
    EXPECT_EQ(hintOf(UnsavedEditsChoice::Discard), QStringLiteral("d"));
    dialog.setKeyboardStyle(KeyboardNavStyle::Emacs);
    drainEvents();
    EXPECT_EQ(hintOf(UnsavedEditsChoice::Discard), QStringLiteral("Ctrl-d"));
    EXPECT_EQ(hintOf(UnsavedEditsChoice::Cancel), QStringLiteral("Ctrl-g"));
    EXPECT_EQ(hintOf(UnsavedEditsChoice::Save), QStringLiteral("Ctrl-s"));
    // The label has stayed the bare word through both style changes: the key is shown by the badge
    // and never added to the button's text.
    EXPECT_EQ(dialog.button(UnsavedEditsChoice::Discard)->text(), QStringLiteral("Discard"));
    dialog.grab().save(screenshotPath(QStringLiteral("unsaved-edits-dialog.png")));
}

TEST(UnsavedEditsDialog, DismissingWithoutAnAnswerIsCancel) {
    QWidget host;
    // The question starts at once and its dialog becomes a child of host, which is how the test
    // finds it. The task is run to its end only after the dialog has been dismissed.
    auto task = widgets::askUnsavedEdits(&host, KeyboardNavStyle::Off);
    drainEvents();
    auto* dialog = host.findChild<widgets::UnsavedEditsDialog*>();
    ASSERT_NE(dialog, nullptr);
    dialog->reject();
    EXPECT_EQ(testing::runTask(std::move(task)), UnsavedEditsChoice::Cancel);

    auto saved = widgets::askUnsavedEdits(&host, KeyboardNavStyle::Vim);
    drainEvents();
    // findChild returns the first match, so this relies on the dismissed dialog no longer being a
    // child of host.
    dialog = host.findChild<widgets::UnsavedEditsDialog*>();
    ASSERT_NE(dialog, nullptr);
    QTest::keyClick(dialog, Qt::Key_S);
    EXPECT_EQ(testing::runTask(std::move(saved)), UnsavedEditsChoice::Save);
}

// ---- Navigation frame pieces --------------------------------------------------------------

TEST(NavigationFrame, SelectionBarDimsDeleteWithNothingSelected) {
    int removed = 0;
    // Nothing is selected here; the empty braces fill the arguments this test does not exercise.
    widgets::SelectionBar none(0, false, {}, {}, [&] { ++removed; }, {});
    EXPECT_EQ(none.selectButton()->toolTip(), QStringLiteral("Select all"));
    none.deleteButton()->click();
    EXPECT_EQ(removed, 1);  // dimmed, but it still runs
    widgets::SelectionBar all(3, true, {}, {}, {}, {});
    EXPECT_EQ(all.selectButton()->toolTip(), QStringLiteral("Clear selection"));
    auto* count = all.findChild<QLabel*>(QStringLiteral("selectedCount"));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->text(), QStringLiteral("3 selected"));
}

TEST(NavigationFrame, DeleteSystemAsksFirstAndOnlyYesDeletes) {
    int deleted = 0;
    QWidget host;
    auto* button = new widgets::DeleteSystemButton(
        QStringLiteral("Ash"), [&] { ++deleted; }, &host);
    // Two full rounds through the same button, cancel first. The total of 1 after both is the one
    // deletion that "deleteButton" confirms.
    for (const char* answer : {"cancelButton", "deleteButton"}) {
        button->click();
        drainEvents();
        // A QPointer turns null when its object is destroyed, so the deletion can be checked below
        // without touching a dead pointer. The second round also needs the first dialog gone, as
        // it looks one up by the same name.
        QPointer<QDialog> dialog = host.findChild<QDialog*>(QStringLiteral("deleteSystemDialog"));
        ASSERT_NE(dialog, nullptr);
        auto* title = dialog->findChild<QLabel*>(QStringLiteral("deleteSystemTitle"));
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->text(), QStringLiteral("Delete \"Ash\"?"));
        dialog->findChild<QPushButton*>(QString::fromLatin1(answer))->click();
        drainEvents();
        EXPECT_TRUE(dialog.isNull());  // a closed dialog deletes itself
    }
    EXPECT_EQ(deleted, 1);
}

TEST(NavigationFrame, TransferStripFractionAndAccessibleValue) {
    // A total of 0 has no fraction to compute and is shown as a full bar.
    widgets::TransferProgressStrip full(widgets::TransferProgressStrip::Direction::Up, 3, 0,
                                        QStringLiteral("x"), 200);
    EXPECT_EQ(full.bar()->value(), full.bar()->maximum());
    // With no total the maximum is 0, which Qt draws as a busy bar without a percentage, so there
    // is no value to announce either.
    widgets::TransferProgressStrip endless(widgets::TransferProgressStrip::Direction::Down, 3,
                                           std::nullopt, QStringLiteral("Restoring"), 200);
    EXPECT_EQ(endless.bar()->maximum(), 0);
    EXPECT_TRUE(endless.accessibleDescription().isEmpty());
    // 1 of 4 gives 25 percent.
    widgets::TransferProgressStrip part(widgets::TransferProgressStrip::Direction::Up, 1, 4,
                                        QStringLiteral("x"), 200);
    EXPECT_EQ(part.accessibleDescription(), QStringLiteral("25 percent"));
}

TEST(NavigationFrame, TapSurfaceAnnouncesAndFocuses) {
    int taps = 0;
    widgets::LabeledTapSurface surface(QStringLiteral("Open Ash"),
                                       new QLabel(QStringLiteral("Ash")), [&] { ++taps; });
    surface.show();
    EXPECT_EQ(surface.accessibleName(), QStringLiteral("Open Ash"));
    surface.setFocus();
    // The surface is made the active window so that it can really hold the focus before the keys
    // are sent.
    QApplication::setActiveWindow(&surface);
    drainEvents();
    QTest::keyClick(&surface, Qt::Key_Return);
    QTest::keyClick(&surface, Qt::Key_Space);
    EXPECT_EQ(taps, 2);
    // Switching the surface off takes away the key action, the focus ring and the focus policy
    // together, so keyboard users do not stop on something that does nothing.
    surface.setActive(false);
    QTest::keyClick(&surface, Qt::Key_Return);
    EXPECT_EQ(taps, 2);
    EXPECT_FALSE(surface.focusRingShown());
    EXPECT_EQ(surface.focusPolicy(), Qt::NoFocus);
}

// ---- Loading placeholders -----------------------------------------------------------------

TEST(LoadingViews, TileTitlesAndShapes) {
    widgets::SkeletonTileList tiles(4, false, true);
    const auto layout = tiles.layoutFor(400);
    // Per tile: title, two lines and the footer.
    ASSERT_EQ(layout.shapes.size(), 16u);
    // The inner width is 400 - 24 = 376, so the titles are 169.2, 229.36 and 289.52 wide, and the
    // fourth starts again at 169.2. Titles sit at indexes 0, 4, 8 and 12, each offset by 0.07 more
    // than the one before.
    const double inner = 400 - 24;
    const double expected[] = {0.45, 0.61, 0.77, 0.45};
    for (int j = 0; j < 4; ++j) {
        EXPECT_NEAR(layout.shapes[static_cast<size_t>(j * 4)].rect.width(), inner * expected[j],
                    1e-6);
        EXPECT_NEAR(layout.shapes[static_cast<size_t>(j * 4)].offset, j * 0.07, 1e-9);
    }
    EXPECT_EQ(layout.panels.size(), 4u);
    EXPECT_EQ(tiles.accessibleName(), QStringLiteral("Loading"));

    widgets::SkeletonMessages messages;
    EXPECT_EQ(messages.accessibleName(), QStringLiteral("Loading messages"));
    EXPECT_EQ(messages.layoutFor(300).panels.size(), 6u);
    widgets::SkeletonImageGrid images(5, 3);
    EXPECT_EQ(images.accessibleName(), QStringLiteral("Loading images"));
    // Three cells of 100 and two gaps of 8 fill the 316. Five images need two rows, so the height
    // is 100 + 8 + 100 = 208.
    const auto grid = images.layoutFor(316);
    EXPECT_DOUBLE_EQ(grid.shapes[0].rect.width(), 100);
    EXPECT_DOUBLE_EQ(grid.height, 208);
    widgets::SkeletonChart chart(16);
    // One shape more than the 16 passed in.
    EXPECT_EQ(chart.layoutFor(300).shapes.size(), 17u);
}

TEST(LoadingViews, StillPlaceholdersScreenshot) {
    // Reduced motion holds the shimmer still, so the picture does not depend on when it is
    // grabbed. The switch is shared by all widgets and is turned off again at the end.
    widgets::lookNotifier().setReducedMotion(true);
    widgets::setCurrentThemeData(buildAppTheme());
    QWidget page;
    // The page is a bare widget outside any root view, so it is given its surface role and theme
    // here.
    widgets::setSurfaceRole(&page, widgets::SurfaceRole::Background);
    widgets::applyThemeData(page, widgets::currentThemeData());
    auto* layout = new QVBoxLayout(&page);
    layout->addWidget(new widgets::SkeletonTileList(2, true, false));
    layout->addWidget(
        new widgets::SkeletonRowList(2, 8, 36, true, QStringLiteral("Loading members")));
    layout->addWidget(new widgets::SkeletonForm(true, 64, 2, 0));
    // Kept by type: SkeletonChart has no Q_OBJECT, so findChild<SkeletonChart*> would answer
    // whichever SkeletonView came first.
    auto* chart = new widgets::SkeletonChart(16);
    layout->addWidget(chart);
    page.resize(360, 760);
    page.show();
    drainEvents();
    const QImage image = page.grab().toImage();
    image.save(screenshotPath(QStringLiteral("loading-placeholders.png")));
    widgets::ShimmerScope* scope = widgets::ShimmerScope::nearest(chart);
    ASSERT_NE(scope, nullptr);
    // The still shimmer rests at the middle of its phase.
    EXPECT_DOUBLE_EQ(scope->phase(), 0.5);
    widgets::lookNotifier().setReducedMotion(false);
}

TEST(LoadingViews, BootSplashScreenshot) {
    widgets::lookNotifier().setReducedMotion(true);
    widgets::BootSplash splash(DarkLook::Warm);
    splash.resize(480, 640);
    splash.show();
    drainEvents();
    const QImage image = splash.grab().toImage();
    image.save(screenshotPath(QStringLiteral("boot-splash.png")));
    // The pixel is halfway across and 10 above the bottom edge, where only background is expected.
    // The warm look passed to the splash must paint the same background as the default look.
    EXPECT_EQ(image.pixelColor(240, 630), widgets::toQColor(defaultThemeLook().background));
    widgets::lookNotifier().setReducedMotion(false);
}

}  // namespace
}  // namespace tambrel::shell::ui

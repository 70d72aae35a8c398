#include "widgets/snack_bar.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <memory>

#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::widgets {
namespace {

// A window whose central widget hosts the snack bars, as the root view does.
class SnackBars : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<QMainWindow>();
        window->resize(900, 600);
        central = new QWidget(window.get());
        window->setCentralWidget(central);
        host = new SnackBarHost(central, clock);
        window->show();
        tambrel::testing::drainEvents();
    }
    // A sheet as the application opens one: a frameless modal dialog over the window's bottom.
    QDialog* openSheet() {
        auto* sheet = new QDialog(window.get(), Qt::FramelessWindowHint | Qt::Dialog);
        sheet->setModal(true);
        sheet->setGeometry(window->x(), window->y() + 200, window->width(), 400);
        sheet->show();
        tambrel::testing::drainEvents();
        return sheet;
    }

    tambrel::testing::FakeClock clock;
    std::unique_ptr<QMainWindow> window;
    QWidget* central = nullptr;
    SnackBarHost* host = nullptr;
};

TEST_F(SnackBars, AFailureStaysUntilItIsDismissed) {
    showFailureSnackBar(central, QStringLiteral("Couldn't back up — try again."));
    AppSnackBar* bar = host->current();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->definition().persists());
    clock.advance(10 * 60'000);
    ASSERT_EQ(host->current(), bar);
    auto* dismiss = bar->findChild<QPushButton*>(QStringLiteral("snackBarDismiss"));
    ASSERT_NE(dismiss, nullptr);
    EXPECT_EQ(dismiss->text(), QStringLiteral("DISMISS"));
    dismiss->click();
    EXPECT_EQ(host->current(), nullptr);

    // A plain message still goes after its time, and has no dismiss button.
    showAppSnackBar(central, QStringLiteral("Saved"));
    ASSERT_NE(host->current(), nullptr);
    EXPECT_EQ(host->current()->findChild<QPushButton*>(QStringLiteral("snackBarDismiss")), nullptr);
    clock.advance(4000);
    EXPECT_EQ(host->current(), nullptr);

    // A failure with an action of its own shows that action only.
    showFailureSnackBar(central, QStringLiteral("Upload failed."), QStringLiteral("Retry"), [] {});
    ASSERT_NE(host->current(), nullptr);
    EXPECT_EQ(host->current()->findChild<QPushButton*>(QStringLiteral("snackBarDismiss")), nullptr);
    EXPECT_NE(host->current()->findChild<QPushButton*>(QStringLiteral("snackBarAction")), nullptr);
}

// A bar with an action (an undo offer) stays until its action is taken, and its close button
// dismisses it without taking the action.
TEST_F(SnackBars, ABarWithAnActionStaysAndCanBeClosed) {
    int undone = 0;
    showAppSnackBar(central, QStringLiteral("Light theme reset to its defaults"),
                    QStringLiteral("Undo"), [&undone] { ++undone; });
    AppSnackBar* bar = host->current();
    ASSERT_NE(bar, nullptr);
    clock.advance(10 * 60'000);
    ASSERT_EQ(host->current(), bar);
    auto* close = bar->findChild<QToolButton*>(QStringLiteral("snackBarClose"));
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->accessibleName(), QStringLiteral("Dismiss"));
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(host->current(), nullptr);
    EXPECT_EQ(undone, 0);
}

// Work started in a sheet reports through the window's host, and the bar shows over the sheet
// while it is open, then comes back over the window.
TEST_F(SnackBars, AnOpenSheetNeverCoversTheBar) {
    QPointer<QDialog> sheet = openSheet();
    auto* insideSheet = new QPushButton(QStringLiteral("BACK UP"), sheet);
    // Where the sheet's foot would put the bar.
    insideSheet->setGeometry(20, 320, 200, 48);
    insideSheet->show();
    EXPECT_EQ(SnackBarHost::of(insideSheet), host);

    showFailureSnackBar(insideSheet, QStringLiteral("Couldn't reach the server."));
    AppSnackBar* bar = host->current();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->window(), sheet.data());
    EXPECT_TRUE(bar->isVisible());
    // The bar stays until it is read: it leaves the sheet's own controls reachable.
    EXPECT_FALSE(bar->geometry().intersects(insideSheet->geometry()));

    sheet->reject();
    sheet->deleteLater();
    tambrel::testing::drainEvents();
    ASSERT_EQ(host->current(), bar);  // survived the sheet
    EXPECT_EQ(bar->window(), window.get());
    EXPECT_TRUE(bar->isVisible());

    // A sheet that opens over a bar already showing takes it along.
    QPointer<QDialog> later = openSheet();
    tambrel::testing::drainEvents();
    EXPECT_EQ(bar->window(), later.data());
    later->reject();
    delete later;
    tambrel::testing::drainEvents();
    ASSERT_EQ(host->current(), bar);
    EXPECT_EQ(bar->window(), window.get());
}

// What a sheet says and lists is read while the bar shows: the bar floats clear of its text and
// lists as of its controls, and a small question with no free place leaves the bar on the window.
TEST_F(SnackBars, ABarOverASheetLeavesItsTextAndListsToRead) {
    QPointer<QDialog> sheet = openSheet();
    auto* question = new QLabel(QStringLiteral("Delete 2 tags? Undo brings them back."), sheet);
    question->setGeometry(20, 330, 600, 40);
    auto* rows = new QListWidget(sheet);
    rows->addItems({QStringLiteral("Members #2: no id"), QStringLiteral("Groups #1: no name")});
    rows->setGeometry(20, 150, 600, 160);
    question->show();
    rows->show();
    showFailureSnackBar(question, QStringLiteral("Couldn't reach the server."));
    AppSnackBar* bar = host->current();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->window(), sheet.data());
    EXPECT_FALSE(bar->geometry().intersects(question->geometry()));
    EXPECT_FALSE(bar->geometry().intersects(rows->geometry()));
    sheet->reject();
    delete sheet;
    tambrel::testing::drainEvents();

    // A small question whose text fills it: the bar stays on the window below.
    auto* small = new QDialog(window.get(), Qt::FramelessWindowHint | Qt::Dialog);
    small->setModal(true);
    small->setGeometry(window->x(), window->y() + 300, window->width(), 160);
    auto* text = new QLabel(QStringLiteral("Delete 2 tags?"), small);
    text->setGeometry(20, 20, 600, 80);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), small);
    cancel->setGeometry(20, 104, 120, 44);
    QPointer<QDialog> guard(small);
    small->show();
    tambrel::testing::drainEvents();
    EXPECT_EQ(bar->window(), window.get());
    EXPECT_TRUE(bar->isVisible());
    small->reject();
    delete guard;
    tambrel::testing::drainEvents();
}

// On the window the bar floats above what asks to stay clear, however deep it sits, and pays
// no heed to what is hidden, to windows of their own, or to its own parts.
TEST_F(SnackBars, TheBarKeepsClearOfWhatIsShownOnTheWindowOnly) {
    struct Case {
        const char* what;
        bool hiddenBranch;
        bool ownWindow;
        bool floatsAbove;
    };
    const Case cases[] = {
        {"a nested control at the foot", false, false, true},
        {"the same in a hidden branch", true, false, false},
        {"the same in a window of its own", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* branch = new QWidget(central, c.ownWindow ? Qt::Tool : Qt::Widget);
        branch->setGeometry(0, 300, 900, 300);
        auto* middle = new QWidget(branch);
        middle->setGeometry(100, 100, 700, 200);
        auto* control = new QPushButton(QStringLiteral("Done"), middle);
        control->setGeometry(50, 150, 200, 48);  // 550 .. 598 on the window's central widget
        keepClearOfSnackBar(control);
        branch->setVisible(!c.hiddenBranch);
        tambrel::testing::drainEvents();

        showAppSnackBar(central, QStringLiteral("Saved."));
        AppSnackBar* bar = host->current();
        ASSERT_NE(bar, nullptr);
        const int foot = central->height() - bar->height() - 12;
        if (c.floatsAbove) {
            EXPECT_LT(bar->geometry().bottom(), 550);
        } else {
            EXPECT_EQ(bar->y(), foot);
        }
        delete branch;
    }
}

// A sheet too short to hold the bar clear of its controls (a row of actions under a title) leaves
// the bar on the window below, where it still is once the sheet has gone.
TEST_F(SnackBars, ASheetWithNoFreePlaceLeavesTheBarOnTheWindow) {
    auto* sheet = new QDialog(window.get(), Qt::FramelessWindowHint | Qt::Dialog);
    sheet->setModal(true);
    sheet->setGeometry(window->x(), window->y() + 470, window->width(), 130);
    auto* action = new QPushButton(QStringLiteral("Clone"), sheet);
    action->setGeometry(20, 40, 860, 48);
    QPointer<QDialog> guard(sheet);
    sheet->show();
    tambrel::testing::drainEvents();

    showFailureSnackBar(central, QStringLiteral("Could not update the snapshot."));
    tambrel::testing::drainEvents();
    AppSnackBar* bar = host->current();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->window(), window.get());
    EXPECT_NE(sheet->childAt(action->geometry().center()), bar);

    // Opened while the bar shows, such a sheet does not take it along either.
    sheet->reject();
    tambrel::testing::drainEvents();
    sheet->show();
    tambrel::testing::drainEvents();
    EXPECT_EQ(bar->window(), window.get());

    sheet->reject();
    delete guard;
    tambrel::testing::drainEvents();
    ASSERT_EQ(host->current(), bar);
    EXPECT_TRUE(bar->isVisible());
}

}  // namespace
}  // namespace tambrel::widgets

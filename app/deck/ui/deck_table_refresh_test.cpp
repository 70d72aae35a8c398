/*
 * Opens a deck screen in a real window, switches the table to its scroll layout and turns the
 * wheel up at the top of the page, checking how many sync passes are pending after each turn. The
 * layout mode and the sync both come from the fixture's container, so the test stops the sync and
 * sets the mode back to Slide before it ends.
 */
#include <gtest/gtest.h>

#include <QtGui/QWheelEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <memory>

#include "core/preferences/preference_providers.h"
#include "core/ui/container_lookup.h"
#include "deck/staged_front_test_support.h"
#include "deck/ui/deck_screen.h"
#include "fronts/switch_sync.h"
#include "pluralkit/pk_background_sync.h"
#include "table/ui/home_table.h"
#include "table/ui/table_linear_views.h"
#include "table/ui/table_workspace.h"
#include "widgets/snack_bar.h"

namespace tambrel::deck::ui {
namespace {

using deck::testing::runTask;

// Sends one upward turn, an angle delta of 120 with no pixel delta. sendEvent delivers it before
// returning, so the caller can check the result on the next line.
void turnWheelUp(QWidget* target) {
    const QPointF at(target->width() / 2.0, 10);
    QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

// The home deck's table laid out as one page: pulling the page down past its top asks
// PluralKit background sync for a burst.
class DeckTableRefresh : public deck::testing::StagedFrontFixture {};

TEST_F(DeckTableRefresh, PullingTheHomePageDownKicksPluralKitBackgroundSync) {
    auto window = std::make_unique<QWidget>();
    tambrel::ui::setContainerOf(window.get(), container.get());
    window->resize(1000, 760);
    new widgets::SnackBarHost(window.get(), clock);
    auto* screen = new DeckScreen(0, window.get());
    screen->resize(1000, 760);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // The task goes in as a parameter, which the coroutine frame keeps; a capture would die with
    // the temporary lambda.
    runTask([](QCoro::Task<bool> t) -> QCoro::Task<void> {
        co_await std::move(t);
    }(container->notifier(tableLayoutModeProvider).set(TableLayoutMode::Scroll)));
    deck::testing::drainEvents();
    table::ui::TableScrollView* page = nullptr;
    // The lookup is repeated until the table, its workspace and the scroll view all exist.
    tambrel::testing::waitUntil([&] {
        if (screen->table() && screen->table()->workspace()) {
            page = screen->table()->workspace()->scrollView();
        }
        return page != nullptr;
    });
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->refreshable());
    const std::shared_ptr<fronts::PkBackgroundSync> sync =
        container->read(pluralkit::pkBackgroundSyncProvider);
    sync->start();
    // Starting from zero ties the later counts to the wheel turns alone.
    ASSERT_EQ(sync->pendingPasses(), 0);
    page->scrollArea()->verticalScrollBar()->setValue(0);
    turnWheelUp(page->scrollArea()->viewport());
    EXPECT_EQ(sync->pendingPasses(), 0);  // not pulled far enough yet
    turnWheelUp(page->scrollArea()->viewport());
    EXPECT_EQ(sync->pendingPasses(), 2);  // a burst: this pass, then two more
    EXPECT_TRUE(sync->timerArmed());
    sync->stop();
    window.reset();
    deck::testing::drainEvents();
    runTask([](QCoro::Task<bool> t) -> QCoro::Task<void> {
        co_await std::move(t);
    }(container->notifier(tableLayoutModeProvider).set(TableLayoutMode::Slide)));
}

}  // namespace
}  // namespace tambrel::deck::ui

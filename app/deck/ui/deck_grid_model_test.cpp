/*
 * Runs a real DeckGrid on the actions from withDeckModel() and checks what an arrangement leaves
 * in the container: ranks, sort mode and undo labels. The tests call applyDeckOrder() directly
 * instead of simulating a drag. The order is locked at the start, so a test that expects a write
 * has to unlock it first.
 */
#include "deck/ui/deck_grid_model.h"

#include <gtest/gtest.h>

#include "core/preferences/preference_providers.h"
#include "deck/deck_test_support.h"
#include "widgets/snack_bar.h"

namespace tambrel::deck::ui {
namespace {

using deck::testing::DeckFixture;
using tambrel::testing::runTask;

class DeckGridModel : public DeckFixture {
protected:
    // Carries nothing but an id, which has to match one given to member() for the rank checks to
    // find it.
    graph::Member shown(const std::string& id) {
        graph::Member m;
        m.id = id;
        return m;
    }
};

TEST_F(DeckGridModel, AnArrangementWritesRanksAndSwitchesToTheCustomOrder) {
    member("m1");
    member("m2");
    member("m3");
    ASSERT_TRUE(runTask(container->notifier(deckOrderLockedProvider).set(false)));
    DeckGrid grid({}, withDeckModel(*container, {}), storedDragSettings(*container));
    grid.setCards({shown("m1"), shown("m2"), shown("m3")}, {});
    // The first argument names the card that moved, the second is the whole visible order after
    // the move.
    runTask(grid.applyDeckOrder("m3", {"m3", "m1", "m2"}));
    EXPECT_EQ(container->read(deckSortModeProvider), DeckSortMode::CustomOrder);
    // Ranks are optional, so their presence is asserted before they are dereferenced. Only their
    // order is compared, which leaves the actual rank values free.
    ASSERT_TRUE(rankOf("m3") && rankOf("m1") && rankOf("m2"));
    EXPECT_LT(*rankOf("m3"), *rankOf("m1"));
    EXPECT_LT(*rankOf("m1"), *rankOf("m2"));
    // The whole arrangement is a single undo step, however many ranks it wrote.
    EXPECT_EQ(undoLabels(), std::vector<std::string>{"arrange deck"});
}

// An arrangement whose switch to the custom order the preferences file refuses still lands, and
// the grid says the choice was not kept.
TEST_F(DeckGridModel, ACustomOrderTheFileRefusesSaysSo) {
    member("m1");
    member("m2");
    ASSERT_TRUE(runTask(container->notifier(deckOrderLockedProvider).set(false)));
    QWidget window;
    widgets::SnackBarHost snacks(&window, clock);
    // The window is the grid's parent and deletes it, so the test does not.
    auto* grid = new DeckGrid({}, withDeckModel(*container, {}), storedDragSettings(*container),
                              clock, &window);
    grid->setCards({shown("m1"), shown("m2")}, {});
    // Comes after the unlocking above, which is itself a setting that has to be written
    // successfully.
    prefs.refuseWrites();
    runTask(grid->applyDeckOrder("m2", {"m2", "m1"}));
    ASSERT_NE(snacks.current(), nullptr);
    EXPECT_EQ(snacks.current()->definition().text,
              QStringLiteral("Couldn't save this choice \u2014 it applies until you restart."));
    // The refused write does not undo the switch: the mode holds in memory, and the ranks land as
    // well.
    EXPECT_EQ(container->read(deckSortModeProvider), DeckSortMode::CustomOrder);
    ASSERT_TRUE(rankOf("m2") && rankOf("m1"));
    EXPECT_LT(*rankOf("m2"), *rankOf("m1"));
    prefs.refuseWrites(false);
}

TEST_F(DeckGridModel, TheStoredLockKeepsTheOrder) {
    member("m1");
    member("m2");
    ASSERT_TRUE(container->read(deckOrderLockedProvider)) << "locked until the user unlocks it";
    DeckGrid grid({}, withDeckModel(*container, {}), storedDragSettings(*container));
    grid.setCards({shown("m1"), shown("m2")}, {});
    EXPECT_EQ(grid.menuEntries("m1").size(), 1u);
    runTask(grid.applyDeckOrder("m2", {"m2", "m1"}));
    // No rank and no undo step: the lock stops the arrangement before anything is written, not
    // just its display.
    EXPECT_FALSE(rankOf("m2"));
    EXPECT_TRUE(undoLabels().empty());
    EXPECT_EQ(storedDragSettings(*container).pickupDelayMs, 500);
}

}  // namespace
}  // namespace tambrel::deck::ui

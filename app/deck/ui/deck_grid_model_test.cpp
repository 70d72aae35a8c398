#include "deck/ui/deck_grid_model.h"

#include <gtest/gtest.h>

#include "core/preferences/preference_providers.h"
#include "deck/deck_test_support.h"

namespace tambrel::deck::ui {
namespace {

using deck::testing::DeckFixture;
using tambrel::testing::runTask;

class DeckGridModel : public DeckFixture {
protected:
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
    runTask(grid.applyDeckOrder("m3", {"m3", "m1", "m2"}));
    EXPECT_EQ(container->read(deckSortModeProvider), DeckSortMode::CustomOrder);
    ASSERT_TRUE(rankOf("m3") && rankOf("m1") && rankOf("m2"));
    EXPECT_LT(*rankOf("m3"), *rankOf("m1"));
    EXPECT_LT(*rankOf("m1"), *rankOf("m2"));
    EXPECT_EQ(undoLabels(), std::vector<std::string>{"arrange deck"});
}

TEST_F(DeckGridModel, TheStoredLockKeepsTheOrder) {
    member("m1");
    member("m2");
    ASSERT_TRUE(container->read(deckOrderLockedProvider)) << "locked until the user unlocks it";
    DeckGrid grid({}, withDeckModel(*container, {}), storedDragSettings(*container));
    grid.setCards({shown("m1"), shown("m2")}, {});
    EXPECT_EQ(grid.menuEntries("m1").size(), 1u);
    runTask(grid.applyDeckOrder("m2", {"m2", "m1"}));
    EXPECT_FALSE(rankOf("m2"));
    EXPECT_TRUE(undoLabels().empty());
    EXPECT_EQ(storedDragSettings(*container).pickupDelayMs, 500);
}

}  // namespace
}  // namespace tambrel::deck::ui

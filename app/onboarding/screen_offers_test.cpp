/*
 * Checks the two registries through a fresh container per test, so no offer or count carries over.
 * Changes go through the notifier and results are read back through the provider, which shows that
 * each change reaches readers.
 */
#include "onboarding/screen_offers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tambrel::onboarding {
namespace {

// Drops the icons, so a comparison covers kinds and their order only.
std::vector<std::string> words(const std::vector<QuickCreateKind>& kinds) {
    std::vector<std::string> out;
    for (const auto& k : kinds) out.push_back(k.kind);
    return out;
}

TEST(QuickCreate, TheDeckOffersMemberJournalSpaceAndTagInThatOrder) {
    EXPECT_EQ(words(deckQuickCreateKinds()),
              (std::vector<std::string>{"member", "journal", "space", "tag"}));
}

TEST(QuickCreate, ALaterOfferCoversTheEarlierAndRemovingItBringsItBack) {
    state::Container container;
    auto& offers = container.notifier(quickCreateProvider);
    EXPECT_TRUE(container.read(quickCreateProvider).empty());

    const auto deck = offers.push(deckQuickCreateKinds());
    const auto other = offers.push({{"tag", "local_offer"}});
    // Distinct tokens matter because removal goes by token: with equal ones, removing the tag
    // offer would take the deck's along.
    EXPECT_NE(deck, other);
    EXPECT_EQ(words(container.read(quickCreateProvider)), std::vector<std::string>{"tag"});

    offers.remove(other);
    EXPECT_EQ(words(container.read(quickCreateProvider)), words(deckQuickCreateKinds()));
    // Removing the earlier one while a later one stands leaves the later offer.
    const auto later = offers.push({{"space", "forum"}});
    // The deck's entry lies beneath the space offer here, so removal has to find it by token
    // instead of dropping the newest.
    offers.remove(deck);
    EXPECT_EQ(words(container.read(quickCreateProvider)), std::vector<std::string>{"space"});
    offers.remove(later);
    EXPECT_TRUE(container.read(quickCreateProvider).empty());
}

TEST(QuickCreate, AnUnknownTokenRemovesNothing) {
    state::Container container;
    auto& offers = container.notifier(quickCreateProvider);
    offers.push(deckQuickCreateKinds());
    offers.remove(999);
    EXPECT_EQ(words(container.read(quickCreateProvider)), words(deckQuickCreateKinds()));
}

TEST(ImmersiveCanvas, CountsOpenViewsAndNeverGoesBelowZero) {
    state::Container container;
    auto& count = container.notifier(immersiveCanvasProvider);
    // Lowering at 0 must leave no debt: with a stored -1, the steps below would end at 0 instead
    // of 1.
    count.decrement();
    EXPECT_EQ(container.read(immersiveCanvasProvider), 0);
    count.increment();
    count.increment();
    count.decrement();
    EXPECT_EQ(container.read(immersiveCanvasProvider), 1);
}

}  // namespace
}  // namespace tambrel::onboarding

/*
 * Checks which preference key the front card order is read from, how a placement is merged and
 * stored, and that a malformed list is dropped. Each load needs a first read to start it and
 * drained events to finish it.
 */
#include "deck/front_card_order.h"

#include <gtest/gtest.h>

#include "deck/deck_test_support.h"

namespace tambrel::deck {
namespace {

using testing::drainEvents;
using testing::runTask;
using Ids = std::vector<std::string>;

class StoredFrontCardOrder : public testing::DeckFixture {};

TEST_F(StoredFrontCardOrder, ReadsOnlyTheSystemsOwnKeyAndStoresPlacements) {
    const std::string key = "front_card_order_" + a.key();
    // A valid list under the bare key, so an empty result proves that key was not consulted.
    runTask(prefs->setString("front_card_order", R"(["m:old"])"));
    (void)container->read(frontCardOrderProvider);
    drainEvents();
    EXPECT_TRUE(container->read(frontCardOrderProvider).empty());  // no fall-back

    runTask(prefs->setString(key, R"(["m:a","cf:x"])"));
    // The value was stored behind the notifier's back, so the provider is discarded to make it
    // load again.
    container->invalidate(frontCardOrderProvider);
    (void)container->read(frontCardOrderProvider);
    drainEvents();
    EXPECT_EQ(container->read(frontCardOrderProvider), (Ids{"m:a", "cf:x"}));

    EXPECT_TRUE(runTask(container->notifier(frontCardOrderProvider).placeIds({"m:b", "m:a"})));
    // The placed ids take the order given, m:b before m:a, while cf:x, which was not placed, keeps
    // its place after them.
    EXPECT_EQ(container->read(frontCardOrderProvider), (Ids{"m:b", "m:a", "cf:x"}));
    EXPECT_EQ(prefs->getString(key), R"(["m:b","m:a","cf:x"])");
}

TEST_F(StoredFrontCardOrder, IgnoresAListHoldingANumber) {
    // One number rejects the whole list; "m:a" is not kept on its own.
    runTask(prefs->setString("front_card_order_" + a.key(), R"(["m:a",3])"));
    (void)container->read(frontCardOrderProvider);
    drainEvents();
    EXPECT_TRUE(container->read(frontCardOrderProvider).empty());
}

}  // namespace
}  // namespace tambrel::deck

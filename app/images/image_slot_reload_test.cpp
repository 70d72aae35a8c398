#include "images/image_slot_reload.h"

#include <gtest/gtest.h>
#include <qcoro/qcorofuture.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QFuture>
#include <QtCore/QPromise>
#include <QtCore/QTemporaryDir>
#include <deque>
#include <memory>

#include "testing/run_task.h"

namespace tambrel::images {
namespace {

using tambrel::testing::runTask;

ImageAsset record(const std::string& id, const std::string& owner, bool primary) {
    ImageAsset a;
    a.id = id;
    a.ownerType = "member";
    a.ownerId = owner;
    a.role = ImageRole::Avatar;
    a.format = ImageFormat::Png;
    a.createdAt = ImageDateTime::fromParts(2024, 1, 1);
    a.isPrimary = primary;
    return a;
}

// Listings that complete only when the test says so, in any order.
class HeldListings {
public:
    ImageSlotState::Lister lister() {
        return [this](std::shared_ptr<ImageAssetStore>, std::string ownerId,
                      ImageRole) -> QCoro::Task<std::vector<ImageAsset>> {
            auto promise = std::make_shared<QPromise<std::vector<ImageAsset>>>();
            promise->start();
            m_pending.push_back({std::move(ownerId), promise});
            QFuture<std::vector<ImageAsset>> future = promise->future();
            co_return co_await std::move(future);
        };
    }
    [[nodiscard]] size_t pending() const { return m_pending.size(); }
    [[nodiscard]] const std::string& ownerOf(size_t i) const { return m_pending[i].owner; }
    void complete(size_t i, std::vector<ImageAsset> assets) {
        m_pending[i].promise->addResult(std::move(assets));
        m_pending[i].promise->finish();
        QCoreApplication::processEvents();
    }

private:
    struct Pending {
        std::string owner;
        std::shared_ptr<QPromise<std::vector<ImageAsset>>> promise;
    };
    std::deque<Pending> m_pending;
};

class ImageSlotReloadTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    ImageAssetStoreRegistry registry{dir.path()};
    std::shared_ptr<ImageAssetStore> store = registry.forKey(std::string(64, 'c'));
    HeldListings held;
    std::unique_ptr<ImageSlotState> slot = std::make_unique<ImageSlotState>(
        [this] { return store; }, "m1", ImageRole::Avatar, nullptr, held.lister());
};

// Two reloads, the first completing last: the slot shows the second one's result.
TEST_F(ImageSlotReloadTest, AnOlderLoadCompletingLastIsDropped) {
    auto first = slot->reload();
    auto second = slot->reload();
    ASSERT_EQ(held.pending(), 2u);
    held.complete(1, {record("a", "m1", true), record("b", "m1", false)});
    held.complete(0, {record("z", "m1", true)});
    runTask(std::move(first));
    runTask(std::move(second));
    ASSERT_TRUE(slot->summary().has_value());
    EXPECT_EQ(slot->summary()->count, 2);
    ASSERT_TRUE(slot->summary()->primary.has_value());
    EXPECT_EQ(slot->summary()->primary->id, "a");
    // The pictures listed are the same load's as the summary.
    ASSERT_EQ(slot->assets().size(), 2u);
    EXPECT_EQ(slot->assets()[1].id, "b");
}

TEST_F(ImageSlotReloadTest, ACountWithoutPrimary) {
    auto loading = slot->reload();
    held.complete(0, {record("a", "m1", false), record("b", "m1", false)});
    runTask(std::move(loading));
    EXPECT_EQ(slot->summary(), (ImageSlotSummary{std::nullopt, 2}));
}

// Changing the owner while a load runs discards that load; the same owner and role do nothing.
TEST_F(ImageSlotReloadTest, ChangingTheOwnerDiscardsTheRunningLoad) {
    auto loading = slot->reload();
    slot->setSlot("m1", ImageRole::Avatar);
    EXPECT_EQ(held.pending(), 1u);
    slot->setSlot("m2", ImageRole::Avatar);
    ASSERT_EQ(held.pending(), 2u);
    EXPECT_EQ(held.ownerOf(1), "m2");
    held.complete(0, {record("old", "m1", true)});
    runTask(std::move(loading));
    EXPECT_FALSE(slot->summary().has_value());
    held.complete(1, {record("new", "m2", true)});
    ASSERT_TRUE(slot->summary().has_value());
    EXPECT_EQ(slot->summary()->primary->id, "new");
}

// A load that completes after the slot is gone writes nothing (and does not crash).
TEST_F(ImageSlotReloadTest, ALoadEndingAfterTheSlotIsGoneIsDropped) {
    auto loading = slot->reload();
    slot.reset();
    held.complete(0, {record("a", "m1", true)});
    runTask(std::move(loading));
    SUCCEED();
}

// A change of the store reloads the slot through the store's own listing.
TEST(ImageSlotReload, FollowsTheStoresChanges) {
    QTemporaryDir dir;
    ImageAssetStoreRegistry registry{dir.path()};
    auto store = registry.forKey(std::string(64, 'd'));
    ImageSlotState slot([store] { return store; }, "m1", ImageRole::Avatar);
    runTask(slot.reload());
    EXPECT_EQ(slot.summary(), (ImageSlotSummary{std::nullopt, 0}));
    runTask(store->putAsset(record("p1", "m1", true), "bytes"));
    tambrel::testing::waitUntil([&] { return slot.summary()->count != 0; });
    ASSERT_EQ(slot.summary()->count, 1);
    EXPECT_EQ(slot.summary()->primary->id, "p1");
}

// A store that went away and a new one in its place (which may well take the old one's memory):
// the slot follows the new store's changes.
TEST(ImageSlotReload, FollowsTheStoreThatTookAGoneStoresPlace) {
    QTemporaryDir dir;
    const std::string key(64, 'e');
    auto first = std::make_unique<ImageAssetStoreRegistry>(dir.path());
    std::shared_ptr<ImageAssetStore> store = first->forKey(key);
    ImageSlotState slot([&store] { return store; }, "m1", ImageRole::Avatar);
    runTask(slot.reload());
    store.reset();
    first.reset();
    ImageAssetStoreRegistry second(dir.path());
    store = second.forKey(key);
    runTask(slot.reload());
    EXPECT_EQ(slot.summary()->count, 0);
    runTask(store->putAsset(record("p1", "m1", true), "bytes"));
    tambrel::testing::waitUntil([&] { return slot.summary()->count != 0; });
    EXPECT_EQ(slot.summary()->count, 1);
}

}  // namespace
}  // namespace tambrel::images

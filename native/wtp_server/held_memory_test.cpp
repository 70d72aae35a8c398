#include "wtp_server/held_memory.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <vector>

namespace tambrel::wtp_server {
namespace {

using Kind = HeldMemory::Kind;

// A holder of nothing but sizes: what it holds by key, and which keys were evicted.
struct Holder {
    Holder(const std::shared_ptr<HeldMemory>& memory, Kind kind)
        : account(memory, kind, [this](uint64_t key) {
              evicted.insert(key);
              sizes.erase(key);
          }) {}

    bool hold(uint64_t key, size_t bytes) {
        auto lock = account.lock();
        if (!account.hold(lock, key, bytes)) return false;
        sizes[key] = bytes;
        return true;
    }
    void release(uint64_t key) {
        auto lock = account.lock();
        account.release(lock, key);
        sizes.erase(key);
    }
    size_t total() const {
        size_t sum = 0;
        for (const auto& [key, bytes] : sizes) sum += bytes;
        return sum;
    }

    std::set<uint64_t> evicted;
    std::map<uint64_t, size_t> sizes;
    HeldMemory::Account account;
};

TEST(HeldMemoryTest, CachedItemsGoOldestFirstAndNeverPushOutUploads) {
    auto memory = std::make_shared<HeldMemory>(1000);
    Holder a(memory, Kind::Cache);
    Holder b(memory, Kind::Cache);
    Holder uploads(memory, Kind::Upload);
    ASSERT_TRUE(a.hold(1, 300));
    ASSERT_TRUE(b.hold(1, 300));
    ASSERT_TRUE(uploads.hold(7, 300));
    // 900 held; 200 more needs one cached item to go: the oldest, a's, not b's.
    ASSERT_TRUE(b.hold(2, 200));
    EXPECT_EQ(a.evicted, std::set<uint64_t>{1});
    EXPECT_TRUE(b.evicted.empty());
    EXPECT_EQ(memory->held(), 800u);
    // A cached item that would need the upload's room is not held, and costs nobody anything.
    EXPECT_FALSE(a.hold(3, 701));
    EXPECT_TRUE(b.evicted.empty());
    EXPECT_TRUE(uploads.evicted.empty());
    EXPECT_EQ(memory->held(), 800u);
    EXPECT_LE(memory->peak_held(), memory->budget());
}

TEST(HeldMemoryTest, UploadsTakeCachedRoomThenTheLeastRecentlyExtendedUpload) {
    auto memory = std::make_shared<HeldMemory>(1000);
    Holder cache(memory, Kind::Cache);
    Holder first(memory, Kind::Upload);
    Holder second(memory, Kind::Upload);
    ASSERT_TRUE(first.hold(1, 300));
    ASSERT_TRUE(second.hold(1, 300));
    ASSERT_TRUE(cache.hold(9, 300));
    // Growing the first upload takes the cached item's room, and makes the second upload the
    // least recently extended.
    ASSERT_TRUE(first.hold(1, 450));
    EXPECT_EQ(cache.evicted, std::set<uint64_t>{9});
    EXPECT_TRUE(second.evicted.empty());
    // 750 held by uploads: a new one of 400 evicts the second, not the first.
    Holder third(memory, Kind::Upload);
    ASSERT_TRUE(third.hold(1, 400));
    EXPECT_EQ(second.evicted, std::set<uint64_t>{1});
    EXPECT_TRUE(first.evicted.empty());
    EXPECT_EQ(memory->held(), 850u);
    EXPECT_EQ(memory->evictions(), 2u);
}

TEST(HeldMemoryTest, WhatCannotFitIsRefusedWithoutEvicting) {
    auto memory = std::make_shared<HeldMemory>(1000);
    Holder cache(memory, Kind::Cache);
    Holder uploads(memory, Kind::Upload);
    ASSERT_TRUE(cache.hold(1, 100));
    ASSERT_TRUE(uploads.hold(1, 600));
    // Growing an upload past the budget on its own: refused, kept as it was.
    EXPECT_FALSE(uploads.hold(1, 1001));
    EXPECT_FALSE(cache.hold(2, 1001));
    EXPECT_TRUE(cache.evicted.empty());
    EXPECT_EQ(memory->held(), 700u);
    // Exactly the budget fits, once everything else has gone.
    EXPECT_TRUE(uploads.hold(1, 1000));
    EXPECT_EQ(cache.evicted, std::set<uint64_t>{1});
    EXPECT_EQ(memory->held(), 1000u);
    EXPECT_EQ(memory->peak_held(), 1000u);
}

TEST(HeldMemoryTest, ReleasedAndDestroyedAccountsAreUncounted) {
    auto memory = std::make_shared<HeldMemory>(1000);
    Holder kept(memory, Kind::Cache);
    ASSERT_TRUE(kept.hold(1, 100));
    {
        Holder gone(memory, Kind::Upload);
        ASSERT_TRUE(gone.hold(1, 200));
        ASSERT_TRUE(gone.hold(2, 300));
        EXPECT_EQ(memory->held(), 600u);
    }
    EXPECT_EQ(memory->held(), 100u);
    kept.release(1);
    kept.release(1);
    EXPECT_EQ(memory->held(), 0u);
    // Room freed by releases is used without evicting.
    ASSERT_TRUE(kept.hold(2, 1000));
    EXPECT_TRUE(kept.evicted.empty());
}

// Reserved bytes (a held session's own state) take cached room, never an upload's, and are never
// evicted themselves: an upload that would need them is refused.
TEST(HeldMemoryTest, ReservedBytesTakeOnlyCachedRoomAndStay) {
    auto memory = std::make_shared<HeldMemory>(1000);
    Holder cache(memory, Kind::Cache);
    Holder uploads(memory, Kind::Upload);
    ASSERT_TRUE(cache.hold(1, 300));
    ASSERT_TRUE(uploads.hold(1, 300));
    auto lock = memory->lock();
    ASSERT_TRUE(memory->reserve(lock, 300));
    EXPECT_TRUE(cache.evicted.empty());
    ASSERT_TRUE(memory->reserve(lock, 200));
    EXPECT_EQ(cache.evicted, std::set<uint64_t>{1});
    EXPECT_FALSE(memory->reserve(lock, 501));
    lock.unlock();
    EXPECT_EQ(memory->held(), 800u);
    EXPECT_FALSE(uploads.hold(1, 501));
    ASSERT_TRUE(cache.hold(2, 200));
    EXPECT_EQ(memory->peak_held(), 1000u);
    lock.lock();
    ASSERT_TRUE(memory->reserve(lock, 1));
    EXPECT_EQ(cache.evicted, (std::set<uint64_t>{1, 2}));
    memory->unreserve(lock, 1);
    EXPECT_TRUE(uploads.evicted.empty());
    memory->unreserve(lock, 500);
    lock.unlock();
    EXPECT_EQ(memory->held(), 300u);
    EXPECT_TRUE(uploads.hold(1, 1000));
}

// Many holders of both kinds, each holding and growing items of assorted sizes: the count never
// passes the budget, and it is always exactly what the holders still hold.
TEST(HeldMemoryTest, ManyHoldersStayWithinTheBudget) {
    auto memory = std::make_shared<HeldMemory>(64 * 1024);
    std::vector<std::unique_ptr<Holder>> holders;
    for (int i = 0; i < 40; ++i) {
        holders.push_back(
            std::make_unique<Holder>(memory, i % 3 == 0 ? Kind::Upload : Kind::Cache));
    }
    for (size_t round = 0; round < 2000; ++round) {
        const size_t bytes = 100 + (round * 2654435761u) % 9000;
        (void)holders[(round * 7) % holders.size()]->hold(round % 8, bytes);
        size_t total = 0;
        for (const auto& holder : holders) total += holder->total();
        ASSERT_EQ(memory->held(), total) << round;
        ASSERT_LE(total, memory->budget()) << round;
    }
    EXPECT_GT(memory->evictions(), 0u);
    EXPECT_LE(memory->peak_held(), memory->budget());
}

}  // namespace
}  // namespace tambrel::wtp_server

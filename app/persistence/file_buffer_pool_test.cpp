#include "persistence/file_buffer_pool.h"

#include <gtest/gtest.h>

#include <memory>

namespace tambrel::persistence {
namespace {

base::Bytes bufferOf(size_t capacity) {
    base::Bytes bytes;
    bytes.reserve(capacity);
    bytes.resize(capacity, 0x5A);
    return bytes;
}

TEST(FileBufferPoolTest, ABufferLetGoIsTakenAgainWithoutACopy) {
    FileBufferPool pool(100, 2);
    base::Bytes first = pool.take(1000);
    ASSERT_EQ(first.size(), 1000u);
    const uint8_t* memory = first.data();
    std::shared_ptr<const base::Bytes> shared = pool.share(std::move(first));
    std::shared_ptr<const base::Bytes> second = shared;
    shared.reset();
    EXPECT_EQ(pool.kept(), 0u) << "still held";
    second.reset();
    ASSERT_EQ(pool.kept(), 1u);
    // A smaller file fits the same memory; a larger one than it holds gets a new buffer.
    const base::Bytes again = pool.take(900);
    EXPECT_EQ(again.size(), 900u);
    EXPECT_EQ(again.data(), memory);
    EXPECT_EQ(pool.kept(), 0u);
}

TEST(FileBufferPoolTest, TakesTheSmallestThatFitsAndNeverGrowsOne) {
    FileBufferPool pool(100, 3);
    pool.give(bufferOf(5000));
    pool.give(bufferOf(2000));
    pool.give(bufferOf(3000));
    const base::Bytes fits = pool.take(2500);
    EXPECT_EQ(fits.capacity(), 3000u);
    const base::Bytes tooLarge = pool.take(6000);
    EXPECT_EQ(tooLarge.size(), 6000u);
    EXPECT_EQ(pool.kept(), 2u) << "a new buffer for a file no kept one holds";
}

TEST(FileBufferPoolTest, KeepsOnlyLargeBuffersAndAtMostItsCount) {
    FileBufferPool pool(1000, 2);
    pool.give(bufferOf(999));
    EXPECT_EQ(pool.kept(), 0u);
    pool.give(bufferOf(1000));
    pool.give(bufferOf(4000));
    pool.give(bufferOf(3000));
    EXPECT_EQ(pool.kept(), 2u);
    // The oldest went: no kept buffer holds 1000 bytes alone any more.
    EXPECT_EQ(pool.take(1000).capacity(), 3000u);
}

// A kept buffer serves a size the pool would keep, up to four times smaller than the buffer.
TEST(FileBufferPoolTest, AKeptBufferServesOnlyAFileNearItsSize) {
    struct Case {
        size_t size;
        bool takesKept;
    };
    const Case cases[] = {
        {99, false},     // below the pool's minimum
        {999, false},    // more than four times smaller
        {1000, true},    // four times smaller
        {3999, true},    // just fits
        {4000, true},    // fits exactly
        {4001, false},   // too large
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        FileBufferPool pool(100, 1);
        pool.give(bufferOf(4000));
        const base::Bytes taken = pool.take(c.size);
        EXPECT_EQ(taken.size(), c.size);
        EXPECT_EQ(pool.kept(), c.takesKept ? 0u : 1u);
    }
}

TEST(FileBufferPoolTest, BytesOutlivingTheirPoolAreFreed) {
    std::shared_ptr<const base::Bytes> shared;
    {
        FileBufferPool pool(10, 2);
        shared = pool.share(pool.take(100));
    }
    EXPECT_EQ(shared->size(), 100u);
    shared.reset();  // must not reach the pool that is gone
}

}  // namespace
}  // namespace tambrel::persistence

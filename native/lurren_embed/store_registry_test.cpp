/*
 * Checks on an in-memory file system that StoreRegistry shares a store while somebody holds it,
 * and that a failed opening reaches the caller as an error.
 */
#include "lurren_embed/store_registry.h"

#include <gtest/gtest.h>

#include "testing/memory_file_system.h"

namespace tambrel::lurren_embed {
namespace {

TEST(StoreRegistryTest, OneStorePerFolderWhileItLives) {
    tambrel::testing::MemoryFileSystem fs;
    ASSERT_TRUE(fs.create_directories("/a").ok());
    ASSERT_TRUE(fs.create_directories("/b").ok());
    StoreRegistry registry(fs);
    auto first = registry.open("/a");
    ASSERT_TRUE(first.ok()) << first.error().text;
    auto again = registry.open("/a");
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(first->get(), again->get());
    auto other = registry.open("/b");
    ASSERT_TRUE(other.ok());
    EXPECT_NE(other->get(), first->get());
    // Once nobody holds it, the folder's log is opened afresh.
    first = registry.open("/b");
    // `first` and `again` both held the store of "/a"; this second assignment drops the last
    // reference, so the next open of "/a" finds an expired entry.
    again = registry.open("/b");
    auto reopened = registry.open("/a");
    ASSERT_TRUE(reopened.ok());
    EXPECT_TRUE(fs.exists("/a/store.ndjson"));
}

TEST(StoreRegistryTest, StoreErrorsAreReported) {
    tambrel::testing::MemoryFileSystem fs;
    StoreRegistry registry(fs);
    auto missing = registry.open("/nowhere");
    ASSERT_FALSE(missing.ok());
    // rfind() with position 0 matches only at the start, so this is a prefix check that leaves the
    // rest of the text open.
    EXPECT_EQ(missing.error().text.rfind("storage error: persist: ", 0), 0u)
        << missing.error().text;
}

}  // namespace
}  // namespace tambrel::lurren_embed

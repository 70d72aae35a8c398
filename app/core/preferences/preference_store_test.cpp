/*
 * Drives the store against in-memory file systems and checks both what its getters answer and the
 * exact text left in the file. runTask runs a returned task to its end and hands back the result,
 * so the checks after it see a finished save. Some tests open a second store on the same file
 * system, which can know a value only by reading it from the file. Where failures are needed, a
 * fault-injecting wrapper sits around the memory file system, and the wrapped object is read
 * directly to see what truly reached the file.
 */
#include "core/preferences/preference_store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/bytes.h"
#include "testing/fault_injection_file_system.h"
#include "testing/memory_file_system.h"
#include "testing/run_task.h"

namespace tambrel {
namespace {

using tambrel::testing::runTask;

const QString kPath = "/support/preferences.json";
// The store takes its path as a QString while the file systems take a std::string; both must name
// the same file.
const std::string kPathText = kPath.toStdString();

// A failed read comes back as the error text in angle brackets, so a missing file shows up as a
// readable mismatch in EXPECT_EQ instead of ending the test.
std::string fileText(base::FileSystem& fs, const std::string& path) {
    auto bytes = fs.read_file(path);
    return bytes.ok() ? base::to_string(bytes.value()) : "<" + bytes.error().text + ">";
}

TEST(PreferenceStore, EveryStoredFormSurvivesAReopen) {
    tambrel::testing::MemoryFileSystem fs;
    {
        // No file exists yet, which counts as an empty store and not as an unreadable file. The
        // inner scope destroys this store before the second one opens.
        auto store = runTask(PreferenceStore::open(kPath, &fs));
        EXPECT_TRUE(store->isEmpty());
        EXPECT_TRUE(runTask(store->setBool("card_dragging_enabled", false)));
        // The largest 64-bit integer would lose its low digits if it passed through a double on
        // the way, so it proves integers stay integers.
        EXPECT_TRUE(runTask(store->setInt("pickup_delay_ms", INT64_MAX)));
        // If 2.0 were written as a bare 2, it would be read back as an integer and getDouble would
        // throw.
        EXPECT_TRUE(runTask(store->setDouble("zoom_scale", 2.0)));
        EXPECT_TRUE(runTask(store->setString("markdown_flavor", "gfm")));
        EXPECT_TRUE(runTask(store->setStringList("dozi_seen_views", {"deck", "front"})));
        EXPECT_TRUE(runTask(store->setStringList("empty_list", {})));
    }
    auto store = runTask(PreferenceStore::open(kPath, &fs));
    EXPECT_EQ(store->getBool("card_dragging_enabled"), false);
    EXPECT_EQ(store->getInt("pickup_delay_ms"), INT64_MAX);
    EXPECT_EQ(store->getDouble("zoom_scale"), 2.0);  // stays a real number, not an integer
    EXPECT_EQ(store->getString("markdown_flavor"), "gfm");
    EXPECT_EQ(store->getStringList("dozi_seen_views"), (std::vector<std::string>{"deck", "front"}));
    // A stored empty list is an answer of its own, distinct from the none given for an absent key.
    EXPECT_EQ(store->getStringList("empty_list"), std::vector<std::string>{});
    EXPECT_EQ(store->getBool("absent"), std::nullopt);
    EXPECT_FALSE(store->setAsidePath().has_value());
}

TEST(PreferenceStore, AValueOfAnotherTypeFailsTheRead) {
    tambrel::testing::MemoryFileSystem fs;
    // The file is a valid object, so it opens normally and a wrong type shows only when its key is
    // read. The value of "u" is 2^64 - 1, a valid JSON integer above the int64_t maximum of 2^63 -
    // 1.
    fs.set_contents(kPathText, base::to_bytes(R"({"b":true,"i":3,"d":1.5,"s":"x","l":["a",1],)"
                                              R"("u":18446744073709551615})"));
    auto store = runTask(PreferenceStore::open(kPath, &fs));
    struct Case {
        const char* what;
        std::function<void()> read;
    };
    // Nothing is converted, not even where it would be lossless: the stored 3 is refused as a
    // real. One number among the texts makes the whole list fail.
    const Case cases[] = {
        {"int as bool", [&] { (void)store->getBool("i"); }},
        {"bool as int", [&] { (void)store->getInt("b"); }},
        {"real as int", [&] { (void)store->getInt("d"); }},
        {"int as real", [&] { (void)store->getDouble("i"); }},
        {"text as real", [&] { (void)store->getDouble("s"); }},
        {"list as text", [&] { (void)store->getString("l"); }},
        {"mixed list", [&] { (void)store->getStringList("l"); }},
        {"too large for int64", [&] { (void)store->getInt("u"); }},
    };
    for (const auto& c : cases) EXPECT_THROW(c.read(), PreferenceTypeError) << c.what;
}

TEST(PreferenceStore, UnreadableFileIsSetAsideAndNeverOverwritten) {
    // The last nests deep enough to exhaust the stack when its values are copied.
    const std::string contents[] = {
        "{not json", "[1,2]", "null", "\xff\xfe",
        "{\"a\":" + std::string(1000000, '[') + std::string(1000000, ']') + "}"};
    // The samples cover broken syntax, valid JSON that is no object, and bytes that are not UTF-8.
    // Each gets a fresh file system so that no set-aside file carries over.
    for (const std::string& original : contents) {
        tambrel::testing::MemoryFileSystem fs;
        fs.set_contents(kPathText, base::to_bytes(original));
        // Taking the first set-aside name forces the store on to the numbered one.
        fs.set_contents(kPathText + ".unreadable", base::to_bytes("an older one"));
        auto store = runTask(PreferenceStore::open(kPath, &fs));
        // Must be an ASSERT, as the next line dereferences the optional. Only 16 characters are
        // printed because the last sample is about two million long.
        ASSERT_TRUE(store->setAsidePath().has_value()) << original.substr(0, 16);
        EXPECT_EQ(*store->setAsidePath(), kPath + ".unreadable.1");
        EXPECT_TRUE(store->isEmpty());

        // Setting the file aside leaves the store writable: this save creates a new file at the
        // original path, and both set-aside files keep their content.
        EXPECT_TRUE(runTask(store->setBool("has_seen_tour", true)));
        EXPECT_EQ(fileText(fs, kPathText + ".unreadable.1"), original);
        EXPECT_EQ(fileText(fs, kPathText + ".unreadable"), "an older one");
        EXPECT_EQ(fileText(fs, kPathText), R"({"has_seen_tour":true})");
    }
}

TEST(PreferenceStore, UnreadableFileThatCannotBeMovedMakesTheStoreReadOnly) {
    tambrel::testing::MemoryFileSystem memory;
    memory.set_contents(kPathText, base::to_bytes("{broken"));
    tambrel::testing::FaultInjectionFileSystem fs(memory);
    fs.set_active(false);  // renames fail
    auto store = runTask(PreferenceStore::open(kPath, &fs));
    // With the file system working again, the refused write below can only come from the store
    // being read-only.
    fs.set_active(true);
    EXPECT_TRUE(store->isReadOnly());
    EXPECT_FALSE(runTask(store->setString("theme_mode", "dark")));
    EXPECT_EQ(fileText(memory, kPathText), "{broken");
}

TEST(PreferenceStore, FailedWriteAnswersFalseAndLeavesTheOldFile) {
    tambrel::testing::MemoryFileSystem memory;
    tambrel::testing::FaultInjectionFileSystem fs(memory);
    auto store = runTask(PreferenceStore::open(kPath, &fs));
    ASSERT_TRUE(runTask(store->setString("theme_mode", "dark")));
    const std::string before = fileText(memory, kPathText);

    // Makes the next write fail; the first save above has already finished and is not counted.
    fs.fail_nth_write(1);
    EXPECT_FALSE(runTask(store->setString("font_family", "Lexend")));
    EXPECT_EQ(fileText(memory, kPathText), before);

    // The value stays in memory, and the next good save carries it to the file.
    EXPECT_EQ(store->getString("font_family"), "Lexend");
    EXPECT_TRUE(runTask(store->setBool("high_contrast_enabled", true)));
    // Opens the wrapped file system directly, so the answer depends on the file alone.
    auto reopened = runTask(PreferenceStore::open(kPath, &memory));
    EXPECT_EQ(reopened->getString("font_family"), "Lexend");
}

TEST(PreferenceStore, RefusesValuesJsonCannotHold) {
    tambrel::testing::MemoryFileSystem fs;
    auto store = runTask(PreferenceStore::open(kPath, &fs));
    EXPECT_FALSE(runTask(store->setDouble("zoom_scale", std::nan(""))));
    EXPECT_FALSE(runTask(store->setDouble("zoom_scale", std::numeric_limits<double>::infinity())));
    // The byte C3 opens a two-byte UTF-8 sequence, but 28 is a plain "(" and no continuation byte,
    // so the text is malformed.
    EXPECT_FALSE(runTask(store->setString("font_family", "\xc3\x28")));
    // A refused value never enters memory, unlike a value whose save failed, which stays there.
    EXPECT_FALSE(store->contains("zoom_scale"));
    EXPECT_FALSE(store->contains("font_family"));
}

TEST(PreferenceStore, WritesIssuedTogetherAllReachTheFile) {
    tambrel::testing::MemoryFileSystem fs;
    auto store = runTask(PreferenceStore::open(kPath, &fs));
    // All three calls are made before any task is waited for. QCoro tasks start running when
    // called, so the changes are made in this order and "dark" must win over "light".
    auto a = store->setString("theme_mode", "light");
    auto b = store->setString("theme_mode", "dark");
    auto c = store->setInt("pickup_delay_ms", 800);
    // Even the write whose value was replaced answers true, since the file then holds a later
    // state that includes its change.
    EXPECT_TRUE(runTask(std::move(a)));
    EXPECT_TRUE(runTask(std::move(b)));
    EXPECT_TRUE(runTask(std::move(c)));
    auto reopened = runTask(PreferenceStore::open(kPath, &fs));
    EXPECT_EQ(reopened->getString("theme_mode"), "dark");
    EXPECT_EQ(reopened->getInt("pickup_delay_ms"), 800);
}

TEST(PreferenceStore, RemoveDropsTheKeyFromTheFile) {
    tambrel::testing::MemoryFileSystem fs;
    auto store = runTask(PreferenceStore::open(kPath, &fs));
    ASSERT_TRUE(runTask(store->setString("font_family", "Lexend")));
    EXPECT_TRUE(runTask(store->remove("font_family")));
    // Removing a key that was never stored counts as success.
    EXPECT_TRUE(runTask(store->remove("never_there")));
    // Removing the last key leaves an empty object, not a missing or empty file.
    EXPECT_EQ(fileText(fs, kPathText), "{}");
}

}  // namespace
}  // namespace tambrel

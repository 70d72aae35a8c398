#include "willow_store/file_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "testing/fault_injection_file_system.h"
#include "testing/memory_file_system.h"
#include "testing/test_util.h"
#include "willow_store/entry_log_reader.h"
#include "willow_store/entry_log_writer.h"
#include "willow_store/store_test_util.h"

namespace tambrel::willow_store {
namespace {

using testing::describe;
using testing::describe_all;
using testing::entry;
using ::testing::HasSubstr;
using testing::id;
using ::testing::StartsWith;
using testing::with_payloads;

constexpr const char* kDir = "/data";
constexpr const char* kLog = "/data/store.ndjson";

// What the store holds, in index order, each payload read back from the log.
std::vector<std::string> describe_store(FileStore& store) {
    return describe_all(with_payloads(store, store.index().all()));
}

std::string line(const StoredEntry& e) {
    std::string out;
    append_disk_record(out, e);
    return out + "\n";
}

class FileStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_OK(m_mem.create_directories(kDir)); }

    std::shared_ptr<FileStore> open(FileStoreOptions options = {}) {
        auto store = persist_store_log(m_fault, kLog, std::move(options));
        EXPECT_TRUE(store.ok()) << (store.ok() ? "" : store.error().to_text());
        return store.ok() ? std::move(store).value() : nullptr;
    }

    std::string contents() {
        auto bytes = m_mem.read_file(kLog);
        return bytes.ok() ? base::to_string(*bytes) : std::string("<missing>");
    }
    void set_contents(const std::string& text) { m_mem.set_contents(kLog, base::to_bytes(text)); }

    ::tambrel::testing::MemoryFileSystem m_mem;
    ::tambrel::testing::FaultInjectionFileSystem m_fault{m_mem};
};

TEST_F(FileStoreTest, MissingLogOpensEmptyAndCreatesTheFile) {
    auto store = open();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->index().size(), 0u);
    EXPECT_EQ(contents(), "");
    // Its creation was made durable.
    ASSERT_OK(m_fault.simulate_crash());
    EXPECT_TRUE(m_mem.exists(kLog));
}

TEST_F(FileStoreTest, MissingFolderFails) {
    auto store = persist_store_log(m_fault, "/nowhere/store.ndjson");
    ASSERT_FALSE(store.ok());
    EXPECT_EQ(store.error().kind(), StoreError::Kind::Storage);
    EXPECT_THAT(store.error().detail(), StartsWith("persist: open log /nowhere/store.ndjson: "));
    EXPECT_THAT(store.error().to_text(), StartsWith("storage error: persist: open log "));
}

TEST_F(FileStoreTest, BlankLinesOpenAsAnEmptyStore) {
    set_contents("\n   \n\t\r\n\n");
    auto store = open();
    EXPECT_EQ(store->index().size(), 0u);
    EXPECT_EQ(store->open_report().damaged_lines, 0u);
}

TEST_F(FileStoreTest, StoredEntriesComeBackAfterReopening) {
    {
        auto store = open();
        ASSERT_EQ(store->put_entry(entry(1, 1, {"a"}, 5, "hello")).value(), PutOutcome::Stored);
        ASSERT_EQ(store->put_entry(entry(1, 2, {}, 6, "")).value(), PutOutcome::Stored);
    }
    auto store = open();
    auto fetched = store->fetch_entry(id(1), id(1), StorePath({"a"}));
    ASSERT_TRUE(fetched.ok() && fetched->has_value());
    EXPECT_EQ(describe(**fetched), describe(entry(1, 1, {"a"}, 5, "hello")));
    EXPECT_EQ(store->list_namespace(id(1))->size(), 2u);
    EXPECT_EQ(store->list_subspace(id(1), id(2))->size(), 1u);
}

TEST_F(FileStoreTest, TheCapabilityOfAnEntryComesBackAfterReopening) {
    StoredEntry withCapability = entry(1, 1, {"a"}, 5, "hello");
    withCapability.capability = testing::capability_bytes(kMaxCapabilityLength);
    {
        auto store = open();
        ASSERT_EQ(store->put_entry(withCapability).value(), PutOutcome::Stored);
        ASSERT_EQ(store->put_entry(entry(1, 1, {"b"}, 5, "hello")).value(), PutOutcome::Stored);
    }
    auto store = open();
    EXPECT_EQ(describe(**store->fetch_entry(id(1), id(1), StorePath({"a"}))),
              describe(withCapability));
    EXPECT_FALSE((*store->fetch_entry(id(1), id(1), StorePath({"b"})))->capability);
}

TEST_F(FileStoreTest, EntriesReadWithOneCapabilityShareItsBytes) {
    // Three entries under one capability (each put with its own copy of the bytes) and one under
    // another that starts the same.
    const auto other = std::make_shared<const base::Bytes>([] {
        base::Bytes bytes = *testing::capability_bytes(129);
        bytes.back() ^= 1;
        return bytes;
    }());
    {
        auto store = open();
        for (const char* name : {"a", "b", "c", "d"}) {
            StoredEntry e = entry(1, 1, {name}, 5);
            e.capability = std::string_view(name) == "d" ? other : testing::capability_bytes(129);
            ASSERT_EQ(store->put_entry(e).value(), PutOutcome::Stored);
        }
    }
    auto store = open();
    const auto capability_of = [&](const char* name) {
        return (*store->fetch_entry(id(1), id(1), StorePath({name})))->capability;
    };
    ASSERT_TRUE(capability_of("a"));
    EXPECT_EQ(*capability_of("a"), *testing::capability_bytes(129));
    EXPECT_EQ(capability_of("a"), capability_of("b"));
    EXPECT_EQ(capability_of("a"), capability_of("c"));
    ASSERT_TRUE(capability_of("d"));
    EXPECT_EQ(*capability_of("d"), *other);
    EXPECT_NE(capability_of("a"), capability_of("d"));
}

TEST_F(FileStoreTest, EntriesPutWithOneCapabilityShareItsBytes) {
    // Each put with its own copy of the bytes: a live store holds one, before and after a
    // reopening, and one for another capability.
    const auto put = [](FileStore& store, const char* name,
                        std::shared_ptr<const base::Bytes> capability) {
        StoredEntry e = entry(1, 1, {name}, 5);
        e.capability = std::move(capability);
        ASSERT_EQ(store.put_entry(e).value(), PutOutcome::Stored);
    };
    const auto other = std::make_shared<const base::Bytes>([] {
        base::Bytes bytes = *testing::capability_bytes(129);
        bytes.back() ^= 1;
        return bytes;
    }());
    const auto capability_of = [](FileStore& store, const char* name) {
        return (*store.fetch_entry(id(1), id(1), StorePath({name})))->capability;
    };
    {
        auto store = open();
        put(*store, "a", testing::capability_bytes(129));
        put(*store, "b", testing::capability_bytes(129));
        put(*store, "c", other);
        ASSERT_TRUE(capability_of(*store, "a"));
        EXPECT_EQ(capability_of(*store, "a"), capability_of(*store, "b"));
        EXPECT_EQ(*capability_of(*store, "c"), *other);
        EXPECT_NE(capability_of(*store, "a"), capability_of(*store, "c"));
    }
    auto store = open();
    put(*store, "d", testing::capability_bytes(129));
    EXPECT_EQ(capability_of(*store, "d"), capability_of(*store, "a"));
    EXPECT_EQ(*capability_of(*store, "d"), *testing::capability_bytes(129));
}

TEST(CapabilityPoolTest, PastItsBoundACapabilityGetsItsOwnBuffer) {
    CapabilityPool pool;
    const auto bytes_of = [](size_t n) {
        base::Bytes out(4);
        for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(n >> (8 * i));
        return out;
    };
    const auto first = pool.intern(bytes_of(0));
    for (size_t n = 1; n < CapabilityPool::kMaxCapabilities; ++n) (void)pool.intern(bytes_of(n));
    EXPECT_EQ(pool.intern(bytes_of(0)), first);
    const auto beyond = pool.intern(bytes_of(CapabilityPool::kMaxCapabilities));
    EXPECT_EQ(*beyond, bytes_of(CapabilityPool::kMaxCapabilities));
    EXPECT_NE(pool.intern(bytes_of(CapabilityPool::kMaxCapabilities)), beyond);
}

TEST_F(FileStoreTest, LinesFromBeforeCapabilitiesWereKeptStillLoad) {
    // The written form of an entry less its capability key: what earlier versions logged.
    StoredEntry e = entry(1, 1, {"a"}, 5, "hello");
    set_contents(line(e));
    auto store = open();
    ASSERT_EQ(store->open_report().records_replayed, 1u);
    auto fetched = *store->fetch_entry(id(1), id(1), StorePath({"a"}));
    ASSERT_TRUE(fetched);
    EXPECT_EQ(describe(*fetched), describe(e));
    EXPECT_FALSE(fetched->capability);
}

TEST_F(FileStoreTest, EachStoredEntryAddsExactlyOneLineAndObsoleteOnesNone) {
    auto store = open();
    ASSERT_EQ(store->put_entry(entry(1, 1, {"a"}, 5)).value(), PutOutcome::Stored);
    const std::string afterFirst = contents();
    EXPECT_EQ(afterFirst, line(entry(1, 1, {"a"}, 5)));
    EXPECT_EQ(store->put_entry(entry(1, 1, {"a"}, 5)).value(), PutOutcome::Obsolete);
    EXPECT_EQ(store->put_entry(entry(1, 1, {"a", "b"}, 4)).value(), PutOutcome::Obsolete);
    EXPECT_EQ(contents(), afterFirst);
    ASSERT_EQ(store->put_entry(entry(1, 1, {"a"}, 9)).value(), PutOutcome::Stored);
    EXPECT_EQ(contents(), afterFirst + line(entry(1, 1, {"a"}, 9)));
}

TEST_F(FileStoreTest, AStoredAnswerIsDurable) {
    auto store = open();
    ASSERT_EQ(store->put_entry(entry(1, 1, {"a"}, 5)).value(), PutOutcome::Stored);
    store.reset();
    ASSERT_OK(m_fault.simulate_crash());
    EXPECT_EQ(open()->index().size(), 1u);
}

TEST_F(FileStoreTest, FailedAppendChangesNothingAndARetryPersists) {
    auto store = open();
    m_fault.fail_nth_write(1);
    auto failed = store->put_entry(entry(1, 1, {"a"}, 5));
    ASSERT_FALSE(failed.ok());
    EXPECT_THAT(failed.error().detail(), StartsWith("persist: append: "));
    EXPECT_FALSE(store->fetch_entry(id(1), id(1), StorePath({"a"}))->has_value());
    EXPECT_EQ(store->put_entry(entry(1, 1, {"a"}, 5)).value(), PutOutcome::Stored);
    store.reset();
    ASSERT_OK(m_fault.simulate_crash());
    EXPECT_EQ(open()->index().size(), 1u);
}

TEST_F(FileStoreTest, FailedSyncIsReportedAndNotApplied) {
    auto store = open();
    m_fault.set_active(false);
    auto failed = store->put_entry(entry(1, 1, {"a"}, 5));
    ASSERT_FALSE(failed.ok());
    EXPECT_THAT(failed.error().detail(), StartsWith("persist: "));
    EXPECT_EQ(store->index().size(), 0u);
    m_fault.set_active(true);
    EXPECT_EQ(store->put_entry(entry(1, 1, {"a"}, 5)).value(), PutOutcome::Stored);
}

// A put answered as failed never comes back: whatever its failed write left in the file is cut
// away, whether the append or the sync failed (a failed sync leaves the bytes written, and the
// system may still write them out), so the next open holds only acknowledged entries.
TEST_F(FileStoreTest, AFailedWriteLeavesNothingThatComesBackAtTheNextOpen) {
    struct Case {
        const char* name;
        void (*inject)(::tambrel::testing::FaultInjectionFileSystem&);
    };
    const Case cases[] = {
        {"append fails", [](auto& fault) { fault.fail_nth_write(1); }},
        {"sync fails", [](auto& fault) { fault.fail_nth_sync(1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)m_fault.remove_file(kLog);
        auto store = open();
        ASSERT_EQ(store->put_entry(entry(1, 1, {"a"}, 5)).value(), PutOutcome::Stored);
        c.inject(m_fault);
        ASSERT_FALSE(store->put_entry(entry(1, 1, {"b"}, 5)).ok());
        ASSERT_EQ(store->put_entry(entry(1, 1, {"c"}, 5)).value(), PutOutcome::Stored);
        store.reset();
        auto reopened = open();
        EXPECT_EQ(describe_store(*reopened),
                  describe_all({entry(1, 1, {"a"}, 5), entry(1, 1, {"c"}, 5)}));
        EXPECT_EQ(reopened->open_report().damaged_lines, 0u);
    }
}

// While the lines of a failed write cannot be cut away, nothing is written after them: a later
// acknowledged line would stand behind lines no put was acknowledged for.
TEST_F(FileStoreTest, AFailedWriteThatCannotBeCutBackHoldsLaterWritesUntilItIs) {
    auto store = open();
    ASSERT_EQ(store->put_entry(entry(1, 1, {"a"}, 5)).value(), PutOutcome::Stored);
    m_fault.set_truncates_fail(true);
    m_fault.fail_nth_sync(1);
    ASSERT_FALSE(store->put_entry(entry(1, 1, {"b"}, 5)).ok());
    auto held = store->put_entry(entry(1, 1, {"c"}, 5));
    ASSERT_FALSE(held.ok());
    EXPECT_THAT(held.error().detail(), HasSubstr("could not be cut back"));
    m_fault.set_truncates_fail(false);
    ASSERT_EQ(store->put_entry(entry(1, 1, {"c"}, 5)).value(), PutOutcome::Stored);
    store.reset();
    EXPECT_EQ(describe_store(*open()),
              describe_all({entry(1, 1, {"a"}, 5), entry(1, 1, {"c"}, 5)}));
}

// A store closed while the lines of a failed write still wait to be cut away cuts them as it
// closes: otherwise the restart would bring back entries whose puts were answered as failed.
TEST_F(FileStoreTest, AStoreClosedWithACutPendingCutsItAsItCloses) {
    auto store = open();
    ASSERT_EQ(store->put_entry(entry(1, 1, {"a"}, 5)).value(), PutOutcome::Stored);
    m_fault.set_truncates_fail(true);
    m_fault.fail_nth_sync(1);
    ASSERT_FALSE(store->put_entry(entry(1, 1, {"b"}, 5)).ok());
    m_fault.set_truncates_fail(false);
    store.reset();
    auto reopened = open();
    EXPECT_EQ(describe_store(*reopened), describe_all({entry(1, 1, {"a"}, 5)}));
    EXPECT_EQ(reopened->open_report().damaged_lines, 0u);
}

TEST_F(FileStoreTest, PutRefusesWhatTheStoreCannotHold) {
    auto store = open();
    StoredEntry wrongLength = entry(1, 1, {"a"}, 5, "abc");
    wrongLength.payload_length = 4;
    EXPECT_EQ(store->put_entry(wrongLength).error().kind(), StoreError::Kind::Blob);
    StoredEntry wrongDigest = entry(1, 1, {"a"}, 5, "abc");
    wrongDigest.payload_digest[0] ^= 1;
    EXPECT_EQ(store->put_entry(wrongDigest).error().kind(), StoreError::Kind::Blob);
    StoredEntry longPath = entry(1, 1, {std::string(kMaxPathComponentLength + 1, 'x')}, 5);
    EXPECT_EQ(store->put_entry(longPath).error().kind(), StoreError::Kind::InvalidPath);
    StoredEntry longCapability = entry(1, 1, {"a"}, 5, "abc");
    longCapability.capability = testing::capability_bytes(kMaxCapabilityLength + 1);
    EXPECT_EQ(store->put_entry(longCapability).error().kind(), StoreError::Kind::CapabilityDenied);
    EXPECT_EQ(contents(), "");
}

TEST_F(FileStoreTest, EntryWithoutPayloadKeepsNone) {
    {
        auto store = open();
        StoredEntry noPayload = entry(1, 1, {"a"}, 5, "abc");
        noPayload.payload.reset();
        ASSERT_EQ(store->put_entry(noPayload).value(), PutOutcome::Stored);
        EXPECT_FALSE((*store->fetch_entry(id(1), id(1), StorePath({"a"})))->payload);
        // An empty payload needs no bytes, so it is held.
        StoredEntry empty = entry(1, 1, {"b"}, 5, "");
        empty.payload.reset();
        ASSERT_EQ(store->put_entry(empty).value(), PutOutcome::Stored);
    }
    auto store = open();
    EXPECT_FALSE((*store->fetch_entry(id(1), id(1), StorePath({"a"})))->payload);
    auto empty = *store->fetch_entry(id(1), id(1), StorePath({"b"}));
    ASSERT_TRUE(empty && empty->payload);
    EXPECT_TRUE(empty->payload->empty());
}

TEST_F(FileStoreTest, APayloadThatFollowsItsEntryIsKept) {
    StoredEntry without = entry(1, 1, {"a"}, 5, "abc");
    without.payload.reset();
    {
        auto store = open();
        ASSERT_EQ(store->put_entry(without).value(), PutOutcome::Stored);
        ASSERT_EQ(store->put_entry(entry(1, 1, {"a"}, 5, "abc")).value(), PutOutcome::Stored);
    }
    auto held = *open()->fetch_entry(id(1), id(1), StorePath({"a"}));
    ASSERT_TRUE(held && held->payload);
    EXPECT_EQ(base::to_string(*held->payload), "abc");
}

TEST_F(FileStoreTest, CrLfLinesReplay) {
    std::string text = line(entry(1, 1, {"a"}, 1)) + line(entry(1, 1, {"b"}, 2));
    std::string crlf;
    for (char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    set_contents(crlf);
    EXPECT_EQ(open()->index().size(), 2u);
}

TEST_F(FileStoreTest, LastLineWithoutLineFeedIsReplayedWhenWhole) {
    std::string text = line(entry(1, 1, {"a"}, 1)) + line(entry(1, 1, {"b"}, 2));
    text.pop_back();
    set_contents(text);
    auto store = open();
    EXPECT_EQ(store->index().size(), 2u);
    // The next line goes on a line of its own.
    ASSERT_EQ(store->put_entry(entry(1, 1, {"c"}, 3)).value(), PutOutcome::Stored);
    store.reset();
    EXPECT_EQ(open()->index().size(), 3u);
}

TEST_F(FileStoreTest, TornLastLineIsIgnoredAndNeverGluedToTheNext) {
    const std::string first = line(entry(1, 1, {"a"}, 1));
    const std::string second = line(entry(1, 1, {"b"}, 2));
    set_contents(first + second.substr(0, 50));
    std::vector<LogDamage> damage;
    auto store = open({[&](const LogDamage& d) { damage.push_back(d); }});
    EXPECT_EQ(store->index().size(), 1u);
    EXPECT_TRUE(store->open_report().torn_tail_ignored);
    EXPECT_TRUE(damage.empty());
    ASSERT_EQ(store->put_entry(entry(1, 1, {"c"}, 3)).value(), PutOutcome::Stored);
    EXPECT_EQ(contents(), first + second.substr(0, 50) + "\n" + line(entry(1, 1, {"c"}, 3)));
    store.reset();
    // Replay still equals the live state: the torn record does not come back.
    auto reopened = open();
    EXPECT_THAT(
        describe_store(*reopened),
        ::testing::ElementsAre(describe(entry(1, 1, {"a"}, 1)), describe(entry(1, 1, {"c"}, 3))));
}

TEST_F(FileStoreTest, DamagedLinesAreSkippedAndReported) {
    const std::string good = line(entry(1, 1, {"a"}, 1));
    const std::string trailing = line(entry(1, 1, {"b"}, 2));
    const std::string withText = trailing.substr(0, trailing.size() - 1) + " extra\n";
    set_contents(good + "not json\n" + withText + line(entry(1, 1, {"c"}, 3)));
    std::vector<LogDamage> damage;
    auto store = open({[&](const LogDamage& d) { damage.push_back(d); }});
    EXPECT_EQ(store->index().size(), 2u);
    ASSERT_EQ(damage.size(), 2u);
    EXPECT_EQ(damage[0].offset, good.size());
    EXPECT_EQ(damage[0].length, 8u);
    EXPECT_EQ(store->open_report().damaged_lines, 2u);
    EXPECT_EQ(store->open_report().damaged_bytes, 8u + withText.size() - 1);
}

// Everything an open shows of a log: the entries, each damage report, the report's counts,
// the log after one put (whether it starts the put on a new line) and any copy set aside.
struct OpenSeen {
    std::vector<std::string> entries;
    std::vector<std::string> damage;
    std::string report;
    std::string logAfterPut;
    std::string setAside;
    friend bool operator==(const OpenSeen&, const OpenSeen&) = default;
};

OpenSeen open_in_pieces(const std::string& log, size_t pieceBytes) {
    ::tambrel::testing::MemoryFileSystem mem;
    EXPECT_OK(mem.create_directories(kDir));
    mem.set_contents(kLog, base::to_bytes(log));
    OpenSeen seen;
    FileStoreOptions options;
    options.read_piece_bytes = pieceBytes;
    options.on_damage = [&](const LogDamage& d) {
        seen.damage.push_back(std::to_string(d.offset) + "+" + std::to_string(d.length) + " " +
                              d.reason);
    };
    auto store = persist_store_log(mem, kLog, options);
    if (!store.ok()) {
        ADD_FAILURE() << store.error().to_text();
        return seen;
    }
    seen.entries = describe_store(*(*store));
    const OpenReport& r = (*store)->open_report();
    seen.report = "replayed=" + std::to_string(r.records_replayed) +
                  " damaged=" + std::to_string(r.damaged_lines) + "/" +
                  std::to_string(r.damaged_bytes) + " torn=" + std::to_string(r.torn_tail_ignored) +
                  " aside=" + r.set_aside_path.value_or("none");
    if (r.set_aside_path) seen.setAside = base::to_string(mem.read_file(*r.set_aside_path).value());
    EXPECT_EQ((*store)->put_entry(entry(9, 9, {"after"}, 1)).value(), PutOutcome::Stored);
    seen.logAfterPut = base::to_string(mem.read_file(kLog).value());
    return seen;
}

// A log read in pieces opens exactly as one read whole: whatever the piece size (every one from
// a single byte to more than the log), so that a piece ends at every byte of every line, at a
// line feed, inside a CR LF, inside a UTF-8 sequence, inside a damaged line, glued records and a
// torn tail.
TEST(FileStoreReadTest, EveryPieceSizeOpensAsTheWholeLog) {
    const std::string a = line(entry(1, 1, {"a"}, 1));
    const std::string b = line(entry(1, 1, {"b"}, 2));
    const std::string c = line(entry(1, 1, {"c"}, 3));
    const std::string d = line(entry(1, 1, {"d"}, 4));
    // A line of an unknown key holding "é" (two bytes): not checksummed, read as it stands.
    std::string accented = line(entry(1, 2, {"e"}, 5));
    accented = accented.substr(0, accented.find(",\"crc32c\"")) + ",\"note\":\"\xC3\xA9\"}\n";
    const std::string crlf = b.substr(0, b.size() - 1) + "\r\n";
    // c's line feed turned into another byte: c and d glued into one damaged line.
    const std::string glued = c.substr(0, c.size() - 1) + "x" + d;
    const std::string torn = line(entry(1, 3, {"f"}, 6)).substr(0, 40);
    std::string notUtf8 = a;
    notUtf8[20] = static_cast<char>(0xFF);

    struct Case {
        const char* name;
        std::string log;
        std::string report;  // as one whole read finds it
    };
    const Case cases[] = {
        {"whole lines", a + crlf + " \n" + accented, "replayed=3 damaged=0/0 torn=0 aside=none"},
        {"damaged and glued", a + "not json\n" + glued + accented,
         "replayed=4 damaged=2/" + std::to_string(8 + glued.size() - 1) + " torn=0 aside=none"},
        {"torn tail", a + accented + torn, "replayed=2 damaged=0/0 torn=1 aside=none"},
        {"last line without its line feed", a + accented.substr(0, accented.size() - 1),
         "replayed=2 damaged=0/0 torn=0 aside=none"},
        {"not UTF-8", a + notUtf8 + crlf,
         "replayed=2 damaged=1/" + std::to_string(notUtf8.size() - 1) +
             " torn=0 aside=" + std::string(kLog) + ".corrupt-1"},
    };
    for (const Case& k : cases) {
        const OpenSeen whole = open_in_pieces(k.log, k.log.size());
        EXPECT_EQ(whole.report, k.report) << k.name;
        EXPECT_EQ(whole, open_in_pieces(k.log, size_t{4} << 20)) << k.name;
        for (size_t piece = 1; piece <= k.log.size() + 1; ++piece) {
            const OpenSeen seen = open_in_pieces(k.log, piece);
            EXPECT_EQ(seen.entries, whole.entries) << k.name << ", pieces of " << piece;
            EXPECT_EQ(seen.damage, whole.damage) << k.name << ", pieces of " << piece;
            EXPECT_EQ(seen.report, whole.report) << k.name << ", pieces of " << piece;
            EXPECT_EQ(seen.logAfterPut, whole.logAfterPut) << k.name << ", pieces of " << piece;
            EXPECT_EQ(seen.setAside, whole.setAside) << k.name << ", pieces of " << piece;
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// The reports of a damaged line and a torn tail name their places in the file, with the pieces
// ending right at them.
TEST(FileStoreReadTest, DamageAndATornTailAtAPieceBoundaryKeepTheirPlaces) {
    const std::string a = line(entry(1, 1, {"a"}, 1));
    const std::string torn = line(entry(1, 1, {"b"}, 2)).substr(0, 30);
    const std::string log = a + "not json\n" + a + torn;
    for (const size_t piece : {a.size(), a.size() + 1, a.size() + 9, 2 * a.size() + 9}) {
        const OpenSeen seen = open_in_pieces(log, piece);
        EXPECT_EQ(seen.damage, std::vector<std::string>{std::to_string(a.size()) +
                                                        "+8 not a JSON object or array at byte 0"})
            << piece;
        EXPECT_EQ(seen.report, "replayed=2 damaged=1/8 torn=1 aside=none") << piece;
        // The torn tail stays, and the next line starts on a line of its own.
        EXPECT_EQ(seen.logAfterPut, log + "\n" + line(entry(9, 9, {"after"}, 1))) << piece;
    }
}

TEST_F(FileStoreTest, TwoLinesForOnePlaceKeepTheNewer) {
    set_contents(line(entry(1, 1, {"a"}, 9, "new")) + line(entry(1, 1, {"a"}, 3, "old")));
    auto store = open();
    EXPECT_EQ(base::to_string(*(*store->fetch_entry(id(1), id(1), StorePath({"a"})))->payload),
              "new");
}

// The index keeps no payload bytes of its own: each one stays in the log, is read back from
// where its line lies, and is the same whether it was put in this run or replayed at the open.
TEST_F(FileStoreTest, PayloadsStayInTheLogAndAreReadBackWhereTheyLie) {
    struct Case {
        const char* name;
        std::string before;    // the log as the store finds it
        size_t entriesBefore;  // what it holds of it
        size_t payloadBytes;
    };
    const std::string oneLine = line(entry(1, 1, {"old"}, 1, "old payload"));
    const std::vector<Case> cases = {
        {"empty log, one byte", "", 0, 1},
        {"empty log, 64 bytes", "", 0, 64},
        {"empty log, 70000 bytes", "", 0, 70000},
        {"after a whole line", oneLine, 1, 100},
        {"after a last line without its line feed", oneLine.substr(0, oneLine.size() - 1), 1,
         100},
        {"after a torn last line", oneLine.substr(0, oneLine.size() / 2), 0, 100},
    };
    for (const Case& c : cases) {
        set_contents(c.before);
        std::string payload(c.payloadBytes, '\0');
        for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 + 3);
        const StoredEntry put = entry(2, 2, {"p"}, 9, payload);
        const StoredEntry none = entry(2, 2, {"q"}, 9, "");
        std::vector<std::string> expected;
        {
            auto store = open();
            ASSERT_TRUE(store) << c.name;
            ASSERT_EQ(store->put_entry(put).value(), PutOutcome::Stored) << c.name;
            ASSERT_EQ(store->put_entry(none).value(), PutOutcome::Stored) << c.name;
            expected = describe_store(*store);
            ASSERT_EQ(expected.size(), c.entriesBefore + 2) << c.name;
            for (const StoredEntry& held : store->index().all()) {
                // Only the empty payload is held in memory.
                EXPECT_EQ(held.payload != nullptr, held.payload_length == 0) << c.name;
                EXPECT_EQ(held.payload_on_disk.held(), held.payload_length > 0) << c.name;
            }
            auto fetched = store->fetch_entry(id(2), id(2), StorePath({"p"}));
            ASSERT_TRUE(fetched.ok() && fetched->has_value()) << c.name;
            EXPECT_EQ(describe(**fetched), describe(put)) << c.name;
        }
        auto reopened = open();
        ASSERT_TRUE(reopened) << c.name;
        EXPECT_EQ(describe_store(*reopened), expected) << c.name;
        for (const StoredEntry& held : reopened->index().all()) {
            EXPECT_EQ(held.payload != nullptr, held.payload_length == 0) << c.name;
        }
    }
}

// A payload whose bytes in the log are no longer those that were stored (the file cut short,
// written over or replaced) is refused with the store's error, never read as something else;
// the payloads the damage did not reach still read.
TEST_F(FileStoreTest, APayloadTheLogNoLongerHoldsIsRefused) {
    struct Case {
        const char* name;
        std::function<std::string(const std::string&)> damage;
    };
    // "hello" and "world" as the log writes them.
    const std::string hello = "[104,101,108,108,111]";
    auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        const size_t at = text.find(from);
        return at == std::string::npos ? std::string() : text.replace(at, from.size(), to);
    };
    const std::vector<Case> cases = {
        {"cut inside the payload",
         [&](const std::string& t) { return t.substr(0, t.find(hello) + 5); }},
        {"cut before the payload",
         [&](const std::string& t) { return t.substr(0, t.find(hello) - 3); }},
        {"emptied", [](const std::string&) { return std::string(); }},
        {"one byte of it changed",
         [&](const std::string& t) { return replaced(t, hello, "[104,101,108,108,112]"); }},
        {"one byte of it changed by a digit",
         [&](const std::string& t) { return replaced(t, hello, "[104,101,108,108, 11]"); }},
        {"its bytes moved along",
         [&](const std::string& t) { return replaced(t, hello, "[101,108,108,111,104]"); }},
        {"no longer a byte array",
         [&](const std::string& t) { return replaced(t, hello, "[104,101,108,108,111,"); }},
        {"the line shifted by a byte", [](const std::string& t) { return " " + t; }},
    };
    for (const Case& c : cases) {
        set_contents("");
        auto store = open();
        ASSERT_TRUE(store) << c.name;
        ASSERT_EQ(store->put_entry(entry(1, 1, {"w"}, 5, "world")).value(), PutOutcome::Stored);
        ASSERT_EQ(store->put_entry(entry(1, 1, {"h"}, 5, "hello")).value(), PutOutcome::Stored);
        const std::string damaged = c.damage(contents());
        ASSERT_NE(damaged, contents()) << c.name;
        set_contents(damaged);

        auto fetched = store->fetch_entry(id(1), id(1), StorePath({"h"}));
        ASSERT_FALSE(fetched.ok()) << c.name;
        EXPECT_EQ(fetched.error().kind(), StoreError::Kind::Storage) << c.name;
        EXPECT_THAT(fetched.error().detail(), StartsWith("persist: read payload: ")) << c.name;
        const std::optional<StoredEntry> held = store->index().lookup(id(1), id(1), StorePath({"h"}));
        ASSERT_TRUE(held) << c.name;
        auto read = store->read_payload(held->payload_length, held->payload_on_disk);
        EXPECT_FALSE(read.ok()) << c.name;
        // The line before the damage still reads, when the damage left it in place.
        if (damaged.find(line(entry(1, 1, {"w"}, 5, "world"))) == 0) {
            auto world = store->fetch_entry(id(1), id(1), StorePath({"w"}));
            ASSERT_TRUE(world.ok()) << c.name;
            EXPECT_EQ(base::to_string(*(*world)->payload), "world") << c.name;
        }
    }
}

TEST_F(FileStoreTest, LegacyLinesFollowTheTokenRule) {
    // Written without the check value and without a separate token: the token is the first 64
    // payload bytes.
    base::Bytes payload(100);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i);
    const base::Bytes rest(payload.begin() + 64, payload.end());
    std::string text = "{\"ns\":[";
    for (int i = 0; i < 32; ++i) text += std::string(i ? "," : "") + "1";
    text += "],\"ss\":[";
    for (int i = 0; i < 32; ++i) text += std::string(i ? "," : "") + "1";
    text += "],\"path\":[[97]],\"timestamp\":1,\"payload_length\":36,\"payload_digest\":[";
    const Digest32 digest = testing::digest_of(rest);
    for (int i = 0; i < 32; ++i) text += std::string(i ? "," : "") + std::to_string(digest[i]);
    text += "],\"auth_token\":null,\"payload\":[";
    for (size_t i = 0; i < payload.size(); ++i) {
        text += std::string(i ? "," : "") + std::to_string(payload[i]);
    }
    text += "]}\n";
    set_contents(text);
    auto store = open();
    auto e = *store->fetch_entry(id(1), id(1), StorePath({"a"}));
    ASSERT_TRUE(e && e->payload);
    EXPECT_EQ(*e->payload, rest);
    EXPECT_EQ(e->auth_token[10], 10);
}

TEST_F(FileStoreTest, ReplayKeepsTheEntryButDropsAPayloadThatDoesNotMatch) {
    StoredEntry e = entry(1, 1, {"a"}, 1, "abc");
    std::string text = line(e);
    // A payload byte changed behind the check value's back (the line has none).
    text = text.substr(0, text.find(",\"crc32c\"")) + "}\n";
    text.replace(text.find("\"payload\":[97"), 13, "\"payload\":[98");
    set_contents(text);
    auto store = open();
    auto held = *store->fetch_entry(id(1), id(1), StorePath({"a"}));
    ASSERT_TRUE(held);
    EXPECT_FALSE(held->payload);
    EXPECT_EQ(held->payload_digest, e.payload_digest);
}

class FailingReadFileSystem : public ::tambrel::testing::MemoryFileSystem {
public:
    base::Result<base::Bytes> read_file(const std::string& path) override {
        return base::Error::io_error(path + ": Permission denied");
    }
};

TEST(FileStoreOpenTest, UnreadableLogFailsAndIsNotTouched) {
    FailingReadFileSystem fs;
    fs.set_contents(kLog, base::to_bytes("something\n"));
    auto store = persist_store_log(fs, kLog);
    ASSERT_FALSE(store.ok());
    EXPECT_THAT(store.error().detail(), StartsWith("persist: read log /data/store.ndjson: "));
    EXPECT_EQ(fs.MemoryFileSystem::read_file(kLog).value(), base::to_bytes("something\n"));
}

TEST_F(FileStoreTest, NonUtf8LogIsSetAsideAndItsRecordsKept) {
    const std::string a = line(entry(1, 1, {"a"}, 1));
    const std::string b = line(entry(1, 1, {"b"}, 2));
    std::string damaged = b;
    damaged[20] = static_cast<char>(0xFF);
    const std::string original = a + damaged + line(entry(1, 1, {"c"}, 3));
    set_contents(original);
    auto store = open();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->open_report().set_aside_path, std::string(kLog) + ".corrupt-1");
    EXPECT_EQ(base::to_string(m_mem.read_file(std::string(kLog) + ".corrupt-1").value()), original);
    EXPECT_EQ(store->index().size(), 2u);
    EXPECT_EQ(contents(), a + line(entry(1, 1, {"c"}, 3)));
    ASSERT_EQ(store->put_entry(entry(1, 1, {"d"}, 4)).value(), PutOutcome::Stored);
    store.reset();
    auto reopened = open();
    EXPECT_EQ(reopened->index().size(), 3u);
    EXPECT_FALSE(reopened->open_report().set_aside_path);
}

TEST_F(FileStoreTest, SettingAsideTakesTheNextFreeName) {
    m_mem.set_contents(std::string(kLog) + ".corrupt-1", base::to_bytes("older"));
    set_contents("\xFF\n");
    auto store = open();
    EXPECT_EQ(store->open_report().set_aside_path, std::string(kLog) + ".corrupt-2");
}

TEST_F(FileStoreTest, OnlyTheSummaryHookAnswers) {
    auto store = open();
    ASSERT_EQ(store->put_entry(entry(1, 1, {"a"}, 1, "x")).value(), PutOutcome::Stored);
    ASSERT_EQ(store->put_entry(entry(1, 2, {"a"}, 1, "y")).value(), PutOutcome::Stored);
    ReadScope scope;
    scope.namespace_id = id(1);
    scope.subspace_id = id(1);
    scope.path_range = willow::PathRangeAll{};
    EXPECT_FALSE(store->range_direct(scope)->has_value());
    const auto summary = store->area_summary(scope);
    ASSERT_TRUE(summary.ok() && summary->has_value());
    EXPECT_EQ((*summary)->count, 1u);
    EXPECT_EQ((*summary)->fingerprint, testing::digest_of(base::to_bytes("x")));
}

TEST(StoreErrorTest, TextForms) {
    EXPECT_EQ(StoreError::not_found().to_text(), "entry not found");
    EXPECT_EQ(StoreError::capability_denied("x").to_text(), "capability denied: x");
    EXPECT_EQ(StoreError::invalid_path("x").to_text(), "path invalid: x");
    EXPECT_EQ(StoreError::serialization("x").to_text(), "serialization error: x");
    EXPECT_EQ(StoreError::storage("x").to_text(), "storage error: x");
    EXPECT_EQ(StoreError::blob("x").to_text(), "blob error: x");
    EXPECT_EQ(StoreError::not_found().debug_text(), "NotFound");
    EXPECT_EQ(StoreError::storage("persist: x").debug_text(), "Storage(persist: x)");
}

// A random workload of puts over a few places, so that replacement and pruning both happen.
std::vector<StoredEntry> random_workload(uint32_t seed, int count) {
    std::mt19937 rng(seed);
    const std::vector<std::vector<std::string>> places = {
        {}, {"a"}, {"a", "b"}, {"a", "b", "c"}, {"a", "x"}, {"b"}, {"aa"}, {""}, {"", "a"}};
    std::vector<StoredEntry> out;
    for (int i = 0; i < count; ++i) {
        out.push_back(entry(static_cast<uint8_t>(1 + rng() % 2),
                            static_cast<uint8_t>(1 + rng() % 2), places[rng() % places.size()],
                            rng() % 20,
                            std::string(rng() % 3, static_cast<char>('a' + rng() % 3))));
        // Now and then an entry arrives without its payload.
        if (rng() % 4 == 0) out.back().payload.reset();
    }
    return out;
}

TEST_F(FileStoreTest, ReplayEqualsLiveStateForRandomInserts) {
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        ::tambrel::testing::MemoryFileSystem mem;
        ASSERT_OK(mem.create_directories(kDir));
        std::vector<std::string> live;
        {
            auto store = persist_store_log(mem, kLog).value();
            for (auto& e : random_workload(seed, 60)) ASSERT_TRUE(store->put_entry(e).ok());
            live = describe_store(*store);
        }
        auto replayed = persist_store_log(mem, kLog).value();
        ASSERT_EQ(describe_store(*replayed), live) << "seed " << seed;
    }
}

// Writes `records`, returning the log and the byte offset at which each record's line ends.
struct WrittenLog {
    std::string text;
    std::vector<size_t> lineEnds;
    std::vector<StoredEntry> records;
};

WrittenLog write_log(const std::vector<StoredEntry>& records) {
    ::tambrel::testing::MemoryFileSystem mem;
    EXPECT_TRUE(mem.create_directories(kDir).ok());
    WrittenLog log;
    auto store = persist_store_log(mem, kLog).value();
    for (const auto& e : records) {
        if (store->put_entry(e).value() != PutOutcome::Stored) continue;
        log.records.push_back(e);
        log.lineEnds.push_back(mem.file_size(kLog).value());
    }
    log.text = base::to_string(mem.read_file(kLog).value());
    return log;
}

// The index that replaying the given records in order builds.
std::vector<std::string> index_of(const std::vector<StoredEntry>& records) {
    EntryIndex index;
    for (StoredEntry e : records) {
        // As the store does: an empty payload needs no bytes to be held.
        if (!e.payload && e.payload_length == 0 && e.payload_digest == testing::digest_of({})) {
            e.payload = std::make_shared<const base::Bytes>();
        }
        (void)index.insert(std::move(e));
    }
    return describe_all(index.all());
}

TEST(FileStoreCrashTest, EveryTruncationKeepsEveryWholeLine) {
    const WrittenLog log = write_log({entry(1, 1, {"a"}, 1, "x"), entry(1, 1, {"a", "b"}, 2),
                                      entry(1, 2, {}, 3, ""), entry(1, 1, {"a"}, 4, "yy")});
    ASSERT_EQ(log.records.size(), 4u);
    for (size_t cut = 0; cut <= log.text.size(); ++cut) {
        ::tambrel::testing::MemoryFileSystem mem;
        mem.set_contents(kLog, base::to_bytes(log.text.substr(0, cut)));
        auto store = persist_store_log(mem, kLog);
        ASSERT_TRUE(store.ok()) << cut;
        // Every record whose line is whole survives (one missing only its line feed too); no
        // other record appears.
        std::vector<StoredEntry> survivors;
        for (size_t i = 0; i < log.records.size(); ++i) {
            if (log.lineEnds[i] - 1 <= cut) survivors.push_back(log.records[i]);
        }
        ASSERT_EQ(describe_store(*(*store)), index_of(survivors)) << "cut " << cut;
        EXPECT_EQ((*store)->open_report().damaged_lines, 0u) << cut;
        // A record appended after the cut lands on a line of its own.
        ASSERT_EQ((*store)->put_entry(entry(3, 3, {"z"}, 9)).value(), PutOutcome::Stored);
        store = {StoreError::not_found()};
        auto reopened = persist_store_log(mem, kLog);
        survivors.push_back(entry(3, 3, {"z"}, 9));
        ASSERT_EQ(describe_store(*(*reopened)), index_of(survivors)) << "cut " << cut;
    }
}

TEST(FileStoreCrashTest, EverySingleBitFlipLosesOnlyTheDamagedRecord) {
    const WrittenLog log = write_log(
        {entry(1, 1, {"a"}, 1, "x"), entry(1, 1, {"b"}, 2, ""), entry(2, 1, {"a", ""}, 3, "zz")});
    ASSERT_EQ(log.records.size(), 3u);
    std::set<std::string> originals;
    for (const auto& e : log.records) originals.insert(describe(e));

    for (size_t byte = 0; byte < log.text.size(); ++byte) {
        // The record whose line (its line feed included) holds the damaged byte.
        size_t hit = 0;
        while (log.lineEnds[hit] <= byte) ++hit;
        for (int bit = 0; bit < 8; ++bit) {
            std::string damaged = log.text;
            damaged[byte] = static_cast<char>(damaged[byte] ^ (1 << bit));
            ::tambrel::testing::MemoryFileSystem mem;
            mem.set_contents(kLog, base::to_bytes(damaged));
            auto store = persist_store_log(mem, kLog);
            ASSERT_TRUE(store.ok()) << byte << "/" << bit;
            const auto loaded = describe_store(*(*store));
            std::set<std::string> seen(loaded.begin(), loaded.end());
            for (const auto& e : loaded) {
                ASSERT_TRUE(originals.count(e))
                    << "corrupted record loaded: byte " << byte << " bit " << bit << ": " << e;
            }
            for (size_t i = 0; i < log.records.size(); ++i) {
                if (i == hit) continue;
                ASSERT_TRUE(seen.count(describe(log.records[i])))
                    << "record " << i << " lost: byte " << byte << " bit " << bit;
            }
            // Whatever was set aside, the store goes on appending to a readable log.
            ASSERT_EQ((*store)->put_entry(entry(3, 3, {"z"}, 9)).value(), PutOutcome::Stored);
            store = {StoreError::not_found()};
            auto reopened = persist_store_log(mem, kLog);
            ASSERT_TRUE(reopened.ok());
            ASSERT_EQ((*reopened)->index().size(), loaded.size() + 1) << byte << "/" << bit;
        }
    }
}

TEST(FileStoreCrashTest, CrashAfterEveryAppendKeepsEveryAcknowledgedRecord) {
    const auto workload = random_workload(77, 25);
    ::tambrel::testing::MemoryFileSystem mem;
    ASSERT_OK(mem.create_directories(kDir));
    ::tambrel::testing::FaultInjectionFileSystem fault(mem);
    std::vector<StoredEntry> acknowledged;
    for (size_t i = 0; i < workload.size(); ++i) {
        {
            auto store = persist_store_log(fault, kLog).value();
            // Every other put fails to write; its entry is never acknowledged.
            if (i % 2) fault.fail_nth_write(1);
            auto outcome = store->put_entry(workload[i]);
            fault.fail_nth_write(0);
            if (outcome.ok() && *outcome == PutOutcome::Stored) acknowledged.push_back(workload[i]);
            // A put that had to write and could not is refused, never acknowledged.
            if (i % 2 && outcome.ok()) {
                ASSERT_EQ(*outcome, PutOutcome::Obsolete) << i;
            }
        }
        ASSERT_OK(fault.simulate_crash());
        auto reopened = persist_store_log(fault, kLog).value();
        ASSERT_EQ(describe_store(*reopened), index_of(acknowledged)) << i;
    }
}

TEST_F(FileStoreTest, ConcurrentPutsAndReads) {
    auto store = open();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                auto e = entry(static_cast<uint8_t>(t), 1, {std::to_string(i)}, 1);
                EXPECT_EQ(store->put_entry(e).value(), PutOutcome::Stored);
                EXPECT_TRUE(
                    (*store->fetch_entry(e.namespace_id, e.subspace_id, e.path)).has_value());
                (void)store->list_namespace(e.namespace_id);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(store->index().size(), 200u);
    store.reset();
    EXPECT_EQ(open()->index().size(), 200u);
}

// Holds the syncs of the files it opens while closed, and can make the next one fail: a test
// lines puts up behind a durable write under way.
class GatedFileSystem final : public base::FileSystem {
public:
    explicit GatedFileSystem(base::FileSystem& target) : m_target(target) {}

    void close_gate() {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    void open_gate(bool failHeldSync = false) {
        std::lock_guard lock(m_mutex);
        m_closed = false;
        m_failHeld = failHeldSync;
        m_changed.notify_all();
    }
    void wait_for_held_sync() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_held > 0; });
    }
    int syncs() {
        std::lock_guard lock(m_mutex);
        return m_syncs;
    }

    base::Result<std::unique_ptr<base::WritableFile>> open_writable(const std::string& path,
                                                                    base::OpenMode mode) override {
        auto file = m_target.open_writable(path, mode);
        if (!file.ok()) return std::move(file).error();
        return std::unique_ptr<base::WritableFile>(new File(*this, std::move(*file)));
    }
    base::Result<base::Bytes> read_file(const std::string& path) override {
        return m_target.read_file(path);
    }
    bool exists(const std::string& path) override { return m_target.exists(path); }
    base::Result<uint64_t> file_size(const std::string& path) override {
        return m_target.file_size(path);
    }
    base::Status remove_file(const std::string& path) override {
        return m_target.remove_file(path);
    }
    base::Status rename_file(const std::string& from, const std::string& to) override {
        return m_target.rename_file(from, to);
    }
    base::Status create_directories(const std::string& path) override {
        return m_target.create_directories(path);
    }
    base::Result<std::vector<std::string>> list_directory(const std::string& path) override {
        return m_target.list_directory(path);
    }
    base::Status sync_directory(const std::string& path) override {
        return m_target.sync_directory(path);
    }

private:
    class File final : public base::WritableFile {
    public:
        File(GatedFileSystem& fs, std::unique_ptr<base::WritableFile> file)
            : m_fs(fs), m_file(std::move(file)) {}
        base::Status append(base::ByteView data) override { return m_file->append(data); }
        base::Status flush() override { return m_file->flush(); }
        base::Status sync() override {
            bool fail = false;
            {
                std::unique_lock lock(m_fs.m_mutex);
                ++m_fs.m_syncs;
                if (m_fs.m_closed) {
                    ++m_fs.m_held;
                    m_fs.m_changed.notify_all();
                    m_fs.m_changed.wait(lock, [&] { return !m_fs.m_closed; });
                    --m_fs.m_held;
                    fail = std::exchange(m_fs.m_failHeld, false);
                }
            }
            if (fail) return base::Error::io_error("sync held and failed");
            return m_file->sync();
        }
        base::Status truncate(uint64_t size) override { return m_file->truncate(size); }
        base::Status close() override { return m_file->close(); }

    private:
        GatedFileSystem& m_fs;
        std::unique_ptr<base::WritableFile> m_file;
    };

    base::FileSystem& m_target;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_closed = false;
    bool m_failHeld = false;
    int m_held = 0;
    int m_syncs = 0;
};

// Waits (without sleeping) until `n` puts wait for a durable write.
void wait_for_waiting_puts(const FileStore& store, size_t n) {
    while (store.puts_waiting() < n) std::this_thread::yield();
}

TEST_F(FileStoreTest, PutsThatArriveDuringAWriteShareTheNextOne) {
    GatedFileSystem gated(m_fault);
    auto store = persist_store_log(gated, kLog).value();
    gated.close_gate();
    std::atomic<int> answered{0};
    auto put = [&](StoredEntry e) {
        return std::thread([&, e = std::move(e)] {
            EXPECT_EQ(store->put_entry(e).value(), PutOutcome::Stored);
            answered.fetch_add(1);
        });
    };
    std::vector<std::thread> threads;
    threads.push_back(put(entry(1, 1, {"first"}, 5)));
    gated.wait_for_held_sync();
    for (int i = 0; i < 5; ++i) threads.push_back(put(entry(1, 1, {"b" + std::to_string(i)}, 5)));
    wait_for_waiting_puts(*store, 6);
    // Nothing is answered, nor visible to readers, before its line is durable.
    EXPECT_EQ(answered.load(), 0);
    EXPECT_EQ(store->index().size(), 0u);
    gated.open_gate();
    for (auto& t : threads) t.join();
    EXPECT_EQ(store->durable_writes(), 2u);
    EXPECT_EQ(store->lines_written(), 6u);
    EXPECT_EQ(gated.syncs(), 2);
    EXPECT_EQ(store->index().size(), 6u);
    store.reset();
    ASSERT_OK(m_fault.simulate_crash());
    EXPECT_EQ(open()->index().size(), 6u);
}

// Every put that reached a durable write adds its wait, once; puts answered without a write, and
// the puts of a write that failed, add nothing.
TEST_F(FileStoreTest, PutWaitsCountThePutsOfDurableWritesOnly) {
    GatedFileSystem gated(m_fault);
    auto store = persist_store_log(gated, kLog).value();
    ASSERT_EQ(store->put_entry(entry(1, 1, {"a"}, 9)).value(), PutOutcome::Stored);
    ASSERT_EQ(store->put_entry(entry(1, 1, {"a", "b"}, 4)).value(), PutOutcome::Obsolete);
    StoredEntry wrongPayload = entry(1, 1, {"c"}, 1);
    wrongPayload.payload = std::make_shared<const base::Bytes>(base::to_bytes("not it"));
    ASSERT_FALSE(store->put_entry(wrongPayload).ok());
    EXPECT_EQ(store->put_waits().puts, 1u);

    // One put held in its sync, three joining the next write meanwhile: each of those waited for
    // the held write to end before its own began.
    gated.close_gate();
    std::vector<std::thread> threads;
    threads.emplace_back([&] { EXPECT_TRUE(store->put_entry(entry(1, 2, {"held"}, 1)).ok()); });
    gated.wait_for_held_sync();
    const PutWaits before = store->put_waits();
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&, i] {
            EXPECT_TRUE(store->put_entry(entry(1, 2, {"next" + std::to_string(i)}, 1)).ok());
        });
    }
    wait_for_waiting_puts(*store, 4);
    gated.open_gate();
    for (auto& t : threads) t.join();
    const PutWaits after = store->put_waits();
    EXPECT_EQ(after.puts, 5u);
    EXPECT_EQ(store->durable_writes(), 3u);
    EXPECT_GT(after.toWriteNs, before.toWriteNs);
    EXPECT_GT(after.writeNs, before.writeNs);

    // A failed write answers its put and counts nothing.
    gated.close_gate();
    std::thread failing([&] { EXPECT_FALSE(store->put_entry(entry(1, 3, {"lost"}, 1)).ok()); });
    gated.wait_for_held_sync();
    gated.open_gate(/*failHeldSync=*/true);
    failing.join();
    EXPECT_EQ(store->put_waits().puts, 5u);
}

// A put that only an entry still being written makes obsolete is not answered Obsolete before
// that entry is durable, and when its write fails, it is decided again and stored.
TEST_F(FileStoreTest, APutObsoleteByAFailedWriteIsStoredAfterAll) {
    GatedFileSystem gated(m_fault);
    auto store = persist_store_log(gated, kLog).value();
    gated.close_gate();
    std::thread writer([&] {
        auto failed = store->put_entry(entry(1, 1, {"a"}, 9));
        ASSERT_FALSE(failed.ok());
        EXPECT_THAT(failed.error().detail(), StartsWith("persist: flush: "));
    });
    gated.wait_for_held_sync();
    std::optional<StoreResult<PutOutcome>> late;
    std::thread older([&] { late = store->put_entry(entry(1, 1, {"a", "b"}, 4)); });
    wait_for_waiting_puts(*store, 2);
    gated.open_gate(/*failHeldSync=*/true);
    writer.join();
    older.join();
    ASSERT_TRUE(late && late->ok());
    EXPECT_EQ(late->value(), PutOutcome::Stored);
    EXPECT_EQ(describe_store(*store), describe_all({entry(1, 1, {"a", "b"}, 4)}));
}

TEST_F(FileStoreTest, APutObsoleteByAnEntryBeingWrittenWaitsForIt) {
    GatedFileSystem gated(m_fault);
    auto store = persist_store_log(gated, kLog).value();
    gated.close_gate();
    std::thread writer(
        [&] { EXPECT_EQ(store->put_entry(entry(1, 1, {"a"}, 9)).value(), PutOutcome::Stored); });
    gated.wait_for_held_sync();
    std::atomic<bool> answered{false};
    std::thread older([&] {
        EXPECT_EQ(store->put_entry(entry(1, 1, {"a", "b"}, 4)).value(), PutOutcome::Obsolete);
        answered = true;
    });
    wait_for_waiting_puts(*store, 2);
    EXPECT_FALSE(answered.load());
    gated.open_gate();
    writer.join();
    older.join();
    EXPECT_EQ(store->lines_written(), 1u);
}

// What an asynchronous put was answered, and on which thread.
struct AsyncAnswer {
    std::mutex mutex;
    std::condition_variable ready;
    std::vector<StoreResult<PutOutcome>> results;
    std::thread::id thread;
    size_t indexSizeThen = 0;

    PutDone done(const FileStore& store) {
        return [this, &store](StoreResult<PutOutcome> result) {
            std::lock_guard lock(mutex);
            thread = std::this_thread::get_id();
            indexSizeThen = store.index().size();
            results.push_back(std::move(result));
            ready.notify_all();
        };
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return results.size();
    }
};

// An asynchronous put that finds a write under way returns at once, without an answer; the
// writer answers it once its own write is durable and indexed.
TEST_F(FileStoreTest, AnAsyncPutIsAnsweredByTheWriterOnceDurable) {
    GatedFileSystem gated(m_fault);
    auto store = persist_store_log(gated, kLog).value();
    gated.close_gate();
    std::thread::id writerThread;
    std::thread writer([&] {
        writerThread = std::this_thread::get_id();
        EXPECT_EQ(store->put_entry(entry(1, 1, {"first"}, 5)).value(), PutOutcome::Stored);
    });
    gated.wait_for_held_sync();
    AsyncAnswer answer;
    store->put_entry_async(entry(1, 1, {"second"}, 5), answer.done(*store));
    EXPECT_EQ(answer.count(), 0u);
    EXPECT_EQ(store->puts_waiting(), 2u);
    gated.open_gate();
    writer.join();
    ASSERT_EQ(answer.count(), 1u);
    ASSERT_TRUE(answer.results[0].ok());
    EXPECT_EQ(*answer.results[0], PutOutcome::Stored);
    // Answered by the thread that wrote, after the entry was in the index.
    EXPECT_EQ(answer.thread, writerThread);
    EXPECT_EQ(answer.indexSizeThen, 2u);
    EXPECT_EQ(store->durable_writes(), 2u);
    EXPECT_EQ(store->puts_waiting(), 0u);
    store.reset();
    ASSERT_OK(m_fault.simulate_crash());
    EXPECT_EQ(open()->index().size(), 2u);
}

// Answers that need no write come at once, on the calling thread; a failed write reaches every
// asynchronous put that shared it.
TEST_F(FileStoreTest, AsyncPutsAreAnsweredOnceWhateverTheOutcome) {
    GatedFileSystem gated(m_fault);
    auto store = persist_store_log(gated, kLog).value();
    ASSERT_EQ(store->put_entry(entry(1, 1, {"a"}, 9)).value(), PutOutcome::Stored);

    AsyncAnswer obsolete;
    store->put_entry_async(entry(1, 1, {"a", "b"}, 4), obsolete.done(*store));
    ASSERT_EQ(obsolete.count(), 1u);
    EXPECT_EQ(obsolete.thread, std::this_thread::get_id());
    EXPECT_EQ(obsolete.results[0].value(), PutOutcome::Obsolete);

    AsyncAnswer refused;
    StoredEntry wrongPayload = entry(1, 1, {"c"}, 1);
    wrongPayload.payload = std::make_shared<const base::Bytes>(base::to_bytes("not it"));
    store->put_entry_async(wrongPayload, refused.done(*store));
    ASSERT_EQ(refused.count(), 1u);
    EXPECT_EQ(refused.results[0].error().kind(), StoreError::Kind::Blob);

    // The first put writes, on its own thread, and its write fails; the one that joined the
    // next batch meanwhile is written by the same thread after it.
    gated.close_gate();
    AsyncAnswer failed;
    std::thread writer([&] { store->put_entry_async(entry(1, 2, {"x"}, 1), failed.done(*store)); });
    gated.wait_for_held_sync();
    AsyncAnswer later;
    store->put_entry_async(entry(1, 2, {"y"}, 1), later.done(*store));
    EXPECT_EQ(later.count(), 0u);
    gated.open_gate(/*failHeldSync=*/true);
    writer.join();
    ASSERT_EQ(failed.count(), 1u);
    ASSERT_FALSE(failed.results[0].ok());
    EXPECT_THAT(failed.results[0].error().detail(), StartsWith("persist: flush: "));
    ASSERT_EQ(later.count(), 1u);
    EXPECT_EQ(later.results[0].value(), PutOutcome::Stored);
    EXPECT_EQ(describe_store(*store),
              describe_all({entry(1, 1, {"a"}, 9), entry(1, 2, {"y"}, 1)}));
    EXPECT_EQ(store->puts_waiting(), 0u);
}

// The writer gives up the writing once its batch is durable: while it enters that batch and
// answers its puts (here an answer that takes long), the next put is written, entered and
// answered on its own thread, and both stand at the next open.
TEST_F(FileStoreTest, TheNextPutIsWrittenWhileTheWriterAnswers) {
    auto store = open();
    std::mutex mutex;
    std::condition_variable changed;
    bool answering = false;
    bool secondDone = false;
    bool secondDoneFirst = false;
    std::optional<StoreResult<PutOutcome>> first;
    std::thread writer([&] {
        store->put_entry_async(entry(1, 1, {"first"}, 5), [&](StoreResult<PutOutcome> result) {
            std::unique_lock lock(mutex);
            answering = true;
            changed.notify_all();
            // Bounded, so that a store that holds the next put behind this answer fails the
            // test instead of hanging it.
            secondDoneFirst =
                changed.wait_for(lock, std::chrono::seconds(20), [&] { return secondDone; });
            first = std::move(result);
        });
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return answering; });
    }
    const auto second = store->put_entry(entry(1, 1, {"second"}, 5));
    {
        std::lock_guard lock(mutex);
        secondDone = true;
        changed.notify_all();
    }
    writer.join();
    EXPECT_TRUE(secondDoneFirst);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(*second, PutOutcome::Stored);
    ASSERT_TRUE(first && first->ok());
    EXPECT_EQ(**first, PutOutcome::Stored);
    EXPECT_EQ(store->durable_writes(), 2u);
    EXPECT_EQ(store->puts_waiting(), 0u);
    store.reset();
    ASSERT_OK(m_fault.simulate_crash());
    EXPECT_EQ(describe_store(*open()),
              describe_all({entry(1, 1, {"first"}, 5), entry(1, 1, {"second"}, 5)}));
}

// Puts written while the writer still answers its batch are decided against that batch, which
// is in the index by then: batches written one after another keep their order.
TEST_F(FileStoreTest, PutsWhileTheWriterAnswersAreDecidedAgainstItsBatch) {
    auto store = open();
    std::mutex mutex;
    std::condition_variable changed;
    bool answering = false;
    bool release = false;
    std::thread writer([&] {
        store->put_entry_async(entry(1, 1, {"a"}, 9), [&](StoreResult<PutOutcome> result) {
            EXPECT_TRUE(result.ok());
            std::unique_lock lock(mutex);
            answering = true;
            changed.notify_all();
            // Bounded as above.
            changed.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
        });
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return answering; });
    }
    // Entered by now (its answer runs); the older extension and an older value of the same
    // place lose to it, a newer one replaces it.
    EXPECT_EQ(store->put_entry(entry(1, 1, {"a", "b"}, 4)).value(), PutOutcome::Obsolete);
    EXPECT_EQ(store->put_entry(entry(1, 1, {"a"}, 8)).value(), PutOutcome::Obsolete);
    EXPECT_EQ(store->put_entry(entry(1, 1, {"a"}, 10)).value(), PutOutcome::Stored);
    {
        std::lock_guard lock(mutex);
        release = true;
        changed.notify_all();
    }
    writer.join();
    EXPECT_EQ(describe_store(*store), describe_all({entry(1, 1, {"a"}, 10)}));
    store.reset();
    ASSERT_OK(m_fault.simulate_crash());
    EXPECT_EQ(describe_store(*open()), describe_all({entry(1, 1, {"a"}, 10)}));
}

// An answer may close the store (its session ends and held the last reference): the writer
// still answers and writes what waits behind it, touches nothing of the store after it is gone,
// and the store closes with every answered entry durable.
TEST(FileStoreAnswerTest, AnAnswerThatClosesTheStoreLeavesTheWriterSafe) {
    struct Case {
        const char* name;
        bool writeFails;
        bool anotherPutWaits;
    };
    const Case cases[] = {
        {"a lone put", false, false},
        {"a failed write", true, false},
        {"a put waiting for the next write", false, true},
        {"a failed write before the next one", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::tambrel::testing::MemoryFileSystem mem;
        ::tambrel::testing::FaultInjectionFileSystem fault{mem};
        ASSERT_OK(mem.create_directories(kDir));
        GatedFileSystem gated(fault);
        std::shared_ptr<FileStore> store = persist_store_log(gated, kLog).value();
        std::weak_ptr<FileStore> watch = store;
        FileStore* raw = store.get();
        gated.close_gate();
        std::optional<StoreResult<PutOutcome>> first;
        std::optional<StoreResult<PutOutcome>> second;
        std::thread writer([&] {
            raw->put_entry_async(entry(1, 1, {"first"}, 5), [&](StoreResult<PutOutcome> result) {
                first = std::move(result);
                store.reset();
            });
        });
        gated.wait_for_held_sync();
        if (c.anotherPutWaits) {
            raw->put_entry_async(entry(1, 1, {"second"}, 5), [&](StoreResult<PutOutcome> result) {
                second = std::move(result);
            });
        }
        gated.open_gate(c.writeFails);
        writer.join();
        EXPECT_TRUE(watch.expired());
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(first->ok(), !c.writeFails);
        EXPECT_EQ(second.has_value(), c.anotherPutWaits);
        if (second) {
            EXPECT_EQ(second->value(), PutOutcome::Stored);
        }

        ASSERT_OK(fault.simulate_crash());
        std::vector<StoredEntry> expected;
        if (!c.writeFails) expected.push_back(entry(1, 1, {"first"}, 5));
        if (c.anotherPutWaits) expected.push_back(entry(1, 1, {"second"}, 5));
        auto reopened = persist_store_log(fault, kLog);
        ASSERT_TRUE(reopened.ok()) << reopened.error().to_text();
        EXPECT_EQ(describe_store(*(*reopened)), describe_all(expected));
    }
}

// A crash while many puts run: every put answered before it survives, whichever write it
// shared.
TEST(FileStoreCrashTest, CrashDuringConcurrentPutsKeepsEveryAcknowledgedEntry) {
    for (int round = 0; round < 10; ++round) {
        ::tambrel::testing::MemoryFileSystem mem;
        ASSERT_OK(mem.create_directories(kDir));
        ::tambrel::testing::FaultInjectionFileSystem fault(mem);
        auto store = persist_store_log(fault, kLog).value();
        std::mutex ackMutex;
        std::vector<StoredEntry> acknowledged;
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; !stop.load(); ++i) {
                    StoredEntry e = entry(1, static_cast<uint8_t>(t), {std::to_string(i)}, 1);
                    auto outcome = store->put_entry(e);
                    if (!outcome.ok()) continue;
                    EXPECT_EQ(*outcome, PutOutcome::Stored);
                    std::lock_guard lock(ackMutex);
                    acknowledged.push_back(std::move(e));
                }
            });
        }
        while (store->lines_written() < static_cast<uint64_t>(50 + 20 * round)) {
            std::this_thread::yield();
        }
        // The disk goes away, then the machine: nothing unsynced survives.
        fault.set_active(false);
        std::vector<StoredEntry> before;
        {
            std::lock_guard lock(ackMutex);
            before = acknowledged;
        }
        ASSERT_OK(fault.simulate_crash());
        stop = true;
        for (auto& t : threads) t.join();
        store.reset();
        fault.set_active(true);
        auto reopened = persist_store_log(fault, kLog).value();
        std::set<std::string> held;
        for (const auto& e : with_payloads(*reopened, reopened->index().all())) {
            held.insert(describe(e));
        }
        for (const auto& e : before) ASSERT_EQ(held.count(describe(e)), 1u) << round;
        EXPECT_LT(reopened->index().size(), before.size() + 7);
    }
}

// The store in a real child process on the real disk, killed with SIGKILL in the middle of a
// burst of concurrent puts: every put it had answered is in the log when it is opened again.
TEST(FileStoreCrashTest, KilledProcessKeepsEveryAcknowledgedPut) {
    const std::string dir = std::filesystem::temp_directory_path().string() + "/file_store_kill_" +
                            std::to_string(::getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string log = dir + "/store.ndjson";
    int acks[2];
    ASSERT_EQ(::pipe(acks), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(acks[0]);
        auto store = persist_store_log(base::default_file_system(), log);
        if (!store.ok()) ::_exit(2);
        std::vector<std::thread> threads;
        for (uint32_t t = 0; t < 6; ++t) {
            threads.emplace_back([&, t] {
                for (uint32_t i = 0; i < 100000; ++i) {
                    const uint32_t number = t * 1000000 + i;
                    auto outcome =
                        (*store)->put_entry(entry(1, 1, {"k", std::to_string(number)}, 1));
                    if (!outcome.ok()) {
                        std::fprintf(stderr, "put failed: %s\n", outcome.error().to_text().c_str());
                        ::_exit(3);
                    }
                    if (*outcome != PutOutcome::Stored) ::_exit(5);
                    // One write of 4 bytes to a pipe is atomic: the parent reads whole numbers.
                    if (::write(acks[1], &number, sizeof number) != sizeof number) ::_exit(4);
                }
            });
        }
        for (auto& t : threads) t.join();
        ::_exit(0);
    }
    ::close(acks[1]);
    std::vector<uint32_t> acknowledged;
    auto readAck = [&] {
        uint32_t number = 0;
        size_t got = 0;
        while (got < sizeof number) {
            const ssize_t n =
                ::read(acks[0], reinterpret_cast<char*>(&number) + got, sizeof number - got);
            if (n <= 0) return false;
            got += static_cast<size_t>(n);
        }
        acknowledged.push_back(number);
        return true;
    };
    while (acknowledged.size() < 500 && readAck()) {
    }
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child ended before it was killed: " << status;
    // What it answered before it died is still in the pipe.
    while (readAck()) {
    }
    ::close(acks[0]);
    ASSERT_GE(acknowledged.size(), 500u);

    auto reopened = persist_store_log(base::default_file_system(), log);
    ASSERT_TRUE(reopened.ok());
    for (const uint32_t number : acknowledged) {
        EXPECT_TRUE((*reopened)
                        ->fetch_entry(id(1), id(1), StorePath({"k", std::to_string(number)}))
                        ->has_value())
            << number;
    }
    reopened->reset();
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tambrel::willow_store

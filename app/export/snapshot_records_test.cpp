/*
 * Tests thinning, age buckets, index JSON, digests and compression on in-memory values, without
 * files or a real clock. Thinning and bucket edges are table-driven: rec places records by age
 * before the fixed kNow, and ids reduces the results to lists whose order is compared as well. The
 * remaining tests feed literal JSON or text to the functions and check the resulting records and
 * bytes.
 */
#include "export/snapshot_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "export/gzip_codec.h"

namespace tambrel::exporting {
namespace {

// In milliseconds, like savedAtMillis and the units below; snapshotAgeBucket takes microseconds
// instead.
constexpr int64_t kNow = 1'800'000'000'000;
constexpr int64_t kMinute = 60'000;
constexpr int64_t kHour = 60 * kMinute;
constexpr int64_t kDay = 24 * kHour;
// The size cap is 256 of these, which the cap cases are built around.
constexpr int64_t kMiB = 1024 * 1024;

// Takes an age rather than a save time: 10 minutes gives kNow - 600,000, and a negative age lies
// in the future. The default size of 1000 bytes keeps the pure age cases far below the cap.
SnapshotRecord rec(const std::string& id, int64_t ageMs,
                   SnapshotOrigin origin = SnapshotOrigin::Auto, int64_t sizeBytes = 1000) {
    SnapshotRecord r;
    r.id = id;
    r.savedAtMillis = kNow - ageMs;
    r.origin = origin;
    r.title = "Snapshot";
    r.sizeBytes = sizeBytes;
    return r;
}

std::vector<std::string> ids(const std::vector<SnapshotRecord>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.id);
    return out;
}

// The thinning rule by age buckets and by the size cap, on one clock.
struct ThinCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits or
    // underscores.
    const char* name;
    // Has to be listed newest first, since thinSnapshots relies on that order.
    std::vector<SnapshotRecord> newestFirst;
    std::vector<std::string> kept;
    std::vector<std::string> dropped;
};

// The cap rows are sums in MiB. CapDropsOldestAutoUntilWithin starts at 300 and stops at 250 once
// "d" is gone. CapSkipsKeptRecords starts at 270, passes over the kept "c" and reaches 220 by
// dropping "b". In the last row "a2" shares bucket "h1" with "a" and loses it; the other 400 then
// shrink to 300 without "d" and 200 without "c". In the future row both early records fall into
// "h-2", so only the first stays.
const ThinCase kThinCases[] = {
    {"SameHourKeepsTheNewer",
     {rec("10m", 10 * kMinute), rec("30m", 30 * kMinute), rec("70m", 70 * kMinute)},
     {"10m", "70m"},
     {"30m"}},
    {"SameDayBucketKeepsTheNewer",
     {rec("3d", 3 * kDay), rec("3d5h", 3 * kDay + 5 * kHour)},
     {"3d"},
     {"3d5h"}},
    {"LastWeekBucketStaysDay28Goes",
     {rec("27d23h", 27 * kDay + 23 * kHour), rec("28d", 28 * kDay)},
     {"27d23h"},
     {"28d"}},
    {"KeptAndImportedNeverThinned",
     {rec("kept", 90 * kDay, SnapshotOrigin::Kept), rec("imp", 90 * kDay, SnapshotOrigin::Imported),
      rec("old", 90 * kDay)},
     {"kept", "imp"},
     {"old"}},
    {"FutureSaveTimesBucketBelowZero",
     {rec("ahead2h", -2 * kHour - 1), rec("ahead2hToo", -2 * kHour - 5), rec("now", 0)},
     {"ahead2h", "now"},
     {"ahead2hToo"}},
    {"CapDropsOldestAutoUntilWithin",
     {rec("a", 1 * kHour, SnapshotOrigin::Auto, 100 * kMiB),
      rec("b", 2 * kHour, SnapshotOrigin::Auto, 100 * kMiB),
      rec("c", 3 * kHour, SnapshotOrigin::Auto, 50 * kMiB),
      rec("d", 4 * kHour, SnapshotOrigin::Auto, 50 * kMiB)},
     {"a", "b", "c"},
     {"d"}},
    {"CapAllowsExactlyTheLimit",
     {rec("a", kHour, SnapshotOrigin::Auto, 128 * kMiB),
      rec("b", 2 * kHour, SnapshotOrigin::Auto, 128 * kMiB)},
     {"a", "b"},
     {}},
    {"CapSkipsKeptRecords",
     {rec("a", kHour, SnapshotOrigin::Auto, 200 * kMiB),
      rec("b", 2 * kHour, SnapshotOrigin::Auto, 50 * kMiB),
      rec("c", 3 * kHour, SnapshotOrigin::Kept, 20 * kMiB)},
     {"a", "c"},
     {"b"}},
    {"NewestStaysEvenAloneOverTheCap",
     {rec("huge", kHour, SnapshotOrigin::Auto, 300 * kMiB),
      rec("next", 2 * kHour, SnapshotOrigin::Auto, 1 * kMiB)},
     {"huge"},
     {"next"}},
    {"BucketLosersThenCapDropsOldestFirst",
     {rec("a", 1 * kHour, SnapshotOrigin::Auto, 100 * kMiB),
      rec("a2", 1 * kHour + kMinute, SnapshotOrigin::Auto, 1),
      rec("b", 2 * kHour, SnapshotOrigin::Auto, 100 * kMiB),
      rec("c", 3 * kHour, SnapshotOrigin::Auto, 100 * kMiB),
      rec("d", 4 * kHour, SnapshotOrigin::Auto, 100 * kMiB)},
     {"a", "b"},
     {"a2", "d", "c"}},
};

// Carries no state; it only ties the parameter type to the suite.
class ThinSnapshots : public ::testing::TestWithParam<ThinCase> {};

TEST_P(ThinSnapshots, KeepsAndDropsAsTheRuleSays) {
    const ThinCase& c = GetParam();
    // The clock must be the same kNow that rec subtracts from, or every age would shift.
    const ThinResult result = thinSnapshots(c.newestFirst, kNow);
    EXPECT_EQ(ids(result.kept), c.kept);
    // The order matters here: bucket losers come before size drops, as in {"a2", "d", "c"}.
    EXPECT_EQ(ids(result.dropped), c.dropped);
}

INSTANTIATE_TEST_SUITE_P(Cases, ThinSnapshots, ::testing::ValuesIn(kThinCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(SnapshotAgeBucket, EdgesOfEachBucket) {
    // The rows pair the last millisecond of a bucket with the first of the next, such as kDay - 1
    // for "h23" and kDay for "d1". The two negative rows pin the truncation towards zero: one
    // millisecond ahead is still "h0", an hour and a millisecond ahead is "h-1".
    const struct {
        int64_t ageMs;
        std::optional<std::string> bucket;
    } cases[] = {
        {-kHour - 1, "h-1"},
        {-1, "h0"},
        {0, "h0"},
        {kHour - 1, "h0"},
        {kHour, "h1"},
        {kDay - 1, "h23"},
        {kDay, "d1"},
        {7 * kDay - 1, "d6"},
        {7 * kDay, "w1"},
        {14 * kDay, "w2"},
        {28 * kDay - 1, "w3"},
        {28 * kDay, std::nullopt},
    };
    for (const auto& c : cases) {
        // Milliseconds times 1000 give the microseconds expected; the streamed age tells which row
        // failed.
        EXPECT_EQ(snapshotAgeBucket(c.ageMs * 1000), c.bucket) << c.ageMs;
    }
}

TEST(SnapshotRecordJson, ReadsLenientlyAndWritesTheKeyOrder) {
    const struct {
        const char* entry;
        // No id means the entry must be refused as a whole; the other expected values of such a
        // row are not checked.
        std::optional<std::string> id;
        int64_t savedAt;
        SnapshotOrigin origin;
        std::string title;
    } cases[] = {
        {R"({"id":"1700","savedAtMillis":5,"origin":"kept","title":"T"})", "1700", 5,
         SnapshotOrigin::Kept, "T"},
        {R"({"id":"1700"})", "1700", 1700, SnapshotOrigin::Auto, "Snapshot"},
        {R"({"id":"manual","title":null,"origin":"pinned"})", "manual", 0, SnapshotOrigin::Auto,
         "Snapshot"},
        {R"({"id":"9","origin":"imported","title":42,"savedAtMillis":1.5})", "9", 9,
         SnapshotOrigin::Imported, "42"},
        {R"({"id":""})", std::nullopt, 0, SnapshotOrigin::Auto, ""},
        {R"({"savedAtMillis":3})", std::nullopt, 0, SnapshotOrigin::Auto, ""},
        {R"({"id":"../../graphs/x"})", std::nullopt, 0, SnapshotOrigin::Auto, ""},
    };
    for (const auto& c : cases) {
        const auto record = snapshotRecordFromJson(Json::parse(c.entry));
        // Has to be fatal: the checks below dereference both the record and the expected id, which
        // is valid only when the two agree.
        ASSERT_EQ(record.has_value(), c.id.has_value()) << c.entry;
        if (!record) continue;
        EXPECT_EQ(record->id, *c.id) << c.entry;
        EXPECT_EQ(record->savedAtMillis, c.savedAt) << c.entry;
        EXPECT_EQ(record->origin, c.origin) << c.entry;
        EXPECT_EQ(record->title, c.title) << c.entry;
    }

    // Age 0 makes the save time equal to kNow, the number expected in the text below.
    SnapshotRecord r = rec("42", 0);
    r.digest = "ab";
    // Comparing the exact text pins the key order and shows that an unset appId writes no key.
    EXPECT_EQ(snapshotRecordToJson(r).dump(),
              R"({"id":"42","savedAtMillis":1800000000000,"origin":"auto","title":"Snapshot",)"
              R"("digest":"ab","sizeBytes":1000,"memberCount":0,"groupCount":0,)"
              R"("frontPeriodCount":0,"noteCount":0})");
    // Set only now, so the text above covers the record without an app id and the round trip
    // covers one with it.
    r.appId = "app";
    EXPECT_EQ(snapshotRecordFromJson(snapshotRecordToJson(r)), r);
}

TEST(SnapshotDigest, IgnoresOnlyTheExportTime) {
    // The second text differs from the first only in its export time, the third only in "x", so
    // each comparison below tests a single change.
    const std::string a = R"({"version":"0.1","exported_at":"2024-01-01T00:00:00Z","x":1})";
    const std::string b = R"({"version":"0.1","exported_at":"2025-06-01T10:00:00Z","x":1})";
    const std::string c = R"({"version":"0.1","exported_at":"2024-01-01T00:00:00Z","x":2})";
    // The digest a snapshot's record keeps of its document.
    const auto digest = [](std::string_view text) {
        // The save time, origin, size and title given here don't enter the digest, so fixed values
        // do.
        return snapshotRecordFromDocument(0, text, SnapshotOrigin::Auto, 0, "Snapshot").digest;
    };
    EXPECT_EQ(digest(a), digest(b));
    EXPECT_NE(digest(a), digest(c));
    // Text that isn't JSON is hashed as it stands; SHA-256 has 32 bytes, hence 64 hex digits.
    EXPECT_EQ(digest("not json").size(), 64u);
}

TEST(EncodeSnapshot, GzipRoundTripsAndSizesTheRecord) {
    const std::string text = R"({"version":"0.1","systems":[]})";
    const EncodedSnapshot encoded =
        encodeSnapshotInBackground(kNow, "7", text, SnapshotOrigin::Auto, "Choir");
    EXPECT_EQ(gunzipBytes(encoded.gzip), text);
    // The record must carry the compressed size, not the length of the text.
    EXPECT_EQ(encoded.record.sizeBytes, static_cast<int64_t>(encoded.gzip.size()));
    EXPECT_EQ(encoded.record.id, "7");
    EXPECT_EQ(encoded.record.title, "Choir");
    EXPECT_THROW((void)gunzipBytes("plain text"), FormatError);
    // Half the stream still starts with a proper gzip header, so this covers a cut-off file, where
    // the line above covers bytes that were never gzip.
    EXPECT_THROW((void)gunzipBytes(encoded.gzip.substr(0, encoded.gzip.size() / 2)), FormatError);
}

}  // namespace
}  // namespace tambrel::exporting

/*
 * Exercises the kept-document functions from stored element to page row. Records come from two
 * places: createKeptDocument, which reads the app id out of the document text, and recordAt, which
 * is handed one directly. Stored elements start from a good one and are then changed in a field or
 * two, so a failure points to one cause. Times are built in zones with a fixed offset, which keeps
 * the expected labels independent of the machine's own zone.
 */
#include "export/kept_documents.h"

#include <gtest/gtest.h>

#include <QtCore/QByteArray>
#include <QtCore/QTimeZone>

#include "export/gzip_codec.h"

namespace tambrel::exporting {
namespace {

// The app id under "producer" is what createKeptDocument must find, so a record made from this
// text counts as coming from another app.
const std::string kDoc =
    R"({"ferrywick_version":"0.1","producer":{"app_id":"simplyplural"},"members":[{"id":"m1","name":"Ash"}]})";

std::string b64(std::string_view bytes) {
    return QByteArray(bytes.data(), qsizetype(bytes.size())).toBase64().toStdString();
}

// Id, title and time all derive from millis, so 400 gives id "400" and title "t400". Pass
// std::nullopt for a record without an app id; leaving the argument out gives our own.
SnapshotRecord recordAt(int64_t millis, std::optional<std::string> appId = std::string("tambrel")) {
    SnapshotRecord r;
    r.id = std::to_string(millis);
    r.savedAtMillis = millis;
    r.title = "t" + std::to_string(millis);
    r.appId = std::move(appId);
    return r;
}

// Both stored forms read back to the same text; the record keeps its stored size when it has
// one and is made from the document when the save time is not an integer.
TEST(KeptDocuments, GzipAndBytesFormsReadTheSameDocument) {
    const KeptDocument made = createKeptDocument(kDoc, "Export", 1'700'000'000'000);
    EXPECT_EQ(made.record.id, "1700000000000");
    EXPECT_EQ(made.record.origin, SnapshotOrigin::Kept);
    EXPECT_EQ(made.record.digest, documentDigest(kDoc));
    EXPECT_EQ(made.record.sizeBytes, gzipSizeOf(kDoc));
    const Json stored = keptDocumentToJson(made);

    struct Case {
        const char* name;
        Json element;
        std::string id;
        int64_t savedAt;
        int64_t size;
    };
    // Only the payload changes form here. The stored size stays in the element, so the "bytes"
    // case expects the gzip size too, not the length of the plain text.
    Json bytesForm = stored;
    bytesForm.erase("gzip");
    bytesForm["bytes"] = b64(kDoc);
    // A text where the integer time belongs forces the record to be rebuilt: time 0, id "0" and a
    // freshly computed size. The title must still be "Export", although the document itself holds
    // none.
    Json noTime = bytesForm;
    noTime["savedAtMillis"] = "yesterday";
    const Case cases[] = {
        {"gzip", stored, "1700000000000", 1'700'000'000'000, made.record.sizeBytes},
        {"bytes", bytesForm, "1700000000000", 1'700'000'000'000, made.record.sizeBytes},
        {"bytes without an integer time", noTime, "0", 0, gzipSizeOf(kDoc)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<KeptDocument> read = parseKeptDocument(c.element);
        // Asserted rather than expected, because the lines below dereference the result.
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->text, kDoc);
        EXPECT_EQ(read->record.id, c.id);
        EXPECT_EQ(read->record.savedAtMillis, c.savedAt);
        EXPECT_EQ(read->record.sizeBytes, c.size);
        EXPECT_EQ(read->record.title, "Export");
        EXPECT_EQ(read->record.digest, documentDigest(kDoc));
        EXPECT_EQ(read->record.appId, std::optional<std::string>("simplyplural"));
        // Written again, every element carries the gzip form.
        const Json again = keptDocumentToJson(*read);
        EXPECT_TRUE(again.contains("gzip"));
        EXPECT_FALSE(again.contains("bytes"));
        EXPECT_EQ(parseKeptDocument(again)->text, kDoc);
    }
}

TEST(KeptDocuments, UnreadableElementsAreDroppedOneByOne) {
    const Json good = keptDocumentToJson(createKeptDocument(kDoc, "Good", 5));
    Json badBase64 = good;
    badBase64["gzip"] = "***";
    Json notGzip = good;
    notGzip["gzip"] = b64("plain text, not a gzip stream");
    Json badUtf8 = good;
    // The gzip stream itself is sound; 0xff can't occur in UTF-8, so the element must fail at the
    // text check after unpacking.
    badUtf8["gzip"] = b64(gzipBytes("\xff\xfe"));
    Json neither = good;
    neither.erase("gzip");
    // A stream that inflates past the bound is refused, not unpacked.
    Json huge = good;
    // One byte over the limit, 33,554,433 spaces. They compress to a small stream, so it is the
    // unpacked length that has to be refused.
    huge["gzip"] = b64(gzipBytes(std::string(kMaxKeptDocumentBytes + 1, ' ')));
    // The good element sits between bad ones, and 7 and "text" are not even objects, so reading
    // must carry on past each kind of failure.
    const Json list = Json::array({badBase64, 7, good, notGzip, badUtf8, neither, huge, "text"});
    const std::vector<KeptDocument> read = parseKeptDocuments(list);
    for (const Json& bad : {badBase64, notGzip, badUtf8, neither, huge}) {
        EXPECT_FALSE(parseKeptDocument(bad).has_value()) << bad.dump().substr(0, 120);
    }
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].record.title, "Good");
    EXPECT_TRUE(parseKeptDocuments(Json::object({{"a", 1}})).empty());
}

TEST(KeptDocuments, SavedLabels) {
    // The zone travels inside `now`, and the labels are expected in that zone.
    const QTimeZone zone(3600);  // one hour east of UTC
    const QDateTime now(QDate(2024, 6, 1), QTime(12, 0), zone);
    const auto millis = [&](int y, int mo, int d, int h, int mi) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi), zone).toMSecsSinceEpoch();
    };
    struct Case {
        int64_t savedAt;
        const char* label;
    };
    // The last case is 23:00 on 31 December 2023 in UTC but midnight on 1 January 2024 in the
    // zone. Comparing years in UTC would wrongly add a year to its label.
    const Case cases[] = {
        {0, "Saved earlier"},
        {-5, "Saved earlier"},
        {millis(2024, 3, 5, 9, 7), "Saved 5 Mar 09:07"},
        {millis(2023, 12, 28, 23, 59), "Saved 28 Dec 2023 23:59"},
        {millis(2024, 1, 1, 0, 0), "Saved 1 Jan 00:00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatSavedLabel(recordAt(c.savedAt), now), c.label) << c.savedAt;
    }
}

TEST(KeptDocuments, RowsAreSortedNewestFirstAndSplitByFormat) {
    // This document names no producer, so its record has no app id and must land among our own
    // rows.
    const KeptDocument ours = createKeptDocument(R"({"ferrywick_version":"0.1"})", "Ours", 300);
    const KeptDocument theirs = createKeptDocument(kDoc, "Theirs", 250);
    persistence::OrphanedGraphRow orphan;
    orphan.file.path = QStringLiteral("/x/graph.json");
    orphan.row = recordAt(10);
    // By time the merged order is 400, 350, 300, 250, 200. The 250 goes to the other apps' rows,
    // and the 350 stays with ours because it has no app id.
    const SnapshotPageRows rows = buildSnapshotPageRows(
        {recordAt(400), recordAt(200), recordAt(350, std::nullopt)}, {ours, theirs}, {orphan});
    std::vector<std::pair<int64_t, bool>> own;
    for (const auto& e : rows.own) own.emplace_back(e.record.savedAtMillis, e.onThisDevice);
    EXPECT_EQ(own, (std::vector<std::pair<int64_t, bool>>{
                       {400, true}, {350, true}, {300, false}, {200, true}}));
    ASSERT_EQ(rows.other.size(), 1u);
    EXPECT_TRUE(rows.other[0].isKept());
    ASSERT_EQ(rows.orphans.size(), 1u);
    EXPECT_TRUE(rows.orphans[0].isOrphan());
    EXPECT_FALSE(rows.orphans[0].onThisDevice);
}

TEST(KeptDocuments, SubtitlesNameTheSourceCountsSizeAndKind) {
    const QDateTime now(QDate(2024, 6, 1), QTime(12, 0), QTimeZone(0));
    SnapshotListEntry device{recordAt(0), std::nullopt, true};
    device.record.memberCount = 1;
    device.record.frontPeriodCount = 1;
    // Counts of zero are left out of the subtitle, and a count of one takes the singular.
    EXPECT_EQ(describeSnapshot(device, now, "2 KB"),
              "Tambrel · Saved earlier · 1 member, 1 front · 2 KB");
    SnapshotListEntry kept{recordAt(0, std::string("simplyplural")), std::nullopt, false};
    kept.record.memberCount = 3;
    kept.record.groupCount = 2;
    EXPECT_EQ(describeSnapshot(kept, now, "1 B"),
              "SimplyPlural · Saved earlier · 3 members, 2 groups · 1 B · kept across devices");
    // Our own documents hold tags as their group records; a single one reads in the singular.
    SnapshotListEntry tags{recordAt(0), std::nullopt, true};
    tags.record.groupCount = 4;
    tags.record.frontPeriodCount = 2;
    EXPECT_EQ(describeSnapshot(tags, now, "1 B"),
              "Tambrel · Saved earlier · 2 fronts, 4 tags · 1 B");
    kept.record.groupCount = 1;
    EXPECT_EQ(describeSnapshot(kept, now, "1 B"),
              "SimplyPlural · Saved earlier · 3 members, 1 group · 1 B · kept across devices");
    // No source has the app id "elsewhere", so the subtitle must begin with the saved label
    // instead of an app name.
    SnapshotListEntry orphan{recordAt(0, std::string("elsewhere")), OrphanedGraphFile{}, false};
    orphan.orphan->kind = OrphanedGraphKind::QuarantinedDrop;
    // rfind with position 0 tests for a prefix, which leaves the rest of the orphan's wording
    // open.
    EXPECT_EQ(
        describeSnapshot(orphan, now, "1 B").rfind("Saved earlier · 1 B · An older version", 0),
        0u);
    EXPECT_EQ(sourceAppLabelFor(std::nullopt), std::nullopt);
    EXPECT_EQ(sourceAppLabelFor(std::string("ferrywick")), std::nullopt);
}

}  // namespace
}  // namespace tambrel::exporting

/*
 * Pins the text forms of ImageAsset and ImageDateTime to exact strings and checks that they read
 * back. One full record, with a value for every key the index text shows, feeds the tests for
 * writing, copying and naming. A small readable map feeds the reading tests, which take it as it
 * is or change one key in it. Two parameterised suites run tables of named cases, where a null
 * stands for a removed key or for text that must not parse.
 */
#include "images/image_asset.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "testing/case_name.h"

namespace tambrel::images {
namespace {

// The two times cover both lengths of fraction: 123000 microseconds is written as .123, while
// 456789 needs all six digits. A value changed here must also change in the expected strings of
// the index and sync tests.
ImageAsset fullRecord() {
    ImageAsset a;
    a.id = "0123456789abcdef";
    a.ownerType = "member";
    a.ownerId = "member_1";
    a.role = ImageRole::Card;
    a.localPath = "/data/image_assets/x/blobs/0123456789abcdef.jpg";
    a.format = ImageFormat::Jpeg;
    a.qualityMode = ImageQualityMode::Lossy;
    a.lossyQuality = 80;
    a.metadataStripped = true;
    a.width = 1024;
    a.height = 683;
    a.bytes = 91234;
    a.createdAt = ImageDateTime::fromParts(2024, 5, 1, 12, 30, 5, 123000);
    a.isPrimary = true;
    a.remoteUrl = "https://img.example/x.jpg";
    a.wantsRemoteUpload = true;
    a.lastUploadError = "nope";
    a.wantsEncryptedSync = true;
    a.encryptedSyncedAt = ImageDateTime::fromParts(2024, 5, 2, 8, 0, 0, 456789);
    a.lastSyncError = "the mirror would not take it";
    a.wasStubbedFrom = "webp_lossy";
    return a;
}

// The whole text is compared, so a key that is moved, renamed or added fails here even when the
// values would still read back.
TEST(ImageAsset, IndexFormKeepsItsKeyOrder) {
    EXPECT_EQ(
        toJsonText(fullRecord().toJson()),
        R"({"id":"0123456789abcdef","ownerType":"member","ownerId":"member_1","role":"card",)"
        R"("localPath":"/data/image_assets/x/blobs/0123456789abcdef.jpg","format":"jpeg",)"
        R"("qualityMode":"lossy","lossyQuality":80,"metadataStripped":true,"width":1024,)"
        R"("height":683,"bytes":91234,"createdAt":"2024-05-01T12:30:05.123","isPrimary":true,)"
        R"("remoteUrl":"https://img.example/x.jpg","wantsRemoteUpload":true,)"
        R"("lastUploadError":"nope","wantsEncryptedSync":true,)"
        R"("encryptedSyncedAt":"2024-05-02T08:00:00.456789",)"
        R"("lastSyncError":"the mirror would not take it","wasStubbedFrom":"webp_lossy"})");
}

// localPath stays in the sync form as an empty string instead of going missing, because fromJson
// refuses a map without that key, as the MissingLocalPath case shows.
TEST(ImageAsset, SyncFormLeavesOutPublishingAndMirrorFields) {
    const ImageAsset a = fullRecord();
    EXPECT_EQ(
        toJsonText(a.toSyncJson()),
        R"({"id":"0123456789abcdef","ownerType":"member","ownerId":"member_1","role":"card",)"
        R"("localPath":"","format":"jpeg","qualityMode":"lossy","lossyQuality":80,)"
        R"("metadataStripped":true,"width":1024,"height":683,"bytes":91234,)"
        R"("createdAt":"2024-05-01T12:30:05.123","isPrimary":true,"wasStubbedFrom":"webp_lossy"})");
    // The copy differs only in fields that the sync form drops or blanks, so the two still compare
    // equal. isPrimary is part of that form, so changing it alone turns the answer to false.
    ImageAsset bare = a;
    bare.remoteUrl.reset();
    bare.lastSyncError.reset();
    bare.localPath = "/elsewhere";
    EXPECT_TRUE(sameSyncForm(a, bare));
    bare.isPrimary = false;
    EXPECT_FALSE(sameSyncForm(a, bare));
}

TEST(ImageAsset, BothFormsReadBack) {
    const ImageAsset a = fullRecord();
    EXPECT_EQ(ImageAsset::fromJson(a.toJson()), a);
    // The sync form cannot give back an equal record: what it left out returns as empty or false,
    // so single fields are checked here.
    const ImageAsset synced = ImageAsset::fromJson(a.toSyncJson());
    EXPECT_EQ(synced.localPath, "");
    EXPECT_FALSE(synced.remoteUrl.has_value());
    EXPECT_FALSE(synced.wantsEncryptedSync);
    EXPECT_EQ(synced.wasStubbedFrom, a.wasStubbedFrom);
}

Json minimalMap() {
    return parseJson(
        R"({"id":"abc","ownerType":"member","ownerId":"m","role":"avatar","localPath":"",)"
        R"("format":"png","qualityMode":"lossless","width":1,"height":2,"bytes":3,)"
        R"("createdAt":"2024-01-02T03:04:05.000"})");
}

// An absent metadataStripped reads as true, while the other absent flags read as false. The last
// check reads the written map once more, to show that the missing wish key still means false.
TEST(ImageAsset, AbsentKeysTakeTheirDefaultsAndFalseWishesWriteNoKey) {
    const ImageAsset a = ImageAsset::fromJson(minimalMap());
    EXPECT_TRUE(a.metadataStripped);
    EXPECT_FALSE(a.isPrimary);
    EXPECT_FALSE(a.wantsRemoteUpload);
    EXPECT_FALSE(a.lossyQuality.has_value());
    const Json back = a.toJson();
    EXPECT_FALSE(back.contains("wantsRemoteUpload"));
    EXPECT_FALSE(back.contains("wantsEncryptedSync"));
    EXPECT_FALSE(back.contains("lossyQuality"));
    EXPECT_FALSE(ImageAsset::fromJson(back).wantsRemoteUpload);
}

// A bad sync time costs only that field. The same text under createdAt rejects the whole record,
// as the CreatedAtNotADate case shows.
TEST(ImageAsset, UnreadableSyncTimeReadsAsNone) {
    Json map = minimalMap();
    map["encryptedSyncedAt"] = "yesterday";
    EXPECT_FALSE(ImageAsset::fromJson(map).encryptedSyncedAt.has_value());
}

struct BadMapCase {
    const char* name;
    const char* key;
    Json value;  // null: the key is removed
};

class ImageAssetRejects : public ::testing::TestWithParam<BadMapCase> {};

// The unchanged map reads without error in the defaults test, so a throw here comes from the one
// key that the case removes or replaces.
TEST_P(ImageAssetRejects, TheWholeRead) {
    Json map = minimalMap();
    if (GetParam().value.is_null()) {
        map.erase(GetParam().key);
    } else {
        map[GetParam().key] = GetParam().value;
    }
    EXPECT_THROW((void)ImageAsset::fromJson(map), FormatError);
}

// The id cases matter because the id becomes part of a file name, as the blobFileName test shows.
// Separators, dots, an empty id and the Windows device name con are therefore refused on reading.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImageAssetRejects,
    ::testing::Values(
        BadMapCase{"CapitalRole", "role", "Avatar"}, BadMapCase{"UnknownFormat", "format", "gif"},
        BadMapCase{"MissingId", "id", nullptr},
        BadMapCase{"MissingLocalPath", "localPath", nullptr},
        BadMapCase{"WidthAsReal", "width", 1.5}, BadMapCase{"BytesAsText", "bytes", "3"},
        BadMapCase{"CreatedAtNotADate", "createdAt", "yesterday"},
        BadMapCase{"PrimaryAsText", "isPrimary", "true"},
        BadMapCase{"IdClimbsOut", "id", "../../secret"}, BadMapCase{"IdWithSeparator", "id", "a/b"},
        BadMapCase{"IdWithDot", "id", "a.b"}, BadMapCase{"IdEmpty", "id", ""},
        BadMapCase{"IdDeviceName", "id", "con"}),
    tambrel::testing::ByCaseName());

TEST(ImageAsset, CopyWithTellsUnchangedFromSetToNone) {
    const ImageAsset a = fullRecord();
    const ImageAsset same = a.copyWith({});
    EXPECT_EQ(same, a);
    // An empty optional that is passed explicitly clears the field, while a field left out of the
    // braces, such as lastUploadError, keeps its value.
    const ImageAsset cleared = a.copyWith({.remoteUrl = std::optional<std::string>()});
    EXPECT_FALSE(cleared.remoteUrl.has_value());
    EXPECT_EQ(cleared.lastUploadError, a.lastUploadError);
    const ImageAsset moved = a.copyWith({.localPath = "/new", .isPrimary = false});
    EXPECT_EQ(moved.localPath, "/new");
    EXPECT_FALSE(moved.isPrimary);
}

TEST(ImageAsset, SlotKeyAndBlobName) {
    const ImageAsset a = fullRecord();
    // The length is given because the key holds zero characters, at which a plain C string would
    // end: 16 + 1 + 8 + 1 + 4 = 30.
    EXPECT_EQ(a.slotKey(), std::string("0123456789abcdef\0member_1\0card", 30));
    EXPECT_EQ(a.blobFileName(), "0123456789abcdef.jpg");
}

struct DateCase {
    const char* name;
    const char* text;
    const char* written;  // nullptr: does not parse
};

class ImageDateTimeParse : public ::testing::TestWithParam<DateCase> {};

TEST_P(ImageDateTimeParse, ReadsAndWrites) {
    const auto parsed = ImageDateTime::parse(GetParam().text);
    if (GetParam().written == nullptr) {
        EXPECT_FALSE(parsed.has_value());
        return;
    }
    // ASSERT leaves the test here, so the next line does not dereference an empty optional.
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->toText(), GetParam().written);
}

// An offset is subtracted to reach UTC, so 12:30:05+02:00 becomes 10:30:05Z, while a text without
// a zone stays without one. Digits past the sixth are cut and not rounded: .1234567 gives .123456.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImageDateTimeParse,
    ::testing::Values(
        DateCase{"Millis", "2024-05-01T12:30:05.123", "2024-05-01T12:30:05.123"},
        DateCase{"Micros", "2024-05-01T12:30:05.123456", "2024-05-01T12:30:05.123456"},
        DateCase{"NoFraction", "2024-05-01T12:30:05", "2024-05-01T12:30:05.000"},
        DateCase{"Utc", "2024-05-01T12:30:05.000Z", "2024-05-01T12:30:05.000Z"},
        DateCase{"OffsetBecomesUtc", "2024-05-01T12:30:05+02:00", "2024-05-01T10:30:05.000Z"},
        DateCase{"DateOnly", "2024-05-01", "2024-05-01T00:00:00.000"},
        DateCase{"BasicForm", "20240501T123005", "2024-05-01T12:30:05.000"},
        DateCase{"BlankSeparator", "2024-05-01 12:30", "2024-05-01T12:30:00.000"},
        DateCase{"LongFractionDropped", "2024-05-01T12:30:05.1234567",
                 "2024-05-01T12:30:05.123456"},
        DateCase{"LeapDay", "2024-02-29T00:00:00", "2024-02-29T00:00:00.000"},
        DateCase{"NoLeapDay", "2023-02-29T00:00:00", nullptr},
        DateCase{"Month13", "2024-13-01", nullptr},
        DateCase{"Hour24", "2024-05-01T24:00:00", nullptr},
        DateCase{"Trailing", "2024-05-01T12:30:05x", nullptr},
        DateCase{"Words", "yesterday", nullptr}, DateCase{"Empty", "", nullptr}),
    tambrel::testing::ByCaseName());

}  // namespace
}  // namespace tambrel::images

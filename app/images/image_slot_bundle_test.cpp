/*
 * Checks how an image slot bundle turns into a synced blob and back. encodeImageSlotPayload writes
 * the header text, frameImageBlob puts its length in front and the picture behind, and
 * decodeImageBlob or readImageTombstone reads the result. Records come from one builder and are
 * compared through their sync JSON. The table-driven suites feed in whole blobs, some framed
 * properly and some with a false length, and expect either a value or a fragment of the error
 * text.
 */
#include "images/image_slot_bundle.h"

#include <gtest/gtest.h>

#include <string>

#include "core/errors.h"
#include "core/json.h"
#include "testing/case_name.h"

namespace tambrel::images {
namespace {

ImageAsset record(std::string id, std::string owner, ImageRole role, bool primary = true) {
    ImageAsset a;
    a.id = std::move(id);
    a.ownerType = "member";
    a.ownerId = std::move(owner);
    a.role = role;
    // Set to a real-looking path so that the later check for an empty localPath proves the encoder
    // blanked it.
    a.localPath = "/somewhere/on/this/device.png";
    a.format = ImageFormat::Png;
    a.width = 4;
    a.height = 4;
    a.bytes = 3;
    a.createdAt = ImageDateTime::fromParts(2024, 1, 2, 3, 4, 5);
    a.isPrimary = primary;
    a.wantsEncryptedSync = true;
    return a;
}

// Serves two ends: equal text stands for equal records, and the text itself is a valid one-slot
// header for hand-made blobs.
std::string header(const ImageAsset& a) { return toJsonText(a.toSyncJson()); }

// A blob whose first four bytes announce `n` header bytes, followed by `rest`.
std::string announced(uint32_t n, const std::string& rest) {
    std::string out;
    // Most significant byte first: n = 40 gives the bytes 0, 0, 0, 40. n is not compared with the
    // size of `rest`, which lets a case announce more header than it carries.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char((n >> shift) & 0xff));
    return out + rest;
}

// ---- Encoding ------------------------------------------------------------------------------

TEST(ImageSlotPayload, OneSlotHasNoSlotListAndRoundTrips) {
    const ImageSlotBundle bundle{
        "0123456789abcdef", {record("0123456789abcdef", "m1", ImageRole::Avatar)}, {}};
    const std::string text = encodeImageSlotPayload(bundle);
    const Json parsed = parseJson(text);
    // A lone slot is described by the header's own fields, so both lists are absent, not empty.
    EXPECT_FALSE(parsed.contains("slots"));
    EXPECT_FALSE(parsed.contains("removed"));
    EXPECT_EQ(parsed["localPath"], "");  // nothing of this device's disk travels

    const DecodedImageBlob decoded = decodeImageBlob(frameImageBlob(text, "PIC"));
    EXPECT_EQ(decoded.picture, "PIC");
    EXPECT_EQ(decoded.bundle.id, bundle.id);
    ASSERT_EQ(decoded.bundle.assets.size(), 1u);
    EXPECT_EQ(header(decoded.bundle.assets[0]), header(bundle.assets[0]));
    EXPECT_TRUE(decoded.bundle.removed.empty());
}

TEST(ImageSlotPayload, SeveralSlotsListEveryOneAndRemovedSlotsFollow) {
    const std::string id = "00000000000000aa";
    // All three slots share the picture's id and differ only in owner or role; slots naming
    // different ids would be refused on decoding.
    ImageSlotBundle bundle{id,
                           {record(id, "m1", ImageRole::Avatar), record(id, "m1", ImageRole::Card),
                            record(id, "m2", ImageRole::Avatar, false)},
                           {{"m3", ImageRole::Banner}, {"m4", ImageRole::Mask}}};
    const std::string text = encodeImageSlotPayload(bundle);
    const Json parsed = parseJson(text);
    ASSERT_EQ(parsed["slots"].size(), 3u);
    // The list starts with the first slot, so a reader of `slots` needs nothing from the header's
    // own fields to know every slot.
    EXPECT_EQ(toJsonText(parsed["slots"][0]), header(bundle.assets[0]));
    EXPECT_EQ(toJsonText(parsed["removed"]),
              R"([{"ownerId":"m3","role":"banner"},{"ownerId":"m4","role":"mask"}])");

    const DecodedImageBlob decoded = decodeImageBlob(frameImageBlob(text, ""));
    ASSERT_EQ(decoded.bundle.assets.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(header(decoded.bundle.assets[i]), header(bundle.assets[i]));
    EXPECT_EQ(decoded.bundle.removed, bundle.removed);
}

TEST(ImageSlotPayload, BundleOrderIsOwnerThenRoleName) {
    // Starts out of order on both keys: m2 must move behind m1, and within m1 "card" must move
    // behind "avatar".
    std::vector<ImageAsset> assets{record("a", "m2", ImageRole::Avatar),
                                   record("a", "m1", ImageRole::Card),
                                   record("a", "m1", ImageRole::Avatar)};
    sortIntoBundleOrder(assets);
    EXPECT_EQ(assets[0].ownerId + nameOf(assets[0].role).data(), "m1avatar");
    EXPECT_EQ(assets[1].ownerId + nameOf(assets[1].role).data(), "m1card");
    EXPECT_EQ(assets[2].ownerId, "m2");
}

struct TombstoneCase {
    const char* name;
    std::string blob;
    // No value means the blob is not a tombstone; an empty string means it is one whose id is
    // empty, as in the EmptyId case.
    std::optional<std::string> id;
};

class ImageTombstoneTest : public ::testing::TestWithParam<TombstoneCase> {};

TEST_P(ImageTombstoneTest, ReadsOnlyTombstones) {
    EXPECT_EQ(readImageTombstone(GetParam().blob), GetParam().id);
}

// A bundle with neither assets nor removed slots encodes as a tombstone. HeaderPastEnd holds the
// whole prefix but announces 40 bytes where 23 follow, so a matching prefix does not make up for a
// bad length.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImageTombstoneTest,
    ::testing::Values(
        TombstoneCase{"Encoded",
                      frameImageBlob(encodeImageSlotPayload({"0123456789abcdef", {}, {}}), ""),
                      "0123456789abcdef"},
        TombstoneCase{"EmptyId", frameImageBlob("tambrel-image-deleted:", ""), ""},
        TombstoneCase{"PictureHeader",
                      frameImageBlob(header(record("ab", "m", ImageRole::Avatar)), "x"),
                      std::nullopt},
        TombstoneCase{"TooShort", std::string("\0\0\0", 3), std::nullopt},
        TombstoneCase{"HeaderPastEnd", announced(40, "tambrel-image-deleted:x"), std::nullopt},
        // Malformed bytes after the prefix are replaced, never a failure.
        TombstoneCase{"LenientUtf8", frameImageBlob("tambrel-image-deleted:\xff", ""),
                      "\xef\xbf\xbd"}),
    tambrel::testing::ByCaseName());

// ---- Decoding failures ---------------------------------------------------------------------

struct DecodeCase {
    const char* name;
    std::string blob;
    // A fragment looked for inside the message, so a case need not spell out the full text.
    std::string error;  // empty: decodes
};

class ImageBlobDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(ImageBlobDecodeTest, FailsWithItsFormatError) {
    const DecodeCase& c = GetParam();
    if (c.error.empty()) {
        EXPECT_NO_THROW((void)decodeImageBlob(c.blob));
        return;
    }
    try {
        (void)decodeImageBlob(c.blob);
        // Reached only when decoding returned normally. An exception of another type is not caught
        // here, and the test framework reports it as a failure.
        ADD_FAILURE() << "decoded";
    } catch (const FormatError& e) {
        EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
}

const std::string kOne = header(record("00000000000000aa", "m1", ImageRole::Avatar));

// Keeps the id and fields of kOne at the top level, so the list passed in can agree with them or
// contradict them. The argument itself must be valid JSON.
std::string withSlots(const std::string& slotsJson) {
    Json h = parseJson(kOne);
    h["slots"] = parseJson(slotsJson);
    return toJsonText(h);
}

// The length cases sit on both sides of the limit: exactly kOne.size() decodes, one more fails.
// HugeLength matters because 4 + 0xffffffff wraps to 3 in 32-bit arithmetic and would seem to fit.
// SlotOfAnotherPicture puts the wrong id second, so checking the first slot alone is not enough.
// In MalformedUtf8, 0xc3 opens a two-byte sequence that 0x28 cannot continue; unlike the tombstone
// reader, the decoder refuses it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImageBlobDecodeTest,
    ::testing::Values(
        DecodeCase{"Empty", "", "image blob payload too short for a header"},
        DecodeCase{"ThreeBytes", std::string("\0\0\0", 3),
                   "image blob payload too short for a header"},
        // The header may take every byte after the length: the picture part is then empty.
        DecodeCase{"HeaderFillsThePayload", announced(uint32_t(kOne.size()), kOne), ""},
        DecodeCase{"HeaderOneBytePastTheEnd", announced(uint32_t(kOne.size() + 1), kOne),
                   "image blob header runs past the payload"},
        DecodeCase{"TruncatedHeader", announced(uint32_t(kOne.size()), kOne.substr(0, 20)),
                   "image blob header runs past the payload"},
        DecodeCase{"HugeLength", announced(0xffffffffu, kOne),
                   "image blob header runs past the payload"},
        DecodeCase{"EmptySlotList", frameImageBlob(withSlots("[]"), ""),
                   "image blob slots name another picture"},
        DecodeCase{"SlotOfAnotherPicture",
                   frameImageBlob(
                       withSlots("[" + kOne + "," +
                                 header(record("00000000000000bb", "m2", ImageRole::Avatar)) + "]"),
                       ""),
                   "image blob slots name another picture"},
        DecodeCase{"NotAnObject", frameImageBlob("[1,2]", ""), "not an object"},
        DecodeCase{"NotJson", frameImageBlob("{nope", ""), "malformed JSON"},
        DecodeCase{"MalformedUtf8", frameImageBlob("{\"id\":\"\xc3\x28\"}", ""), "UTF-8"},
        DecodeCase{"TombstoneIsNoPicture", frameImageBlob("tambrel-image-deleted:ab", ""),
                   "malformed JSON"},
        DecodeCase{"UnknownRole",
                   frameImageBlob(
                       [] {
                           Json h = parseJson(kOne);
                           // The rest of the header stays valid, leaving the role as the sole
                           // cause of the failure.
                           h["role"] = "portrait";
                           return toJsonText(h);
                       }(),
                       ""),
                   "role"}),
    tambrel::testing::ByCaseName());

TEST(ImageBlobDecode, SkipsRemovedSlotsItCannotRead) {
    Json h = parseJson(kOne);
    // Only the first and last entries are readable. Between them stand a bare string, a numeric
    // owner, an unknown role and a missing owner; each is dropped alone, without failing the blob
    // or its neighbours.
    h["removed"] = parseJson(
        R"([{"ownerId":"m2","role":"card"},"text",{"ownerId":7,"role":"card"},)"
        R"({"ownerId":"m3","role":"portrait"},{"role":"card"},{"ownerId":"m4","role":"mask"}])");
    const DecodedImageBlob decoded = decodeImageBlob(frameImageBlob(toJsonText(h), "b"));
    EXPECT_EQ(decoded.bundle.removed,
              (std::vector<RemovedSlot>{{"m2", ImageRole::Card}, {"m4", ImageRole::Mask}}));
}

TEST(ImageBlobFrame, LengthIsBigEndian) {
    // 0x0102 is 258, whose two low bytes differ, so a swapped byte order would show.
    const std::string blob = frameImageBlob(std::string(0x0102, 'h'), "P");
    // The explicit length 4 is needed because the literal starts with zero bytes and would
    // otherwise be read as empty.
    EXPECT_EQ(blob.substr(0, 4), std::string("\0\0\x01\x02", 4));
    EXPECT_EQ(blob.size(), 4u + 0x0102 + 1);
    EXPECT_EQ(blob.back(), 'P');
}

TEST(ContentPictureId, OnlySixteenLowerCaseHexDigits) {
    EXPECT_TRUE(isContentPictureId("0123456789abcdef"));
    // The path is exactly 16 characters long, so a length check alone would let it through; 15 and
    // 17 digits test the length, and "g" is the first letter past the hex range.
    for (const char* bad : {"", "0123456789abcde", "0123456789abcdef0", "0123456789ABCDEF",
                            "../../etc/passwd", "0123456789abcdeg"}) {
        EXPECT_FALSE(isContentPictureId(bad)) << bad;
    }
}

}  // namespace
}  // namespace tambrel::images

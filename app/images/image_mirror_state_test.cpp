/*
 * Checks the mirror's rules in two layers: first the functions that work on a plain list of
 * records and an ImageMirrorState, then the store, with its records and blob files in a temporary
 * directory. The table-driven tests build a new state for each case, run one function and compare
 * the marks and times it leaves. The store tests carry one store through a sequence, so a later
 * step relies on the marks and times left by earlier ones. Entry times are small numbers passed by
 * hand, so the numbers alone decide which state is newer.
 */
#include "images/image_mirror_state.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <functional>
#include <string>

#include "images/image_asset_store.h"
#include "images/image_format.h"
#include "testing/case_name.h"
#include "testing/run_task.h"

namespace tambrel::images {
namespace {

using tambrel::testing::runTask;

// Both ids have the form isContentPictureId accepts, but no picture bytes stand behind them. The
// store tests, which do write files, derive their ids with withPicture instead.
const std::string kP = "00000000000000aa";
const std::string kQ = "00000000000000bb";

// Everything but the parameters is fixed, the creation date included, so two calls with the same
// arguments give the same record. The acknowledgement cases build the local and the acknowledged
// side separately and need that. With `mirrored` false the record takes no part in the mirror.
ImageAsset record(const std::string& id, const std::string& owner, ImageRole role, bool primary,
                  bool mirrored = true) {
    ImageAsset a;
    a.id = id;
    a.ownerType = "member";
    a.ownerId = owner;
    a.role = role;
    a.format = ImageFormat::Png;
    // The store tests tell the local state of a picture from a fetched one by this width: 4 here,
    // 99 in the remote copy.
    a.width = 4;
    a.height = 4;
    a.bytes = 3;
    a.createdAt = ImageDateTime::fromParts(2024, 1, 1);
    a.isPrimary = primary;
    a.wantsEncryptedSync = mirrored;
    return a;
}

// The defaults name m1's avatar slot. key(kP) and key(kQ) are thus two pictures under the same
// owner and role, competing for primary, while key(kP, "m2") is another slot of the same picture.
std::string key(const std::string& id, const std::string& owner = "m1",
                ImageRole role = ImageRole::Avatar) {
    return slotKeyOf(id, owner, role);
}

// ---- Whether a remote slot state may replace the local one --------------------------------

struct MayApplyCase {
    const char* name;
    // Receives an empty state, so a case sets only the mark or time it is about.
    std::function<void(ImageMirrorState&)> arrange;
    int64_t t;
    bool expected;
};

class MayApplyRemoteSlotTest : public ::testing::TestWithParam<MayApplyCase> {};

// The question is the same in each case, kP in m1's avatar slot; only the arranged state and the
// remote time differ.
TEST_P(MayApplyRemoteSlotTest, FollowsTheRemoteWinsRules) {
    ImageMirrorState mirror;
    GetParam().arrange(mirror);
    EXPECT_EQ(mayApplyRemoteSlot(mirror, kP, "m1", ImageRole::Avatar, MirrorMicros{GetParam().t}),
              GetParam().expected);
}

// With 10 recorded, 11 passes while 10 and 9 do not: the remote state must be strictly newer.
// NeverSeen passes at time 0, so a missing time is not the same as a recorded 0. The two
// Unconfirmed cases have no recorded time and are refused even at 99, so a dirty mark outweighs
// the clock. OtherSlotDirty shows that a slot mark blocks its own slot and not the picture's other
// ones.
INSTANTIATE_TEST_SUITE_P(
    Cases, MayApplyRemoteSlotTest,
    ::testing::Values(
        MayApplyCase{"NeverSeen", [](ImageMirrorState&) {}, 0, true},
        MayApplyCase{"Older", [](ImageMirrorState& m) { m.slotAt.set(key(kP), 10); }, 11, true},
        MayApplyCase{"SameTime", [](ImageMirrorState& m) { m.slotAt.set(key(kP), 10); }, 10, false},
        MayApplyCase{"Newer", [](ImageMirrorState& m) { m.slotAt.set(key(kP), 10); }, 9, false},
        MayApplyCase{"UnconfirmedSlot", [](ImageMirrorState& m) { m.slotDirty.insert(key(kP)); },
                     99, false},
        MayApplyCase{"UnconfirmedPicture", [](ImageMirrorState& m) { m.dirty.insert(kP); }, 99,
                     false},
        MayApplyCase{"OtherSlotDirty",
                     [](ImageMirrorState& m) { m.slotDirty.insert(key(kP, "m2")); }, 1, true}),
    tambrel::testing::ByCaseName());

// ---- Placing a fetched record --------------------------------------------------------------

struct PlaceCase {
    const char* name;
    // The local list before the fetch. Its order matters, because `after` is compared in order.
    std::vector<ImageAsset> before;
    std::function<void(ImageMirrorState&)> arrange;
    ImageAsset incoming;
    // Expected: each record as "id:primary", in order, and the slot keys left dirty.
    std::vector<std::string> after;
    // Holds the marks in order of insertion and includes those `arrange` made:
    // YieldsToUnconfirmedChoice lists kQ, marked beforehand, ahead of kP, marked by the call.
    std::vector<std::string> dirty;
};

class PlaceSlotRecordTest : public ::testing::TestWithParam<PlaceCase> {};

// Besides the outcome of its own case, each run checks two effects common to all of them: the slot
// leaves slotDeleted, and its time becomes 50.
TEST_P(PlaceSlotRecordTest, PlacesUnderThePrimaryRules) {
    const PlaceCase& c = GetParam();
    ImageMirrorState mirror;
    c.arrange(mirror);
    // Marks the incoming slot as removed before the call; without this the later check on
    // slotDeleted would pass even if placing a record never touched that set.
    mirror.slotDeleted.insert(c.incoming.slotKey());
    const auto next = placeSlotRecord(c.before, mirror, c.incoming, MirrorMicros{50});
    std::vector<std::string> shown;
    // Shows id and primary flag only, so two slots of one picture look alike here; the number of
    // entries is what tells a replaced record from an added one.
    for (const ImageAsset& a : next) shown.push_back(a.id + (a.isPrimary ? ":1" : ":0"));
    EXPECT_EQ(shown, c.after);
    EXPECT_EQ(mirror.slotDirty.items(), c.dirty);
    EXPECT_FALSE(mirror.slotDeleted.contains(c.incoming.slotKey()));
    EXPECT_EQ(*mirror.slotAt.find(c.incoming.slotKey()), 50);
}

// Demotion stays within one owner and role: kQ remains primary as m1's card in OtherRoleUntouched,
// and kP remains primary for m2 in ReplacesItsOwnRecord. That case ends with two entries and not
// three, so the old m1 record was replaced. Where the slot is new to the list, the fetched record
// is expected after the existing ones.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlaceSlotRecordTest,
    ::testing::Values(PlaceCase{"IntoEmptySlot",
                                {},
                                [](ImageMirrorState&) {},
                                record(kP, "m1", ImageRole::Avatar, true),
                                {kP + ":1"},
                                {}},
                      // The local primary was confirmed: the remote choice wins and the local one
                      // is demoted, which is itself a change to send back.
                      PlaceCase{"DemotesConfirmedPrimary",
                                {record(kQ, "m1", ImageRole::Avatar, true)},
                                [](ImageMirrorState&) {},
                                record(kP, "m1", ImageRole::Avatar, true),
                                {kQ + ":0", kP + ":1"},
                                {key(kQ)}},
                      // An unconfirmed local choice of primary wins; the fetched record yields and
                      // its slot becomes dirty so that the choice reaches the other device.
                      PlaceCase{"YieldsToUnconfirmedChoice",
                                {record(kQ, "m1", ImageRole::Avatar, true)},
                                [](ImageMirrorState& m) { m.slotDirty.insert(key(kQ)); },
                                record(kP, "m1", ImageRole::Avatar, true),
                                {kQ + ":1", kP + ":0"},
                                {key(kQ), key(kP)}},
                      PlaceCase{"ReplacesItsOwnRecord",
                                {record(kP, "m1", ImageRole::Avatar, false),
                                 record(kP, "m2", ImageRole::Avatar, true)},
                                [](ImageMirrorState&) {},
                                record(kP, "m1", ImageRole::Avatar, true),
                                {kP + ":1", kP + ":1"},
                                {}},
                      PlaceCase{"OtherRoleUntouched",
                                {record(kQ, "m1", ImageRole::Card, true)},
                                [](ImageMirrorState&) {},
                                record(kP, "m1", ImageRole::Avatar, true),
                                {kQ + ":1", kP + ":1"},
                                {}}),
    tambrel::testing::ByCaseName());

// Uses an entry time of 50 against a recorded 90, which mayApplyRemoteSlot would refuse, to show
// that placing a record raises the time and does not simply set it. A lowered time would let
// states between 50 and 90 be taken as new again.
TEST(PlaceSlotRecord, NeverLowersTheSlotTime) {
    ImageMirrorState mirror;
    mirror.slotAt.set(key(kP), 90);
    (void)placeSlotRecord({}, mirror, record(kP, "m1", ImageRole::Avatar, true), MirrorMicros{50});
    EXPECT_EQ(*mirror.slotAt.find(key(kP)), 90);
}

// ---- Acknowledgements ----------------------------------------------------------------------

struct AckCase {
    const char* name;
    std::vector<ImageAsset> records;  // the store now
    std::function<void(ImageMirrorState&)> arrange;
    ImageSlotBundle acknowledged;  // what the mirror holds
    // The expected answer of the call. It is false in ChangedAgain although the slot's time is
    // expected to reach 70, so a raised time alone does not count as a change.
    bool changed;
    std::vector<std::string> dirtyAfter;
};

class AcknowledgeBundleTest : public ::testing::TestWithParam<AckCase> {};

// An acknowledgement may arrive after the user has changed the slot again, so the mark may go only
// while the local state equals what the mirror holds. The time rises either way.
TEST_P(AcknowledgeBundleTest, ClearsOnlyWhatStillMatches) {
    const AckCase& c = GetParam();
    ImageMirrorState mirror;
    c.arrange(mirror);
    EXPECT_EQ(applyRemoteBundle(mirror, c.records, c.acknowledged, MirrorMicros{70}), c.changed);
    EXPECT_EQ(mirror.slotDirty.items(), c.dirtyAfter);
    // Runs over the acknowledged records only; in the two cases that acknowledge a removal the
    // list is empty and no time is checked.
    for (const ImageAsset& a : c.acknowledged.assets) {
        EXPECT_EQ(*mirror.slotAt.find(slotKeyOf(c.acknowledged.id, a.ownerId, a.role)), 70);
    }
}

// Matches and ChangedAgain differ only in the local isPrimary: true equals the acknowledged record
// and clears the mark, false does not and keeps it, so the newer local state is still sent.
INSTANTIATE_TEST_SUITE_P(
    Cases, AcknowledgeBundleTest,
    ::testing::Values(AckCase{"Matches",
                              {record(kP, "m1", ImageRole::Avatar, true)},
                              [](ImageMirrorState& m) { m.slotDirty.insert(key(kP)); },
                              {kP, {record(kP, "m1", ImageRole::Avatar, true)}, {}},
                              true,
                              {}},
                      // The user made the picture primary again after the push: still to be sent.
                      AckCase{"ChangedAgain",
                              {record(kP, "m1", ImageRole::Avatar, false)},
                              [](ImageMirrorState& m) { m.slotDirty.insert(key(kP)); },
                              {kP, {record(kP, "m1", ImageRole::Avatar, true)}, {}},
                              false,
                              {key(kP)}},
                      AckCase{"RemovedSlot",
                              {},
                              [](ImageMirrorState& m) {
                                  // A local removal leaves two marks: slotDirty says it is still
                                  // to be confirmed, slotDeleted says the slot was emptied. The
                                  // acknowledgement matches because no local record occupies the
                                  // slot.
                                  m.slotDirty.insert(key(kP));
                                  m.slotDeleted.insert(key(kP));
                              },
                              {kP, {}, {{"m1", ImageRole::Avatar}}},
                              true,
                              {}},
                      // The picture came back into the slot after its removal was pushed.
                      AckCase{"RemovedSlotRefilled",
                              {record(kP, "m1", ImageRole::Avatar, true)},
                              [](ImageMirrorState& m) {
                                  // The same two marks as for a plain removal, but a record is
                                  // back in the slot. The acknowledged removal no longer describes
                                  // the local state, so the dirty mark has to stay.
                                  m.slotDirty.insert(key(kP));
                                  m.slotDeleted.insert(key(kP));
                              },
                              {kP, {}, {{"m1", ImageRole::Avatar}}},
                              false,
                              {key(kP)}},
                      AckCase{"OtherSlotsStay",
                              {record(kP, "m1", ImageRole::Avatar, true)},
                              [](ImageMirrorState& m) {
                                  m.slotDirty.insert(key(kP));
                                  // Same owner and role but another picture: the bundle speaks for
                                  // kP alone, so this mark must outlast it.
                                  m.slotDirty.insert(key(kQ));
                              },
                              {kP, {record(kP, "m1", ImageRole::Avatar, true)}, {}},
                              true,
                              {key(kQ)}}),
    tambrel::testing::ByCaseName());

// Sends the same tombstone twice against the whole-picture mark in `dirty`. While a record of the
// picture exists the mark stays and the answer is false; with an empty list it is cleared. Neither
// call passes a time, so clearing a mark does not depend on one.
TEST(AcknowledgeBundle, TombstoneClearsTheWholePictureMarkOnceNoRecordIsLeft) {
    ImageMirrorState mirror;
    mirror.dirty.insert(kP);
    EXPECT_FALSE(applyRemoteBundle(mirror, {record(kP, "m1", ImageRole::Avatar, true)},
                                   {kP, {}, {}}, std::nullopt));
    EXPECT_TRUE(mirror.dirty.contains(kP));
    EXPECT_TRUE(applyRemoteBundle(mirror, {}, {kP, {}, {}}, std::nullopt));
    EXPECT_FALSE(mirror.dirty.contains(kP));
}

// ---- Bundles -------------------------------------------------------------------------------

TEST(BundlesByOwner, GroupsPicturesAndAnnouncesRemovals) {
    // The set mixes removals to be told, one that is out of date and two malformed keys, so that a
    // single call shows which of them reach a bundle.
    ImageMirrorState mirror;
    mirror.slotDeleted.insert(key(kP, "m9"));  // P left m9's avatar
    mirror.slotDeleted.insert(key(kP, "m1"));  // but is back in m1's: not announced
    mirror.slotDeleted.insert(key(kQ, "m2", ImageRole::Card));    // Q has no record: tombstone
    // The NUL is added as a one-character string because a "\0" literal would append nothing: as a
    // C string it ends at its first character.
    mirror.slotDeleted.insert(kP + std::string(1, '\0') + "m3");  // two parts
    mirror.slotDeleted.insert(key(kP, "m3") + "x");               // no role
    // Known only from `deleted`, with no record and no slot key; it must still come out as a
    // tombstone.
    mirror.deleted.insert("00000000000000cc");
    // m2 is listed ahead of m1 on purpose: finding m1 first in the bundle then proves the sorting.
    const std::vector<ImageAsset> records{
        record(kP, "m2", ImageRole::Avatar, true), record(kP, "m1", ImageRole::Avatar, true),
        record("00000000000000dd", "m1", ImageRole::Card, true, /*mirrored=*/false)};

    const auto bundles = bundlesByOwner(records, mirror);
    ASSERT_EQ(bundles.size(), 3u);  // dd stays on this device, not even as a tombstone
    const ImageSlotBundle& p = bundles.at(kP);
    ASSERT_EQ(p.assets.size(), 2u);
    EXPECT_EQ(p.assets[0].ownerId, "m1");
    // Only m9 remains: m1's slot is occupied again, and the two keys naming m3 cannot be read as a
    // slot and are passed over without failing the call.
    EXPECT_EQ(p.removed, (std::vector<RemovedSlot>{{"m9", ImageRole::Avatar}}));
    EXPECT_TRUE(bundles.at(kQ).isTombstone());
    EXPECT_EQ(bundles.at(kQ).removed, (std::vector<RemovedSlot>{{"m2", ImageRole::Card}}));
    EXPECT_TRUE(bundles.at("00000000000000cc").isTombstone());

    // Asking for kQ alone drops the bundles of kP and cc, which the same input gave above.
    EXPECT_EQ(bundlesByOwner(records, mirror, kQ).size(), 1u);
}

// ---- The store's mirror transitions ------------------------------------------------------

class StoreMirrorTest : public ::testing::Test {
protected:
    // Eight copies of one letter serve as picture bytes. Each test takes letters of its own, and a
    // different letter gives different bytes for the id to be made from.
    static std::string picture(char fill) { return std::string(8, fill); }
    // Replaces the id with the one derived from the bytes, which is why callers pass an empty id
    // to record(). Slot keys must be taken from the returned record, since the id is part of them.
    static ImageAsset withPicture(ImageAsset a, const std::string& bytes) {
        a.id = imageHashKey(bytes);
        return a;
    }
    // Looks at the disk and not at the store's list, so a test can tell a dropped record from a
    // deleted file.
    bool exists(const ImageAsset& a) const {
        return QFileInfo::exists(store->paths().blobs + "/" +
                                 QString::fromStdString(a.blobFileName()));
    }

    // The order of these three members matters: each initialiser uses the member above it, and
    // destruction runs in reverse, so the directory is removed only after this fixture has let go
    // of the store and the registry. A new fixture is built for each test, which therefore starts
    // from an empty directory.
    QTemporaryDir dir;
    ImageAssetStoreRegistry registry{dir.path()};
    std::shared_ptr<ImageAssetStore> store = registry.forKey(std::string(64, 'a'));
};

TEST_F(StoreMirrorTest, LocalPutAndRemovalMarkTheSlot) {
    const std::string bytes = picture('p');
    const ImageAsset p = withPicture(record("", "m1", ImageRole::Avatar, true), bytes);
    runTask(store->putAsset(p, bytes));
    EXPECT_TRUE(store->mirror().slotDirty.contains(p.slotKey()));

    // This was the picture's only slot, so besides leaving both marks the removal is expected to
    // delete the blob file, and the picture is then told as a tombstone.
    EXPECT_TRUE(runTask(store->deleteFromSlot(p.id, "m1", ImageRole::Avatar)));
    EXPECT_TRUE(store->mirror().slotDirty.contains(p.slotKey()));
    EXPECT_TRUE(store->mirror().slotDeleted.contains(p.slotKey()));
    EXPECT_FALSE(exists(p));
    const auto bundles = runTask(store->sortedBundles());
    ASSERT_EQ(bundles.size(), 1u);
    EXPECT_TRUE(bundles[0].isTombstone());
    EXPECT_TRUE(runTask(store->pictureSyncState(p.id)).hasLocalChanges);

    // The mirror confirms the removal: nothing is left to send, and the removal is still told.
    runTask(store->markBundleSynced(bundles[0], MirrorMicros{40}));
    const PictureSyncState state = runTask(store->pictureSyncState(p.id));
    EXPECT_FALSE(state.hasLocalChanges);
    // The time comes from the confirmation: neither the put nor the removal was given an entry
    // time.
    EXPECT_EQ(state.at, MirrorMicros{40});
    EXPECT_EQ(runTask(store->sortedBundles()).size(), 1u);
}

TEST_F(StoreMirrorTest, FetchedSlotWaitsForTheLocalChangeToBeConfirmed) {
    const std::string bytes = picture('q');
    const ImageAsset mine = withPicture(record("", "m1", ImageRole::Avatar, true), bytes);
    runTask(store->putAsset(mine, bytes));
    ImageAsset remoteState = mine;
    remoteState.width = 99;
    // Reads the first record, which is `mine` only until a fetched state replaces it; the end of
    // the test reads the last record instead.
    auto width = [this] { return runTask(store->load()).at(0).width; };

    // No time is recorded for the slot yet, so 100 would be new enough; the mark left by putAsset
    // is what holds the remote state back.
    EXPECT_FALSE(
        runTask(store->applyFetchedBundle({mine.id, {remoteState}, {}}, bytes, MirrorMicros{100})));
    EXPECT_EQ(width(), 4);

    // Another picture for the same slot is taken, but yields to the unconfirmed local primary.
    const std::string otherBytes = picture('r');
    const ImageAsset other = withPicture(record("", "m1", ImageRole::Avatar, true), otherBytes);
    EXPECT_TRUE(
        runTask(store->applyFetchedBundle({other.id, {other}, {}}, otherBytes, MirrorMicros{100})));
    EXPECT_TRUE(exists(other));
    auto records = runTask(store->load());
    ASSERT_EQ(records.size(), 2u);
    // Index 0 is the local picture, still primary, and index 1 the fetched one, taken as not
    // primary. Its slot is dirty so that the other device learns of this.
    EXPECT_TRUE(records[0].isPrimary);
    EXPECT_FALSE(records[1].isPrimary);
    EXPECT_TRUE(store->mirror().slotDirty.contains(other.slotKey()));

    // Confirmed: a newer remote state wins, one of the same time does not.
    runTask(store->markBundleSynced({mine.id, {records[0]}, {}}, MirrorMicros{100}));
    EXPECT_FALSE(store->mirror().slotDirty.contains(mine.slotKey()));
    EXPECT_FALSE(
        runTask(store->applyFetchedBundle({mine.id, {remoteState}, {}}, bytes, MirrorMicros{100})));
    EXPECT_TRUE(
        runTask(store->applyFetchedBundle({mine.id, {remoteState}, {}}, bytes, MirrorMicros{101})));
    // The replaced record is now last in the list, behind the other picture: the old entry is
    // taken out and the fetched one appended.
    EXPECT_EQ(runTask(store->load()).back().width, 99);
    EXPECT_EQ(store->mirror().pictureTime(mine.id), MirrorMicros{101});
}

TEST_F(StoreMirrorTest, FetchedRemovalOnlyWritesNoFileAndDeletesTheLastBlob) {
    const std::string bytes = picture('s');
    const ImageAsset p = withPicture(record("", "m1", ImageRole::Avatar, true), bytes);
    // Brings the picture in by a fetch and not by putAsset, so its slot has time 10 and no dirty
    // mark that would block the next bundle.
    ASSERT_TRUE(runTask(store->applyFetchedBundle({p.id, {p}, {}}, bytes, MirrorMicros{10})));
    ASSERT_TRUE(exists(p));

    // The bundle moves the picture from m1's avatar to m5's card, but this device already holds
    // a newer state of m5's card: only the removal is taken, and it was the picture's last slot.
    const ImageAsset moved = record(p.id, "m5", ImageRole::Card, true);
    // Gives m5's card the time 30 without any record in it, as if a newer state were already known
    // here.
    store->mirrorState().slotAt.set(moved.slotKey(), 30);
    // Each slot is judged by itself at time 20: the removal from m1 is newer than 10 and is taken,
    // the record for m5 is older than 30 and is not. Taking one part is enough for the answer
    // true.
    EXPECT_TRUE(runTask(store->applyFetchedBundle({p.id, {moved}, {{"m1", ImageRole::Avatar}}},
                                                  bytes, MirrorMicros{20})));
    EXPECT_TRUE(runTask(store->load()).empty());
    EXPECT_FALSE(exists(p));
    EXPECT_TRUE(store->mirror().slotDeleted.contains(p.slotKey()));
    // The removal leaves its own time behind, so an older state cannot bring the slot back; the
    // refused slot keeps 30.
    EXPECT_EQ(*store->mirror().slotAt.find(p.slotKey()), 20);
    EXPECT_EQ(*store->mirror().slotAt.find(moved.slotKey()), 30);
}

// Covers a tombstone over a fetched picture, whose slot is confirmed, and over one put here and
// not yet sent.
TEST_F(StoreMirrorTest, TombstoneRemovesConfirmedSlotsAndIsIgnoredOverUnpushedChanges) {
    const std::string bytes = picture('t');
    const ImageAsset p = withPicture(record("", "m1", ImageRole::Avatar, true), bytes);
    ASSERT_TRUE(runTask(store->applyFetchedBundle({p.id, {p}, {}}, bytes, MirrorMicros{10})));

    EXPECT_FALSE(runTask(store->applyRemoteTombstone(p.id, MirrorMicros{10})));  // not newer
    EXPECT_TRUE(runTask(store->applyRemoteTombstone(p.id, MirrorMicros{11})));
    EXPECT_TRUE(runTask(store->load()).empty());
    // The removal is recorded both for the whole picture and for the slot it occupied, and the
    // blob goes with the last record.
    EXPECT_TRUE(store->mirror().deleted.contains(p.id));
    EXPECT_TRUE(store->mirror().slotDeleted.contains(p.slotKey()));
    EXPECT_FALSE(exists(p));

    const std::string other = picture('u');
    const ImageAsset q = withPicture(record("", "m1", ImageRole::Card, true), other);
    // A local put leaves the slot dirty, so even a tombstone at 99 must change nothing: otherwise
    // a picture added here would vanish before it was ever sent.
    runTask(store->putAsset(q, other));
    EXPECT_FALSE(runTask(store->applyRemoteTombstone(q.id, MirrorMicros{99})));
    EXPECT_EQ(runTask(store->load()).size(), 1u);
    EXPECT_TRUE(exists(q));
}

}  // namespace
}  // namespace tambrel::images

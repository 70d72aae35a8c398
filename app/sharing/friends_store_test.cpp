/*
 * Checks the stored forms of friends, invite policies and published ledgers, and the row digest,
 * names and settings state built on them. The store tests share a fixture over in-memory
 * preferences: a test plants raw text under a key, runs a store operation to its end with runTask,
 * and often reads the raw text back. Comparing raw text shows what was kept verbatim, which the
 * store's own loaders would leave out. The record, digest and name tests call their functions
 * directly and need no preferences.
 */
#include "sharing/friends_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sync/graph_atom.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::sharing {
namespace {

using tambrel::testing::runTask;

// Sixty-four hex digits. The settings test uses as many 'b' digits for a namespace under which
// nothing is stored.
const std::string kNs(64, 'a');

class FriendsStoreTest : public ::testing::Test {
protected:
    // The preferences are opened before the store is built on them, since the store keeps only a
    // pointer to them.
    void SetUp() override {
        prefs.open();
        store = std::make_unique<FriendsPrefsStore>(*prefs);
    }
    void TearDown() override { prefs.flush(); }

    // The assertion ends this helper alone when it fails: the failure is recorded, but the calling
    // test runs on.
    void storeFriends(const std::string& text) {
        ASSERT_TRUE(runTask(prefs->setString(FriendsPrefsStore::friendsKey(kNs), text)));
    }
    // The fallback text keeps a missing key apart from a stored empty string.
    [[nodiscard]] std::string storedFriends() const {
        return prefs->getString(FriendsPrefsStore::friendsKey(kNs)).value_or("<none>");
    }

    // Declared before the store, so it is destroyed after it; the store requires the preferences
    // to outlive it.
    tambrel::testing::MemoryPreferences prefs;
    std::unique_ptr<FriendsPrefsStore> store;
};

// Leaves every other field at its default, so address and label are empty, the state is
// outgoingPending and updatedAt is 0.
FriendRecord record(const std::string& id, const std::string& subspace, int64_t addedAt = 0) {
    FriendRecord r;
    r.id = id;
    r.subspaceHex = subspace;
    r.addedAt = addedAt;
    return r;
}

TEST(FriendRecordTest, WritesEveryFieldInTheStoredOrder) {
    FriendRecord r = record("f1", "ab", 5);
    r.address = "x:y:o";
    r.label = "Grove";
    r.state = FriendState::active;
    r.updatedAt = 7;
    r.inviteId = "inv";
    // Given member first, but the map orders its keys by enum value, so the expected text has
    // front before member.
    r.outbound = {{PrivacyBucket::member, BucketAccess::read},
                  {PrivacyBucket::front, BucketAccess::write}};
    // The keys stand out of alphabetical order on purpose: the expected text has "z" before "a",
    // so a bundle is written in the order it came and not sorted.
    r.inboundBundle = Json::parse(R"({"z":1,"a":2})");
    r.notifyOnFront = true;
    r.notifySilently = false;
    r.privacyBucketId = "friends";
    r.outboundScope = "sc";
    r.lastFrontRev = 3;
    r.lastLinkAt = 4;
    EXPECT_EQ(toJsonText(r.toJson()),
              R"({"id":"f1","address":"x:y:o","subspaceHex":"ab","label":"Grove","state":"active",)"
              R"("addedAt":5,"updatedAt":7,"inviteId":"inv","outbound":{"front":"write",)"
              R"("member":"read"},"inboundBundle":{"z":1,"a":2},"notifyOnFront":true,)"
              R"("notifySilently":false,"privacyBucketId":"friends","outboundScope":"sc",)"
              R"("lastFrontRev":3,"lastLinkAt":4})");
    // The defaulted equality compares all fields, so a field that is written but not read back
    // fails here.
    EXPECT_EQ(FriendRecord::fromJson(r.toJson()), r);

    // Unset optionals are left out; outbound is always there.
    EXPECT_EQ(toJsonText(record("f2", "cd").toJson()),
              R"({"id":"f2","address":"","subspaceHex":"cd","label":"","state":"outgoingPending",)"
              R"("addedAt":0,"updatedAt":0,"outbound":{},"notifyOnFront":false,)"
              R"("notifySilently":true,"lastFrontRev":0,"lastLinkAt":0})");
}

TEST(FriendRecordTest, ReadsRecordsAsStoredAndRefusesWrongKinds) {
    struct Case {
        const char* json;
        bool readable;
        // This default and the next are what a record without these keys reads as, so a case names
        // only what differs. For a case that must not read, neither is compared.
        FriendState state = FriendState::outgoingPending;
        OutboundAccess outbound = {};
    };
    // A null value counts as absent, while a present value of the wrong kind refuses the whole
    // record. Unknown names are milder: state "befriended" becomes outgoingPending and access
    // "admin" becomes read, the lesser right. An outbound key that names no category is dropped
    // whatever its value, so {"other":5} reads, but {"front":5} does not.
    const std::vector<Case> cases = {
        {R"({"id":"f","state":"active"})", true, FriendState::active},
        {R"({"id":"f","state":"befriended"})", true},
        {R"({"id":"f"})", true},
        {R"({"id":"f","label":null,"addedAt":null,"inviteId":null})", true},
        {R"({"id":"f","outbound":{"front":"write","member":"admin","notACategory":"read"}})",
         true,
         FriendState::outgoingPending,
         {{PrivacyBucket::front, BucketAccess::write},
          {PrivacyBucket::member, BucketAccess::read}}},
        {R"({"id":"f","outbound":{"other":5}})", true},
        {R"({"id":"f","outbound":{"front":5}})", false},
        {R"({"state":"active"})", false},
        {R"({"id":7})", false},
        {R"({"id":"f","state":1})", false},
        {R"({"id":"f","addedAt":1.5})", false},
        {R"({"id":"f","addedAt":"5"})", false},
        {R"({"id":"f","inboundBundle":[1]})", false},
        {R"({"id":"f","notifySilently":"yes"})", false},
        {R"([1])", false},
        {R"(3)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const std::optional<FriendRecord> r = FriendRecord::fromJson(Json::parse(c.json));
        // Stops the whole test at the first mismatch, so the later cases do not run.
        ASSERT_EQ(r.has_value(), c.readable);
        if (!r) continue;
        EXPECT_EQ(r->state, c.state);
        EXPECT_EQ(r->outbound, c.outbound);
    }
}

TEST(FriendRecordTest, WithOutboundStampsMicroseconds) {
    // The fake clock is set in milliseconds and updatedAt is in microseconds, so 1767323045006
    // must come out as 1767323045006000.
    tambrel::testing::FakeClock clock{1'767'323'045'006};
    FriendRecord r = record("f", "ab", 3);
    r.label = "kept";
    const FriendRecord changed =
        r.withOutbound({{PrivacyBucket::front, BucketAccess::read}}, "scope", clock);
    EXPECT_EQ(changed.updatedAt, clock.nowMicros());
    EXPECT_EQ(changed.updatedAt, int64_t{1'767'323'045'006} * 1000);
    EXPECT_EQ(changed.outboundScope, "scope");
    EXPECT_EQ(changed.label, "kept");
    EXPECT_EQ(changed.addedAt, 3);
}

TEST_F(FriendsStoreTest, LoadsReadableListsLatestFirstAndUnreadableOnesAsEmpty) {
    EXPECT_TRUE(store->loadFriends(kNs).empty());
    // Three kinds of text that give no friends: the empty one, those that are not JSON ("not json"
    // and the cut-off "[1"), and valid JSON that is not an array ("{}" and a bare string).
    for (const char* text : {"", "not json", "{}", "[1", "\"x\""}) {
        SCOPED_TRACE(text);
        storeFriends(text);
        EXPECT_TRUE(store->loadFriends(kNs).empty());
    }
    // The record "c" has no addedAt and reads as 0, so the order by latest first is 9, 5, 0.
    storeFriends(R"([{"id":"a","addedAt":5},{"id":"b","addedAt":9},{"id":"c"}])");
    std::vector<std::string> ids;
    for (const FriendRecord& r : store->loadFriends(kNs)) ids.push_back(r.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(store->unreadableFriendCount(kNs), 0u);
}

TEST_F(FriendsStoreTest, AnUnreadableRecordStaysInPlaceThroughUpserts) {
    // Only the text in addedAt makes this record unreadable; its subspaceHex "bb" is sound and is
    // used again below. It is written compactly, so that it can be compared with toJsonText output
    // character by character.
    const std::string bad = R"({"id":"x","addedAt":"soon","subspaceHex":"bb"})";
    storeFriends(R"([{"id":"a","subspaceHex":"aa","addedAt":1},)" + bad + R"(,3])");
    ASSERT_EQ(store->loadFriends(kNs).size(), 1u);
    EXPECT_EQ(store->unreadableFriendCount(kNs), 2u);

    // A new friend goes first; the match replaces in place; what does not read stays verbatim.
    FriendRecord fresh = record("n", "cc", 4);
    ASSERT_TRUE(runTask(store->upsertFriend(kNs, fresh)));
    FriendRecord replaced = record("a2", "aa", 1);
    // Matching goes by subspaceHex and not by id: "a2" takes the place of "a" because both have
    // "aa".
    ASSERT_TRUE(runTask(store->upsertFriend(kNs, replaced)));
    // A record that does not read never matches, even with the same subspace.
    FriendRecord sameAsBad = record("b", "bb", 2);
    ASSERT_TRUE(runTask(store->upsertFriend(kNs, sameAsBad)));
    const Json stored = Json::parse(storedFriends());
    // The list begins as a, bad, 3. Adding "n" gives n, a, bad, 3; replacing by "aa" gives n, a2,
    // bad, 3; and "b", which finds no readable match, goes first: b, n, a2, bad, 3.
    ASSERT_EQ(stored.size(), 5u);
    EXPECT_EQ(stored[0].at("id"), "b");
    EXPECT_EQ(stored[1].at("id"), "n");
    EXPECT_EQ(stored[2].at("id"), "a2");
    EXPECT_EQ(toJsonText(stored[3]), bad);
    EXPECT_EQ(stored[4], 3);

    // saveFriends writes the given records and keeps what does not read.
    ASSERT_TRUE(runTask(store->saveFriends(kNs, {record("only", "dd")})));
    // The readable records b, n and a2 are gone, as saveFriends replaces them all instead of
    // merging. The two unreadable elements follow the new record, which makes three.
    const Json saved = Json::parse(storedFriends());
    ASSERT_EQ(saved.size(), 3u);
    EXPECT_EQ(saved[0].at("id"), "only");
    EXPECT_EQ(toJsonText(saved[1]), bad);
}

TEST_F(FriendsStoreTest, UpsertReplacesEveryMatchAndNeverOverwritesAnUnreadableList) {
    // Records "a" and "c" share the subspace "aa". An upsert fills both places with the new record
    // and does not merge them, so the length of the list stays 3.
    storeFriends(R"([{"id":"a","subspaceHex":"aa"},{"id":"b","subspaceHex":"bb"},)"
                 R"({"id":"c","subspaceHex":"aa"}])");
    ASSERT_TRUE(runTask(store->upsertFriend(kNs, record("new", "aa"))));
    std::vector<std::string> ids;
    for (const Json& r : Json::parse(storedFriends())) ids.push_back(r.at("id"));
    EXPECT_EQ(ids, (std::vector<std::string>{"new", "b", "new"}));

    // loadFriends would show this text as an empty list, just like a missing one.
    // friendsListUnreadable tells the two apart.
    storeFriends("[{broken");
    EXPECT_TRUE(store->friendsListUnreadable(kNs));
    EXPECT_THROW(runTask(store->upsertFriend(kNs, record("n", "cc"))), FriendsStoreException);
    // Even saving an empty list is refused, so clearing the friends cannot wipe a text that does
    // not read.
    EXPECT_THROW(runTask(store->saveFriends(kNs, {})), FriendsStoreException);
    EXPECT_EQ(storedFriends(), "[{broken");
}

TEST_F(FriendsStoreTest, InvitePolicyIsDisabledOnlyForTheExactText) {
    const std::string key = FriendsPrefsStore::invitePolicyKey(kNs);
    EXPECT_EQ(key, "friends_invite_policy_v1::" + kNs);
    // With no key stored at all, the policy is open.
    EXPECT_EQ(store->invitePolicy(kNs), InvitePolicy::open);
    for (const auto& [text, policy] :
         std::vector<std::pair<std::string, InvitePolicy>>{{"disabled", InvitePolicy::disabled},
                                                           {"Disabled", InvitePolicy::open},
                                                           {"open", InvitePolicy::open},
                                                           {"", InvitePolicy::open}}) {
        ASSERT_TRUE(runTask(prefs->setString(key, text)));
        EXPECT_EQ(store->invitePolicy(kNs), policy) << text;
    }
}

TEST_F(FriendsStoreTest, LedgersUseTheirKeysAndKeepWhatDoesNotRead) {
    EXPECT_EQ(FriendsPrefsStore::publishedKey(kNs, PrivacyBucket::front, std::nullopt),
              "bucket_published_v1::" + kNs + "::front");
    EXPECT_EQ(FriendsPrefsStore::publishedKey(kNs, PrivacyBucket::member, "sc"),
              "bucket_published_v1::" + kNs + "::member::sc");
    EXPECT_EQ(FriendsPrefsStore::linkPublishedKey(kNs, "ff"),
              "bucket_published_v1::" + kNs + "::link::ff");

    struct Case {
        const char* text;
        PublishedLedger entries;
        size_t unreadableEntries;
        bool unreadable;
    };
    // A missing digest reads as empty text, but a "rev" of the wrong kind sets the entry aside. In
    // the sixth case "r" has a text rev and "s" is no object, so two are set aside and "t" still
    // reads. Empty text is an empty ledger, while "[1]" is valid JSON but no object and marks the
    // whole ledger unreadable.
    const std::vector<Case> cases = {
        {"", {}, 0, false},
        {"{}", {}, 0, false},
        {R"({"r":{"rev":3}})", {{"r", {3, "", false}}}, 0, false},
        {R"({"r":{"rev":3,"digest":"d","deleted":true}})", {{"r", {3, "d", true}}}, 0, false},
        {R"({"r":{"rev":3,"digest":"d","deleted":"yes"}})", {{"r", {3, "d", false}}}, 0, false},
        {R"({"r":{"rev":"3"},"s":5,"t":{"rev":1}})", {{"t", {1, "", false}}}, 2, false},
        {"[1]", {}, 0, true},
        {"nope", {}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const StoredLedger ledger = readLedger(std::string(c.text));
        EXPECT_EQ(ledger.entries, c.entries);
        EXPECT_EQ(ledger.unreadableEntries.size(), c.unreadableEntries);
        EXPECT_EQ(ledger.unreadable, c.unreadable);
    }

    const std::string key = FriendsPrefsStore::publishedKey(kNs, PrivacyBucket::front, "sc");
    ASSERT_TRUE(
        runTask(prefs->setString(key, R"({"old":{"rev":"x"},"r":{"rev":1,"digest":"a"}})")));
    // Only entries that read are returned, so "old" is not in this map. Its presence in the text
    // saved below shows that savePublished takes it from the stored text.
    PublishedLedger next = store->loadPublished(kNs, PrivacyBucket::front, "sc");
    next["r"] = {2, "b", true};
    next["_index"] = {2, "", false};
    ASSERT_TRUE(runTask(store->savePublished(kNs, PrivacyBucket::front, next, "sc")));
    // Ledger entries come first in code-unit order, where "_" (0x5F) precedes "r" (0x72). The kept
    // entry "old" follows them, although it would sort before "r". "deleted" is written only when
    // true.
    EXPECT_EQ(*prefs->getString(key),
              R"({"_index":{"rev":2,"digest":""},"r":{"rev":2,"digest":"b","deleted":true},)"
              R"("old":{"rev":"x"}})");

    // A ledger that does not read at all is never written over.
    ASSERT_TRUE(runTask(prefs->setString(key, "[garbled")));
    // An unreadable ledger is refused by answering false, whereas an unreadable friends list makes
    // the save throw. Callers must check the result here.
    EXPECT_FALSE(runTask(store->savePublished(kNs, PrivacyBucket::front, next, "sc")));
    EXPECT_EQ(*prefs->getString(key), "[garbled");

    // No ledger is stored under the link key beforehand, so this also covers a first save.
    ASSERT_TRUE(runTask(store->saveLinkPublished(kNs, "ff", {{"msg", {9, "m", false}}})));
    EXPECT_EQ(store->loadLinkPublished(kNs, "ff"), (PublishedLedger{{"msg", {9, "m", false}}}));
}

TEST_F(FriendsStoreTest, SettingsStateExplainsWhatIsMissing) {
    storeFriends(R"([{"id":"a","addedAt":1},{"id":"b","addedAt":2}])");
    ASSERT_TRUE(runTask(prefs->setString(FriendsPrefsStore::invitePolicyKey(kNs), "disabled")));
    const std::string noSystem = "Create or import a system first.";
    const std::string noServer =
        "Set a sync server in Settings \u25B8 Backup first. Friends exchange data through it.";

    // Two friends and a disabled policy are stored, yet without a namespace the state has no
    // friends and the default open policy.
    const FriendsSettingsState none = friendsSettingsState(std::nullopt, store.get(), "ws://s");
    EXPECT_TRUE(none.friends.empty());
    EXPECT_EQ(none.invitePolicy, InvitePolicy::open);
    EXPECT_EQ(none.message, noSystem);

    // A missing server URL adds the message but hides nothing: friends and policy are still filled
    // in.
    const FriendsSettingsState noUrl = friendsSettingsState(kNs, store.get(), std::nullopt);
    // Must hold before the first element is read below. "b" leads because its addedAt is 2 against
    // 1.
    ASSERT_EQ(noUrl.friends.size(), 2u);
    EXPECT_EQ(noUrl.friends[0].id, "b");
    EXPECT_EQ(noUrl.invitePolicy, InvitePolicy::disabled);
    EXPECT_EQ(noUrl.message, noServer);

    const FriendsSettingsState ready = friendsSettingsState(kNs, store.get(), "ws://s");
    EXPECT_EQ(ready.friends, noUrl.friends);
    EXPECT_EQ(ready.message, std::nullopt);
    EXPECT_TRUE(friendsSettingsState(std::string(64, 'b'), store.get(), "ws://s").friends.empty());
}

// The digests are fixed texts because stored ledgers hold them: a change in the canonical form
// would make unchanged rows differ from what was recorded. In the code-unit case below, U+1F600
// begins with the surrogate 0xD83D, which is less than 0xFF61; comparing UTF-8 bytes would give
// the opposite order (0xF0 against 0xEF).
TEST(RowDigestTest, HashesTheCanonicalTextOfTheRow) {
    // The canonical text is the atoms' one: sorted keys at every level, compact.
    const Json data = Json::parse(R"({"b":{"y":"é","x":null},"a":[2,1]})");
    EXPECT_EQ(sync::canonicalValueText(Json{{"id", "r1"}, {"bucket", "front"}, {"data", data}}),
              R"({"bucket":"front","data":{"a":[2,1],"b":{"x":null,"y":"é"}},"id":"r1"})");
    // The 32 bytes of SHA-256 make 43 base64 characters and one "=" of padding. The "-" and "_" in
    // this value belong to the URL-safe alphabet.
    EXPECT_EQ(rowDigest({PrivacyBucket::front, "r1", data}),
              "8aarDjJU0ucR-Bb6p-pCMgEszf25AAN5_UQTC1j6MQo=");
    // Keys in code-unit order: a character above U+FFFF sorts before U+FF61.
    EXPECT_EQ(rowDigest({PrivacyBucket::front, "r2", Json::parse(R"({"｡":2,"😀":1})")}),
              "X9DzQV_z8Mp_ZLVRK-29wlWh48mYY7bGQH8d_xD682Y=");

    // Key order inside the data does not matter; element order does.
    EXPECT_EQ(rowDigest({PrivacyBucket::front, "r1",
                         Json::parse(R"({"a":[2,1],"b":{"x":null,"y":"é"}})")}),
              rowDigest({PrivacyBucket::front, "r1", data}));
    EXPECT_NE(rowDigest({PrivacyBucket::front, "r1", Json::parse(R"({"a":[1,2]})")}),
              rowDigest({PrivacyBucket::front, "r1", Json::parse(R"({"a":[2,1]})")}));
    // The category is part of the hashed text, so the same id and data in two categories have
    // different digests.
    EXPECT_NE(rowDigest({PrivacyBucket::member, "r1", data}),
              rowDigest({PrivacyBucket::front, "r1", data}));
}

// The bare names are part of stored keys and records, so renaming one would cut the app off from
// data already saved under it.
TEST(FriendsEnumsTest, NamesAndTextForms) {
    EXPECT_EQ(toText(FriendState::incomingPending), "FriendState.incomingPending");
    EXPECT_EQ(toText(InvitePolicy::disabled), "InvitePolicy.disabled");
    EXPECT_EQ(toText(BucketAccess::write), "BucketAccess.write");
    EXPECT_EQ(toText(PrivacyBucket::space), "PrivacyBucket.space");
    std::vector<std::string> names;
    for (PrivacyBucket b : kPrivacyBuckets) names.emplace_back(nameOf(b));
    EXPECT_EQ(names, (std::vector<std::string>{"profile", "front", "member", "space", "link"}));
    EXPECT_EQ(privacyBucketNamed("link"), PrivacyBucket::link);
    // Names match by exact case; another spelling gives no category.
    EXPECT_EQ(privacyBucketNamed("Link"), std::nullopt);
}

}  // namespace
}  // namespace tambrel::sharing

/*
 * Exercises a server session from the handshake to filtered listings: a key is proven by a
 * signature over the session's challenge, and reads are then narrowed by capability, revocation
 * and query range. The tests share the fixture's session and stores; prove() sets the session's
 * receiver, which the listing fixture does ahead of each of its tests. Most listing tests store
 * entries first, then compare the listed paths, order included, with what should stay visible.
 * Switches on the store make fetches and listings fail, or supply a direct answer, and have to be
 * set after the entries are in place.
 */
#include "wtp_server/wtp_server_session.h"

#include <gtest/gtest.h>

#include "wtp_server/session_test_util.h"

namespace tambrel::wtp_server {
namespace {

using testing::communal_system;
using testing::encode_capability;
using testing::key_pair;
using testing::owned_system;
using testing::SessionFixture;
using testing::signer_for;
using willow::McAccessMode;
using willow::testing::concat;
using willow::testing::id_of;
using willow::testing::path_of;

using SessionTest = SessionFixture;

// Holds only while the fixture gives its session a predictable challenge: byte i must be 0xC0 + i.
TEST_F(SessionTest, StartsUnprovenWithItsChallenge) {
    EXPECT_FALSE(session->receiver());
    Challenge expected{};
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<uint8_t>(0xC0 + i);
    EXPECT_EQ(session->challenge(), expected);
    EXPECT_EQ(session->maxListingEntries, 4096u);
    // 64 * 1024 * 1024, that is 64 MiB.
    EXPECT_EQ(session->maxListingBytes, 67108864u);
    EXPECT_EQ(session->stagedUploads.upload_count(), 0u);
    EXPECT_EQ(session->setup_message(),
              encode_server_setup(false, kServerAvailability, session->challenge()));
    // The flag is set on the live session and the message asked for again, which pins its length
    // to 33 bytes in that state.
    session->hrRequested = true;
    EXPECT_EQ(session->setup_message().size(), 33u);
}

// A failing random source must fail the creation as a whole, so that no session exists with an
// unfilled challenge. The source's own text is kept, with "challenge: " in front to say which step
// failed.
TEST_F(SessionTest, NoSessionWithoutItsChallenge) {
    SessionOptions options;
    options.randomFill = [](std::span<uint8_t>) {
        return base::Status(base::Error::unavailable("no entropy"));
    };
    auto created = create_server_session(store, options);
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error().text, "challenge: no entropy");
}

// Created without options, so the challenges come from the default source. Were two sessions to
// share a challenge, a response signed for one would verify on the other.
TEST_F(SessionTest, RealChallengesDiffer) {
    auto a = create_server_session(store).value();
    auto b = create_server_session(store).value();
    EXPECT_NE(a->challenge(), b->challenge());
}

// The responses are built once from the fixture session's challenge and then checked on other
// sessions. That works because new_session() gives each of them the same challenge; with differing
// challenges even the "good" case would fail.
TEST_F(SessionTest, ChallengeResponseTable) {
    const auto key = key_pair(1);
    const base::Bytes good = challenge_response(key);
    // The signature made from this is valid for its key, only over a longer text. The case fails
    // solely because the verified text must be the exact challenge bytes.
    base::Bytes extraByte(session->challenge().begin(), session->challenge().end());
    extraByte.push_back(0);
    const base::Bytes overExtra =
        testing::encode_challenge_response(key.public_key(), key.sign(extraByte));
    // Byte 0 is the tag, bytes 1 to 32 are the key and the 64 after them the signature, 97 in all.
    // Only the key is overwritten here.
    base::Bytes badPoint = good;
    // y = 2 is not the y coordinate of any point of the curve.
    std::fill(badPoint.begin() + 1, badPoint.begin() + 33, 0);
    badPoint[1] = 2;
    // Unlike badPoint, these bytes do decode to a curve point, so the refusal has to come from a
    // check on the point's order. The coordinate is little-endian, hence the 1 in the key's first
    // byte.
    base::Bytes smallOrder = good;
    std::fill(smallOrder.begin() + 1, smallOrder.begin() + 33, 0);
    smallOrder[1] = 1;  // the identity

    struct Case {
        const char* name;
        base::Bytes message;
        // Compared as a prefix, so the detail that follows the colon in the signature and key
        // errors is not pinned.
        std::string errorPrefix;  // empty: verifies
    };
    // The underflow numbers follow from the layout. Cut to 20 bytes, the tag leaves 19 for the
    // 32-byte key at position 1; cut to 96, tag and key take 33 and leave 63 for the 64-byte
    // signature at position 33.
    const Case cases[] = {
        {"good", good, ""},
        {"trailing bytes are not examined", concat({good, base::Bytes{9, 9, 9}}), ""},
        {"empty", {}, "buffer underflow at position 0: needed 1 bytes, have 0"},
        {"wrong tag", concat({base::Bytes{16}, base::Bytes(good.begin() + 1, good.end())}),
         "unexpected message tag: 0x10"},
        {"key cut short", base::Bytes(good.begin(), good.begin() + 20),
         "buffer underflow at position 1: needed 32 bytes, have 19"},
        {"96 bytes", base::Bytes(good.begin(), good.begin() + 96),
         "buffer underflow at position 33: needed 64 bytes, have 63"},
        {"signature over the challenge and one more byte", overExtra,
         "Challenge signature invalid: "},
        {"another key's signature",
         testing::encode_challenge_response(key.public_key(),
                                            key_pair(2).sign(session->challenge())),
         "Challenge signature invalid: "},
        {"not a curve point", badPoint, "Invalid receiver pubkey: "},
        {"small-order key", smallOrder, "Invalid receiver pubkey: "},
    };
    for (const Case& c : cases) {
        // A new session for each case, since a receiver set by an accepted response would
        // otherwise still be there when a later case expects none.
        auto fresh = new_session();
        auto status = verify_challenge_response(*fresh, c.message);
        if (c.errorPrefix.empty()) {
            // The streamed text is evaluated only when the expectation fails, so error() is not
            // called on an ok status.
            EXPECT_TRUE(status.ok()) << c.name << ": " << status.error().text;
            EXPECT_EQ(fresh->receiver(), key.public_key()) << c.name;
        } else {
            ASSERT_FALSE(status.ok()) << c.name;
            EXPECT_EQ(status.error().text.substr(0, c.errorPrefix.size()), c.errorPrefix)
                << c.name << ": " << status.error().text;
            EXPECT_FALSE(fresh->receiver()) << c.name;
        }
    }
}

// The receiver may be written only after a response has verified completely. A failed attempt then
// leaves the earlier proof in force, while a second valid response, even from another key, takes
// its place.
TEST_F(SessionTest, FailedResponseKeepsTheReceiverAndANewOneReplacesIt) {
    const auto first = key_pair(1);
    const auto second = key_pair(2);
    prove(first);
    EXPECT_FALSE(verify_challenge_response(*session, base::Bytes{1, 2, 3}).ok());
    EXPECT_EQ(session->receiver(), first.public_key());
    prove(second);
    EXPECT_EQ(session->receiver(), second.public_key());
}

// Both lookups are first shown to succeed, so the later negative results come from failFetch alone
// and not from missing data. Callers cannot tell a failed fetch from a missing entry by these
// results.
TEST_F(SessionTest, StoreFailureReadsAsAbsent) {
    const auto system = owned_system();
    store_entry(system, system.ss(), path_of({"x"}), 5, base::to_bytes("p"));
    revoke(system, system.ss(), system.ss());
    EXPECT_TRUE(fetch_stored_entry(*session, system.ns(), system.ss(), path_of({"x"})));
    EXPECT_TRUE(check_revocation(*session, system.ns(), system.ss(), system.ss()));
    store->failFetch = true;
    EXPECT_FALSE(fetch_stored_entry(*session, system.ns(), system.ss(), path_of({"x"})));
    EXPECT_FALSE(check_revocation(*session, system.ns(), system.ss(), system.ss()));
}

// The key becomes the last component as 64 lowercase hex digits, first byte first and with leading
// zeros kept: 0xAB at index 0 gives "ab" at the front, 0x01 at index 31 gives "01" at the end.
TEST_F(SessionTest, RevocationPath) {
    willow::Id32 key{};
    key[0] = 0xAB;
    key[31] = 0x01;
    EXPECT_EQ(revocation_path(key),
              path_of({"caps", "revoked",
                       "ab00000000000000000000000000000000000000000000000000000000000001"}));
}

// Runs with reader proven as the session's receiver. readerCap is delegated to that same key, so a
// revocation naming reader applies to listings made with it.
class ListingTest : public SessionFixture {
protected:
    // The base SetUp has to run first, because prove() works on the fixture's session.
    void SetUp() override {
        SessionFixture::SetUp();
        prove(reader);
    }

    // Keeps the listing's order but drops the subspace, so a path stored in two subspaces appears
    // twice in the result.
    std::vector<WillowPath> listed_paths(const GetManyQuery& query,
                                         const willow::McCapability& capability) {
        std::vector<WillowPath> out;
        for (const SessionEntry& e : list_entries_filtered(*session, query, capability)) {
            out.push_back(e.entry.path);
        }
        return out;
    }
    // A range left out selects the whole namespace; dot paths still stay hidden, as a test below
    // shows.
    GetManyQuery query_of(const willow::Id32& ns, Range3 range = {}) {
        GetManyQuery query;
        query.namespaceId = ns;
        query.range = std::move(range);
        return query;
    }

    // Declaration order matters here: readerCap's initialiser uses system and reader, and members
    // are initialised in the order they are declared.
    testing::TestSystem system = owned_system(10);
    crypto::Ed25519KeyPair reader = key_pair(11);
    // The system's read capability handed to the reader, over the whole namespace.
    willow::McCapability readerCap = system.capability(McAccessMode::Read)
                                         .delegate(willow::WillowArea::full(), reader.public_key(),
                                                   signer_for(system.subspaceKey))
                                         .value();
};

TEST_F(ListingTest, EmptyStoreGivesAnEmptyListing) {
    EXPECT_TRUE(listed_paths(query_of(system.ns()), readerCap).empty());
}

// A revocation counts for one namespace, one subspace and one receiver key. The test changes each
// of the three in turn and expects the entries to be visible again.
TEST_F(ListingTest, RevocationHidesOneSubspaceOnly) {
    const willow::Id32 s1 = id_of(0x31);
    const willow::Id32 s2 = id_of(0x32);
    store_entry(system, s1, path_of({"a"}), 5, base::to_bytes("1"));
    store_entry(system, s2, path_of({"b"}), 5, base::to_bytes("2"));
    // The entry this writes lies in s1 itself, so it is hidden together with "a". That is why "b"
    // alone is expected from the whole namespace.
    revoke(system, s1, reader.public_key());

    // The revocation entry itself lives under "caps", which an unrestricted range lists too.
    EXPECT_EQ(listed_paths(query_of(system.ns()), readerCap),
              std::vector<WillowPath>{path_of({"b"})});
    EXPECT_TRUE(
        listed_paths(query_of(system.ns(), {willow::SubspaceRangeExact{s1}, {}, {}}), readerCap)
            .empty());
    EXPECT_EQ(
        listed_paths(query_of(system.ns(), {willow::SubspaceRangeExact{s2}, {}, {}}), readerCap),
        std::vector<WillowPath>{path_of({"b"})});

    // Another namespace with the same subspace is not affected.
    const auto otherSystem = owned_system(12);
    // The same subspace id as the revoked one, so only the namespace tells the two apart.
    store_entry(otherSystem, s1, path_of({"c"}), 5, base::to_bytes("3"));
    const auto otherCap = otherSystem.capability(McAccessMode::Read)
                              .delegate(willow::WillowArea::full(), reader.public_key(),
                                        signer_for(otherSystem.subspaceKey))
                              .value();
    EXPECT_EQ(listed_paths(query_of(otherSystem.ns()), otherCap),
              std::vector<WillowPath>{path_of({"c"})});

    // A revocation of another receiver hides nothing from this one.
    revoke(system, s2, key_pair(13).public_key());
    EXPECT_EQ(
        listed_paths(query_of(system.ns(), {willow::SubspaceRangeExact{s2}, {}, {}}), readerCap)
            .size(),
        2u);  // "b" and the other receiver's revocation entry
}

// An unrestricted range leaves out paths whose first component starts with a dot; a prefix range
// that itself names ".caps" brings them back.
TEST_F(ListingTest, DotPathsOnlyForRangesThatSelectThem) {
    store_entry(system, system.ss(), path_of({".caps", "x"}), 5, base::to_bytes("1"));
    store_entry(system, system.ss(), path_of({"cards"}), 5, base::to_bytes("2"));
    // Expected ahead of "cards", as shorter components sort first and this one has length 0.
    store_entry(system, system.ss(), path_of({"", "y"}), 5, base::to_bytes("3"));
    // An empty first component is not a dot path.
    EXPECT_EQ(listed_paths(query_of(system.ns()), readerCap),
              (std::vector<WillowPath>{path_of({"", "y"}), path_of({"cards"})}));
    EXPECT_EQ(
        listed_paths(query_of(system.ns(), {{}, willow::PathRangePrefix{path_of({".caps"})}, {}}),
                     readerCap),
        std::vector<WillowPath>{path_of({".caps", "x"})});
}

// An entry must pass both the capability's area and the query's range; neither can widen the
// other.
TEST_F(ListingTest, CapabilityAreaAndQueryRangesFilter) {
    willow::WillowArea area;
    area.path = willow::PathRangePrefix{path_of({"n"})};
    area.time = willow::EntryTimeRangeSince{10};
    const auto narrow = system.capability(McAccessMode::Read)
                            .delegate(area, reader.public_key(), signer_for(system.subspaceKey))
                            .value();
    // Of these four the area keeps two: "n/1" at exactly 10, since the start is inclusive, and
    // "n/3" at 30. "n/2" at 9 is too old, and "m" lies outside the prefix.
    store_entry(system, system.ss(), path_of({"n", "1"}), 10, base::to_bytes("1"));
    store_entry(system, system.ss(), path_of({"n", "2"}), 9, base::to_bytes("2"));
    store_entry(system, system.ss(), path_of({"m"}), 10, base::to_bytes("3"));
    store_entry(system, system.ss(), path_of({"n", "3"}), 30, base::to_bytes("4"));
    EXPECT_EQ(listed_paths(query_of(system.ns()), narrow),
              (std::vector<WillowPath>{path_of({"n", "1"}), path_of({"n", "3"})}));
    // The query's 0 to 20 meets the capability's "from 10". The entry at 30 falls to the query,
    // the one at 9 still falls to the capability.
    EXPECT_EQ(listed_paths(query_of(system.ns(), {{}, {}, TimeRangeBetween{0, 20}}), narrow),
              std::vector<WillowPath>{path_of({"n", "1"})});
}

// The entry is stored before failList is set, so the empty result is due to the failure. It looks
// the same to the caller as a listing that found nothing.
TEST_F(ListingTest, StoreFailureGivesAnEmptyListing) {
    store_entry(system, system.ss(), path_of({"a"}), 5, base::to_bytes("1"));
    store->failList = true;
    EXPECT_TRUE(listed_paths(query_of(system.ns()), readerCap).empty());
}

// A scope exists only for a query that names one exact subspace and leaves time unrestricted,
// under a capability that covers it and is not revoked.
TEST_F(ListingTest, ScopeOfADirectAnswer) {
    const willow::Id32 ss = system.ss();
    struct Case {
        const char* name;
        Range3 range;
        bool accepted;
    };
    // The kind of range decides, not what it would select: an interval with ss at both ends is
    // refused, and so is a time range from 0, though it excludes no timestamp.
    const Case cases[] = {
        {"one subspace", {willow::SubspaceRangeExact{ss}, {}, {}}, true},
        {"any subspace", {}, false},
        {"subspace interval", {willow::SubspaceRangeBounded{ss, ss}, {}, {}}, false},
        {"restricted time", {willow::SubspaceRangeExact{ss}, {}, TimeRangeFrom{0}}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scope_read_query(*session, query_of(system.ns(), c.range), readerCap).has_value(),
                  c.accepted)
            << c.name;
    }
    // A path restriction does not prevent a scope. This prefix begins with a dot, so the scope has
    // to record that dot paths are wanted.
    auto scope = scope_read_query(
        *session,
        query_of(system.ns(),
                 {willow::SubspaceRangeExact{ss}, willow::PathRangePrefix{path_of({".a"})}, {}}),
        readerCap);
    ASSERT_TRUE(scope);
    EXPECT_EQ(scope->subspace_id, ss);
    EXPECT_TRUE(scope->selects_dot_paths);

    // A communal capability's area is its user's subspace.
    const auto communalCap = communal_system(14).capability(McAccessMode::Read);
    EXPECT_FALSE(scope_read_query(
        *session, query_of(system.ns(), {willow::SubspaceRangeExact{ss}, {}, {}}), communalCap));
    // Comes last on purpose: the same range with readerCap was accepted in the table above, so the
    // revocation alone explains the refusal.
    revoke(system, ss, reader.public_key());
    EXPECT_FALSE(scope_read_query(
        *session, query_of(system.ns(), {willow::SubspaceRangeExact{ss}, {}, {}}), readerCap));
}

// An answer the store gives directly is filtered again by the capability's area before it is
// handed on.
TEST_F(ListingTest, DirectAnswersAreHeldToTheCapability) {
    willow::WillowArea area;
    area.path = willow::PathRangePrefix{path_of({"n"})};
    const auto narrow = system.capability(McAccessMode::Read)
                            .delegate(area, reader.public_key(), signer_for(system.subspaceKey))
                            .value();
    store_entry(system, system.ss(), path_of({"n"}), 5, base::to_bytes("1"));
    store_entry(system, system.ss(), path_of({"secret"}), 5, base::to_bytes("2"));
    // The whole subspace, "n" and "secret" alike, is offered as the direct answer, which is wider
    // than the area grants.
    store->directAnswer = fileStore->list_subspace(system.ns(), system.ss()).value();
    auto answer = list_scope_direct(
        *session, query_of(system.ns(), {willow::SubspaceRangeExact{system.ss()}, {}, {}}), narrow);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->size(), 1u);
    EXPECT_EQ((*answer)[0].entry.path, path_of({"n"}));

    // Without a direct answer the result holds no value, which differs from an empty listing: the
    // caller learns that the query was not answered this way.
    store->directAnswer.reset();
    EXPECT_FALSE(list_scope_direct(
        *session, query_of(system.ns(), {willow::SubspaceRangeExact{system.ss()}, {}, {}}),
        narrow));
}

TEST(SessionEntryTest, PathsThatAreNotTextHaveNoMessageForm) {
    willow_store::StoredEntry stored;
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is not a continuation byte, so the component
    // is not valid text.
    stored.path = willow_store::StorePath({"ok", std::string("\xC3\x28")});
    EXPECT_FALSE(to_session_entry(stored));
    stored.path = willow_store::StorePath({"ok"});
    // Three bytes are declared and two are held. The entry still converts, only without its
    // payload.
    stored.payload_length = 3;
    stored.payload = std::make_shared<const base::Bytes>(base::Bytes{1, 2});
    auto entry = to_session_entry(stored);
    ASSERT_TRUE(entry);
    // A payload of the wrong size is not held.
    EXPECT_EQ(entry->payload, nullptr);
}


// A window of the listing is exactly that part of the whole listing, whatever is filtered out
// before it: other subspaces a capability does not grant, a revoked subspace, a path the
// message form cannot carry; for capabilities with and without delegations.
// A listing of a path range keeps the store's order, sibling components by length first, in
// each subspace: the order a listing of the whole namespace gives.
TEST_F(ListingTest, ARangeIsListedInTheStoresOrder) {
    const willow::Id32 other = id_of(0x01);
    // Deliberately unsorted, so that insertion order cannot pass for the store's order.
    const std::vector<std::vector<std::string>> paths = {
        {"o"}, {"n", "ab"}, {"n", "b"}, {"m"}, {"n", "aa"}, {"n", "a"}, {"n", "a", "x"}};
    auto pathOf = [](const std::vector<std::string>& components) {
        return WillowPath::create(components).value();
    };
    for (const willow::Id32& subspace : {system.ss(), other}) {
        for (const auto& components : paths) {
            // The extension is newer than its prefix, so that both stay.
            store_entry(system, subspace, pathOf(components), components.size() == 3 ? 6 : 5,
                        base::to_bytes("p"));
        }
    }
    const willow::McCapability capability = system.capability(McAccessMode::Read);
    const std::vector<WillowPath> whole = listed_paths(query_of(system.ns()), capability);
    // Length is compared before content, so "b" precedes "aa", where plain byte order would put it
    // after "ab". A path comes directly before its extension.
    const std::vector<WillowPath> inOrder = {
        path_of({"m"}),      path_of({"n", "a"}),  path_of({"n", "a", "x"}),
        path_of({"n", "b"}), path_of({"n", "aa"}), path_of({"n", "ab"}),
        path_of({"o"})};
    // Both subspaces hold the same paths, so the same run is expected twice, whichever subspace is
    // listed first.
    std::vector<WillowPath> twice = inOrder;
    twice.insert(twice.end(), inOrder.begin(), inOrder.end());
    ASSERT_EQ(whole, twice);

    struct Case {
        const char* name;
        std::vector<std::string> start;
        std::vector<std::string> end;
    };
    const Case cases[] = {
        {"all of it", {"m"}, {"p"}},
        {"the siblings", {"n", "a"}, {"n", "b", "z"}},
        {"from an extension on", {"n", "a", "x"}, {"o"}},
    };
    for (const Case& c : cases) {
        const Range3 range{{}, willow::PathRangeBetween{pathOf(c.start), pathOf(c.end)}, {}};
        std::vector<WillowPath> expected;
        // includes() decides which paths belong and the whole listing decides their order, so the
        // expectation does not assume that the two compare paths alike.
        for (const WillowPath& path : whole) {
            if (willow::includes(range.path, path)) expected.push_back(path);
        }
        // An empty expectation would let a listing that returns nothing pass.
        ASSERT_FALSE(expected.empty()) << c.name;
        EXPECT_EQ(listed_paths(query_of(system.ns(), range), capability), expected) << c.name;
    }
}

// Skip and limit must count the entries that survive filtering, not the stored ones. Each window
// is therefore compared with the same slice of the unwindowed listing.
TEST_F(ListingTest, AWindowIsThatPartOfTheWholeListing) {
    const auto communal = communal_system(20);
    const willow::Id32 other = id_of(0x44);
    // Gives both pointers in the loop below the same const type; a braced list of differing
    // pointer types would not compile.
    const testing::TestSystem& owned = system;
    for (const testing::TestSystem* owner : {&communal, &owned}) {
        for (int i = 0; i < 6; ++i) {
            store_entry(*owner, owner->ss(), path_of({"n", "e" + std::to_string(i)}), 5,
                        base::to_bytes("p" + std::to_string(i)));
            store_entry(*owner, other, path_of({"n", "o" + std::to_string(i)}), 5,
                        base::to_bytes("q" + std::to_string(i)));
        }
        // A component that is not UTF-8, stored as it came.
        willow_store::StoredEntry raw;
        // Written to fileStore directly, as a StorePath can hold the byte 0xFF, which never occurs
        // in UTF-8.
        raw.namespace_id = owner->ns();
        raw.subspace_id = owner->ss();
        raw.path = willow_store::StorePath({"n", std::string("e2\xFF", 3)});
        raw.timestamp = 5;
        raw.payload_digest = william3::william3_digest({});
        ASSERT_TRUE(fileStore->put_entry(raw).ok());
        // A timestamp beyond what the message form carries.
        raw.path = willow_store::StorePath({"n", "e3late"});
        // 2^63 is the first value past the signed 64-bit range. The uint64_t operand is needed,
        // since an int cannot be shifted that far.
        raw.timestamp = uint64_t{1} << 63;
        ASSERT_TRUE(fileStore->put_entry(raw).ok());
    }
    // Names the receiver of readerCap, so the subspace `other` drops out of the delegated listing.
    revoke(system, other, reader.public_key());
    revoke(communal, other, communal.ss());

    struct Case {
        const char* name;
        willow::Id32 ns;
        willow::McCapability capability;
    };
    const Case cases[] = {
        {"communal, no delegation", communal.ns(), communal.capability(McAccessMode::Read)},
        {"owned, no delegation", system.ns(), system.capability(McAccessMode::Read)},
        {"owned, delegated", system.ns(), readerCap},
    };
    // The second range leaves out "n/e0" before its start and "n/o5" after its end, so skipping
    // has to begin at the first path in range.
    const std::vector<Range3> ranges = {
        {},
        {{}, willow::PathRangeBetween{path_of({"n", "e1"}), path_of({"n", "o4"})}, {}},
    };
    for (const Case& c : cases) {
        for (const Range3& range : ranges) {
            const GetManyQuery query = query_of(c.ns, range);
            const auto whole = list_entries_filtered(*session, query, c.capability);
            ASSERT_GE(whole.size(), 3u) << c.name;
            // Goes one past the end: with 3 entries, skips 0 to 4 and limits 1 to 4 are tried, and
            // skips of 3 and 4 must give nothing. A limit of 0 is not covered.
            for (uint64_t skip = 0; skip <= whole.size() + 1; ++skip) {
                for (uint64_t limit = 1; limit <= whole.size() + 1; ++limit) {
                    const auto part =
                        list_entries_filtered(*session, query, c.capability, {skip, limit});
                    std::vector<WillowPath> expected;
                    // Clips a window that runs over the end: with 8 entries, skip 6 and limit 5
                    // expect entries 6 and 7.
                    for (size_t i = skip; i < whole.size() && i < skip + limit; ++i) {
                        expected.push_back(whole[i].entry.path);
                    }
                    std::vector<WillowPath> got;
                    for (const SessionEntry& e : part) got.push_back(e.entry.path);
                    EXPECT_EQ(got, expected) << c.name << " " << skip << "/" << limit;
                }
            }
        }
    }
}

}  // namespace
}  // namespace tambrel::wtp_server

/*
 * Checks the rules of a sync pass piece by piece: change and payload shapes, derived keys, filing
 * of fetched entries, front data, field stamps, envelopes, chunk counts and the per-store tables.
 * Small helpers build changes and entries from path pieces and JSON text, and tables of cases feed
 * the parameterised tests. Sealed payloads go to a fake opener that cuts out the body without
 * decrypting, so those cases cover the header checks and what is passed on. Coroutines are run to
 * their end with runTask.
 */
#include "fronts/sync_pass.h"

#include <gtest/gtest.h>

#include <numeric>

#include "core/secret_buffer.h"
#include "drop/payload_digest.h"
#include "graph/graph_test_util.h"
#include "testing/case_name.h"
#include "testing/run_task.h"

namespace tambrel::fronts {
namespace {

using graph::EdgeType;
using graph::NodeType;
using graph::testing::J;
using tambrel::testing::runTask;
using Bytes = std::vector<uint8_t>;

constexpr const char* kStamp = "1a-0-dev";

// No value stands for a deletion; a value is given as JSON text. The canonical text is "{}"
// whatever the value, so two changes to one path share a change key here, and the test of the keys
// builds its GraphChange directly.
GraphChange change(std::vector<std::string> path, std::optional<std::string_view> value) {
    std::optional<Json> v;
    if (value) v = J(*value);
    return GraphChange(std::move(path), kStamp, std::move(v), "{}");
}

willow::WillowPath pathOf(std::vector<std::string> path) {
    return willow::WillowPath::create(std::move(path)).value();
}

WillowEntry entry(std::vector<std::string> path, uint8_t digestByte = 0, int64_t time = 1) {
    willow::Id32 id{};
    willow::Id32 digest{};
    // One byte fills the whole digest, so reading bytes()[0] later tells which entry was kept.
    digest.fill(digestByte);
    auto p = willow::WillowPath::create(std::move(path));
    auto e =
        WillowEntry::create(id, id, std::move(p).value(), time, 0, willow::PayloadDigest(digest));
    return std::move(e).value();
}

// ---- Change shapes
// -------------------------------------------------------------------------------

struct ShapeCase {
    const char* name;
    std::vector<std::string> path;
    std::optional<std::string_view> value;
    bool valid;
};

class ChangeShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ChangeShapes, AcceptsOnlyTheListedShapes) {
    const ShapeCase& c = GetParam();
    EXPECT_EQ(isValidGraphChange(change(c.path, c.value)), c.valid) << c.name;
}

// Refused rows sit beside accepted ones that differ in little. The extra "w" makes four members
// and fails on the count before any name is looked up. The names starting with "__" other than
// "__type" are refused as no user fields, and the empty path fails both root tests without its
// first piece being read.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChangeShapes,
    ::testing::Values(
        ShapeCase{"node deletion", {"n", "a"}, std::nullopt, true},
        ShapeCase{"node deletion with a value", {"n", "a"}, "1", false},
        ShapeCase{"node kind", {"n", "a", "__type"}, R"("member")", true},
        ShapeCase{"unknown node kind", {"n", "a", "__type"}, R"("wizard")", false},
        ShapeCase{"node kind not text", {"n", "a", "__type"}, "3", false},
        ShapeCase{"user field", {"n", "a", "name"}, R"("Ash")", true},
        ShapeCase{"user field removed", {"n", "a", "name"}, std::nullopt, true},
        ShapeCase{"tombstone field", {"n", "a", "__tombstone"}, "true", false},
        ShapeCase{"stamp field", {"n", "a", "__hlc.name"}, R"("x")", false},
        ShapeCase{"conflict field", {"n", "a", "__conflict.name"}, "[]", false},
        ShapeCase{"version vector", {"n", "a", "__vv"}, "{}", false},
        ShapeCase{"node path too long", {"n", "a", "b", "c"}, "1", false},
        ShapeCase{"edge", {"e", "x"}, R"({"from":"a","to":"b","type":"taggedWith"})", true},
        ShapeCase{"edge with an extra member",
                  {"e", "x"},
                  R"({"from":"a","to":"b","type":"taggedWith","w":1})",
                  false},
        ShapeCase{
            "edge of unknown kind", {"e", "x"}, R"({"from":"a","to":"b","type":"likes"})", false},
        ShapeCase{
            "edge end not text", {"e", "x"}, R"({"from":1,"to":"b","type":"taggedWith"})", false},
        ShapeCase{"edge deletion", {"e", "x"}, std::nullopt, true},
        ShapeCase{"edge path too long", {"e", "x", "y"}, std::nullopt, false},
        ShapeCase{"other root", {"x", "a"}, std::nullopt, false},
        ShapeCase{"empty path", {}, std::nullopt, false}),
    tambrel::testing::ByCaseName());

struct PayloadCase {
    const char* text;
    bool valid;
};

class ChangePayloads : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(ChangePayloads, HoldOnlyAStampAndAValue) {
    EXPECT_EQ(isValidChangePayload(J(GetParam().text)), GetParam().valid) << GetParam().text;
}

// A missing "v" passes as a deletion, while an explicit null is refused. The array fails the
// object test before its members are walked. The JSON text doubles as the case name.
INSTANTIATE_TEST_SUITE_P(Cases, ChangePayloads,
                         ::testing::Values(PayloadCase{R"({"t":"s","v":1})", true},
                                           PayloadCase{R"({"t":"s"})", true},
                                           PayloadCase{R"({"t":"s","v":null})", false},
                                           PayloadCase{R"({"t":"s","v":1,"x":2})", false},
                                           PayloadCase{R"({"v":1})", false},
                                           PayloadCase{R"({"t":5})", false},
                                           PayloadCase{R"([1])", false}),
                         [](const auto& p) { return tambrel::testing::caseName(p.param.text); });

TEST(GraphChange, DerivesItsKeysAndTime) {
    const GraphChange c({"n", "a", "name"}, "1a-3-dev", J(R"("x")"), R"({"t":"1a-3-dev","v":"x"})");
    // The length is given because the text holds zero bytes; without it the string would end after
    // "n". It counts 1 + 1 + 1 + 1 + 4 = 8, and the change key adds one byte for its separator.
    EXPECT_EQ(c.pathKey(), std::string("n\0a\0name", 8));
    EXPECT_EQ(c.changeKey(), std::string("n\0a\0name\x01", 9) + R"({"t":"1a-3-dev","v":"x"})");
    EXPECT_EQ(c.timeMicros(), 46 * 1000 + 3);  // "1a" is 46 ms in base 36
    const GraphChange capped({"n", "a"}, "1-zz-dev", std::nullopt, "{}");
    // "zz" is 35 * 36 + 35 = 1295 in base 36, so the cap applies and the result is 1999 instead of
    // 2295.
    EXPECT_EQ(capped.timeMicros(), 1000 + 999);
}

// ---- Bookkeeping
// ---------------------------------------------------------------------------------

TEST(GraphSyncPass, FilesFailuresHeldEntriesAndChanges) {
    GraphSyncPass pass;
    pass.applyFetched(entry({"n", "a"}), {std::nullopt, "timed out"});
    pass.applyFetched(entry({"n", "b"}), {std::nullopt, "timed out"});
    pass.recordFailure("connection lost", 3);
    // Two single failures and one of three.
    EXPECT_EQ(pass.failed, 5);
    EXPECT_EQ(pass.failuresByReason["timed out"], 2);
    EXPECT_EQ(pass.failuresByReason["connection lost"], 3);
    // Failed entries leave no path behind, unlike the held one and the change filed below.
    EXPECT_TRUE(pass.fetchedPaths.empty());

    pass.applyFetched(entry({"n", "c", "name"}), {});  // unreadable: held, not counted
    pass.applyFetched(entry({"n", "d"}, 7, 99), {change({"n", "d"}, std::nullopt), std::nullopt});
    EXPECT_EQ(pass.failed, 5);
    EXPECT_EQ(pass.held.count(), 1u);
    // The held path has three pieces. The two-piece path of "d" was filed as a change, not held,
    // so it does not lower this.
    EXPECT_EQ(pass.held.shortestPath(), 3u);
    ASSERT_EQ(pass.fetched.size(), 1u);
    EXPECT_EQ(pass.fetchedPaths.size(), 2u);
    // The key is read from the filed change, as the one passed in was moved into the record.
    const auto& latest = pass.latest.at(pass.fetched[0].second.changeKey());
    // This is the entry's own time; the change's stamp would give 46000.
    EXPECT_EQ(latest.timeMicros, 99);
    EXPECT_EQ(latest.digest.bytes()[0], 7);
}

TEST(HeldEntries, KeepsTheLaterEntryOfAPathAndTheShortestLength) {
    HeldEntries held;
    EXPECT_FALSE(held.shortestPath());
    held.hold(entry({"n", "a", "x"}, 1));
    held.hold(entry({"n", "a", "x"}, 2));
    held.hold(entry({"e", "b"}, 3));
    // The second entry for {"n", "a", "x"} took the place of the first, so three calls leave two
    // entries.
    EXPECT_EQ(held.count(), 2u);
    // The edge path brought the shortest length down from 3 to 2.
    EXPECT_EQ(held.shortestPath(), 2u);
    EXPECT_EQ(held.find(pathOf({"n", "a", "x"}))->payloadDigest().bytes()[0], 2);
}

// ---- Front data from peers
// -----------------------------------------------------------------------

struct FrontCase {
    const char* name;
    std::vector<std::string> path;
    std::optional<std::string_view> value;
    bool frontDerived;
};

class FrontDerivedChanges : public ::testing::TestWithParam<FrontCase> {};

TEST_P(FrontDerivedChanges, AreRecognisedByValueOrByTheStoredRecord) {
    // One front record and one ordinary record of each sort, so that the lookup in the store is
    // met with both answers.
    InMemoryGraphStore store;
    store.upsertNode(graph::testing::node("fe1", NodeType::FrontEvent));
    store.upsertNode(graph::testing::node("m1", NodeType::Member));
    store.upsertEdge(graph::testing::edge("fb1", "fe1", "m1", EdgeType::FrontedBy));
    store.upsertEdge(graph::testing::edge("hm1", "s", "m1", EdgeType::HasMember));
    const FrontCase& c = GetParam();
    EXPECT_EQ(isFrontDerivedChange(store, change(c.path, c.value)), c.frontDerived) << c.name;
}

// The ids "new", "x" and "zz" are not stored, so only the value can make those rows true. The rows
// on "fe1" and "fb1" work the other way round: a field value of true or a deletion says nothing
// about front data, and the stored record decides.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrontDerivedChanges,
    ::testing::Values(
        FrontCase{"kind set to frontEvent", {"n", "new", "__type"}, R"("frontEvent")", true},
        FrontCase{"kind set to member", {"n", "new", "__type"}, R"("member")", false},
        FrontCase{"field of a stored front event", {"n", "fe1", "isLive"}, "true", true},
        FrontCase{"deletion of a stored front event", {"n", "fe1"}, std::nullopt, true},
        FrontCase{"field of a member", {"n", "m1", "name"}, R"("x")", false},
        FrontCase{
            "new frontedBy edge", {"e", "x"}, R"({"from":"a","to":"b","type":"frontedBy"})", true},
        FrontCase{"new occurredAfter edge",
                  {"e", "x"},
                  R"({"from":"a","to":"b","type":"occurredAfter"})",
                  true},
        FrontCase{
            "new hasMember edge", {"e", "x"}, R"({"from":"a","to":"b","type":"hasMember"})", false},
        FrontCase{"deletion of a stored frontedBy edge", {"e", "fb1"}, std::nullopt, true},
        FrontCase{"deletion of a stored hasMember edge", {"e", "hm1"}, std::nullopt, false},
        FrontCase{"unknown node", {"n", "zz", "name"}, R"("x")", false}),
    tambrel::testing::ByCaseName());

TEST(HoldBackFrontData, HoldsTheEntryOfFrontDataAndLeavesTheRestToTheCaller) {
    InMemoryGraphStore store;
    store.upsertNode(graph::testing::node("fe1", NodeType::FrontEvent));
    HeldEntries held;
    EXPECT_FALSE(holdBackFrontChange(store, held, entry({"n", "m1", "name"}, 1),
                                     change({"n", "m1", "name"}, R"("a")")));
    EXPECT_TRUE(holdBackFrontChange(store, held, entry({"n", "fe1", "isLive"}, 2),
                                    change({"n", "fe1", "isLive"}, "true")));
    // A deletion of an unknown node has neither a value nor a stored record to mark it as front
    // data.
    EXPECT_FALSE(
        holdBackFrontChange(store, held, entry({"n", "m2"}, 3), change({"n", "m2"}, std::nullopt)));
    // Only the call that answered true added an entry; the two that answered false left held as it
    // was.
    EXPECT_EQ(held.count(), 1u);
    ASSERT_TRUE(held.find(pathOf({"n", "fe1", "isLive"})));
    EXPECT_EQ(held.find(pathOf({"n", "fe1", "isLive"}))->payloadDigest().bytes()[0], 2);
}

// ---- Field changes
// -------------------------------------------------------------------------------

TEST(StampedProperties, GiveEveryFieldItsOwnStamp) {
    EXPECT_EQ(stampedPropertiesOf(std::nullopt), Json::object());
    const auto plain = graph::testing::node("a", NodeType::Member, R"({"name":"x"})");
    // Without a record stamp there is nothing to spread over the fields, so the properties come
    // back as they were.
    EXPECT_EQ(stampedPropertiesOf(plain), J(R"({"name":"x"})"));  // no record stamp

    // The record stamp "r" fills in for name, color keeps its own "c", and pronouns gets none
    // because it is null.
    const auto n = graph::testing::node(
        "a", NodeType::Member,
        R"({"name":"x","pronouns":null,"color":"red","__hlc.color":"c","__hlc.node":"r"})");
    const Json p = stampedPropertiesOf(n);
    EXPECT_EQ(p["__hlc.name"], "r");
    EXPECT_EQ(p["__hlc.color"], "c");
    EXPECT_FALSE(p.contains("__hlc.pronouns"));
    EXPECT_TRUE(p.contains("__hlc.__type"));
    // The null pronouns field has no stamp and still does not count as unstamped.
    EXPECT_FALSE(hasUnstampedField(p));

    const auto dead =
        graph::testing::node("a", NodeType::Member, R"({"__tombstone":true,"__hlc.node":"r"})");
    EXPECT_EQ(stampedPropertiesOf(dead)["__hlc.__deleted"], "r");
}

TEST(FieldOperations, ClearAndDetectUnstampedFields) {
    Json p = J(R"({"name":"x","__hlc.name":"s","__conflict.name":[],"__hlc.__type":"t"})");
    EXPECT_FALSE(hasUnstampedField(p));
    EXPECT_FALSE(isUnstampedUserField(p, "name"));
    // "desc" is not in the map at all, and that is enough for this check.
    EXPECT_TRUE(isUnstampedUserField(p, "desc"));
    // A stamp key is not a user field, so it is never asked for a stamp of its own.
    EXPECT_FALSE(isUnstampedUserField(p, "__hlc.name"));
    p["desc"] = "y";
    // The new field has a value and no stamp, which alone turns the answer.
    EXPECT_TRUE(hasUnstampedField(p));
    clearField(p, "name");
    // Value, stamp and conflict list of "name" went together; the type stamp and the other field
    // stayed.
    EXPECT_EQ(p, J(R"({"__hlc.__type":"t","desc":"y"})"));
    clearField(p, "__type");
    EXPECT_TRUE(hasUnstampedField(p));
    // "desc" already made the map count as unstamped, so it is this look at the key that shows the
    // type stamp is gone.
    EXPECT_FALSE(p.contains("__hlc.__type"));
}

TEST(Stamps, NodeDeletions) {
    const std::vector<GraphChange> changes = {GraphChange({"n", "a"}, "2-0-x", std::nullopt, "{}")};
    EXPECT_TRUE(isNodeDeletion(changes[0]));
    // Three pieces without a value remove one field, not the node.
    EXPECT_FALSE(isNodeDeletion(change({"n", "a", "f"}, std::nullopt)));
    EXPECT_FALSE(isNodeDeletion(change({"e", "a"}, std::nullopt)));
}

// ---- Envelopes
// -----------------------------------------------------------------------------------

TEST(Envelopes, VersionTexts) {
    EXPECT_EQ(envelopeVersionText(49), "v1");
    EXPECT_EQ(envelopeVersionText(48), "v0");
    // 200 is 12 * 16 + 8, hence c8. 5 below prints as a single digit, without padding.
    EXPECT_EQ(envelopeVersionText(200), "0xc8");
    EXPECT_EQ(envelopeVersionText(5), "0x5");
}

// Takes the cipher's place: it records the calls and the version asked for, and returns the body
// bytes unchanged.
class FakeOpener : public PayloadEnvelopeOpener {
public:
    int calls = 0;
    uint8_t version = 0;
    QCoro::Task<std::vector<uint8_t>> openPayloadEnvelope(std::vector<uint8_t> ad,
                                                          std::vector<uint8_t> envelope,
                                                          uint8_t expectedVersion,
                                                          const SecretBuffer&) override {
        ++calls;
        version = expectedVersion;
        // EXPECT and not ASSERT, because ASSERT contains a plain return, which a coroutine may not
        // have.
        EXPECT_TRUE(ad.empty());
        // Cuts 4 + 24 = 28 bytes in front and the 16-byte tag behind. This needs at least 44
        // bytes, which the header check has ensured before the opener is called.
        co_return std::vector<uint8_t>(envelope.begin() + 28, envelope.end() - 16);
    }
};

// Magic and version, 24 bytes of nonce, the body and 16 bytes of tag, all zero after the version.
// An empty body gives 44 bytes, exactly the shortest length accepted.
Bytes envelope(uint8_t version, size_t bodySize) {
    Bytes e = {'T', 'E', 'P', version};
    e.resize(4 + 24 + bodySize + 16, 0);
    return e;
}

struct EnvelopeCase {
    Bytes bytes;
    const char* error;  // nullptr: opens
};

class SealedPayloads : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(SealedPayloads, AreCheckedBeforeTheCipherSeesThem) {
    FakeOpener opener;
    SecretBuffer key(32);
    const EnvelopeCase& c = GetParam();
    if (!c.error) {
        // A body of 8 makes an envelope of 52 bytes, and 52 - 44 gives the 8 back.
        EXPECT_EQ(runTask(openSealedPayload(opener, key, c.bytes)).size(), c.bytes.size() - 44);
        EXPECT_EQ(opener.version, 49);
        return;
    }
    try {
        (void)runTask(openSealedPayload(opener, key, c.bytes));
        FAIL() << "no error";
    } catch (const PayloadCipherException& e) {
        EXPECT_EQ(e.message(), c.error);
        EXPECT_EQ(std::string(e.what()), std::string("PayloadCipherException: ") + c.error);
    }
    // Only the refused cases get this far, since those that open have returned above.
    EXPECT_EQ(opener.calls, 0);
}

// Takes its argument by value, so the caller's bytes stay whole.
Bytes shortened(Bytes e) {
    e.pop_back();
    return e;
}

Bytes withMagic(Bytes e, char first) {
    e[0] = uint8_t(first);
    return e;
}

// Each refused row spoils one thing. The shortened one has 43 bytes with the right magic and
// version, so only its length can fail. Version '2' is reported as a digit and 200 in hex,
// covering both forms of the version text inside the message.
INSTANTIATE_TEST_SUITE_P(
    Cases, SealedPayloads,
    ::testing::Values(EnvelopeCase{envelope('1', 8), nullptr},
                      EnvelopeCase{envelope('1', 0), nullptr},
                      EnvelopeCase{shortened(envelope('1', 0)), "envelope too short"},
                      EnvelopeCase{withMagic(envelope('1', 4), 'X'),
                                   "bad magic (not an TEP envelope)"},
                      EnvelopeCase{envelope('2', 4), "wrong TEP version: got v2, expected v1"},
                      EnvelopeCase{envelope(200, 4), "wrong TEP version: got 0xc8, expected v1"}),
    [](const auto& p) {
        const char* error = p.param.error;
        // The index keeps names apart: both rows that open would otherwise be called "opens", and
        // the names within a suite must be unique.
        return tambrel::testing::caseName(error ? error : "opens") + "_" + std::to_string(p.index);
    });

TEST(Envelopes, MagicNeedsThreeBytes) {
    EXPECT_TRUE(hasEnvelopeMagic(Bytes{'T', 'E', 'P'}));
    EXPECT_FALSE(hasEnvelopeMagic(Bytes{'T', 'E'}));
    // Long enough, but the third letter differs.
    EXPECT_FALSE(hasEnvelopeMagic(Bytes{'T', 'E', 'Q', '1'}));
}

// ---- Chunk arithmetic
// ------------------------------------------------------------------------------

TEST(PayloadChunks, CountAtLeastOne) {
    EXPECT_EQ(payloadChunkCount(0), 1u);
    EXPECT_EQ(payloadChunkCount(1), 1u);
    // 1024 and 1025 sit on either side of the boundary: a full chunk does not start another, and
    // one byte more does.
    EXPECT_EQ(payloadChunkCount(1024), 1u);
    EXPECT_EQ(payloadChunkCount(1025), 2u);
    EXPECT_EQ(payloadChunkCount(4096), 4u);
}

// ---- After a pass
// --------------------------------------------------------------------------------

TEST(DiscoveredAt, IsForgottenPerStore) {
    auto a = std::make_shared<InMemoryGraphStore>();
    auto b = std::make_shared<InMemoryGraphStore>();
    // Both stores go into the same table, so the test can tell erasing one key from emptying the
    // table.
    discoveredAtTable().set(a, 10);
    discoveredAtTable().set(b, 20);
    forgetDiscoveredAt(*a);
    // find gives a null pointer for a store without a time, which keeps "forgotten" apart from a
    // stored 0.
    EXPECT_EQ(discoveredAtTable().find(*a), nullptr);
    ASSERT_NE(discoveredAtTable().find(*b), nullptr);
    EXPECT_EQ(*discoveredAtTable().find(*b), 20);
}

TEST(RemoteSyncTurns, RunOneAfterAnotherAndSurviveFailures) {
    auto store = std::make_shared<InMemoryGraphStore>();
    std::vector<int> order;
    auto first = runSerialPerKey<int>(store, [&]() -> QCoro::Task<int> {
        order.push_back(1);
        throw std::runtime_error("boom");
        // Never reached, but it makes the lambda a coroutine, so the throw ends up in the task
        // instead of leaving the call itself.
        co_return 0;
    });
    // Queued on the same store before the first result has been looked at, so both share one
    // queue.
    auto second = runSerialPerKey<int>(store, [&]() -> QCoro::Task<int> {
        order.push_back(2);
        co_return 7;
    });
    // The failure goes to the caller of the first work only; the second still runs and returns its
    // own 7.
    EXPECT_THROW(runTask(std::move(first)), std::runtime_error);
    EXPECT_EQ(runTask(std::move(second)), 7);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace tambrel::fronts

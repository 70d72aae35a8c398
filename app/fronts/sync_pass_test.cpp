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

GraphChange change(std::vector<std::string> path, std::optional<std::string_view> value) {
    std::optional<Json> v;
    if (value) v = J(*value);
    return GraphChange(std::move(path), kStamp, std::move(v), "{}");
}

WillowEntry entry(std::vector<std::string> path, uint8_t digestByte = 0, int64_t time = 1) {
    willow::Id32 id{};
    willow::Id32 digest{};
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
    EXPECT_EQ(c.pathKey(), std::string("n\0a\0name", 8));
    EXPECT_EQ(c.changeKey(), std::string("n\0a\0name\x01", 9) + R"({"t":"1a-3-dev","v":"x"})");
    EXPECT_EQ(c.timeMicros(), 46 * 1000 + 3);  // "1a" is 46 ms in base 36
    const GraphChange capped({"n", "a"}, "1-zz-dev", std::nullopt, "{}");
    EXPECT_EQ(capped.timeMicros(), 1000 + 999);
}

// ---- Bookkeeping
// ---------------------------------------------------------------------------------

TEST(GraphSyncPass, FilesFailuresHeldEntriesAndChanges) {
    GraphSyncPass pass;
    pass.applyFetched(entry({"n", "a"}), {std::nullopt, "timed out"});
    pass.applyFetched(entry({"n", "b"}), {std::nullopt, "timed out"});
    pass.recordFailure("connection lost", 3);
    EXPECT_EQ(pass.failed, 5);
    EXPECT_EQ(pass.failuresByReason["timed out"], 2);
    EXPECT_EQ(pass.failuresByReason["connection lost"], 3);
    EXPECT_TRUE(pass.fetchedPaths.empty());

    pass.applyFetched(entry({"n", "c", "name"}), {});  // unreadable: held, not counted
    pass.applyFetched(entry({"n", "d"}, 7, 99), {change({"n", "d"}, std::nullopt), std::nullopt});
    EXPECT_EQ(pass.failed, 5);
    EXPECT_EQ(pass.held.count(), 1u);
    EXPECT_EQ(pass.held.shortestPath(), 3u);
    ASSERT_EQ(pass.fetched.size(), 1u);
    EXPECT_EQ(pass.fetchedPaths.size(), 2u);
    const auto& latest = pass.latest.at(pass.fetched[0].second.changeKey());
    EXPECT_EQ(latest.timeMicros, 99);
    EXPECT_EQ(latest.digest.bytes()[0], 7);
}

TEST(HeldEntries, KeepsTheLaterEntryOfAPathAndTheShortestLength) {
    HeldEntries held;
    EXPECT_FALSE(held.shortestPath());
    held.hold(entry({"n", "a", "x"}, 1));
    held.hold(entry({"n", "a", "x"}, 2));
    held.hold(entry({"e", "b"}, 3));
    EXPECT_EQ(held.count(), 2u);
    EXPECT_EQ(held.shortestPath(), 2u);
    EXPECT_EQ(held.find({"n", "a", "x"})->payloadDigest().bytes()[0], 2);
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
    InMemoryGraphStore store;
    store.upsertNode(graph::testing::node("fe1", NodeType::FrontEvent));
    store.upsertNode(graph::testing::node("m1", NodeType::Member));
    store.upsertEdge(graph::testing::edge("fb1", "fe1", "m1", EdgeType::FrontedBy));
    store.upsertEdge(graph::testing::edge("hm1", "s", "m1", EdgeType::HasMember));
    const FrontCase& c = GetParam();
    EXPECT_EQ(isFrontDerivedChange(store, change(c.path, c.value)), c.frontDerived) << c.name;
}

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
    EXPECT_FALSE(
        holdBackFrontChange(store, held, entry({"n", "m2"}, 3), change({"n", "m2"}, std::nullopt)));
    EXPECT_EQ(held.count(), 1u);
    ASSERT_TRUE(held.find({"n", "fe1", "isLive"}));
    EXPECT_EQ(held.find({"n", "fe1", "isLive"})->payloadDigest().bytes()[0], 2);
}

// ---- Field changes
// -------------------------------------------------------------------------------

TEST(StampedProperties, GiveEveryFieldItsOwnStamp) {
    EXPECT_EQ(stampedPropertiesOf(std::nullopt), Json::object());
    const auto plain = graph::testing::node("a", NodeType::Member, R"({"name":"x"})");
    EXPECT_EQ(stampedPropertiesOf(plain), J(R"({"name":"x"})"));  // no record stamp

    const auto n = graph::testing::node(
        "a", NodeType::Member,
        R"({"name":"x","pronouns":null,"color":"red","__hlc.color":"c","__hlc.node":"r"})");
    const Json p = stampedPropertiesOf(n);
    EXPECT_EQ(p["__hlc.name"], "r");
    EXPECT_EQ(p["__hlc.color"], "c");
    EXPECT_FALSE(p.contains("__hlc.pronouns"));
    EXPECT_TRUE(p.contains("__hlc.__type"));
    EXPECT_FALSE(hasUnstampedField(p));

    const auto dead =
        graph::testing::node("a", NodeType::Member, R"({"__tombstone":true,"__hlc.node":"r"})");
    EXPECT_EQ(stampedPropertiesOf(dead)["__hlc.__deleted"], "r");
}

TEST(FieldOperations, ClearAndDetectUnstampedFields) {
    Json p = J(R"({"name":"x","__hlc.name":"s","__conflict.name":[],"__hlc.__type":"t"})");
    EXPECT_FALSE(hasUnstampedField(p));
    EXPECT_FALSE(isUnstampedUserField(p, "name"));
    EXPECT_TRUE(isUnstampedUserField(p, "desc"));
    EXPECT_FALSE(isUnstampedUserField(p, "__hlc.name"));
    p["desc"] = "y";
    EXPECT_TRUE(hasUnstampedField(p));
    clearField(p, "name");
    EXPECT_EQ(p, J(R"({"__hlc.__type":"t","desc":"y"})"));
    clearField(p, "__type");
    EXPECT_TRUE(hasUnstampedField(p));
    EXPECT_FALSE(p.contains("__hlc.__type"));
}

TEST(Stamps, CompareAndFold) {
    EXPECT_TRUE(stampNotBefore("1a-0-dev", "1a-0-dev"));
    EXPECT_TRUE(stampNotBefore("1b-0-dev", "1a-5-dev"));
    EXPECT_FALSE(stampNotBefore("1a-0-dev", "1a-1-dev"));
    EXPECT_EQ(latestStampOf({}), std::nullopt);
    const std::vector<GraphChange> changes = {GraphChange({"n", "a"}, "2-0-x", std::nullopt, "{}"),
                                              GraphChange({"n", "b"}, "10-0-x", std::nullopt, "{}"),
                                              GraphChange({"n", "c"}, "3-0-x", std::nullopt, "{}")};
    EXPECT_EQ(latestStampOf(changes), "10-0-x");
    EXPECT_TRUE(isNodeDeletion(changes[0]));
    EXPECT_FALSE(isNodeDeletion(change({"n", "a", "f"}, std::nullopt)));
    EXPECT_FALSE(isNodeDeletion(change({"e", "a"}, std::nullopt)));
}

// ---- Envelopes
// -----------------------------------------------------------------------------------

TEST(Envelopes, VersionTexts) {
    EXPECT_EQ(envelopeVersionText(49), "v1");
    EXPECT_EQ(envelopeVersionText(48), "v0");
    EXPECT_EQ(envelopeVersionText(200), "0xc8");
    EXPECT_EQ(envelopeVersionText(5), "0x5");
}

struct UnpadCase {
    Bytes in;
    std::optional<Bytes> out;
    const char* error;
};

class Unpadding : public ::testing::TestWithParam<UnpadCase> {};

TEST_P(Unpadding, ReadsTheLengthPrefix) {
    const UnpadCase& c = GetParam();
    if (c.out) {
        EXPECT_EQ(unpadPlaintext(c.in), *c.out);
        return;
    }
    try {
        (void)unpadPlaintext(c.in);
        FAIL() << "no error";
    } catch (const PayloadCipherException& e) {
        EXPECT_EQ(e.message(), c.error);
        EXPECT_EQ(std::string(e.what()), std::string("PayloadCipherException: ") + c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Unpadding,
    ::testing::Values(UnpadCase{{0, 0, 0, 2, 65, 66, 0, 0}, Bytes{65, 66}, ""},
                      UnpadCase{{0, 0, 0, 0}, Bytes{}, ""},
                      UnpadCase{{0, 0, 0, 1, 7}, Bytes{7}, ""},
                      UnpadCase{{0, 0, 0, 9, 65}, std::nullopt, "length prefix out of range"},
                      UnpadCase{
                          {0xff, 0xff, 0xff, 0xff}, std::nullopt, "length prefix out of range"},
                      UnpadCase{{0, 0, 1}, std::nullopt, "padded plaintext too short"}),
    [](const auto& p) {
        const auto& c = p.param;
        if (c.out) return "Gives" + std::to_string(c.out->size()) + "Bytes";
        return tambrel::testing::caseName(c.error) + "_" + std::to_string(p.index);
    });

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
        EXPECT_TRUE(ad.empty());
        co_return std::vector<uint8_t>(envelope.begin() + 28, envelope.end() - 16);
    }
};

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
    EXPECT_EQ(opener.calls, 0);
}

Bytes shortened(Bytes e) {
    e.pop_back();
    return e;
}

Bytes withMagic(Bytes e, char first) {
    e[0] = uint8_t(first);
    return e;
}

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
        return tambrel::testing::caseName(error ? error : "opens") + "_" + std::to_string(p.index);
    });

TEST(Envelopes, MagicNeedsThreeBytes) {
    EXPECT_TRUE(hasEnvelopeMagic(Bytes{'T', 'E', 'P'}));
    EXPECT_FALSE(hasEnvelopeMagic(Bytes{'T', 'E'}));
    EXPECT_FALSE(hasEnvelopeMagic(Bytes{'T', 'E', 'Q', '1'}));
}

// ---- Chunk arithmetic and receivers
// ----------------------------------------------------------------

struct DepthCase {
    uint64_t n, left, right;
    int depth;
};

class AncestorDepth : public ::testing::TestWithParam<DepthCase> {};

TEST_P(AncestorDepth, IsTheLowestCommonTreeNode) {
    const DepthCase& c = GetParam();
    EXPECT_EQ(chunkPairAncestorDepth(c.n, c.left, c.right), c.depth)
        << c.n << " " << c.left << " " << c.right;
}

INSTANTIATE_TEST_SUITE_P(Cases, AncestorDepth,
                         ::testing::Values(DepthCase{4, 1, 2, 1}, DepthCase{4, 0, 1, 2},
                                           DepthCase{4, 2, 3, 2}, DepthCase{5, 3, 4, 1},
                                           DepthCase{2, 0, 1, 1}, DepthCase{8, 6, 7, 3},
                                           DepthCase{8, 0, 7, 1}, DepthCase{7, 4, 5, 3},
                                           DepthCase{3, 1, 2, 1}),
                         [](const auto& p) {
                             const auto& c = p.param;
                             return "Of" + std::to_string(c.n) + "Chunks" + std::to_string(c.left) +
                                    "And" + std::to_string(c.right);
                         });

TEST(AncestorDepth, AgreesWithTheResumeRuleOfTheVerifiedStreams) {
    for (uint64_t n = 2; n <= 40; ++n) {
        for (uint64_t k = 1; k < n; ++k) {
            EXPECT_EQ(resumeAncestorDepth(n, k), int(drop::frontierSkipDepth(n, k - 1, k)))
                << n << " " << k;
        }
    }
}

TEST(AncestorDepth, RejectsPairsOutsideThePayload) {
    EXPECT_THROW((void)chunkPairAncestorDepth(1, 0, 1), ArgumentError);
    EXPECT_THROW((void)chunkPairAncestorDepth(4, 2, 2), ArgumentError);
    EXPECT_THROW((void)chunkPairAncestorDepth(4, 3, 2), ArgumentError);
    EXPECT_THROW((void)chunkPairAncestorDepth(4, 1, 4), ArgumentError);
    EXPECT_EQ(resumeAncestorDepth(4, 0), 0);
    EXPECT_EQ(resumeAncestorDepth(4, 2), 1);
}

TEST(PayloadChunks, CountAtLeastOne) {
    EXPECT_EQ(payloadChunkCount(0), 1u);
    EXPECT_EQ(payloadChunkCount(1), 1u);
    EXPECT_EQ(payloadChunkCount(1024), 1u);
    EXPECT_EQ(payloadChunkCount(1025), 2u);
    EXPECT_EQ(payloadChunkCount(4096), 4u);
    EXPECT_TRUE(sameByteList(Bytes{1, 2}, Bytes{1, 2}));
    EXPECT_FALSE(sameByteList(Bytes{1, 2}, Bytes{1, 3}));
    EXPECT_FALSE(sameByteList(Bytes{1}, Bytes{1, 0}));
}

Bytes payloadOf(size_t size) {
    Bytes p(size);
    std::iota(p.begin(), p.end(), uint8_t(3));
    return p;
}

PayloadDigest digestOf(const Bytes& payload) {
    return PayloadDigest(drop::PayloadDigests().blake3Digest(payload));
}

TEST(PayloadVerifier, FreshVerifierWantsChunkZeroAndHasNoPayload) {
    const Bytes payload = payloadOf(3000);
    PayloadVerifier v = wholePayloadVerifier(digestOf(payload), payload.size());
    EXPECT_EQ(v.chunkCount(), 3u);
    EXPECT_EQ(v.nextChunk(), 0u);
    EXPECT_FALSE(v.verifiedPayload());
    InProcessPayloadReceiver receiver(digestOf(payload), payload.size());
    EXPECT_THROW((void)runTask(receiver.result()), StateError);
}

struct ResumeCase {
    size_t size;
    std::vector<uint64_t> replies;  // chunks per reply
};

class ResumedFetch : public ::testing::TestWithParam<ResumeCase> {};

TEST_P(ResumedFetch, VerifiesReplyByReplyAndGivesThePayload) {
    const ResumeCase& c = GetParam();
    const Bytes payload = payloadOf(c.size);
    InProcessPayloadReceiver receiver(digestOf(payload), payload.size());
    for (uint64_t count : c.replies) {
        const auto from = receiver.nextChunk();
        ASSERT_TRUE(from);
        const auto options = drop::babResumeOptions(payloadChunkCount(c.size), *from);
        runTask(receiver.feed(drop::encodeBabSlice(payload, *from, count, options), *from));
    }
    EXPECT_FALSE(receiver.nextChunk());
    EXPECT_EQ(runTask(receiver.result()), payload);
}

INSTANTIATE_TEST_SUITE_P(Cases, ResumedFetch,
                         ::testing::Values(ResumeCase{0, {1}}, ResumeCase{1024, {1}},
                                           ResumeCase{1025, {1, 1}}, ResumeCase{5000, {2, 3}},
                                           ResumeCase{5000, {1, 1, 1, 1, 1}}),
                         [](const auto& p) {
                             const auto& c = p.param;
                             return "Of" + std::to_string(c.size) + "BytesIn" +
                                    std::to_string(c.replies.size()) + "Replies";
                         });

TEST(PayloadVerifier, RejectsBytesThatDoNotVerifyOrStartElsewhere) {
    const Bytes payload = payloadOf(3000);
    PayloadVerifier v = wholePayloadVerifier(digestOf(payload), payload.size());
    Bytes stream = drop::encodeBabSlice(payload, 0, 3, drop::babResumeOptions(3, 0));
    EXPECT_THROW(v.feed(stream, 1), StateError);
    stream.back() ^= 1;
    EXPECT_THROW(v.feed(stream, 0), drop::BabVerificationException);
}

class ScriptedChannel : public NativeReceiverChannel {
public:
    std::vector<Bytes> answers;
    std::vector<uint64_t> fedFrom;
    QCoro::Task<std::vector<uint8_t>> feed(std::vector<uint8_t>, uint64_t firstChunk) override {
        fedFrom.push_back(firstChunk);
        Bytes a = answers.front();
        answers.erase(answers.begin());
        co_return a;
    }
    QCoro::Task<std::vector<uint8_t>> result() override { co_return Bytes{9}; }
};

TEST(NativeReceiver, FollowsTheLibrarysAnswers) {
    auto channel = std::make_unique<ScriptedChannel>();
    channel->answers = {{5, 0, 0, 0, 0, 0, 0, 0}, Bytes(8, 0xFF)};
    ScriptedChannel* raw = channel.get();
    auto receiver = openPayloadReceiver(
        true, [&](const PayloadDigest&, uint64_t) { return std::move(channel); }, PayloadDigest(),
        9000);
    EXPECT_EQ(receiver->nextChunk(), 0u);
    runTask(receiver->feed({}, 0));
    EXPECT_EQ(receiver->nextChunk(), 5u);
    runTask(receiver->feed({}, 5));
    EXPECT_FALSE(receiver->nextChunk());
    EXPECT_EQ(raw->fedFrom, (std::vector<uint64_t>{0, 5}));
    EXPECT_EQ(runTask(receiver->result()), Bytes{9});
}

TEST(NativeReceiver, AnswersDecode) {
    EXPECT_EQ(nativeReceiverNextChunk(Bytes{1, 2, 0, 0, 0, 0, 0, 0}), 0x201u);
    EXPECT_EQ(nativeReceiverNextChunk(Bytes(8, 0xFF)), std::nullopt);
    EXPECT_EQ(nativeReceiverNextChunk(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}),
              0xFEFFFFFFFFFFFFFFu);
    EXPECT_THROW((void)nativeReceiverNextChunk(Bytes(7, 0)), FormatError);
}

TEST(PayloadReceivers, WithoutTheNativeVerifierTheFetchVerifiesInProcess) {
    bool asked = false;
    auto receiver = openPayloadReceiver(
        false,
        [&](const PayloadDigest&, uint64_t) -> std::unique_ptr<NativeReceiverChannel> {
            asked = true;
            return nullptr;
        },
        PayloadDigest(), 10);
    EXPECT_FALSE(asked);
    EXPECT_TRUE(dynamic_cast<InProcessPayloadReceiver*>(receiver.get()));
}

// ---- After a pass
// --------------------------------------------------------------------------------

TEST(DiscoveredAt, IsForgottenPerStore) {
    auto a = std::make_shared<InMemoryGraphStore>();
    auto b = std::make_shared<InMemoryGraphStore>();
    discoveredAtTable().set(a, 10);
    discoveredAtTable().set(b, 20);
    forgetDiscoveredAt(*a);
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
        co_return 0;
    });
    auto second = runSerialPerKey<int>(store, [&]() -> QCoro::Task<int> {
        order.push_back(2);
        co_return 7;
    });
    EXPECT_THROW(runTask(std::move(first)), std::runtime_error);
    EXPECT_EQ(runTask(std::move(second)), 7);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace tambrel::fronts

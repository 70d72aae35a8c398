/*
 * Projects small graph items and checks the entries by opening them again, by projecting them
 * twice, and by comparing the native route with the in-app one. The tests share one set of keys,
 * one namespace and one list of items, built afresh on each call, so two projections can be
 * compared entry by entry. Passing null for the native crypto selects the in-app route, which
 * serves as the reference. The table of cases at the end checks the entry order by itself, without
 * keys or sealing.
 */
#include "sync/graph_projection.h"

#include <gtest/gtest.h>

#include "bridge/native_client.h"
#include "sync/path_encryption.h"
#include "sync/path_encryption_test_support.h"
#include "sync/sealed_payload_test_support.h"
#include "testing/run_task.h"

namespace tambrel::sync {
namespace {

using graph::EdgeType;
using graph::GraphEdge;
using graph::GraphNode;
using graph::NodeType;
using tambrel::testing::runTask;
using testing::decryptGraphPathInApp;
using testing::keyOf;

// The two keys differ, and repeated calls must give equal ones: the agreement tests call this once
// for each route.
GraphSyncKeys testKeys() { return {keyOf(1), keyOf(2)}; }
willow::Id32 testNamespace() {
    willow::Id32 id{};
    id.fill(0xab);
    return id;
}

// Covers the three kinds of item: a node with two atoms (type and name), an empty item, and an
// edge with one atom.
std::vector<GraphItem> testItems() {
    return {
        GraphNode("m1", NodeType::Member,
                  parseJson(R"({"name":"A","__hlc.name":"5-3-d","__hlc.__type":"2-0-d"})")),
        std::monostate{},
        GraphEdge("e1", "s", "m1", EdgeType::HasMember, parseJson(R"({"__hlc.edge":"4-0-d"})"))};
}

TEST(GraphProjection, EntriesOpenBackIntoTheirAtoms) {
    const GraphSyncKeys keys = testKeys();
    // The keys are taken by value, so a clone goes in and the test keeps its own for decrypting.
    const auto projected =
        runTask(projectGraphItems(keys.clone(), testNamespace(), testItems(), true, nullptr));
    ASSERT_EQ(projected.size(), 3u);
    EXPECT_EQ(projected[0].size(), 2u);
    // The empty item still holds its place in the result, so the edge stays at index 2.
    EXPECT_TRUE(projected[1].empty());
    EXPECT_EQ(projected[2].size(), 1u);
    const OwnedPayloadCipher cipher(keys.contentKey.clone());
    // In the order the node's entries come out, since the loop compares by index.
    const std::vector<GraphAtom> expected = {
        *atomFromStamp({"n", "m1", "__type"}, Json("2-0-d"), Json("member")),
        *atomFromStamp({"n", "m1", "name"}, Json("5-3-d"), Json("A"))};
    for (size_t i = 0; i < 2; ++i) {
        const ProjectedEntry& p = projected[0][i];
        EXPECT_EQ(p.entry.namespaceId(), testNamespace());
        EXPECT_EQ(p.entry.subspaceId(), testNamespace());
        // The root stays readable in the encrypted path; the decrypted path leaves it out and
        // starts at "n".
        EXPECT_EQ(p.entry.path()[0], ".graph");
        EXPECT_EQ(p.entry.timestamp(), expected[i].timeMicros());
        // The length counts the sealed bytes, not the plain text.
        EXPECT_EQ(p.entry.payloadLength(), static_cast<int64_t>(p.payload->size()));
        const auto path = decryptGraphPathInApp(p.entry.path(), keys.pathKey);
        ASSERT_TRUE(path);
        const base::Bytes plain = runTask(cipher.open(*p.payload));
        const auto back = parseTypedValue(*path, plain);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->changeKey(), expected[i].changeKey());
    }
    // The stamp "5-3-d" is 5 milliseconds and counter 3: 5 * 1000 + 3 = 5003 microseconds.
    EXPECT_EQ(projected[0][1].entry.timestamp(), 5003);
}

TEST(GraphProjection, IsDeterministicAndTiesPayloadsToTheirPath) {
    const GraphSyncKeys keys = testKeys();
    const auto a =
        runTask(projectGraphItems(keys.clone(), testNamespace(), testItems(), true, nullptr));
    const auto b =
        runTask(projectGraphItems(keys.clone(), testNamespace(), testItems(), false, nullptr));
    // One run kept its payloads and the other did not; the entries still match, because digest and
    // length are taken from the sealed bytes either way.
    EXPECT_EQ(a[0][1].entry, b[0][1].entry);
    EXPECT_FALSE(b[0][1].payload.has_value());
    // Every entry names the system's own subspace, and one projection's entries hold those ids
    // once.
    for (const auto& item : b) {
        for (const ProjectedEntry& projected : item) {
            EXPECT_EQ(projected.entry.namespaceId(), testNamespace());
            EXPECT_EQ(projected.entry.subspaceId(), testNamespace());
            EXPECT_TRUE(projected.entry.ids().sharesPairWith(b[0][0].entry.ids()));
        }
    }
    // Two atoms with the same text at different paths seal to different bytes.
    const auto x = *atomFromStamp({"n", "m1", "a"}, Json("1-0-d"), Json(1));
    const auto y = *atomFromStamp({"n", "m2", "a"}, Json("1-0-d"), Json(1));
    const OwnedPayloadCipher cipher(keys.contentKey.clone());
    // Key, text and stamp are the same, so the digests can differ only through the path used as
    // nonce context.
    EXPECT_NE(sealAtomPayloadInApp(x, keys.pathKey, cipher, false).digest,
              sealAtomPayloadInApp(y, keys.pathKey, cipher, false).digest);
}

TEST(GraphProjection, EntriesOlderThanTheMarkerAreNotSent) {
    const GraphSyncKeys keys = testKeys();
    // A revived node: marker at 5, type at 7, field a before the marker, b after it, and c at the
    // marker's own millisecond, where entry order falls to the payload digests.
    const GraphNode node("m1", NodeType::Member,
                         parseJson(R"({"__hlc.__deleted":"5-0-d","__hlc.__type":"7-0-d",)"
                                   R"("a":1,"__hlc.a":"3-0-d","b":2,"__hlc.b":"6-0-d",)"
                                   R"("c":3,"__hlc.c":"5-0-d"})"));
    const auto projected =
        runTask(projectGraphItems(keys.clone(), testNamespace(), {node}, false, nullptr));
    std::vector<std::vector<std::string>> paths;
    for (const auto& p : projected[0]) {
        paths.push_back(*decryptGraphPathInApp(p.entry.path(), keys.pathKey));
    }
    const OwnedPayloadCipher cipher(keys.contentKey.clone());
    // The marker is the atom at the node's own path, with no field name and no value. Both tied
    // atoms are sealed here to learn their digests, which decide whether c stays.
    const auto marker = sealAtomPayloadInApp(
        *atomFromStamp({"n", "m1"}, Json("5-0-d"), std::nullopt), keys.pathKey, cipher, false);
    const auto c = sealAtomPayloadInApp(*atomFromStamp({"n", "m1", "c"}, Json("5-0-d"), Json(3)),
                                        keys.pathKey, cipher, false);
    // The marker itself stays, and type (7) and b (6) are later than its 5; a (3) is older and
    // drops out.
    std::vector<std::vector<std::string>> expected = {
        {"n", "m1"}, {"n", "m1", "__type"}, {"n", "m1", "b"}};
    // Equal timestamps leave the choice to the digests: c is dropped when the marker's digest is
    // greater, and otherwise comes last.
    if (!(marker.digest > c.digest)) expected.push_back({"n", "m1", "c"});
    EXPECT_EQ(paths, expected);
}

TEST(GraphProjection, NativeAndWorkerProjectionsAgree) {
    testing::LinkedNativeCrypto native;
    const auto natively =
        runTask(projectGraphItems(testKeys(), testNamespace(), testItems(), true, &native));
    const auto inApp =
        runTask(projectGraphItems(testKeys(), testNamespace(), testItems(), true, nullptr));
    // Without this, a silent fall back to the in-app route would compare that route with itself
    // and pass.
    EXPECT_GT(native.calls, 0);
    // The sizes are asserted, not just expected, because the loops index both results by the first
    // one's sizes.
    ASSERT_EQ(natively.size(), inApp.size());
    for (size_t i = 0; i < natively.size(); ++i) {
        ASSERT_EQ(natively[i].size(), inApp[i].size());
        for (size_t j = 0; j < natively[i].size(); ++j) {
            EXPECT_EQ(natively[i][j].entry, inApp[i][j].entry);
            EXPECT_EQ(natively[i][j].payload, inApp[i][j].payload);
        }
    }
}

// The library the application loads, through the application's native client: its envelopes,
// digests and path chains are byte for byte those of the in-app path.
TEST(GraphProjection, TheLoadedLibraryProjectsAsTheApplicationDoes) {
    bridge::NativeClient client;
    runTask(client.ensureNativeReady());
    NativeClientCrypto native(client);
    // Projection falls back to in-app when the native crypto is not ready, so the test must stop
    // here rather than pass without using the library.
    ASSERT_TRUE(native.ready());
    const auto natively =
        runTask(projectGraphItems(testKeys(), testNamespace(), testItems(), true, &native));
    const auto inApp =
        runTask(projectGraphItems(testKeys(), testNamespace(), testItems(), true, nullptr));
    ASSERT_EQ(natively.size(), inApp.size());
    for (size_t i = 0; i < natively.size(); ++i) {
        ASSERT_EQ(natively[i].size(), inApp[i].size());
        for (size_t j = 0; j < natively[i].size(); ++j) {
            EXPECT_EQ(natively[i][j].entry, inApp[i][j].entry);
            EXPECT_EQ(natively[i][j].payload, inApp[i][j].payload);
        }
    }
    const GraphSyncKeys keys = testKeys();
    // Now the other direction: what the in-app route sealed and encrypted is opened with the
    // native crypto supplied.
    const OwnedPayloadCipher cipher(keys.contentKey.clone(), &native);
    EXPECT_EQ(
        runTask(cipher.open(*inApp[0][0].payload)),
        atomPayloadBytes(*atomFromStamp({"n", "m1", "__type"}, Json("2-0-d"), Json("member"))));
    // An edge's atom sits at the edge's own path, with no field name after the id.
    EXPECT_EQ(runTask(decryptGraphPath(&native, inApp[2][0].entry.path(), keys.pathKey)),
              (std::vector<std::string>{"e", "e1"}));
}

// One comparison: `newer` is the expected answer to whether a is newer than b, and `name` becomes
// the test's suffix, so it must be unique and made of letters and digits.
struct OrderCase {
    const char* name;
    EntryOrderKey a;
    EntryOrderKey b;
    bool newer;
};

// The other bytes stay zero, so two of these digests compare by their first byte alone.
willow::PayloadDigest digestOf(uint8_t first) {
    willow::Id32 id{};
    id[0] = first;
    return willow::PayloadDigest(id);
}

class EntryOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(EntryOrder, Decides) {
    EXPECT_EQ(isNewerInEntryOrder(GetParam().a, GetParam().b), GetParam().newer);
}

// The lower-ranked fields often point the other way, to show which one decides: LaterTime wins
// with the smaller digest and length. GreaterDigest puts 0x80 against 0x7f, which signed bytes
// would order as -128 below 127, and gives b the greater length. Equal keys answer false, since
// the order is strict.
INSTANTIATE_TEST_SUITE_P(
    Cases, EntryOrder,
    ::testing::Values(OrderCase{"LaterTime", {2, digestOf(0), 0}, {1, digestOf(9), 9}, true},
                      OrderCase{"EarlierTime", {1, digestOf(9), 9}, {2, digestOf(0), 0}, false},
                      OrderCase{
                          "GreaterDigest", {1, digestOf(0x80), 0}, {1, digestOf(0x7f), 9}, true},
                      OrderCase{"GreaterLength", {1, digestOf(1), 5}, {1, digestOf(1), 4}, true},
                      OrderCase{"Equal", {1, digestOf(1), 5}, {1, digestOf(1), 5}, false}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tambrel::sync

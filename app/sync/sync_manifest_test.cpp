/*
 * Runs buildManifest on small in-memory stores and turns the result back into plain paths and
 * JSON, so the checks compare against readable values. The tests of one fixture build through a
 * fake clock, which makes entry timestamps predictable. Because the reseal cache sits beside the
 * store object, building twice from the same shared pointer shows which entries are reused and
 * what forces a full reseal. The bridge state and byte comparison tests need neither keys nor
 * sealing and work on hand-made entries.
 */
#include "sync/sync_manifest.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "core/json.h"
#include "sync/path_encryption.h"
#include "sync/sealed_payload_test_support.h"
#include "testing/case_name.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"
#include "willow/willow_test_util.h"

namespace tambrel::sync {
namespace {

using graph::EdgeType;
using graph::GraphEdge;
using graph::GraphNode;
using graph::NodeType;
using tambrel::testing::FakeClock;
using tambrel::testing::runTask;
using testing::keyOf;

// In milliseconds, while entry timestamps are in microseconds, so expected values multiply this by
// 1000.
constexpr int64_t kNowMs = 1'800'000'000'000;

GraphSyncKeys keys(uint8_t content = 1, uint8_t path = 2) { return {keyOf(content), keyOf(path)}; }

// Returns equal values on every call, so repeated builds ask for the same address and entries can
// be compared with a fresh call.
willow::WillowAddress address() {
    willow::WillowAddress a;
    a.namespaceId.fill(7);
    a.namespaceId[31] = 9;
    a.subspaceId.fill(8);
    return a;
}

// Holds `members` nodes plus one edge, so a first build seals members + 1 items. Node "m<i>" lands
// at index i of the manifest. The edge joins m0 and m1, so pass at least 2 to have both ends
// present.
std::shared_ptr<graph::InMemoryGraphStore> storeWith(int members) {
    auto store = std::make_shared<graph::InMemoryGraphStore>();
    for (int i = 0; i < members; ++i) {
        store->upsertNode(GraphNode("m" + std::to_string(i), NodeType::Member,
                                    Json{{"name", "Member " + std::to_string(i)}}));
    }
    store->upsertEdge(GraphEdge("edge_hm_1", "m0", "m1", EdgeType::HasMember));
    return store;
}

class ManifestTest : public ::testing::Test {
protected:
    SyncManifest build(const std::shared_ptr<graph::InMemoryGraphStore>& store,
                       const GraphSyncKeys& k) {
        return runTask(buildManifest(store, address(), k, m_clock));
    }

    FakeClock m_clock{kNowMs};
};

TEST_F(ManifestTest, EntriesAreTheStoreItemsUnderEncryptedCardPaths) {
    auto store = storeWith(2);
    store->upsertNode(GraphNode("sw1", NodeType::TambrelSwitchAtom, Json::object()));
    store->deleteNode("m1");  // a tombstone is still a card
    const GraphSyncKeys k = keys();
    const SyncManifest m = build(store, k);

    std::vector<std::vector<std::string>> plain;
    for (const auto& e : m.entries) {
        EXPECT_EQ(e.namespaceId(), address().namespaceId);
        EXPECT_EQ(e.subspaceId(), address().subspaceId);
        plain.push_back(decryptPathComponentsInApp(e.path(), k.pathKey));
        EXPECT_TRUE(isLegacyCardPath(plain.back()));
        // Fatal on purpose: the result of find is dereferenced further down.
        ASSERT_NE(m.find(e.path().textKey()), nullptr);
    }
    // sw1 was added after the edge yet comes before it, since nodes precede edges in a manifest.
    // The deleted m1 keeps its place.
    const std::vector<std::vector<std::string>> expected{
        {"n", "m0"}, {"n", "m1"}, {"a", "front", "sw1"}, {"e", "edge_hm_1"}};
    EXPECT_EQ(plain, expected);
    // The sealed bytes open to the item's JSON, and match the recorded digest.
    const auto sealed = sealManifestItemsInApp(
        k, {{plain[0], m.find(m.entries[0].path().textKey())->source}}, true);
    ASSERT_TRUE(sealed[0].sealed.has_value());
    // Sealing again gives the same digest because the nonce context is the encrypted path, and
    // path, keys and JSON are all unchanged.
    EXPECT_EQ(sealed[0].digest.bytes(), m.entries[0].payloadDigest().bytes());
    const OwnedPayloadCipher cipher(k.contentKey.clone());
    const base::Bytes opened = runTask(cipher.open(*sealed[0].sealed));
    EXPECT_EQ(parseJson(std::string(opened.begin(), opened.end()))["id"], "m0");
}

// Only what changed is sealed again, with consecutive timestamps; the rest keeps its entry.
TEST_F(ManifestTest, ResealsOnlyChangedItems) {
    auto store = storeWith(5);
    const GraphSyncKeys k = keys();
    const SyncManifest first = build(store, k);
    EXPECT_EQ(first.resealed, 6u);
    // Moves the clock by 1,000,000 microseconds, so an entry that was wrongly resealed would show
    // a different timestamp.
    m_clock.advance(1000);

    const SyncManifest same = build(store, k);
    EXPECT_EQ(same.resealed, 0u);
    for (size_t i = 0; i < first.entries.size(); ++i) {
        EXPECT_EQ(same.entries[i].timestamp(), first.entries[i].timestamp());
    }

    // Leaves gaps at m0 and m2 to show that timestamps count resealed items, not positions in the
    // manifest.
    for (const char* id : {"m1", "m3", "m4"}) {
        store->upsertNode(GraphNode(id, NodeType::Member, Json{{"name", "Renamed"}}));
    }
    const SyncManifest edited = build(store, k);
    EXPECT_EQ(edited.resealed, 3u);
    // 1,800,000,000,000 ms is 1,800,000,000,000,000 µs; with the advance, t is
    // 1,800,000,001,000,000. m1, m3 and m4 then take t, t + 1 and t + 2.
    const int64_t t = kNowMs * 1000 + 1'000'000;
    EXPECT_EQ(edited.entries[1].timestamp(), t);
    EXPECT_EQ(edited.entries[3].timestamp(), t + 1);
    EXPECT_EQ(edited.entries[4].timestamp(), t + 2);
    EXPECT_EQ(edited.entries[0].timestamp(), first.entries[0].timestamp());
    EXPECT_NE(edited.entries[1].payloadDigest().bytes(), first.entries[1].payloadDigest().bytes());
}

struct InvalidationCase {
    const char* name;
    bool otherStore;
    uint8_t contentKey;
    uint8_t pathKey;
};

class ResealInvalidation : public ManifestTest,
                           public ::testing::WithParamInterface<InvalidationCase> {};

TEST_P(ResealInvalidation, ResealsEverything) {
    const InvalidationCase& c = GetParam();
    auto store = storeWith(3);
    (void)build(store, keys());
    // The copy has equal content but is another object, and the cache goes by object identity.
    auto second = c.otherStore ? std::make_shared<graph::InMemoryGraphStore>(*store) : store;
    // Three nodes and one edge: nothing is reused.
    EXPECT_EQ(build(second, keys(c.contentKey, c.pathKey)).resealed, 4u);
}

// Each row differs from the first build (same store, content key 1, path key 2) in exactly one
// respect, so each condition is tested alone.
INSTANTIATE_TEST_SUITE_P(Cases, ResealInvalidation,
                         ::testing::Values(InvalidationCase{"OtherStoreObject", true, 1, 2},
                                           InvalidationCase{"OtherContentKey", false, 3, 2},
                                           InvalidationCase{"OtherPathKey", false, 1, 3}),
                         tambrel::testing::ByCaseName());

// Both length and leading components matter: "n" with three parts fails, as does "a", "front"
// without an id. The empty path must give false too.
TEST(CardPaths, OnlyCardShapesCount) {
    struct Case {
        std::vector<std::string> path;
        bool card;
    };
    const Case cases[] = {
        {{"n", "x"}, true},          {{"e", "x"}, true},         {{"a", "front", "x"}, true},
        {{"a", "field", "x"}, true}, {{"a", "edge", "x"}, true}, {{"a", "other", "x"}, false},
        {{"i", "pic"}, false},       {{"s", "pk"}, false},       {{"n"}, false},
        {{"n", "x", "y"}, false},    {{"a", "front"}, false},    {{}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isLegacyCardPath(c.path), c.card) << ::testing::PrintToString(c.path);
    }
}

// ---- Bridge state ----------------------------------------------------------------------------

willow::WillowEntry bridgeEntry(uint8_t subspace, const std::string& name, uint8_t digest) {
    willow::Id32 ns{};
    ns.fill(1);
    willow::Id32 ss{};
    ss.fill(subspace);
    willow::Id32 d{};
    d.fill(digest);
    // The timestamp 77 is deliberately not 0, so the test below can tell that remembering replaces
    // it.
    return willow::WillowEntry::create(ns, ss, willow::testing::path_of({name}), 77, 10,
                                       willow::PayloadDigest(d))
        .value();
}

TEST(BridgeState, RemembersAndForgetsByExactDigest) {
    auto store = std::make_shared<graph::InMemoryGraphStore>();
    // This reference stays in use while forgetEntries is given the store; both reach the same
    // state.
    drop::LegacyBridgeState& state = legacyBridgeStateFor(store);
    // Subspace 5 goes in before 3, so the later order check can't pass on insertion order.
    rememberEntry(state, bridgeEntry(5, "a", 1));
    rememberEntry(state, bridgeEntry(3, "b", 1));
    const uint64_t revision = state.revision();
    EXPECT_GT(revision, 0u);

    rememberEntry(state, bridgeEntry(5, "a", 1));  // already known: no change
    EXPECT_EQ(state.revision(), revision);
    EXPECT_EQ(bridgeEntriesOf(state, bridgeEntry(5, "a", 1).subspaceId())[0].timestamp(), 0);

    forgetEntries(store, {bridgeEntry(5, "a", 2)});  // another digest: nothing
    EXPECT_EQ(state.revision(), revision);
    ASSERT_EQ(bridgeSubspaces(state).size(), 2u);
    EXPECT_EQ(bridgeSubspaces(state)[0][0], 3);  // sorted by bytes

    // This was the sole entry of subspace 5, so its scope goes with it.
    forgetEntries(store, {bridgeEntry(5, "a", 1)});
    EXPECT_GT(state.revision(), revision);
    ASSERT_EQ(bridgeSubspaces(state).size(), 1u);  // the emptied scope is gone
    EXPECT_EQ(bridgeSubspaces(state)[0][0], 3);
    EXPECT_TRUE(knowsSameDigest(state, bridgeEntry(3, "b", 1)));
    EXPECT_FALSE(knowsSameDigest(state, bridgeEntry(5, "a", 1)));
}

TEST(CompareBytes, ShorterPrefixFirst) {
    // b is a plus a zero byte, so only length separates them. 0xFF would be negative as a signed
    // char and sort below 1; as unsigned it is 255 and sorts last.
    const base::Bytes a{1, 2}, b{1, 2, 0}, c{1, 3}, d{0xFF};
    EXPECT_LT(compareBytes(a, b), 0);
    EXPECT_LT(compareBytes(b, c), 0);
    EXPECT_GT(compareBytes(d, c), 0);
    EXPECT_EQ(compareBytes(a, a), 0);
}

}  // namespace
}  // namespace tambrel::sync

// The load spread over the cores (loadGraphDrop + adoptLoadedGraph) against the one-by-one load
// (decodeGraphDrop + storeFromDecodedGraph): same store, same bookkeeping, same log lines, same
// errors, whatever the chunk size.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/errors.h"
#include "graph/graph_test_util.h"
#include "graph/hlc.h"
#include "persistence/drop_persistence.h"
#include "persistence/graph_load_failure.h"
#include "persistence/persistence_test_support.h"
#include "persistence/store_tables.h"
#include "sync/drop_writer.h"
#include "sync/legacy_bridge_state.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"
#include "william3/william3.h"
#include "willow/mc_capability.h"
#include "willow/willow_test_util.h"

namespace tambrel::persistence {
namespace {

using graph::EdgeType;
using graph::GraphEdge;
using graph::GraphNode;
using graph::NodeType;
using graph::testing::edge;
using graph::testing::node;
using willow::testing::pathOf;

// One entry of a hand-made file.
struct Item {
    willow::WillowPath path;
    std::string payload;
    bool foreign = false;    // in another writer's subspace
    bool badDigest = false;  // the digest of other bytes
};

// A version-4 file of the items, unsigned (the load checks no signatures).
base::Bytes fileOf(const willow::WillowAddress& address, const std::vector<Item>& items) {
    const auto capability = std::make_shared<const willow::McCapability>(
        willow::McCapability::namespaceWrite(address.namespaceId));
    sync::DropV4Writer writer;
    int64_t t = 1;
    for (const Item& item : items) {
        const willow::PayloadDigest digest =
            item.badDigest
                ? willow::PayloadDigest(willow::testing::idOf(7))
                : willow::PayloadDigest(william3::william3_digest(base::asBytes(item.payload)));
        auto entry = willow::WillowEntry::create(
            address.namespaceId, item.foreign ? willow::testing::idOf(0x99) : address.subspaceId,
            item.path, t++, static_cast<int64_t>(item.payload.size()), digest);
        writer.add(
            sync::DropWriterEntry{entry.value(), capability, {}, base::asBytes(item.payload)});
    }
    return writer.encode();
}

Item nodeItem(const GraphNode& n) { return {dropPathForNode(n), nodePayloadText(n)}; }
Item edgeItem(const GraphEdge& e) { return {dropPathForEdge(e), edgePayloadText(e)}; }

struct LoadOutcome {
    std::shared_ptr<graph::InMemoryGraphStore> store;
    std::vector<std::string> lines;
};

LoadOutcome oneByOne(const base::Bytes& bytes, const willow::WillowAddress& address) {
    testing::LogLines logs;
    DecodedGraph decoded = decodeGraphDrop(bytes, address);
    auto store = tambrel::testing::runTask(storeFromDecodedGraph(std::move(decoded), address));
    return {store, logs.lines()};
}

LoadOutcome onTheCores(const base::Bytes& bytes, const willow::WillowAddress& address,
                       size_t chunk) {
    testing::LogLines logs;
    LoadedGraph loaded = loadGraphDrop(bytes, address, chunk);
    auto store = adoptLoadedGraph(std::move(loaded), address);
    return {store, logs.lines()};
}

// Everything a load leaves, as text, in store order.
std::vector<std::string> describe(const graph::InMemoryGraphStore& s) {
    std::vector<std::string> out;
    s.forEachNode([&](const GraphNode& n) {
        out.push_back("node " + n.id + " " + std::string(graph::nodeTypeName(n.type)) + " " +
                      n.properties.json().dump() + " v" +
                      std::to_string(s.nodeVersion(n.id).value_or(0)) +
                      (s.isNodeTombstoned(n.id) ? " dead" : ""));
    });
    s.forEachEdge([&](const GraphEdge& e) {
        out.push_back("edge " + e.id + " " + e.from + ">" + e.to + " " +
                      std::string(graph::edgeTypeName(e.type)) + " " + e.properties.json().dump() +
                      " v" + std::to_string(s.edgeVersion(e.id).value_or(0)));
    });
    for (const GraphEdge& e : s.liveEdges()) out.push_back("live " + e.id);
    for (const GraphEdge& e : s.liveEdgesTo("m1")) out.push_back("to m1 " + e.id);
    for (const GraphNode& n : s.nodesOfType(NodeType::Member)) out.push_back("member " + n.id);
    out.push_back("version " + std::to_string(s.version()));
    return out;
}

std::vector<std::string> bookkeeping(const std::shared_ptr<graph::InMemoryGraphStore>& s) {
    std::vector<std::string> out;
    const std::string* fingerprint = frontEventsDerivedFrom().find(*s);
    out.push_back("fingerprint " + (fingerprint ? *fingerprint : std::string("none")));
    for (auto& [text, key] : sync::encodeLegacyBridgeScopes(*s)) out.push_back(key + " " + text);
    const LegacyAtomBackfillVerdict* verdict = legacyAtomBackfillVerdict().find(*s);
    out.push_back(verdict ? "verdict " + std::to_string(verdict->verdict) + " at " +
                                std::to_string(verdict->storeVersion)
                          : "no verdict");
    return out;
}

class ParallelLoadTest : public ::testing::Test {
protected:
    void SetUp() override { address = keystore.addSystem(0x10); }

    // Stamped records (a few seconds ahead of the wall clock, so the clock has to catch up),
    // tombstones, all atom kinds, records written twice, a rewired edge, bookkeeping, and the
    // entries the load leaves out: a bad digest, a foreign entry, JSON that does not map, an atom
    // of the wrong kind, an unknown path, a bridge scope that does not parse.
    std::vector<Item> mixedItems() {
        tambrel::testing::FakeClock wall(systemClock().nowMs() + 5000);
        graph::HlcClock hlc("writer", wall);
        graph::InMemoryGraphStore source(hlc);
        source.upsertNode(node("sys", NodeType::System, R"({"username":"Ferns"})"));
        for (int i = 0; i < 24; ++i) {
            wall.advance(1);
            source.upsertNode(node("m" + std::to_string(i), NodeType::Member,
                                   R"({"name":"M)" + std::to_string(i) + R"("})"));
            source.upsertEdge(edge("hm" + std::to_string(i), "sys", "m" + std::to_string(i),
                                   EdgeType::HasMember));
        }
        source.deleteNode("m3");
        source.upsertNode(
            node("fa", NodeType::FieldAtom,
                 R"({"targetNodeId":"m1","field":"name","value":"M1","deviceId":"d"})"));
        source.upsertNode(node(
            "ea", NodeType::EdgeAtom,
            R"({"edgeType":"hasMember","fromNodeId":"sys","toNodeId":"m1","present":true,"deviceId":"d"})"));
        source.upsertNode(node("tb", NodeType::TambrelSwitchAtom, R"({"memberIds":["m1"]})"));

        std::vector<Item> items;
        source.forEachNode([&](const GraphNode& n) { items.push_back(nodeItem(n)); });
        source.forEachEdge([&](const GraphEdge& e) { items.push_back(edgeItem(e)); });
        // Second records of ids already in the file: the last one counts, in its first place.
        items.push_back(nodeItem(node("m5", NodeType::Member, R"({"name":"Renamed"})")));
        items.push_back(edgeItem(edge("hm6", "sys", "m1", EdgeType::HasMember)));
        items.push_back(nodeItem(node("m7", NodeType::Tag, R"({"label":"now a tag"})")));
        // Entries left out, each with its own log line or none.
        Item tampered = nodeItem(node("m8", NodeType::Member, R"({"name":"Eve"})"));
        tampered.badDigest = true;
        items.push_back(tampered);
        Item foreign = nodeItem(node("intruder", NodeType::Member));
        foreign.foreign = true;
        items.push_back(foreign);
        items.push_back({pathOf({"n", "broken"}), "{not json"});
        items.push_back(
            {pathOf({"e", "wrong"}), R"({"id":"wrong","type":"nope","from":"a","to":"b"})"});
        items.push_back(
            {pathOf({"a", "front", "fa2"}), R"({"id":"fa2","type":"fieldAtom","properties":{}})"});
        items.push_back({pathOf({"x", "y"}), R"({"id":"x","type":"member"})"});
        items.push_back({pathOf({"m", "frontEventsDerivedFrom"}), "fp:tb"});
        sync::LegacyBridgeScope scope(address.subspaceId);
        scope.put(willow::WillowEntry::create(address.namespaceId, address.subspaceId,
                                              pathOf({"n", "m1"}), 0, 12,
                                              willow::PayloadDigest(willow::testing::idOf(3)))
                      .value());
        items.push_back(
            {pathOf({"m", "legacyBridge", "good"}), sync::encodeLegacyBridgeScope(scope)});
        items.push_back({pathOf({"m", "legacyBridge", "bad"}), "!!not base64"});
        items.push_back(nodeItem(node("last", NodeType::Member, R"({"name":"After all"})")));
        newest = hlc.now();
        return items;
    }

    testing::TestKeystore keystore;
    willow::WillowAddress address;
    graph::HLC newest;
};

TEST_F(ParallelLoadTest, GivesTheStoreAndLogOfTheOneByOneLoadForEveryChunkSize) {
    const base::Bytes file = fileOf(address, mixedItems());
    const LoadOutcome reference = oneByOne(file, address);
    ASSERT_NE(reference.store, nullptr);
    ASSERT_GT(reference.store->nodeCount(), 20u);
    for (size_t chunk : {size_t{1}, size_t{2}, size_t{7}, size_t{64}, kLoadChunk}) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        const LoadOutcome fast = onTheCores(file, address, chunk);
        ASSERT_NE(fast.store, nullptr);
        EXPECT_EQ(describe(*fast.store), describe(*reference.store));
        EXPECT_EQ(bookkeeping(fast.store), bookkeeping(reference.store));
        EXPECT_EQ(fast.lines, reference.lines);
        // The store's clock has caught up with the newest stamp of the file.
        EXPECT_GT(fast.store->clock().now(), newest);
    }
    // What the fixture is meant to exercise.
    const auto& lines = reference.lines;
    auto has = [&](const std::string& part) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(has("[Drop] bad digest [n, m8]"));
    EXPECT_TRUE(has("[Drop] foreign entry [n, intruder]"));
    EXPECT_TRUE(has("[DropPersistence] corrupt entry [n, broken]"));
    EXPECT_TRUE(has("[DropPersistence] corrupt entry [m, legacyBridge, bad]"));
    EXPECT_EQ(reference.store->findNode("m7")->type, NodeType::Tag);
}

// The first entry that fails the load check in file order decides the error, however the chunks
// are shared out.
TEST_F(ParallelLoadTest, FailsWithTheErrorOfTheOneByOneLoad) {
    const std::string notUtf8 = "{\"id\":\"\xff\"}";
    std::vector<Item> base = mixedItems();
    auto with = [&](std::vector<Item> extra, size_t at) {
        std::vector<Item> items = base;
        items.insert(items.begin() + static_cast<ptrdiff_t>(at), extra.begin(), extra.end());
        return fileOf(address, items);
    };
    Item badUtf8Tampered{pathOf({"n", "u0"}), notUtf8, false, true};
    Item firstFault{pathOf({"n", "u1"}), notUtf8};
    Item secondFault{pathOf({"n", "u2"}), notUtf8 + " "};
    willow::WillowAddress other = keystore.addSystem(0x30);
    Item allForeign = nodeItem(node("m1", NodeType::Member));
    allForeign.foreign = true;
    base::Bytes cut = fileOf(address, base);
    cut.resize(cut.size() / 2);
    struct Case {
        const char* name;
        base::Bytes bytes;
    } cases[] = {
        {"payloads that are not UTF-8, after a tampered one",
         with({badUtf8Tampered, firstFault, Item(base[3]), secondFault}, 10)},
        {"a fault in the last entry", with({firstFault}, base.size())},
        {"another namespace", fileOf(other, base)},
        {"only foreign entries", fileOf(address, {allForeign})},
        {"cut short", cut},
        {"no header", base::Bytes{0x57, 0x32}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string expected;
        try {
            (void)oneByOne(c.bytes, address);
        } catch (const std::exception& e) {
            expected = e.what();
        }
        ASSERT_FALSE(expected.empty()) << "the one-by-one load must fail";
        const GraphLoadFailureKind kind = classifyGraphLoadError([&] {
            try {
                (void)oneByOne(c.bytes, address);
            } catch (...) {
                return std::current_exception();
            }
            return std::exception_ptr();
        }());
        for (size_t chunk : {size_t{1}, size_t{3}, kLoadChunk}) {
            SCOPED_TRACE("chunk " + std::to_string(chunk));
            std::exception_ptr error;
            try {
                (void)onTheCores(c.bytes, address, chunk);
            } catch (...) {
                error = std::current_exception();
            }
            ASSERT_TRUE(error);
            EXPECT_EQ(errorMessage(error), expected);
            EXPECT_EQ(classifyGraphLoadError(error), kind);
        }
    }
}

}  // namespace
}  // namespace tambrel::persistence

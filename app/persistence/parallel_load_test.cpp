// The load spread over the cores (loadGraphDrop + adoptLoadedGraph) against the
// one-by-one load (decodeGraphDrop + storeFromDecodedGraph): same store, same
// bookkeeping, same log lines, same errors, whatever the chunk size.
#include <gtest/gtest.h>

#include <QtCore/QSemaphore>
#include <QtCore/QThreadPool>
#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/errors.h"
#include "drop/drop_writer.h"
#include "drop/legacy_bridge_state.h"
#include "graph/field_stamps.h"
#include "graph/graph_test_util.h"
#include "graph/hlc.h"
#include "graph/provenance_atoms.h"
#include "graph/store_records.h"
#include "persistence/drop_persistence.h"
#include "persistence/graph_load_failure.h"
#include "persistence/persistence_test_support.h"
#include "persistence/store_tables.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"
#include "william3/william3.h"
#include "willow/mc_capability.h"
#include "willow/willow_codec.h"
#include "willow/willow_test_util.h"

namespace tambrel::persistence {
namespace {

using graph::EdgeType;
using graph::GraphEdge;
using graph::GraphNode;
using graph::NodeType;
using graph::testing::edge;
using graph::testing::node;
using willow::testing::path_of;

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
    drop::DropV4Writer writer;
    int64_t t = 1;
    for (const Item& item : items) {
        const willow::PayloadDigest digest =
            item.badDigest
                ? willow::PayloadDigest(willow::testing::id_of(7))
                : willow::PayloadDigest(william3::william3_digest(base::as_bytes(item.payload)));
        auto entry = willow::WillowEntry::create(
            address.namespaceId, item.foreign ? willow::testing::id_of(0x99) : address.subspaceId,
            item.path, t++, static_cast<int64_t>(item.payload.size()), digest);
        writer.add(
            drop::DropWriterEntry{entry.value(), capability, {}, base::as_bytes(item.payload)});
    }
    return writer.encode();
}

// The same as a version-2 file, which a build of long ago wrote: an entry count,
// the namespace once, and per entry flags, subspace, relative path, time delta,
// payload length, digest, capability, signature and payload.
base::Bytes legacyFileOf(const willow::WillowAddress& address, const std::vector<Item>& items) {
    const base::Bytes capability =
        willow::McCapability::namespaceWrite(address.namespaceId).encode().value();
    base::Bytes out = {0x57, 0x32, 0x35, 0x44, 0x02};
    willow::append_compact_u64_byte(out, items.size());
    out.insert(out.end(), address.namespaceId.begin(), address.namespaceId.end());
    willow::WillowPath previous;
    for (const Item& item : items) {
        // Payload follows, subspace follows, delta added (one byte), length in two bytes.
        out.push_back(0x80 | 0x40 | 0x20 | 0x01);
        const willow::Id32 subspace =
            item.foreign ? willow::testing::id_of(0x99) : address.subspaceId;
        out.insert(out.end(), subspace.begin(), subspace.end());
        willow::append_relative_path(out, item.path, previous);
        out.push_back(1);
        out.push_back(static_cast<uint8_t>(item.payload.size() >> 8));
        out.push_back(static_cast<uint8_t>(item.payload.size()));
        const willow::PayloadDigest digest =
            item.badDigest
                ? willow::PayloadDigest(willow::testing::id_of(7))
                : willow::PayloadDigest(william3::william3_digest(base::as_bytes(item.payload)));
        out.insert(out.end(), digest.bytes().begin(), digest.bytes().end());
        out.insert(out.end(), capability.begin(), capability.end());
        out.insert(out.end(), 64, 0);
        out.insert(out.end(), item.payload.begin(), item.payload.end());
        previous = item.path;
    }
    return out;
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

LoadOutcome onTheCores(const base::Bytes& bytes, const willow::WillowAddress& address, size_t chunk,
                       bool timed = false) {
    testing::LogLines logs;
    GraphLoadTimings timings;
    LoadedGraph loaded = loadGraphDrop(bytes, address, chunk, timed ? &timings : nullptr);
    if (timed) {
        EXPECT_GE(timings.threads, 1u);
    }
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
    // The indexes: the edges at every id named, the kind sets, the change log.
    std::set<std::string> ids;
    s.forEachNode([&](const GraphNode& n) { ids.insert(n.id); });
    s.forEachEdge([&](const GraphEdge& e) {
        ids.insert(e.from);
        ids.insert(e.to);
    });
    for (const std::string& id : ids) {
        for (const std::string& e : s.outgoingEdgeIds(id)) out.push_back(id + " out " + e);
        for (const std::string& e : s.incomingEdgeIds(id)) out.push_back(id + " in " + e);
    }
    for (size_t t = 0; t < graph::kNodeTypeCount; ++t) {
        const auto type = static_cast<NodeType>(t);
        for (const std::string& id : s.nodeIdsOfType(type)) {
            out.push_back(std::string(graph::nodeTypeName(type)) + " " + id);
        }
    }
    for (const uint64_t from : {uint64_t{0}, s.version() / 2}) {
        const auto changed = s.changedIdsSince(from);
        out.push_back("since " + std::to_string(from) + (changed ? "" : " none"));
        if (!changed) continue;
        for (const auto& id : changed->nodeIds) out.push_back("changed node " + id);
        for (const auto& id : changed->edgeIds) out.push_back("changed edge " + id);
    }
    return out;
}

std::vector<std::string> bookkeeping(const std::shared_ptr<graph::InMemoryGraphStore>& s) {
    std::vector<std::string> out;
    const std::string* fingerprint = frontEventsDerivedFrom().find(*s);
    out.push_back("fingerprint " + (fingerprint ? *fingerprint : std::string("none")));
    for (auto& [text, key] : drop::encodeLegacyBridgeScopes(*s)) out.push_back(key + " " + text);
    const LegacyAtomBackfillVerdict* verdict = legacyAtomBackfillVerdict().find(*s);
    out.push_back(verdict ? "verdict " + std::to_string(verdict->verdict) + " at " +
                                std::to_string(verdict->storeVersion)
                          : "no verdict");
    return out;
}

class ParallelLoadTest : public ::testing::Test {
protected:
    void SetUp() override { address = keystore.addSystem(0x10); }

    // Stamped records (a few seconds ahead of the wall clock, so the clock has to
    // catch up), tombstones, all atom kinds, records written twice, a rewired
    // edge, bookkeeping, and the entries the load leaves out: a bad digest, a
    // foreign entry, JSON that does not map, an atom of the wrong kind, an
    // unknown path, a bridge scope that does not parse.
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
        // A map whose text is too long to share a block with others.
        source.upsertNode(
            node("long", NodeType::Member, R"({"desc":")" + std::string(9000, 'x') + R"("})"));

        std::vector<Item> items;
        source.forEachNode([&](const GraphNode& n) { items.push_back(nodeItem(n)); });
        source.forEachEdge([&](const GraphEdge& e) { items.push_back(edgeItem(e)); });
        // Second records of ids already in the file: the last one counts, in its
        // first place.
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
        items.push_back({path_of({"n", "broken"}), "{not json"});
        items.push_back(
            {path_of({"e", "wrong"}), R"({"id":"wrong","type":"nope","from":"a","to":"b"})"});
        items.push_back(
            {path_of({"a", "front", "fa2"}), R"({"id":"fa2","type":"fieldAtom","properties":{}})"});
        items.push_back({path_of({"x", "y"}), R"({"id":"x","type":"member"})"});
        items.push_back({path_of({"m", "frontEventsDerivedFrom"}), "fp:tb"});
        drop::LegacyBridgeScope scope(address.subspaceId);
        scope.put(willow::WillowEntry::create(address.namespaceId, address.subspaceId,
                                              path_of({"n", "m1"}), 0, 12,
                                              willow::PayloadDigest(willow::testing::id_of(3)))
                      .value());
        items.push_back(
            {path_of({"m", "legacyBridge", "good"}), drop::encodeLegacyBridgeScope(scope)});
        items.push_back({path_of({"m", "legacyBridge", "bad"}), "!!not base64"});
        // A payload of several Bab chunks: the file holds it in pieces.
        items.push_back(nodeItem(
            node("long", NodeType::Member, R"({"desc":")" + std::string(3000, 'd') + R"("})")));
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
    for (const auto& [chunk, timed] : {std::pair{size_t{1}, false}, std::pair{size_t{2}, false},
                                       std::pair{size_t{7}, true}, std::pair{size_t{64}, false},
                                       std::pair{kLoadChunk, false}, std::pair{kLoadChunk, true}}) {
        SCOPED_TRACE("chunk " + std::to_string(chunk) + (timed ? ", timed" : ""));
        const LoadOutcome fast = onTheCores(file, address, chunk, timed);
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

// Files whose shape the mixed one lacks: no entries, a foreign entry first,
// entries without payloads or paths, a version-2 file.
TEST_F(ParallelLoadTest, GivesTheOneByOneLoadForOtherShapesOfFile) {
    std::vector<Item> foreignFirst = mixedItems();
    Item intruder = nodeItem(node("first", NodeType::Member));
    intruder.foreign = true;
    foreignFirst.insert(foreignFirst.begin(), intruder);
    std::vector<Item> bare = {nodeItem(node("m1", NodeType::Member)),
                              {path_of({"n", "empty"}), ""},
                              {willow::WillowPath(), R"({"id":"x","type":"member"})"},
                              nodeItem(node("m2", NodeType::Member))};
    struct Case {
        const char* name;
        base::Bytes bytes;
        size_t nodes;
    } cases[] = {
        {"no entries", fileOf(address, {}), 0},
        {"a foreign entry first", fileOf(address, foreignFirst), 30},
        {"an empty payload and an empty path", fileOf(address, bare), 2},
        {"version 2", legacyFileOf(address, foreignFirst), 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LoadOutcome reference = oneByOne(c.bytes, address);
        ASSERT_NE(reference.store, nullptr);
        EXPECT_EQ(reference.store->nodeCount(), c.nodes);
        for (size_t chunk : {size_t{1}, size_t{3}, kLoadChunk}) {
            SCOPED_TRACE("chunk " + std::to_string(chunk));
            const LoadOutcome fast = onTheCores(c.bytes, address, chunk);
            EXPECT_EQ(describe(*fast.store), describe(*reference.store));
            EXPECT_EQ(bookkeeping(fast.store), bookkeeping(reference.store));
            EXPECT_EQ(fast.lines, reference.lines);
        }
    }
}

// The first entry that fails the load check in file order decides the error,
// however the chunks are shared out.
TEST_F(ParallelLoadTest, FailsWithTheErrorOfTheOneByOneLoad) {
    const std::string notUtf8 = "{\"id\":\"\xff\"}";
    std::vector<Item> base = mixedItems();
    auto with = [&](std::vector<Item> extra, size_t at) {
        std::vector<Item> items = base;
        items.insert(items.begin() + static_cast<ptrdiff_t>(at), extra.begin(), extra.end());
        return fileOf(address, items);
    };
    Item badUtf8Tampered{path_of({"n", "u0"}), notUtf8, false, true};
    Item firstFault{path_of({"n", "u1"}), notUtf8};
    Item secondFault{path_of({"n", "u2"}), notUtf8 + " "};
    willow::WillowAddress other = keystore.addSystem(0x30);
    Item allForeign = nodeItem(node("m1", NodeType::Member));
    allForeign.foreign = true;
    base::Bytes cut = fileOf(address, base);
    cut.resize(cut.size() / 2);
    // A fault of the structure near the end decides over a payload fault near the
    // start, as reading the whole structure first would.
    base::Bytes faultThenCut = with({firstFault}, 1);
    faultThenCut.resize(faultThenCut.size() - 3);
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
        {"a payload not UTF-8, then the file cut short", faultThenCut},
        {"only foreign entries, a payload not UTF-8 among them",
         fileOf(address, {allForeign, Item{path_of({"n", "u3"}), notUtf8, true}})},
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

// Every record payload loads as the record the full parse of that payload
// gives, whether the load reads it with its one scan or leaves it to the full
// parse: the same kind and map (key order kept), the same tombstone flag, and
// the newest stamp of the decoded maps. Maps the scan read stay undecoded until
// something reads them.
TEST_F(ParallelLoadTest, RecordsAreThoseTheFullParseOfTheirPayloadsGives) {
    const struct {
        bool edge;
        const char* id;
        const char* payload;
        bool lazy;  // read by the scan, map kept as text
    } cases[] = {
        {false, "p1",
         R"({"id":"p1","type":"member","properties":{"name":"A","__hlc.name":"kx-1-d"}})", true},
        {false, "p2", R"({"id":"p\u0032","type":"member","properties":{"x":1}})", false},
        {false, "p3",
         R"({"id":"p3","type":"member","properties":{"__tombstone":true,"__tombstone":false}})",
         true},
        {false, "p4",
         R"({"id":"p4","type":"member","properties":{"__tombstone":false,"__tombstone":true}})",
         true},
        {false, "p5", R"({"id":"p5","type":"member","properties":null})", false},
        {false, "p6", R"({"id":"p6","type":"member"})", false},
        {false, "p7",
         " {\"id\" : \"p7\", \"type\":\"tag\", \"properties\": "
         "{\"l\":\"\\u00e9\"} } ",
         true},
        // A repeated stamp key: the later, older value counts.
        {false, "p8",
         R"({"id":"p8","type":"member",)"
         R"("properties":{"__hlc.a":"zzzzzzzz-0-d","b":2,"__hlc.a":"ky-0-d"}})",
         true},
        {false, "p9", R"({"id":"p9","type":"member","properties":{"__hlc.node":"k\u007a-0-d"}})",
         false},
        {true, "q1",
         R"({"id":"q1","from":"p1","to":"p2","type":"hasMember",)"
         R"("properties":{"__hlc.edge":"kz-0-d"}})",
         true},
        {true, "q2", R"({"id":"q2","from":"p\u0031","to":"p2","type":"hasMember"})", false},
    };
    std::vector<Item> items;
    std::optional<graph::HLC> newestOfMaps;
    for (const auto& c : cases) {
        items.push_back({path_of({c.edge ? "e" : "n", c.id}), c.payload});
        const Json full = Json::parse(c.payload);
        const graph::PropertyMap props =
            c.edge ? GraphEdge::fromJson(full).properties : GraphNode::fromJson(full).properties;
        std::optional<graph::HLC> stamp = graph::newestStampIn(props.json());
        if (stamp && (!newestOfMaps || *newestOfMaps < *stamp)) newestOfMaps = stamp;
    }
    LoadedGraph loaded = loadGraphDrop(fileOf(address, items), address);
    ASSERT_TRUE(loaded.logLines.empty());
    ASSERT_TRUE(newestOfMaps.has_value());
    ASSERT_TRUE(loaded.newestStamp.has_value());
    EXPECT_EQ(loaded.newestStamp->format(), newestOfMaps->format());
    const graph::InMemoryGraphStore& store = *loaded.store;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const Json full = Json::parse(c.payload);
        const graph::PropertyMap* props = nullptr;
        if (c.edge) {
            const GraphEdge expected = GraphEdge::fromJson(full);
            const GraphEdge* got = store.findEdge(c.id);
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(got->from, expected.from);
            EXPECT_EQ(got->to, expected.to);
            EXPECT_EQ(got->type, expected.type);
            EXPECT_EQ(got->isTombstoned(), expected.isTombstoned());
            props = &got->properties;
        } else {
            const GraphNode expected = GraphNode::fromJson(full);
            const GraphNode* got = store.findNode(c.id);
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(got->type, expected.type);
            EXPECT_EQ(got->isTombstoned(), expected.isTombstoned());
            EXPECT_EQ(store.isNodeTombstoned(c.id), expected.isTombstoned());
            props = &got->properties;
        }
        EXPECT_EQ(props->isDecoded(), !c.lazy);
        const Json& map = full.contains("properties") && full.at("properties").is_object()
                              ? full.at("properties")
                              : Json::object();
        EXPECT_EQ(props->json().dump(), map.dump());
    }
}

// A chunk that fails before it has looked at its entries (here its room for them cannot be had)
// says nothing of whose they are: the load fails with that error, never as a file of another
// writer's entries.
TEST_F(ParallelLoadTest, AChunkThatCannotGetItsMemoryIsNotAFileOfForeignEntries) {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer ends the process on an allocation it cannot serve instead of throwing.
    GTEST_SKIP() << "needs an allocation that fails with std::bad_alloc";
#endif
    const std::vector<Item> items = {
        {path_of({"n", "a"}), R"({"id":"a","type":"member","properties":{}})"},
        {path_of({"n", "b"}), R"({"id":"b","type":"member","properties":{}})"},
    };
    // More records a chunk than memory can hold.
    constexpr size_t kHugeChunk = size_t{1} << 48;
    try {
        (void)loadGraphDrop(fileOf(address, items), address, kHugeChunk);
        ADD_FAILURE() << "loaded";
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
}

// A record nested past the JSON depth cap is a corrupt entry like any other; the rest loads.
TEST_F(ParallelLoadTest, ARecordNestedTooDeepIsACorruptEntry) {
    std::string deep;
    for (size_t i = 0; i <= kMaxJsonDepth; ++i) deep += "[";
    for (size_t i = 0; i <= kMaxJsonDepth; ++i) deep += "]";
    const std::vector<Item> items = {
        {path_of({"n", "deep"}),
         R"({"id":"deep","type":"member","properties":{"x":)" + deep + "}}"},
        {path_of({"n", "ok"}), R"({"id":"ok","type":"member","properties":{"x":1}})"},
    };
    LoadedGraph loaded = loadGraphDrop(fileOf(address, items), address);
    EXPECT_EQ(loaded.store->findNode("deep"), nullptr);
    EXPECT_NE(loaded.store->findNode("ok"), nullptr);
    ASSERT_EQ(loaded.logLines.size(), 1u);
    EXPECT_EQ(loaded.logLines[0].first, "DropPersistence");
    EXPECT_EQ(loaded.logLines[0].second,
              "corrupt entry [n, deep]: JSON nested deeper than " + std::to_string(kMaxJsonDepth) +
                  " levels");
}

// Maps left as text by the load are decoded by the background pass, each to
// what its payload's full parse gives, over runs that cover every record once
// (more tasks than records included).
TEST_F(ParallelLoadTest, BackgroundDecodingDecodesEveryMapOnce) {
    std::vector<Item> items;
    for (int i = 0; i < 9; ++i) {
        const std::string id = "m" + std::to_string(i);
        items.push_back({path_of({"n", id}),
                         R"({"id":")" + id + R"(","type":"member","properties":{"name":"N)" +
                             std::to_string(i) + R"(","__hlc.name":"kx-1-d"}})"});
    }
    items.push_back(
        {path_of({"e", "e1"}),
         R"({"id":"e1","from":"m1","to":"m2","type":"hasMember","properties":{"k":[1,2]}})"});
    for (const size_t threads : {size_t{1}, size_t{3}, size_t{64}}) {
        SCOPED_TRACE(threads);
        LoadedGraph loaded = loadGraphDrop(fileOf(address, items), address);
        const graph::StoreRecords records = loaded.store->records();
        ASSERT_EQ(records.nodeCount() + records.edgeCount(), items.size());
        for (size_t i = 0; i < records.nodeCount(); ++i) {
            ASSERT_FALSE(records.node(i).properties.isDecoded());
        }
        for (QFuture<void>& f : decodePropertiesInBackground(records, threads)) f.waitForFinished();
        for (size_t i = 0; i < records.nodeCount(); ++i) {
            const graph::PropertyMap& map = records.node(i).properties;
            EXPECT_TRUE(map.isDecoded());
            EXPECT_EQ(map.json().dump(), Json::parse(items[i].payload).at("properties").dump());
        }
        EXPECT_TRUE(records.edge(0).properties.isDecoded());
        EXPECT_EQ(records.edge(0).properties.json().dump(), R"({"k":[1,2]})");
    }
    EXPECT_TRUE(decodePropertiesInBackground(graph::StoreRecords(), 4).empty());
}

// A member for each of `count` positions, with a field atom and an edge atom for every eighth.
std::vector<Item> membersWithAtoms(size_t count) {
    std::vector<Item> items;
    for (size_t i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        items.push_back(nodeItem(node("m" + n, NodeType::Member, R"({"name":"N)" + n + R"("})")));
        if (i % 8 != 0) continue;
        graph::FieldAtom field;
        field.id = "fa_" + n;
        field.targetNodeId = "m" + n;
        field.field = "name";
        field.value = "N" + n;
        items.push_back(nodeItem(field.toNode()));
        graph::EdgeAtom link;
        link.id = "ea_" + n;
        link.edgeType = "hasMember";
        link.fromNodeId = "sys";
        link.toNodeId = "m" + n;
        link.present = true;
        items.push_back(nodeItem(link.toNode()));
    }
    return items;
}

// A large adopted store has its records decoded in the background but its field and edge atoms
// kept as their text, through the load's backfill verdict as well; an atom still reads as
// written when something asks for it.
TEST_F(ParallelLoadTest, BackgroundDecodingLeavesProvenanceAtomsAsText) {
    const std::vector<Item> items = membersWithAtoms(kBackgroundDecodeMinRecords);
    LoadedGraph loaded = loadGraphDrop(fileOf(address, items), address);
    std::shared_ptr<graph::InMemoryGraphStore> store = adoptLoadedGraph(std::move(loaded), address);
    QThreadPool::globalInstance()->waitForDone();
    const graph::StoreRecords records = store->records();
    ASSERT_EQ(records.nodeCount(), items.size());
    size_t atoms = 0;
    for (size_t i = 0; i < records.nodeCount(); ++i) {
        const GraphNode& n = records.node(i);
        const bool atom = n.type == NodeType::FieldAtom || n.type == NodeType::EdgeAtom;
        atoms += atom ? 1 : 0;
        EXPECT_EQ(n.properties.isDecoded(), !atom) << n.id;
    }
    EXPECT_EQ(atoms, 2 * kBackgroundDecodeMinRecords / 8);
    EXPECT_EQ(graph::readFieldAtomNode(*store->findNode("fa_16")).value, Json("N16"));
    EXPECT_EQ(graph::readEdgeAtomNode(*store->findNode("ea_16")).toNodeId, "m16");
}

// A save of a loaded store writes every record's payload as the file held it, byte for byte,
// and the atoms it holds as text stay so: the save builds no tree for them.
TEST_F(ParallelLoadTest, ASaveWritesTheAtomsHeldAsTextWithoutDecodingThem) {
    const std::vector<Item> items = membersWithAtoms(kBackgroundDecodeMinRecords);
    std::shared_ptr<graph::InMemoryGraphStore> store =
        adoptLoadedGraph(loadGraphDrop(fileOf(address, items), address), address);
    QThreadPool::globalInstance()->waitForDone();
    const GraphSnapshot snapshot = snapshotGraph(*store);
    ASSERT_EQ(snapshot.records.nodeCount(), items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(nodePayloadText(snapshot.records.node(i)), items[i].payload) << i;
    }
    GraphEncodeJob job;
    job.items = snapshot;
    job.namespaceId = address.namespaceId;
    job.subspaceId = address.subspaceId;
    job.seed = std::make_shared<const base::SecretBytes>(base::Bytes(32, 0x42));
    const GraphEncodeResult encoded = encodeGraphSnapshot(job);
    ASSERT_TRUE(encoded.bytes);
    size_t atoms = 0;
    for (size_t i = 0; i < snapshot.records.nodeCount(); ++i) {
        const GraphNode& n = snapshot.records.node(i);
        if (n.type != NodeType::FieldAtom && n.type != NodeType::EdgeAtom) continue;
        ++atoms;
        EXPECT_FALSE(n.properties.isDecoded()) << n.id;
    }
    EXPECT_EQ(atoms, 2 * kBackgroundDecodeMinRecords / 8);
    const std::shared_ptr<graph::InMemoryGraphStore> reloaded =
        adoptLoadedGraph(loadGraphDrop(*encoded.bytes, address), address);
    EXPECT_EQ(graph::readFieldAtomNode(*reloaded->findNode("fa_8")).value, Json("N8"));
}

// A large store whose owners let it go before its background decoding ran leaves that work
// undone: the program's end waits for the thread pool, and would otherwise wait seconds for maps
// nobody reads any more. The pool's threads are held busy while the store is adopted and let go,
// so that the decoding tasks start only after it is gone.
TEST_F(ParallelLoadTest, BackgroundDecodingStopsOnceItsStoreIsGone) {
    std::vector<Item> items;
    for (size_t i = 0; i < kBackgroundDecodeMinRecords; ++i) {
        const std::string id = "m" + std::to_string(i);
        items.push_back(
            {path_of({"n", id}), R"({"id":")" + id + R"(","type":"member","properties":{}})"});
    }
    LoadedGraph loaded = loadGraphDrop(fileOf(address, items), address);

    QThreadPool& pool = *QThreadPool::globalInstance();
    const int busy = pool.maxThreadCount();
    QSemaphore started;
    QSemaphore release;
    for (int i = 0; i < busy; ++i) {
        pool.start([&started, &release] {
            started.release();
            release.acquire();
        });
    }
    started.acquire(busy);
    std::shared_ptr<graph::InMemoryGraphStore> store = adoptLoadedGraph(std::move(loaded), address);
    const graph::StoreRecords records = store->records();
    ASSERT_EQ(records.nodeCount(), kBackgroundDecodeMinRecords);
    store.reset();
    release.release(busy);
    pool.waitForDone();

    size_t decoded = 0;
    for (size_t i = 0; i < records.nodeCount(); ++i) {
        if (records.node(i).properties.isDecoded()) ++decoded;
    }
    EXPECT_EQ(decoded, 0u);
}

// Files whose records the chunks must put together in file order: one id written in several
// chunks (the last record wins in the first one's place), a tombstone after a live record, edges
// before their nodes, records that change kind or ends in a later chunk, and corrupt entries
// spread over the chunks, each logged in its place.
TEST_F(ParallelLoadTest, PutsRecordsTogetherInFileOrderAcrossChunks) {
    auto member = [](const std::string& id, const std::string& name) {
        return nodeItem(node(id, NodeType::Member, R"({"name":")" + name + R"("})"));
    };
    auto hasMember = [](const std::string& id, const std::string& from, const std::string& to,
                        std::string_view props = "{}") {
        return edgeItem(edge(id, from, to, EdgeType::HasMember, props));
    };
    const std::string dead = R"({"__tombstone":true})";
    Item tampered = member("m4", "Tampered");
    tampered.badDigest = true;
    struct Case {
        const char* name;
        std::vector<Item> items;
    } cases[] = {
        {"one id in several chunks",
         {member("m1", "first"), member("m2", "x"), member("m3", "y"), member("m1", "second"),
          hasMember("h1", "sys", "m1"), member("m2", "z"), member("m1", "third"),
          hasMember("h1", "sys", "m2", R"({"k":1})"), member("m3", "w")}},
        {"a tombstone after a live record",
         {nodeItem(node("sys", NodeType::System)), member("m1", "alive"),
          hasMember("h1", "sys", "m1"), member("m2", "x"),
          nodeItem(node("m1", NodeType::Member, dead)), hasMember("h2", "sys", "m2"),
          hasMember("h2", "sys", "m2", dead)}},
        {"edges before their nodes",
         {hasMember("h1", "sys", "m1"), hasMember("h2", "m1", "m2"), hasMember("h3", "m2", "ghost"),
          member("m1", "later"), member("m2", "later still"),
          nodeItem(node("sys", NodeType::System))}},
        {"kinds and ends that change in a later chunk",
         {member("m1", "a"), member("m2", "b"), hasMember("x", "m1", "m2"),
          hasMember("y", "m1", "m2"), nodeItem(node("m1", NodeType::Tag, R"({"label":"t"})")),
          edgeItem(edge("y", "m1", "m2", EdgeType::TaggedWith)), hasMember("x", "m2", "m1"),
          member("m1", "member again")}},
        {"corrupt entries in several chunks",
         {member("m1", "a"),
          {path_of({"n", "broken1"}), "{not json"},
          member("m2", "b"), tampered,
          {path_of({"e", "broken2"}), R"({"id":"broken2","type":"nope","from":"a","to":"b"})"},
          member("m1", "c"),
          {path_of({"n", "broken3"}), R"({"id":3})"},
          {path_of({"m", "legacyBridge", "bad"}), "!!not base64"},
          member("m3", "d")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const base::Bytes file = fileOf(address, c.items);
        const LoadOutcome reference = oneByOne(file, address);
        ASSERT_NE(reference.store, nullptr);
        for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, kLoadChunk}) {
            SCOPED_TRACE("chunk " + std::to_string(chunk));
            const LoadOutcome fast = onTheCores(file, address, chunk);
            ASSERT_NE(fast.store, nullptr);
            EXPECT_EQ(describe(*fast.store), describe(*reference.store));
            EXPECT_EQ(bookkeeping(fast.store), bookkeeping(reference.store));
            EXPECT_EQ(fast.lines, reference.lines);
        }
    }
    // What the cases are meant to exercise, on the reference load.
    const base::Bytes sameId = fileOf(address, cases[0].items);
    const LoadOutcome first = oneByOne(sameId, address);
    EXPECT_EQ(first.store->findNode("m1")->properties.json().at("name"), "third");
    EXPECT_EQ(first.store->nodeIdsOfType(NodeType::Member),
              (std::vector<std::string>{"m1", "m2", "m3"}));
    const LoadOutcome corrupt = oneByOne(fileOf(address, cases[4].items), address);
    ASSERT_EQ(corrupt.lines.size(), 5u);
}

// Payloads that hold the bytes of whole entries: a part of the structure walk that begins inside
// one starts at an entry there, and the walk before it passes over that start; a run of such
// entries may end marked last, or cut short inside an entry. The payloads fail their digests, so
// their bytes are never read as text. Nothing of it shows, nor do entries after the one marked
// last: the load is the one-by-one load.
TEST_F(ParallelLoadTest, PayloadsThatHoldEntriesDoNotMisleadTheStructureWalk) {
    std::vector<Item> inner;
    for (int i = 0; i < 40; ++i) {
        inner.push_back(nodeItem(node("in" + std::to_string(i), NodeType::Member,
                                      R"({"name":"Inner )" + std::to_string(i) + R"("})")));
    }
    const base::Bytes innerFile = fileOf(address, inner);
    // The entries alone, the last one marked last.
    const std::string entries(innerFile.begin() + 5, innerFile.end());
    auto holding = [](const char* id, std::string bytes) {
        return Item{path_of({"n", id}), std::move(bytes), false, true};
    };
    std::vector<Item> base = mixedItems();
    struct Case {
        const char* name;
        std::vector<Item> extra;
        size_t at;
        bool trailing = false;  // the entries again after the file's last one
    } cases[] = {
        {"entries that end marked last", {holding("whole", entries)}, 5},
        {"entries cut inside one", {holding("cut", entries.substr(0, entries.size() * 2 / 3))}, 5},
        {"both, near the end",
         {holding("whole", entries), Item(base[2]),
          holding("cut", entries.substr(0, entries.size() / 2 + 7))},
         base.size() - 1},
        {"entries after the last one", {}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Item> items = base;
        items.insert(items.begin() + static_cast<ptrdiff_t>(c.at), c.extra.begin(), c.extra.end());
        base::Bytes file = fileOf(address, items);
        // Bytes after the entry marked last are not read, whatever they hold.
        if (c.trailing) file.insert(file.end(), entries.begin(), entries.end());
        const LoadOutcome reference = oneByOne(file, address);
        ASSERT_NE(reference.store, nullptr);
        ASSERT_EQ(reference.store->findNode("in1"), nullptr);
        ASSERT_NE(reference.store->findNode("last"), nullptr);
        for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{64}, kLoadChunk}) {
            SCOPED_TRACE("chunk " + std::to_string(chunk));
            const LoadOutcome fast = onTheCores(file, address, chunk);
            ASSERT_NE(fast.store, nullptr);
            EXPECT_EQ(describe(*fast.store), describe(*reference.store));
            EXPECT_EQ(bookkeeping(fast.store), bookkeeping(reference.store));
            EXPECT_EQ(fast.lines, reference.lines);
        }
    }
}

}  // namespace
}  // namespace tambrel::persistence

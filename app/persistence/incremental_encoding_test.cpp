// An encoding that starts from the caches of the store's last encoding must write exactly the
// bytes of a full rebuild: every path and payload rendered again from the records and built by
// drop::buildSignedDrop, with the entries of the previous file as its signing state.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drop/drop_builder.h"
#include "drop/drop_reader.h"
#include "graph/graph_test_util.h"
#include "graph/in_memory_graph_store.h"
#include "persistence/drop_persistence.h"
#include "persistence/file_buffer_pool.h"
#include "persistence/store_tables.h"
#include "testing/fake_clock.h"
#include "willow/willow_test_util.h"

namespace tambrel::persistence {
namespace {

using graph::EdgeType;
using graph::InMemoryGraphStore;
using graph::NodeType;
using graph::testing::edge;
using graph::testing::node;

const auto kSeed = std::make_shared<const base::SecretBytes>(base::Bytes(32, 0x42));
const willow::Id32 kNamespace = willow::testing::id_of(0x21);
const willow::Id32 kSubspace = willow::testing::id_of(0x22);

// The signing state a full rebuild starts from: every entry of the previous file by path.
std::shared_ptr<const drop::DropSignatureCache> stateOfFile(const base::Bytes* file) {
    auto state = std::make_shared<drop::DropSignatureCache>();
    if (file == nullptr) return state;
    for (const drop::DropEntry& e : drop::DropReader::read(*file)) {
        (*state)[e.entry.path().textKey()] =
            drop::DropSignatureRecord{e.entry.payloadDigest(), e.signature, e.entry.timestamp()};
    }
    return state;
}

drop::DropBuildOutput fullRebuild(const GraphSnapshot& snapshot, const base::Bytes* previousFile,
                                  int64_t startMicros, const willow::Id32& ns = kNamespace,
                                  const willow::Id32& ss = kSubspace) {
    std::vector<std::string> payloads;
    drop::DropBuildInput input;
    const graph::StoreRecords& records = snapshot.records;
    for (size_t i = 0; i < records.nodeCount(); ++i) {
        payloads.push_back(nodePayloadText(records.node(i)));
        input.items.push_back({dropPathForNode(records.node(i)), {}, std::nullopt});
    }
    for (size_t i = 0; i < records.edgeCount(); ++i) {
        payloads.push_back(edgePayloadText(records.edge(i)));
        input.items.push_back({dropPathForEdge(records.edge(i)), {}, std::nullopt});
    }
    for (const BookkeepingPayload& book : snapshot.bookkeeping) {
        payloads.push_back(book.text);
        input.items.push_back({book.path, {}, std::nullopt});
    }
    for (size_t i = 0; i < payloads.size(); ++i)
        input.items[i].payload = base::as_bytes(payloads[i]);
    input.namespaceId = ns;
    input.subspaceId = ss;
    input.seed = kSeed;
    input.previous = stateOfFile(previousFile);
    input.startMicros = startMicros;
    return drop::buildSignedDrop(std::move(input));
}

// One system's store and the caches its encodings leave, as GraphPersistence keeps them.
struct Saver {
    std::shared_ptr<InMemoryGraphStore> store;
    std::optional<GraphEncodeResult> last;
};

struct World {
    tambrel::testing::FakeClock wall{1'700'000'000'000};
    graph::HlcClock hlc{"aaaaaaaaaaaa", wall};
    Saver main{std::make_shared<InMemoryGraphStore>(hlc), {}};
    Saver other{std::make_shared<InMemoryGraphStore>(hlc), {}};
    // The signing state of the address: that of whichever store was encoded last.
    decltype(GraphEncodeResult::state) addressState;
    std::optional<base::Bytes> addressFile;
    int64_t micros = 5'000'000;
    // The test's files are small: the pool keeps their buffers too.
    std::shared_ptr<FileBufferPool> fileBuffers = std::make_shared<FileBufferPool>(0, 2);

    InMemoryGraphStore& s() { return *main.store; }
};

using Step = std::function<void(World&)>;

// A few of every record kind whose path differs, a payload of several chunks, tombstones, edges
// and a bookkeeping entry after them.
void fillSample(World& w) {
    InMemoryGraphStore& s = w.s();
    s.putNodeOp(node("system_x", NodeType::System, R"({"username":"Ferns"})"));
    s.putNodeOp(node("member_a", NodeType::Member, R"({"name":"Alice"})"));
    s.putNodeOp(node("member_b", NodeType::Member, R"({"name":"Bob"})"));
    s.putNodeOp(node("atom_1", NodeType::TambrelSwitchAtom, R"({"memberIds":["member_a"]})"));
    s.putNodeOp(node("field_1", NodeType::FieldAtom, R"({"field":"name","value":"A"})"));
    Json big = Json::object();
    big["body"] = std::string(3000, 'j');
    s.putNodeOp(graph::GraphNode("journal_1", NodeType::JournalEntry, big));
    s.putNodeOp(node("member_c", NodeType::Member, R"({"name":"Cy"})"));
    s.putEdgeOp(edge("hm_a", "system_x", "member_a", EdgeType::HasMember));
    s.putEdgeOp(edge("hm_b", "system_x", "member_b", EdgeType::HasMember));
    s.putEdgeOp(edge("hm_c", "system_x", "member_c", EdgeType::HasMember));
    frontEventsDerivedFrom().set(w.main.store, "fp:1");
}

// Enough records that a fresh encoding writes them in several windows and many pieces, with
// payloads of several chunks among them.
void fillMany(World& w) {
    InMemoryGraphStore& s = w.s();
    s.putNodeOp(node("system_x", NodeType::System, R"({"username":"Ferns"})"));
    for (int i = 0; i < 70'000; ++i) {
        const std::string id = "field_" + std::to_string(i);
        if (i % 9973 == 0) {
            Json big = Json::object();
            big["value"] = std::string(2500 + i % 7, 'v');
            s.putNodeOp(graph::GraphNode(id, NodeType::FieldAtom, big));
        } else {
            s.putNodeOp(node(id, i % 3 == 0 ? NodeType::EdgeAtom : NodeType::FieldAtom,
                             R"({"v":)" + std::to_string(i) + "}"));
        }
    }
    for (int i = 0; i < 300; ++i) {
        const std::string id = std::to_string(i);
        s.putNodeOp(node("member_" + id, NodeType::Member, R"({"name":"M)" + id + R"("})"));
        s.putEdgeOp(edge("hm_" + id, "system_x", "member_" + id, EdgeType::HasMember));
    }
    frontEventsDerivedFrom().set(w.main.store, "fp:1");
}

// Only nodes: the last node is the file's last entry.
void fillNodesOnly(World& w) {
    w.s().putNodeOp(node("member_a", NodeType::Member, R"({"name":"Alice"})"));
    w.s().putNodeOp(node("member_b", NodeType::Member, R"({"name":"Bob"})"));
}

void renameMember(World& w, const std::string& id, const std::string& name) {
    Json props = Json::object();
    props["name"] = name;
    w.s().putNodeOp(graph::GraphNode(id, NodeType::Member, props));
}

// Encodes `saver`'s store from its own caches and the address's signing state, as a save does,
// and checks the bytes against a full rebuild from the file the address's last encoding gave.
void encodeAndCompare(World& w, Saver& saver) {
    w.micros += 1000;
    GraphEncodeJob job;
    job.items = snapshotGraph(*saver.store);
    if (saver.last) job.payloadCache = saver.last->payloadCache;
    job.previousState = w.addressState;
    job.namespaceId = kNamespace;
    job.subspaceId = kSubspace;
    job.seed = kSeed;
    job.startMicros = w.micros;
    const drop::DropBuildOutput expected =
        fullRebuild(job.items, w.addressFile ? &*w.addressFile : nullptr, w.micros);

    // The encoding writes into a kept buffer that still holds older bytes: none of them may
    // show through.
    w.fileBuffers->clear();
    w.fileBuffers->give(base::Bytes(expected.bytes.size() + 64, 0xA5));
    job.fileBuffers = w.fileBuffers;
    GraphEncodeResult result = encodeGraphSnapshot(job);
    ASSERT_EQ(*result.bytes, expected.bytes);
    EXPECT_EQ(result.signedEntries, expected.signedEntries);
    w.addressState = result.state;
    w.addressFile = *result.bytes;
    saver.last = std::move(result);
}

struct Case {
    const char* name;
    Step fill;
    // Each step changes the store; an encoding follows each and is checked.
    std::vector<Step> steps;
};

const Case kCases[] = {
    {"NothingChanged", fillSample, {[](World&) {}, [](World&) {}}},
    {"EditTheFirstEntry", fillSample, {[](World& w) {
         w.s().putNodeOp(node("system_x", NodeType::System, R"({"username":"Moss"})"));
     }}},
    {"EditAMiddleEntry", fillSample, {[](World& w) { renameMember(w, "member_b", "Bobby"); }}},
    {"EditTheLastRecordBeforeTheBookkeeping", fillSample, {[](World& w) {
         w.s().putEdgeOp(edge("hm_c", "system_x", "member_c", EdgeType::HasMember, R"({"x":1})"));
     }}},
    {"EditTheLastEntry", fillNodesOnly, {[](World& w) { renameMember(w, "member_b", "Bo"); }}},
    {"EditThePayloadOfSeveralChunks", fillSample, {[](World& w) {
         Json big = Json::object();
         big["body"] = std::string(2500, 'k');
         w.s().putNodeOp(graph::GraphNode("journal_1", NodeType::JournalEntry, big));
     }}},
    {"RewriteWithTheSamePayload", fillSample, {[](World& w) {
         renameMember(w, "member_a", "Alice");
     }}},
    {"EditAndChangeBackAcrossTwoSaves",
     fillSample,
     {[](World& w) { renameMember(w, "member_a", "Alicia"); },
      [](World& w) { renameMember(w, "member_a", "Alice"); }}},
    {"SeveralChanges", fillSample, {[](World& w) {
         w.s().putNodeOp(node("system_x", NodeType::System, R"({"username":"Moss"})"));
         renameMember(w, "member_b", "Bobby");
         w.s().putEdgeOp(edge("hm_c", "system_x", "member_c", EdgeType::HasMember, R"({"x":1})"));
         frontEventsDerivedFrom().set(w.main.store, "fp:2");
     }}},
    {"AdjacentChanges", fillSample, {[](World& w) {
         renameMember(w, "member_a", "A2");
         renameMember(w, "member_b", "B2");
     }}},
    {"AddANode",
     fillSample,
     {[](World& w) { renameMember(w, "member_new", "New"); },
      [](World& w) { renameMember(w, "member_newer", "Newer"); }}},
    {"AddANodeAfterTheLastEntry", fillNodesOnly, {[](World& w) {
         renameMember(w, "member_new", "New");
     }}},
    {"AddAnEdge", fillSample, {[](World& w) {
         w.s().putEdgeOp(edge("hm_new", "system_x", "member_b", EdgeType::ChildOf));
     }}},
    {"AddRecordsOfEveryKind", fillSample, {[](World& w) {
         w.s().putNodeOp(node("atom_2", NodeType::PkSwitchAtom, R"({"memberIds":[]})"));
         w.s().putNodeOp(node("edge_atom_1", NodeType::EdgeAtom, R"({"present":true})"));
         w.s().putEdgeOp(edge("hm_d", "system_x", "member_c", EdgeType::HasMember));
     }}},
    {"DeleteANodeAndItsEdges", fillSample, {[](World& w) { w.s().deleteNode("member_b"); }}},
    {"DeleteTheLastEdge", fillSample, {[](World& w) { w.s().deleteEdge("hm_c"); }}},
    // The path goes from ["n", id] to ["a", "front", id]: the next entry's path is written
    // relative to a new one.
    {"AKindChangeMovesThePath", fillSample, {[](World& w) {
         w.s().putNodeOp(node("member_b", NodeType::TambrelSwitchAtom, R"({"memberIds":[]})"));
     }}},
    {"AKindChangeOfTheFirstEntry", fillSample, {[](World& w) {
         w.s().putNodeOp(node("system_x", NodeType::SpFrontAtom, "{}"));
     }}},
    {"AddTheBookkeeping", fillNodesOnly, {[](World& w) {
         frontEventsDerivedFrom().set(w.main.store, "fp:new");
     }}},
    {"RemoveTheBookkeeping", fillSample, {[](World& w) {
         frontEventsDerivedFrom().erase(*w.main.store);
     }}},
    {"ChangeTheBookkeeping", fillSample, {[](World& w) {
         frontEventsDerivedFrom().set(w.main.store, "fp:2");
     }}},
    {"FirstRecordsOfAnEmptyStore",
     [](World&) {},
     {[](World& w) { renameMember(w, "member_a", "A"); },
      [](World& w) { renameMember(w, "member_b", "B"); }}},
    {"ClearedAndRefilled", fillSample, {[](World& w) {
         w.s().clear();
         renameMember(w, "member_b", "Bob");
         renameMember(w, "member_a", "Alice");
     }}},
    {"ClearedToNothing", fillSample, {[](World& w) { w.s().clear(); }}},
    {"ManyRecords",
     fillMany,
     {[](World& w) { renameMember(w, "member_7", "Seven"); },
      [](World& w) {
          w.main.last.reset();
          w.s().putNodeOp(node("field_40000", NodeType::FieldAtom, R"({"v":"changed"})"));
      },
      [](World& w) {
          w.main.last.reset();
          w.addressState = nullptr;
          w.addressFile.reset();
      }}},
    // A new store object with the same records starts without a payload cache.
    {"ACopyOfTheStore",
     fillSample,
     {[](World& w) {
          w.main.store = std::make_shared<InMemoryGraphStore>(*w.main.store);
          w.main.last.reset();
          renameMember(w, "member_a", "A3");
      },
      [](World& w) { renameMember(w, "member_b", "B3"); }}},
    // A new service knows no signing state of the address: every entry is signed again, while
    // the store still has its payload cache.
    {"NoSigningStateLeft",
     fillSample,
     {[](World& w) {
          w.addressState = nullptr;
          w.addressFile.reset();
          renameMember(w, "member_a", "A5");
      },
      [](World&) {}}},
    // Another store was encoded for the address in between: the signing state is its, the
    // payload cache this store's own.
    {"AnotherStoreEncodedBetween",
     fillSample,
     {[](World& w) {
          w.other.store->putNodeOp(node("member_a", NodeType::Member, R"({"name":"Other"})"));
          w.other.store->putNodeOp(node("system_x", NodeType::System, R"({"username":"Ferns"})"));
          encodeAndCompare(w, w.other);
          renameMember(w, "member_c", "Cyd");
      },
      [](World& w) { renameMember(w, "member_b", "B4"); }}},
};

class IncrementalEncodingTest : public ::testing::TestWithParam<Case> {};

TEST_P(IncrementalEncodingTest, WritesWhatAFullRebuildWrites) {
    const Case& c = GetParam();
    World w;
    c.fill(w);
    encodeAndCompare(w, w.main);
    for (size_t i = 0; i < c.steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i + 1));
        c.steps[i](w);
        encodeAndCompare(w, w.main);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, IncrementalEncodingTest, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

// An encoding without the store's payload cache writes what buildSignedDrop writes for the same
// items, whichever id is zero and whether the entries that stay come from the address's last
// encoding or from the graph file the run loaded (only a file signed with the namespace's own
// key gives any: its signatures are checked).
TEST(FreshEncodingTest, WritesWhatTheSignedDropBuilderWrites) {
    enum class Kept : uint8_t { Nothing, LastEncoding, LoadedFile };
    struct FreshCase {
        const char* name;
        willow::Id32 ns;
        willow::Id32 ss;
        Kept kept;
    };
    const willow::Id32 ownKey = willow::testing::public_key_for_seed(kSeed->view());
    const FreshCase cases[] = {
        {"nothing kept", ownKey, kSubspace, Kept::Nothing},
        {"kept from the last encoding", ownKey, kSubspace, Kept::LastEncoding},
        {"kept from the loaded file", ownKey, kSubspace, Kept::LoadedFile},
        {"zero namespace", willow::Id32{}, kSubspace, Kept::LastEncoding},
        {"zero subspace", ownKey, willow::Id32{}, Kept::LastEncoding},
        {"both ids zero", willow::Id32{}, willow::Id32{}, Kept::Nothing},
    };
    for (const FreshCase& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        fillSample(w);
        GraphEncodeJob job;
        job.namespaceId = c.ns;
        job.subspaceId = c.ss;
        job.seed = kSeed;
        job.items = snapshotGraph(w.s());
        job.startMicros = 1000;
        const GraphEncodeResult first = encodeGraphSnapshot(job);
        ASSERT_EQ(*first.bytes, fullRebuild(job.items, nullptr, 1000, c.ns, c.ss).bytes);

        renameMember(w, "member_b", "Bobby");
        w.s().putNodeOp(node("member_new", NodeType::Member, R"({"name":"New"})"));
        job.items = snapshotGraph(w.s());
        job.startMicros = 2000;
        const base::Bytes* previousFile = nullptr;
        if (c.kept == Kept::LastEncoding) {
            job.previousState = first.state;
            previousFile = first.bytes.get();
        } else if (c.kept == Kept::LoadedFile) {
            WillowAddress address;
            address.namespaceId = c.ns;
            address.subspaceId = c.ss;
            job.fileSignatures = signaturesOfGraphFile(*first.bytes, address);
            ASSERT_NE(job.fileSignatures, nullptr);
            previousFile = first.bytes.get();
        }
        const drop::DropBuildOutput expected =
            fullRebuild(job.items, previousFile, 2000, c.ns, c.ss);
        const GraphEncodeResult second = encodeGraphSnapshot(job);
        EXPECT_EQ(base::to_hex(*second.bytes), base::to_hex(expected.bytes));
        EXPECT_EQ(second.signedEntries, expected.signedEntries);
        EXPECT_EQ(second.signedEntries, previousFile != nullptr ? 2u : expected.cache->size());
    }
}

}  // namespace
}  // namespace tambrel::persistence

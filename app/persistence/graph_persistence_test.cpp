/*
 * Drives one persistence service after another over an in-memory file system, a fake clock and a
 * test keystore, and checks the bytes, index entries, signatures and errors that come out. The
 * fixture wraps the real encoder, so a test can hold an encoding at a gate and read how many
 * entries each finished encoding signed. Replacing the service with a new one over the same files
 * stands for the next start of the application, with nothing remembered in memory. The summary
 * tests call the summary functions directly on stores, and the last group works on real files,
 * whose modification times it sets. Most tasks are driven to their end by the run helpers; tests
 * about ordering start tasks first, look at the half-done state, and then finish them.
 */
#include "persistence/graph_persistence.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QThreadPool>
#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "core/async/shared_result.h"
#include "drop/drop_reader.h"
#include "drop/legacy_bridge_state.h"
#include "graph/front_event.h"
#include "graph/graph_test_util.h"
#include "persistence/persistence_test_support.h"
#include "persistence/store_tables.h"
#include "testing/fake_clock.h"
#include "testing/fault_injection_file_system.h"
#include "testing/memory_file_system.h"
#include "testing/run_task.h"
#include "willow/ed25519_strict.h"
#include "willow/willow_codec.h"
#include "willow/willow_test_util.h"

namespace tambrel::persistence {
namespace {

using graph::EdgeType;
using graph::InMemoryGraphStore;
using graph::NodeType;
using graph::testing::edge;
using graph::testing::J;
using graph::testing::node;
using testing::driveTask;
using testing::LogLines;
using testing::TestKeystore;
using willow::testing::path_of;

// A memory file system that records the content of every file renamed into place.
class RecordingFileSystem : public tambrel::testing::MemoryFileSystem {
public:
    // The rename comes first, and a failed one leaves no record. The content is copied at that
    // moment, so a later overwrite or deletion of the file does not change what was recorded. That
    // lets a test prove that a file was once written even though it is gone by the time it looks.
    base::Status rename_file(const std::string& from, const std::string& to) override {
        base::Status status = MemoryFileSystem::rename_file(from, to);
        if (status.ok()) {
            auto bytes = read_file(to);
            std::lock_guard lock(m_recordMutex);
            renames.emplace_back(to, bytes.ok() ? *bytes : base::Bytes{});
        }
        return status;
    }
    // Gives copies in the order the renames happened, matched on the exact destination path.
    // Because the service puts a file in place by renaming a temporary, the size of the result is
    // the number of times that file was written.
    std::vector<std::pair<std::string, base::Bytes>> renamesTo(const std::string& path) {
        std::lock_guard lock(m_recordMutex);
        std::vector<std::pair<std::string, base::Bytes>> out;
        for (const auto& r : renames) {
            if (r.first == path) out.push_back(r);
        }
        return out;
    }
    // Holds a full copy of each renamed file for as long as the file system lives, so it grows
    // with every save. A test that measures memory has to empty it first.
    std::vector<std::pair<std::string, base::Bytes>> renames;

private:
    // Guards the record against renames and lookups from different threads. Code that touches the
    // public vector directly does not take it, so it must run while no write is under way.
    std::mutex m_recordMutex;
};

// Members are destroyed in reverse order of declaration, so the service goes before the clock and
// the file system it holds raw pointers to. Keep it declared after them.
class GraphPersistenceTest : public ::testing::Test {
protected:
    // The keystore has to exist before the service is built, because the service's options capture
    // it. The fills 0x10 and 0x30 give the two systems different keys; tests that craft a file for
    // the first system rely on 0x10 to sign it with the matching key.
    void SetUp() override {
        m_keystore = std::make_shared<TestKeystore>();
        a = m_keystore->addSystem(0x10);
        b = m_keystore->addSystem(0x30);
        persistence = make();
    }

    // Each call builds a service with empty in-memory state over the same files, clock and
    // keystore. Without a keystore the option stays an empty function, which is how the
    // missing-keystore error is reached.
    std::unique_ptr<GraphPersistence> make(bool withKeystore = true) {
        GraphPersistenceOptions options;
        options.supportDirectory = "/support";
        options.fileSystem = &fs;
        options.clock = &clock;
        if (withKeystore) {
            // The lambda holds the same keystore object as the fixture, so setting its locked flag
            // later reaches services that were already built.
            options.keystore = [ks = m_keystore] { return ks; };
        }
        // Wraps the real background encoder with the gate and the signature count. The lambda
        // captures the fixture, and the counters are shared by every service that make() built, so
        // a test that starts a second service clears the counts it does not want.
        options.encoder = [this](GraphEncodeJob job) -> QCoro::Task<GraphEncodeResult> {
            // The number is taken before anything suspends, so it follows the order in which
            // encodings were started, not the order in which they end.
            const int call = ++encodeCalls;
            if (call == gatedCall && gate) {
                // The copy lives in the coroutine frame and keeps the gate alive while this
                // encoding waits on it, even if the test puts another gate in the member
                // meanwhile.
                auto held = gate;
                (void)co_await *held;
            }
            // Kept as a named local so that the callable outlives the task it returns, which is
            // awaited a few lines down.
            DropEncoder encoder = backgroundDropEncoder();
            auto task = encoder(std::move(job));
            GraphEncodeResult result = co_await std::move(task);
            // Reached only when the encoding succeeded: a failure leaves at the co_await above and
            // adds no count. Entries are therefore in order of completion, so with the first
            // encoding held, the first count belongs to the second one.
            signedCounts.push_back(result.signedEntries);
            co_return result;
        };
        return std::make_unique<GraphPersistence>(std::move(options));
    }

    template <typename T>
    T run(QCoro::Task<T> task) {
        return driveTask(std::move(task), clock);
    }
    void run(QCoro::Task<void> task) { driveTask(std::move(task), clock); }

    void save(const StorePtr& store, const willow::WillowAddress& address) {
        run(persistence->saveGraph(store, address));
    }
    StorePtr load(const willow::WillowAddress& address) { return run(persistence->load(address)); }
    std::string path(const QString& p) { return p.toStdString(); }
    base::Bytes fileBytes(const QString& p) { return fs.read_file(path(p)).value(); }
    std::string fileText(const QString& p) {
        const base::Bytes bytes = fileBytes(p);
        return {bytes.begin(), bytes.end()};
    }
    void putFile(const QString& p, std::string_view text) {
        fs.set_contents(path(p), base::to_bytes(text));
    }

    // A store with live and tombstoned members and edges, the atom kinds with their own paths,
    // a payload of several chunks, a front-event fingerprint and a legacy bridge scope.
    StorePtr sampleStore() {
        // The store gives a file of twelve entries: eight nodes, two edges, one fingerprint and
        // one bridge scope. Several tests depend on that number and on the order of the calls
        // here, since the entries come out in the order the records were first put in.
        auto s = std::make_shared<InMemoryGraphStore>();
        s->upsertNode(
            node("system_x", NodeType::System, R"({"username":"Ferns","kind":"plural"})"));
        s->upsertNode(
            node("member_a", NodeType::Member, R"({"name":"Alice Unique","archived":false})"));
        s->upsertNode(node("member_b", NodeType::Member, R"({"name":"Bob","archived":true})"));
        s->upsertNode(node("member_c", NodeType::Member, R"({"name":"Cy"})"));
        s->upsertEdge(edge("edge_hm_a", "system_x", "member_a", EdgeType::HasMember));
        s->upsertEdge(edge("edge_hm_c", "system_x", "member_c", EdgeType::HasMember));
        // Done after the edge to this member was added, so the edge goes out of the live ones with
        // it: of the two edges one stays live. Both the member and its edge are still written to
        // the file.
        s->deleteNode("member_c");
        s->upsertNode(node("tb_atom_fe1", NodeType::TambrelSwitchAtom,
                           R"({"kind":"tambrelSwitch","memberIds":["member_a"]})"));
        s->upsertNode(
            node("field_atom_a", NodeType::FieldAtom,
                 R"({"targetNodeId":"member_a","field":"name","value":"Alice","deviceId":"d"})"));
        s->upsertNode(node(
            "edge_atom_a", NodeType::EdgeAtom,
            R"({"edgeType":"hasMember","fromNodeId":"system_x","toNodeId":"member_a","present":true,"deviceId":"d"})"));
        Json big = Json::object();
        big["body"] = std::string(3000, 'j');
        s->upsertNode(graph::GraphNode("journal_1", NodeType::JournalEntry, big));
        // The fingerprint and the bridge scope below are not records of the store. They sit in
        // tables keyed by this store object, so a copy of the store does not bring them along.
        frontEventsDerivedFrom().set(s, "fp:tb_atom_fe1");
        drop::LegacyBridgeScope scope(a.subspaceId);
        scope.put(willow::WillowEntry::create(a.namespaceId, a.subspaceId,
                                              path_of({"n", "member_a"}), 0, 12,
                                              willow::PayloadDigest(willow::testing::id_of(7)))
                      .value());
        drop::legacyBridgeStates().getOrCreate(s).put(std::move(scope));
        return s;
    }

    // A signed version-4 file of the given (path, payload) items for the address.
    base::Bytes craftFile(const willow::WillowAddress& address, uint8_t seedFill,
                          const std::vector<std::pair<willow::WillowPath, std::string>>& items) {
        // Builds a file outside the service, so a test can choose paths and payloads that a save
        // would not write. The namespace comes from the address but the signing key from the seed
        // fill, and nothing here makes them agree: for the first system 0x10 matches, while 0x55
        // gives signatures that do not hold for its namespace.
        drop::DropBuildInput input;
        for (const auto& [p, payload] : items) {
            input.items.push_back({p, base::as_bytes(payload), std::nullopt});
        }
        input.namespaceId = address.namespaceId;
        input.subspaceId = address.subspaceId;
        input.seed = std::make_shared<const base::SecretBytes>(base::Bytes(32, seedFill));
        input.startMicros = 1;
        return drop::buildSignedDrop(input).bytes;
    }

    RecordingFileSystem fs;
    testing::RecordingClock clock;
    std::shared_ptr<TestKeystore> m_keystore;
    willow::WillowAddress a;
    willow::WillowAddress b;
    std::unique_ptr<GraphPersistence> persistence;
    // Counts encodings started through any service this fixture made, including those that later
    // fail.
    int encodeCalls = 0;
    // Which started encoding waits at the gate. It has an effect only while a gate is set; with
    // the gate null, encodings run straight through.
    int gatedCall = 1;
    std::shared_ptr<SharedResult<bool>> gate;
    // One number per finished encoding: how many entries it had to sign. An encoding that reused
    // every signature still adds a 0, whereas a save that skipped encoding adds nothing.
    std::vector<size_t> signedCounts;
};

// Compares the id lists before the records, so the order of iteration is part of what must
// survive, not just the set of records. Tombstones are compared for nodes; the round-trip test
// checks the live edges on its own.
void expectSameRecords(const InMemoryGraphStore& x, const InMemoryGraphStore& y) {
    std::vector<std::string> xIds;
    std::vector<std::string> yIds;
    x.forEachNode([&](const graph::GraphNode& n) { xIds.push_back(n.id); });
    y.forEachNode([&](const graph::GraphNode& n) { yIds.push_back(n.id); });
    EXPECT_EQ(xIds, yIds);
    x.forEachNode([&](const graph::GraphNode& n) {
        const graph::GraphNode* m = y.findNode(n.id);
        // Inside a lambda this assertion returns from the lambda alone, so one missing record is
        // reported and the remaining ones are still compared.
        ASSERT_NE(m, nullptr) << n.id;
        EXPECT_EQ(m->type, n.type) << n.id;
        EXPECT_EQ(m->properties.json(), n.properties.json()) << n.id;
        EXPECT_EQ(y.isNodeTombstoned(n.id), x.isNodeTombstoned(n.id)) << n.id;
    });
    xIds.clear();
    yIds.clear();
    x.forEachEdge([&](const graph::GraphEdge& e) { xIds.push_back(e.id); });
    y.forEachEdge([&](const graph::GraphEdge& e) { yIds.push_back(e.id); });
    EXPECT_EQ(xIds, yIds);
    x.forEachEdge([&](const graph::GraphEdge& e) {
        const graph::GraphEdge* f = y.findEdge(e.id);
        ASSERT_NE(f, nullptr) << e.id;
        EXPECT_EQ(f->from, e.from);
        EXPECT_EQ(f->to, e.to);
        EXPECT_EQ(f->type, e.type);
        EXPECT_EQ(f->properties.json(), e.properties.json()) << e.id;
    });
}

// ---- Round trip and the file's content ------------------------------------------------------

TEST_F(GraphPersistenceTest, RoundTripKeepsRecordsTombstonesAtomsAndBookkeeping) {
    // Compares the loaded store with the one that was saved, then reads the file itself, because a
    // reader and a writer that share a mistake would agree with each other. The file check pins
    // the paths and their order.
    const StorePtr store = sampleStore();
    save(store, a);
    const StorePtr loaded = load(a);
    ASSERT_NE(loaded, nullptr);
    expectSameRecords(*store, *loaded);
    EXPECT_TRUE(loaded->isNodeTombstoned("member_c"));
    // The file holds two edges; the one to the deleted member must come back dead, or the load
    // would revive it.
    EXPECT_EQ(loaded->liveEdges().size(), 1u);
    ASSERT_NE(frontEventsDerivedFrom().find(*loaded), nullptr);
    EXPECT_EQ(*frontEventsDerivedFrom().find(*loaded), "fp:tb_atom_fe1");
    drop::LegacyBridgeState* bridge = drop::legacyBridgeStates().find(*loaded);
    ASSERT_NE(bridge, nullptr);
    ASSERT_EQ(bridge->scopes().size(), 1u);
    // The scope is looked up under each store object separately, so this shows that the load made
    // a new table entry for the new store from the file's content.
    EXPECT_EQ(bridge->scopes()[0].second.entries(),
              drop::legacyBridgeStates().find(*store)->scopes()[0].second.entries());
    ASSERT_NE(legacyAtomBackfillVerdict().find(*loaded), nullptr);
    EXPECT_TRUE(persistence->loadFailures().failures().empty());

    // The paths of the file, in order: nodes, edges, fingerprint, bridge scope.
    const auto entries = drop::DropReader::read(fileBytes(persistence->dropFileFor(a)));
    std::vector<std::string> paths;
    for (const auto& e : entries) paths.push_back(e.entry.path().text());
    EXPECT_EQ(paths, (std::vector<std::string>{
                         "n/system_x", "n/member_a", "n/member_b", "n/member_c",
                         "a/front/tb_atom_fe1", "a/field/field_atom_a", "a/edge/edge_atom_a",
                         "n/journal_1", "e/edge_hm_a", "e/edge_hm_c", "m/frontEventsDerivedFrom",
                         "m/legacyBridge/" + drop::legacyBridgeScopeKey(a.subspaceId)}));
    // Each entry, the bookkeeping ones included, must carry the address it was saved under. A file
    // whose entries name another namespace or subspace is refused as foreign when it is loaded.
    for (const auto& e : entries) {
        EXPECT_EQ(e.entry.namespaceId(), a.namespaceId);
        EXPECT_EQ(e.entry.subspaceId(), a.subspaceId);
    }
}

// A file's records read back and written again give the same payload bytes once every map has
// been read: the maps keep their key order, repeated keys, number kinds (unsigned, signed,
// 64-bit, -0 against 0, doubles) and texts (escapes, non-ASCII) through the load's parse.
TEST_F(GraphPersistenceTest, LoadedRecordsWriteTheSamePayloadBytes) {
    // The values sit at the edges of the number types: 18446744073709551615 is the largest
    // unsigned 64-bit integer, -9223372036854775808 the smallest signed one, and 5e-324 rounds to
    // the smallest positive double. The 30-digit number fits no 64-bit integer. Writing any of
    // these back through a narrower type would change the payload bytes.
    const char* nodes[] = {
        R"({"id":"m1","type":"member","properties":{"z":1,"a":-2,"name":"\u00e9\ud83d\ude00",)"
        R"("q":"a\"b\\c\n\t\u0001","u":18446744073709551615,"i":-9223372036854775808,)"
        R"("f":[0.1,1.0,-2.5e-8,1e300,5e-324],"n":null,"b":[true,false],"o":{"k":{"l":[[]]}}}})",
        R"({"id":"m2","type":"member","properties":{"zero":0,"negZero":-0,"negZeroF":-0.0}})",
        R"({"id":"m3","type":"member","properties":{"dup":1,"other":2,"dup":3}})",
        R"({"id":"m4","type":"member","properties":{}})",
        R"({"id":"m5","type":"member","properties":{"big":123456789012345678901234567890}})",
    };
    std::vector<std::pair<willow::WillowPath, std::string>> items;
    std::vector<std::string> expected;
    for (const char* text : nodes) {
        // The payload as a save writes it: the record's own printed form.
        const std::string payload = graph::GraphNode::fromJson(Json::parse(text)).toJson().dump();
        // The id is read from the source text and also names the path, so path and record agree as
        // they do in a file the service wrote.
        const std::string id = Json::parse(text).at("id").get<std::string>();
        items.push_back({path_of({"n", id}), payload});
        expected.push_back(payload);
    }
    const StorePtr loaded = run(persistence->readDrop(craftFile(a, 0x10, items), a));
    ASSERT_NE(loaded, nullptr);
    // Reading each property map makes the load parse it, so the encoding below prints the parsed
    // maps. Without this step the comparison might pass on text the load had merely carried along.
    loaded->forEachNode([](const graph::GraphNode& n) { (void)n.properties.json(); });
    const auto written = drop::DropReader::read(*run(persistence->encodeDrop(loaded, a)));
    std::vector<std::string> payloads;
    for (const auto& e : written) {
        // Picks the node payloads out of the file, in file order; the comparison with the expected
        // list is by position, so a reordering fails as well as a changed byte.
        if (e.entry.path().text().rfind("n/", 0) == 0) payloads.push_back(*e.payload);
    }
    EXPECT_EQ(payloads, expected);
}

TEST_F(GraphPersistenceTest, SavingWritesTheIndexSummary) {
    save(sampleStore(), a);
    const auto index = persistence->readIndex(true);
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index[0].addressHex, a.namespace_hex());
    EXPECT_EQ(index[0].address, a);
    // One member counts: member_a is live and not archived, member_b is archived and member_c
    // deleted. The front atom in the store is no front event node, so nobody is listed as
    // fronting.
    EXPECT_EQ(index[0].summary, J(R"({"name":"Ferns","memberCount":1,"kind":"plural","fronters":[],
                    "conflictCount":0})"));
}

TEST_F(GraphPersistenceTest, AnUnchangedStoreSavesToIdenticalBytesAndAChangeResignsOnlyItsEntry) {
    const StorePtr store = sampleStore();
    save(store, a);
    const base::Bytes first = fileBytes(persistence->dropFileFor(a));
    // Time moves between the saves so that an entry stamped afresh would differ from the first
    // file. With the clock standing still a needless new timestamp would go unnoticed.
    clock.advance(10);
    // An unchanged save writes nothing (see UnchangedSaveTest); its encoding is the same bytes.
    EXPECT_EQ(*run(persistence->encodeDrop(store, a)), first);

    store->upsertNode(node("member_b", NodeType::Member, R"({"name":"Bobby","archived":true})"));
    clock.advance(10);
    // Read after the advance and before the save. The fake clock does not move during the save, so
    // the changed entry must carry exactly this time.
    const int64_t changedAt = clock.nowMicros();
    save(store, a);
    // The first save signs all twelve entries, the repeated encoding signs none, and the save
    // after the rename signs the one entry of member_b.
    EXPECT_EQ(signedCounts, (std::vector<size_t>{12, 0, 1}));

    const auto before = drop::DropReader::read(first);
    const auto after = drop::DropReader::read(fileBytes(persistence->dropFileFor(a)));
    // Writing an existing node again keeps its place, so both files list the same paths in the
    // same order and can be compared index by index.
    ASSERT_EQ(before.size(), after.size());
    for (size_t i = 0; i < after.size(); ++i) {
        SCOPED_TRACE(after[i].entry.path().text());
        if (after[i].entry.path() == path_of({"n", "member_b"})) {
            EXPECT_EQ(after[i].entry.timestamp(), changedAt);
            EXPECT_NE(after[i].signature, before[i].signature);
        } else {
            EXPECT_EQ(after[i].entry.timestamp(), before[i].entry.timestamp());
            EXPECT_EQ(after[i].signature, before[i].signature);
        }
    }
}

// The buffer of the file a save replaced is kept for the next save; once the persistence goes
// (the application's end), nothing keeps its buffers, even while a store still holds its last
// encoding.
TEST_F(GraphPersistenceTest, KeptFileBuffersGoWithThePersistence) {
    // Only a weak reference is kept at this level. The strong ones below live in short scopes,
    // because a strong reference still held at the end would keep the pool alive and make the last
    // check fail.
    std::weak_ptr<FileBufferPool> buffers = persistence->fileBuffers();
    {
        const std::shared_ptr<FileBufferPool> pool = buffers.lock();
        ASSERT_TRUE(pool);
        // Lets the small file of the sample store use the pool, whose minimum size would otherwise
        // decide whether so small a buffer is kept.
        pool->setMinimumBytes(0);
    }
    const StorePtr store = sampleStore();
    save(store, a);
    store->upsertNode(node("member_b", NodeType::Member, R"({"name":"Bobby","archived":true})"));
    clock.advance(10);
    save(store, a);
    // The replaced file's buffer goes back to the pool on a worker thread, after the save has
    // ended, so the count is waited for and not read at once.
    EXPECT_TRUE(tambrel::testing::waitUntil([&] {
        const std::shared_ptr<FileBufferPool> pool = buffers.lock();
        return pool && pool->kept() == 1;
    }));

    // The store outlives the service here on purpose: its payload cache may still hold the last
    // encoding, and that must not keep the pool alive.
    persistence.reset();
    EXPECT_TRUE(buffers.expired());
}

// Whether every entry of a graph file carries the namespace key's signature over its compact
// encoding.
bool everySignatureHolds(const base::Bytes& file, const willow::WillowAddress& address) {
    // The namespace id serves as the public key. A file with no entries passes, so a caller that
    // must know the entries are there checks their number separately.
    for (const drop::DropEntry& e : drop::DropReader::read(file)) {
        if (!willow::verify_ed25519_strict(address.namespaceId, e.entry.encodeCompact(),
                                           e.signature)) {
            return false;
        }
    }
    return true;
}

// Member `i` of a system whose graph file is large for a test, with `noteBytes` of notes whose
// letter `round` varies.
graph::GraphNode bulkyMember(int i, size_t noteBytes, int round) {
    // Member 39 in round 0 gets letter 'a' + 39 % 26, which is 'n'. Another round changes the
    // letter but not the length, so the payload differs while the file stays about the same size.
    const std::string notes(noteBytes, static_cast<char>('a' + (i + round) % 26));
    return node("member_" + std::to_string(i), NodeType::Member,
                R"({"name":"Member )" + std::to_string(i) + R"(","notes":")" + notes + R"("})");
}

StorePtr bulkyStore(int members, size_t noteBytes) {
    auto store = std::make_shared<InMemoryGraphStore>();
    for (int i = 0; i < members; ++i) store->upsertNode(bulkyMember(i, noteBytes, 0));
    return store;
}

// A member's notes as the store holds them.
Json notesOf(const InMemoryGraphStore& store, const std::string& id) {
    // Gives a null value when the store has no such member, so a comparison with the expected text
    // fails instead of crashing.
    const std::optional<graph::GraphNode> member = store.nodeById(id);
    return member ? member->toJson()["properties"]["notes"] : Json();
}

// Holds every thread of the global pool until release(), so that work handed to the pool waits
// and the test sees what was left to it.
class HeldWorkers {
public:
    // Starts one blocking task for each thread the pool may have, and returns only when all of
    // them are running. From then on nothing else handed to the global pool can start. If the pool
    // is busy, the constructor waits for that work to finish first, so work that itself waits for
    // the calling thread would block here for good.
    HeldWorkers() {
        QThreadPool& pool = *QThreadPool::globalInstance();
        const int threads = pool.maxThreadCount();
        for (int i = 0; i < threads; ++i) {
            // Each task owns a share of the gate and does not refer to this object, since a
            // released task may still be waking up after the object has been destroyed.
            pool.start([gate = m_gate] {
                std::unique_lock lock(gate->mutex);
                ++gate->holding;
                gate->changed.notify_all();
                gate->changed.wait(lock, [&] { return gate->released; });
            });
        }
        std::unique_lock lock(m_gate->mutex);
        m_gate->changed.wait(lock, [&] { return m_gate->holding == threads; });
    }
    HeldWorkers(const HeldWorkers&) = delete;
    HeldWorkers& operator=(const HeldWorkers&) = delete;
    // Releasing here frees the pool threads also when a failed assertion leaves the scope early;
    // otherwise later tests would wait for workers that never come back. Releasing twice does no
    // harm.
    ~HeldWorkers() { release(); }

    void release() {
        std::lock_guard lock(m_gate->mutex);
        m_gate->released = true;
        m_gate->changed.notify_all();
    }

private:
    // One condition serves both directions: the constructor waits for the count and the tasks wait
    // for the release. That is why each change wakes all waiters and each waiter checks its own
    // condition again.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        int holding = 0;
        bool released = false;
    };
    // Shared with the held tasks, which may wake after this object is gone.
    std::shared_ptr<Gate> m_gate = std::make_shared<Gate>();
};

// The window's close lets go of the last save's file on the UI thread: the application's end
// takes the persistence and the store, the file's last holders, with it. Offering those pages
// back or freeing them took several frames there, so the buffer goes back to its pool on a pool
// thread; the save had put the whole file on disk before it ended.
TEST_F(GraphPersistenceTest, TheLastFileIsLetGoOnAWorkerOnceItIsOnDisk) {
    // A strong reference is wanted here, unlike in the test before: the pool has to outlive the
    // service so that its count can still be read after the service is gone.
    const std::shared_ptr<FileBufferPool> pool = persistence->fileBuffers().lock();
    ASSERT_TRUE(pool);
    pool->setMinimumBytes(0);
    // Forty members with 64 KiB of notes each make a file of more than 2.6 million bytes.
    StorePtr store = bulkyStore(40, 64 << 10);
    save(store, a);
    const QString file = persistence->dropFileFor(a);
    {
        // With every worker held, a buffer handed to the pool thread cannot arrive. A count of 0
        // after both holders are gone therefore means the calling thread did not return it itself;
        // a 1 would mean that it did.
        HeldWorkers held;
        persistence.reset();
        store.reset();
        EXPECT_EQ(pool->kept(), 0u) << "the buffer came back on the UI thread";
        // Read while no worker can run, which shows that the whole file was on disk when the save
        // ended and did not depend on the work still waiting.
        const base::Bytes onDisk = fileBytes(file);
        EXPECT_GT(onDisk.size(), size_t{40} * (64 << 10));
        EXPECT_EQ(drop::DropReader::read(onDisk).size(), 40u);
        EXPECT_TRUE(everySignatureHolds(onDisk, a));
    }
    // The held tasks were released at the end of the scope above, so the waiting return can now
    // run and the single buffer shows up.
    EXPECT_TRUE(tambrel::testing::waitUntil([&] { return pool->kept() == 1; }));

    persistence = make();
    const StorePtr loaded = load(a);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(notesOf(*loaded, "member_39"), std::string(64 << 10, 'a' + 39 % 26));
}

#if defined(__GLIBC__)
// What malloc holds in use, its own mappings included.
size_t heapInUse() {
    // glibc counts blocks served by mmap apart from the arenas, and large buffers such as whole
    // files are usually served that way. Leaving out hblkhd would hide just the memory this test
    // is about.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Memory follows what is open: after saves of a large system that copy from its last file, that
// encode it afresh (a store object of its own each time, as a merge makes) and, between them,
// saves of a small system, the heap holds no more files of the large one than it keeps: its last
// file and one spare. A spare the small system's file took would stay with it for as long as it
// is that system's last, and an encoding made afresh, whose file takes no spare, must not leave
// two spares behind.
TEST_F(GraphPersistenceTest, TheHeapAfterSavesHoldsNoMoreThanTheKeptFiles) {
    // One MiB lies between the two systems: the large file holds 200 times 32 KiB of notes,
    // 6,553,600 bytes, and uses the pool, while the sample file of a few kilobytes does not reach
    // the minimum and must not take a spare.
    persistence->fileBuffers().lock()->setMinimumBytes(size_t{1} << 20);
    // Buffers are returned and freed on pool threads after a save has ended, so a reading taken
    // before the pool is idle would count memory that is about to go.
    const auto settle = [] {
        return tambrel::testing::waitUntil(
            [] { return QThreadPool::globalInstance()->activeThreadCount() == 0; });
    };
    // The file system's record of every file renamed into place is not the persistence's.
    const auto forgetRenames = [this] {
        // Swapping with an empty vector also gives back the vector's own storage, which clear()
        // would keep.
        std::vector<std::pair<std::string, base::Bytes>>().swap(fs.renames);
    };
    constexpr int kMembers = 200;
    constexpr size_t kNote = 32 << 10;
    StorePtr large = bulkyStore(kMembers, kNote);
    const StorePtr small = sampleStore();
    save(large, a);
    save(small, b);
    ASSERT_TRUE(settle());
    forgetRenames();
    // The copy of the file made to learn its size is a temporary and is freed at the end of this
    // statement, before the starting heap size is read on the next line. Turning the two lines
    // round or naming the copy would distort the result.
    const size_t fileSize = fileBytes(persistence->dropFileFor(a)).size();
    const size_t before = heapInUse();

    // Each round changes one large member and saves from the last file, then saves the small
    // system. Rounds 2, 4 and 6 also replace the large store with a copy, a new object without an
    // encoding of its own, which makes the service encode it afresh.
    for (int round = 1; round <= 6; ++round) {
        large->upsertNode(bulkyMember(round, kNote, round));
        clock.advance(10);
        save(large, a);
        small->upsertNode(node("member_b", NodeType::Member,
                               R"({"name":"Bob )" + std::to_string(round) + R"("})"));
        save(small, b);
        if (round % 2 == 0) {
            large = std::make_shared<InMemoryGraphStore>(*large);
            large->upsertNode(bulkyMember(0, kNote, round));
            save(large, a);
        }
        ASSERT_TRUE(settle());
        forgetRenames();
    }
    const size_t after = heapInUse();
    // The large system's last file is already part of the starting value, so the allowed growth is
    // the spare buffers plus half a file for allocator noise. One whole file too many goes over
    // the limit.
    EXPECT_LE(after, before + kSpareFileBuffers * fileSize + fileSize / 2)
        << "grew by " << (after - std::min(after, before)) << " bytes over saves of a " << fileSize
        << "-byte file";

    const StorePtr loaded = load(a);
    ASSERT_TRUE(loaded);
    // member_0 was last written in round 6 and has the letter 6 places after 'a'. member_5 was
    // written in round 5, where 5 + 5 gives 10. Both checks show that the reused buffers hold the
    // newest content and no leftovers.
    EXPECT_EQ(notesOf(*loaded, "member_0"), std::string(kNote, 'a' + 6));
    EXPECT_EQ(notesOf(*loaded, "member_5"), std::string(kNote, 'a' + 10));
}
#endif

TEST_F(GraphPersistenceTest, TheFirstSaveOfARunAfterItsLoadSignsOnlyWhatChanged) {
    save(sampleStore(), a);
    const base::Bytes first = fileBytes(persistence->dropFileFor(a));

    // The next start: a new instance loads the file and saves a change to one member.
    persistence = make();
    // The counts belong to the fixture and still hold the 12 of the save by the earlier service.
    signedCounts.clear();
    const StorePtr loaded = load(a);
    ASSERT_NE(loaded, nullptr);
    loaded->upsertNode(node("member_b", NodeType::Member, R"({"name":"Bobby","archived":true})"));
    clock.advance(10);
    const int64_t changedAt = clock.nowMicros();
    save(loaded, a);
    // The new service has encoded nothing yet, so the eleven signatures it did not make must come
    // from the file it loaded.
    EXPECT_EQ(signedCounts, (std::vector<size_t>{1}));

    const base::Bytes second = fileBytes(persistence->dropFileFor(a));
    // Reused signatures are only right if the bytes they cover are encoded exactly as before, so
    // each one is verified against its entry in the new file, not merely compared with the old.
    EXPECT_TRUE(everySignatureHolds(second, a));
    const auto before = drop::DropReader::read(first);
    const auto after = drop::DropReader::read(second);
    ASSERT_EQ(before.size(), after.size());
    for (size_t i = 0; i < after.size(); ++i) {
        SCOPED_TRACE(after[i].entry.path().text());
        if (after[i].entry.path() == path_of({"n", "member_b"})) {
            EXPECT_EQ(after[i].entry.timestamp(), changedAt);
        } else {
            EXPECT_EQ(after[i].entry.timestamp(), before[i].entry.timestamp());
            EXPECT_EQ(after[i].signature, before[i].signature);
        }
    }
}

// The signatures a load keeps for the run's first save stay until that save, which may never
// come: they hold no room beyond their entries.
TEST_F(GraphPersistenceTest, TheFileSignaturesKeptForTheFirstSaveHoldNoSpareRoom) {
    std::vector<std::pair<willow::WillowPath, std::string>> items;
    // Thirty-three is one more than a power of two: a vector grown by doubling would have room for
    // 64, so spare capacity shows up clearly in the last check.
    for (int i = 0; i < 33; ++i) {
        const std::string id = "m" + std::to_string(i);
        const graph::GraphNode member(id, NodeType::Member, J(R"({"name":"N"})"));
        items.push_back({path_of({"n", id}), member.toJson().dump()});
    }
    const std::shared_ptr<const FileSignatures> signatures =
        signaturesOfGraphFile(craftFile(a, 0x10, items), a);
    ASSERT_NE(signatures, nullptr);
    EXPECT_EQ(signatures->size(), items.size());
    EXPECT_EQ(signatures->capacity(), signatures->size());
}

// A loaded file whose signatures are not the namespace key's (signed with another key, or one
// signature broken where the check looks) keeps none of them: its first save signs every entry.
TEST_F(GraphPersistenceTest, AFileWithSignaturesThatDoNotHoldIsSignedAfreshOnItsFirstSave) {
    std::vector<std::pair<willow::WillowPath, std::string>> items;
    for (const char* id : {"m1", "m2", "m3", "m4", "m5"}) {
        const graph::GraphNode member(id, NodeType::Member, J(R"({"name":"N"})"));
        items.push_back({path_of({"n", id}), member.toJson().dump()});
    }
    // Each case gives the key the file is signed with, whether one signature is damaged, and how
    // many of the five entries the first save must sign: none when the signatures hold, otherwise
    // all five.
    struct Case {
        const char* name;
        uint8_t seedFill;  // the test keystore's namespace seed of `a` is 0x10
        bool breakFirstSignature;
        size_t expectSigned;
    };
    for (const Case& c :
         {Case{"the namespace key's", 0x10, false, 0}, Case{"another key's", 0x55, false, 5},
          Case{"one broken", 0x10, true, 5}}) {
        SCOPED_TRACE(c.name);
        base::Bytes file = craftFile(a, c.seedFill, items);
        if (c.breakFirstSignature) {
            // One bit of the first entry's signature, found in the file by its bytes.
            const drop::DropEntry e = drop::DropReader::read(file).front();
            const auto at =
                std::search(file.begin(), file.end(), e.signature.begin(), e.signature.end());
            ASSERT_NE(at, file.end());
            *(at + 10) ^= 0x01;
        }
        // The crafted file takes the place of the one the previous case saved, and the new service
        // below has no memory of it. Both are needed for each case to be a first save after a
        // load.
        fs.set_contents(path(persistence->dropFileFor(a)), file);
        persistence = make();
        signedCounts.clear();
        const StorePtr loaded = load(a);
        ASSERT_NE(loaded, nullptr);
        // The records load in all three cases. The signatures decide only what the next save may
        // keep, not whether the content is read.
        ASSERT_EQ(loaded->findNode("m3")->properties.json(), J(R"({"name":"N"})"));
        save(loaded, a);
        // The expected list has one element even when nothing is signed: a service that has only
        // loaded the file has not written it itself, so it still encodes and adds a 0.
        EXPECT_EQ(signedCounts, (std::vector<size_t>{c.expectSigned}));
        EXPECT_TRUE(everySignatureHolds(fileBytes(persistence->dropFileFor(a)), a));
    }
}

// ---- Saves with nothing to write ---------------------------------------------------------------

// A first save of the sample store succeeds, `between` runs, and the store is saved again; the
// file and the index are written again or left alone as the case says, and in every case the file
// then holds exactly what an encoding of the store gives now.
class UnchangedSaveTest;
// The step between the saves gets the test object, so it can change the store, the files or the
// service. The two flags belong to the second save alone. In the table they differ in one case
// only, the removed index entry: whenever the graph file is written the index is written with it,
// even if the summary is the same.
struct UnchangedSaveCase {
    const char* name;
    std::function<void(UnchangedSaveTest&)> between;
    bool fileWritten;
    bool indexWritten;
};

// The saving service runs over a file system that can fail on demand and that passes its work to
// the recording one. The parts the table's functions use are made public, since those functions
// are not members of the class.
class UnchangedSaveTest : public GraphPersistenceTest,
                          public ::testing::WithParamInterface<UnchangedSaveCase> {
protected:
    void SetUp() override {
        GraphPersistenceTest::SetUp();
        GraphPersistenceOptions options;
        options.supportDirectory = "/support";
        options.fileSystem = &faulty;
        options.clock = &clock;
        options.keystore = [ks = m_keystore] { return ks; };
        // Uses the service's own encoder, not the fixture's wrapper, so the gate and the signature
        // counts play no part in these tests.
        saver = std::make_unique<GraphPersistence>(std::move(options));
        store = sampleStore();
    }

    // Counts since the start of the test. The test takes the difference around one save, because
    // earlier saves and the step between them add to the same record.
    size_t fileWrites() { return fs.renamesTo(path(saver->dropFileFor(a))).size(); }
    size_t indexWrites() { return fs.renamesTo(path(saver->indexFile())).size(); }

public:
    using GraphPersistenceTest::a;
    using GraphPersistenceTest::clock;
    using GraphPersistenceTest::fs;
    using GraphPersistenceTest::path;
    using GraphPersistenceTest::putFile;

    void saveWith(const StorePtr& s) { driveTask(saver->saveGraph(s, a), clock); }

    // Declared before the service that holds a pointer to it, so that it is destroyed after that
    // service.
    tambrel::testing::FaultInjectionFileSystem faulty{fs};
    std::unique_ptr<GraphPersistence> saver;
    StorePtr store;
};

const UnchangedSaveCase kUnchangedSaveCases[] = {
    {"NothingChanged", [](UnchangedSaveTest&) {}, false, false},
    {"ANodeWritten",
     [](UnchangedSaveTest& t) {
         // Writing the node raises the store's version, and that alone makes the file count as
         // changed. The records are not compared to find this out.
         t.store->upsertNode(node("member_a", NodeType::Member, R"({"name":"Alicia"})"));
     },
     true, true},
    {"AnEdgeWritten",
     [](UnchangedSaveTest& t) {
         t.store->upsertEdge(edge("edge_hm_b", "system_x", "member_b", EdgeType::HasMember));
     },
     true, true},
    {"ANodeDeleted", [](UnchangedSaveTest& t) { t.store->deleteNode("member_b"); }, true, true},
    {"AnEdgeDeleted", [](UnchangedSaveTest& t) { t.store->deleteEdge("edge_hm_a"); }, true, true},
    {"TheFingerprintChanged",
     [](UnchangedSaveTest& t) { frontEventsDerivedFrom().set(t.store, "fp:other"); }, true, true},
    {"ABridgeScopeChanged",
     [](UnchangedSaveTest& t) {
         // The scope is for the same subspace as the one in the sample store, but with other
         // content. It is kept beside the store, so bookkeeping has to be compared separately from
         // the records.
         drop::LegacyBridgeScope scope(t.a.subspaceId);
         scope.put(willow::WillowEntry::create(t.a.namespaceId, t.a.subspaceId,
                                               path_of({"n", "member_b"}), 0, 3,
                                               willow::PayloadDigest(willow::testing::id_of(9)))
                       .value());
         drop::legacyBridgeStates().getOrCreate(t.store).put(std::move(scope));
     },
     true, true},
    {"AChangeWhoseWriteFailed",
     [](UnchangedSaveTest& t) {
         // The change is already in the store when its write fails. If the failed attempt were
         // taken as the last written state, the second save would skip the file and the new member
         // would never reach the disk.
         t.store->upsertNode(node("member_new", NodeType::Member, "{}"));
         t.faulty.fail_nth_write(1);
         EXPECT_THROW(t.saveWith(t.store), FileSystemError);
     },
     true, true},
    // The file on disk is still the store's, but a failed write is never taken as knowing that.
    {"AFailedWriteOfAnotherStore",
     [](UnchangedSaveTest& t) {
         auto other = std::make_shared<InMemoryGraphStore>(*t.store);
         other->upsertNode(node("member_new", NodeType::Member, "{}"));
         t.faulty.fail_nth_write(1);
         EXPECT_THROW(t.saveWith(other), FileSystemError);
     },
     true, true},
    // Same records and version, another object: nothing says its history is the same.
    {"ACopyOfTheStore",
     [](UnchangedSaveTest& t) { t.store = std::make_shared<InMemoryGraphStore>(*t.store); }, true,
     true},
    {"TheFileRemoved",
     [](UnchangedSaveTest& t) {
         // The file is removed behind the service's back. What the service remembers still matches
         // the store, so only a look at the disk can show that the file must be written again.
         ASSERT_TRUE(t.fs.remove_file(t.path(t.saver->dropFileFor(t.a))).ok());
     },
     true, true},
    {"TheFileReplaced",
     [](UnchangedSaveTest& t) { t.putFile(t.saver->dropFileFor(t.a), "another writer"); }, true,
     true},
    {"TheFileDeletedByTheService",
     [](UnchangedSaveTest& t) { driveTask(t.saver->deleteDropFile(t.a), t.clock); }, true, true},
    {"TheIndexEntryRemoved",
     [](UnchangedSaveTest& t) {
         // The store and its file still agree, so the file stays as it is. The index no longer has
         // a matching summary for the system, so the index alone is written.
         driveTask(t.saver->removeIndexEntry(t.a.namespace_hex()), t.clock);
     },
     false, true},
};

TEST_P(UnchangedSaveTest, WritesExactlyWhatChanged) {
    const UnchangedSaveCase& c = GetParam();
    saveWith(store);
    clock.advance(10);
    c.between(*this);
    // Taken after the step in between, because that step may itself rename files: removing the
    // index entry, for instance, writes the index. Only the writes of the second save are to be
    // counted.
    const size_t files = fileWrites();
    const size_t indexes = indexWrites();
    saveWith(store);
    EXPECT_EQ(fileWrites() - files, c.fileWritten ? 1u : 0u);
    EXPECT_EQ(indexWrites() - indexes, c.indexWritten ? 1u : 0u);
    // The same service encodes the store again and reuses the timestamps and signatures of its
    // last encoding, so the comparison can be byte for byte. A save skipped wrongly would leave
    // older bytes in the file and fail here.
    EXPECT_EQ(fileBytes(saver->dropFileFor(a)), *driveTask(saver->encodeDrop(store, a), clock));
    EXPECT_EQ(saver->readIndex(true)[0].summary, summaryOf(*store));
    // Once written, the next unchanged save writes nothing again.
    saveWith(store);
    // Still measured from before the second save, so the third one must have added nothing.
    EXPECT_EQ(fileWrites() - files, c.fileWritten ? 1u : 0u);
}

// The case names become test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, UnchangedSaveTest, ::testing::ValuesIn(kUnchangedSaveCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(GraphPersistenceTest, ATamperedPayloadDropsOneNodeAndIsLogged) {
    save(sampleStore(), a);
    std::string text = fileText(persistence->dropFileFor(a));
    const size_t at = text.find("Alice Unique");
    ASSERT_NE(at, std::string::npos);
    // Index 4 is the 'e' of "Alice", which becomes "Alicf". The length stays the same, so the rest
    // of the file still reads in step and the mismatch is limited to this payload's digest.
    text[at + 4] = 'f';
    putFile(persistence->dropFileFor(a), text);

    LogLines logs;
    const StorePtr loaded = load(a);
    ASSERT_NE(loaded, nullptr);
    // The damaged entry is left out while its neighbours load; the file as a whole is not refused,
    // as it would be for a wrong header.
    EXPECT_EQ(loaded->findNode("member_a"), nullptr);
    EXPECT_NE(loaded->findNode("member_b"), nullptr);
    EXPECT_NE(loaded->findNode("journal_1"), nullptr);
    EXPECT_EQ(logs.count("[Drop] bad digest [n, member_a]"), 1);
}

// The reader's mapping rules: an "a" entry of the wrong kind is dropped silently, an entry that
// does not map is logged and skipped, unknown paths are ignored, a bridge scope of another
// format version is ignored and a broken one logged.
TEST_F(GraphPersistenceTest, EntriesThatDoNotMapAreSkipped) {
    drop::LegacyBridgeScope scope(a.subspaceId);
    scope.put(willow::WillowEntry::create(a.namespaceId, a.subspaceId, path_of({"n"}), 0, 1,
                                          willow::PayloadDigest())
                  .value());
    const std::string goodScope = drop::encodeLegacyBridgeScope(scope);
    const std::string version2 =
        QByteArray::fromHex("0220" + QByteArray(64, '2') + "0000").toBase64().toStdString();
    const std::string badIndex = QByteArray::fromHex("0120" + QByteArray(64, '2') + "0101610101" +
                                                     "01" + QByteArray(64, '1') + "00")
                                     .toBase64()
                                     .toStdString();
    // Ten items go in. Three take effect: the member m1, the fingerprint and the good scope. Three
    // are logged: the broken node, the edge of unknown type and the bad scope. The other four, two
    // atoms, the unknown path and the scope of another version, are passed over silently.
    const base::Bytes file = craftFile(
        a, 0x10,
        {{path_of({"n", "m1"}), R"({"id":"m1","type":"member","properties":{"name":"A"}})"},
         {path_of({"a", "front", "fa"}), R"({"id":"fa","type":"fieldAtom","properties":{}})"},
         {path_of({"a", "field"}), R"({"id":"fb","type":"fieldAtom","properties":{}})"},
         {path_of({"n", "broken"}), "{not json"},
         {path_of({"e", "wrong"}), R"({"id":"wrong","type":"noSuchEdge","from":"a","to":"b"})"},
         {path_of({"x", "y"}), R"({"id":"x","type":"member"})"},
         {path_of({"m", "frontEventsDerivedFrom"}), "fp"},
         {path_of({"m", "legacyBridge", "v2"}), version2},
         {path_of({"m", "legacyBridge", "bad"}), badIndex},
         {path_of({"m", "legacyBridge", "good"}), goodScope}});
    // Created before the read so that it catches the lines the read logs.
    LogLines logs;
    const StorePtr loaded = run(persistence->readDrop(file, a));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->nodeCount(), 1u);
    EXPECT_NE(loaded->findNode("m1"), nullptr);
    EXPECT_EQ(loaded->edgeCount(), 0u);
    EXPECT_EQ(*frontEventsDerivedFrom().find(*loaded), "fp");
    ASSERT_NE(drop::legacyBridgeStates().find(*loaded), nullptr);
    EXPECT_EQ(drop::legacyBridgeStates().find(*loaded)->scopes().size(), 1u);
    EXPECT_EQ(logs.count("[DropPersistence] corrupt entry [n, broken]"), 1);
    EXPECT_EQ(logs.count("[DropPersistence] corrupt entry [e, wrong]"), 1);
    EXPECT_EQ(
        logs.count(
            "[DropPersistence] corrupt entry [m, legacyBridge, bad]: bad legacy bridge index"),
        1);
    EXPECT_EQ(logs.count("[a, f"), 0) << "atoms of the wrong kind go without a word";
    // The total is checked as well as the three single lines, so an extra message for one of the
    // silently ignored entries would fail the test.
    EXPECT_EQ(logs.count("[DropPersistence]"), 3);
}

TEST_F(GraphPersistenceTest, HeaderOnlyFileLoadsEmpty) {
    // The explicit length makes the text exactly five bytes, the magic and the version byte. That
    // is the smallest file that loads; the four-byte magic alone is refused as malformed in a
    // later test.
    putFile(persistence->dropFileFor(a), std::string("W25D\x04", 5));
    const StorePtr loaded = load(a);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->nodeCount(), 0u);
}

// Files written by earlier builds: versions 3 and 2, with the same content rules. A version 3
// entry whose pieces end early has no payload and is not loaded.
TEST_F(GraphPersistenceTest, OlderVersionsLoad) {
    // The older layouts are put together byte by byte here, since the service writes the current
    // version only. The order of the pushes is the file format: moving one breaks the reading of
    // everything after it.
    const std::string m1 = R"({"id":"m1","type":"member","properties":{"name":"A"}})";
    const std::string m2 = R"({"id":"m2","type":"member","properties":{"name":"B"}})";
    const auto digest = [](const std::string& payload) {
        return drop::batchPayloadDigests({base::as_bytes(payload)})[0].bytes();
    };
    const base::Bytes cap =
        willow::testing::concat({willow::testing::hex("40"), a.namespaceId, a.namespaceId});
    const base::Bytes sig(64, 0);
    // The length is split in two: the tag goes into the entry's flag byte and the body follows
    // later in the entry. The tag comes back through the reference, so this must be called before
    // the flags are put together. The width differs between the versions, 3 here and 2 for version
    // 2.
    auto lengthBody = [](uint64_t value, int width, uint8_t& tag) {
        const willow::CompactU64 c = willow::compact_u64(value, width);
        tag = c.tag;
        return c.body;
    };

    // Version 3.
    base::Bytes v3 = willow::testing::hex("57 32 35 44 03");
    v3.insert(v3.end(), a.namespaceId.begin(), a.namespaceId.end());
    willow::WillowPath previous;
    for (int i = 0; i < 2; ++i) {
        const std::string& payload = i == 0 ? m1 : m2;
        const auto p = path_of({"n", i == 0 ? "m1" : "m2"});
        uint8_t lengthTag = 0;
        const base::Bytes length = lengthBody(payload.size(), 3, lengthTag);
        uint8_t flags = static_cast<uint8_t>(0x20 | lengthTag);  // delta added, tag 0
        if (i == 0) flags |= 0x40;
        if (i == 1) flags |= 0x80;
        v3.push_back(flags);
        // The first entry alone spells out the subspace, together with the 0x40 flag. The second
        // leaves both out and takes the subspace of the entry before it.
        if (i == 0) v3.insert(v3.end(), a.subspaceId.begin(), a.subspaceId.end());
        // A path is written relative to the one before it, starting from the empty path. The
        // previous path therefore has to be replaced after this call, not before it.
        willow::append_relative_path(v3, p, previous);
        previous = p;
        v3.push_back(10);  // delta
        v3.insert(v3.end(), length.begin(), length.end());
        const auto d = digest(payload);
        v3.insert(v3.end(), d.begin(), d.end());
        v3.insert(v3.end(), cap.begin(), cap.end());
        v3.insert(v3.end(), sig.begin(), sig.end());
        if (i == 0) {
            // The payload goes in as a single piece with its length in one byte: m1 is 53 bytes
            // long. A longer text would not work with this plain cast.
            v3.push_back(static_cast<uint8_t>(payload.size()));
            v3.insert(v3.end(), payload.begin(), payload.end());
        } else {
            v3.push_back(10);  // ten bytes, then the pieces end early
            v3.insert(v3.end(), payload.begin(), payload.begin() + 10);
            v3.push_back(0);
            v3.push_back(0);
        }
    }
    const StorePtr fromV3 = run(persistence->readDrop(v3, a));
    ASSERT_NE(fromV3, nullptr);
    // The first entry loads although the second one is incomplete, so early-ending pieces cost
    // just their own entry.
    EXPECT_NE(fromV3->findNode("m1"), nullptr);
    EXPECT_EQ(fromV3->findNode("m2"), nullptr);

    // Version 2.
    base::Bytes v2 = willow::testing::hex("57 32 35 44 02 01");
    v2.insert(v2.end(), a.namespaceId.begin(), a.namespaceId.end());
    uint8_t lengthTag = 0;
    const base::Bytes length = lengthBody(m1.size(), 2, lengthTag);
    // A single entry carries all its fields itself, so the subspace flag is set and the subspace
    // is written in full, as for the first entry of version 3.
    v2.push_back(static_cast<uint8_t>(0x80 | 0x40 | 0x20 | lengthTag));
    v2.insert(v2.end(), a.subspaceId.begin(), a.subspaceId.end());
    willow::append_relative_path(v2, path_of({"n", "m1"}), {});
    v2.push_back(3);
    v2.insert(v2.end(), length.begin(), length.end());
    const auto d = digest(m1);
    v2.insert(v2.end(), d.begin(), d.end());
    v2.insert(v2.end(), cap.begin(), cap.end());
    v2.insert(v2.end(), sig.begin(), sig.end());
    // In version 2 the payload follows as plain bytes, without piece lengths. The length in the
    // entry alone says where it ends.
    v2.insert(v2.end(), m1.begin(), m1.end());
    const StorePtr fromV2 = run(persistence->readDrop(v2, a));
    ASSERT_NE(fromV2, nullptr);
    EXPECT_NE(fromV2->findNode("m1"), nullptr);
}

// ---- Load failures ----------------------------------------------------------------------------

TEST_F(GraphPersistenceTest, ACutShortFileIsReadThreeTimesOnTheRetrySchedule) {
    save(sampleStore(), a);
    const base::Bytes full = fileBytes(persistence->dropFileFor(a));
    // Forty bytes keep the header and break off in the middle of the content. The file looks like
    // one still being written, which is why it counts as unreadable and is worth another try.
    putFile(persistence->dropFileFor(a), std::string(full.begin(), full.begin() + 40));

    LogLines logs;
    clock.delays.clear();
    const int64_t start = clock.nowMs();
    EXPECT_EQ(load(a), nullptr);
    // The waits follow the first and the second failure; the third ends the load without a wait.
    // The fake clock moves by the waits alone, so the load takes 150 + 450 = 600 ms of its time.
    EXPECT_EQ(clock.delays, (std::vector<int64_t>{150, 450}));
    EXPECT_EQ(clock.nowMs() - start, 600);
    ASSERT_EQ(persistence->loadFailures().failures().size(), 1u);
    const GraphLoadFailure& failure = persistence->loadFailures().failures()[0];
    EXPECT_EQ(failure.kind, GraphLoadFailureKind::Unreadable);
    EXPECT_EQ(failure.attempts, 3);
    EXPECT_EQ(failure.addressHex, a.namespace_hex());
    EXPECT_NE(failure.message.find("Buffer underflow"), std::string::npos);
    for (const char* attempt : {"attempt 1/3 failed", "attempt 2/3 failed", "attempt 3/3 failed"}) {
        EXPECT_EQ(logs.count(attempt), 1) << attempt;
    }
    EXPECT_EQ(logs.count("[tambrel/graph_persistence] GraphLoadFailure(unreadable"), 1);
    // The file is left as it is.
    EXPECT_EQ(fileBytes(persistence->dropFileFor(a)).size(), 40u);

    // A later successful load clears the failure.
    putFile(persistence->dropFileFor(a), std::string(full.begin(), full.end()));
    // The same service loads the restored file, so it is the success that takes the recorded
    // failure away, and with it the bar on saving over the file.
    EXPECT_NE(load(a), nullptr);
    EXPECT_TRUE(persistence->loadFailures().failures().empty());
}

TEST_F(GraphPersistenceTest, FailuresThatAreNotWorthRetryingEndAtOnce) {
    save(sampleStore(), b);
    // The file is sound in itself, but its entries belong to the second system. Put in the first
    // system's folder it has to be recognised by its content, since the path says nothing wrong.
    const base::Bytes other = fileBytes(persistence->dropFileFor(b));
    struct Case {
        const char* name;
        std::string bytes;
        GraphLoadFailureKind kind;
    } cases[] = {
        {"another system's file", std::string(other.begin(), other.end()),
         GraphLoadFailureKind::Foreign},
        {"wrong magic", std::string("W25E\x04", 5), GraphLoadFailureKind::Malformed},
        {"four bytes", std::string("W25D"), GraphLoadFailureKind::Malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        putFile(persistence->dropFileFor(a), c.bytes);
        // A graph.json beside a graph file that does not load is not read.
        putFile(persistence->graphJsonFileFor(a), R"({"nodes":[{"id":"m","type":"member"}]})");
        clock.delays.clear();
        EXPECT_EQ(load(a), nullptr);
        EXPECT_TRUE(clock.delays.empty()) << "no retry";
        // The three cases run on one service and still leave one failure: a new failure of an
        // address takes the place of its old one.
        ASSERT_EQ(persistence->loadFailures().failures().size(), 1u);
        EXPECT_EQ(persistence->loadFailures().failures()[0].kind, c.kind);
        EXPECT_EQ(persistence->loadFailures().failures()[0].attempts, 1);
        EXPECT_EQ(fileText(persistence->dropFileFor(a)), c.bytes) << "never written over";
    }
}

// A graph file that did not load is not written over until its failure is cleared.
TEST_F(GraphPersistenceTest, AFileThatDidNotLoadIsNotWrittenOver) {
    putFile(persistence->dropFileFor(a), "W25E....");
    EXPECT_EQ(load(a), nullptr);
    // The refusal reaches the caller as an error and is not a silent skip, so a user's change is
    // not reported as saved when it was not.
    EXPECT_THROW(save(sampleStore(), a), GraphFileNotWrittenOverError);
    EXPECT_EQ(fileText(persistence->dropFileFor(a)), "W25E....");
    // The refused save must also have left the write lock, or the save after clearing the failure
    // would wait for ever.
    EXPECT_FALSE(persistence->isWriting(a.namespace_hex()));
    persistence->loadFailures().clear(a.namespace_hex());
    save(sampleStore(), a);
    EXPECT_NE(load(a), nullptr);
}

// A file whose entries all belong to another subspace of the namespace is refused whole (as a
// foreign file), so it is never loaded as an empty store and then saved over.
TEST_F(GraphPersistenceTest, AFileOfAnotherWriterIsForeign) {
    // The namespace and its key stay the same and only the subspace changes, so the namespace
    // alone cannot give the file away. The entries' own subspace must be compared.
    willow::WillowAddress otherWriter = a;
    otherWriter.subspaceId = willow::testing::id_of(0x99);
    putFile(persistence->dropFileFor(a), [&] {
        const base::Bytes bytes = craftFile(
            otherWriter, 0x10, {{path_of({"n", "m1"}), R"({"id":"m1","type":"member"})"}});
        return std::string(bytes.begin(), bytes.end());
    }());
    EXPECT_EQ(load(a), nullptr);
    ASSERT_EQ(persistence->loadFailures().failures().size(), 1u);
    EXPECT_EQ(persistence->loadFailures().failures()[0].kind, GraphLoadFailureKind::Foreign);
}

// ---- The older document -----------------------------------------------------------------------

TEST_F(GraphPersistenceTest, GraphJsonIsReadWhenThereIsNoGraphFile) {
    // In this form a type is a position in the lists above it: 0 in nodeTypes is member, 1 is
    // system. Edges have no id of their own and are named by their position, hence e_0 and e_1
    // below, even though both join the same two nodes.
    putFile(persistence->graphJsonFileFor(a), R"({
        "version": 2, "nodeTypes": ["member", "system"], "edgeTypes": ["hasMember"],
        "nodes": [["m1", 0, {"name": "A"}], ["s1", 1, {}]],
        "edges": [["s1", "m1", 0], ["s1", "m1", 0, {"note": "x"}]]})");
    StorePtr loaded = load(a);
    ASSERT_NE(loaded, nullptr);
    ASSERT_NE(loaded->findEdge("e_0"), nullptr);
    ASSERT_NE(loaded->findEdge("e_1"), nullptr);
    EXPECT_EQ(loaded->findEdge("e_1")->properties.json(), J(R"({"note":"x"})"));
    EXPECT_EQ(loaded->findNode("m1")->type, NodeType::Member);

    // The other form has no version number and writes records as objects with their own ids and
    // type names, so the edge keeps the id x.
    putFile(persistence->graphJsonFileFor(a),
            R"({"nodes":[{"id":"m1","type":"member","properties":{"name":"A"}}],
                "edges":[{"id":"x","from":"s","to":"m1","type":"hasMember"}]})");
    loaded = load(a);
    ASSERT_NE(loaded, nullptr);
    EXPECT_NE(loaded->findEdge("x"), nullptr);

    LogLines logs;
    // The last nests deep enough to exhaust the stack when its properties are copied.
    const std::string deep = R"({"version":2,"nodeTypes":["member"],"nodes":[["m",0,{"x":)" +
                             std::string(1000000, '[') + std::string(1000000, ']') + "}]]}";
    // The broken documents are an unfinished one, one with an unknown type name, one whose type
    // position 3 lies outside a list of one, and the deeply nested one. Each must end as no store,
    // without an exception reaching the caller.
    for (const std::string& broken :
         {std::string("{"), std::string(R"({"version":2,"nodeTypes":["nope"],"nodes":[]})"),
          std::string(R"({"version":2,"nodeTypes":["member"],"nodes":[["m",3,{}]]})"), deep}) {
        putFile(persistence->graphJsonFileFor(a), broken);
        EXPECT_EQ(load(a), nullptr) << broken.substr(0, 40);
    }
    EXPECT_EQ(logs.count("[GraphPersistence] failed to load "), 4);
    EXPECT_TRUE(persistence->loadFailures().failures().empty()) << "only logged";
    // A missing file is no failure: the second system has neither document and simply gives no
    // store.
    EXPECT_EQ(load(b), nullptr) << "neither file";
}

// ---- Write lock -------------------------------------------------------------------------------

TEST_F(GraphPersistenceTest, WritesOfOneSystemLandInStartOrderWhileEncodingRunsAtOnce) {
    // Holds the first encoding only. The second save is started later but can finish its encoding
    // first, which is the case where the files could land in the wrong order.
    gate = std::make_shared<SharedResult<bool>>();
    const StorePtr first = sampleStore();
    const StorePtr second = sampleStore();
    second->upsertNode(node("member_z", NodeType::Member, R"({"name":"Zed"})"));

    bool firstDone = false;
    bool secondDone = false;
    // The lambdas outlive their coroutines: the frames refer to them.
    auto saveFirst = [&]() -> QCoro::Task<void> {
        auto task = persistence->saveGraph(first, a);
        co_await std::move(task);
        firstDone = true;
    };
    auto saveSecond = [&]() -> QCoro::Task<void> {
        auto task = persistence->saveGraph(second, a);
        co_await std::move(task);
        secondDone = true;
    };
    // A QCoro task starts running when it is called, so both saves are under way from here and the
    // order of these two lines decides who writes first.
    auto one = saveFirst();
    auto two = saveSecond();
    // The second encoding finishes while the first is held; its write waits.
    QDeadlineTimer deadline(std::chrono::seconds(10));
    while (signedCounts.empty() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    // The one count belongs to the second save, because the first encoding is still at the gate.
    ASSERT_EQ(signedCounts.size(), 1u);
    // Handles whatever is already queued, so that a write that did not wait its turn would have
    // happened by now and the next check would see the file.
    tambrel::testing::drainEvents();
    EXPECT_FALSE(fs.exists(path(persistence->dropFileFor(a))));
    EXPECT_FALSE(secondDone);
    EXPECT_TRUE(persistence->isWriting(a.namespace_hex()));

    gate->resolve(true);
    // The lambda is a temporary, but it lives until run() returns, and run() drives the coroutine
    // to its end. The references the coroutine uses stay valid for that time.
    run([&]() -> QCoro::Task<void> {
        co_await std::move(one);
        co_await std::move(two);
    }());
    EXPECT_TRUE(firstDone);
    EXPECT_TRUE(secondDone);
    const auto writes = fs.renamesTo(path(persistence->dropFileFor(a)));
    ASSERT_EQ(writes.size(), 2u);
    const StorePtr loaded = load(a);
    EXPECT_NE(loaded->findNode("member_z"), nullptr) << "the file ends with the second store";
    // Two different contents were renamed into place, so the second save did not replace or
    // swallow the first one's write.
    EXPECT_NE(writes[0].second, writes[1].second);
    EXPECT_FALSE(persistence->isWriting(a.namespace_hex()));
    // Both index updates ran, in order.
    EXPECT_EQ(persistence->readIndex(true)[0].summary->at("memberCount"), 2);
}

// The window's close waits on this: a save counts from its call, in the same turn, until it has
// ended, and whoever waits is called after that, also when the save failed.
TEST_F(GraphPersistenceTest, ASaveCountsInFlightFromItsCallUntilItEnds) {
    // The same counter is used throughout: it must be 1 after the idle call, stay 1 while a save
    // is held, and reach 2 and 3 only after the successful and the failed save have ended.
    int ended = 0;
    persistence->whenSavesEnd([&ended] { ++ended; });
    tambrel::testing::drainEvents();
    EXPECT_EQ(ended, 1) << "nothing in flight: called on the next turn";

    gate = std::make_shared<SharedResult<bool>>();
    gatedCall = 1;
    auto held = persistence->saveGraph(sampleStore(), a);
    // Checked without running the event loop in between. A count that started later would leave a
    // moment in which the window could close over a save that had just begun.
    EXPECT_EQ(persistence->savesInFlight(), 1);
    persistence->whenSavesEnd([&ended] { ++ended; });
    tambrel::testing::drainEvents();
    EXPECT_EQ(ended, 1) << "called while the save was held";
    gate->resolve(true);
    run(std::move(held));
    tambrel::testing::drainEvents();
    EXPECT_EQ(persistence->savesInFlight(), 0);
    EXPECT_EQ(ended, 2);

    m_keystore->locked = true;
    // Calls the file write directly, to show that it is counted like a full save. The failure
    // comes out of the task, and the count must still return to zero so that the waiting call is
    // made.
    auto failing = persistence->writeDropFile(sampleStore(), b);
    persistence->whenSavesEnd([&ended] { ++ended; });
    EXPECT_THROW(run(std::move(failing)), graph::WillowKeystoreException);
    tambrel::testing::drainEvents();
    EXPECT_EQ(persistence->savesInFlight(), 0);
    EXPECT_EQ(ended, 3);
}

TEST_F(GraphPersistenceTest, AFailedEncodingReleasesTheLock) {
    m_keystore->locked = true;
    try {
        save(sampleStore(), a);
        FAIL() << "no error";
    } catch (const graph::WillowKeystoreException& e) {
        EXPECT_NE(std::string(e.what()).find("session locked for namespace"), std::string::npos);
    }
    EXPECT_FALSE(persistence->isWriting(a.namespace_hex()));
    // The index must not name a system whose file was never written, so the failure has to stop
    // the save before its index update.
    EXPECT_FALSE(fs.exists(path(persistence->indexFile())))
        << "no index update after a failed write";
    m_keystore->locked = false;
    // The same service is used again: a lock still held by the failed save would stop this one
    // from ever finishing.
    save(sampleStore(), a);
    EXPECT_TRUE(fs.exists(path(persistence->dropFileFor(a))));
}

TEST_F(GraphPersistenceTest, WithoutAnInstalledKeystoreNothingIsWritten) {
    auto unconfigured = make(false);
    try {
        run(unconfigured->saveGraph(sampleStore(), a));
        FAIL() << "no error";
    } catch (const graph::WillowKeystoreException& e) {
        EXPECT_EQ(e.message(), "WillowKeystore.install(...) must be called before use");
    }
    EXPECT_FALSE(fs.exists(path(persistence->dropFileFor(a))));
}

TEST_F(GraphPersistenceTest, AFailedWriteKeepsTheOldFileAndSkipsTheIndex) {
    save(sampleStore(), a);
    const base::Bytes old = fileBytes(persistence->dropFileFor(a));
    const std::string oldIndex = fileText(persistence->indexFile());
    tambrel::testing::FaultInjectionFileSystem faulty(fs);
    GraphPersistenceOptions options;
    options.supportDirectory = "/support";
    options.fileSystem = &faulty;
    options.clock = &clock;
    options.keystore = [ks = m_keystore] { return ks; };
    // A second service over the same files through the failing wrapper. The paths are the same for
    // both, so the fixture's service can be used to find the files and compare them.
    GraphPersistence failing(std::move(options));
    // The first write is the one of the graph file, so the failure comes before the index has been
    // touched.
    faulty.fail_nth_write(1);
    const StorePtr changed = sampleStore();
    // The store must differ from the saved one; otherwise an old file and a newly written one
    // could not be told apart by their records.
    changed->upsertNode(node("member_new", NodeType::Member, "{}"));
    EXPECT_THROW(driveTask(failing.saveGraph(changed, a), clock), FileSystemError);
    EXPECT_EQ(fileBytes(persistence->dropFileFor(a)), old);
    EXPECT_EQ(fileText(persistence->indexFile()), oldIndex);
}

// ---- Index ------------------------------------------------------------------------------------

TEST_F(GraphPersistenceTest, ABareTextEntryIsReplacedInPlace) {
    putFile(persistence->indexFile(),
            R"({"version":2,"entries":[{"addressHex":"aa"},")" + a.namespace_hex() +
                R"(",{"addressHex":"bb","summary":{"name":"B"}},7,{"addressHex":""}]})");
    const auto before = persistence->readIndex(true);
    // Five elements give three entries: the number 7 and the entry with an empty address are left
    // out. They do not make the index unreadable, unlike an address that is not text.
    ASSERT_EQ(before.size(), 3u);
    EXPECT_EQ(before[1].addressHex, a.namespace_hex());
    EXPECT_FALSE(before[1].address.has_value());
    EXPECT_FALSE(before[1].summary.has_value());

    // The bare text is matched to the system by its namespace hex and turned into a full entry at
    // the same position, with its neighbours unchanged.
    save(sampleStore(), a);
    const auto after = persistence->readIndex(true);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0].addressHex, "aa");
    EXPECT_EQ(after[1].address, a);
    EXPECT_EQ(after[1].summary->at("name"), "Ferns");
    EXPECT_EQ(after[2].summary, J(R"({"name":"B"})"));
}

TEST_F(GraphPersistenceTest, AnUnreadableIndexIsNeverWrittenOver) {
    // The last nests deep enough to exhaust the stack when its summary is copied.
    const std::string deep = R"({"entries":[{"addressHex":"ab","summary":{"x":)" +
                             std::string(1000000, '[') + std::string(1000000, ']') + "}}]}";
    // A list instead of an object, an unfinished document, entries that are not a list, an address
    // that is a number, and the deep nesting. All count as unreadable as a whole, because writing
    // back a partly understood index would lose the systems in it.
    for (const std::string& text :
         {std::string("[]"), std::string("{"), std::string(R"({"entries":{}})"),
          std::string(R"({"entries":[{"addressHex":5}]})"), deep}) {
        SCOPED_TRACE(text.substr(0, 40));
        putFile(persistence->indexFile(), text);
        LogLines logs;
        // The save does not throw: the graph file is written and only the index update is dropped,
        // with one log line.
        save(sampleStore(), a);
        EXPECT_EQ(fileText(persistence->indexFile()), text);
        EXPECT_EQ(logs.count("[tambrel/graph_persistence] graph index unreadable, not updated: "),
                  1);
        EXPECT_TRUE(persistence->readIndex(false).empty());
        EXPECT_THROW((void)persistence->readIndex(true), FormatError);
    }
}

// The time a system was last opened is kept in its summary: set on its own, and carried over by
// every later save, which does not know it.
TEST_F(GraphPersistenceTest, TheLastOpenedTimeOutlivesLaterSaves) {
    putFile(persistence->indexFile(),
            R"({"version":2,"entries":[{"addressHex":")" + a.namespace_hex() +
                R"(","summary":{"name":"Old"}},{"addressHex":"bb","summary":{"name":"B"}}]})");
    run(persistence->recordOpened(a, 1234));
    auto index = persistence->readIndex(true);
    ASSERT_EQ(index.size(), 2u);
    // Only the time is added; the name stored before stays, because no store was at hand to make a
    // new summary from.
    EXPECT_EQ(index[0].summary, J(R"({"name":"Old","lastOpenedAtMillis":1234})"));
    EXPECT_EQ(index[1].summary, J(R"({"name":"B"})"));

    save(sampleStore(), a);
    index = persistence->readIndex(true);
    EXPECT_EQ(index[0].summary->at("name"), "Ferns");
    EXPECT_EQ(index[0].summary->at("lastOpenedAtMillis"), 1234);

    // A later persistence (the next start) keeps the stored time through a save as well.
    persistence = make();
    StorePtr changed = sampleStore();
    changed->upsertNode(node("m9", NodeType::Member, R"({"name":"New"})"));
    save(changed, a);
    index = persistence->readIndex(true);
    // Two members count, the live unarchived one of the sample and m9. The new service never heard
    // of the opening, so the time must have been taken over from the entry on disk while the rest
    // of the summary was replaced.
    EXPECT_EQ(index[0].summary->at("memberCount"), 2);
    EXPECT_EQ(index[0].summary->at("lastOpenedAtMillis"), 1234);
}

// Opened before its first save: the save writes the time with the summary.
TEST_F(GraphPersistenceTest, ASystemOpenedBeforeItsFirstSaveKeepsTheTime) {
    run(persistence->recordOpened(a, 77));
    // Noting the time makes no entry of its own, so the index does not name a system that has no
    // file yet. The service keeps the time in memory until the first save.
    EXPECT_TRUE(persistence->readIndex(true).empty());
    save(sampleStore(), a);
    EXPECT_EQ(persistence->readIndex(true)[0].summary->at("lastOpenedAtMillis"), 77);
}

TEST_F(GraphPersistenceTest, RemovingAnEntryKeepsTheOthersInOrder) {
    // The entry to remove is there twice, once as an object and once as bare text, and both go in
    // one update.
    putFile(
        persistence->indexFile(),
        R"({"version":2,"entries":[{"addressHex":"11"},{"addressHex":"22"},"22",{"addressHex":"33"}]})");
    run(persistence->removeIndexEntry("22"));
    const auto entries = persistence->readIndex(true);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].addressHex, "11");
    EXPECT_EQ(entries[1].addressHex, "33");
    // Removing an address that is not there is no error and leaves the two others alone.
    run(persistence->removeIndexEntry("44"));
    EXPECT_EQ(persistence->readIndex(true).size(), 2u);
    EXPECT_EQ(fileText(persistence->indexFile()),
              R"({"version":2,"entries":[{"addressHex":"11"},{"addressHex":"33"}]})");
}

TEST(SummaryOf, CountsLiveUnarchivedMembers) {
    InMemoryGraphStore store;
    store.upsertNode(node("m1", NodeType::Member, R"({"archived":true})"));
    store.upsertNode(node("m2", NodeType::Member, "{}"));
    store.upsertNode(node("m3", NodeType::Member, R"({"archived":"yes"})"));
    store.upsertNode(node("m4", NodeType::Member, "{}"));
    store.deleteNode("m4");
    // Two members count: m2, and m3, whose "archived" is text and not the value true. m1 is
    // archived and m4 deleted. With no system node the name falls back to "System".
    EXPECT_EQ(summaryOf(store),
              J(R"({"name":"System","memberCount":2,"fronters":[],"conflictCount":0})"));

    store.upsertNode(
        node("s", NodeType::System,
             R"({"username":"Us","mode":"solo","avatarUrl":null,"localAvatarPath":"/p"})"));
    // The username becomes the name, and the null avatar is left out of the summary altogether,
    // not written as null.
    EXPECT_EQ(summaryOf(store),
              J(R"({"name":"Us","memberCount":2,"mode":"solo","localAvatarPath":"/p",
                    "fronters":[],"conflictCount":0})"));
}

// The count may be more than the members with conflicts, never fewer: a list of conflicts skips
// the stores whose summary counts none.
TEST(SummaryOf, CountsTheMembersThatMayHoldConflicts) {
    struct Case {
        const char* properties;
        int64_t counted;
    } const cases[] = {
        {R"({})", 0},
        {R"({"fieldConflicts":null,"pkFieldConflicts":null})", 0},
        {R"({"fieldConflicts":{}})", 0},
        {R"({"pkFieldConflicts":[]})", 0},
        {R"({"fieldConflicts":{"name":{"a":"x"}}})", 1},
        {R"({"pkFieldConflicts":{"pronouns":{"a":"x"}}})", 1},
        {R"({"fieldConflicts":"{\"name\":1}"})", 1},
        {R"({"fieldConflicts":7})", 1},
        {R"({"fieldConflicts":{"name":{}},"archived":true})", 1},
    };
    // Empty values and null count as no conflict; anything else counts, even a number or a text
    // that may hold none. The archived member counts here too, although it is left out of the
    // member count.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.properties);
        InMemoryGraphStore store;
        store.upsertNode(node("m1", NodeType::Member, c.properties));
        store.upsertNode(node("m2", NodeType::Member, "{}"));
        EXPECT_EQ(summaryOf(store)["conflictCount"], c.counted);
    }
    // A deleted member does not count, even though its record with the conflict is still in the
    // store.
    InMemoryGraphStore gone;
    gone.upsertNode(node("m1", NodeType::Member, R"({"fieldConflicts":{"name":{"a":"x"}}})"));
    gone.deleteNode("m1");
    EXPECT_EQ(summaryOf(gone)["conflictCount"], 0);
}

// A front event from start to end (none: open) over the members.
void addFrontEvent(InMemoryGraphStore& store, const std::string& id,
                   std::vector<std::string> members, int64_t startMs,
                   std::optional<int64_t> endMs) {
    // An event without an end is live. Calling this again with the same id replaces the event,
    // which is how the tests below end one that was open.
    graph::FrontEvent event;
    event.id = id;
    event.memberIds = std::move(members);
    event.start = graph::instantFromEpochMs(startMs);
    if (endMs) event.end = graph::instantFromEpochMs(*endMs);
    event.isLive = !endMs.has_value();
    store.upsertNode(graph::frontEventToNode(event));
}

TEST(SummaryOf, ListsWhoFrontsWithWhatTheirRowDrawsAndTheSystemsLooks) {
    InMemoryGraphStore store;
    store.upsertNode(node("s", NodeType::System,
                          R"({"username":"Us","color":"#112233","cutePhrase":"hi there"})"));
    store.upsertNode(node("m1", NodeType::Member,
                          R"({"name":"Ann","color":"#ff0000","avatarUrl":"https://a/1.png",
                              "desc":"kept out","pronouns":"she/her","birthday":"2000-01-01"})"));
    store.upsertNode(node("m2", NodeType::Member, R"({"name":"Bo","localAvatarPath":"/b.png"})"));
    store.upsertNode(node("m3", NodeType::Member, R"({"name":"Cy"})"));
    store.upsertNode(node("m4", NodeType::Member, R"({"name":"Di"})"));
    addFrontEvent(store, "fe_old", {"m3"}, 1000, 2000);  // ended
    addFrontEvent(store, "fe_b", {"m2", "gone"}, 3000, std::nullopt);
    addFrontEvent(store, "fe_a", {"m1", "m2"}, 4000, std::nullopt);
    addFrontEvent(store, "fe_d", {"m4"}, 5000, std::nullopt);
    store.deleteNode("fe_d");  // a deleted event fronts nobody

    const Json summary = summaryOf(store);
    EXPECT_EQ(summary["color"], "#112233");
    EXPECT_EQ(summary["cutePhrase"], "hi there");
    // Members in store order, each once; an id naming no member is left out.
    EXPECT_EQ(summary["fronters"],
              J(R"([{"id":"m1","properties":{"name":"Ann","pronouns":"she/her","color":"#ff0000",
                                              "avatarUrl":"https://a/1.png"}},
                    {"id":"m2","properties":{"name":"Bo","localAvatarPath":"/b.png"}}])"));
}

// The cache reads only what was written since its last answer: after each write below, its
// summary is the one read from scratch.
TEST(SummaryOf, TheKeptFrontersFollowEveryWrite) {
    auto store = std::make_shared<InMemoryGraphStore>();
    for (const char* id : {"m1", "m2", "m3"}) {
        store->upsertNode(node(id, NodeType::Member, std::string(R"({"name":")") + id + "\"}"));
    }
    addFrontEvent(*store, "fe_1", {"m1"}, 1000, std::nullopt);
    LiveFronterCache cache;
    // The first step writes nothing, so it covers the cache's first full reading. The later ones
    // add, end and delete events and change or delete members, each building on the store the
    // previous steps left.
    const std::function<void(InMemoryGraphStore&)> steps[] = {
        [](InMemoryGraphStore&) {},
        [](InMemoryGraphStore& s) {
            s.upsertNode(node("m2", NodeType::Member, R"({"name":"B"})"));
        },
        [](InMemoryGraphStore& s) {
            addFrontEvent(s, "fe_2", {"m2", "m3"}, 2000, std::nullopt);
        },
        [](InMemoryGraphStore& s) { addFrontEvent(s, "fe_1", {"m1"}, 1000, 3000); },  // ended
        [](InMemoryGraphStore& s) { s.deleteNode("fe_2"); },
        [](InMemoryGraphStore& s) { addFrontEvent(s, "fe_3", {"m3"}, 4000, std::nullopt); },
        [](InMemoryGraphStore& s) { s.deleteNode("m3"); },  // a fronter no longer a member
    };
    size_t step = 0;
    for (const auto& write : steps) {
        SCOPED_TRACE(step++);
        write(*store);
        EXPECT_EQ(summaryOf(store, cache), summaryOf(*store));
    }
    // Another store object under the same cache is read whole.
    auto other = std::make_shared<InMemoryGraphStore>();
    other->upsertNode(node("o1", NodeType::Member, R"({"name":"O"})"));
    addFrontEvent(*other, "fe_o", {"o1"}, 1000, std::nullopt);
    // A cache that went by version number alone could mix up two stores; here it must notice that
    // the object is another one, and again when it returns to the first store on the next line.
    EXPECT_EQ(summaryOf(other, cache)["fronters"].size(), 1u);
    EXPECT_EQ(summaryOf(store, cache), summaryOf(*store));
}

// The summary worked out from reads taken of a store (on a worker, in the application) is the
// store's at the moment they were taken, whatever is written meanwhile; the front events are read
// whole only where the cache could not follow, and the cache then takes them.
TEST(SummaryOf, TheSummaryOfReadsIsTheStoresWhenTheyWereTaken) {
    auto store = std::make_shared<InMemoryGraphStore>();
    for (const char* id : {"m1", "m2", "m3"}) {
        store->upsertNode(node(id, NodeType::Member, std::string(R"({"name":")") + id + "\"}"));
    }
    store->upsertNode(node("s", NodeType::System, R"({"username":"Us"})"));
    addFrontEvent(*store, "fe_1", {"m1"}, 1000, std::nullopt);
    LiveFronterCache cache;
    struct Case {
        const char* name;
        std::function<void(InMemoryGraphStore&)> write;
        bool readsEvents;
    };
    const Case cases[] = {
        {"a store the cache never saw", [](InMemoryGraphStore&) {}, true},
        {"a member renamed",
         [](InMemoryGraphStore& s) {
             s.upsertNode(node("m2", NodeType::Member, R"({"name":"B","archived":true})"));
         },
         false},
        {"a switch", [](InMemoryGraphStore& s) { addFrontEvent(s, "fe_2", {"m2"}, 2000, {}); },
         false},
        {"an event ended",
         [](InMemoryGraphStore& s) { addFrontEvent(s, "fe_1", {"m1"}, 1000, 3000); }, false},
        {"a fronter deleted", [](InMemoryGraphStore& s) { s.deleteNode("m2"); }, false},
    };
    // Gives each late event its own id, so that it is new to the store and cannot be mistaken for
    // the one of an earlier case.
    int late = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.write(*store);
        const Json expected = summaryOf(*store);
        // Belongs to the same moment as the reads. The cache needs it to know which writes are
        // already in the result and which it still has to follow.
        const uint64_t version = store->version();
        const SummaryReads reads = summaryReadsOf(store, cache);
        // Written after the reads were taken: in none of them.
        addFrontEvent(*store, "fe_late_" + std::to_string(late++), {"m3"}, 5000, std::nullopt);
        store->upsertNode(
            node("m1", NodeType::Member, R"({"name":"late","fieldConflicts":{"x":1}})"));
        SummaryOfReads made = summaryOfReads(reads);
        EXPECT_EQ(made.summary, expected);
        // Only the first case reads the events whole. After that the cache has adopted a result
        // and can follow the single writes, so no new list of fronters comes back.
        EXPECT_EQ(made.live.has_value(), c.readsEvents);
        // Adopted under the version of the reads, not the current one. The late writes are newer
        // than that, so the cache still picks them up and the comparison on the next line holds.
        if (made.live) cache.adopt(store, version, std::move(*made.live));
        EXPECT_EQ(summaryOf(store, cache), summaryOf(*store));
        // The late writes go again, so that the next case starts from its own.
        addFrontEvent(*store, "fe_late_" + std::to_string(late - 1), {"m3"}, 5000, 6000);
        store->upsertNode(node("m1", NodeType::Member, R"({"name":"m1"})"));
    }
}

// ---- Deleting ---------------------------------------------------------------------------------

TEST_F(GraphPersistenceTest, DeletingASystemWithOnlyAGraphJson) {
    putFile(persistence->graphJsonFileFor(a), "{}");
    const QString corrupt = persistence->systemDirectory(a) + "/graph.willowdrop.corrupt-1";
    putFile(corrupt, "x");
    // An update without a summary still makes an entry when there is none, which gives the
    // deletion something to remove and something to leave.
    run(persistence->updateIndexSummary(a, std::nullopt));
    run(persistence->updateIndexSummary(b, std::nullopt));
    run(persistence->deleteSystemFiles(a));
    EXPECT_FALSE(fs.exists(path(persistence->graphJsonFileFor(a))));
    EXPECT_TRUE(fs.exists(path(corrupt))) << "other files of the folder stay";
    const auto index = persistence->readIndex(true);
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index[0].addressHex, b.namespace_hex());
}

// A save that was running when the deletion started finishes first; the deletion then removes
// its file and index entry, so it cannot bring the system back.
TEST_F(GraphPersistenceTest, DeletingWaitsForTheRunningWrite) {
    gate = std::make_shared<SharedResult<bool>>();
    auto saving = persistence->saveGraph(sampleStore(), a);
    // Started after the save, so it queues behind it for the same write lock while the save is
    // held in its encoding.
    auto deleting = persistence->deleteSystemFiles(a);
    tambrel::testing::drainEvents();
    EXPECT_FALSE(fs.exists(path(persistence->dropFileFor(a))));
    gate->resolve(true);
    run([&]() -> QCoro::Task<void> {
        co_await std::move(saving);
        co_await std::move(deleting);
    }());
    // The recorded rename shows that the save did write before the deletion removed the file.
    // Without it, the missing file could also mean that the save was dropped.
    EXPECT_EQ(fs.renamesTo(path(persistence->dropFileFor(a))).size(), 1u) << "the save wrote";
    EXPECT_FALSE(fs.exists(path(persistence->dropFileFor(a))));
    EXPECT_TRUE(persistence->readIndex(true).empty());
}

TEST_F(GraphPersistenceTest, DeletingEverything) {
    save(sampleStore(), a);
    save(sampleStore(), b);
    putFile(persistence->legacyRootGraphFile(), "{}");
    run(persistence->deleteSystemFiles());
    // The test looks for any path that starts with the graphs folder, so leftovers of any kind are
    // found, not just the known files.
    for (const auto& f : fs.all_files()) {
        EXPECT_NE(f.rfind("/support/graphs/", 0), 0u) << f;
    }
    EXPECT_FALSE(fs.exists(path(persistence->legacyRootGraphFile())));
    EXPECT_FALSE(fs.exists(path(persistence->indexFile())));
}

// ---- Temporaries left by a killed save ----------------------------------------------------------

using StaleTemporariesTest = testing::SystemFolderFixture;

// A file with the given bytes, last modified at `modifiedMs`.
void writeAged(const QString& path, const QByteArray& bytes, int64_t modifiedMs) {
    // A failed assertion here returns from this helper only and marks the test as failed; the
    // caller goes on.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    ASSERT_TRUE(file.flush());  // a write after setFileTime would make the file new again
    ASSERT_TRUE(file.setFileTime(QDateTime::fromMSecsSinceEpoch(modifiedMs),
                                 QFileDevice::FileModificationTime));
}

// A temporary name as an earlier run's writes give them (another process id than ours).
QString earlierTemporary(const char* target, int counter) {
    // Built from the target's name, a time, a process id with a counter, and the ending. One more
    // than this process's own id makes it look like the work of another process, so it cannot be
    // taken for a write of the running one.
    return QString::fromLatin1(target) + ".1766830000000000." +
           QString::number(QCoreApplication::applicationPid() + 1) + "-" +
           QString::number(counter) + ".tmp";
}

TEST_F(StaleTemporariesTest, LoadingASystemSweepsOnlyTheStaleTemporariesOfItsFiles) {
    auto store = std::make_shared<InMemoryGraphStore>();
    store->upsertNode(node("member_a", NodeType::Member, R"({"name":"Alice"})"));
    tambrel::testing::runTask(persistence->saveGraph(store, address));

    const QString folder = persistence->systemDirectory(address) + "/";
    const int64_t now = QDateTime::currentMSecsSinceEpoch();
    const int64_t hourAgo = now - 3600 * 1000;
    const QString stale[] = {folder + earlierTemporary("graph.willowdrop", 0),
                             folder + earlierTemporary("graph.willowdrop", 1),
                             folder + earlierTemporary("graph.json", 0)};
    for (const QString& path : stale) writeAged(path, QByteArray(4096, 'x'), hourAgo);
    // Named like the stale ones and differing in its age alone. A temporary this young may belong
    // to a write still going on in another process, so it must stay.
    const QString fresh = folder + earlierTemporary("graph.willowdrop", 2);
    writeAged(fresh, "being written", now);
    // Old enough, but without the form of a temporary name. A sweep that went by the beginning of
    // the name alone would delete a user's own copy.
    const QString foreign = folder + "graph.willowdrop.bak";
    writeAged(foreign, "the user's copy", hourAgo);

    const StorePtr loaded = tambrel::testing::runTask(persistence->load(address));
    ASSERT_TRUE(loaded);
    EXPECT_NE(loaded->findNode("member_a"), nullptr);
    for (const QString& path : stale) EXPECT_FALSE(QFile::exists(path)) << path.toStdString();
    EXPECT_TRUE(QFile::exists(fresh));
    EXPECT_TRUE(QFile::exists(foreign));
    EXPECT_TRUE(QFile::exists(persistence->dropFileFor(address)));
}

TEST_F(StaleTemporariesTest, TheFirstIndexReadSweepsStaleIndexTemporaries) {
    const QString graphs = persistence->graphsDirectory() + "/";
    const int64_t hourAgo = QDateTime::currentMSecsSinceEpoch() - 3600 * 1000;
    const QString stale = graphs + earlierTemporary("index.json", 0);
    writeAged(stale, R"({"version":2,"entries":[)", hourAgo);
    const QString foreign = graphs + "index.json.old";
    writeAged(foreign, "{}", hourAgo);
    // Another file's temporary is not the index's to sweep.
    const QString other = graphs + earlierTemporary("graph.willowdrop", 0);
    writeAged(other, "x", hourAgo);

    // No index file exists, so the answer is empty: the half-written temporary is removed and
    // never read as an index. This is the service's first index read, the one that does the sweep.
    EXPECT_TRUE(persistence->readIndex().empty());
    EXPECT_FALSE(QFile::exists(stale));
    EXPECT_TRUE(QFile::exists(foreign));
    EXPECT_TRUE(QFile::exists(other));
}

}  // namespace
}  // namespace tambrel::persistence

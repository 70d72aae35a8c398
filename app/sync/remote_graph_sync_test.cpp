#include "sync/remote_graph_sync.h"

#include <gtest/gtest.h>

#include <QtCore/QTimer>

#include "bridge/native_client.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/log.h"
#include "graph/graph_test_util.h"
#include "graph/hlc.h"
#include "graph/provenance_atoms.h"
#include "graph/willow_keystore_interface.h"
#include "sync/graph_projection.h"
#include "sync/graph_sync_state.h"
#include "sync/sealed_payload.h"
#include "sync/sync_test_peer.h"
#include "sync/wtp_peer_test_support.h"
#include "testing/case_name.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::sync {
namespace {

using graph::NodeType;
using graph::testing::node;
using graph::testing::textProp;
using tambrel::testing::runTask;
using testpeer::Carrier;
using testpeer::TestSystem;

// The key blob of a test system: its namespace seed, then its subspace seed.
class SystemKeystore final : public graph::WillowKeystoreInterface {
public:
    explicit SystemKeystore(const TestSystem& system) : m_blob(kKeyBlobSize) {
        const auto ns = system.namespaceKey.seed();
        const auto ss = system.subspaceKey.seed();
        std::copy(ns.begin(), ns.end(), m_blob.data());
        std::copy(ss.begin(), ss.end(), m_blob.data() + 32);
    }
    bool locked = false;

    QCoro::Task<willow::WillowAddress> mintOwnedAddress() override {
        throw graph::WillowKeystoreException("not in this test");
        co_return willow::WillowAddress{};
    }
    QCoro::Task<void> ensureUnlocked(willow::WillowAddress address) override {
        if (locked) {
            throw graph::WillowKeystoreException("session locked for namespace " +
                                                 address.namespace_hex());
        }
        co_return;
    }
    QCoro::Task<bool> hasKeyMaterial(willow::WillowAddress) override { co_return true; }
    QCoro::Task<base::SecretBytes> keyBlob(willow::WillowAddress) override {
        co_return base::SecretBytes(m_blob.data(), m_blob.size());
    }
    [[nodiscard]] std::optional<graph::SeedKeyPair> matchSeedToPublicKey(
        const base::SecretBytes&, const willow::WillowAddress&) const override {
        return std::nullopt;
    }

private:
    base::SecretBytes m_blob;
};

// A server that holds `listed` with `payloads`: it counts and lists them (payloads inline),
// answers every get with one of them in turn, and takes every put.
void serveListed(testpeer::ScriptedPeer& peer, const std::vector<willow::AuthorisedEntry>& listed,
                 const std::vector<std::optional<base::Bytes>>& payloads, size_t& gets) {
    peer.answer = [&listed, &payloads, &gets,
                   metadataNext = true](const base::Bytes& sent) mutable {
        const uint64_t id = *wtp::readRequestId(sent);
        if (sent[0] == static_cast<uint8_t>(wtp::WtpTag::RequestPut)) {
            return std::vector<base::Bytes>{
                wtp::testpeer::responsePut(id, wtp::WtpResponsePutStatus::Yay)};
        }
        if (sent[0] == static_cast<uint8_t>(wtp::WtpTag::RequestGet)) {
            const size_t i = gets++ % listed.size();
            return std::vector<base::Bytes>{
                testpeer::responseGet(id, wtp::WtpResponseGetStatus::Yay, listed[i], payloads[i])};
        }
        const bool metadata = metadataNext;
        metadataNext = !metadataNext;
        if (metadata) {
            willow::Id32 fingerprint{};
            fingerprint[1] = 5;
            return std::vector<base::Bytes>{
                testpeer::responseGetManyMetadata(id, fingerprint, listed.size())};
        }
        return std::vector<base::Bytes>{testpeer::responseGetManyEntries(id, listed, payloads)};
    };
}

// One device: its own clock and store.
struct Device {
    explicit Device(const std::string& id, const Clock& wall = systemClock()) : clock(id, wall) {}
    graph::HlcClock clock;
    fronts::StoreRef store = std::make_shared<graph::InMemoryGraphStore>(clock);
};

// Two devices of one system and our LAN server between them.
class GraphSyncLanTest : public testpeer::WtpPeerFixture<bool> {
protected:
    GraphSyncLanTest() : WtpPeerFixture(31) {}

    // Crypto natively, or in the application's workers when m_inApp.
    GraphSyncContext context() {
        GraphSyncContext c = graphSyncContextOf(m_native, m_crypto, systemClock());
        if (m_inApp) c.crypto = nullptr;
        return c;
    }
    bool m_inApp = false;
    GraphSyncSummary pass(Device& device, const std::shared_ptr<wtp::WtpSession>& session,
                          GraphSyncProgress progress = {}) {
        RemoteGraphSync sync(session, m_keystore, context());
        return runTask(sync.runPass(device.store, m_system.address(), std::move(progress)));
    }
    GraphSyncSummary pass(Device& device) { return pass(device, open(Carrier::Http)); }
    std::optional<GraphSyncSummary> push(Device& device) {
        RemoteGraphSync sync(open(Carrier::Http), m_keystore, context());
        return runTask(sync.pushDerivedChanges(device.store, m_system.address()));
    }
    void addMembers(Device& device, int count, const std::string& prefix = "m") {
        for (int i = 0; i < count; ++i) {
            device.store->upsertNode(node(prefix + std::to_string(i), NodeType::Member,
                                          R"({"name":"N)" + std::to_string(i) + R"("})"));
        }
    }

    NativeClientCrypto m_crypto{m_native};
    SystemKeystore m_keystore{m_system};
    Device m_a{"devA"};
    Device m_b{"devB"};
};

class GraphSyncCryptoTest : public GraphSyncLanTest {
protected:
    void SetUp() override {
        GraphSyncLanTest::SetUp();
        m_inApp = GetParam();
    }
};

TEST_P(GraphSyncCryptoTest, TwoDevicesConvergeAndLaterEditsArePushedWithoutReconciling) {
    addMembers(m_a, 3);
    m_a.store->upsertEdge(graph::testing::edge("e1", "m0", "m1", graph::EdgeType::HasMember));
    // Nothing recorded yet of what the server holds: no push without a complete pass.
    EXPECT_FALSE(push(m_a).has_value());

    const GraphSyncSummary first = pass(m_a);
    EXPECT_TRUE(first.isComplete());
    EXPECT_GT(first.pushed, 0);
    EXPECT_EQ(first.applied, 0);

    const GraphSyncSummary pulled = pass(m_b);
    EXPECT_TRUE(pulled.isComplete());
    EXPECT_EQ(pulled.applied, first.pushed);
    EXPECT_EQ(pulled.pushed, 0);
    EXPECT_EQ(pulled.changedNodeIds, (std::set<std::string>{"m0", "m1", "m2"}));
    EXPECT_EQ(pulled.changedEdgeIds, std::set<std::string>{"e1"});
    ASSERT_TRUE(m_b.store->nodeById("m1").has_value());
    EXPECT_EQ(textProp(*m_b.store->nodeById("m1"), "name"), "N1");
    EXPECT_EQ(m_b.store->liveEdgesFrom("m0").size(), 1u);

    // B's edit goes out from the derived sets alone; A fetches exactly that atom.
    m_b.store->upsertNode(node("m1", NodeType::Member, R"({"name":"Renamed"})"));
    const auto pushed = push(m_b);
    ASSERT_TRUE(pushed.has_value());
    EXPECT_TRUE(pushed->isComplete());
    EXPECT_EQ(pushed->pushed, 1);
    EXPECT_EQ(push(m_b)->pushed, 0);  // nothing left to push

    const GraphSyncSummary back = pass(m_a);
    EXPECT_TRUE(back.isComplete());
    EXPECT_EQ(back.applied, 1);
    EXPECT_EQ(back.changedNodeIds, std::set<std::string>{"m1"});
    EXPECT_EQ(textProp(*m_a.store->nodeById("m1"), "name"), "Renamed");

    // Both sides in step: a pass moves nothing.
    const GraphSyncSummary idle = pass(m_b);
    EXPECT_TRUE(idle.isComplete());
    EXPECT_EQ(idle.applied + idle.pushed, 0);
}

TEST_P(GraphSyncCryptoTest, AnEditMadeWhileAPassRunsIsPushedAfterIt) {
    addMembers(m_a, 3);
    // The pass hands the event loop back between its steps; the user edits meanwhile. The pass
    // goes on from what it started with, and the edit is not lost: the next push sends it.
    bool edited = false;
    const GraphSyncSummary first = pass(m_a, open(Carrier::Http), [&](uint64_t, uint64_t) {
        if (edited) return;
        edited = true;
        m_a.store->upsertNode(node("m1", NodeType::Member, R"({"name":"Edited"})"));
    });
    ASSERT_TRUE(edited);
    EXPECT_TRUE(first.isComplete());

    const auto pushed = push(m_a);
    ASSERT_TRUE(pushed.has_value());
    EXPECT_TRUE(pushed->isComplete());
    EXPECT_GE(pushed->pushed, 1);

    const GraphSyncSummary pulled = pass(m_b);
    EXPECT_TRUE(pulled.isComplete());
    ASSERT_TRUE(m_b.store->nodeById("m1").has_value());
    EXPECT_EQ(textProp(*m_b.store->nodeById("m1"), "name"), "Edited");
    ASSERT_TRUE(m_b.store->nodeById("m2").has_value());
    EXPECT_EQ(push(m_a)->pushed, 0);  // nothing left behind
}

// The pulling device's user edits a merged member once the merge has written it, while the pass
// goes on (projecting what it merged, committing). The edit is kept, the next push sends it
// once, and the other device takes it as its one change.
TEST_P(GraphSyncCryptoTest, AnEditMadeWhileAPullMergesIsKeptAndPushedOnce) {
    addMembers(m_a, 3);
    ASSERT_TRUE(pass(m_a).isComplete());

    // Polled at every turn of the event loop while B's pass runs.
    bool edited = false;
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (edited || !m_b.store->nodeById("m2").has_value()) return;
        edited = true;
        m_b.store->upsertNode(node("m1", NodeType::Member, R"({"name":"Edited on B"})"));
    });
    watch.start();
    const GraphSyncSummary pulled = pass(m_b);
    watch.stop();
    ASSERT_TRUE(edited);  // during the pass, after its merge
    EXPECT_TRUE(pulled.isComplete());
    EXPECT_EQ(pulled.changedNodeIds, (std::set<std::string>{"m0", "m1", "m2"}));
    EXPECT_EQ(textProp(*m_b.store->nodeById("m1"), "name"), "Edited on B");

    const auto pushed = push(m_b);
    ASSERT_TRUE(pushed.has_value());
    EXPECT_TRUE(pushed->isComplete());
    EXPECT_GE(pushed->pushed, 1);
    EXPECT_EQ(push(m_b)->pushed, 0);  // sent once

    const GraphSyncSummary back = pass(m_a);
    EXPECT_TRUE(back.isComplete());
    EXPECT_EQ(back.applied, pushed->pushed);
    EXPECT_EQ(back.changedNodeIds, std::set<std::string>{"m1"});
    EXPECT_EQ(textProp(*m_a.store->nodeById("m1"), "name"), "Edited on B");
    // B's own pass finds nothing more to send or take.
    const GraphSyncSummary idle = pass(m_b);
    EXPECT_TRUE(idle.isComplete());
    EXPECT_EQ(idle.applied + idle.pushed, 0);
}

// Our server takes no graph entry dated more than a day ahead: a device whose clock runs far
// ahead has its pushes refused, and its pass stays incomplete.
TEST_F(GraphSyncLanTest, OurServerRefusesEntriesOfADeviceFarAhead) {
    tambrel::testing::FakeClock ahead(systemClock().nowMs() + int64_t{400} * 24 * 3600 * 1000);
    Device far("devF", ahead);
    far.store->upsertNode(node("m0", NodeType::Member, R"({"name":"Future"})"));
    RemoteGraphSync sync(open(Carrier::Http), m_keystore,
                         graphSyncContextOf(m_native, m_crypto, ahead));
    const GraphSyncSummary summary = runTask(sync.runPass(far.store, m_system.address()));
    EXPECT_EQ(summary.pushed, 0);
    EXPECT_EQ(summary.failures, (std::map<std::string, int64_t>{{"refused (nope)", 2}}));
    EXPECT_FALSE(summary.isComplete());
}

// A device whose native library never started still pushes, signed in the application, and
// its log says once per batch which signer did the work.
TEST_F(GraphSyncLanTest, WithoutTheNativeLibraryEntriesAreSignedInAppAndTheLogSaysSo) {
    addMembers(m_a, 2);
    bridge::NativeClient notStarted;
    GraphSyncContext c = context();
    c.signer = &notStarted;
    std::vector<std::string> lines;
    const ConsoleSink previous =
        setConsoleSink([&lines](const std::string& line) { lines.push_back(line); });
    RemoteGraphSync sync(open(Carrier::Http), m_keystore, c);
    const GraphSyncSummary summary = runTask(sync.runPass(m_a.store, m_system.address()));
    setConsoleSink(previous);

    EXPECT_TRUE(summary.isComplete());
    EXPECT_GT(summary.pushed, 0);
    const auto signLines = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.starts_with("[Sign] native signing is unavailable; the in-app signer takes over");
    });
    EXPECT_EQ(signLines, 1);
}

TEST_F(GraphSyncLanTest, AServerWithoutHiddenRootsIsRefusedBeforeAnything) {
    addMembers(m_a, 1);
    const auto session = open(Carrier::WebSocket);
    ASSERT_FALSE(session->setup()->offersHiddenRoots());
    RemoteGraphSync sync(session, m_keystore, context());
    const uint64_t sentBefore = session->counters().requests;
    try {
        (void)runTask(sync.runPass(m_a.store, m_system.address()));
        ADD_FAILURE() << "the pass ran";
    } catch (const StateError& e) {
        EXPECT_NE(std::string(e.what()).find("the server does not hide .graph from other clients"),
                  std::string::npos);
    }
    EXPECT_THROW((void)runTask(sync.pushDerivedChanges(m_a.store, m_system.address())), StateError);
    EXPECT_EQ(session->counters().requests, sentBefore);
}

TEST_F(GraphSyncLanTest, APassOnAClosedSessionReportsItLostAndDoesNothing) {
    addMembers(m_a, 2);
    const auto session = open(Carrier::Http);
    runTask(session->close());
    const GraphSyncSummary summary = pass(m_a, session);
    EXPECT_TRUE(summary.sessionLost);
    EXPECT_FALSE(summary.truncated);
    EXPECT_EQ(summary.applied + summary.pushed + summary.failed, 0);
    EXPECT_TRUE(summary.failures.empty());
}

// 300 entries to fetch and a session that ends after the first batch of 128: the other 172
// count as failed under "connection lost", and nothing more is asked.
TEST_P(GraphSyncCryptoTest, FetchingStopsWhenTheSessionEndsCountingWhatIsLeft) {
    addMembers(m_a, 150);  // two atoms each
    ASSERT_TRUE(pass(m_a).isComplete());
    auto keys = runTask(deriveGraphSyncKeys(m_keystore, m_system.address()));
    auto state = runTask(loadDerivedSets(m_a.store, m_system.address(), keys, nullptr));
    std::vector<willow::WillowEntry> entries;
    for (const auto& [key, record] : state->current) {
        for (const auto& entry : record->entries) entries.push_back(entry);
    }
    ASSERT_GE(entries.size(), 300u);
    entries.erase(entries.begin() + 300, entries.end());

    const auto session = open(Carrier::Http);
    RemoteGraphSync sync(session, m_keystore, context());
    fronts::GraphSyncPass collector;
    std::vector<uint64_t> reports;
    runTask(sync.fetchEntries(m_system.address(), entries, collector, [&](uint64_t fetched) {
        reports.push_back(fetched);
        if (fetched == 128) (void)session->close();
    }));
    EXPECT_EQ(reports, std::vector<uint64_t>{128});
    EXPECT_EQ(collector.fetched.size(), 128u);
    EXPECT_EQ(collector.failed, 172);
    EXPECT_EQ(collector.failuresByReason.at("connection lost"), 172);
    EXPECT_TRUE(collector.sessionLost);
}

// A pull whose inline payloads fill many batches, several of them opened at once while the
// listing goes on: every atom is applied once, each member with its own name.
TEST_P(GraphSyncCryptoTest, APullOfManyInlineBatchesAppliesEveryAtomOnce) {
    addMembers(m_a, 700);  // 1,400 atoms: eleven batches
    const GraphSyncSummary first = pass(m_a);
    ASSERT_TRUE(first.isComplete());
    const GraphSyncSummary pulled = pass(m_b);
    EXPECT_TRUE(pulled.isComplete());
    EXPECT_EQ(pulled.applied, first.pushed);
    EXPECT_EQ(pulled.failed, 0);
    EXPECT_EQ(pulled.changedNodeIds.size(), 700u);
    for (int i = 0; i < 700; ++i) {
        const auto member = m_b.store->nodeById("m" + std::to_string(i));
        ASSERT_TRUE(member.has_value()) << i;
        EXPECT_EQ(textProp(*member, "name"), "N" + std::to_string(i));
    }
}

// A pull merges each batch of decoded changes as it is recorded, keeps the paths it fetched as
// digests, lets the listing go once its plan is made and the merge's ordering once the merge is
// done: none of them is held whole while the rest of the pass runs.
TEST_P(GraphSyncCryptoTest, APullHoldsABatchOfChangesAtMostAndNothingPastItsUse) {
    addMembers(m_a, 700);  // 1,400 atoms: eleven batches
    ASSERT_TRUE(pass(m_a).isComplete());
    GraphSyncTrace trace;
    GraphSyncContext traced = context();
    traced.trace = &trace;
    RemoteGraphSync sync(open(Carrier::Http), m_keystore, std::move(traced));
    const GraphSyncSummary pulled = runTask(sync.runPass(m_b.store, m_system.address()));
    ASSERT_TRUE(pulled.isComplete());
    EXPECT_EQ(pulled.changedNodeIds.size(), 700u);
    EXPECT_GT(trace.mostChangesHeld, 0);
    EXPECT_LE(trace.mostChangesHeld, 128);
    EXPECT_GT(trace.mostPathsHeld, 0);
    EXPECT_LE(trace.mostPathsHeld, 128);
    EXPECT_EQ(trace.stepListingHeld.at("plan"), 1'400);
    for (const char* step : {"fetch", "merge", "push", "project merged", "commit"}) {
        EXPECT_EQ(trace.stepListingHeld.at(step), 0) << step;
    }
    // The merge's ordering keeps an entry key per fetched atom until the merge is done.
    EXPECT_EQ(trace.stepOrderingHeld.at("merge"), 1'400);
    for (const char* step : {"push", "project merged", "commit"}) {
        EXPECT_EQ(trace.stepOrderingHeld.at(step), 0) << step;
    }
}

// What a pull merged is projected once, at the revision the merge left: the next load of the
// derived sets finds every item up to date and projects nothing again.
TEST_P(GraphSyncCryptoTest, ItemsAPullMergedAreNotProjectedAgain) {
    addMembers(m_a, 300);  // three batches of pushed items
    ASSERT_TRUE(pass(m_a).isComplete());
    const GraphSyncSummary pulled = pass(m_b);
    ASSERT_TRUE(pulled.isComplete());
    ASSERT_EQ(pulled.changedNodeIds.size(), 300u);

    auto keys = runTask(deriveGraphSyncKeys(m_keystore, m_system.address()));
    auto state = runTask(loadDerivedSets(m_b.store, m_system.address(), keys, nullptr));
    EXPECT_TRUE(state->dirty.empty());
    ASSERT_EQ(state->current.size(), 300u);
    for (const auto& [key, record] : state->current) {
        const std::string id = key.substr(2);
        EXPECT_EQ(record->revision, static_cast<int64_t>(m_b.store->nodeVersion(id).value_or(0)))
            << id;
    }

    // Only the edit moves: a pass on B pushes nothing, A's edit arrives as one atom.
    EXPECT_EQ(pass(m_b).pushed, 0);
    m_a.store->upsertNode(node("m7", NodeType::Member, R"({"name":"Renamed"})"));
    EXPECT_EQ(push(m_a)->pushed, 1);
    const GraphSyncSummary edit = pass(m_b);
    EXPECT_TRUE(edit.isComplete());
    EXPECT_EQ(edit.applied, 1);
    EXPECT_EQ(textProp(*m_b.store->nodeById("m7"), "name"), "Renamed");
}

// The store a pass finds may have changed in any way since the last pass kept its view and what
// was pushed: an edit on either side, the store read back in place, another store object. After
// each, the pass fetches and pushes exactly what changed, and both devices end with the same
// members.
TEST_F(GraphSyncLanTest, APassKeepsUpWithEveryChangeOfTheStoreBetweenPasses) {
    addMembers(m_a, 40);
    ASSERT_TRUE(pass(m_a).isComplete());
    ASSERT_TRUE(pass(m_b).isComplete());
    ASSERT_EQ(pass(m_b).applied, 0);  // the kept view is made
    auto rename = [](Device& device, const std::string& id, const std::string& name) {
        device.store->upsertNode(node(id, NodeType::Member, R"({"name":")" + name + R"("})"));
    };
    struct Case {
        const char* name;
        std::function<void()> change;
        int64_t applied;  // by B's pass
        int64_t pushed;
    };
    const std::vector<Case> cases = {
        {"an edit on A",
         [&] {
             rename(m_a, "m1", "A1");
             ASSERT_EQ(push(m_a)->pushed, 1);
         },
         1, 0},
        {"an edit on B", [&] { rename(m_b, "m2", "B2"); }, 0, 1},
        {"a member removed on B", [&] { m_b.store->deleteNode("m3"); }, 0, 1},
        {"B's store read back in place, then edits on both",
         [&] {
             std::vector<graph::GraphNode> nodes;
             std::vector<graph::GraphEdge> edges;
             m_b.store->forEachNode([&](const graph::GraphNode& n) { nodes.push_back(n); });
             m_b.store->forEachEdge([&](const graph::GraphEdge& e) { edges.push_back(e); });
             m_b.store->clear();
             for (auto& n : nodes) m_b.store->putNodeOp(std::move(n));
             for (auto& e : edges) m_b.store->putEdgeOp(std::move(e));
             rename(m_b, "m4", "B4");
             rename(m_a, "m5", "A5");
             ASSERT_EQ(push(m_a)->pushed, 1);
         },
         1, 1},
        {"another store object for B, then edits on both",
         [&] {
             m_b.store = std::make_shared<graph::InMemoryGraphStore>(*m_b.store);
             rename(m_b, "m6", "B6");
             rename(m_a, "m7", "A7");
             ASSERT_EQ(push(m_a)->pushed, 1);
         },
         1, 1},
        {"edits on both after the new store's first pass",
         [&] {
             rename(m_b, "m8", "B8");
             rename(m_a, "m9", "A9");
             ASSERT_EQ(push(m_a)->pushed, 1);
         },
         1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        const GraphSyncSummary onB = pass(m_b);
        EXPECT_TRUE(onB.isComplete());
        EXPECT_EQ(onB.applied, c.applied);
        EXPECT_EQ(onB.pushed, c.pushed);
        const GraphSyncSummary onA = pass(m_a);
        EXPECT_TRUE(onA.isComplete());
        EXPECT_EQ(onA.applied, c.pushed);
        EXPECT_EQ(onA.pushed, 0);
        for (int i = 0; i < 40; ++i) {
            const std::string id = "m" + std::to_string(i);
            const auto onStoreA = m_a.store->nodeById(id);
            const auto onStoreB = m_b.store->nodeById(id);
            ASSERT_EQ(onStoreA.has_value(), onStoreB.has_value()) << id;
            if (onStoreA) {
                EXPECT_EQ(textProp(*onStoreA, "name"), textProp(*onStoreB, "name")) << id;
            }
        }
        const GraphSyncSummary idle = pass(m_b);
        EXPECT_EQ(idle.applied + idle.pushed, 0);
    }
    EXPECT_FALSE(m_a.store->nodeById("m3").has_value());
    EXPECT_EQ(textProp(*m_a.store->nodeById("m8"), "name"), "B8");
    EXPECT_EQ(textProp(*m_b.store->nodeById("m9"), "name"), "A9");
}

// A session lost in the middle of a push that spans several batches: every planned entry is
// either pushed or failed, and the next pass sends what is missing.
TEST_P(GraphSyncCryptoTest, APushCutShortCountsEveryEntryAndTheNextPassSendsTheRest) {
    addMembers(m_a, 300);  // 600 entries
    const auto session = open(Carrier::Http);
    const GraphSyncSummary cut = pass(m_a, session, [&](uint64_t done, uint64_t total) {
        if (total == 600 && done >= 64 && session->isUsable()) (void)session->close();
    });
    EXPECT_TRUE(cut.sessionLost);
    EXPECT_GE(cut.pushed, 64);
    EXPECT_LT(cut.pushed, 600);
    EXPECT_EQ(cut.pushed + cut.failed, 600);
    EXPECT_GT(cut.failures.at("connection lost"), 0);

    // PUTs in flight when the session closed may have reached the server unanswered (at most
    // the push's window of 128 started PUTs).
    const GraphSyncSummary rest = pass(m_a);
    EXPECT_TRUE(rest.isComplete());
    EXPECT_LE(rest.pushed, 600 - cut.pushed);
    EXPECT_GE(rest.pushed, 600 - cut.pushed - 128);
    EXPECT_EQ(pass(m_b).applied, 600);
}

TEST_F(GraphSyncLanTest, ALockedSessionStopsThePushUntilUnlocked) {
    addMembers(m_a, 2);
    ASSERT_TRUE(pass(m_a).isComplete());
    m_a.store->upsertNode(node("m0", NodeType::Member, R"({"name":"Edited"})"));
    m_keystore.locked = true;
    EXPECT_THROW((void)push(m_a), graph::WillowKeystoreException);
    m_keystore.locked = false;
    EXPECT_EQ(push(m_a)->pushed, 1);
}

INSTANTIATE_TEST_SUITE_P(Crypto, GraphSyncCryptoTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return std::string(param.param ? "InApp" : "Native");
                         });

// ---- After a pass ------------------------------------------------------------------------------

int liveMembersWithPkUuid(const graph::InMemoryGraphStore& store, const std::string& uuid) {
    int n = 0;
    for (const auto& member : store.nodesOfType(NodeType::Member)) {
        if (textProp(member, "pkUuid") == uuid) ++n;
    }
    return n;
}

class QuickPullTest : public GraphSyncLanTest {
protected:
    QuickPullHooks hooksRecordingSaves() {
        QuickPullHooks hooks;
        hooks.save = [this](bool changed) -> QCoro::Task<void> {
            saves.push_back(changed);
            co_return;
        };
        hooks.derivation = {systemClock().nowMs(), "devB"};
        return hooks;
    }
    std::optional<GraphSyncSummary> quickPull(Device& device, QuickPullHooks hooks) {
        return runTask(graphQuickPullTurn(device.store, m_system.address(), open(Carrier::Http),
                                          m_keystore, context(), std::move(hooks)));
    }
    std::vector<bool> saves;
};

// Each device made the same PluralKit member: the pull merges them, and the merge goes out at
// once, so the other device gets it on its next pass.
TEST_F(QuickPullTest, MembersSharingAPluralKitUuidAreMergedAndTheMergeIsPushed) {
    m_a.store->upsertNode(node("a1", NodeType::Member, R"({"name":"A","pkUuid":"u1"})"));
    m_b.store->upsertNode(node("b1", NodeType::Member, R"({"name":"B","pkUuid":"u1"})"));
    ASSERT_TRUE(pass(m_a).isComplete());

    const auto pulled = quickPull(m_b, hooksRecordingSaves());
    ASSERT_TRUE(pulled.has_value());
    EXPECT_GT(pulled->applied, 0);
    EXPECT_EQ(saves, std::vector<bool>{true});
    EXPECT_EQ(liveMembersWithPkUuid(*m_b.store, "u1"), 1);

    const GraphSyncSummary back = pass(m_a);
    EXPECT_TRUE(back.isComplete());
    EXPECT_EQ(liveMembersWithPkUuid(*m_a.store, "u1"), 1);
    EXPECT_TRUE(m_a.store->isNodeTombstoned("b1"));
}

// A pull that brings a switch atom rebuilds the front events it derives.
TEST_F(QuickPullTest, AFetchedSwitchAtomRebuildsTheFrontEvents) {
    m_a.store->upsertNode(node("m0", NodeType::Member, R"({"name":"A"})"));
    graph::SwitchAtom atom;
    atom.kind = graph::AtomKind::TambrelSwitch;
    atom.sourceId = "s1";
    atom.id = std::string(graph::switchAtomIdPrefix(atom.kind)) + atom.sourceId;
    atom.payload =
        graph::testing::J(R"({"memberIds":["m0"],"startTime":)" +
                          std::to_string(systemClock().nowMs() - 60000) + R"(,"isLive":true})");
    m_a.store->upsertNode(atom.toNode());
    ASSERT_TRUE(pass(m_a).isComplete());

    const auto pulled = quickPull(m_b, hooksRecordingSaves());
    ASSERT_TRUE(pulled.has_value());
    EXPECT_TRUE(pulled->changedNodeIds.contains(atom.id));
    EXPECT_EQ(m_b.store->nodesOfType(NodeType::FrontEvent).size(), 1u);
    EXPECT_TRUE(fronts::frontEventsDerivedFrom(*m_b.store).has_value());
}

// The address was given another store while the pass waited: no repairs, no save.
TEST_F(QuickPullTest, AStoreReplacedDuringThePassGetsNoRepairsAndNoSave) {
    m_a.store->upsertNode(node("a1", NodeType::Member, R"({"name":"A","pkUuid":"u1"})"));
    m_b.store->upsertNode(node("b1", NodeType::Member, R"({"name":"B","pkUuid":"u1"})"));
    ASSERT_TRUE(pass(m_a).isComplete());
    QuickPullHooks hooks = hooksRecordingSaves();
    auto replacement = std::make_shared<graph::InMemoryGraphStore>();
    hooks.currentStore = [replacement] { return replacement; };
    ASSERT_TRUE(quickPull(m_b, std::move(hooks)).has_value());
    EXPECT_TRUE(saves.empty());
    EXPECT_EQ(liveMembersWithPkUuid(*m_b.store, "u1"), 2);
}

// ---- Against a scripted server ----------------------------------------------------------------

// The server's answers: a fingerprint of `count` entries (with nothing behind it when listed),
// and `putStatus` to every put.
struct ScriptCase {
    const char* name;
    uint64_t count;
    wtp::WtpResponsePutStatus putStatus;
    bool truncated;
    std::map<std::string, int64_t> failures;
    bool committed;
};

class ScriptedGraphFixture : public ::testing::Test {
protected:
    const TestSystem m_system = wtp::testpeer::makeTestSystem(33);
    tambrel::testing::FakeClock m_clock{systemClock().nowMs()};
    std::shared_ptr<testpeer::ScriptedPeer> m_peer =
        std::make_shared<testpeer::ScriptedPeer>(wtp::WtpTransport::Kind::Http);
    SystemKeystore m_keystore{m_system};
};

class ScriptedGraphSyncTest : public ScriptedGraphFixture,
                              public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(ScriptedGraphSyncTest, CommitsOnlyAfterACompletePass) {
    const ScriptCase& c = GetParam();
    auto session = testpeer::scriptedSession(m_peer, m_system, m_clock);
    int listings = 0;
    m_peer->answer = [&](const base::Bytes& sent) {
        const uint64_t id = *wtp::readRequestId(sent);
        if (sent[0] == static_cast<uint8_t>(wtp::WtpTag::RequestPut)) {
            return std::vector<base::Bytes>{wtp::testpeer::responsePut(id, c.putStatus)};
        }
        willow::Id32 fingerprint{};
        fingerprint[3] = c.count == 0 ? 0 : 9;
        if (listings++ == 0) {
            return std::vector<base::Bytes>{
                testpeer::responseGetManyMetadata(id, fingerprint, c.count)};
        }
        return std::vector<base::Bytes>{testpeer::responseGetManyEntries(id, {})};
    };
    Device device("devS");
    device.store->upsertNode(node("m0", NodeType::Member, R"({"name":"A"})"));
    GraphSyncContext context;
    context.listing.clock = &m_clock;
    RemoteGraphSync sync(session, m_keystore, context);
    const GraphSyncSummary summary = runTask(sync.runPass(device.store, m_system.address()));
    EXPECT_EQ(summary.truncated, c.truncated);
    EXPECT_FALSE(summary.sessionLost);
    EXPECT_EQ(summary.failures, c.failures);
    EXPECT_EQ(runTask(sync.pushDerivedChanges(device.store, m_system.address())).has_value(),
              c.committed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptedGraphSyncTest,
    ::testing::Values(
        ScriptCase{"EmptyServerAcceptsAll", 0, wtp::WtpResponsePutStatus::Yay, false, {}, true},
        ScriptCase{"PutRefusedAsPruned",
                   0,
                   wtp::WtpResponsePutStatus::Pruned,
                   false,
                   {{"refused (pruned)", 2}},
                   false},
        // The server counts 600 but lists none: the pass ends truncated without any failure.
        ScriptCase{
            "TruncatedReconciliation", 600, wtp::WtpResponsePutStatus::Yay, true, {}, false}),
    tambrel::testing::ByCaseName());

// A server that lists atoms a peer stamped 400 days ahead: they are fetched and kept as they
// came (the merge compares stamps), beating a local edit made now, and once merged they are not
// fetched again. Nothing is clamped on the way.
TEST_F(ScriptedGraphFixture, AFarFutureStampFromAPeerIsKept) {
    tambrel::testing::FakeClock ahead(systemClock().nowMs() + int64_t{400} * 24 * 3600 * 1000);
    graph::HlcClock aheadClock("devF", ahead);
    graph::InMemoryGraphStore farStore(aheadClock);
    farStore.upsertNode(node("m0", NodeType::Member, R"({"name":"Future"})"));
    const GraphSyncKeys keys = runTask(deriveGraphSyncKeys(m_keystore, m_system.address()));
    auto projected =
        runTask(projectGraphItems(keys.clone(), m_system.ns(),
                                  {GraphItem(*farStore.findNode("m0"))}, true, nullptr))
            .at(0);
    std::vector<willow::AuthorisedEntry> listed;
    std::vector<std::optional<base::Bytes>> payloads;
    for (const ProjectedEntry& p : projected) {
        listed.emplace_back(p.entry, m_system.namespaceKey.sign(p.entry.encode()));
        payloads.push_back(p.payload);
    }

    auto session = testpeer::scriptedSession(m_peer, m_system, m_clock);
    size_t gets = 0;
    serveListed(*m_peer, listed, payloads, gets);

    Device device("devS");
    device.store->upsertNode(node("m0", NodeType::Member, R"({"name":"Now"})"));
    GraphSyncContext context;
    context.listing.clock = &m_clock;
    RemoteGraphSync sync(session, m_keystore, context);
    const GraphSyncSummary merged = runTask(sync.runPass(device.store, m_system.address()));
    EXPECT_EQ(merged.applied, static_cast<int64_t>(listed.size()));
    EXPECT_EQ(textProp(*device.store->nodeById("m0"), "name"), "Future");
    EXPECT_EQ(device.store->findNode("m0")->properties.json().at("__hlc.name"),
              farStore.findNode("m0")->properties.json().at("__hlc.name"));

    const size_t getsBefore = gets;
    const GraphSyncSummary again = runTask(sync.runPass(device.store, m_system.address()));
    EXPECT_EQ(again.applied, 0);
    EXPECT_EQ(gets, getsBefore);
}

// A server that swaps the sealed payloads of two fields of a member (listing each path with the
// other's digest and length) must not get one field's value merged as the other's: an envelope
// opens under the system's key wherever it is placed, so it counts only at the path it was
// sealed for. The untouched atoms still merge.
TEST_P(GraphSyncCryptoTest, APayloadSealedForAnotherPathIsHeldNotMerged) {
    tambrel::testing::FakeClock clock{systemClock().nowMs()};
    graph::HlcClock peerClock("devP", clock);
    graph::InMemoryGraphStore peerStore(peerClock);
    peerStore.upsertNode(node("m0", NodeType::Member, R"({"name":"Alice","pronouns":"she/her"})"));
    const GraphSyncKeys keys = runTask(deriveGraphSyncKeys(m_keystore, m_system.address()));
    auto projected =
        runTask(projectGraphItems(keys.clone(), m_system.ns(),
                                  {GraphItem(*peerStore.findNode("m0"))}, true, nullptr))
            .at(0);
    const std::vector<GraphAtom> atoms = nodeAtoms(*peerStore.findNode("m0"));
    ASSERT_EQ(atoms.size(), projected.size());
    auto atomOf = [&atoms](const std::string& field) {
        const auto it = std::find_if(atoms.begin(), atoms.end(),
                                     [&](const GraphAtom& a) { return a.path().back() == field; });
        return static_cast<size_t>(it - atoms.begin());
    };
    const size_t nameAt = atomOf("name");
    const size_t pronounsAt = atomOf("pronouns");
    ASSERT_LT(nameAt, atoms.size());
    ASSERT_LT(pronounsAt, atoms.size());
    auto placedAt = [](const ProjectedEntry& where, const ProjectedEntry& what) {
        const willow::WillowEntry& e = where.entry;
        return ProjectedEntry{
            willow::WillowEntry::create(e.namespaceId(), e.subspaceId(), e.path(), e.timestamp(),
                                        what.entry.payloadLength(), what.entry.payloadDigest())
                .value(),
            what.payload};
    };
    const ProjectedEntry swappedName = placedAt(projected[nameAt], projected[pronounsAt]);
    const ProjectedEntry swappedPronouns = placedAt(projected[pronounsAt], projected[nameAt]);
    projected[nameAt] = swappedName;
    projected[pronounsAt] = swappedPronouns;
    std::vector<willow::AuthorisedEntry> listed;
    std::vector<std::optional<base::Bytes>> payloads;
    for (const ProjectedEntry& p : projected) {
        listed.emplace_back(p.entry, m_system.namespaceKey.sign(p.entry.encode()));
        payloads.push_back(p.payload);
    }

    auto peer = std::make_shared<testpeer::ScriptedPeer>(wtp::WtpTransport::Kind::Http);
    auto session = testpeer::scriptedSession(peer, m_system, clock);
    size_t gets = 0;
    serveListed(*peer, listed, payloads, gets);
    Device device("devS");
    GraphSyncContext scripted = context();
    scripted.listing.clock = &clock;
    RemoteGraphSync sync(session, m_keystore, scripted);
    const GraphSyncSummary pulled = runTask(sync.runPass(device.store, m_system.address()));

    EXPECT_EQ(pulled.failed, 0);
    EXPECT_EQ(pulled.applied, static_cast<int64_t>(listed.size()) - 2);
    const auto merged = device.store->nodeById("m0");
    ASSERT_TRUE(merged.has_value());
    EXPECT_EQ(merged->properties.find("name"), nullptr);
    EXPECT_EQ(merged->properties.find("pronouns"), nullptr);
}

}  // namespace
}  // namespace tambrel::sync

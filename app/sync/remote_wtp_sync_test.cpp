#include "sync/remote_wtp_sync.h"

#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <limits>
#include <memory>
#include <string>

#include "core/perf_spans.h"
#include "sync/entry_sync_test_support.h"
#include "sync/path_encryption.h"
#include "sync/wtp_peer_test_support.h"
#include "testing/case_name.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::sync {
namespace {

using tambrel::testing::FakeClock;
using tambrel::testing::runTask;
using testpeer::Carrier;
using testpeer::Device;

constexpr int64_t kNowMs = 1'800'000'000'000;

// Our LAN server on loopback; devices of one system sync their cards through it.
template <typename P>
class EntrySyncBase : public testpeer::WtpPeerFixture<P> {
protected:
    using Base = testpeer::WtpPeerFixture<P>;
    using Base::m_diagnostics;
    using Base::m_native;
    using Base::m_port;

    EntrySyncBase() : Base(41) {}
    void TearDown() override {
        for (auto& s : m_sessions) runTask(s->close());
        Base::TearDown();
    }

    std::shared_ptr<wtp::WtpSession> sessionFor(const Device& device, Carrier carrier) {
        std::shared_ptr<wtp::WtpSession> session;
        if (carrier == Carrier::WebSocket) {
            session = testpeer::openDeviceSession(device, m_port);
        } else {
            const testpeer::TestSystem* system = &device.system;
            wtp::SubspaceSigner signer =
                [system](willow::WillowAddress,
                         base::Bytes message) -> QCoro::Task<crypto::Ed25519Signature> {
                co_return system->subspaceKey.sign(message);
            };
            auto c = wtp::wtpSessionContext(systemClock(), m_native, *m_diagnostics);
            session = runTask(wtp::openWtpSession(
                device.address(), signer, "ws://127.0.0.1:" + std::to_string(m_port) + "/wtp", c));
        }
        m_sessions.push_back(session);
        return session;
    }

    RemoteWtpSync syncFor(const Device& device, Carrier carrier = Carrier::WebSocket,
                          std::shared_ptr<SpanRecorder> spans = nullptr) {
        RemoteWtpSyncContext c;
        c.spans = std::move(spans);
        c.session = sessionFor(device, carrier);
        c.keystore = device.keystore;
        c.clock = &m_clock;
        c.listing = listingContextOf(m_native, systemClock());
        c.verification = payloadVerificationOf(m_native);
        return RemoteWtpSync(std::move(c));
    }

    CardPushResult push(const Device& device) {
        auto sync = syncFor(device);
        return runTask(sync.pushCards(device.store, device.address()));
    }
    LegacyImportSummary import(const Device& device, Carrier carrier = Carrier::WebSocket) {
        auto sync = syncFor(device, carrier);
        return runTask(sync.legacyImport(device.store, device.address()));
    }

    // A signed entry of the system at the card path of `plain` in the device's subspace.
    willow::AuthorisedEntry entryAt(const Device& device, const std::vector<std::string>& plain,
                                    int64_t timestamp, const base::Bytes& payload) {
        const GraphSyncKeys keys = runTask(deriveGraphSyncKeys(*device.keystore, device.address()));
        return testpeer::signedEntry(device.system, device.address().subspaceId,
                                     encryptPathComponentsInApp(plain, keys.pathKey), timestamp,
                                     payload);
    }
    void putRaw(const Device& device, const willow::AuthorisedEntry& entry,
                const base::Bytes& payload) {
        auto session = testpeer::openDeviceSession(device, m_port);
        const auto answer = runTask(session->putOne({entry, device.system.writeCap(), 0, payload}));
        runTask(session->close());
        ASSERT_EQ(answer.status, wtp::WtpResponsePutStatus::Yay);
    }

    FakeClock m_clock{kNowMs};
    std::vector<std::shared_ptr<wtp::WtpSession>> m_sessions;
};

using EntrySyncTest = EntrySyncBase<Carrier>;
class FreshDevice : public EntrySyncBase<Carrier> {};

// A device pushes its cards; a fresh device of the same system, in another subspace, finds that
// subspace by discovery and imports every card; a second import has nothing left to do.
TEST_P(FreshDevice, ImportsEveryCardOfTheSystem) {
    Device first = testpeer::makeDevice(41, 60);
    testpeer::addMembers(*first.store, 30);
    first.store->upsertEdge(graph::GraphEdge("edge_hm_1", "m0", "m1", graph::EdgeType::HasMember));
    const int64_t cards = static_cast<int64_t>(first.store->nodeCount() + first.store->edgeCount());

    const CardPushResult pushed = push(first);
    EXPECT_EQ(pushed.pushed, cards);
    EXPECT_EQ(pushed.skipped, 0);
    EXPECT_EQ(push(first).pushed, 0);  // the server holds them all now

    Device fresh = testpeer::makeDevice(41, 61);
    ASSERT_EQ(fresh.address().namespaceId, first.address().namespaceId);
    const LegacyImportSummary summary = import(fresh, GetParam());
    EXPECT_EQ(summary.fetched, cards);
    EXPECT_EQ(summary.wanted, cards);
    EXPECT_EQ(summary.failed, 0);
    EXPECT_FALSE(summary.truncated);
    EXPECT_FALSE(summary.sessionLost);
    EXPECT_FALSE(summary.otherEntriesChanged);
    EXPECT_EQ(summary.changedNodeIds.size(), 30u);
    EXPECT_EQ(summary.changedEdgeIds.size(), 1u);
    ASSERT_TRUE(fresh.store->nodeById("m7").has_value());
    EXPECT_EQ(fresh.store->nodeById("m7")->properties.json()["name"], "Member 7");
    EXPECT_EQ(fresh.store->liveEdgesFrom("m0").size(), 1u);
    EXPECT_EQ(bridgeEntriesOf(legacyBridgeStateFor(fresh.store), first.address().subspaceId).size(),
              static_cast<size_t>(cards));
    EXPECT_TRUE(discoveredAtOf(*fresh.store).has_value());

    const LegacyImportSummary again = import(fresh, GetParam());
    EXPECT_EQ(again.wanted, 0);
    EXPECT_EQ(again.applied, 0);
    EXPECT_FALSE(again.truncated);
}

// Keeps every span it is given while it records.
class SpanLog final : public SpanRecorder {
public:
    bool recordingSpans() const override { return recording; }
    int64_t spanClockMicros() const override { return ++ticks * 3000; }
    void addSpan(std::string name, int64_t start, int64_t end, bool async) override {
        spans.push_back({std::move(name), end - start, async});
    }
    struct Span {
        std::string name;
        int64_t micros;
        bool async;
        bool operator==(const Span&) const = default;
    };
    bool recording = true;
    mutable int64_t ticks = 0;
    std::vector<Span> spans;
};

// Each manifest build of a push and an import is timed for the performance recorder, and
// nothing is timed while it does not record.
TEST_P(FreshDevice, EachManifestBuildIsTimed) {
    Device device = testpeer::makeDevice(41, 60);
    testpeer::addMembers(*device.store, 3);
    auto log = std::make_shared<SpanLog>();
    {
        auto sync = syncFor(device, GetParam(), log);
        (void)runTask(sync.pushCards(device.store, device.address()));
        (void)runTask(sync.legacyImport(device.store, device.address()));
    }
    const SpanLog::Span built{"RemoteWtpSync.buildManifest", 3000, true};
    EXPECT_EQ(log->spans, (std::vector<SpanLog::Span>{built, built}));
    log->recording = false;
    auto quiet = syncFor(device, GetParam(), log);
    (void)runTask(quiet.pushCards(device.store, device.address()));
    EXPECT_EQ(log->spans.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Carriers, FreshDevice,
                         ::testing::Values(Carrier::WebSocket, Carrier::Http),
                         [](const auto& param) {
                             return param.param == Carrier::Http ? "Http" : "WebSocket";
                         });

// Entries in the subspace that are not cards (a picture) are never fetched, only noticed.
TEST_F(EntrySyncTest, EntriesThatAreNotCardsAreOnlyNoticed) {
    Device first = testpeer::makeDevice(41, 60);
    testpeer::addMembers(*first.store, 3);
    (void)push(first);
    const base::Bytes picture{1, 2, 3, 4};
    putRaw(first, entryAt(first, {"i", "pic1"}, kNowMs * 1000, picture), picture);

    Device fresh = testpeer::makeDevice(41, 61);
    const LegacyImportSummary summary = import(fresh);
    EXPECT_EQ(summary.fetched, 3);
    EXPECT_TRUE(summary.otherEntriesChanged);
    // Recorded, so the next pass does not look at it again.
    EXPECT_FALSE(import(fresh).otherEntriesChanged);
}

// A card another device changed on the server, not imported here yet, is held back.
TEST_F(EntrySyncTest, PushHoldsBackWhatTheServerChanged) {
    Device first = testpeer::makeDevice(41, 60);
    testpeer::addMembers(*first.store, 4);
    ASSERT_EQ(push(first).pushed, 4);

    // A second copy of the same store that knows what the first pushed changes m2 and pushes.
    Device twin = testpeer::makeDevice(41, 60);
    twin.store = std::make_shared<graph::InMemoryGraphStore>(*first.store);
    for (const auto& e :
         bridgeEntriesOf(legacyBridgeStateFor(first.store), first.address().subspaceId)) {
        rememberEntry(legacyBridgeStateFor(twin.store), e);
    }
    twin.store->upsertNode(graph::GraphNode("m2", graph::NodeType::Member, Json{{"name", "New"}}));
    ASSERT_EQ(push(twin).pushed, 1);

    first.store->upsertNode(
        graph::GraphNode("m3", graph::NodeType::Member, Json{{"name", "Mine"}}));
    const CardPushResult result = push(first);
    EXPECT_EQ(result.skipped, 1);  // m2: the server's is newer than what this store knows
    EXPECT_EQ(result.pushed, 1);   // m3
}

// The server's timestamp at a card path lies ahead: the push follows it by one, unless it is so
// far ahead that following it would pin the path; that card is then not sent and the push is
// incomplete, with its counts.
struct AheadCase {
    const char* name;
    int64_t aheadMicros;
    bool complete;
};

class ServerAhead : public EntrySyncBase<AheadCase> {};

TEST_P(ServerAhead, PushFollowsTheServerClock) {
    const AheadCase& c = GetParam();
    Device device = testpeer::makeDevice(41, 60);
    testpeer::addMembers(*device.store, 33);
    // What another device put at m5's path, which this store already knows (imported before).
    const base::Bytes theirs{9, 9, 9};
    const int64_t serverTime = kNowMs * 1000 + c.aheadMicros;
    const auto known = entryAt(device, {"n", "m5"}, serverTime, theirs);
    putRaw(device, known, theirs);
    rememberEntry(legacyBridgeStateFor(device.store), known.entry());

    auto sync = syncFor(device);
    if (!c.complete) {
        try {
            (void)runTask(sync.pushCards(device.store, device.address()));
            FAIL() << "the push should be incomplete";
        } catch (const IncompletePushException& e) {
            EXPECT_EQ(e.accepted(), 32);
            EXPECT_EQ(e.total(), 33);
            EXPECT_STREQ(e.what(), "IncompletePushException: the server accepted 32 of 33 entries");
        }
        // Nothing of an incomplete push is recorded as held by the server.
        EXPECT_TRUE(knowsSameDigest(legacyBridgeStateFor(device.store), known.entry()));
        return;
    }
    EXPECT_EQ(runTask(sync.pushCards(device.store, device.address())).pushed, 33);
    auto session = sessionFor(device, Carrier::WebSocket);
    auto request =
        wtp::WtpGetManyRequest::create(device.address().namespaceId, device.system.readCap());
    request.subspace = willow::SubspaceRangeExact{device.address().subspaceId};
    const auto listed = runTask(session->getMany(request));
    bool found = false;
    for (const auto& e : listed.entries) {
        if (e.entry().path() != known.entry().path()) continue;
        found = true;
        EXPECT_EQ(e.entry().timestamp(), serverTime + 1);
        EXPECT_NE(e.entry().payloadDigest().bytes(), known.entry().payloadDigest().bytes());
    }
    EXPECT_TRUE(found);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerAhead,
    ::testing::Values(AheadCase{"AnHourAhead", int64_t{3600} * 1'000'000, true},
                      AheadCase{"TwoDaysAhead", 2 * kPushAheadLimitMicros, false}),
    tambrel::testing::ByCaseName());

TEST(PushTimestamp, FollowsTheServerWithinBounds) {
    constexpr int64_t now = 1'000'000;
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    struct Case {
        std::optional<int64_t> server;
        std::optional<int64_t> expected;
    };
    const Case cases[] = {
        {std::nullopt, now},
        {now - 1, now},
        {now, now + 1},
        {now + 5, now + 6},
        {now + kPushAheadLimitMicros, now + kPushAheadLimitMicros + 1},
        {now + kPushAheadLimitMicros + 1, std::nullopt},
        {kMax, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pushTimestampFor(now, c.server), c.expected)
            << (c.server ? std::to_string(*c.server) : "none");
    }
    EXPECT_EQ(pushTimestampFor(kMax - 1, kMax - 1), kMax);
    EXPECT_EQ(pushTimestampFor(kMax, kMax), std::nullopt);
}

// With a server that offers graph sync, a complete discovery is trusted for 900 s; the count
// that checks for new subspaces comes back after that. The server here holds nothing and offers
// hidden roots: every listing question is answered with an empty fingerprint.
struct DiscoveryCase {
    const char* name;
    int64_t afterMs;
    int64_t requests;  // the own subspace's fingerprint, and the discovery's count
};

class DiscoveryInterval : public ::testing::TestWithParam<DiscoveryCase> {};

TEST_P(DiscoveryInterval, SkipsDiscoveryWithinTheInterval) {
    const Device device = testpeer::makeDevice(41, 60);
    FakeClock clock(kNowMs);
    auto peer = std::make_shared<testpeer::ScriptedPeer>();
    peer->answer = [](const base::Bytes& sent) -> std::vector<base::Bytes> {
        uint64_t id = 0;
        for (size_t i = 1, shift = 0; i < sent.size(); ++i, shift += 7) {
            id |= static_cast<uint64_t>(sent[i] & 0x7F) << shift;
            if ((sent[i] & 0x80) == 0) break;
        }
        return {testpeer::responseGetManyMetadata(id, willow::Id32{}, 0)};
    };
    auto session = testpeer::scriptedSession(peer, device.system, clock);
    ASSERT_TRUE(session->setup()->offersHiddenRoots());
    bridge::NativeClient native;
    auto importOnce = [&] {
        RemoteWtpSyncContext c{
            session, device.keystore, &clock,  {&clock, native.payloadDigests(), {}},
            {},      nullptr,         nullptr, nullptr};
        RemoteWtpSync sync(std::move(c));
        return runTask(sync.legacyImport(device.store, device.address()));
    };
    EXPECT_EQ(importOnce().requests, 2);
    ASSERT_EQ(discoveredAtOf(*device.store), kNowMs);
    clock.advance(GetParam().afterMs);
    EXPECT_EQ(importOnce().requests, GetParam().requests);
}

INSTANTIATE_TEST_SUITE_P(Cases, DiscoveryInterval,
                         ::testing::Values(DiscoveryCase{"At899s", 899'000, 1},
                                           DiscoveryCase{"At900s", 900'000, 2}),
                         tambrel::testing::ByCaseName());

// A server that lists cards but never answers their fetches: the first batch of 128 times out
// whole, which counts as a lost session; the rest is counted under "connection lost" and no
// second attempt runs.
TEST(EntrySyncScripted, BatchThatTimesOutWholeEndsTheFetching) {
    const Device device = testpeer::makeDevice(41, 60);
    testpeer::addMembers(*device.store, 1);  // a manifest, so no inline payloads are asked for
    const GraphSyncKeys keys = runTask(deriveGraphSyncKeys(*device.keystore, device.address()));
    std::vector<willow::AuthorisedEntry> listed;
    std::vector<willow::WillowEntry> plain;
    for (int i = 0; i < 130; ++i) {
        const base::Bytes payload{static_cast<uint8_t>(i), 1};
        listed.push_back(testpeer::signedEntry(
            device.system, device.address().subspaceId,
            encryptPathComponentsInApp({"n", "x" + std::to_string(i)}, keys.pathKey),
            kNowMs * 1000 + i, payload));
        plain.push_back(listed.back().entry());
    }
    const willow::RangeFingerprint fp = willow::fingerprintOf(plain);

    FakeClock clock(kNowMs);
    auto peer = std::make_shared<testpeer::ScriptedPeer>();
    int gets = 0;
    peer->answer = [&](const base::Bytes& sent) -> std::vector<base::Bytes> {
        uint64_t id = 0;
        for (size_t i = 1, shift = 0; i < sent.size(); ++i, shift += 7) {
            id |= static_cast<uint64_t>(sent[i] & 0x7F) << shift;
            if ((sent[i] & 0x80) == 0) break;
        }
        if (sent[0] == static_cast<uint8_t>(wtp::WtpTag::RequestGet)) {
            ++gets;
            return {};  // never answered
        }
        // A listing question ends with its flags, two zero limits and the ordering; a count
        // and fingerprint question has no skip count after them.
        const size_t n = sent.size();
        const bool metadata = sent[n - 4] == 0x03 && sent[n - 3] == 0 && sent[n - 2] == 0;
        if (metadata) return {testpeer::responseGetManyMetadata(id, fp.xorBytes, fp.count)};
        const bool firstPage = sent[n - 1] == 0 && sent[n - 5] == 0x80;
        const std::vector<willow::AuthorisedEntry> page =
            firstPage ? listed : std::vector<willow::AuthorisedEntry>{};
        const std::vector<std::optional<base::Bytes>> noPayloads(page.size());
        return {testpeer::responseGetManyEntries(id, page, noPayloads)};
    };
    auto session = testpeer::scriptedSession(peer, device.system, clock);
    bridge::NativeClient native;
    RemoteWtpSync sync(RemoteWtpSyncContext{session,
                                            device.keystore,
                                            &clock,
                                            {&clock, native.payloadDigests(), {}},
                                            {},
                                            nullptr,
                                            nullptr,
                                            nullptr});
    // Moves the fake clock on while the fetches wait for their time-outs.
    QTimer stepper;
    stepper.setInterval(2);
    QObject::connect(&stepper, &QTimer::timeout, [&clock] {
        if (clock.pendingTimers() > 0) clock.advance(10'000);
    });
    stepper.start();
    const LegacyImportSummary summary =
        runTask(sync.legacyImport(device.store, device.address()), std::chrono::seconds(60));
    EXPECT_EQ(gets, 128);  // one batch, one attempt
    EXPECT_TRUE(summary.sessionLost);
    EXPECT_EQ(summary.failed, 130);
    EXPECT_EQ(summary.failures,
              (std::map<std::string, int64_t>{{"connection lost", 2}, {"timed out", 128}}));
    EXPECT_EQ(summary.fetched, 0);
}

// A session that is gone ends the reconciliation part: the import reports it and merges nothing.
TEST_F(EntrySyncTest, LostSessionIsReportedNotThrown) {
    Device device = testpeer::makeDevice(41, 60);
    testpeer::addMembers(*device.store, 2);
    auto sync = syncFor(device);
    runTask(sync.context().session->close());
    const LegacyImportSummary summary = runTask(sync.legacyImport(device.store, device.address()));
    EXPECT_TRUE(summary.sessionLost);
    EXPECT_EQ(summary.applied, 0);
    EXPECT_EQ(legacyBridgeStateFor(device.store).revision(), 0u);
}

// Subspace discovery finds at most 32 new subspaces in one run.
TEST_F(EntrySyncTest, DiscoveryStopsAfterThirtyTwoFinds) {
    Device reader = testpeer::makeDevice(41, 60);
    for (int d = 0; d < 34; ++d) {
        Device other = testpeer::makeDevice(41, static_cast<uint8_t>(100 + d));
        const base::Bytes payload{static_cast<uint8_t>(d)};
        putRaw(other, entryAt(other, {"n", "x" + std::to_string(d)}, kNowMs * 1000, payload),
               payload);
    }
    auto sync = syncFor(reader);
    const SubspaceDiscovery found =
        runTask(sync.discoverSubspaces(reader.address(), {reader.address().subspaceId}, 0));
    EXPECT_FALSE(found.complete);
    EXPECT_EQ(found.discovered.size(), kDiscoveryFindsMax);
    const SubspaceDiscovery rest = runTask(sync.discoverSubspaces(
        reader.address(),
        [&] {
            auto known = found.discovered;
            known.push_back(reader.address().subspaceId);
            return known;
        }(),
        std::nullopt));
    EXPECT_TRUE(rest.complete);
    EXPECT_EQ(rest.discovered.size(), 2u);
}

}  // namespace
}  // namespace tambrel::sync

#include "sync/range_reconciliation.h"

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>
#include <algorithm>
#include <random>
#include <set>

#include "bridge/native_client.h"
#include "core/clock.h"
#include "core/errors.h"
#include "sync/payload_transfer.h"
#include "sync/sync_test_peer.h"
#include "sync/wtp/wtp_websocket_transport.h"
#include "testing/case_name.h"
#include "testing/fake_clock.h"
#include "willow/range_fingerprint.h"
#include "willow/willow_test_util.h"

namespace tambrel::sync {
namespace {

using tambrel::testing::FakeClock;
using tambrel::testing::runTask;
using testpeer::ScriptedPeer;
using testpeer::TestSystem;
using willow::testing::path_of;
using wtp::WtpSession;

constexpr int64_t kTime = 1'700'000'000'000'000;

std::string name(int i) {
    std::string digits = std::to_string(10000 + i);
    return "k" + digits;
}

base::Bytes payloadOf(int i, uint8_t version) {
    return {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), version};
}

std::set<std::string> pathsOf(const std::vector<willow::WillowEntry>& entries) {
    std::set<std::string> out;
    for (const auto& e : entries)
        out.insert(std::string(e.path()[1]) + "@" + e.payloadDigest().toHex());
    return out;
}

// ---- Against our own LAN server ---------------------------------------------------------------

struct ReconcileCase {
    const char* name;
    int shared;        // entries both sides hold alike
    int changed;       // entries both hold, with other payloads
    int remoteOnly;
    int localOnly;
    bool wantInline;
    int64_t requests;  // exactly, or -1: split, and within the budget
};

class LanReconcileTest : public ::testing::TestWithParam<ReconcileCase> {
protected:
    void SetUp() override {
        runTask(m_native.ensureNativeReady());
        // Port 0: the server takes a free port itself and says which (a probed one could go to
        // a test running beside this one before the server takes it).
        m_port = runTask(m_native.nativeStartLanServer(
                             {m_store.path().toStdString(), 0, "Test device", /*advertise=*/false}))
                     .port;
        ASSERT_NE(m_port, 0);
        auto transport = runTask(wtp::openWtpWebSocketTransport(
            "ws://127.0.0.1:" + std::to_string(m_port) + "/wtp"));
        wtp::SubspaceSigner signer = [this](willow::WillowAddress, base::Bytes message)
            -> QCoro::Task<crypto::Ed25519Signature> {
            co_return m_system.subspaceKey.sign(message);
        };
        m_session = WtpSession::create(transport, signer, systemClock());
        (void)runTask(m_session->handshake(m_system.address()));
    }
    void TearDown() override {
        runTask(m_session->close());
        runTask(m_native.nativeStopLanServer());
    }

    willow::AuthorisedEntry entry(int i, uint8_t version) {
        return testpeer::signedEntry(m_system, m_system.ss(), path_of({"n", name(i)}), kTime + i,
                                     payloadOf(i, version));
    }
    void putRemote(const willow::AuthorisedEntry& e, uint8_t version, int i) {
        ASSERT_EQ(runTask(m_session->putOne({e, m_system.writeCap(), 0, payloadOf(i, version)}))
                      .status,
                  wtp::WtpResponsePutStatus::Yay);
    }

    const TestSystem m_system = wtp::testpeer::makeTestSystem(21);
    bridge::NativeClient m_native;
    QTemporaryDir m_store;
    uint16_t m_port = 0;
    std::shared_ptr<WtpSession> m_session;
};

// The differences found are exactly the differences made, within the request budget.
TEST_P(LanReconcileTest, FindsExactlyWhatDiffers) {
    const ReconcileCase& c = GetParam();
    std::vector<willow::WillowEntry> local;
    std::vector<willow::WillowEntry> expectRemote;
    std::vector<willow::WillowEntry> expectLocal;
    int i = 0;
    for (int n = 0; n < c.shared; ++n, ++i) {
        const auto e = entry(i, 1);
        putRemote(e, 1, i);
        local.push_back(e.entry());
    }
    for (int n = 0; n < c.changed; ++n, ++i) {
        const auto mine = entry(i, 1);
        const auto theirs = entry(i, 2);
        putRemote(theirs, 2, i);
        local.push_back(mine.entry());
        expectRemote.push_back(theirs.entry());
        expectLocal.push_back(mine.entry());
    }
    for (int n = 0; n < c.remoteOnly; ++n, ++i) {
        const auto e = entry(i, 1);
        putRemote(e, 1, i);
        expectRemote.push_back(e.entry());
    }
    for (int n = 0; n < c.localOnly; ++n, ++i) {
        local.push_back(entry(i, 1).entry());
        expectLocal.push_back(local.back());
    }
    // Entries outside the area, on both sides, play no part.
    const auto elsewhere =
        testpeer::signedEntry(m_system, m_system.ss(), path_of({"i", "x"}), kTime, {9});
    ASSERT_EQ(runTask(m_session->putOne({elsewhere, m_system.writeCap(), 0, {9}})).status,
              wtp::WtpResponsePutStatus::Yay);
    local.push_back(
        testpeer::signedEntry(m_system, m_system.ss(), path_of({"s", "y"}), kTime, {8}).entry());
    // The local side comes in no particular order.
    std::shuffle(local.begin(), local.end(), std::mt19937(7));

    willow::Range3d area;
    area.path = willow::PathRangePrefix{path_of({"n"})};
    const int64_t before = m_session->counters().requests;
    ReconcileOptions options;
    options.wantInlinePayloads = c.wantInline;
    const ReconcileResult result = runTask(
        reconcileArea(local, m_system.ns(), area, m_system.readCap(), m_session,
                      {&systemClock(), m_native.payloadDigests(), {}}, options));
    EXPECT_EQ(pathsOf(result.remoteOnly), pathsOf(expectRemote));
    EXPECT_EQ(pathsOf(result.localOnly), pathsOf(expectLocal));
    EXPECT_FALSE(result.truncated);
    EXPECT_EQ(result.requests, m_session->counters().requests - before);
    if (c.requests >= 0) {
        EXPECT_EQ(result.requests, c.requests);
    } else {
        // Split at least once (the area is a prefix, which is split as the equal between range).
        EXPECT_GE(result.requests, 3);
        EXPECT_LE(result.requests, kReconcileRequestBudget + 10);
    }
    // The same from a list kept sorted: the same differences, for the same requests.
    const int64_t beforeSorted = m_session->counters().requests;
    const ReconcileResult sorted = runTask(
        reconcileSorted(SortedEntries::of(local), m_system.ns(), area, m_system.readCap(),
                        m_session, {&systemClock(), m_native.payloadDigests(), {}}, options));
    EXPECT_EQ(pathsOf(sorted.remoteOnly), pathsOf(result.remoteOnly));
    EXPECT_EQ(pathsOf(sorted.localOnly), pathsOf(result.localOnly));
    EXPECT_EQ(sorted.requests, result.requests);
    EXPECT_EQ(sorted.requests, m_session->counters().requests - beforeSorted);
    EXPECT_FALSE(sorted.truncated);
    if (c.wantInline) {
        // Streamed listings bring the payloads of what the server holds in listed ranges.
        for (const auto& e : result.remoteOnly) {
            EXPECT_TRUE(result.inlinePayloads.count(payloadKey(e)) || !c.wantInline);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LanReconcileTest,
    ::testing::Values(
        // Equal fingerprints: one request, nothing to do.
        ReconcileCase{"Equal", 300, 0, 0, 0, false, 1},
        // Nothing here: the root is lopsided and is listed at once (one page).
        ReconcileCase{"NothingLocal", 0, 0, 40, 0, false, 2},
        ReconcileCase{"NothingThere", 0, 0, 0, 40, false, 2},
        ReconcileCase{"SmallAndDifferent", 100, 3, 2, 2, false, 2},
        // Large enough to be split, with differences spread over it.
        ReconcileCase{"SplitAndListed", 900, 4, 3, 3, false, -1},
        // Lopsided: the server has more than twice as many, so it is streamed with payloads.
        ReconcileCase{"StreamedWithPayloads", 0, 0, 30, 0, true, 3}),
    tambrel::testing::ByCaseName());

// With the own subspace given, a second subspace of the namespace is found and reconciled
// against the own entries moved into it: what it shares with ours by path and payload is not
// remote-only, and nothing of ours counts as missing there.
TEST_F(LanReconcileTest, WalksIntoTheOtherSubspacesOfTheNamespace) {
    // The same namespace key as ours (both made from seed 21), another subspace key.
    TestSystem ours = wtp::testpeer::makeTestSystem(21);
    TestSystem second = wtp::testpeer::makeTestSystem(23);
    const TestSystem other{std::move(ours.namespaceKey), std::move(second.subspaceKey)};
    ASSERT_EQ(other.ns(), m_system.ns());
    auto transport = runTask(
        wtp::openWtpWebSocketTransport("ws://127.0.0.1:" + std::to_string(m_port) + "/wtp"));
    wtp::SubspaceSigner signer = [&other](willow::WillowAddress, base::Bytes message)
        -> QCoro::Task<crypto::Ed25519Signature> { co_return other.subspaceKey.sign(message); };
    auto theirs = WtpSession::create(transport, signer, systemClock());
    (void)runTask(theirs->handshake(other.address()));

    std::vector<willow::WillowEntry> local;
    std::set<std::string> expectRemote;
    for (int i = 0; i < 6; ++i) {
        const auto mine = entry(i, 1);
        local.push_back(mine.entry());
        if (i < 4) putRemote(mine, 1, i);  // two of ours are missing on the server
        // The other device holds the same paths and payloads for the first three, then others.
        const uint8_t version = i < 3 ? 1 : 2;
        const auto foreign = testpeer::signedEntry(other, other.ss(), path_of({"n", name(i)}),
                                                   kTime + i, payloadOf(i, version));
        ASSERT_EQ(runTask(theirs->putOne({foreign, other.writeCap(), 0, payloadOf(i, version)}))
                      .status,
                  wtp::WtpResponsePutStatus::Yay);
        if (i >= 3) expectRemote.insert(name(i) + "@" + foreign.entry().payloadDigest().toHex());
    }
    runTask(theirs->close());

    willow::Range3d area;
    area.path = willow::PathRangePrefix{path_of({"n"})};
    ReconcileOptions options;
    options.ownSubspace = m_system.ss();
    const ReconcileResult result = runTask(
        reconcileArea(local, m_system.ns(), area, m_system.readCap(), m_session,
                      {&systemClock(), m_native.payloadDigests(), {}}, options));
    EXPECT_EQ(pathsOf(result.remoteOnly), expectRemote);
    for (const auto& e : result.remoteOnly) EXPECT_EQ(e.subspaceId(), other.ss());
    EXPECT_EQ(pathsOf(result.localOnly),
              pathsOf(std::vector<willow::WillowEntry>{local[4], local[5]}));
    EXPECT_FALSE(result.truncated);
}

// A system larger than one listing may hold, pulled with a small listing cap.
class LanPullTest : public LanReconcileTest {
protected:
    static constexpr int kRemote = 600;
    static constexpr size_t kCap = 100;

    // The server's entries, under "n"; the area is that prefix.
    std::vector<willow::WillowEntry> putMany() {
        std::vector<willow::WillowEntry> out;
        for (int i = 0; i < kRemote; ++i) {
            const auto e = entry(i, 1);
            putRemote(e, 1, i);
            out.push_back(e.entry());
        }
        return out;
    }
    ListingContext capped(size_t most) {
        ListingContext context{&systemClock(), m_native.payloadDigests(), {}};
        context.entriesMax = most;
        return context;
    }
    static willow::Range3d area() {
        willow::Range3d out;
        out.path = willow::PathRangePrefix{path_of({"n"})};
        return out;
    }
};

// Listed whole, the area is more than a capped listing keeps: the guard against a peer sending
// more than asked refuses it.
TEST_F(LanPullTest, AWholeListingPastTheCapIsRefused) {
    putMany();
    for (const bool stream : {false, true}) {
        SCOPED_TRACE(stream ? "streamed" : "paged");
        EXPECT_THROW(
            (void)runTask(listEntriesInRange(m_session, m_system.ns(), area(), m_system.readCap(),
                                             kRemote, stream, capped(kCap))),
            FormatError);
    }
}

// To an empty device (or one holding a few of them) every entry comes exactly once, in ranges
// each within the cap, though the root range holds six times as many.
TEST_F(LanPullTest, PullsEveryEntryOnceInRangesWithinTheCap) {
    const std::vector<willow::WillowEntry> remote = putMany();
    const struct {
        const char* name;
        int held;  // the first entries, already here
        bool wantInline;
        bool sorted;
    } cases[] = {
        {"EmptyPaged", 0, false, false},         {"EmptyStreamed", 0, true, false},
        {"EmptySortedList", 0, false, true},     {"SomeHeldStreamed", 40, true, false},
        {"SomeHeldSortedList", 40, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<willow::WillowEntry> local(remote.begin(), remote.begin() + c.held);
        ReconcileOptions options;
        options.wantInlinePayloads = c.wantInline;
        const int64_t before = m_session->counters().requests;
        const ReconcileResult result =
            c.sorted
                ? runTask(reconcileSorted(SortedEntries::of(local), m_system.ns(), area(),
                                          m_system.readCap(), m_session, capped(kCap), options))
                : runTask(reconcileArea(local, m_system.ns(), area(), m_system.readCap(), m_session,
                                        capped(kCap), options));
        EXPECT_FALSE(result.truncated);
        EXPECT_TRUE(result.localOnly.empty());
        EXPECT_EQ(result.requests, m_session->counters().requests - before);
        EXPECT_LE(result.requests, kReconcileRequestBudget);
        ASSERT_EQ(result.remoteOnly.size(), static_cast<size_t>(kRemote - c.held));
        const std::vector<willow::WillowEntry> missing(remote.begin() + c.held, remote.end());
        EXPECT_EQ(pathsOf(result.remoteOnly), pathsOf(missing));
        if (c.wantInline) {
            for (const auto& e : result.remoteOnly) {
                EXPECT_TRUE(result.inlinePayloads.count(payloadKey(e)));
            }
        }
    }
}

// Many listings whose differences add up to thousands (past what is gathered on this thread):
// every entry comes once, on either side.
TEST_F(LanPullTest, ListingsWhoseDifferencesAddUpToThousandsKeepEveryEntry) {
    constexpr int kThere = 3'000;
    constexpr int kHere = 2'500;
    std::vector<willow::WillowEntry> remote;
    for (int i = 0; i < kThere; ++i) {
        const auto e = entry(i, 1);
        putRemote(e, 1, i);
        remote.push_back(e.entry());
    }
    std::vector<willow::WillowEntry> local;
    for (int i = kThere; i < kThere + kHere; ++i) local.push_back(entry(i, 1).entry());
    const ReconcileResult result = runTask(reconcileArea(
        local, m_system.ns(), area(), m_system.readCap(), m_session, capped(700), {}));
    EXPECT_FALSE(result.truncated);
    ASSERT_EQ(result.remoteOnly.size(), static_cast<size_t>(kThere));
    EXPECT_EQ(pathsOf(result.remoteOnly), pathsOf(remote));
    ASSERT_EQ(result.localOnly.size(), static_cast<size_t>(kHere));
    EXPECT_EQ(pathsOf(result.localOnly), pathsOf(local));
}

// Entries that share a long sealed component, as those under one sealed name do: halving by the
// bounds alone would spend the budget walking through it; splitting at the server's middle entry
// goes past it.
TEST_F(LanPullTest, PullsEntriesUnderALongSharedComponent) {
    const std::string shared = "q7Xw2-ZbK_0aPf9LmN3eRt5YuIo8Hj1GkDs4Vc6Bn-Ez_Wx2Qa7Ml0Pk9Oj3Ih5Ug=";
    std::set<std::string> expected;
    for (int i = 0; i < kRemote; ++i) {
        const auto e = testpeer::signedEntry(
            m_system, m_system.ss(), path_of({"n", shared, name(i)}), kTime + i, payloadOf(i, 1));
        putRemote(e, 1, i);
        expected.insert(name(i));
    }
    const int64_t before = m_session->counters().requests;
    const ReconcileResult result = runTask(
        reconcileArea({}, m_system.ns(), area(), m_system.readCap(), m_session, capped(kCap)));
    EXPECT_FALSE(result.truncated);
    EXPECT_LE(m_session->counters().requests - before, kReconcileRequestBudget);
    std::set<std::string> pulled;
    for (const auto& e : result.remoteOnly) pulled.emplace(e.path()[2]);
    EXPECT_EQ(result.remoteOnly.size(), expected.size());
    EXPECT_EQ(pulled, expected);
}

// A server that lists paths by their length first: half of the names are a character longer,
// so the entry half way through its listing lies near the last of the shorter paths, almost at
// the end of the paths in order. The splits still halve the range, and the pull stays within a
// few requests for each listing it needs.
TEST_F(LanPullTest, PullsFromAServerListingShorterPathsFirst) {
    std::set<std::string> expected;
    for (int i = 0; i < kRemote; ++i) {
        // Spread over the paths in order whatever their length: "k" and three digits of a
        // permutation, with a trailing "x" on every other one.
        std::string named = "k" + std::to_string(100 + (i * 379) % kRemote);
        if (i % 2 == 1) named += "x";
        const auto e = testpeer::signedEntry(m_system, m_system.ss(), path_of({"n", named}),
                                             kTime + i, payloadOf(i, 1));
        putRemote(e, 1, i);
        expected.insert(named);
    }
    for (const bool wantInline : {false, true}) {
        SCOPED_TRACE(wantInline ? "streamed" : "paged");
        ReconcileOptions options;
        options.wantInlinePayloads = wantInline;
        const ReconcileResult result = runTask(reconcileArea(
            {}, m_system.ns(), area(), m_system.readCap(), m_session, capped(kCap), options));
        EXPECT_FALSE(result.truncated);
        std::multiset<std::string> pulled;
        for (const auto& e : result.remoteOnly) pulled.emplace(e.path()[1]);
        EXPECT_EQ(pulled, std::multiset<std::string>(expected.begin(), expected.end()));
        // Halving 600 entries down to listings of at most 100 takes 7 splits and 8 listings; a
        // split that takes a sliver off each time needs hundreds of requests.
        EXPECT_LE(result.requests, 64);
    }
}

// A wide area (every path of the subspace, not a prefix) past the cap on both sides of the dot
// paths ("-" < "." < "/" < "0"), which the server leaves out of such an area, pulled by a device
// whose list of the subspace holds its own ".graph" entries: they play no part, and the pull
// brings every entry of the area once, whole.
TEST_F(LanPullTest, PullsAWideAreaWholeBesideHiddenEntries) {
    std::vector<willow::WillowEntry> shown;
    std::vector<willow::WillowEntry> hidden;
    int i = 0;
    for (const std::string first : {"-", "0", "n"}) {
        for (int n = 0; n < 200; ++n, ++i) {
            const auto e =
                testpeer::signedEntry(m_system, m_system.ss(), path_of({first + name(i), "card"}),
                                      kTime + i, payloadOf(i, 1));
            putRemote(e, 1, i);
            shown.push_back(e.entry());
        }
    }
    for (int n = 0; n < 400; ++n, ++i) {
        const auto e = testpeer::signedEntry(m_system, m_system.ss(), path_of({".graph", name(i)}),
                                             kTime + i, payloadOf(i, 1));
        putRemote(e, 1, i);
        hidden.push_back(e.entry());
    }
    const auto keyed = [](const std::vector<willow::WillowEntry>& entries) {
        std::set<std::string> out;
        for (const auto& e : entries)
            out.insert(std::string(e.path()[0]) + "@" + e.payloadDigest().toHex());
        return out;
    };
    willow::Range3d wide;
    wide.subspace = willow::SubspaceRangeExact{m_system.ss()};
    const struct {
        const char* name;
        size_t held;  // the first entries of the area, already here
        bool sorted;
    } cases[] = {{"NoneHeld", 0, false}, {"SomeHeld", 99, false}, {"SomeHeldSortedList", 99, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<willow::WillowEntry> local(shown.begin(), shown.begin() + c.held);
        local.insert(local.end(), hidden.begin(), hidden.end());
        const ReconcileResult result =
            c.sorted ? runTask(reconcileSorted(SortedEntries::of(local), m_system.ns(), wide,
                                               m_system.readCap(), m_session, capped(kCap)))
                     : runTask(reconcileArea(local, m_system.ns(), wide, m_system.readCap(),
                                             m_session, capped(kCap)));
        EXPECT_FALSE(result.truncated);
        EXPECT_TRUE(result.localOnly.empty()) << result.localOnly.size();
        const std::vector<willow::WillowEntry> missing(shown.begin() + c.held, shown.end());
        EXPECT_EQ(result.remoteOnly.size(), missing.size());
        std::vector<willow::WillowEntry> pulled;
        for (const auto& e : result.remoteOnly) pulled.push_back(e);
        EXPECT_EQ(keyed(pulled), keyed(missing));
    }
}

// A cap of three entries needs more splits than the request budget allows: the work ends within
// it, truncated, the ranges still too large left, and what it did list came once each.
TEST_F(LanPullTest, TheBudgetEndsAPullThatCannotFinishTruncated) {
    const std::vector<willow::WillowEntry> remote = putMany();
    const int64_t before = m_session->counters().requests;
    const ReconcileResult result =
        runTask(reconcileArea({}, m_system.ns(), area(), m_system.readCap(), m_session, capped(3)));
    EXPECT_TRUE(result.truncated);
    EXPECT_EQ(result.requests, m_session->counters().requests - before);
    // Past the budget only ranges within the cap are listed, a request each.
    EXPECT_LE(result.requests, kReconcileRequestBudget + kRemote / 2);
    EXPECT_GT(result.remoteOnly.size(), 0u);
    EXPECT_LT(result.remoteOnly.size(), remote.size());
    EXPECT_EQ(pathsOf(result.remoteOnly).size(), result.remoteOnly.size());
    std::set<std::string> all = pathsOf(remote);
    for (const auto& key : pathsOf(result.remoteOnly)) EXPECT_TRUE(all.count(key)) << key;
}

// ---- Against a scripted peer ------------------------------------------------------------------

class ScriptedReconcileTest : public ::testing::Test {
protected:
    void SetUp() override { session = testpeer::scriptedSession(peer, m_system, m_clock); }

    std::vector<willow::WillowEntry> localEntries(int count) {
        std::vector<willow::WillowEntry> out;
        for (int i = 0; i < count; ++i) {
            out.push_back(testpeer::signedEntry(m_system, m_system.ss(), path_of({"n", name(i)}),
                                                kTime, payloadOf(i, 1))
                              .entry());
        }
        return out;
    }

    const TestSystem m_system = wtp::testpeer::makeTestSystem(22);
    FakeClock m_clock;
    std::shared_ptr<ScriptedPeer> peer = std::make_shared<ScriptedPeer>(wtp::WtpTransport::Kind::Http);
    std::shared_ptr<WtpSession> session;
};

// The halves' counts do not add up to the parent's (the server changed in between): the parent
// is listed instead of split further.
TEST_F(ScriptedReconcileTest, HalvesThatDoNotAddUpListTheParent) {
    const auto local = localEntries(600);
    willow::Id32 other{};
    other[0] = 1;
    int asked = 0;
    peer->answer = [&](const base::Bytes& sent) {
        const uint64_t id = *wtp::readRequestId(sent);
        ++asked;
        if (asked == 1) return std::vector<base::Bytes>{testpeer::responseGetManyMetadata(id, other, 600)};
        if (asked <= 3) return std::vector<base::Bytes>{testpeer::responseGetManyMetadata(id, other, 100)};
        return std::vector<base::Bytes>{testpeer::responseGetManyEntries(id, {})};
    };
    const ReconcileResult result = runTask(reconcileArea(
        local, m_system.ns(), willow::Range3d{}, m_system.readCap(), session, {&m_clock, {}, {}}));
    EXPECT_EQ(result.requests, 4);
    EXPECT_EQ(asked, 4);
    EXPECT_TRUE(result.remoteOnly.empty());
    EXPECT_EQ(result.localOnly.size(), 600u);
    // Nothing came back of the 600 the server counted.
    EXPECT_TRUE(result.truncated);
}

// The session closes while a task waits: the work stops truncated, asking nothing more.
TEST_F(ScriptedReconcileTest, ASessionThatClosesEndsTheWorkTruncated) {
    const auto local = localEntries(10);
    willow::Id32 other{};
    other[5] = 7;
    peer->answer = [&](const base::Bytes& sent) {
        return std::vector<base::Bytes>{
            testpeer::responseGetManyMetadata(*wtp::readRequestId(sent), other, 10)};
    };
    ReconcileOptions options;
    options.onProgress = [this](uint64_t, uint64_t) -> QCoro::Task<void> {
        co_await session->close();
    };
    const ReconcileResult result = runTask(reconcileArea(
        local, m_system.ns(), willow::Range3d{}, m_system.readCap(), session, {&m_clock, {}, {}},
        options));
    EXPECT_TRUE(result.truncated);
    EXPECT_EQ(result.requests, 1);
    EXPECT_EQ(peer->sent.size(), 1u);
}

}  // namespace
}  // namespace tambrel::sync

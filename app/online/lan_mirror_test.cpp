/*
 * Checks the LAN mirror in three stages: its free helper functions, its state machine on fakes,
 * and one pass over real loopback sockets. The state-machine tests build a mirror over a scripted
 * host, a recording pass runner and a hand-moved clock, so the mirror's timers fire only inside
 * clock.advance, and a pass with no gate ends within that call. A test sets the host's fields,
 * triggers the mirror, advances the clock and then reads what the host and the runner recorded.
 * Where a gate holds a pass halfway, the test has to resolve it and turn the Qt loop before
 * checking the outcome.
 */
#include "online/lan_mirror.h"

#include <gtest/gtest.h>

#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtNetwork/QTcpServer>
#include <map>

#include "core/async/shared_result.h"
#include "online/lan_discovery.h"
#include "sync/pass_side_sync_test_support.h"
#include "sync/wtp/wtp_errors.h"
#include "sync/wtp_peer_test_support.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"
#include "willow/willow_test_util.h"

namespace tambrel::online {
namespace {

using tambrel::testing::FakeClock;
using tambrel::testing::runTask;

// Different tags give different namespaces, which is what lets a test tell two systems apart:
// addressOf(1) is filled with 1 and 2, addressOf(7) with 7 and 8.
willow::WillowAddress addressOf(uint8_t tag) {
    willow::WillowAddress a{};
    a.namespaceId.fill(tag);
    a.subspaceId.fill(static_cast<uint8_t>(tag + 1));
    return a;
}

// ---- Targets and back-off -----------------------------------------------------------------------

TEST(LanMirrorTargets, OwnServerFirstThenSavedLanServersOnce) {
    const LanServerInfo own{41420, {"ws://192.168.1.3:41420/wtp"}, "me", "Desk", {}};
    // Each row exercises one rule: a blank name, a repeated URL, the default endpoint, one of this
    // device's own URLs, a name with spaces around it, and a loopback address.
    const std::vector<SyncEndpoint> saved{
        {"http://192.168.1.7:8080/wtp", std::string("  ")},
        {"http://192.168.1.7:8080/wtp", std::string("Again")},
        {defaultSyncEndpoint(nullptr), std::nullopt},
        {"ws://192.168.1.3:41420/wtp", std::string("Myself")},  // one of our own URLs
        {"ws://desk.local:1/wtp", std::string(" Attic ")},
        {"ws://127.0.0.1:9/wtp", std::nullopt},  // loopback saved by hand
    };
    // Our own server is reached over loopback on its port, not at the address it advertises. A
    // blank name falls back to the URL, the first of two equal URLs wins (so "Again" never shows),
    // and " Attic " is trimmed.
    EXPECT_EQ(lanMirrorTargets(own, saved),
              (std::vector<LanMirrorTarget>{
                  {"ws://127.0.0.1:41420/wtp", "This device", true},
                  {"http://192.168.1.7:8080/wtp", "http://192.168.1.7:8080/wtp", false},
                  {"ws://desk.local:1/wtp", "Attic", false}}));
    // Without a server of our own there is no "This device" entry, and the saved servers stand
    // alone.
    EXPECT_EQ(lanMirrorTargets(std::nullopt, {saved[0]}).size(), 1u);
    EXPECT_TRUE(lanMirrorTargets(std::nullopt, {}).empty());
}

TEST(LanMirrorBackoff, WaitsDoubleUpToTenMinutes) {
    const int64_t now = 1'000'000;
    LanTargetRecord record;
    record.state = LanTargetState::synced;
    record.successMs = 5;
    // The wait is one minute doubled per earlier failure and capped: the fifth would be 960'000
    // but stays at 600'000, and so does the sixth.
    const int64_t expected[] = {60'000, 120'000, 240'000, 480'000, 600'000, 600'000};
    for (int i = 0; i < 6; ++i) {
        // The record is fed back in, because the wait is worked out from the attempts it already
        // holds. The time stays fixed, so each retry time shows its wait directly.
        record = lanMirrorBackoff(record, "unreachable", now);
        EXPECT_EQ(record.attempts, i + 1) << i;
        EXPECT_EQ(record.retryAtMs, now + expected[i]) << i;
        EXPECT_EQ(record.successMs, 5) << i;  // the success before the failures is kept
        EXPECT_EQ(record.reason, "unreachable");
    }
}

// ---- Pictures and secrets beside a full exchange ----------------------------------------------

// Pushes count nothing as moved; `add` gives it a local entry.
class FakeSide final : public sync::testpeer::CountingSideSync {
public:
    FakeSide() { pushAnswer = 0; }
    // Entries differ only in their digest, since the ids, path and other fields are the same.
    // Every digest byte equals the tag, which makes the XOR in a fingerprint easy to work out by
    // hand.
    void add(uint8_t tag) {
        willow::Id32 id{};
        willow::Id32 digest{};
        digest.fill(tag);
        entries.push_back(willow::WillowEntry::create(id, id, willow::testing::path_of({"i", "p"}),
                                                      1, 1, willow::PayloadDigest(digest))
                              .value());
    }
};

// Pushing depends on the fingerprint and pulling on the history: a side is pushed when the local
// listing differs from the recorded one, and pulled when it was never pulled before or the pass
// saw new remote entries. Secrets follow the same two rules, but only for a system the user owns.
TEST(LanSideExchange, PushesOnlyChangesAndPullsOnlyWhatIsNew) {
    struct Case {
        const char* name;
        bool withSecrets;
        bool samePrint;  // the record holds today's fingerprint
        bool pulledBefore;
        bool sawNewRemote;
        int imagePushes, imagePulls, secretHookCalls, secretPulls;
        bool pulled;
    };
    // In "localChange" the old fingerprint differs and an earlier pull is on record, so both sides
    // push and neither pulls. "newRemoteEntries" is the reverse: the fingerprint matches and only
    // the pulls run.
    const Case cases[] = {
        {"firstExchange", true, false, false, false, 1, 1, 1, 1, true},
        {"nothingChanged", true, true, true, false, 0, 0, 0, 0, true},
        {"newRemoteEntries", true, true, true, true, 0, 1, 0, 1, true},
        {"localChange", true, false, true, false, 1, 0, 1, 0, true},
        {"notUserOwned", false, false, false, false, 1, 1, 0, 0, true},
    };
    for (const Case& c : cases) {
        FakeSide images;
        FakeSide secrets;
        images.add(3);
        secrets.add(5);
        int hookCalls = 0;
        // The sides are borrowed by pointer and the hook holds a reference to the counter, so all
        // three must outlive the exchange. They do, because runTask finishes it within this
        // iteration.
        LanSideSyncs sides{&images, &secrets,
                           [&hookCalls](willow::WillowAddress) -> QCoro::Task<int64_t> {
                               ++hookCalls;
                               co_return 1;
                           },
                           c.withSecrets};
        LanTargetRecord previous;
        previous.pulled = c.pulledBefore;
        // The expected fingerprint covers the secrets only when they travel. With digests of 3 and
        // 5 the XOR bytes are 6 and the count is 2; for "notUserOwned" the bytes are 3 and the
        // count is 1.
        std::vector<willow::WillowEntry> all = images.entries;
        if (c.withSecrets) all.insert(all.end(), secrets.entries.begin(), secrets.entries.end());
        // There are three starting points: a matching print, a stale one, and none at all for a
        // target that was never exchanged. Both of the last two must lead to a push.
        if (c.samePrint)
            previous.fingerprint = entryFingerprint(all);
        else if (c.pulledBefore)
            previous.fingerprint = OutgoingFingerprint{"old", 1};
        MirrorPullSummary pull;
        pull.sawNewRemote = c.sawNewRemote;
        const LanSideOutcome out =
            runTask(mirrorBlobsAndSecrets(sides, addressOf(1), previous, pull));
        EXPECT_EQ(images.pushes, c.imagePushes) << c.name;
        EXPECT_EQ(images.pulls, c.imagePulls) << c.name;
        EXPECT_EQ(hookCalls, c.secretHookCalls) << c.name;
        EXPECT_EQ(secrets.pushes, 0) << c.name;  // the hook pushes secrets
        EXPECT_EQ(secrets.pulls, c.secretPulls) << c.name;
        // True even for "nothingChanged", where no pull runs: an earlier pull recorded for the
        // target is carried over and not cleared.
        EXPECT_EQ(out.pulled, c.pulled) << c.name;
        // Today's fingerprint comes back whether or not anything was pushed, so the next exchange
        // has something to compare with.
        EXPECT_EQ(out.fingerprint, entryFingerprint(all)) << c.name;
    }
}

// XOR makes the result independent of the order of the entries: 0x0f and 0xf0 give 0xff in each of
// the 32 bytes. The count is needed beside it, because two equal digests cancel out and would
// otherwise look like an empty listing.
TEST(LanSideExchange, FingerprintIsTheXorOfDigestsAndTheCount) {
    FakeSide side;
    EXPECT_EQ(entryFingerprint({}), (OutgoingFingerprint{std::string(32, '\0'), 0}));
    side.add(0x0f);
    side.add(0xf0);
    EXPECT_EQ(entryFingerprint(side.entries), (OutgoingFingerprint{std::string(32, '\xff'), 2}));
}

TEST(SecretPush, RunsTheHookOnlyWhenTheListingChanged) {
    int calls = 0;
    SecretPushHook hook = [&calls](willow::WillowAddress) -> QCoro::Task<int64_t> {
        ++calls;
        co_return 2;
    };
    const OutgoingFingerprint now{"a", 1};
    // Equal fingerprints return 0 without running the hook, which the final count of two calls
    // confirms. A missing previous fingerprint counts as a change, and the hook's own result, 2,
    // is passed through.
    EXPECT_EQ(runTask(pushSecretsIfChanged(hook, addressOf(1), now, now)), 0);
    EXPECT_EQ(runTask(pushSecretsIfChanged(hook, addressOf(1), std::nullopt, now)), 2);
    EXPECT_EQ(runTask(pushSecretsIfChanged(hook, addressOf(1), OutgoingFingerprint{"b", 1}, now)),
              2);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(runTask(pushSecretsIfChanged({}, addressOf(1), std::nullopt, now)), 0);  // empty hook
}

// ---- The mode machine ---------------------------------------------------------------------------

class FakeHost final : public LanMirrorHost {
public:
    std::optional<willow::WillowAddress> activeAddress() const override { return active; }
    std::optional<int64_t> storeVersion(const willow::WillowAddress&) const override {
        // The same version is given for every address, so switching the active system does not by
        // itself look like a store change.
        return version;
    }
    bool mirrorBlocked(const willow::WillowAddress&) const override { return blocked; }
    std::optional<LanServerInfo> ownServer() const override { return own; }
    std::vector<SyncEndpoint> savedTargets() const override { return saved; }
    QCoro::Task<void> ensureOwnServerRunning() override {
        ++ownChecks;
        co_return;
    }
    QCoro::Task<bool> probeTarget(std::string url) override {
        // Noted before the answer is given, so probes of unreachable servers are listed too.
        probes.push_back(url);
        co_return !unreachable.contains(url);
    }
    QCoro::Task<std::shared_ptr<sync::wtp::WtpSession>> openSession(willow::WillowAddress,
                                                                    std::string url) override {
        sessions.push_back(url);
        // A null session is enough here because FakePass never touches it; the recorded URL is
        // what the tests look at.
        co_return std::shared_ptr<sync::wtp::WtpSession>();
    }
    QCoro::Task<void> finishSession(std::shared_ptr<sync::wtp::WtpSession>) override { co_return; }
    void storeChanged(const willow::WillowAddress&, bool) override {}

    std::optional<willow::WillowAddress> active = addressOf(1);
    std::optional<int64_t> version = 1;
    bool blocked = false;
    std::optional<LanServerInfo> own;
    // The order matters: with no server of our own, records()[0] is the Laptop and records()[1]
    // the Tablet throughout the tests below.
    std::vector<SyncEndpoint> saved{{"ws://10.0.0.2:41420/wtp", std::string("Laptop")},
                                    {"ws://10.0.0.3:41420/wtp", std::string("Tablet")}};
    std::set<std::string> unreachable;
    int ownChecks = 0;
    std::vector<std::string> probes;
    std::vector<std::string> sessions;
};

// Counts passes by kind; a gate, when set, holds each pass until the test opens it.
struct FakePass {
    // The runner keeps a pointer to this object, so a FakePass must stay in place for as long as a
    // mirror may still call it.
    MirrorPassRunner runner() {
        return [this](std::shared_ptr<sync::wtp::WtpSession>, willow::WillowAddress,
                      MirrorPassKind kind, MirrorPassCallbacks) -> QCoro::Task<MirrorPassReport> {
            // Recorded before the gate, so a held pass already counts as started.
            kinds.push_back(kind);
            if (gate) {
                // The local copy keeps the gate alive while the pass waits on it, since a test may
                // drop its own pointer in the meantime.
                auto held = gate;
                co_await *held;
            }
            // Thrown after the gate, in the form of a session failure, so the mirror has to
            // translate the text into a message for the target.
            if (fail) throw sync::wtp::WtpSessionException("transport closed: by peer");
            co_return MirrorPassReport{};
        };
    }
    std::vector<MirrorPassKind> kinds;
    std::shared_ptr<SharedResult<bool>> gate;
    bool fail = false;
};

// Turns the real Qt loop once so that work already queued on it can run. The fake clock does not
// do this, as it moves only the mirror's timers.
void settle() {
    QEventLoop loop;
    QTimer::singleShot(0, &loop, &QEventLoop::quit);
    loop.exec();
}

class LanMirrorModes : public ::testing::Test {
protected:
    LanMirrorModes() : mirror(host, clock, pass.runner()) {}

    FakeHost host;
    FakePass pass;
    FakeClock clock;
    // Declared last on purpose: members are built in order and destroyed in reverse, so the host,
    // runner and clock exist before the mirror and outlive it.
    LanMirror mirror;
};

// Each save restarts a two-second wait. The saves fall at 0, 1500 and 3000 ms, so the pass is due
// at 5000: nothing has run at 4999, and one more millisecond starts it.
TEST_F(LanMirrorModes, BurstOfSavesIsOnePassAfterTheLast) {
    mirror.onGraphSaved();
    clock.advance(1500);
    mirror.onGraphSaved();
    clock.advance(1500);
    mirror.onGraphSaved();
    clock.advance(1999);
    EXPECT_TRUE(pass.kinds.empty());
    clock.advance(1);
    // The first pass is a full exchange (the mirror starts dirty), one per target.
    EXPECT_EQ(pass.kinds,
              (std::vector<MirrorPassKind>{MirrorPassKind::lanFull, MirrorPassKind::lanFull}));
    EXPECT_EQ(mirror.mode().kind, LanMirrorModeKind::idle);
    // The finished pass has to arm the timer again, or the periodic passes would never begin.
    EXPECT_TRUE(mirror.timerArmed());
}

// Every minute's pass asks each target, whether or not the store changed here: what another
// device wrote is learnt only by asking. A pass set off by a save elsewhere skips an unchanged
// store.
TEST_F(LanMirrorModes, PeriodicPassesAskEveryTargetAndExchangeFullyFromTheFifthTick) {
    struct Step {
        int64_t advanceMs;
        std::optional<int64_t> version;
        size_t sessions;  // sessions opened so far
        std::optional<MirrorPassKind> lastKind;
    };
    const Step steps[] = {
        {2000, 1, 2, MirrorPassKind::lanFull},      // the first pass
        {60'000, 1, 4, MirrorPassKind::lanQuick},   // tick 1: nothing changed here, still asks
        {60'000, 2, 6, MirrorPassKind::lanQuick},   // tick 2: the store changed
        {60'000, 2, 8, MirrorPassKind::lanQuick},   // tick 3
        {60'000, 2, 10, MirrorPassKind::lanQuick},  // tick 4
        {60'000, 2, 12, MirrorPassKind::lanFull},   // tick 5: full from now on
        {60'000, 2, 14, MirrorPassKind::lanFull},   // tick 6
    };
    mirror.onGraphSaved();
    int i = 0;
    for (const Step& s : steps) {
        // Set before the clock moves, so the pass that fires in this step sees the new version.
        host.version = s.version;
        const size_t kindsBefore = pass.kinds.size();
        clock.advance(s.advanceMs);
        EXPECT_EQ(host.sessions.size(), s.sessions) << "step " << i;
        if (s.lastKind) {
            ASSERT_GT(pass.kinds.size(), kindsBefore) << "step " << i;
            EXPECT_EQ(pass.kinds.back(), *s.lastKind) << "step " << i;
        } else {
            EXPECT_EQ(pass.kinds.size(), kindsBefore) << "step " << i;
        }
        ++i;
    }
    // Seven passes but six ticks: the first pass came from a save, and only the periodic ones are
    // counted.
    EXPECT_EQ(mirror.mode().ticks, 6);
    // Tick 7 is full (the mode is dirty from the fifth tick on); a save elsewhere on the device
    // with this store unchanged since opens nothing.
    clock.advance(60'000);
    ASSERT_EQ(host.sessions.size(), 16u);
    mirror.onGraphSaved();
    clock.advance(2000);
    EXPECT_EQ(host.sessions.size(), 16u);
}

TEST_F(LanMirrorModes, FailedTargetBacksOffAndOthersGoOn) {
    host.unreachable = {"ws://10.0.0.2:41420/wtp"};
    // A delay of 0 still waits for the clock, so advance(0) is what runs the pass.
    mirror.schedule(0);
    clock.advance(0);
    auto records = mirror.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].state, LanTargetState::failed);
    EXPECT_EQ(records[0].reason, "unreachable");
    EXPECT_EQ(records[0].retryAtMs, clock.nowMs() + 60'000);
    EXPECT_EQ(records[1].state, LanTargetState::synced);
    EXPECT_EQ(host.sessions, std::vector<std::string>{"ws://10.0.0.3:41420/wtp"});
    EXPECT_EQ(mirror.status().others,
              (std::vector<LanMirrorStatusEntry>{{"Laptop", "unreachable"}, {"Tablet", {}}}));

    // Before its retry time the failed target is not even probed.
    host.version = 2;
    // A changed store and a dirty mark give the mirror every reason to visit both servers, so only
    // the retry time can be keeping the Laptop out.
    host.probes.clear();
    mirror.markDirty();
    mirror.schedule(0);
    clock.advance(0);
    EXPECT_EQ(host.probes, std::vector<std::string>{"ws://10.0.0.3:41420/wtp"});

    // The periodic pass a minute later tries it again; a second failure waits two minutes.
    host.probes.clear();
    // This lands exactly on the retry time, which shows that a target is due at that moment and
    // not just after it.
    clock.advance(60'000);
    EXPECT_EQ(host.probes.front(), "ws://10.0.0.2:41420/wtp");
    EXPECT_EQ(mirror.records()[0].attempts, 2);
    EXPECT_EQ(mirror.records()[0].retryAtMs, clock.nowMs() + 120'000);
}

TEST_F(LanMirrorModes, PassFailureMapsToTheTargetsMessage) {
    pass.fail = true;
    mirror.schedule(0);
    clock.advance(0);
    ASSERT_EQ(mirror.records().size(), 2u);
    // The runner's "transport closed: by peer" reaches the user as this shorter text; both targets
    // have a record, so the first failure did not end the pass.
    EXPECT_EQ(mirror.records()[0].reason, "connection closed");
    EXPECT_EQ(mirror.mode().kind, LanMirrorModeKind::idle);  // the pass itself went on
}

TEST_F(LanMirrorModes, BackgroundDuringAPassStopsItAndForegroundResets) {
    // The Tablet, second in line, is the one that fails. That leaves the Laptop reachable, so the
    // later pass can be held inside it before the Tablet's turn.
    host.unreachable = {"ws://10.0.0.3:41420/wtp"};
    mirror.schedule(0);
    clock.advance(0);
    ASSERT_EQ(mirror.records()[1].state, LanTargetState::failed);

    // With a pass every minute and the doubling waits, failures would fall at 0, 60, 180 and 420
    // seconds. The check below asks only for more than one, enough to show the reset later.
    clock.advance(600'000);  // periodic passes; the second target keeps failing
    ASSERT_GT(mirror.records()[1].attempts, 1);
    pass.gate = std::make_shared<SharedResult<bool>>();  // hold the next pass in the first target
    mirror.markDirty();
    mirror.schedule(0);
    clock.advance(0);
    ASSERT_EQ(mirror.mode().kind, LanMirrorModeKind::running);
    // The Laptop's probe is already in this count, so any growth would mean that the pass went on
    // to the Tablet.
    const size_t probesBefore = host.probes.size();
    mirror.onBackground();
    // The mode changes at once, although the held pass has not finished yet.
    EXPECT_EQ(mirror.mode().kind, LanMirrorModeKind::paused);
    mirror.onGraphSaved();  // nothing is scheduled while paused
    pass.gate->resolve(true);
    pass.gate.reset();
    settle();
    EXPECT_EQ(host.probes.size(), probesBefore);  // stopped before the next target
    // A pass that ends while paused must neither arm the timer nor move the mode back to idle.
    EXPECT_FALSE(mirror.timerArmed());
    EXPECT_EQ(mirror.mode().kind, LanMirrorModeKind::paused);

    mirror.onForeground();
    settle();
    EXPECT_EQ(mirror.mode().kind, LanMirrorModeKind::idle);
    EXPECT_TRUE(mirror.mode().dirty);
    // Coming to the foreground clears the attempts and the retry time, so a server that was
    // backing off gets a new chance, while its last reason stays visible until the next try.
    EXPECT_EQ(mirror.records()[1].attempts, 0);
    EXPECT_FALSE(mirror.records()[1].retryAtMs);
    EXPECT_EQ(mirror.records()[1].reason, "unreachable");  // kept
    pass.kinds.clear();
    // The first pass after returning waits three seconds, not the two of a save, and is a full
    // exchange because the mirror was marked dirty.
    clock.advance(2999);
    EXPECT_TRUE(pass.kinds.empty());
    clock.advance(1);
    ASSERT_FALSE(pass.kinds.empty());
    EXPECT_EQ(pass.kinds.front(), MirrorPassKind::lanFull);
    EXPECT_EQ(mirror.records()[1].attempts, 1);  // tried again at once, failed afresh
}

// Two passes must never overlap. A timer that fires while one is running only leaves a rerun
// request, and the two-second wait for that rerun starts when the running pass ends.
TEST_F(LanMirrorModes, TriggerDuringAPassRerunsTwoSecondsAfterIt) {
    pass.gate = std::make_shared<SharedResult<bool>>();
    mirror.schedule(0);
    clock.advance(0);
    ASSERT_EQ(mirror.mode().kind, LanMirrorModeKind::running);
    mirror.onGraphSaved();
    clock.advance(2000);  // fires during the pass: only a rerun request
    EXPECT_TRUE(mirror.mode().rerun);
    auto gate = pass.gate;
    // The gate is removed from the runner before it is resolved, so the pass to the second target
    // finds none and runs through.
    pass.gate.reset();
    gate->resolve(true);
    settle();
    EXPECT_EQ(mirror.mode().kind, LanMirrorModeKind::idle);
    const size_t before = pass.kinds.size();
    // A new version gives the rerun a changed store, so it cannot be skipped as having nothing to
    // send.
    host.version = 5;
    clock.advance(1999);
    EXPECT_EQ(pass.kinds.size(), before);
    clock.advance(1);
    EXPECT_GT(pass.kinds.size(), before);
}

TEST_F(LanMirrorModes, SwitchingSystemsDuringAPassDropsItsResults) {
    pass.gate = std::make_shared<SharedResult<bool>>();
    mirror.schedule(0);
    clock.advance(0);
    // The second target has no record yet, since records appear as the pass reaches each target
    // and this one is held in the first.
    ASSERT_EQ(mirror.records().size(), 1u);  // the first target's fresh record
    host.active = addressOf(7);
    mirror.onActiveSystemChanged();
    // The records shown belong to the active system, so the switch empties the list at once, even
    // with a pass for the old system still under way.
    EXPECT_TRUE(mirror.records().empty());
    auto gate = pass.gate;
    pass.gate.reset();
    gate->resolve(true);
    settle();
    // The second target ran on under the pass that had started; the first result was dropped.
    for (const auto& r : mirror.records()) EXPECT_NE(r.url, "ws://10.0.0.2:41420/wtp");
}

// Either condition keeps the pass from opening a session: a restore or import that blocks
// mirroring, or a system with no store version to compare.
TEST_F(LanMirrorModes, BlockedOrStorelessSystemsAreSkipped) {
    struct Case {
        const char* name;
        bool blocked;
        std::optional<int64_t> version;
    };
    const Case cases[] = {{"restoreOrImport", true, 1}, {"noStore", false, std::nullopt}};
    for (const Case& c : cases) {
        host.blocked = c.blocked;
        host.version = c.version;
        host.sessions.clear();
        mirror.schedule(0);
        clock.advance(0);
        EXPECT_TRUE(host.sessions.empty()) << c.name;
    }
}

TEST_F(LanMirrorModes, OwnServerIsCheckedAndMirroredWithoutAProbe) {
    // The advertised URL is deliberately the same as the saved Laptop's, so the device would be
    // mirrored twice if the two were not matched.
    host.own = LanServerInfo{41420, {"ws://10.0.0.2:41420/wtp"}, "me", "Desk", {}};
    mirror.schedule(0);
    clock.advance(0);
    EXPECT_EQ(host.ownChecks, 1);
    // The saved server that is one of our own URLs is left out.
    EXPECT_EQ(host.sessions,
              (std::vector<std::string>{"ws://127.0.0.1:41420/wtp", "ws://10.0.0.3:41420/wtp"}));
    // Our own server is missing here: it was checked through ensureOwnServerRunning instead, and
    // only the saved server needs a health probe.
    EXPECT_EQ(host.probes, std::vector<std::string>{"ws://10.0.0.3:41420/wtp"});
    ASSERT_TRUE(mirror.status().local);
    EXPECT_EQ(mirror.status().local->label, "This device");
}

TEST_F(LanMirrorModes, DisposedMirrorRunsNothing) {
    mirror.onGraphSaved();
    mirror.dispose();
    // Long enough for both the pending two-second save and a periodic pass to have fired, had
    // dispose left a timer running.
    clock.advance(120'000);
    EXPECT_TRUE(pass.kinds.empty());
    EXPECT_EQ(mirror.mode().kind, LanMirrorModeKind::stopped);
    // Stopped is final: unlike a paused mirror, a disposed one does not resume when the app
    // returns to the foreground.
    mirror.onForeground();
    EXPECT_EQ(mirror.mode().kind, LanMirrorModeKind::stopped);
}

// ---- A pass to our own LAN server on loopback ---------------------------------------------------

class LanMirrorLoopback : public sync::testpeer::WtpPeerFixture<int> {
protected:
    LanMirrorLoopback() : WtpPeerFixture(31) {}
};

// The host of a real mirror: sessions to our native server over WebSocket; the LAN addresses
// of saved servers are answered by loopback ports (`probeAt`), so no probe leaves the machine.
class LoopbackHost final : public LanMirrorHost {
public:
    // Sessions come from a callback, so this host needs to know nothing about the peer fixture
    // that opens them.
    explicit LoopbackHost(std::function<std::shared_ptr<sync::wtp::WtpSession>()> open)
        : m_open(std::move(open)) {}
    std::optional<willow::WillowAddress> activeAddress() const override { return address; }
    std::optional<int64_t> storeVersion(const willow::WillowAddress&) const override { return 1; }
    bool mirrorBlocked(const willow::WillowAddress&) const override { return false; }
    std::optional<LanServerInfo> ownServer() const override { return own; }
    std::vector<SyncEndpoint> savedTargets() const override { return saved; }
    QCoro::Task<void> ensureOwnServerRunning() override { co_return; }
    QCoro::Task<bool> probeTarget(std::string url) override {
        PlatformHttpClient http;
        // The client lives in this coroutine's frame, so it outlasts the request. A URL without an
        // entry in probeAt makes at() throw, which keeps a forgotten mapping from turning into a
        // real LAN request.
        auto probing = probeUrlHealth(http, probeAt.at(url));
        co_return co_await std::move(probing);
    }
    QCoro::Task<std::shared_ptr<sync::wtp::WtpSession>> openSession(willow::WillowAddress,
                                                                    std::string url) override {
        opened.push_back(url);
        co_return m_open();
    }
    // Unlike FakeHost, this one needs a real session, because it is closed here. Taking the
    // pointer by value keeps the session alive until the close has completed.
    QCoro::Task<void> finishSession(std::shared_ptr<sync::wtp::WtpSession> session) override {
        ++finished;
        auto closing = session->close();
        co_await std::move(closing);
    }
    void storeChanged(const willow::WillowAddress&, bool) override {}

    willow::WillowAddress address{};
    std::optional<LanServerInfo> own;
    std::vector<SyncEndpoint> saved;
    std::map<std::string, std::string> probeAt;
    std::vector<std::string> opened;
    int finished = 0;

private:
    std::function<std::shared_ptr<sync::wtp::WtpSession>()> m_open;
};

TEST_P(LanMirrorLoopback, MirrorsToOurServerAndMarksADeadOneUnreachable) {
    // Listening on port 0 lets the system pick a free port; closing the socket again leaves a
    // known port number with nobody listening, so the probe fails without a fixed number in the
    // test.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const std::string deadPort = std::to_string(closed.serverPort());
    closed.close();

    LoopbackHost host([this] { return open(sync::testpeer::Carrier::WebSocket); });
    host.address = m_system.address();
    // The list of advertised URLs is empty, as the port alone is enough to build the loopback URL.
    host.own = LanServerInfo{m_port, {}, "me", "Test device", {}};
    host.saved = {{"ws://10.0.0.9:41420/wtp", std::string("Attic")}};
    host.probeAt = {{"ws://10.0.0.9:41420/wtp", "ws://127.0.0.1:" + deadPort + "/wtp"}};
    int accepted = 0;
    MirrorPassRunner runner =
        [this, &accepted](std::shared_ptr<sync::wtp::WtpSession> session, willow::WillowAddress,
                          MirrorPassKind, MirrorPassCallbacks) -> QCoro::Task<MirrorPassReport> {
        // One small signed entry is written through the session, so a Yay reply proves that the
        // mirror handed over a session that works from end to end.
        const base::Bytes payload{1, 2, 3};
        auto entry = sync::testpeer::signedEntry(m_system, m_system.ss(),
                                                 willow::testing::path_of({"n", "card"}),
                                                 1'700'000'000'000'000, payload);
        sync::wtp::WtpPutRequest request{entry, m_system.writeCap(), 0, payload};
        auto putting = session->putOne(std::move(request));
        auto reply = co_await std::move(putting);
        if (reply.status == sync::wtp::WtpResponsePutStatus::Yay) ++accepted;
        // The 1 matches the version the host reports for its store, and the record is checked for
        // it below as syncedVersion.
        co_return MirrorPassReport{MirrorPullSummary{}, int64_t{1}, std::nullopt};
    };
    FakeClock clock;
    LanMirror mirror(host, clock, runner);
    // Started directly, without the mirror's timer, so the fake clock never has to move. The
    // sockets are real, however, and runTask is what waits for them.
    auto pass = mirror.runPass();
    runTask(std::move(pass));

    EXPECT_EQ(accepted, 1);
    const std::string own = "ws://127.0.0.1:" + std::to_string(m_port) + "/wtp";
    EXPECT_EQ(host.opened, std::vector<std::string>{own});  // no session to the dead one
    // Equal to the number of sessions opened: the one session is finished once, and the dead
    // server, which never got one, adds nothing.
    EXPECT_EQ(host.finished, 1);
    const auto records = mirror.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].state, LanTargetState::synced);
    EXPECT_EQ(records[0].syncedVersion, 1);
    EXPECT_EQ(records[1].state, LanTargetState::failed);
    EXPECT_EQ(mirror.status(), (LanMirrorStatus{LanMirrorStatusEntry{"This device", std::nullopt},
                                                {{"Attic", std::string("unreachable")}}}));
}

// A TEST_P body runs only when instantiated. The single value gives one run, and the test never
// reads it: it names the WebSocket carrier itself.
INSTANTIATE_TEST_SUITE_P(Carriers, LanMirrorLoopback, ::testing::Values(0));

}  // namespace
}  // namespace tambrel::online

/*
 * Tests the restore in two layers. The first drives the pull loop, runRestorePass, against the
 * fixture's LAN server: a fake gate hands out tokens, seams replace opening a session or pulling
 * from it, and waits run on a fake clock. The second drives restoreFromServer on a device that
 * already has two systems, with the loop replaced by a scripted runner, so identity, activation,
 * saving and clean-up are seen apart from the network. There a test fills a RestoreRequest, the
 * fixture's restore() records the messages, and the checks compare the registry and, in several
 * tests, the files on disk with what was there before.
 */
#include "online/server_restore.h"

#include <gtest/gtest.h>

#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>
#include <memory>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/net/http_client.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/testing/fake_envelope_vault.h"
#include "core/testing/fake_online_server.h"
#include "graph/willow_keystore_interface.h"
#include "history/boot_migration.h"
#include "keys/envelope_cloud_vault.h"
#include "keys/keys_providers.h"
#include "keys/passkey_channel.h"
#include "keys/recovery_phrase.h"
#include "keys/restore_vault_scope.h"
#include "keys/secure_random.h"
#include "keys/test_support.h"
#include "keys/willow_keystore.h"
#include "online/lan_mirror.h"
#include "online/online_pass_test_support.h"
#include "online/sync_endpoints.h"
#include "online/sync_scheduler.h"
#include "persistence/graph_persistence.h"
#include "persistence/graph_persistence_provider.h"
#include "sync/entry_sync_test_support.h"
#include "sync/path_encryption.h"
#include "sync/sealed_payload.h"
#include "sync/wtp_peer_test_support.h"
#include "systems/fresh_local_system.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"
#include "testing/temp_home.h"

namespace tambrel::online {
namespace {

using sync::testpeer::Device;
using tambrel::testing::FakeHttpAnswer;
using tambrel::testing::FakeHttpRequest;
using tambrel::testing::FakeOnlineServer;
using tambrel::testing::runTask;

// What a message told, without its action.
struct Told {
    RestoreOutcome outcome = RestoreOutcome::Said;
    std::string label{};
    std::string text{};
    int64_t count = 0;
    int64_t listed = 0;
    std::map<std::string, int64_t> failuresByKind{};
    // Compares each field, so a field left out of a braced expectation is still checked against
    // its default. Expecting {NotListed, "Tambrel Online"} also demands an empty text, a count and
    // listed of 0, and no failures by kind.
    bool operator==(const Told&) const = default;
};
// Leaves out the action, its label and vaultCheck, so that messages can be compared by value.
// Tests that need those read them from the fixture's `last`.
Told told(const RestoreMessage& m) {
    return {m.outcome, m.label, m.text, m.count, m.listed, m.failuresByKind};
}

// ---- The pull loop against our LAN server, the gate answered by the fake online service ------

class RestorePassTest : public sync::testpeer::WtpPeerFixture<int> {
protected:
    // The 43 given to the fixture is also the first argument of both devices below. Keep the three
    // equal when changing it, since the restoring device is to find what the original one pushed.
    RestorePassTest() : WtpPeerFixture(43) {}
    void SetUp() override {
        // The push below connects to the LAN server at m_port, so the base fixture is set up
        // before it.
        WtpPeerFixture::SetUp();
        // The backup: five members pushed by the first device.
        sync::testpeer::addMembers(*original.store, 5);
        (void)runTask(runOnlineEntryPass(original.address(), original.store, lanEndpoint(),
                                         contextFor(original)));
        // Answers the two requests made before a session is opened: the challenge is the same 32
        // bytes each time, while each bind gives out a new token. A token therefore shows which
        // bind it came from.
        gate.setHttpHandler([this](const FakeHttpRequest& request) {
            FakeHttpAnswer reply;
            if (request.target == "/v1/challenge") {
                reply.body = QByteArray::fromStdString(
                    R"({"challenge":")" + base64UrlNoPad(base::Bytes(32, 9)) + R"("})");
            } else if (request.target == "/v1/bind") {
                // Counted before the reply is built, so the first token is tk-1, the one the
                // clean-attempt test looks for in its session URL.
                ++tokens;
                reply.body = QByteArray::fromStdString(R"({"token":"tk-)" + std::to_string(tokens) +
                                                       R"(","exp":)" +
                                                       std::to_string(4'000'000'000LL) + "}");
            } else {
                reply.status = 404;
            }
            return reply;
        });
    }

    // Contexts of both devices share the one m_diagnostics. Tests therefore compare the number of
    // records before and after a pass, not the total, which may include records of the push in
    // SetUp.
    OnlinePassContext contextFor(const Device& device) {
        OnlinePassContext c =
            online::testing::passContextFor(device, http, m_native, *m_diagnostics);
        return c;
    }
    [[nodiscard]] std::string lanEndpoint() const {
        return "ws://127.0.0.1:" + std::to_string(m_port) + "/wtp";
    }
    // The sessions go to our LAN server; the URL the loop asked for (with its token) is kept.
    RestoreSeams seamsFor(const OnlinePassContext& c) {
        RestoreSeams seams;
        // Keeps a reference to the caller's context, not a copy. The context has to be a named
        // variable that outlives the seams and the pass using them; a temporary passed to seamsFor
        // would be gone by the time a session is opened.
        seams.open = [this, &c](
                         willow::WillowAddress address,
                         std::string url) -> QCoro::Task<std::shared_ptr<sync::wtp::WtpSession>> {
            sessionUrls.push_back(url);
            co_return co_await sync::wtp::openWtpSession(address, c.subspaceSigner, lanEndpoint(),
                                                         c.session);
        };
        return seams;
    }
    // Ends at once, noting the length and moving the fake clock on by it. A pass with long waits
    // then takes no real time, and the clock's advance equals the sum of the waits.
    RestoreWait fakeWait() {
        return [this](int64_t ms) -> QCoro::Task<void> {
            waits.push_back(ms);
            clock.advance(ms);
            co_return;
        };
    }

    Device original = sync::testpeer::makeDevice(43, 70);
    // Differs from the original device in the second argument only, and gets no members in SetUp.
    // Members found in its store after a pass came through that pass.
    Device restoring = sync::testpeer::makeDevice(43, 71);
    PlatformHttpClient http;
    FakeOnlineServer gate;
    int tokens = 0;
    // Gets one entry for each call that reaches the open function of seamsFor, which makes its
    // size the number of sessions asked for.
    std::vector<std::string> sessionUrls;
    std::vector<int64_t> waits;
    tambrel::testing::FakeClock clock;
};

// Only the open seam is replaced, so here the loop's own pull fetches the five members over a LAN
// session.
TEST_F(RestorePassTest, OneCleanAttemptBringsTheBackupWithTheGatesToken) {
    const OnlinePassContext c = contextFor(restoring);
    std::vector<RestoreProgress> progress;
    // Taken after SetUp has pushed the backup, so the difference below belongs to the restore
    // alone.
    const size_t recordsBefore = m_diagnostics->records().size();
    const RestoreResult result = runTask(runRestorePass(
        restoring.address(), fakeWait(), c,
        [&](const RestoreProgress& p) { progress.push_back(p); }, gate.wsUrl("/wtp"),
        restoring.store, seamsFor(c)));
    EXPECT_TRUE(result.complete);
    EXPECT_EQ(result.attempts, 1);
    EXPECT_EQ(result.applied, 5);
    EXPECT_EQ(result.notDownloaded, 0);
    EXPECT_EQ(restoring.store->nodesOfType(graph::NodeType::Member).size(), 5u);
    ASSERT_EQ(sessionUrls.size(), 1u);
    // The loop appends the token to the URL it was given. The number 1 also shows that one bind
    // was enough.
    EXPECT_EQ(sessionUrls[0], gate.wsUrl("/wtp") + "?token=tk-1");
    EXPECT_TRUE(waits.empty());
    EXPECT_EQ(m_diagnostics->records().size(), recordsBefore + 1);  // the session was finished
    // The loop below makes no comparison when the list is empty, so without this check a pass that
    // reported no progress would go through.
    ASSERT_FALSE(progress.empty());
    // Progress may stand still between two reports but may not go back.
    for (size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i].done, progress[i - 1].done);
}

// A peer that drops the session in the first five attempts: the sixth gets the rest, the waits
// grow on the fake clock, applied adds up and every session is finished.
TEST_F(RestorePassTest, DroppedSessionsAreRetriedSixTimesWithGrowingWaits) {
    const OnlinePassContext c = contextFor(restoring);
    // Keeps the normal open and replaces only the pull, so each attempt still gets a token from
    // the gate and a session with the LAN server.
    RestoreSeams seams = seamsFor(c);
    int pulls = 0;
    seams.pull = [&](std::shared_ptr<sync::wtp::WtpSession>, willow::WillowAddress,
                     sync::StorePtr store, sync::CountProgress) -> QCoro::Task<SyncPullResult> {
        ++pulls;
        SyncPullResult lost;
        if (pulls < 6) {
            // The peer hands one card, then drops the session.
            const std::string id = "dropped" + std::to_string(pulls);
            // The card is written to the store as well as named in changedNodeIds, as it would be
            // when a session breaks after delivering part of the listing.
            store->upsertNode(graph::GraphNode(id, graph::NodeType::Member, Json{{"name", id}}));
            lost.legacy.wanted = 10;
            lost.legacy.changedNodeIds = {id};
            // This flag makes the loop try again. The result is returned, not thrown, so what
            // arrived before the drop still counts.
            lost.legacy.sessionLost = true;
            co_return lost;
        }
        // The sixth pull fetches both cards it wanted, with no failure and the session kept, which
        // makes the whole pass complete although five attempts before it were lost.
        lost.legacy.wanted = 2;
        lost.legacy.fetched = 2;
        lost.legacy.changedNodeIds = {"a", "b"};
        co_return lost;
    };
    const size_t recordsBefore = m_diagnostics->records().size();
    const int64_t startMs = clock.nowMs();
    const RestoreResult result = runTask(runRestorePass(
        restoring.address(), fakeWait(), c, {}, gate.wsUrl("/wtp"), restoring.store, seams));
    EXPECT_TRUE(result.complete);
    EXPECT_EQ(result.attempts, 6);
    // One changed id from each of the five lost attempts, dropped1 to dropped5, plus "a" and "b"
    // from the sixth. The ids all differ. "a" and "b" are never written to the store, so the
    // number comes from the reported ids and not from counting nodes.
    EXPECT_EQ(result.applied, 5 + 2);
    EXPECT_EQ(result.listed, 10);  // from the first attempt
    // Six attempts have five gaps between them: no wait comes before the first attempt or after
    // the last.
    EXPECT_EQ(waits, (std::vector<int64_t>{2000, 5000, 10'000, 20'000, 30'000}));
    // 2000 + 5000 + 10,000 + 20,000 + 30,000 = 67,000. The fake clock moves only through fakeWait
    // here, so nothing else may add to it.
    EXPECT_EQ(clock.nowMs() - startMs, 67'000);
    EXPECT_EQ(sessionUrls.size(), 6u);
    // One record for each session, the five dropped ones included.
    EXPECT_EQ(m_diagnostics->records().size(), recordsBefore + 6);
}

// How the loop ends when an attempt does not bring everything.
TEST_F(RestorePassTest, FailuresAndIncompleteListings) {
    struct Case {
        const char* name;
        bool firstOpenFails;  // the first attempt cannot open a session
        bool laterOpensFail;  // after a lost first attempt, every reconnect fails
        bool truncatedOnly;   // the first attempt is short but kept its session
        int attempts;
        // True when the pass lets the SocketError out. There is then no RestoreResult, and the row
        // checks the exception and the missing waits instead of the counts.
        bool throws;
    };
    const std::vector<Case> cases = {
        {"first attempt fails: no retry", true, false, false, 1, true},
        {"reconnects fail: retried, incomplete", false, true, false, 6, false},
        {"short listing on a kept session: no retry", false, false, true, 1, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The list belongs to the fixture and would carry waits from one row into the next. The
        // restoring store is shared too, but the scripted pull below writes nothing to it.
        waits.clear();
        const OnlinePassContext c = contextFor(restoring);
        RestoreSeams seams = seamsFor(c);
        int opens = 0;
        // Copied before seams.open is replaced and then captured by value. A wrapper that called
        // seams.open itself would call itself without end.
        auto normalOpen = seams.open;
        seams.open = [&, normalOpen](
                         willow::WillowAddress a,
                         std::string url) -> QCoro::Task<std::shared_ptr<sync::wtp::WtpSession>> {
            ++opens;
            // In the first row open 1 throws and ends the pass. In the second row open 1 succeeds
            // and opens 2 to 6 throw; each of these still counts as an attempt, which gives the
            // expected 6.
            if ((k.firstOpenFails && opens == 1) || (k.laterOpensFail && opens > 1))
                throw SocketError("connection refused");
            co_return co_await normalOpen(a, std::move(url));
        };
        seams.pull = [&](std::shared_ptr<sync::wtp::WtpSession>, willow::WillowAddress,
                         sync::StorePtr, sync::CountProgress) -> QCoro::Task<SyncPullResult> {
            SyncPullResult r;
            r.legacy.wanted = 4;
            // Three cards fetched but only two ids changed, so the test can tell which number the
            // result follows: notDownloaded is 4 - 2 = 2, not 4 - 3 = 1.
            r.legacy.fetched = 3;
            r.legacy.failed = 1;
            r.legacy.failures = {{"fetch", 1}};
            r.legacy.changedNodeIds = {"x", "y"};
            // The third row keeps its session and is only truncated. It ends after one attempt,
            // since reconnecting is the answer to a lost session and not to a short listing.
            r.legacy.sessionLost = !k.truncatedOnly;
            r.legacy.truncated = k.truncatedOnly;
            co_return r;
        };
        if (k.throws) {
            EXPECT_THROW((void)runTask(runRestorePass(restoring.address(), fakeWait(), c, {},
                                                      gate.wsUrl("/wtp"), restoring.store, seams)),
                         SocketError);
            // An error on the first open goes straight to the caller, with no wait and so no
            // second try. Only after a session has once been open are later connection errors
            // absorbed.
            EXPECT_TRUE(waits.empty());
            continue;
        }
        const RestoreResult result = runTask(runRestorePass(
            restoring.address(), fakeWait(), c, {}, gate.wsUrl("/wtp"), restoring.store, seams));
        EXPECT_FALSE(result.complete);
        EXPECT_EQ(result.attempts, k.attempts);
        EXPECT_EQ(result.listed, 4);
        EXPECT_EQ(result.notDownloaded, 2);  // 4 listed, 2 applied
        // One failure even in the row with six attempts, because there only the first attempt gets
        // as far as the pull.
        EXPECT_EQ(result.failuresByKind, (std::map<std::string, int64_t>{{"fetch", 1}}));
        // The message takes its count from notDownloaded and its listed from the result: 2 of 4. A
        // pass whose listed cards all arrived, yet is incomplete, is told as NotListed instead;
        // the failure table further down has that row.
        const RestoreMessage message = incompleteRestoreMessage(result, "Tambrel Online");
        EXPECT_EQ(
            told(message),
            (Told{RestoreOutcome::NotDownloaded, "Tambrel Online", "", 2, 4, {{"fetch", 1}}}));
    }
}

// The mark has to be there while the pull runs and be gone afterwards even though the pass ends in
// an exception. A mark left behind would keep the namespace shown as restoring.
TEST_F(RestorePassTest, TheExclusiveLoopMarksTheNamespaceWhileItRuns) {
    const OnlinePassContext c = contextFor(restoring);
    RestoreSeams seams = seamsFor(c);
    OnlineSyncLock lock;
    bool markedDuring = false;
    seams.pull = [&](std::shared_ptr<sync::wtp::WtpSession>, willow::WillowAddress a,
                     sync::StorePtr, sync::CountProgress) -> QCoro::Task<SyncPullResult> {
        // Read inside the pull, because by the time runTask has thrown the mark is expected to be
        // gone.
        markedDuring = lock.isRestoring(a);
        throw SocketError("dropped");
        // Never reached, but needed: a co_return makes the lambda a coroutine. Without it the
        // throw would leave the call itself and not come out of the awaited task.
        co_return SyncPullResult{};
    };
    EXPECT_THROW((void)runTask(runRestorePassExclusive(restoring.address(), fakeWait(), c, lock, {},
                                                       gate.wsUrl("/wtp"), restoring.store, seams)),
                 SocketError);
    EXPECT_TRUE(markedDuring);
    EXPECT_FALSE(lock.isRestoring(restoring.address()));
}

// ---- The restore on a device: identity, activation, and the clean-up of every failure -------

class RestoreFromServerTest : public tambrel::testing::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        vault.install(vaultServer);
        // Opened before the container is built, which receives only a raw pointer to the store.
        // The fixture keeps ownership.
        prefs = runTask(PreferenceStore::open(root() + "/prefs.json"));
        auto keystore = std::make_shared<keys::WillowKeystore>(secure);
        // Builds vaults that use the fake vault server and sign with the same keystore the
        // container gets. The lambda shares ownership of the keystore but holds the fixture by
        // plain pointer, so it must not be used after the fixture is gone.
        keys::EnvelopeCloudVaultFactory factory = [this, keystore] {
            return std::make_unique<keys::EnvelopeCloudVault>(
                std::make_unique<PlatformHttpClient>(), vault.baseUrl(vaultServer),
                [keystore](willow::WillowAddress a, base::Bytes message) {
                    return keystore->sign(a, std::move(message));
                });
        };
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            graph::willowKeystoreOverride(keystore),
            keys::envelopeCloudVaultFactoryProvider.overrideWithValue(factory),
            recovery::identityPasskeyChannelProvider.overrideWithValue(passkeyChannel)});
        first = runTask(systems::createFreshLocalSystem(*container, "First"));
        second = runTask(systems::createFreshLocalSystem(*container, "Second"));
        // The later of the two systems is made active, so a failed restore that fell back to the
        // first one in the list would be noticed.
        registry()->setActive(second);
    }
    void TearDown() override {
        // The container goes while the temporary home is still there, and before the preferences
        // and the passkey channel it was given.
        container.reset();
        TempHome::TearDown();
    }
    // Asks the container afresh on each call and stores nothing, so it stays right in a test that
    // replaces the container.
    std::shared_ptr<systems::SystemRegistry> registry() {
        return container->read(systems::systemRegistryProvider);
    }
    std::vector<willow::WillowAddress> onDisk() {
        auto listed = runTask(
            history::listAddresses(*container->read(persistence::graphPersistenceProvider)));
        std::sort(listed.begin(), listed.end());
        return listed;
    }
    // A pass that answers `result` and writes `write` into the store first, or fails.
    static RestorePassRunner scripted(RestoreResult result,
                                      std::function<void(graph::InMemoryGraphStore&)> write = {},
                                      bool fail = false,
                                      std::string failure = "connection refused") {
        // Captures by copy, so the runner owns its result and can be kept in a table and run long
        // after scripted has returned.
        return [=](willow::WillowAddress, std::string, sync::StorePtr store,
                   RestoreProgressCallback) -> QCoro::Task<RestoreResult> {
            // Comes before the write, so a failing pass leaves the store untouched and its result
            // plays no part.
            if (fail) throw SocketError(failure);
            if (write) write(*store);
            co_return result;
        };
    }
    std::optional<willow::WillowAddress> restore(RestoreRequest request) {
        // Replaces a message callback set by the test. Each message is kept twice: in short form
        // in the list for comparing, and in full in `last` for its action and vaultCheck.
        request.message = [this](const RestoreMessage& m) {
            messages.push_back(told(m));
            last = m;
        };
        return runTask(restoreFromServer(*container, std::move(request)));
    }

    // The clock and the handler are declared before passkeyChannel because its initializer refers
    // to both. Members are built in this order and destroyed in reverse, so the same order keeps
    // them alive as long as the channel needs them.
    tambrel::testing::FakeClock channelClock;
    keys::testing::ScriptedPasskeyHandler passkeys;
    std::shared_ptr<keys::PasskeyChannel> passkeyChannel =
        std::make_shared<keys::PasskeyChannel>(&passkeys, channelClock, "tambrel.example");
    FakeOnlineServer vaultServer;
    tambrel::testing::FakeEnvelopeVault vault;
    MemorySecureStorage secure;
    std::unique_ptr<PreferenceStore> prefs;
    // Declared after prefs, whose raw pointer it holds, so that it is also destroyed first.
    std::unique_ptr<state::Container> container;
    std::optional<RestoreMessage> last;
    willow::WillowAddress first;
    willow::WillowAddress second;
    std::vector<Told> messages;
};

// The rows run one after another on the same container. Something left behind by one row, such as
// a system, a file or a raised flag, also fails the rows after it.
TEST_F(RestoreFromServerTest, EveryFailureLeavesTheDeviceAsItWas) {
    RestoreResult complete;
    complete.complete = true;
    RestoreResult unlisted;  // incomplete, every listed card arrived
    unlisted.listed = 3;
    unlisted.applied = 3;
    // The trailing underscore is there because short is a keyword. The numbers agree with each
    // other: 5 listed - 3 applied = 2 not downloaded.
    RestoreResult short_;
    short_.listed = 5;
    short_.applied = 3;
    short_.notDownloaded = 2;
    short_.failuresByKind = {{"fetch", 2}};
    struct Case {
        const char* name;
        recovery::PendingIdentity identity;
        RestorePassRunner pass;
        // Without a value the restore picks the server itself and labels it "Tambrel Online". A
        // text of blanks counts as no server, even though that row's pass would succeed.
        std::optional<std::string> serverUrl;
        Told message;
    };
    // Some rows fail although their pass ends well. A complete pass that brought nothing means no
    // backup was found, and the passkey row never gets an answer from the prompt. The unlisted row
    // does write three members, so its clean-up has data to remove. The refusal that names a URL
    // must come out as the general text, while the plain refusal gets a more precise one.
    const std::vector<Case> cases = {
        {"unreachable server",
         recovery::PendingIdentity::deviceOnly(),
         scripted({}, {}, /*fail=*/true),
         std::nullopt,
         {RestoreOutcome::Unreachable, "Tambrel Online",
          "refused the connection \u2014 nothing is listening at that address"}},
        {"a refusal naming the session URL shows neither it nor its token",
         recovery::PendingIdentity::deviceOnly(),
         scripted({}, {}, true, "ws://10.0.0.2:8787/wtp?token=s3cret refused the upgrade"),
         std::nullopt,
         {RestoreOutcome::Unreachable, "Tambrel Online", "the connection failed"}},
        {"listing not delivered in full",
         recovery::PendingIdentity::deviceOnly(),
         scripted(unlisted, [](graph::InMemoryGraphStore& s) { sync::testpeer::addMembers(s, 3); }),
         std::nullopt,
         {RestoreOutcome::NotListed, "Tambrel Online"}},
        {"cards missing",
         recovery::PendingIdentity::deviceOnly(),
         scripted(short_),
         std::nullopt,
         {RestoreOutcome::NotDownloaded, "Tambrel Online", "", 2, 5, {{"fetch", 2}}}},
        {"nothing on the server for a new identity",
         recovery::PendingIdentity::deviceOnly(),
         scripted(complete),
         std::nullopt,
         {RestoreOutcome::Failed, "Tambrel Online",
          "No backup was found for this identity. Check the identity and server, then retry."}},
        {"no server configured",
         recovery::PendingIdentity::deviceOnly(),
         scripted(complete),
         std::string("   "),
         {RestoreOutcome::Failed, "Tambrel Online",
          "No backup server is configured. Your existing systems are unchanged."}},
        {"a passkey prompt that gives no answer",
         recovery::PendingIdentity::passkeySignIn(),
         scripted(complete),
         std::nullopt,
         {RestoreOutcome::Failed, "Tambrel Online", kPasskeyUnusableReason}},
    };
    // Taken once before the loop, so each row is compared with the state before the first restore
    // and not with what the previous row left.
    const std::vector<willow::WillowAddress> filesBefore = onDisk();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        messages.clear();
        RestoreRequest request;
        request.identity = k.identity;
        request.pass = k.pass;
        request.serverUrl = k.serverUrl;
        EXPECT_EQ(restore(request), std::nullopt);
        // A failure is told exactly once: silence and a second message both fail the row.
        ASSERT_EQ(messages.size(), 1u);
        // A row that keeps the default outcome asks only for Failed and the usual label, with the
        // text free and printed on a mismatch.
        if (k.message.outcome != RestoreOutcome::Said) {
            EXPECT_EQ(messages[0], k.message);
        } else {
            EXPECT_EQ(messages[0].outcome, RestoreOutcome::Failed) << messages[0].text;
            EXPECT_EQ(messages[0].label, "Tambrel Online");
        }
        EXPECT_EQ(registry()->addresses(), (std::vector<willow::WillowAddress>{first, second}));
        EXPECT_EQ(registry()->activeAddress(), second);
        // Checks the active store as well as the active address, since the two could part if only
        // one of them were put back.
        EXPECT_EQ(container->read(systems::activeStoreProvider), registry()->storeFor(second));
        EXPECT_EQ(onDisk(), filesBefore);
        // The flag is raised while a restore runs and has to come down on the failure paths too.
        EXPECT_FALSE(container->read(rawImportInFlightProvider));
    }
}

// A phrase the online vault has no key for: the device stays as it was, and the message offers
// to go on with an identity of this device alone.
TEST_F(RestoreFromServerTest, APhraseWithoutAnOnlineKeyOffersToUseTambrelLocally) {
    bool usedLocally = false;
    RestoreRequest request;
    // Made from 16 fresh random bytes, so the vault cannot already hold a key for it.
    request.identity = recovery::PendingIdentity::recoveryPhrase(
        keys::recoveryCodeToPhrase(keys::randomSecret(keys::secureRandom(), 16)), std::nullopt);
    request.useLocally = [&] { usedLocally = true; };
    RestoreResult complete;
    complete.complete = true;
    // This pass would report success, so the failure can only come from the missing key and not
    // from the pull.
    request.pass = scripted(complete);
    EXPECT_EQ(restore(request), std::nullopt);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->text,
              "No recovery key was found online. On the original device, save a recovery kit or "
              "add a recovery key, then try again. You can still use Tambrel locally.");
    EXPECT_EQ(last->actionLabel, std::optional<std::string>("Use locally"));
    // Checked before the call below, which needs an action to be there.
    ASSERT_TRUE(last->action);
    last->action();
    EXPECT_TRUE(usedLocally);
    EXPECT_EQ(registry()->addresses(), (std::vector<willow::WillowAddress>{first, second}));
    EXPECT_EQ(registry()->activeAddress(), second);
}

// The user closed the passkey prompt: the restore ends without a word and changes nothing.
TEST_F(RestoreFromServerTest, ACancelledPasskeyPromptEndsSilently) {
    // Scripted before the restore asks. The code matters: a prompt that simply gives no answer is
    // told as a failure in the table above, while a cancelled one is not told at all.
    passkeys.fail("CANCELED");
    RestoreRequest request;
    request.identity = recovery::PendingIdentity::passkeySignIn();
    RestoreResult complete;
    complete.complete = true;
    request.pass = scripted(complete);
    EXPECT_EQ(restore(request), std::nullopt);
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(passkeys.calls().empty());  // the prompt was asked for
    EXPECT_EQ(registry()->addresses(), (std::vector<willow::WillowAddress>{first, second}));
    EXPECT_EQ(registry()->activeAddress(), second);
}

TEST_F(RestoreFromServerTest, ARestoredSystemBecomesActiveWithItsEntryAndServer) {
    RestoreResult complete;
    complete.complete = true;
    // Differs on purpose from the three members written below. The message must show this 4, and
    // the registry entry the 3 members counted in the store.
    complete.applied = 4;
    RestoreRequest request;
    request.identity = recovery::PendingIdentity::deviceOnly();
    request.label = "Kitchen laptop";
    request.serverUrl = "ws://192.168.1.20:8787/wtp";
    // With this off the restored server goes behind those already known, which the last checks of
    // this test look for.
    request.moveToFront = false;
    bool inFlightDuring = false;
    request.pass = [&](willow::WillowAddress, std::string endpoint, sync::StorePtr store,
                       RestoreProgressCallback) -> QCoro::Task<RestoreResult> {
        inFlightDuring = container->read(rawImportInFlightProvider);
        EXPECT_EQ(endpoint, "ws://192.168.1.20:8787/wtp");
        // Without keepOpenSystem the active system is closed before the pull starts; the next test
        // covers the other choice.
        EXPECT_EQ(registry()->activeAddress(), std::nullopt);  // nothing active meanwhile
        sync::testpeer::addMembers(*store, 3);
        for (const graph::GraphNode& node : store->nodesOfType(graph::NodeType::System)) {
            // Changes a copy of the properties and writes the node back. The blanks around the
            // name are there to show that the entry's name is trimmed to "Sky".
            Json data = node.properties.copy();
            data["username"] = "  Sky  ";
            store->upsertNode(node.withData(data));
        }
        co_return complete;
    };
    const std::optional<willow::WillowAddress> restored = restore(request);
    ASSERT_TRUE(restored.has_value());
    EXPECT_TRUE(inFlightDuring);
    EXPECT_FALSE(container->read(rawImportInFlightProvider));
    EXPECT_EQ(messages, (std::vector<Told>{{RestoreOutcome::Restored, "Kitchen laptop", "", 4}}));
    EXPECT_EQ(registry()->activeAddress(), restored);
    // The two systems from SetUp stay, and the restored one is added beside them.
    EXPECT_EQ(registry()->addresses().size(), 3u);
    const auto entry = registry()->entryFor(*restored);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->name, "Sky");
    EXPECT_EQ(entry->memberCount, 3);
    EXPECT_TRUE(entry->cloudSyncEnabled);
    EXPECT_TRUE(entry->lastCloudSyncMillis.has_value());
    // A persistence object of its own reads the system back from disk, so the three members must
    // really have been saved and not only be in the container's memory.
    persistence::GraphPersistence files;
    auto saved = runTask(files.load(*restored));
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->nodesOfType(graph::NodeType::Member).size(), 3u);
    // The peer is saved, behind the servers that were there (no move to the front).
    const std::vector<SyncEndpoint> servers = container->read(syncServerTargetsProvider);
    // With a single server front and back would be the same element, and the two checks below
    // could not both hold.
    ASSERT_GE(servers.size(), 2u);
    EXPECT_NE(servers.front().url, "ws://192.168.1.20:8787/wtp");
    // The request's label is saved as the name of the server, not of the system, which took its
    // name from the data.
    EXPECT_EQ(servers.back(), (SyncEndpoint{"ws://192.168.1.20:8787/wtp", "Kitchen laptop"}));
}

// A restore started from the open system's settings keeps that system open while the data
// comes (its page stays on screen), then opens the restored one.
TEST_F(RestoreFromServerTest, KeepingTheOpenSystemItStaysOpenUntilThePullHasEnded) {
    // If second were not open at the start, finding it open during the pull would prove nothing.
    ASSERT_EQ(registry()->activeAddress(), second);
    RestoreResult complete;
    complete.complete = true;
    complete.applied = 2;
    RestoreRequest request;
    request.keepOpenSystem = true;
    request.identity = recovery::PendingIdentity::deviceOnly();
    // Both are filled inside the pass and compared after it, when the active system has already
    // changed to the restored one.
    std::optional<willow::WillowAddress> openDuring;
    sync::StorePtr storeDuring;
    request.pass = [&](willow::WillowAddress, std::string, sync::StorePtr store,
                       RestoreProgressCallback) -> QCoro::Task<RestoreResult> {
        openDuring = registry()->activeAddress();
        storeDuring = container->read(systems::activeStoreProvider);
        sync::testpeer::addMembers(*store, 2);
        co_return complete;
    };
    const std::optional<willow::WillowAddress> restored = restore(request);
    ASSERT_TRUE(restored.has_value());
    EXPECT_EQ(openDuring, second);
    EXPECT_EQ(storeDuring, registry()->storeFor(second));
    EXPECT_EQ(registry()->activeAddress(), restored);
    EXPECT_EQ(container->read(systems::activeStoreProvider), registry()->storeFor(*restored));
}

// A device-only identity restored from a peer with nothing for it: the new system is named as a
// fresh one is, never after the identity's label, which would name it "This device" on the
// other devices of the network.
TEST_F(RestoreFromServerTest, ADeviceOnlyRestoreNeverNamesItsSystemThisDevice) {
    RestoreResult complete;
    complete.complete = true;
    RestoreRequest request;
    request.identity = recovery::PendingIdentity::deviceOnly();
    request.label = "Kitchen laptop";
    request.serverUrl = "ws://192.168.1.20:8787/wtp";
    request.pass = [&](willow::WillowAddress, std::string, sync::StorePtr store,
                       RestoreProgressCallback) -> QCoro::Task<RestoreResult> {
        sync::testpeer::addMembers(*store, 1);  // something came, but no profile name
        // A complete pass that brings nothing is reported as no backup found, so this one writes a
        // member and counts it. The result is captured by reference, which lets the pass change it
        // here.
        complete.applied = 1;
        co_return complete;
    };
    const std::optional<willow::WillowAddress> restored = restore(request);
    ASSERT_TRUE(restored.has_value());
    const auto entry = registry()->entryFor(*restored);
    ASSERT_TRUE(entry.has_value());
    // Names the forbidden label outright, so the test would still catch it if the default name
    // were ever changed to it.
    EXPECT_NE(entry->name, "This device");
    EXPECT_EQ(entry->name, std::string(systems::kDefaultFreshSystemName));
}

// Signing in with an email and a password at a server the user named asks that server's vault,
// and an unanswered vault read says what could not be checked, and where.
TEST_F(RestoreFromServerTest, ANamedServersOwnVaultIsAskedForThePassword) {
    FakeOnlineServer other;
    other.setHttpHandler([](const FakeHttpRequest&) {
        FakeHttpAnswer unavailable;
        unavailable.status = 503;
        return unavailable;
    });
    // Leaves out the vault factory that SetUp fixes to vaultServer. Which vault is asked then
    // depends on the container's state, and that is what this test is about. The new container
    // shares the preferences and the secure storage with the one it replaces.
    container = std::make_unique<state::Container>(std::vector<state::Override>{
        preferenceStoreProvider.overrideWithValue(prefs.get()),
        graph::willowKeystoreOverride(std::make_shared<keys::WillowKeystore>(secure))});
    // The container's own factory, as the application has it, with the preferences above.
    const keys::EnvelopeCloudVaultFactory factory =
        container->read(keys::envelopeCloudVaultFactoryProvider);
    RestoreRequest request;
    request.identity =
        recovery::PendingIdentity::passwordSignIn("sky@example.org", "correct horse battery");
    request.label = "My own server";
    // Given as a WebSocket URL, yet the vault is asked over HTTP on the same server, as the
    // recorded request shows.
    request.serverUrl = other.wsUrl("/wtp");
    RestoreResult complete;
    complete.complete = true;
    request.pass = scripted(complete);
    EXPECT_EQ(restore(request), std::nullopt);
    // One request means that the 503 was not retried. It is an ASSERT because the next line reads
    // the first element.
    ASSERT_EQ(other.httpRequests().size(), 1u);
    EXPECT_TRUE(other.httpRequests()[0].target.starts_with("/vault/envelope/"))
        << other.httpRequests()[0].target;
    EXPECT_TRUE(vaultServer.httpRequests().empty());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].outcome, RestoreOutcome::VaultUnreachable);
    EXPECT_EQ(messages[0].label, "My own server");
    // Told has no vaultCheck, so it is read from `last`, which was set along with the one message
    // asserted above.
    EXPECT_EQ(last->vaultCheck, recovery::VaultCheck::Password);
    EXPECT_EQ(messages[0].text,
              "Couldn't reach a recovery vault at My own server, so your email and password "
              "could not be checked. Check that this server keeps recovery keys, or try again on "
              "a better connection.");
    // Once the restore is over, vaults are the configured one's again.
    EXPECT_EQ(container->read(keys::restoreVaultBaseUrlProvider), std::nullopt);
    // The factory was read before the restore but builds a new vault here, so its base URL shows
    // that the named server no longer applies.
    EXPECT_EQ(factory()->baseUrl(),
              keys::vaultBaseUrlForSyncEndpoint(keys::configuredSyncEndpoint(prefs.get())));
}

}  // namespace
}  // namespace tambrel::online

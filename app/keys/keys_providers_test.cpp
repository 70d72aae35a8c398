/*
 * Tests the keys providers through real state containers, with the registry and credential files
 * in a temporary home and the secure storage replaced by a test one. A typical test prepares
 * files, reads a provider to set its work going, runs the event loop until that work ends, and
 * then compares the provider's state with what is on disk. The libsodium tests use a fake clock,
 * so their time-outs pass without waiting. Order matters throughout: a first read starts a load,
 * so files and log capture have to be in place before it.
 */
#include "keys/keys_providers.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <sodium.h>

#include <memory>
#include <semaphore>
#include <string>
#include <vector>

#include "core/errors.h"
#include "keys/keys_errors.h"
#include "keys/test_support.h"
#include "keys/willow_keystore.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"
#include "testing/temp_home.h"

namespace tambrel::keys {
namespace {

using tambrel::testing::drainEvents;
using tambrel::testing::runTask;
using testing::addressOf;
using testing::credential;

// Gives an empty list both for no set and for a set without credentials; tests that must tell the
// two apart check the optional itself. The order of the set is kept, so comparisons cover order
// too.
std::vector<std::string> idsOf(const std::optional<CredentialSet>& set) {
    std::vector<std::string> ids;
    if (set) {
        for (const auto& c : set->credentials) ids.push_back(c.id);
    }
    return ids;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    // A failed ASSERT returns from this helper only. The calling test is marked as failed but runs
    // on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    // A file that cannot be opened reads as no bytes, so a missing file shows up in the caller's
    // own checks.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// Runs the event loop until `done` answers true (or a generous deadline passes).
template <typename F>
bool runUntil(F done) {
    QDeadlineTimer deadline(std::chrono::seconds(10));
    // Background loads and writes report back through this thread's event loop, so the loop has to
    // turn between checks; a plain sleep would never see them finish.
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    // Asked once more, so that a condition met in the very last turn counts even though the
    // deadline has passed.
    return done();
}

// Fixed times make two identities built from the same id and label equal, which lets a document
// read back from disk be compared whole.
Identity identity(std::string id, std::string label) {
    Identity i;
    i.id = std::move(id);
    i.label = std::move(label);
    i.createdAt = 1;
    i.updatedAt = 2;
    return i;
}

// ---- Identity registry ----------------------------------------------------------------------

class IdentityProvidersTest : public tambrel::testing::TempHome {
protected:
    // The same path the provider uses, so a file written here is the one that
    // buildIdentityRegistry() loads.
    QString registryPath() const { return IdentityRegistryFile::defaultPath(); }
    void writeRegistryFile(const IdentityRegistryDocument& document) {
        writeFile(registryPath(), QByteArray::fromStdString(document.toJson().dump()));
    }
};

TEST_F(IdentityProvidersTest, OneRegistryThatStartsLoadingWhenFirstRead) {
    IdentityRegistryDocument onDisk;
    onDisk.identities.push_back(identity("i1", "Home"));
    onDisk.activeId = "i1";
    // Must come before the first read of the provider, since that read starts the load.
    writeRegistryFile(onDisk);

    state::Container root;
    std::shared_ptr<IdentityRegistry> registry = root.read(identityRegistryProvider);
    // The load was started by the read alone; nobody awaits it here.
    EXPECT_NE(registry->loadState(), IdentityRegistry::LoadState::NotLoaded);
    // Polls the state instead of calling ensureLoaded(), which could itself start a load and hide
    // that the read had not.
    EXPECT_TRUE(
        runUntil([&] { return registry->loadState() == IdentityRegistry::LoadState::Loaded; }));
    EXPECT_EQ(registry->document(), onDisk);

    // The same registry for every reader, scopes included.
    state::Container panel(root, {});
    // Compares pointers: equal contents in a second registry would not pass.
    EXPECT_EQ(root.read(identityRegistryProvider), registry);
    EXPECT_EQ(panel.read(identityRegistryProvider), registry);
    EXPECT_EQ(registry->file().path(), registryPath());
}

TEST_F(IdentityProvidersTest, DisposalEndsNotificationButLetsTheLastWriteFinish) {
    std::weak_ptr<IdentityRegistry> weak;
    {
        state::Container root;
        std::shared_ptr<IdentityRegistry> registry = root.read(identityRegistryProvider);
        runTask(registry->ensureLoaded());
        int heard = 0;
        registry->addListener([&] { ++heard; });
        IdentityRegistryDocument next;
        next.identities.push_back(identity("i2", "Work"));
        registry->apply(next);  // the write is now in flight
        // Listeners are called inside apply(), before the write has ended, so the count is checked
        // without running the event loop.
        EXPECT_EQ(heard, 1);
        // Only a weak reference leaves the block. The locals go in reverse order, the test's own
        // reference first and then the container, so afterwards just the provider's clean-up can
        // keep the registry alive.
        weak = registry;
    }
    // The container is gone: the registry no longer notifies, yet lives until its write ended.
    if (auto registry = weak.lock()) {
        EXPECT_TRUE(registry->isDisposed());
        registry->notify();
    }
    // Expiry is the sign that keepUntilIdle() has finished and dropped the last reference. The
    // file is read only after this, when the write can no longer be under way.
    EXPECT_TRUE(runUntil([&] { return weak.expired(); }));
    auto written = IdentityRegistryFile::parse(readFile(registryPath()).toStdString());
    ASSERT_TRUE(written.has_value());
    ASSERT_EQ(written->identities.size(), 1u);
    EXPECT_EQ(written->identities[0].id, "i2");
}

// A dependant of the version.
inline const state::Provider<int64_t> versionWatcherProvider{
    "versionWatcherProvider", [](state::Ref& ref) { return ref.watch(identityVersionProvider); }};

TEST_F(IdentityProvidersTest, VersionCountsEveryNotificationAndWakesDependants) {
    state::Container root;
    std::shared_ptr<IdentityRegistry> registry = root.read(identityRegistryProvider);
    runTask(registry->ensureLoaded());
    EXPECT_EQ(root.read(identityVersionProvider), 0);
    std::vector<int64_t> seen;
    // Listens to a provider that watches the version, not to the version itself, so the test shows
    // that a change passes through a dependant. The subscription must stay in scope for the
    // listener to stay attached.
    auto subscription =
        root.listen(versionWatcherProvider, [&](const int64_t& v) { seen.push_back(v); });

    IdentityRegistryDocument next;
    next.identities.push_back(identity("i1", "Home"));
    registry->apply(next);
    registry->notify();
    EXPECT_EQ(root.read(identityVersionProvider), 2);
    // The apply gives 1 and the notify gives 2. Two separate entries show that notifications in
    // quick succession are not merged into one.
    EXPECT_EQ(seen, (std::vector<int64_t>{1, 2}));
    // Waits for the write that apply() started, so that it does not run on into the removal of the
    // temporary home.
    runTask(registry->savesSettled());
}

// A provider whose build changes the registry, as a build that registers a system may.
inline const state::Provider<int> notifyingBuildProvider{
    "notifyingBuildProvider", [](state::Ref& ref) {
        // Uses read and not watch, so this provider does not depend on the registry and its build
        // is not repeated when the registry changes.
        ref.read(identityRegistryProvider)->notify();
        return 1;
    }};

TEST_F(IdentityProvidersTest, ANotificationDuringABuildIsCountedOnTheNextTurn) {
    state::Container root;
    runTask(root.read(identityRegistryProvider)->ensureLoaded());
    // This first read builds the version notifier and attaches its listener. Without it the
    // notification below would come before anyone counted, and the last check would find 0.
    EXPECT_EQ(root.read(identityVersionProvider), 0);
    EXPECT_EQ(root.read(notifyingBuildProvider), 1);
    // The version may not change while another provider builds, so the count moves from 0 to 1
    // only in this turn of the event loop.
    drainEvents();
    EXPECT_EQ(root.read(identityVersionProvider), 1);
}

TEST_F(IdentityProvidersTest, VersionFollowsAReplacedRegistryAndStopsListeningToTheOld) {
    state::Container root;
    std::shared_ptr<IdentityRegistry> first = root.read(identityRegistryProvider);
    runTask(first->ensureLoaded());
    EXPECT_EQ(root.read(identityVersionProvider), 0);

    // Drops the registry, so the next read builds a second one. The test's own reference keeps the
    // first alive for the checks below.
    root.invalidate(identityRegistryProvider);
    std::shared_ptr<IdentityRegistry> second = root.read(identityRegistryProvider);
    ASSERT_NE(first, second);
    EXPECT_TRUE(first->isDisposed());
    // This read rebuilds the notifier onto the second registry. It has been built before, so the
    // count goes from 0 to 1 without any notification.
    const int64_t afterSwap = root.read(identityVersionProvider);
    EXPECT_EQ(afterSwap, 1);

    first->notify();  // disposed: nobody hears it
    EXPECT_EQ(root.read(identityVersionProvider), afterSwap);
    // With no registry file in the home, the load adds nothing to the count; the one step expected
    // below comes from notify() alone.
    runTask(second->ensureLoaded());
    second->notify();
    EXPECT_EQ(root.read(identityVersionProvider), afterSwap + 1);
}

TEST_F(IdentityProvidersTest, HydrationWaitsForTheOneLoad) {
    IdentityRegistryDocument onDisk;
    onDisk.identities.push_back(identity("i1", "Home"));
    writeRegistryFile(onDisk);

    state::Container root;
    // Both futures are asked for before either is awaited, so the second joins a build that is
    // still waiting for the load.
    QCoro::Task<bool> first = root.future(identityHydratedProvider);
    QCoro::Task<bool> second = root.future(identityHydratedProvider);
    EXPECT_TRUE(runTask(std::move(first)));
    EXPECT_TRUE(runTask(std::move(second)));
    std::shared_ptr<IdentityRegistry> registry = root.read(identityRegistryProvider);
    EXPECT_EQ(registry->loadState(), IdentityRegistry::LoadState::Loaded);
    EXPECT_EQ(registry->document(), onDisk);
    // One build for two readers: the second future shared the first one's result.
    EXPECT_EQ(root.buildCount(identityHydratedProvider), 1u);
}

TEST_F(IdentityProvidersTest, HydrationFailsWithTheLoadAndTheFileStays) {
    // A folder where the file should be cannot be read: the load fails and nothing replaces it.
    ASSERT_TRUE(QDir().mkpath(registryPath()));
    // Capturing starts before the container exists, because the load that logs its failure starts
    // with the registry's first read.
    testing::CapturedLines lines;
    state::Container root;
    EXPECT_THROW(runTask(root.future(identityHydratedProvider)), FileSystemError);
    std::shared_ptr<IdentityRegistry> registry = root.read(identityRegistryProvider);
    // A failed load goes back to NotLoaded and not to some final state, which is what allows a
    // later ensureLoaded() to try again.
    EXPECT_EQ(registry->loadState(), IdentityRegistry::LoadState::NotLoaded);
    EXPECT_TRUE(QFileInfo(registryPath()).isDir());
    // The line comes from loadInBackground(), a different waiter on the load than the hydration
    // awaited above, so it may be written a little later.
    EXPECT_TRUE(runUntil([&] { return lines.anyContains("identity registry load failed: "); }));
}

// ---- Credential vault -----------------------------------------------------------------------

class CredentialProvidersTest : public tambrel::testing::TempHome {
protected:
    // A root container whose keystore is over `secure`.
    std::vector<state::Override> withKeystore() {
        // Each call makes a new keystore over the same `secure`, so containers within one test
        // share their stored keys. The keystore refers to `secure`, which outlives it because the
        // containers are locals of the test body.
        return {graph::willowKeystoreOverride(std::make_shared<WillowKeystore>(secure))};
    }

    // The container owns the notifier, so the reference is good only while `c` lives.
    CredentialSetNotifier& notifier(state::Container& c, const willow::WillowAddress& a) {
        return c.notifier(credentialSetProvider(a));
    }
    std::optional<CredentialSet> loaded(state::Container& c, const willow::WillowAddress& a) {
        return runTask(notifier(c, a).current());
    }

    testing::TestSecureStorage secure;
    // Has to stay the address that credentialCountProvider watches further down, or the counts in
    // that test would stay at 0.
    const willow::WillowAddress address = addressOf(0x20);
};

TEST(CredentialVaultContextProvider, NeedsAnInstalledKeystore) {
    state::Container root;
    try {
        (void)root.read(credentialVaultContextProvider);
        // FAIL records the failure and returns; it does not throw, so the handler below cannot
        // swallow it.
        FAIL() << "read without a keystore succeeded";
    } catch (const WillowKeystoreException& e) {
        // message() is the bare sentence, whereas what() would put the class name in front of it.
        EXPECT_EQ(e.message(), graph::kKeystoreNotInstalledMessage);
    }
}

TEST_F(CredentialProvidersTest, ContextIsOneVaultOverTheKeystoresStorage) {
    state::Container root(withKeystore());
    std::shared_ptr<CredentialVaultContext> context = root.read(credentialVaultContextProvider);
    EXPECT_EQ(root.read(credentialVaultContextProvider), context);
    EXPECT_EQ(context->vault.folder(), CredentialVault::defaultFolder());
    // Compares addresses, to show that the context works on the keystore's own storage object and
    // not on another that behaves alike.
    EXPECT_EQ(&context->keyStorage.storage(), &secure);

    // The master key the vault creates lands in the container keystore's secure storage.
    (void)runTask(context->vault.masterKeyOrCreate());
    EXPECT_TRUE(runTask(secure.read(std::string(KeyStorage::kVaultMasterKey))).has_value());
}

TEST_F(CredentialProvidersTest, LoadsFromTheVaultAndWakesListeners) {
    struct Case {
        const char* name;
        bool fileExists;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {"no file: none", false, {}},
        {"a stored set", true, {"a", "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one temporary home, so each has its own address and the stored set
        // cannot turn up in the case without a file.
        const willow::WillowAddress target = addressOf(c.fileExists ? 0x30 : 0x40);
        state::Container root(withKeystore());
        if (c.fileExists) {
            auto context = root.read(credentialVaultContextProvider);
            CredentialSet set =
                CredentialSet::single(credential("a", "local.device", "This device"), target, 1)
                    .withCredential(credential("b", "login.password", "me@example.com"), false, 2);
            // Stored through the vault before the notifier is first read, so the notifier has to
            // find the set on disk.
            runTask(context->vault.putCredentialSet(set));
        }
        std::vector<CredentialSetNotifier::Value::Kind> kinds;
        state::ListenOptions immediately;
        // Without this the listener would hear changes only, and the Loading state expected first
        // in `kinds` would be missed.
        immediately.fireImmediately = true;
        auto subscription = root.listen(
            credentialSetProvider(target),
            [&](const CredentialSetNotifier::Value& v) { kinds.push_back(v.kind()); },
            std::move(immediately));
        EXPECT_TRUE(root.read(credentialSetProvider(target)).isLoading());
        EXPECT_EQ(idsOf(loaded(root, target)), c.ids);
        const auto value = root.read(credentialSetProvider(target));
        ASSERT_TRUE(value.hasData());
        EXPECT_EQ(idsOf(value.value()), c.ids);
        // Exactly two states: loading is reported once and the data once, also when the data is
        // "no set".
        EXPECT_EQ(kinds, (std::vector<CredentialSetNotifier::Value::Kind>{
                             CredentialSetNotifier::Value::Kind::Loading,
                             CredentialSetNotifier::Value::Kind::Data}));
    }
}

// The number of credentials of the test address, watched.
inline const state::Provider<size_t> credentialCountProvider{
    "credentialCountProvider", [](state::Ref& ref) -> size_t {
        const auto value = ref.watch(credentialSetProvider(addressOf(0x20)));
        // Loading, an error and an address without a set all count as 0, so moving between them
        // does not wake a listener of the count.
        if (!value.hasData() || !value.value()) return 0;
        return value.value()->credentials.size();
    }};

TEST_F(CredentialProvidersTest, ChangesAreWrittenBeforeTheyBecomeTheState) {
    state::Container root(withKeystore());
    auto context = root.read(credentialVaultContextProvider);
    std::vector<size_t> counts;
    auto subscription =
        root.listen(credentialCountProvider, [&](const size_t& n) { counts.push_back(n); });

    runTask(notifier(root, address)
                .addCredential(credential("a", "local.device", "This device"), true));
    runTask(notifier(root, address)
                .addCredential(credential("b", "login.password", "me@example.com"), false));
    auto state = root.read(credentialSetProvider(address)).value();
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->primaryId, "a");
    // The awaited change has already reached the file: what the vault reads back equals the state,
    // primary included.
    EXPECT_EQ(runTask(context->vault.read(address)), state);

    // Removing the primary of two makes the other primary; the file follows.
    runTask(notifier(root, address).removeAt(0));
    // Index 0 was "a", the primary, so "b" has to take its place; a set that still named "a" would
    // point at a credential it no longer holds.
    state = root.read(credentialSetProvider(address)).value();
    EXPECT_EQ(state->primaryId, "b");
    EXPECT_EQ(runTask(context->vault.read(address)), state);
    runTask(notifier(root, address).removeAt(5));  // outside the list: nothing
    EXPECT_EQ(idsOf(root.read(credentialSetProvider(address)).value()),
              std::vector<std::string>{"b"});

    // Removing the last one deletes the file and the state becomes none.
    runTask(notifier(root, address).removeAt(0));
    EXPECT_FALSE(root.read(credentialSetProvider(address)).value().has_value());
    EXPECT_FALSE(context->vault.exists(address));
    // Adding "a" and "b" gives 1 and 2, removing the primary gives 1, and removing the last gives
    // 0. The removal at index 5 leaves no entry, and neither does the count of 0 from before the
    // first change, as the listener hears changes only.
    EXPECT_EQ(counts, (std::vector<size_t>{1, 2, 1, 0}));
}

TEST_F(CredentialProvidersTest, AChangeMadeWhileLoadingKeepsTheStoredCredentials) {
    state::Container root(withKeystore());
    auto context = root.read(credentialVaultContextProvider);
    runTask(context->vault.putCredentialSet(
        CredentialSet::single(credential("a", "local.device", "This device"), address, 1)));

    // Both changes are asked for before the file was read, without waiting for each other.
    CredentialSetNotifier& n = notifier(root, address);
    // A precondition of the test: had the file been read already, the changes below would not
    // overlap the load.
    ASSERT_TRUE(n.state().isLoading());
    // A QCoro task starts running when it is called, so both changes are under way before the
    // first is awaited.
    QCoro::Task<void> first =
        n.addCredential(credential("b", "login.password", "me@example.com"), false);
    QCoro::Task<void> second = n.addCredential(credential("c", "passkey", "Passkey"), false);
    runTask(std::move(first));
    runTask(std::move(second));

    // "a" comes first because the changes build on the stored set and do not replace it; "b"
    // before "c" shows that they are applied in the order they were asked for.
    const std::vector<std::string> expected{"a", "b", "c"};
    EXPECT_EQ(idsOf(root.read(credentialSetProvider(address)).value()), expected);
    EXPECT_EQ(idsOf(runTask(context->vault.read(address))), expected);
}

TEST_F(CredentialProvidersTest, AnUnreadableFileIsAnErrorAndNoChangeReplacesIt) {
    state::Container root(withKeystore());
    auto context = root.read(credentialVaultContextProvider);
    // A folder in the file's place makes the read fail on every platform, without depending on
    // file permissions.
    ASSERT_TRUE(QDir().mkpath(context->vault.fileFor(address)));

    EXPECT_THROW((void)loaded(root, address), FileSystemError);
    EXPECT_TRUE(root.read(credentialSetProvider(address)).hasError());
    // The change fails with the load's kind of error and does not treat the unreadable file as an
    // empty set, which would let a new set overwrite the old credentials.
    EXPECT_THROW(runTask(notifier(root, address)
                             .addCredential(credential("a", "local.device", "This device"), true)),
                 FileSystemError);
    EXPECT_TRUE(QFileInfo(context->vault.fileFor(address)).isDir());
}

TEST_F(CredentialProvidersTest, EachAddressHasItsOwnSet) {
    state::Container root(withKeystore());
    const willow::WillowAddress other = addressOf(0x50);
    runTask(notifier(root, address)
                .addCredential(credential("a", "local.device", "This device"), true));
    EXPECT_NE(&notifier(root, address), &notifier(root, other));
    // Loading the other address gives no set at all, although the first address has one in the
    // same folder.
    EXPECT_EQ(loaded(root, other), std::nullopt);
    EXPECT_EQ(idsOf(loaded(root, address)), std::vector<std::string>{"a"});
}

TEST_F(CredentialProvidersTest, AWriteInFlightFinishesAfterDisposal) {
    // Held outside the block so that the vault can still be read once the container that made it
    // is gone.
    std::shared_ptr<CredentialVaultContext> context;
    // Optional because the task has to be created inside the block, while the container lives, and
    // awaited after it.
    std::optional<QCoro::Task<void>> adding;
    {
        state::Container root(withKeystore());
        context = root.read(credentialVaultContextProvider);
        (void)loaded(root, address);
        // Runs after the load has ended, so what is still pending when the container goes is the
        // change itself and not the reading of the file.
        adding.emplace(notifier(root, address)
                           .addCredential(credential("a", "local.device", "This device"), true));
    }
    runTask(std::move(*adding));
    EXPECT_EQ(idsOf(runTask(context->vault.read(address))), std::vector<std::string>{"a"});
}

// ---- libsodium --------------------------------------------------------------------------------

TEST(SodiumStart, AnswersOfTheStart) {
    struct Case {
        const char* name;
        bool answer;
        bool fails;
    };
    const Case cases[] = {{"started", true, false}, {"refused", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Time stands still on this clock unless it is advanced, so the time-out cannot win
        // however slow the worker thread is.
        tambrel::testing::FakeClock clock;
        // Copied into the lambda by value, because the lambda runs on a worker thread.
        const bool answer = c.answer;
        QCoro::Task<SodiumLibrary> starting = startSodium(clock, [answer] { return answer; });
        if (c.fails) {
            EXPECT_THROW(runTask(std::move(starting)), StateError);
        } else {
            EXPECT_EQ(runTask(std::move(starting)).version, sodium_version_string());
        }
        // Holds for both rows: startSodium() cancels its timer before it turns an answer of false
        // into a StateError.
        EXPECT_EQ(clock.pendingTimers(), 0u);  // the time-out was cancelled
    }
}

TEST(SodiumStart, AStartThatHangsTimesOut) {
    tambrel::testing::FakeClock clock;
    // Starts at 0, so the worker blocks in acquire() until the test releases it. Shared ownership
    // keeps the semaphore alive for whichever of the two finishes last.
    auto gate = std::make_shared<std::binary_semaphore>(0);
    QCoro::Task<SodiumLibrary> starting = startSodium(clock, [gate] {
        gate->acquire();
        return true;
    });
    drainEvents();
    // Stops at 19999 ms, where the task must still be waiting; the single millisecond added below
    // reaches the 20000 ms limit and fires the timer.
    clock.advance(kSodiumStartTimeoutMs - 1);
    drainEvents();
    EXPECT_FALSE(starting.isReady());
    clock.advance(1);
    EXPECT_THROW(runTask(std::move(starting)), TimeoutError);
    // Also frees the worker, which would otherwise block a thread of Qt's pool for good.
    gate->release();  // the late answer settles nothing
    drainEvents();
}

TEST(SodiumStart, StartUpLogsTheOutcomeAndNeverFails) {
    struct Case {
        const char* name;
        bool fails;
        const char* line;
    };
    const Case cases[] = {
        {"started", false, "[sodium] initialized (sumo), friend-comms codec ready"},
        {"failed", true, "[sodium] init failed, friend comms disabled: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<state::Override> overrides;
        if (c.fails) {
            overrides.push_back(
                sodiumSumoProvider.overrideWith([](state::Ref) -> QCoro::Task<SodiumLibrary> {
                    throw TimeoutError("libsodium did not start within 20 s");
                    // Never reached, but the co_return is what makes this lambda a coroutine. The
                    // exception then ends up in the task, as a real failed start's would, and is
                    // not thrown from the call itself.
                    co_return SodiumLibrary{};
                }));
        }
        state::Container root(std::move(overrides));
        testing::CapturedLines lines;
        runTask(awaitSodiumAtStartup(root));
        // Only the beginning is compared, since the failure line goes on with the text of the
        // error.
        EXPECT_TRUE(lines.anyStartsWith(c.line));
    }
}

}  // namespace
}  // namespace tambrel::keys

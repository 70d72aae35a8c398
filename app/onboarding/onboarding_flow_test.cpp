/*
 * Runs OnboardingFlow against a state container whose keystore is in memory and whose files sit in
 * a temporary home. A test first creates the systems that exist before the visit, then builds the
 * flow, runs prepareAddNew in add-new mode, creates systems through startFresh and leaves by
 * finish, cancel or leftWithoutAnswer. The results are read back from the registry, whose active
 * address is the state that flow and tests share, and from the disk. The last tests cover the
 * stored credits flag and the wording of the secure-context error.
 */
#include "onboarding/onboarding_flow.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/async/pending_work.h"
#include "core/json.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "core/preferences/preferences_restored.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "graph/willow_keystore_interface.h"
#include "keys/willow_keystore.h"
#include "onboarding/credits_flag.h"
#include "online/integration_secrets.h"
#include "persistence/graph_persistence.h"
#include "pluralkit/pk_tokens.h"
#include "pluralkit/pull/pk_sync_run.h"
#include "recovery/pending_identity.h"
#include "systems/fresh_local_system.h"
#include "systems/system_session.h"
#include "testing/run_task.h"
#include "testing/temp_home.h"

namespace tambrel::onboarding {
namespace {

using tambrel::testing::runTask;

// Gives each test its own home folder, preference file and container, so no system or flag carries
// over from one test to the next.
class OnboardingFlowTest : public tambrel::testing::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        // Opened before the container, because the override below hands over a raw pointer to this
        // store.
        prefs = runTask(PreferenceStore::open(root() + "/prefs.json"));
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            graph::willowKeystoreOverride(std::make_shared<keys::WillowKeystore>(secure))});
    }
    void TearDown() override {
        // The container goes before prefs, to which it holds only a raw pointer.
        container.reset();
        // Preference saves still on a worker would write into the folder being removed.
        (void)runTask(prefs->flush());
        TempHome::TearDown();
    }

    // Stands in for the first stage of onboarding; without a pending identity startFresh throws
    // StateError.
    void choseThisDevice() {
        container->notifier(recovery::pendingIdentityProvider)
            .set(recovery::PendingIdentity::deviceOnly());
    }
    std::shared_ptr<systems::SystemRegistry> registry() {
        return container->read(systems::systemRegistryProvider);
    }
    // A system that reached the device some other way than this visit.
    WillowAddress systemFromElsewhere(const std::string& name) {
        // Calls the creation directly instead of through the flow, so the flow never records the
        // system. The new system also becomes the active one, which is why tests that create
        // several call setActive afterwards.
        return runTask(systems::createFreshLocalSystem(*container, name));
    }
    // Asks the persistence layer rather than the registry, so a system dropped from the registry
    // whose file was left behind still counts as stored.
    bool storedOnDisk(const WillowAddress& address) {
        persistence::GraphPersistence files;
        return runTask(files.load(address)) != nullptr;
    }

    MemorySecureStorage secure;
    std::unique_ptr<PreferenceStore> prefs;
    // Declared after prefs, so that it is also destroyed first if TearDown did not reset it.
    std::unique_ptr<state::Container> container;
};

// Sorts four systems into two groups: First and Second come from startFresh and must go, while
// Before was there at entry and Arrived came during the visit without being reported, so both must
// stay.
TEST_F(OnboardingFlowTest, CancelInAddNewModeRemovesOnlyWhatThisVisitCreated) {
    const WillowAddress before = systemFromElsewhere("Before");
    choseThisDevice();
    OnboardingFlow flow(*container, /*addNew=*/true);
    EXPECT_TRUE(flow.preparing());
    // A null hydration means there is no boot loading to wait for, so the preparation goes
    // straight on to the addresses.
    runTask(flow.prepareAddNew(nullptr));
    EXPECT_FALSE(flow.preparing());
    // The old system stays inactive for the visit.
    EXPECT_EQ(registry()->activeAddress(), std::nullopt);
    EXPECT_EQ(flow.activeAtEntry(), before);
    EXPECT_TRUE(flow.offersCancel());

    runTask(flow.startFresh("First"));
    // startFresh leaves its system active, so the address is read here, before the next creation
    // replaces it.
    const WillowAddress first = *registry()->activeAddress();
    runTask(flow.startFresh("Second"));
    const WillowAddress second = *registry()->activeAddress();
    EXPECT_EQ(flow.lastAddress(), second);
    // Meanwhile a system arrives by other means (a sync, another window).
    const WillowAddress arrived = systemFromElsewhere("Arrived");

    // Arrived is the active system at this point, so the check for Before further down shows that
    // cancel restores the system from entry and does not keep whichever one is active.
    const std::string target = runTask(flow.cancel());
    EXPECT_EQ(target, "/");
    for (const auto& gone : {first, second}) {
        EXPECT_FALSE(registry()->hasStore(gone));
        EXPECT_FALSE(storedOnDisk(gone));
    }
    for (const auto& kept : {before, arrived}) {
        EXPECT_TRUE(registry()->hasStore(kept));
        EXPECT_TRUE(storedOnDisk(kept));
    }
    EXPECT_EQ(registry()->activeAddress(), before);
    EXPECT_TRUE(flow.choices().empty());
}

// Removing a system must also clear what is kept outside its own files: its entry in the token
// map, a sync review aimed at it and the published job state.
TEST_F(OnboardingFlowTest, CancelForgetsTheRemovedSystemsPluralKitTokenAndClosesItsReview) {
    const auto secrets = online::installIntegrationSecrets(*container, secure);
    ASSERT_TRUE(secrets);
    const WillowAddress before = systemFromElsewhere("Before");
    choseThisDevice();
    OnboardingFlow flow(*container, /*addNew=*/true);
    runTask(flow.prepareAddNew(nullptr));
    runTask(flow.startFresh("Connected"));
    const WillowAddress added = *registry()->activeAddress();
    // The visit connected the new system to PluralKit and a pull waits for its review.
    runTask(secrets->tokens.write(
        pluralkit::kPkTokensByAddressKey,
        Json{{before.key(), "kept-token"}, {added.key(), "visit-token"}}.dump()));
    pluralkit::PendingPkSyncReview pending;
    // The review is tied to the system made in this visit, so it has no target left once cancel
    // removes that system.
    pending.target = added;
    container->read(pluralkit::pkSyncSessionProvider)->replace(std::move(pending));
    container->notifier(systems::syncNotifierProvider)
        .publishJobState(systems::SyncJobKind::SyncAwaitingReview,
                         systems::SyncJobSource::PluralKit);

    (void)runTask(flow.cancel());
    EXPECT_FALSE(registry()->hasStore(added));
    // One stored map holds the tokens of all systems, so cancel has to take out a single entry:
    // two go in, and only the one for Before is left.
    EXPECT_EQ(runTask(pluralkit::readPkTokensByAddress(secrets->tokens)),
              (pluralkit::PkTokenMap{{before.key(), "kept-token"}}));
    EXPECT_FALSE(container->read(pluralkit::pkSyncSessionProvider)->pending().has_value());
    EXPECT_EQ(container->read(systems::syncNotifierProvider).kind, systems::SyncJobKind::SyncIdle);
    EXPECT_EQ(registry()->activeAddress(), before);
}

// A store loader as the start installs it: the system's file read and registered.
QCoro::Task<systems::StoreRef> loadFromDisk(systems::SystemRegistry* registry,
                                            systems::SystemRegistryEntry entry,
                                            WillowAddress address) {
    // Lives in the coroutine frame, so it is still there when the load resumes. The entry and
    // address are parameters by value for the same reason.
    persistence::GraphPersistence files;
    auto loading = files.load(address);
    systems::StoreRef store = co_await std::move(loading);
    // A missing file gives a null store, which is returned without being registered.
    if (store) registry->load(address, store, entry);
    co_return store;
}

// A system stored here but not loaded when the visit began (a returning start leaves all but
// the open one so) was there before the visit: a card that brings it in, and a cancel after,
// leave it and its files.
TEST_F(OnboardingFlowTest, CancelKeepsASystemThatWasStoredButNotLoadedAtEntry) {
    const WillowAddress open = systemFromElsewhere("Open");
    const WillowAddress stored = systemFromElsewhere("Stored");
    // Copied before the removal below, which takes the entry out of the registry; addUnloaded then
    // needs it.
    const systems::SystemRegistryEntry entry = *registry()->entryFor(stored);
    registry()->remove(stored);
    // Now the registry knows the system by its entry only, while its file is still on disk.
    registry()->addUnloaded({entry});
    // Captures a raw pointer because the registry keeps this loader; a shared pointer would make
    // the registry own itself and never be freed.
    registry()->setStoreLoader(
        [reg = registry().get(), entry](WillowAddress at) { return loadFromDisk(reg, entry, at); });
    // Stored was created last and had been the active one, so Open is made active before the visit
    // begins.
    registry()->setActive(open);
    OnboardingFlow flow(*container, /*addNew=*/false);

    registry()->setActive(stored);  // an import merged into it, say
    // Activating an unloaded system first runs the loader, so the active address changes only
    // after the file has been read.
    ASSERT_TRUE(tambrel::testing::waitUntil([&] { return registry()->activeAddress() == stored; }));
    // Records the active address, here Stored. As it was known at entry, it must not count as
    // created by this visit, or the cancel below would delete it.
    flow.recordServiceConnected("PluralKit");
    (void)runTask(flow.cancel());
    EXPECT_TRUE(registry()->hasStore(stored));
    EXPECT_TRUE(storedOnDisk(stored));
    EXPECT_TRUE(storedOnDisk(open));
}

// Covers the second choice of cancel: the system active at entry disappears during the visit, so
// the first one still registered takes its place.
TEST_F(OnboardingFlowTest, CancelFallsBackToTheFirstRemainingSystem) {
    const WillowAddress before = systemFromElsewhere("Before");
    const WillowAddress other = systemFromElsewhere("Other");
    // Other was created last and is active, so Before has to be activated to become the system
    // remembered at entry.
    registry()->setActive(before);
    choseThisDevice();
    OnboardingFlow flow(*container, true);
    runTask(flow.prepareAddNew(nullptr));
    runTask(flow.startFresh("New"));
    // After this, Other and New are registered; cancel removes New itself, which leaves Other as
    // the only candidate.
    registry()->remove(before);

    EXPECT_EQ(runTask(flow.cancel()), "/");
    EXPECT_EQ(registry()->activeAddress(), other);
}

// Covers the last choice of cancel: Before is removed by hand and New by the cancel, so no system
// is left to activate. The page still leads home, as this was not a first run.
TEST_F(OnboardingFlowTest, CancelWithNothingLeftLeavesNoSystemActive) {
    const WillowAddress before = systemFromElsewhere("Before");
    choseThisDevice();
    OnboardingFlow flow(*container, true);
    runTask(flow.prepareAddNew(nullptr));
    runTask(flow.startFresh("New"));
    registry()->remove(before);

    EXPECT_EQ(runTask(flow.cancel()), "/");
    EXPECT_EQ(registry()->activeAddress(), std::nullopt);
    EXPECT_TRUE(registry()->addresses().empty());
}

// With no choice made, finish refuses and cancel has nothing to remove, yet cancel still answers
// with a target.
TEST_F(OnboardingFlowTest, AFirstRunLeftBeforeAnyChoiceRemovesNothingAndLeadsToTheCredits) {
    choseThisDevice();
    OnboardingFlow flow(*container, false);
    EXPECT_FALSE(flow.preparing());
    EXPECT_FALSE(flow.offersCancel());
    EXPECT_EQ(flow.status(), OnboardingStatus::FirstRunHint);
    EXPECT_FALSE(flow.finish());
    EXPECT_EQ(runTask(flow.cancel()), "/credits");
    EXPECT_TRUE(registry()->addresses().empty());
}

TEST_F(OnboardingFlowTest, StartFreshThenDoneKeepsTheNewSystemActiveOnce) {
    choseThisDevice();
    OnboardingFlow flow(*container, false);
    int changes = 0;
    flow.setOnChanged([&] { ++changes; });
    runTask(flow.startFresh("Lantern"));
    EXPECT_TRUE(flow.hasChoice(choice::kFresh));
    EXPECT_EQ(flow.status(), OnboardingStatus::Summary);
    EXPECT_TRUE(flow.canFinish());
    const auto created = registry()->activeAddress();
    ASSERT_TRUE(created);
    EXPECT_EQ(flow.lastAddress(), created);

    EXPECT_TRUE(flow.finish());
    EXPECT_EQ(registry()->activeAddress(), created);
    // A second press of DONE starts nothing.
    EXPECT_FALSE(flow.finish());
    // A lower bound, so additional notifications do not break the test.
    EXPECT_GE(changes, 2);
}

// Leaving the page by another screen, neither DONE nor CANCEL: the system set aside never stays
// aside.
enum class Visit { NothingChosen, MadeOne, FormerActiveGone, CancelRunning, FirstRun };

// Combines the fixture with a Visit parameter; SetUp and TearDown run anew for each value.
class OnboardingFlowLeftTest : public OnboardingFlowTest,
                               public ::testing::WithParamInterface<Visit> {};

// The first switch brings the visit into the state to be left, leftWithoutAnswer is called once,
// and the second switch checks which system is active afterwards.
TEST_P(OnboardingFlowLeftTest, NeverLeavesTheDeviceWithoutItsSystem) {
    const Visit visit = GetParam();
    const WillowAddress before = systemFromElsewhere("Before");
    const WillowAddress other = systemFromElsewhere("Other");
    registry()->setActive(before);
    choseThisDevice();
    auto flow = std::make_unique<OnboardingFlow>(*container, visit != Visit::FirstRun);
    // Sets Before aside, so no system is active when the cases below begin. A first run skips this
    // and has nothing to give back.
    if (visit != Visit::FirstRun) runTask(flow->prepareAddNew(nullptr));
    std::optional<WillowAddress> made;
    // Keeps a started cancel alive beyond the switch. It is declared after the flow, so it is
    // destroyed before it.
    std::optional<QCoro::Task<std::string>> cancelling;
    switch (visit) {
        case Visit::NothingChosen:
            break;
        case Visit::MadeOne:
            runTask(flow->startFresh("New"));
            made = registry()->activeAddress();
            // Another system's page was looked at meanwhile: the new one comes back.
            registry()->setActive(other);
            break;
        case Visit::FormerActiveGone:
            // The system to give back no longer exists, which forces the fallback to the first
            // registered one.
            registry()->remove(before);
            break;
        case Visit::CancelRunning:
            // The cancel has started; it gives the system back itself when it ends.
            cancelling.emplace(flow->cancel());
            // QCoro tasks start running when called, so the cancel is already under way. With the
            // active system cleared here, any activation by leftWithoutAnswer would show in the
            // check.
            registry()->setActive(std::nullopt);
            break;
        case Visit::FirstRun:
            registry()->setActive(std::nullopt);
            break;
    }
    int redraws = 0;
    // Installed only now, so that changes made while setting up the case are not counted.
    flow->setOnChanged([&] { ++redraws; });
    flow->leftWithoutAnswer();

    switch (visit) {
        case Visit::NothingChosen:
            EXPECT_EQ(registry()->activeAddress(), before);
            break;
        case Visit::MadeOne:
            ASSERT_TRUE(made);
            EXPECT_EQ(registry()->activeAddress(), made);
            EXPECT_TRUE(storedOnDisk(*made));
            break;
        case Visit::FormerActiveGone:
            // Before was removed, so the front of the list is what the fallback has to pick.
            EXPECT_EQ(registry()->activeAddress(), registry()->addresses().front());
            break;
        case Visit::CancelRunning:
        case Visit::FirstRun:
            // Nothing may be activated here: a running cancel restores the system itself, and a
            // first run set none aside.
            EXPECT_EQ(registry()->activeAddress(), std::nullopt);
            break;
    }
    EXPECT_TRUE(registry()->hasStore(other));
    // Leaving must not call back into a page that is already going away.
    EXPECT_EQ(redraws, 0);
    // Runs the started cancel to its end while the flow and the container still exist.
    if (cancelling) (void)runTask(std::move(*cancelling));
}

// A value added to Visit is tested only once it is listed here as well.
INSTANTIATE_TEST_SUITE_P(Visits, OnboardingFlowLeftTest,
                         ::testing::Values(Visit::NothingChosen, Visit::MadeOne,
                                           Visit::FormerActiveGone, Visit::CancelRunning,
                                           Visit::FirstRun));

// The error has to come before any creation: the registry stays empty and no choice is recorded.
TEST_F(OnboardingFlowTest, WithoutAPendingIdentityNothingIsCreated) {
    OnboardingFlow flow(*container, false);
    EXPECT_FALSE(flow.hasPendingIdentity());
    EXPECT_THROW(runTask(flow.startFresh("No one")), StateError);
    EXPECT_TRUE(registry()->addresses().empty());
    EXPECT_TRUE(flow.choices().empty());
}

TEST_F(OnboardingFlowTest, TheCreditsFlagIsStoredAndReadAgain) {
    EXPECT_FALSE(runTask(container->future(hasSeenCreditsProvider)));
    runTask(markCreditsSeen(*container));
    EXPECT_EQ(prefs->getBool("has_seen_credits"), true);
    // Read without waiting: marking must already have brought the provider up to date, not just
    // the preference file.
    const auto now = container->read(hasSeenCreditsProvider);
    ASSERT_TRUE(now.hasData());
    EXPECT_TRUE(now.value());
}

TEST_F(OnboardingFlowTest, TheCreditsFlagFollowsRestoredPreferences) {
    // Makes the provider hold false first, so that the later true can only come from reading the
    // preference again.
    EXPECT_FALSE(runTask(container->future(hasSeenCreditsProvider)));
    runTask(prefs->setBool("has_seen_credits", true));
    // Writing straight to the store does not go through the provider; this bump is the signal to
    // read the flag again.
    container->notifier(preferencesRestoredProvider).bump();
    EXPECT_TRUE(runTask(container->future(hasSeenCreditsProvider)));
}

TEST_F(OnboardingFlowTest, TheCreditsFlagIsStoredWhenTheWindowGoesWhileItIsWritten) {
    // The file is written on a worker: the task waits for it while the container goes.
    QCoro::Task<bool> marking = markCreditsSeen(*container);
    // Destroys the container while the task is suspended. The preference store belongs to the
    // fixture and lives on, so the write can still finish.
    container.reset();
    // The write ends; the task finds the container gone and ends without touching it.
    settlePendingWork();
    // The task must have run to its end and not be left waiting for a container that is gone.
    EXPECT_TRUE(marking.isReady());
    EXPECT_EQ(prefs->getBool("has_seen_credits"), true);
}

// The second and third rows share only the words about secure contexts, so it is that phrase, not
// the whole error text, that triggers the advice. The host decides whether an address is named.
TEST(SecureContextMessage, OnlyTheSecureContextErrorIsReworded) {
    struct Case {
        const char* name;
        std::string error;
        std::optional<std::string> host;
        std::string expected;
    };
    const Case cases[] = {
        {"other errors pass", "disk full", std::nullopt, "disk full"},
        {"with a host", "crypto.subtle only works in secure contexts", "example.org",
         "Tambrel needs a secure connection before it can store anything. This page was opened "
         "over http - reload https://example.org and try again."},
        {"without a host", "only works in secure contexts", std::nullopt,
         "Tambrel needs a secure connection before it can store anything. This page was opened "
         "over http - reload this page over https and try again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(secureContextMessage(c.error, c.host), c.expected);
    }
}

}  // namespace
}  // namespace tambrel::onboarding

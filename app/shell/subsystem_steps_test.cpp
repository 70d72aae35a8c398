/*
 * Runs the registered subsystem steps against real state containers, with in-memory storage and
 * preferences and a fake clock. The fixture's boot() copies the keys' steps into a second hook
 * list and runs them as a start-up; the first-frame tests fetch a single body and call it
 * directly. The results are read back from the container, because the keystore leaves the
 * BootContext once it is handed over.
 */
#include "shell/subsystem_steps.h"

#include <gtest/gtest.h>

#include "core/preferences/preference_notifier.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/state/state_container.h"
#include "keys/keys_providers.h"
#include "keys/session_unlock.h"
#include "keys/willow_keystore.h"
#include "services/discord/discord_presence.h"
#include "shell/boot_sequence.h"
#include "systems/clock_provider.h"
#include "systems/system_session.h"
#include "systems/systems_test_support.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::shell {
namespace {

using systems::testing::LogLines;
using tambrel::testing::runTask;

class SubsystemStepsTest : public ::testing::Test {
protected:
    // Runs only the keys' steps of a hook list holding the subsystem steps.
    std::optional<BootFailure> boot(BootContext& ctx) {
        ShellHooks all;
        addSubsystemSteps(all);
        ShellHooks keysOnly;
        for (const BootStep step :
             {BootStep::InstallKeystore, BootStep::AttachSessionUnlock, BootStep::InitSodium}) {
            // A null pointer means that no body was registered for the step, which is then left
            // out of the copy.
            if (const BootStepBody* body = all.bootStep(step)) keysOnly.setBootStep(step, *body);
        }
        // The libsodium step may still be running when boot() returns, and it holds the context by
        // reference. The caller's context must therefore outlive it.
        BootSequence sequence(keysOnly, ctx);
        return runTask(sequence.run());
    }

    // Steps get only its address, so the fixture keeps it alive for the whole test.
    tambrel::testing::FakeClock clock;
};

TEST_F(SubsystemStepsTest, InstallsTheKeystoreAndItsUnlockGateAndStartsSodium) {
    LogLines log;
    BootContext ctx;
    ctx.clock = &clock;
    ctx.secureStorage = std::make_unique<MemorySecureStorage>();
    // Session unlock and libsodium both throw without a container, so it has to exist before
    // boot() runs.
    ctx.container = std::make_unique<state::Container>();
    const auto failure = boot(ctx);
    ASSERT_FALSE(failure.has_value()) << failure->error;
    // The container was there first, so the keystore step handed the keystore over at once.
    EXPECT_EQ(ctx.keystore, nullptr);
    const auto keystore = keys::WillowKeystore::installedIn(*ctx.container);
    // Compares addresses: the keystore must work on the context's own storage object, not on
    // another one.
    EXPECT_EQ(&keystore->keyStorage().storage(), ctx.secureStorage.get());
    EXPECT_NE(keys::SessionUnlockRegistry::existing(*ctx.container), nullptr);
    // The gate comes from the session-unlock step, which runs after the keystore has been
    // installed in the container.
    EXPECT_TRUE(keystore->hasGate());
    // The libsodium step is started, not awaited: wait for its provider, then for its log line.
    (void)runTask(ctx.container->future(keys::sodiumSumoProvider));
    tambrel::testing::drainEvents();
    EXPECT_EQ(log.count("[sodium] initialized (sumo), friend-comms codec ready"), 1);
}

// There is no container either, but the keystore step comes first and its error ends the run, so
// the reported step is InstallKeystore and not AttachSessionUnlock.
TEST_F(SubsystemStepsTest, WithoutSecureStorageStartUpFailsAtTheKeystore) {
    BootContext ctx;
    ctx.clock = &clock;
    const auto failure = boot(ctx);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->step, BootStep::InstallKeystore);
    EXPECT_EQ(ctx.keystore, nullptr);
}

TEST(KeystoreHandOver, TheKeystoreWaitsForTheContainerWhichThenOwnsIt) {
    BootContext ctx;
    ctx.secureStorage = std::make_unique<MemorySecureStorage>();
    // The test keeps its own shared pointer, so it can still check for the very same object after
    // the context has let go of its own.
    const auto keystore = std::make_shared<keys::WillowKeystore>(*ctx.secureStorage);
    ctx.keystore = keystore;
    // With no container to receive it, the keystore must stay in the context and not be lost.
    handKeystoreToContainer(ctx);
    EXPECT_EQ(ctx.keystore, keystore);

    ctx.container = std::make_unique<state::Container>();
    // The same call now finds a container, installs the keystore there and clears the context's
    // pointer.
    handKeystoreToContainer(ctx);
    EXPECT_EQ(ctx.keystore, nullptr);
    EXPECT_EQ(graph::installedWillowKeystore(*ctx.container), keystore);
}

TEST_F(SubsystemStepsTest, FirstFrameStartsDiscordPresenceOnce) {
    ShellHooks hooks;
    addSubsystemSteps(hooks);
    const RootStepBody* body = hooks.rootStep(RootStep::DiscordPresence);
    ASSERT_NE(body, nullptr);
    // The default context has a null container, which the body must accept by doing nothing.
    RootContext withoutContainer;
    EXPECT_NO_THROW(runTask((*body)(withoutContainer)));

    tambrel::testing::MemoryPreferences prefs;
    prefs.open();
    // Preferences and clock are replaced with test values, so the presence service can be built
    // without the real ones.
    state::Container container(std::vector<state::Override>{
        preferenceStoreProvider.overrideWithValue(prefs.get()),
        systems::clockProvider.overrideWithValue(static_cast<Clock*>(&clock))});
    RootContext ctx;
    ctx.container = &container;
    runTask((*body)(ctx));
    const auto started = container.read(services::discordPresenceRuntimeProvider);
    ASSERT_NE(started, nullptr);
    // A second run must leave the first runtime in place. The pointer comparison below would catch
    // a new one taking its place.
    runTask((*body)(ctx));
    EXPECT_EQ(container.read(services::discordPresenceRuntimeProvider), started);
}

TEST_F(SubsystemStepsTest, FirstFrameStartsLoadingTheIdentityRegistry) {
    ShellHooks hooks;
    addSubsystemSteps(hooks);
    const RootStepBody* body = hooks.rootStep(RootStep::IdentityHydrated);
    ASSERT_NE(body, nullptr);
    RootContext withoutContainer;
    EXPECT_NO_THROW(runTask((*body)(withoutContainer)));

    // Set from inside the overridden factory, so it turns true only if the step really makes the
    // container build the provider.
    bool built = false;
    state::Container container(
        std::vector<state::Override>{systems::identityRegistryProvider.overrideWith(
            [&built](state::Ref&) -> std::shared_ptr<keys::IdentityRegistry> {
                built = true;
                // A null registry is enough, since the test checks that the build was started and
                // the step ignores the value.
                return nullptr;
            })});
    RootContext ctx;
    ctx.container = &container;
    runTask((*body)(ctx));
    EXPECT_TRUE(built);
}

}  // namespace
}  // namespace tambrel::shell

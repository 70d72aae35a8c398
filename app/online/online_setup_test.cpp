/*
 * Runs SignInFollowUps against a real container whose preferences come from a temporary folder.
 * The fixture configures the sync endpoint and collects console lines, and the test edits one
 * system's registry entry and watches whether the link step is called. Order matters within the
 * test: the refusal with nothing open comes before the system is created, and the sign-in checks
 * rely on the entry that the last case leaves behind.
 */
#include "online/online_setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "graph/willow_keystore_interface.h"
#include "keys/envelope_cloud_vault.h"
#include "keys/willow_keystore.h"
#include "online/gate_client.h"
#include "systems/fresh_local_system.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "testing/run_task.h"
#include "testing/temp_home.h"

namespace tambrel::online {
namespace {

using tambrel::testing::runTask;

class SignInFollowUpsTest : public tambrel::testing::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        prefs = runTask(PreferenceStore::open(root() + "/prefs.json"));
        ASSERT_TRUE(runTask(prefs->setBool("wizmode_unlocked", true)));
        ASSERT_TRUE(
            runTask(prefs->setString(keys::kSyncEndpointSettingKey, "ws://127.0.0.1:9/wtp")));
        auto keystore = std::make_shared<keys::WillowKeystore>(secure);
        container = std::make_unique<state::Container>(
            std::vector<state::Override>{preferenceStoreProvider.overrideWithValue(prefs.get()),
                                         graph::willowKeystoreOverride(keystore)});
        // The call hands back the sink it replaces, which TearDown needs in order to restore it.
        m_sink = setConsoleSink([this](const std::string& line) { lines.push_back(line); });
    }
    void TearDown() override {
        // The sink's lambda captures the fixture, so it is taken out before the fixture goes. A
        // line logged later would otherwise be pushed into a destroyed vector.
        setConsoleSink(m_sink);
        container.reset();
        TempHome::TearDown();
    }
    std::shared_ptr<systems::SystemRegistry> registry() {
        return container->read(systems::systemRegistryProvider);
    }
    // Edits a copy of the stored entry, so nothing changes in the registry until putEntry. The
    // address must already be registered, because the lookup is dereferenced unchecked.
    void setEntry(const willow::WillowAddress& address, graph::SystemKind kind, bool cloudSync) {
        auto entry = *registry()->entryFor(address);
        entry.kind = kind;
        entry.cloudSyncEnabled = cloudSync;
        registry()->putEntry(entry);
    }

    MemorySecureStorage secure;
    // Declared before the container, which holds a raw pointer to it: members are destroyed in
    // reverse order, so the preferences outlast the container.
    std::unique_ptr<PreferenceStore> prefs;
    std::unique_ptr<state::Container> container;
    std::vector<std::string> lines;
    ConsoleSink m_sink;
};

// The link step runs only for an open system of the user's own that syncs with Tambrel Online,
// with a gate to the configured endpoint; its failure is logged by type and swallowed.
TEST_F(SignInFollowUpsTest, RunTheLinkOnlyForTheUsersOwnSyncedSystem) {
    SignInFollowUps& followUps = *container->read(signInFollowUpsProvider);
    std::vector<std::string> calls;
    // Records the gate's endpoint together with the namespace, so one string comparison proves
    // that both arguments were right.
    const SignInFollowUps::LinkStep link = [&](GateClient& gate,
                                               willow::WillowAddress address) -> QCoro::Task<void> {
        calls.push_back(gate.endpointUrl() + " " + address.namespace_hex());
        // With no co_await in the body, this co_return is what makes the lambda a coroutine.
        co_return;
    };
    EXPECT_FALSE(runTask(followUps.runIfSignedIn(link)));  // nothing open
    const willow::WillowAddress address =
        runTask(systems::createFreshLocalSystem(*container, "Sky"));

    struct Case {
        const char* name;
        graph::SystemKind kind;
        bool cloudSync;
        bool runs;
    };
    // The first case has an accepted kind and fails on the flag alone; the next two have the flag
    // on and fail on the kind alone.
    for (const Case& c : {Case{"cloud sync off", graph::SystemKind::UserOwned, false, false},
                          Case{"generated", graph::SystemKind::TouhouGen, true, false},
                          Case{"remote", graph::SystemKind::RemoteSocial, true, false},
                          Case{"locked private", graph::SystemKind::UserLockedPrivate, true, true},
                          Case{"owned", graph::SystemKind::UserOwned, true, true}}) {
        SCOPED_TRACE(c.name);
        calls.clear();
        setEntry(address, c.kind, c.cloudSync);
        EXPECT_EQ(runTask(followUps.runIfSignedIn(link)), c.runs);
        EXPECT_EQ(calls.size(), c.runs ? 1u : 0u);
        if (c.runs) {
            EXPECT_EQ(calls[0], "ws://127.0.0.1:9/wtp " + address.namespace_hex());
        }
    }

    // Only the image host's sign-in links; the upstream one does nothing.
    calls.clear();
    // The entry is still user-owned with cloud sync on, so only the instance name can stop the
    // link here.
    runTask(followUps.afterUpstreamSignIn("upstream", link));
    EXPECT_TRUE(calls.empty());
    runTask(followUps.afterUpstreamSignIn("mossVane", link));
    runTask(followUps.afterSignIn(link));
    // One call comes from "mossVane" and one from afterSignIn, which links even though no refresh
    // step was set.
    EXPECT_EQ(calls.size(), 2u);

    // A failing link: logged by its type, never its text, and nothing raised.
    const SignInFollowUps::LinkStep failing = [](GateClient&,
                                                 willow::WillowAddress) -> QCoro::Task<void> {
        throw OnlineServiceError("token=secret-value refused");
        // Never reached, yet it keeps the lambda a coroutine: the exception is stored in the task
        // and surfaces at the await, not at the call.
        co_return;
    };
    lines.clear();
    EXPECT_FALSE(runTask(followUps.runIfSignedIn(failing)));
    // The count must return to zero on the failing path too.
    EXPECT_EQ(followUps.inFlight(), 0);
    const auto skipped = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("[SignInFollowUps] Online link skipped: ") != std::string::npos;
    });
    ASSERT_NE(skipped, lines.end());
    EXPECT_NE(skipped->find("OnlineServiceError"), std::string::npos) << *skipped;
    // Every captured line is searched, not just the skip line, so the error text cannot slip out
    // through another message.
    for (const std::string& line : lines) EXPECT_EQ(line.find("secret-value"), std::string::npos);
}

}  // namespace
}  // namespace tambrel::online

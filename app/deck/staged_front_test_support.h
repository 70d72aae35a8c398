#pragma once

// The fixture of the staged front tests (header only): the deck fixture's root container with
// the app's front service, members in the active system and helpers to front them and to read
// the live front back.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "core/async/pending_work.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_providers.h"
#include "fronts/front_queries.h"
#include "fronts/front_service.h"
#include "fronts/staged_front_changes.h"
#include "fronts/sync_scope_front_target.h"
#include "graph/graph_test_util.h"
#include "history/history_providers.h"
#include "history/history_test_support.h"
#include "members/member_order.h"
#include "testing/memory_file_system.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::deck::testing {

using Ids = std::vector<std::string>;
using tambrel::testing::drainEvents;
using tambrel::testing::runTask;

class StagedFrontFixture : public history::testing::HistoryFixture {
protected:
    // Overrides a test adds to the container before SetUp makes it.
    std::vector<state::Override> extraOverrides;

    void SetUp() override {
        HistoryFixture::SetUp();
        prefs.open();
        std::vector<state::Override> overrides{
            graph::willowKeystoreOverride(keystore),
            systems::clockProvider.overrideWithValue(&clock),
            systems::graphFileOpsProvider.overrideWithValue(files.ops()),
            systems::identityRegistryProvider.overrideWithValue(
                std::make_shared<keys::IdentityRegistry>(
                    keys::IdentityRegistryFile(root() + "/identities.json"))),
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            activeAddressKeyProvider.overrideWith([](state::Ref& ref) {
                const auto active = ref.watch(systems::activeAddressProvider);
                return active ? std::optional<std::string>(active->address.key()) : std::nullopt;
            }),
            fronts::frontServiceFactoryOverride()};
        for (state::Override& o : extraOverrides) overrides.push_back(std::move(o));
        extraOverrides.clear();
        container = std::make_unique<state::Container>(std::move(overrides));
        (void)container->read(history::historyApplierBootstrapProvider);
        runTask(stack()->startArchiveLoad());
        storeA = load(a);
        storeB = load(b);
        registry().setActive(a);
        for (const char* id : {"a", "b", "c", "d"}) {
            storeA->upsertNode(graph::testing::node(id, graph::NodeType::Member,
                                                    std::string(R"({"name":")") + id + "\"}"));
        }
    }
    void TearDown() override {
        runTask(stack()->archiveSettled());
        container.reset();
        drainEvents();
        // Saves the screens queued as they went (a view's filters) end while the preferences
        // they write to are still there.
        tambrel::settlePendingWork();
        prefs.flush();
        HistoryFixture::TearDown();
    }

    // Makes exactly these members the live front (as an earlier switch) and settles the lists.
    void frontNow(const Ids& ids) {
        runTask(notifier().frontService()->setFront(ids));
        settle();
    }
    // Lets the graph version reach the providers and waits for the fronter and member lists.
    void settle() {
        notifier().flushNow();
        drainEvents();
        (void)runTask(container->future(fronts::currentFrontersProvider));
        (void)runTask(container->future(members::membersProvider));
    }
    [[nodiscard]] Ids liveIds() const {
        const auto live = fronts::FrontService::currentLiveEvent(*storeA);
        return live ? live->memberIds : Ids{};
    }
    [[nodiscard]] std::vector<std::string> undoLabels() {
        return history::testing::labelsOf(stack()->undoView());
    }
    void setConfirmation(bool on) {
        (void)runTask(container->notifier(frontConfirmationProvider).set(on));
    }
    [[nodiscard]] fronts::StagedFrontChanges staged() {
        return container->read(fronts::stagedFrontChangesProvider);
    }
    [[nodiscard]] bool saving() { return container->read(fronts::stagedFrontSavingProvider); }

    graph::WillowAddress a = history::testing::address(0x10), b = history::testing::address(0x20);
    systems::StoreRef storeA, storeB;
    tambrel::testing::MemoryPreferences prefs;
};

}  // namespace tambrel::deck::testing

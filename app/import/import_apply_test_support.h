#pragma once

// The container of the import tests (history, registry, keystore and preferences) and the
// export fixtures they import.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "graph/in_memory_graph_store.h"
#include "graph/willow_keystore_interface.h"
#include "history/history_test_support.h"
#include "import/import_apply.h"
#include "systems/system_registry.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::importing::testing {

using graph::GraphNode;
using graph::NodeType;
using tambrel::testing::runTask;

// A Simply Plural export: the system and two members, one of them with an avatar link.
inline Json spExport() {
    return parseJson(R"({
      "users": [{"_id": "usr1", "uid": "usr1", "username": "Lantern", "desc": "Our system"}],
      "members": [{"_id": "m1", "uid": "usr1", "name": "Ash", "avatarUrl": " https://x.test/a.png"},
                  {"_id": "m2", "uid": "usr1", "name": "Birch"}]
    })");
}

// A PluralKit export of one member who is also in the live system by name.
inline Json pkExport() {
    return parseJson(R"({
      "version": 2, "id": "EXMPL", "uuid": "5f0e4d9a-0000-4000-8000-000000000001",
      "name": "Example", "created": "2020-01-01T00:00:00.000000Z",
      "members": [{"id": "ABCDE", "uuid": "5f0e4d9a-0000-4000-8000-0000000000a1",
                   "name": "Own", "pronouns": "they"},
                  {"id": "FGHIJ", "uuid": "5f0e4d9a-0000-4000-8000-0000000000a2", "name": "New"}],
      "switches": []
    })");
}

// A one-pixel PNG.
inline std::string pngBytes() {
    constexpr char kPng[] =
        "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01"
        "\x00\x00\x00\x01\x08\x02\x00\x00\x00\x90\x77\x53\xde\x00\x00\x00\x0c\x49\x44\x41"
        "\x54\x78\x9c\x63\xf8\xcf\xc0\x00\x00\x03\x01\x01\x00\xc9\xfe\x92\xef\x00\x00\x00"
        "\x00\x49\x45\x4e\x44\xae\x42\x60\x82";
    return std::string(kPng, sizeof(kPng) - 1);
}

inline std::set<std::string> memberNames(const graph::InMemoryGraphStore& store) {
    std::set<std::string> out;
    for (const GraphNode& n : store.nodesOfType(NodeType::Member)) {
        if (!n.isTombstoned()) out.insert(n.properties.json().value("name", std::string()));
    }
    return out;
}

class ImportApplyFixture : public history::testing::HistoryFixture {
protected:
    // The history fixture's container with preferences open: the import reads its settings.
    void SetUp() override {
        history::testing::HistoryFixture::SetUp();
        prefs.open();
        std::vector<state::Override> overrides{
            graph::willowKeystoreOverride(keystore),
            systems::clockProvider.overrideWithValue(&clock),
            systems::graphFileOpsProvider.overrideWithValue(files.ops()),
            tambrel::preferenceStoreProvider.overrideWithValue(prefs.get()),
            systems::identityRegistryProvider.overrideWithValue(
                std::make_shared<keys::IdentityRegistry>(
                    keys::IdentityRegistryFile(root() + "/identities.json")))};
        for (state::Override& extra : extraOverrides) overrides.push_back(std::move(extra));
        container = std::make_unique<state::Container>(std::move(overrides));
    }
    void TearDown() override {
        container.reset();
        prefs.flush();
        history::testing::HistoryFixture::TearDown();
    }
    tambrel::testing::MemoryPreferences prefs;
    // Given by a fixture before SetUp: laid over the container's own overrides.
    std::vector<state::Override> extraOverrides;

    ImportState importState() { return container->read(importNotifierProvider); }
    systems::StoreRef activeStore() { return container->read(systems::activeStoreProvider); }
    std::optional<AppliedImport> apply(Json doc, ApplyImportOptions options = {}) {
        return runTask(applyImportedStore(*container, std::move(doc), std::move(options)));
    }
};

}  // namespace tambrel::importing::testing

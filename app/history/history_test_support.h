/*
 * Supplies history tests with ready-made entries and a fixture whose container runs on test
 * doubles. nodeEntry builds an entry around a small real node, while SizedEntry reports whatever
 * byte count a test picks, so size limits can be reached without large graphs. HistoryFixture puts
 * its keystore, clock, file operations and identity registry into the container as overrides. Its
 * accessors read through that container, so they work only between SetUp and TearDown.
 */
#pragma once

// Fixtures shared by the history tests (header only; used by *_test.cpp files).

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <memory>
#include <string>
#include <vector>

#include "core/state/state_container.h"
#include "graph/graph_test_util.h"
#include "history/history_entry.h"
#include "history/history_providers.h"
#include "systems/clock_provider.h"
#include "systems/graph_files.h"
#include "systems/system_session.h"
#include "systems/systems_test_support.h"
#include "testing/fake_clock.h"
#include "testing/temp_home.h"

namespace tambrel::history::testing {

using systems::StoreRef;
using systems::SystemRegistryEntry;
using systems::testing::address;
using systems::testing::storeWith;

// A node write entry of one tiny member node, labelled as given.
inline HistoryEntryPtr nodeEntry(const std::string& label, uint8_t system = 0x10) {
    // The label also forms the node id: label "a" writes node "m_a", so two entries with one label
    // and system concern the same node id.
    return std::make_shared<NodeWriteHistoryEntry>(
        address(system), std::nullopt,
        graph::testing::node("m_" + label, graph::NodeType::Member, R"({"name":"x"})"), label,
        1'700'000'000'000'000);
}

// An entry whose estimate is fixed, for the limits.
class SizedEntry final : public HistoryEntry {
public:
    SizedEntry(std::string label, int64_t bytes)
        : HistoryEntry(address(0x10), systemHistoryPath(), std::move(label), 0, false),
          m_bytes(bytes) {}
    [[nodiscard]] HistoryEntryKind kind() const override { return HistoryEntryKind::Snapshot; }
    [[nodiscard]] int64_t estimatedBytes() const override { return m_bytes; }

protected:
    void appendJson(Json& json) const override {
        // The JSON stays equally small whatever estimatedBytes reports.
        json["priorNodes"] = Json::array();
        json["priorEdges"] = Json::array();
        json["nextNodes"] = Json::array();
        json["nextEdges"] = Json::array();
    }

private:
    int64_t m_bytes;
};

inline std::vector<std::string> labelsOf(const std::vector<HistoryEntryPtr>& entries) {
    std::vector<std::string> labels;
    for (const auto& e : entries) labels.push_back(e->label());
    return labels;
}

inline QByteArray fileBytes(const QString& path) {
    // A file that cannot be opened and an empty file both give an empty array, so a test that must
    // tell them apart has to check existence itself.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// A root container over a temporary home (the history archive and identities land there), the
// fake clock, a fake keystore and recorded graph saves.
class HistoryFixture : public tambrel::testing::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        keystore = std::make_shared<systems::testing::FakeKeystore>();
        // Built after the base SetUp and the keystore, since the overrides use root() and the
        // keystore pointer.
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            graph::willowKeystoreOverride(keystore),
            systems::clockProvider.overrideWithValue(&clock),
            systems::graphFileOpsProvider.overrideWithValue(files.ops()),
            systems::identityRegistryProvider.overrideWithValue(
                std::make_shared<keys::IdentityRegistry>(
                    keys::IdentityRegistryFile(root() + "/identities.json")))});
    }
    void TearDown() override {
        // The container goes before the temporary home, so nothing it owns outlives the directory.
        container.reset();
        TempHome::TearDown();
    }

    systems::SystemRegistry& registry() {
        return *container->read(systems::systemRegistryProvider);
    }
    systems::SyncNotifier& notifier() { return container->notifier(systems::syncNotifierProvider); }
    std::shared_ptr<HistoryStack> stack() { return container->read(historyStackProvider); }

    StoreRef load(const WillowAddress& a, StoreRef store = storeWith(),
                  SystemRegistryEntry entry = {}) {
        // The parameter wins over any address already in the entry, so callers need not fill it
        // in.
        entry.address = a;
        registry().load(a, store, entry);
        keystore->withKeys.insert(a);
        return store;
    }

    tambrel::testing::FakeClock clock;
    systems::testing::RecordingFiles files;
    std::shared_ptr<systems::testing::FakeKeystore> keystore;
    // Declared last so that it is destroyed first, while the clock it points to still exists.
    std::unique_ptr<state::Container> container;
};

}  // namespace tambrel::history::testing

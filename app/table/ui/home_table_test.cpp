#include "table/ui/home_table.h"

#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <memory>

#include "base/bytes.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "core/ui/container_lookup.h"
#include "graph/in_memory_graph_store.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "table/table_test_support.h"
#include "table/table_workspace_state.h"
#include "table/view_filters.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::table::ui {
namespace {

using tambrel::table::testing::describe;
using tambrel::testing::drainEvents;
using tambrel::testing::runTask;

graph::WillowAddress address(uint8_t fill) {
    graph::WillowAddress a;
    a.namespaceId.fill(fill);
    a.subspaceId.fill(fill);
    return a;
}

// Two systems on the device over memory preferences; the home table offers front, members and
// tags, the members wrapped in their own view filters.
class Home : public ::testing::Test {
public:
    void SetUp() override {
        m_store.open();
        registry = std::make_shared<systems::SystemRegistry>(systems::SystemSessionPrefs(), clock);
        root = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(m_store.get()),
            systems::systemRegistryProvider.overrideWithValue(registry)});
        for (uint8_t fill : {uint8_t{1}, uint8_t{2}}) {
            systems::SystemRegistryEntry entry;
            entry.address = address(fill);
            registry->load(entry.address, std::make_shared<graph::InMemoryGraphStore>(), entry);
        }
        table = std::make_unique<HomeTable>(*root, clock, [this](const std::string& key) {
            std::vector<TableContainerView> views;
            for (const char* source : {"front", "members", "tags"}) {
                TableContainerView view;
                view.def.sourceKey = source;
                view.def.title = QString::fromLatin1(source);
                view.content = [this](const ContainerScope& scope) -> QWidget* {
                    auto* label = new QLabel(QString::fromStdString(scope.containerId));
                    label->setObjectName(QString::fromStdString("content:" + scope.containerId));
                    labels.push_back(label);
                    return label;
                };
                if (view.def.sourceKey == "members") view.wrap = viewFilterWrap(*root, key);
                views.push_back(std::move(view));
            }
            return views;
        });
        table->resize(1000, 700);
        table->show();
        settle();
    }
    void TearDown() override {
        table.reset();
        root.reset();
        drainEvents();
        m_store.flush();
    }
    void settle() {
        for (int i = 0; i < 3; ++i) {
            drainEvents();
            clock.advance(500);
        }
        drainEvents();
    }
    TableWorkspaceState& state() { return table->workspace()->state(); }

    tambrel::testing::FakeClock clock;
    std::shared_ptr<systems::SystemRegistry> registry;
    std::unique_ptr<state::Container> root;
    std::unique_ptr<HomeTable> table;
    std::vector<QLabel*> labels;
    PreferenceStore& store() { return *m_store; }

private:
    tambrel::testing::MemoryPreferences m_store;
};

TEST_F(Home, EachSystemKeepsItsOwnTable) {
    const std::string first = "card_table_v1_" + address(1).key();
    EXPECT_EQ(table->storageKey(), first);
    EXPECT_EQ(describe(state().arrangement()), "front:p members:o tags:p");
    state().openOrFocusContainer("tags");
    runTask(state().whenSaved());
    EXPECT_EQ(store().getString(first), state().arrangement().toJson());

    registry->setActive(address(2));
    settle();
    EXPECT_EQ(table->storageKey(), "card_table_v1_" + address(2).key());
    EXPECT_EQ(describe(state().arrangement()), "front:p members:o tags:p");

    registry->setActive(address(1));
    settle();
    EXPECT_EQ(table->storageKey(), first);
    EXPECT_EQ(describe(state().arrangement()), "front:p members:o tags:o");
}

TEST_F(Home, TheMembersContainerReadsItsOwnScope) {
    auto* members = table->findChild<QLabel*>("content:members");
    ASSERT_NE(members, nullptr);
    state::Container* scope = tambrel::ui::containerOf(members);
    ASSERT_NE(scope, nullptr);
    EXPECT_NE(scope, root.get());
    scope->notifier(containerSystemProvider).set(graph::SystemId{address(2)});
    EXPECT_EQ(scope->read(systems::viewAddressProvider), graph::SystemId{address(2)});
    EXPECT_EQ(root->read(systems::viewAddressProvider), graph::SystemId{address(1)});
}

}  // namespace
}  // namespace tambrel::table::ui

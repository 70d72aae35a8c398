/*
 * Runs the home table over two in-memory systems and switches between them through the registry,
 * checking which workspace exists, under which key it is stored and how its containers stand. The
 * fixture shows a table of three containers and moves a fake clock on by hand, so timed work
 * happens when settle() asks for it. Checks made straight after setActive() cover what the switch
 * does on the spot; those after settle() or waitUntil() cover what later event turns do. Replaced
 * workspaces are watched through QPointer, which turns null on deletion. The tour test builds its
 * own tables under a host with screen hooks.
 */
#include "table/ui/home_table.h"

#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "core/ui/container_lookup.h"
#include "core/ui/screen_registry.h"
#include "graph/in_memory_graph_store.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "table/table_open_request.h"
#include "table/table_test_support.h"
#include "table/table_workspace_state.h"
#include "table/ui/home_table_test_support.h"
#include "table/ui/table_tour_host.h"
#include "table/view_filters.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::table::ui {
namespace {

using tambrel::table::testing::describe;
using tambrel::testing::drainEvents;
using tambrel::testing::runTask;
using tambrel::testing::waitUntil;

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
        // System 1 is loaded first and is the one viewed when a test starts.
        for (uint8_t fill : {uint8_t{1}, uint8_t{2}}) {
            systems::SystemRegistryEntry entry;
            entry.address = address(fill);
            registry->load(entry.address, std::make_shared<graph::InMemoryGraphStore>(), entry);
        }
        // Asked again for each workspace, so each gets new content labels; `key` differs per
        // system and goes into the members' filter key.
        table = std::make_unique<HomeTable>(*root, clock, [this](const std::string& key) {
            std::vector<TableContainerView> views;
            for (const char* source : {"front", "members", "tags"}) {
                TableContainerView view;
                view.def.sourceKey = source;
                view.def.title = QString::fromLatin1(source);
                view.content = [this](const ContainerScope& scope) -> QWidget* {
                    auto* label = new QLabel(QString::fromStdString(scope.containerId));
                    // The tests find a container's content by this name, for example
                    // "content:members".
                    label->setObjectName(QString::fromStdString("content:" + scope.containerId));
                    labels.push_back(label);
                    return label;
                };
                if (view.def.sourceKey == "members")
                    view.wrap = testing::viewFilterWrap(*root, key);
                views.push_back(std::move(view));
            }
            return views;
        });
        table->resize(1000, 700);
        table->show();
        settle();
    }
    void TearDown() override {
        // The table holds the root by reference and the root holds the store's pointer, so they go
        // in that order, with the store flushed last.
        table.reset();
        root.reset();
        drainEvents();
        m_store.flush();
    }
    // Moves the clock on by 1500 ms in three steps, running events before each and after the last,
    // so that work queued by one timer can start the next.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            drainEvents();
            clock.advance(500);
        }
        drainEvents();
    }
    // Looked up on each call, since a switch of system replaces the workspace; a reference kept
    // across a switch would belong to the old one.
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

// The hooks the screens above fill: the tour's frame around the table, and a wrap around every
// container page with its source as screen id.
TEST_F(Home, TheScreensAboveFrameTheTableForTheirTourAndWrapItsPages) {
    tambrel::ui::ScreenRegistry screens;
    std::optional<TableTourHost> given;
    std::vector<std::string> wrapped;
    // Filled before the tables are made: HomeTable looks the hooks up in its constructor.
    TableScreenHooks& hooks = tableScreenHooks(screens);
    hooks.tourFrame = [&](state::Container&, Clock&, TableTourHost host) -> QWidget* {
        given = std::move(host);
        auto* frame = new QWidget;
        frame->setObjectName(QStringLiteral("tourFrame"));
        // makeWorkspace() puts the workspace into the frame only if the frame has a layout.
        new QVBoxLayout(frame);
        return frame;
    };
    hooks.wrapPage = [&](const std::string& id, QWidget* page) -> QWidget* {
        wrapped.push_back(id);
        auto* scope = new QWidget;
        scope->setObjectName(QString::fromStdString("scope:" + id));
        (new QVBoxLayout(scope))->addWidget(page);
        return scope;
    };
    const auto containers = [](const std::string&) {
        std::vector<TableContainerView> views;
        for (const char* source : {"front", "members", "tags"}) {
            TableContainerView view;
            view.def.sourceKey = source;
            view.def.title = QString::fromLatin1(source);
            view.content = [](const ContainerScope& scope) -> QWidget* {
                return new QLabel(QString::fromStdString(scope.containerId));
            };
            views.push_back(std::move(view));
        }
        return views;
    };
    QWidget host;
    // The host is marked before its tables are made, so that they can find the registry through
    // their parent while being built.
    tambrel::ui::markScreensHost(&host, &screens);
    auto* column = new QVBoxLayout(&host);
    auto* toured = new HomeTable(*root, clock, containers, {}, &host, true);
    auto* plain = new HomeTable(*root, clock, containers, {}, &host, false);
    column->addWidget(toured);
    column->addWidget(plain);
    host.resize(1000, 900);
    host.show();
    settle();
    // Only the table that asked for the tour is framed; both tables' pages are wrapped.
    ASSERT_NE(toured->tourFrame(), nullptr);
    EXPECT_EQ(toured->workspace()->parentWidget(), toured->tourFrame());
    EXPECT_EQ(plain->tourFrame(), nullptr);
    ASSERT_TRUE(given.has_value());
    // One members page from each of the two tables.
    EXPECT_EQ(std::count(wrapped.begin(), wrapped.end(), "members"), 2);
    EXPECT_NE(toured->findChild<QWidget*>(QStringLiteral("scope:members")), nullptr);

    // A step's scene opens a container of its source without storing anything; the tour's end
    // puts the table back.
    TableWorkspaceState& tour = toured->workspace()->state();
    const std::string before = describe(tour.arrangement());
    const std::optional<std::string> stored = store().getString(toured->storageKey());
    // Calls the step just as the tour would, with a source key as the scene; tags then stands at
    // "o" beside members.
    runTask(given->prepareStep(std::string("tags")));
    EXPECT_TRUE(tour.inTour());
    EXPECT_EQ(describe(tour.arrangement()), "front:p members:o tags:o");
    given->tourEnded();
    EXPECT_FALSE(tour.inTour());
    EXPECT_EQ(describe(tour.arrangement()), before);
    // Given time first, so that a save waiting on the clock would show up in the comparison.
    settle();
    EXPECT_EQ(store().getString(toured->storageKey()), stored);
}

TEST_F(Home, EachSystemKeepsItsOwnTable) {
    const std::string first = "card_table_v1_" + address(1).key();
    EXPECT_EQ(table->storageKey(), first);
    // On a first start index 1, counted from 0, is members, so that one has the "o".
    EXPECT_EQ(describe(state().arrangement()), "front:p members:o tags:p");
    state().openOrFocusContainer("tags");
    runTask(state().whenSaved());
    EXPECT_EQ(store().getString(first), state().arrangement().toJson());

    registry->setActive(address(2));
    settle();
    EXPECT_EQ(table->storageKey(), "card_table_v1_" + address(2).key());
    // System 2 has nothing stored and gets the first-start arrangement, not the tags opened for
    // system 1.
    EXPECT_EQ(describe(state().arrangement()), "front:p members:o tags:p");

    registry->setActive(address(1));
    settle();
    EXPECT_EQ(table->storageKey(), first);
    EXPECT_EQ(describe(state().arrangement()), "front:p members:o tags:o");
}

// Behind another screen a change of system takes the old table away at once and makes none:
// the table of the system viewed when the home table shows again is made then, with that
// system's own arrangement, and an open request made meanwhile is its.
TEST_F(Home, ATableChosenWhileHiddenIsMadeWhenTheHomeTableShows) {
    state().openOrFocusContainer("tags");
    runTask(state().whenSaved());
    QPointer<TableWorkspace> old = table->workspace();
    int made = 0;
    QObject::connect(table.get(), &HomeTable::workspaceChanged, [&made] { ++made; });
    table->hide();
    // Away and back again, as adding a system and cancelling it leaves the choice.
    for (uint8_t fill : {uint8_t{2}, uint8_t{1}}) {
        // No events are drained inside this loop, so the checks see what showSystem() does within
        // the setActive() call itself: the key follows and no workspace stands.
        registry->setActive(address(fill));
        EXPECT_EQ(table->workspace(), nullptr);
        EXPECT_EQ(table->storageKey(), "card_table_v1_" + address(fill).key());
    }
    registry->setActive(address(2));
    // Set while there is no workspace to hear it; the one made later has to pick it up from the
    // provider.
    root->notifier(tableOpenRequestProvider).set(std::string("tags"));
    settle();
    EXPECT_EQ(made, 0);
    EXPECT_TRUE(old.isNull());
    EXPECT_EQ(table->workspace(), nullptr);

    // show() reaches showEvent(), which builds before it returns, so the workspace is there
    // without draining events.
    table->show();
    ASSERT_NE(table->workspace(), nullptr);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(table->storageKey(), "card_table_v1_" + address(2).key());
    settle();
    // Tags shows "o" through the request alone, as nothing was opened for system 2 before.
    EXPECT_EQ(describe(state().arrangement()), "front:p members:o tags:o");
    EXPECT_EQ(table->findChild<TableWorkspace*>(), table->workspace());
}

// A new system's table is made on the switch's own turn; the old one, with a whole system's
// screens in it, goes over the turns after: its contents first, each on its own, then itself.
// Meanwhile it follows nothing: an open request is the new table's.
TEST_F(Home, AReplacedTableGoesOverLaterTurnsContentsFirst) {
    state().openOrFocusContainer("tags");
    settle();
    QPointer<TableWorkspace> old = table->workspace();
    std::vector<QPointer<QLabel>> contents;
    for (QLabel* label : old->findChildren<QLabel*>()) {
        if (label->objectName().startsWith(QStringLiteral("content:")))
            contents.emplace_back(label);
    }
    ASSERT_GE(contents.size(), 2u);
    std::vector<std::string> gone;
    for (const QPointer<QLabel>& label : contents) {
        // The name is copied into the handler beforehand, because by the time destroyed is sent
        // the label is partly torn down.
        QObject::connect(label, &QObject::destroyed, [&gone, name = label->objectName()] {
            gone.push_back(name.toStdString());
        });
    }
    QObject::connect(old, &QObject::destroyed, [&gone] { gone.push_back("workspace"); });
    bool oldChanged = false;
    // Connected after tags was opened and settled, so it records only what happens to the old
    // state from here on.
    QObject::connect(&old->state(), &TableWorkspaceState::changed,
                     [&oldChanged] { oldChanged = true; });

    registry->setActive(address(2));
    ASSERT_NE(table->workspace(), nullptr);
    EXPECT_NE(table->workspace(), old.data());
    EXPECT_EQ(table->storageKey(), "card_table_v1_" + address(2).key());
    ASSERT_NE(old, nullptr);
    EXPECT_TRUE(old->isHidden());
    EXPECT_TRUE(gone.empty());
    // The old workspace is still a child here, but showSystem() raised it to the end of the child
    // list, so the search meets the new one first.
    EXPECT_EQ(table->findChild<TableWorkspace*>(), table->workspace());

    // Sent while both workspaces exist, so an old one that still listened could take it.
    root->notifier(tableOpenRequestProvider).set(std::string("tags"));
    // Waits on the condition and not on a number of turns, as the takedown spreads over as many as
    // it needs.
    ASSERT_TRUE(waitUntil([&] { return old.isNull(); }));
    settle();
    EXPECT_EQ(describe(state().arrangement()), "front:p members:o tags:o");
    EXPECT_FALSE(oldChanged);
    ASSERT_EQ(gone.size(), contents.size() + 1);
    EXPECT_EQ(gone.back(), "workspace");
    for (const QPointer<QLabel>& label : contents) EXPECT_TRUE(label.isNull());
    EXPECT_EQ(table->findChildren<TableWorkspace*>().size(), 1);
}

// A table that goes while a replaced workspace is still being taken down takes it along.
TEST_F(Home, ATableThatGoesTakesItsReplacedWorkspaceAlong) {
    QPointer<TableWorkspace> old = table->workspace();
    QPointer<QLabel> members = old->findChild<QLabel*>("content:members");
    ASSERT_NE(members, nullptr);
    // No events are drained between the switch and the reset, so the old workspace is still there
    // when the table goes.
    registry->setActive(address(2));
    ASSERT_NE(old, nullptr);
    table.reset();
    EXPECT_TRUE(old.isNull());
    EXPECT_TRUE(members.isNull());
    // Runs whatever the takedown had queued, now that its widgets are gone.
    drainEvents();
}

TEST_F(Home, TheMembersContainerReadsItsOwnScope) {
    auto* members = table->findChild<QLabel*>("content:members");
    ASSERT_NE(members, nullptr);
    state::Container* scope = tambrel::ui::containerOf(members);
    ASSERT_NE(scope, nullptr);
    EXPECT_NE(scope, root.get());
    // Set in the members' scope: that scope moves to system 2 while the root stays on system 1.
    scope->notifier(containerSystemProvider).set(graph::SystemId{address(2)});
    EXPECT_EQ(scope->read(systems::viewAddressProvider), graph::SystemId{address(2)});
    EXPECT_EQ(root->read(systems::viewAddressProvider), graph::SystemId{address(1)});
}

}  // namespace
}  // namespace tambrel::table::ui

/*
 * Exercises the picker by triggering the actions of its own menu and then reading back what
 * changed: the check marks, the system a container reads, the icon and the stored preference. The
 * fixture builds a root container over an in-memory preference store and a registry with two
 * systems. One test places the picker inside a ViewFilterHost, where a choice belongs to that
 * host's scope and is saved; the others place it straight on the root, where a choice is held in
 * memory. Saves are awaited before the store is read.
 */
#include "table/ui/container_system_picker.h"

#include <gtest/gtest.h>

#include <QtWidgets/QMenu>
#include <memory>

#include "base/bytes.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "graph/in_memory_graph_store.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "table/ui/view_filter_host.h"
#include "table/view_filters.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"
#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::table::ui {
namespace {

using tambrel::testing::drainEvents;
using tambrel::testing::runTask;

const std::string kKey = "card_table_v1_local_view_front";

// Both ids are filled with the one byte, so system(1) and system(2) differ and two calls with the
// same byte give equal addresses.
graph::SystemId system(uint8_t fill) {
    graph::WillowAddress address;
    address.namespaceId.fill(fill);
    address.subspaceId.fill(fill);
    return graph::SystemId{address};
}

// Two systems on the device, "Willow" (active) and "ash", over memory preferences.
class Picker : public ::testing::Test {
public:
    void SetUp() override {
        m_store.open();
        m_registry =
            std::make_shared<systems::SystemRegistry>(systems::SystemSessionPrefs(), clock);
        root = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(m_store.get()),
            systems::systemRegistryProvider.overrideWithValue(m_registry)});
        // Willow is loaded first, so the menu order checked below, with ash before it, cannot be
        // the load order.
        for (auto [name, fill] : {std::pair{"Willow", uint8_t{1}}, std::pair{"ash", uint8_t{2}}}) {
            systems::SystemRegistryEntry entry;
            entry.address = system(fill).address;
            entry.name = name;
            m_registry->load(entry.address, std::make_shared<graph::InMemoryGraphStore>(), entry);
        }
        drainEvents();
    }
    void TearDown() override {
        // The root's override holds a raw pointer from m_store, which is declared later and would
        // be destroyed first, so the root is taken down here by hand.
        root.reset();
        drainEvents();
        m_store.flush();
    }
    // Reads the menu afresh on each call and marks a checked item with a star, as in "ash*".
    std::vector<std::string> items(ContainerSystemPicker& picker) {
        std::vector<std::string> out;
        for (QAction* a : picker.menu()->actions()) {
            out.push_back(a->text().toStdString() + (a->isChecked() ? "*" : ""));
        }
        return out;
    }
    // Gives null for an unknown text, and the tests call trigger() on the result at once, so the
    // text must match exactly.
    QAction* item(ContainerSystemPicker& picker, const QString& text) {
        for (QAction* a : picker.menu()->actions()) {
            if (a->text() == text) return a;
        }
        return nullptr;
    }

    tambrel::testing::FakeClock clock;
    std::unique_ptr<state::Container> root;
    PreferenceStore& store() { return *m_store; }

private:
    tambrel::testing::MemoryPreferences m_store;
    std::shared_ptr<systems::SystemRegistry> m_registry;
};

TEST_F(Picker, InsideAHostTheChoiceMovesTheContainerAndIsStored) {
    ContainerSystemPicker* picker = nullptr;
    state::Container* scope = nullptr;
    ViewFilterHost host(*root, kKey, [&](state::Container& s, ViewFilters&) -> QWidget* {
        scope = &s;
        picker = new ContainerSystemPicker(s);
        return picker;
    });
    drainEvents();
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->toolTip(), "System shown in this container");
    // Below the follow item the names stand without regard to case: by character code "Willow"
    // would come before "ash".
    EXPECT_EQ(items(*picker),
              (std::vector<std::string>{"Follow the active system*", "ash", "Willow"}));
    EXPECT_EQ(scope->read(systems::viewAddressProvider), system(1));

    item(*picker, "ash")->trigger();
    EXPECT_EQ(items(*picker),
              (std::vector<std::string>{"Follow the active system", "ash*", "Willow"}));
    EXPECT_EQ(scope->read(systems::viewAddressProvider), system(2));
    EXPECT_EQ(root->read(systems::viewAddressProvider), system(1));
    EXPECT_FALSE(picker->property("following").toBool());
    runTask(host.filters().whenSaved());
    EXPECT_EQ(store().getString(kKey), R"({"system":")" + system(2).address.key() + R"("})");

    item(*picker, "Follow the active system")->trigger();
    EXPECT_EQ(scope->read(systems::viewAddressProvider), system(1));
    runTask(host.filters().whenSaved());
    // Following the active system is stored as an explicit null, not by removing the key.
    EXPECT_EQ(store().getString(kKey), R"({"system":null})");
}

// The face tells the state at a glance: the filled rack in the accent while a system is chosen,
// the outlined rack in the muted colour while the container follows the active system.
TEST_F(Picker, TheFaceShowsAFilledRackWhileASystemIsChosen) {
    ContainerSystemPicker picker(*root);
    const shell::ThemeLook& look = widgets::currentThemeLook();
    const auto face = [&] { return picker.icon().pixmap(picker.iconSize()).toImage(); };
    const auto drawn = [&](widgets::IconKind kind, shell::Argb colour) {
        return widgets::iconPixmap(kind, widgets::toQColor(colour), picker.iconSize().width())
            .toImage();
    };
    struct Case {
        const char* choice;
        widgets::IconKind mark;
        shell::Argb colour;
    };
    // The follow case comes again at the end, so that the way back to the dimmed face is tested as
    // well as the way there.
    const Case cases[] = {
        {"Follow the active system", widgets::IconKind::ServerRackOutline, look.textTertiary},
        {"ash", widgets::IconKind::ServerRack, look.accent},
        {"Follow the active system", widgets::IconKind::ServerRackOutline, look.textTertiary},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice);
        item(picker, QString::fromLatin1(c.choice))->trigger();
        EXPECT_EQ(face(), drawn(c.mark, c.colour));
    }
    // Same colour on both sides: the two shapes must differ by themselves, or the checks above
    // could pass on colour alone.
    EXPECT_NE(drawn(widgets::IconKind::ServerRack, look.accent),
              drawn(widgets::IconKind::ServerRackOutline, look.accent));
}

TEST_F(Picker, OutsideAHostTheChoiceStaysInMemory) {
    ContainerSystemPicker picker(*root);
    item(picker, "ash")->trigger();
    EXPECT_EQ(root->read(containerSystemProvider), system(2));
    // Text that is no address leaves the earlier choice standing; it does not clear it.
    picker.choose("not an address");
    EXPECT_EQ(root->read(containerSystemProvider), system(2));
    (void)runTask(store().flush());
    EXPECT_EQ(store().getString(kKey), std::nullopt);
}

}  // namespace
}  // namespace tambrel::table::ui

// The deck's system information sheet and the roll distribution sheet it opens, for a generated
// system with members in several tiers, and the information sheet with no system loaded, each
// checked in every look. Pictures go to <build>/screenshots/audit/rarity-*.png.

#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QVBoxLayout>

#include "core/preferences/preference_notifier.h"
#include "core/state/state_container.h"
#include "core/ui/container_lookup.h"
#include "deck/ui/rarity_distribution.h"
#include "graph/in_memory_graph_store.h"
#include "shell/ui/audit/window_audit.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "systems/systems_test_support.h"
#include "testing/memory_preferences.h"

namespace tambrel::shell::audit {
namespace {

class RaritySheetsAudit : public WindowAudit<::testing::Test> {
protected:
    RaritySheetsAudit() : WindowAudit(QStringLiteral("rarity")) {}
    void SetUp() override {
        prefs.open();
        // The preferences are opened first, because the override takes the pointer they hand out
        // at this moment.
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(prefs.get())});
    }
    void TearDown() override {
        // The container goes first, while the preferences it points to still exist; only then are
        // they flushed and the base class cleaned up.
        container.reset();
        prefs.flush();
        WindowAudit::TearDown();
    }

    void loadGenerated() {
        auto store = systems::testing::storeWith(
            R"({"username":"Amber Lantern Quiet Tide","kind":"vocaloidGen","mode":"collectathon"})");
        // Eight members with uneven shares: three common (37.5%), two uncommon (25%) and one each
        // of rare, epic and legendary (12.5%).
        const char* tiers[] = {"common", "common", "common", "uncommon", "uncommon", "rare",
                               "epic",   "legendary"};
        int i = 0;
        for (const char* tier : tiers) {
            Json props = Json::object();
            props["name"] = "Member " + std::to_string(i);
            props["rarity"] = tier;
            // The index is raised only here, after the name was made from it, so node "m0" is
            // "Member 0" and the last, "m7", is "Member 7".
            store->upsertNode(graph::GraphNode("m" + std::to_string(i++), graph::NodeType::Member,
                                               props));
        }
        const auto a = systems::testing::address(0x51, false);
        auto& registry = *container->read(systems::systemRegistryProvider);
        // The store is loaded once it holds all its members, so views built afterwards find a
        // complete system.
        registry.load(a, store,
                      systems::SystemRegistryEntry{.address = a,
                                                   .name = "Amber Lantern Quiet Tide",
                                                   .kind = graph::SystemKind::VocaloidGen,
                                                   .mode = graph::SystemMode::Collectathon,
                                                   .accentColor = 0xFF1E9E96});
    }

    // Checks one view in every look. `make` is called once per look and must return a new widget
    // parented to the window it is given, which deletes it at the end of the pass.
    template <typename Make>
    void audit(const QString& name, Make make) {
        for (const AuditLook& look : kAuditLooks) {
            SCOPED_TRACE(look.name);
            useLook(look);
            QWidget top;
            // Set before `make` runs, so a view that looks up its container through its parents
            // finds one while it is being built.
            tambrel::ui::setContainerOf(&top, container.get());
            themeWindow(top, look);
            top.resize(480, 760);
            auto* column = new QVBoxLayout(&top);
            column->setContentsMargins(20, 16, 20, 16);
            column->addWidget(make(top));
            // The stretch takes the spare height, so the view isn't pulled to fill the window.
            column->addStretch(1);
            top.show();
            // There is no state to wait for, so a few rounds let events that post further events,
            // such as layout requests, settle before the picture.
            for (int i = 0; i < 6; ++i) QApplication::processEvents();
            check(top, name, look);
        }
    }

    tambrel::testing::MemoryPreferences prefs;
    // Declared after the preferences, so it is destroyed before them even if TearDown hasn't reset
    // it.
    std::unique_ptr<state::Container> container;
};

TEST_F(RaritySheetsAudit, InfoAndDistributionSheetsInEveryLook) {
    // Must come before loadGenerated, because the system stays loaded in the container for the
    // rest of the test.
    audit(QStringLiteral("info-none"),
          [&](QWidget& top) { return new deck::ui::SystemInfoView(*container, &top); });
    loadGenerated();
    audit(QStringLiteral("info"),
          [&](QWidget& top) { return new deck::ui::SystemInfoView(*container, &top); });
    // Builds the distribution view directly, without going through the information sheet that
    // opens it.
    audit(QStringLiteral("distribution"),
          [&](QWidget& top) { return new deck::ui::RarityDistributionView(*container, &top); });
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace tambrel::shell::audit

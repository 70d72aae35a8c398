// The portable document inspector opens from the snapshots page with a document as the route's
// extra value: here it is shown on a document of two members, a group, a note and a headspace,
// once with the import offered and once as the viewed system's own document, and checked like a
// route in each look. Pictures go to <build>/screenshots/audit/inspector-*.png.

#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QVBoxLayout>

#include "core/preferences/preference_notifier.h"
#include "core/state/state_container.h"
#include "core/ui/container_lookup.h"
#include "export/portable_document.h"
#include "export/ui/portable_inspector.h"
#include "graph/graph_test_util.h"
#include "shell/ui/audit/window_audit.h"
#include "systems/clock_provider.h"
#include "systems/graph_files.h"
#include "systems/system_session.h"
#include "systems/systems_test_support.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/temp_home.h"

namespace tambrel::shell::audit {
namespace {

// Reads one fixed document and shows it in the inspector, in each look once as foreign and once as
// own. The fixture builds the surroundings: a container with a fake clock, keystore, file
// operations and preferences, one loaded system, and a child container that views this system and
// is the one the inspector gets. The raw string keeps each \n as two characters, which JSON
// parsing turns into the line breaks of the note's body.
constexpr const char* kDocument = R"({
  "ferrywick_version": "0.1",
  "producer": {"app_id": "simplyplural", "app": "SimplyPlural"},
  "systems": [{"id": "s1", "name": "The Lantern Choir of the long western shore"}],
  "members": [
    {"id": "m1", "system_id": "s1", "name": "Ash", "pronouns": "they/them",
     "description": "Keeps the lamps"},
    {"id": "m2", "system_id": "s1", "name": "Birch", "display_name": "Bee"},
    {"id": "m3", "system_id": "s1", "name": "Cedar with a rather long name", "archived": true}
  ],
  "groups": [{"id": "g1", "system_id": "s1", "name": "Night"}],
  "group_memberships": [{"id": "gm1", "group_id": "g1", "member_id": "m1"}],
  "notes": [{"id": "n1", "system_id": "s1", "title": "Shore",
             "body": "Low tide at six.\nThe boats are in.\nBring the lamps.\nAnd the rope."}],
  "extensions": {"com.tambrel.app": {"graph": {"nodes": [
    {"id": "sys", "type": "system", "properties": {"headspace": {"version": 1, "zones": []}}}],
    "edges": []}}}
})";

class PortableInspectorAudit : public WindowAudit<tambrel::testing::TempHome> {
protected:
    PortableInspectorAudit() : WindowAudit(QStringLiteral("inspector")) {}
    void SetUp() override {
        TempHome::SetUp();
        prefs.open();
        keystore = std::make_shared<systems::testing::FakeKeystore>();
        // The clock and the keystore are handed over by pointer, so the time and the address set
        // further down still reach this container.
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            graph::willowKeystoreOverride(keystore),
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            systems::clockProvider.overrideWithValue(&clock),
            systems::graphFileOpsProvider.overrideWithValue(files.ops())});
        clock.setNowMs(1'800'000'000'000);
        store = systems::testing::storeWith(R"({"name":"Moonlit Choir"})");
        systems::SystemRegistryEntry entry;
        entry.address = address;
        container->read(systems::systemRegistryProvider)->load(address, store, entry);
        keystore->withKeys.insert(address);
        // The child adds a single override, the viewed system, set to the address just loaded. It
        // is built on the parent container, which must outlive it.
        panel = std::make_unique<state::Container>(
            *container, std::vector<state::Override>{systems::viewAddressProvider.overrideWithValue(
                            systems::SystemId{address})});
    }
    void TearDown() override {
        // The child goes before its parent, and the preferences are flushed once neither container
        // is left to change them.
        panel.reset();
        container.reset();
        prefs.flush();
        WindowAudit::TearDown();  // ends with the temporary home's own
    }

    graph::WillowAddress address = systems::testing::address(0x31);
    tambrel::testing::FakeClock clock;
    tambrel::testing::MemoryPreferences prefs;
    systems::testing::RecordingFiles files;
    std::shared_ptr<systems::testing::FakeKeystore> keystore;
    std::unique_ptr<state::Container> container;
    std::unique_ptr<state::Container> panel;
    systems::StoreRef store;
};

TEST_F(PortableInspectorAudit, TheInspectorOfAnotherAppsDocumentAndOfTheOwnInEveryLook) {
    // Parsed once and const, so the passes below differ only in look and ownership.
    const exporting::PortableDocumentReader document =
        exporting::PortableDocumentReader::fromText(kDocument);
    for (const AuditLook& look : kAuditLooks) {
        SCOPED_TRACE(look.name);
        useLook(look);
        for (const bool own : {false, true}) {
            // Each pass has its own window on the stack; leaving the scope deletes the layout and
            // the inspector, which are its children.
            QWidget top;
            tambrel::ui::setContainerOf(&top, panel.get());
            themeWindow(top, look);
            top.resize(760, 1100);
            auto* column = new QVBoxLayout(&top);
            column->setContentsMargins(0, 0, 0, 0);
            auto* inspector =
                new exporting::ui::PortableDocumentInspector(*panel, document, own, &top);
            column->addWidget(inspector);
            top.show();
            // Handling one event may post another, so the queue is run several times before the
            // window is read.
            for (int i = 0; i < 6; ++i) QApplication::processEvents();
            // With own false a button must exist and both sides are true; with own true the
            // pointer must be null and both are false.
            ASSERT_EQ(inspector->importButton() != nullptr, !own);
            // Brings in m3, the one archived member, so its long name is laid out and checked too.
            if (!own) inspector->setShowArchived(true);
            check(top, own ? QStringLiteral("own") : QStringLiteral("foreign"), look);
        }
    }
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace tambrel::shell::audit

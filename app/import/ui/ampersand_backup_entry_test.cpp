// The integrations page's Ampersand import over a messy backup: every record it cannot take is
// on screen with its kind, id and reason, in the list a file import shows; nothing else is
// listed, and what arrives is in the open system.

#include "import/ui/ampersand_backup_entry.h"

#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <string>
#include <vector>

#include "fronts/custom_front_service.h"
#include "import/import_apply_test_support.h"
#include "import/ui/import_skips_dialog.h"
#include "systems/sync_notifier.h"
#include "testing/run_task.h"
#include "widgets/snack_bar.h"

namespace tambrel::importing::ui {
namespace {

using graph::GraphNode;
using graph::NodeType;
using tambrel::testing::runTask;

// Each fault the service import meets, and an entry of each table that arrives.
constexpr const char* kMessyBackup = R"json({"database": {
  "systems": [{"uuid": "sys1", "name": "Amp Home"}, {"uuid": "sys2", "name": "Other"}],
  "customFields": [{"uuid": "f1", "name": "Likes"}, {"name": "no id"}, {"uuid": "f2", "name": "Age"}],
  "tags": [{"uuid": "t1", "name": "Friends", "type": "member"},
           {"name": "no id", "type": "member"},
           {"uuid": "tj", "name": "Diary", "type": "journal"}],
  "members": [
    {"uuid": "mA", "name": "Ash", "tags": ["t1", "tGone"],
     "customFields": {"f1": "tea", "fGone": "x", "f2": 3}},
    {"uuid": "mB"},
    {"name": "No id"},
    {"uuid": "cf", "name": "  ", "isCustomFront": true}
  ],
  "frontingEntries": [
    {"uuid": "fe1", "member": "mA", "startTime": "2024-01-01T10:00:00Z",
     "endTime": "2024-01-01T11:00:00Z"},
    {"member": "mA", "startTime": "2024-01-01T12:00:00Z"},
    {"uuid": "fe3", "startTime": "2024-01-01T12:00:00Z"},
    {"uuid": "fe4", "member": "ghost", "startTime": "2024-01-01T12:00:00Z"},
    {"uuid": "fe5", "member": "mA", "startTime": "later"},
    {"uuid": "fe6", "member": "mA", "startTime": "2024-01-02T10:00:00Z",
     "endTime": "2024-01-02T09:00:00Z"}
  ],
  "journalPosts": [{"uuid": "j1", "title": "Hi"}],
  "polls": [{"uuid": "poll1", "name": "Lunch?"}]
}})json";

// Gives each test an active system at `home` and a visible widget to import over. The fixture
// holds no pointer to the dialogs an import opens: shownList finds them among the application's
// top-level widgets, and TearDown deletes them so that one test's list cannot be found by the
// next.
class AmpersandBackupEntryTest : public testing::ImportApplyFixture {
protected:
    void SetUp() override {
        ImportApplyFixture::SetUp();
        // The store is loaded under `home` before the registry makes that address active, so the
        // contents are there when the system becomes the active one.
        load(home, systems::testing::storeWith(R"({"username":"Ours"})"));
        registry().setActive(home);
        screen.resize(600, 800);
        screen.show();
    }
    void TearDown() override {
        // topLevelWidgets returns its list by value, so deleting a dialog does not disturb the
        // loop. `screen` is a member and still exists here, so a dialog parented to it is deleted
        // once and leaves its children.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<ImportSkipsDialog*>(w)) delete w;
        }
        ImportApplyFixture::TearDown();
    }
    static ImportSkipsDialog* shownList() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            // A dialog that exists but is hidden or closed does not count as on screen.
            if (auto* d = qobject_cast<ImportSkipsDialog*>(w); d && d->isVisible()) return d;
        }
        return nullptr;
    }
    systems::WillowAddress home = systems::testing::address(0x21);
    QWidget screen;
};

TEST_F(AmpersandBackupEntryTest, EveryRecordItCannotTakeIsListedOnScreen) {
    runTask(importAmpersandBackupShown(&screen, *container, kMessyBackup));
    // Looked up right after the task, so the list must be up, and still open, when
    // importAmpersandBackupShown ends.
    ImportSkipsDialog* list = shownList();
    ASSERT_NE(list, nullptr);
    std::vector<std::string> lines;
    // Both lists go into one vector: the comparison covers all rows of the dialog, but not which
    // list a row stands in.
    for (const QListWidget* rows : {list->records(), list->changedRecords()}) {
        for (int i = 0; i < rows->count(); ++i)
            lines.push_back(rows->item(i)->text().toStdString());
    }
    std::sort(lines.begin(), lines.end());
    // The number is the entry's one-based place in its table, entries without an id included: the
    // second fronting entry has none and is #2, so fe3 is #3. Member mA arrives, and only its tag
    // tGone and two field values are listed. A name of two spaces counts as no name.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Custom fields #2: no id",
                         "Fronting entries #2: no id",
                         "Fronting entries #3 (fe3): names no member",
                         "Fronting entries #4 (fe4): names no member ghost",
                         "Fronting entries #5 (fe5): unreadable time startTime",
                         "Fronting entries #6 (fe6): ends before it starts",
                         "Journal posts #1 (j1): not imported",
                         "Members #1 (mA) tag tGone: names no record tGone",
                         "Members #1 (mA) value of field f2: unreadable record",
                         "Members #1 (mA) value of field fGone: names no field fGone",
                         "Members #2 (mB): had no name, now Unnamed (mB)",
                         "Members #3: no id",
                         "Members #4 (cf): had no name, now Unnamed (cf)",
                         "Polls #1 (poll1): not imported",
                         "Systems #2 (sys2): not imported (one system per import)",
                         "Tags #2: no id",
                         "Tags #3 (tj): not imported",
                     }));

    // What the list does not name arrived in the open system.
    const systems::StoreRef store = activeStore();
    // An ASSERT, because the lines below dereference the store.
    ASSERT_NE(store, nullptr);
    std::set<std::string> names = testing::memberNames(*store);
    EXPECT_TRUE(names.contains("Ash")) << names.size();
    EXPECT_TRUE(names.contains("Unnamed (mB)"));
    std::vector<std::string> fronts;
    for (const graph::CustomFront& c : fronts::customFrontsOf(*store)) fronts.push_back(c.name);
    EXPECT_EQ(fronts, std::vector<std::string>{"Unnamed (cf)"});
    // The custom front is found through customFrontsOf although the store holds no node of type
    // CustomFront, so looking for it by that type would miss it.
    EXPECT_TRUE(store->nodesOfType(NodeType::CustomFront).empty());
    // The node id is "amp_atom_" followed by the entry's uuid, here fe1.
    EXPECT_TRUE(store->nodeById("amp_atom_fe1").has_value());
    // fe4 names an unknown member, the time of fe5 cannot be read, and fe6 ends at 09:00, an hour
    // before it starts.
    for (const char* gone : {"amp_atom_fe4", "amp_atom_fe5", "amp_atom_fe6"}) {
        EXPECT_FALSE(store->nodeById(gone).has_value()) << gone;
    }
}

// A refused backup lists nothing; its sentence waits in the sync notifier's state for the
// section's failure line (shown there, and only there, by the integrations page).
TEST_F(AmpersandBackupEntryTest, AFailedImportLeavesItsSentenceForTheSection) {
    // With a message host on the screen, a snack bar would have somewhere to appear, so the null
    // current() below shows that none was raised.
    widgets::SnackBarHost host(&screen, clock);
    // Well-formed JSON in which "database" is a value and not a key, so the refusal comes from the
    // backup's shape and not from a parse error.
    runTask(importAmpersandBackupShown(&screen, *container, "{\"no\": \"database\"}"));
    EXPECT_EQ(shownList(), nullptr);
    EXPECT_EQ(host.current(), nullptr);
    const systems::SyncJobState outcome = container->read(systems::syncNotifierProvider);
    EXPECT_EQ(outcome.kind, systems::SyncJobKind::SyncFailed);
    EXPECT_FALSE(outcome.message.empty());
}

}  // namespace
}  // namespace tambrel::importing::ui

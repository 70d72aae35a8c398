// The integrations page's file imports list, over the page, every record a file gave them that
// they could not take whole, with its kind, id and reason: the Ampersand backup, the exports of
// the other services and the converted exports alike. Nothing else is listed, what arrives is in
// the open system, and a refused file says why on its section alone.

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <string>
#include <vector>

#include "fronts/custom_front_service.h"
#include "import/import_apply_test_support.h"
#include "import/ui/import_skips_dialog.h"
#include "import/ui/integration_section.h"
#include "import/ui/integrations_hub.h"
#include "services/service_clients_wiring.h"
#include "systems/sync_notifier.h"
#include "testing/run_task.h"
#include "testing/word_translator.h"
#include "widgets/labeled_tap_surface.h"
#include "widgets/snack_bar.h"

namespace tambrel::importing::ui {
namespace {

using graph::GraphNode;
using graph::NodeType;
using S = IntegrationSource;
using tambrel::testing::drainEvents;
using tambrel::testing::waitUntil;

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

// The open system on this device, the file picker answering the file a test wrote, this build's
// service clients, and the hub of the integrations page shown in a window.
class FileImportSkipsTest : public testing::ImportApplyFixture {
protected:
    // The overrides are added before ImportApplyFixture::SetUp so that they are in place when the
    // fixture sets itself up; the store and the active system come after it, since load and
    // registry() belong to that fixture.
    void SetUp() override {
        extraOverrides.push_back(services::serviceClientsOverride());
        extraOverrides.push_back(
            integrationFilePickerProvider.overrideWithValue(IntegrationFilePicker(
                [this](QWidget*, QString, std::vector<std::string>)
                    -> QCoro::Task<std::optional<QString>> { co_return picked; })));
        ImportApplyFixture::SetUp();
        load(home, systems::testing::storeWith(R"({"username":"Ours"})"));
        registry().setActive(home);
        window = std::make_unique<QWidget>();
        window->resize(700, 900);
    }
    // The order matters: the dialogs go first, then the window with the hub inside it, then the
    // events still queued, and the base fixture last, because the hub was built on the container
    // and must not outlive what it uses.
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            // The loop runs over a copy of the widget list, so deleting from it is fine. A dialog
            // parented to the window or to one of its children also leaves its parent here, so
            // resetting the window does not delete it twice.
            if (qobject_cast<ImportSkipsDialog*>(w)) delete w;
        }
        window.reset();
        drainEvents();
        ImportApplyFixture::TearDown();
    }

    // Opens the source's section on a fresh hub, picks `contents` as the file `name` and presses
    // the section's button named `button`.
    IntegrationsHub* importFile(S source, const char* name, const std::string& contents,
                                const char* button = "integrationMainButton", bool written = true) {
        // Deleting a child widget removes it from `window`, so the hub is not deleted again with
        // the window. On the first call the pointer is null and this does nothing. A fresh hub
        // also means that a failed section from an earlier call cannot satisfy a later wait.
        delete hub;
        IntegrationsHub::Options options;
        // Only the source under test is offered, and the import is aimed at the system that SetUp
        // made active.
        options.sources = {source};
        options.targetAddress = home;
        options.onImported = [this](S s) { imported.push_back(s); };
        hub = new IntegrationsHub(*container, std::move(options), window.get());
        hub->setGeometry(0, 0, 700, 800);
        // The hub is a child widget, so it becomes visible only once the window is shown too; the
        // events are then processed so that the click below meets a laid-out surface.
        hub->show();
        window->show();
        drainEvents();
        QTest::mouseClick(hub->tapSurfaceOf(source), Qt::LeftButton);
        drainEvents();
        IntegrationSection* section = hub->section();
        EXPECT_NE(section, nullptr);
        // EXPECT_NE does not stop the function, and the ASSERT forms cannot be used in one that
        // returns a value, so null is handled by hand here and for the button below.
        if (section == nullptr) return hub;
        const QString path = folder.filePath(QString::fromLatin1(name));
        // With `written` false the path is still handed to the picker but no file exists there,
        // which stands for a file that vanished after it was picked.
        if (written) {
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            // Written by pointer and length in binary mode, so bytes that are not valid text reach
            // the file unchanged.
            file.write(contents.data(), qint64(contents.size()));
            file.close();
        }
        // Set before the click, as the click may call the picker at once.
        picked = path;
        auto* press = section->findChild<QPushButton*>(QString::fromLatin1(button));
        EXPECT_NE(press, nullptr);
        // Only starts the import. It may go on after this returns, so callers wait for the section
        // to close or to fail.
        if (press != nullptr) QTest::mouseClick(press, Qt::LeftButton);
        return hub;
    }
    // Finds the dialog among all top-level widgets, since the hub gives the tests no pointer to
    // it. Hidden or closed dialogs are passed over, and null means that no list is on screen.
    static ImportSkipsDialog* shownList() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* d = qobject_cast<ImportSkipsDialog*>(w); d && d->isVisible()) return d;
        }
        return nullptr;
    }
    // Joins the rows of both lists and sorts them by bytes, so expected lines are written in
    // sorted order, whichever list they come from: "field f2" stands before "field fGone" because
    // '2' sorts below 'G'.
    static std::vector<std::string> listedLines(const ImportSkipsDialog& list) {
        std::vector<std::string> lines;
        for (const QListWidget* rows : {list.records(), list.changedRecords()}) {
            for (int i = 0; i < rows->count(); ++i)
                lines.push_back(rows->item(i)->text().toStdString());
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    systems::WillowAddress home = systems::testing::address(0x21);
    std::unique_ptr<QWidget> window;
    // Owned by `window`, its parent. importFile replaces it on each call, so a section pointer
    // taken before a call is stale after it.
    IntegrationsHub* hub = nullptr;
    // Removes itself and the files written into it when the fixture is destroyed.
    QTemporaryDir folder;
    std::optional<QString> picked;
    // Gets one entry for each call of the hub's onImported, so comparing it with a one-element
    // vector also shows that the call came exactly once.
    std::vector<S> imported;
};

TEST_F(FileImportSkipsTest, EveryRecordTheAmpersandBackupCannotTakeIsListedOnScreen) {
    importFile(S::Ampersand, "messy.ampdb", kMessyBackup);
    ImportSkipsDialog* list = nullptr;
    // Waits for both effects of a finished import, the visible list and the closed section,
    // without assuming which comes first. `list` is set inside the condition and used after the
    // wait.
    ASSERT_TRUE(waitUntil([&] {
        list = shownList();
        return list != nullptr && hub->section() == nullptr;
    }));
    EXPECT_EQ(imported, std::vector<S>{S::Ampersand});
    // Numbers count from one within each table and include entries that have no id. Of the three
    // custom field values on mA, "tea" for f1 is taken, the number 3 for f2 is unreadable, and
    // fGone names no field. The unnamed member mB is kept under a name made from its id.
    EXPECT_EQ(listedLines(*list), (std::vector<std::string>{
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
    // Stops the test on null, because every check below dereferences the store.
    ASSERT_NE(store, nullptr);
    std::set<std::string> names = testing::memberNames(*store);
    EXPECT_TRUE(names.contains("Ash")) << names.size();
    EXPECT_TRUE(names.contains("Unnamed (mB)"));
    std::vector<std::string> fronts;
    for (const graph::CustomFront& c : fronts::customFrontsOf(*store)) fronts.push_back(c.name);
    EXPECT_EQ(fronts, std::vector<std::string>{"Unnamed (cf)"});
    // The front kept above is not stored under the node type CustomFront; customFrontsOf is what
    // finds it.
    EXPECT_TRUE(store->nodesOfType(NodeType::CustomFront).empty());
    // Node ids are "amp_atom_" plus the entry's uuid. fe1 is the entry with a known member,
    // readable times and an end after its start; the three ids below each break one of these
    // rules.
    EXPECT_TRUE(store->nodeById("amp_atom_fe1").has_value());
    for (const char* gone : {"amp_atom_fe4", "amp_atom_fe5", "amp_atom_fe6"}) {
        EXPECT_FALSE(store->nodeById(gone).has_value()) << gone;
    }
}

// A refused backup lists nothing and changes nothing; its one sentence, naming the file, stands
// on the section's failure line and nowhere else.
TEST_F(FileImportSkipsTest, ARefusedBackupSaysWhyOnItsSectionAndListsNothing) {
    // Gives a stray snack bar a place to appear, so that the check on current() means something.
    widgets::SnackBarHost host(window.get(), clock);
    // Taken before the import, to show at the end that the refusal neither added nor removed a
    // node.
    const size_t nodes = activeStore()->nodeCount();
    importFile(S::Ampersand, "broken.ampdb", R"({"no": "database"})");
    // The section is tested for null first, because the hub has none once a section closes. If the
    // import went through by mistake, the wait would fail instead of dereferencing null.
    ASSERT_TRUE(
        waitUntil([&] { return hub->section() && hub->section()->actionState().failed(); }));
    IntegrationSection* section = hub->section();
    EXPECT_TRUE(section->failureLabel()->isVisible());
    // Only the start, with the file's name, is compared; the reason that follows may change its
    // wording without breaking this test.
    EXPECT_TRUE(section->failureLabel()->text().startsWith(
        QStringLiteral("Couldn't import broken.ampdb: ")))
        << section->failureLabel()->text().toStdString();
    EXPECT_EQ(shownList(), nullptr);
    EXPECT_EQ(host.current(), nullptr);
    EXPECT_TRUE(imported.empty());
    EXPECT_EQ(activeStore()->nodeCount(), nodes);
    // The same failure is also kept in the sync notifier's state, not just on the section.
    EXPECT_EQ(container->read(systems::syncNotifierProvider).kind,
              systems::SyncJobKind::SyncFailed);
}

// A picked file the section cannot read is said in the app's language, with the file's name;
// the system's own words for the trouble stay in the log.
TEST_F(FileImportSkipsTest, APickedFileTheSectionCannotReadIsWordedInTheAppsLanguage) {
    // Maps the English source texts to German ones. A message that did not go through translation
    // would still be in English, and the comparison with the German text would fail.
    const tambrel::testing::WordTranslator words({
        {"Couldn't open %1, so nothing was imported - check that the file is still there and try "
         "again.",
         QStringLiteral("%1 lässt sich nicht öffnen, also kam nichts herein.")},
        {"%1 is not UTF-8 text.", QStringLiteral("%1 ist kein UTF-8-Text.")},
    });
    // `written` false leaves the file out, so only its name matters; `text` is the whole
    // translated sentence, with the file's name in place of %1.
    struct Case {
        const char* what;
        S source;
        const char* name;
        std::string contents;
        bool written;
        QString text;
    };
    // The second content starts with the bytes 0xff and 0xfe, which never occur in UTF-8. The
    // brace after them is not a hexadecimal digit, so it ends the escape and the file has four
    // bytes.
    const Case cases[] = {
        {"a file gone before it was read", S::Ampersand, "gone.ampdb", "", false,
         QStringLiteral("gone.ampdb lässt sich nicht öffnen, also kam nichts herein.")},
        {"an export that is not text", S::PluralSpace, "space.json", "\xff\xfe{}", true,
         QStringLiteral("space.json ist kein UTF-8-Text.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        importFile(c.source, c.name, c.contents, "integrationMainButton", c.written);
        // importFile has built a new hub by now, so the failure seen here belongs to this case and
        // not to the one before.
        ASSERT_TRUE(
            waitUntil([&] { return hub->section() && hub->section()->actionState().failed(); }));
        EXPECT_EQ(hub->section()->failureLabel()->text(), c.text);
        EXPECT_TRUE(imported.empty());
    }
}

// Each source's file import lists what its file gave it that it could not take whole; a file
// that gave everything whole lists nothing, and every one of them, done, closes its section.
TEST_F(FileImportSkipsTest, EachSourceListsWhatItsFileLeftOutAndAWholeFileNothing) {
    // `lines` holds the sorted rows the dialog must show, and an empty one means that no dialog
    // may appear. `button` differs only where a source takes its file through another button than
    // the main one.
    struct Case {
        S source;
        const char* file;
        const char* contents;
        std::vector<std::string> lines;
        const char* button = "integrationMainButton";
    };
    // Each file but the last holds one thing that cannot be taken whole, next to records that can.
    // In tuppers.json the group lists t1 and t9 but only t1 exists, so the membership of t9 is
    // listed; in octo.json the tag names alters 1 and 3 and only alter 1 exists, so 3 is listed.
    const Case cases[] = {
        {S::SimplyPlural,
         "sp.json",
         R"({"users":[{"_id":"u1","username":"Home"}],"members":[{"_id":"m1","name":"Ash"}],
             "frontHistory":[{"_id":"f1","member":"ghost","startTime":1000,"endTime":2000}]})",
         {"Front history #1 (f1): names no member ghost"}},
        {S::Ampersand,
         "home.ampdb",
         R"({"database": {"systems": [{"uuid": "sys1", "name": "Amp Home"}],
             "members": [{"uuid": "mA", "name": "Ash"}, {"name": "No id"}]}})",
         {"Members #2: no id"}},
        {S::Tupperbox,
         "tuppers.json",
         R"({"tuppers":[{"id":"t1","name":"Tess"}],
             "groups":[{"id":"g1","name":"Crew","members":["t1","t9"]}]})",
         {"Groups #1 (g1) membership of t9: names no member t9"}},
        {S::PluralStar,
         "star.json",
         R"({"_meta":{"app":"Plural Star"},"members":[{"id":"m","name":"Moss","groupIds":["ghost"]}]})",
         {"Members #1 (m) membership of ghost: names no record ghost"}},
        {S::Octocon,
         "octo.json",
         R"({"user":{"id":"oc","username":"octo"},"alters":[{"id":1,"name":"One"}],
             "tags":[{"id":"t","name":"Tag","alters":[1,3]}]})",
         {"Tags #1 (t) membership of 3: names no member 3"}},
        {S::PluralSpace,
         "space.json",
         R"({"ferrywick_version":"0.1","gathermere_version":"0.1",
             "producer":{"app_id":"pluralspace","app":"PluralSpace"},
             "exported_at":"2024-03-01T12:00:00.000Z","systems":[{"id":"ps","name":"Meadow"}],
             "members":[{"id":"m1","system_id":"ps","name":"Iris"},
                        {"id":"m2","system_id":"ps","name":""}]})",
         {"Members #2 (m2): had no name, now Unnamed (m2)"}},
        {S::Florality,
         "flor.json",
         R"({"members":{"active":[{"_id":"e1","name":"Elm"},{"name":"Nameless id"}]}})",
         {"Members #2: no id"},
         "integrationExportFile"},
        // Tupperbox shows as connected by now: its next file comes through the sync button.
        {S::Tupperbox,
         "whole.json",
         R"({"tuppers":[{"id":"t2","name":"Tam"}]})",
         {},
         "integrationSyncButton"},
    };
    // All cases run on one container, so what an import leaves there carries over to the next. The
    // order therefore matters: the last case needs the earlier Tupperbox import to have connected
    // that source.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Emptied for each case, so the comparison below sees only the calls of this import.
        imported.clear();
        importFile(c.source, c.file, c.contents, c.button);
        // The section was open when importFile clicked its button, so a null section now means
        // that the import finished and closed it. A refused file would keep it open, and the wait
        // would fail.
        ASSERT_TRUE(waitUntil([&] { return hub->section() == nullptr; }));
        EXPECT_EQ(imported, std::vector<S>{c.source});
        // Looked up without another wait, so a list must be on screen by the time the section has
        // closed.
        ImportSkipsDialog* list = shownList();
        if (c.lines.empty()) {
            EXPECT_EQ(list, nullptr);
        } else {
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(listedLines(*list), c.lines);
            // Removed before the next case, or shownList could find this dialog again and the last
            // case, which expects none, would fail.
            delete list;
        }
    }
}

}  // namespace
}  // namespace tambrel::importing::ui

/*
 * Drives the portable document inspector through real widgets against fakes for the keystore,
 * clock, file operations, file picker and document host. Some tests start at a snapshots page, let
 * it navigate the router, and then build the screen of the router's top page by hand; others
 * construct the inspector directly over a small scope container. Page, inspector and registry all
 * work on one shared store, so a test can change the graph behind the widgets and read results
 * back from it. Actions end asynchronously: a test makes its signal spy first, starts the action,
 * then pumps the event loop until the signal arrives. A snapshots page that opened an inspector
 * stays busy until the router's page is popped, so a test closes the top page before it expects
 * the page to be idle.
 */
#include "export/ui/portable_inspector.h"

#include <gtest/gtest.h>

#include <QtCore/QDeadlineTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QMouseEvent>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <any>
#include <cmath>
#include <functional>
#include <utility>

#include "core/errors.h"
#include "core/net/http_client.h"
#include "core/preferences/preference_notifier.h"
#include "core/testing/closed_port.h"
#include "core/testing/fake_document_host.h"
#include "core/ui/container_lookup.h"
#include "core/ui/screen_registry.h"
#include "deck/side_deck_store.h"
#include "export/kept_documents.h"
#include "export/ui/export_card.h"
#include "export/ui/export_screens.h"
#include "export/ui/snapshots_page.h"
#include "graph/graph_test_util.h"
#include "headspace/ui/headspace_scene.h"
#include "headspace/ui/headspace_screens.h"
#include "history/history_test_support.h"
#include "import/import_archive.h"
#include "import/public_document_fetch.h"
#include "richtext/ui/rich_text_view.h"
#include "shell/route_redirect.h"
#include "shell/router.h"
#include "systems/snapshot_view_providers.h"
#include "testing/memory_preferences.h"
#include "testing/word_translator.h"
#include "widgets/icon_action_button.h"
#include "widgets/navigation.h"

namespace tambrel::exporting::ui {
namespace {

using graph::NodeType;
using systems::testing::address;

// Pumps the event loop by hand while it polls, because the coroutines and dialogs under test make
// progress only when events are processed. The condition is tested before the deadline, so one
// that already holds succeeds without handling a single event. Gives back false on a timeout and
// leaves the reporting to the caller.
bool waitFor(const std::function<bool()>& done, int ms = 30000) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        // The 20 ms bounds one pass, so a steady stream of events cannot keep the condition and
        // the deadline from being looked at.
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Finds a dialog by object name among the top-level widgets, waiting for it to appear. Null after
// the 30 second default of waitFor(), so callers check the result before they use it.
QDialog* openDialog(const QString& name) {
    QDialog* found = nullptr;
    waitFor([&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(w);
            // Visibility matters because a closed dialog can stay in the list of top-level widgets
            // until it is deleted.
            if (dialog && dialog->objectName() == name && dialog->isVisible()) found = dialog;
        }
        return found != nullptr;
    });
    return found;
}

// A portable document of one system: two members (one archived), a group, a note, an empty
// list, an object that is no section and, in the graph extension, a headspace.
constexpr const char* kDocument = R"({
  "ferrywick_version": "0.1",
  "producer": {"app_id": "tambrel", "app": "Tambrel"},
  "systems": [{"id": "s1", "name": "Lantern Choir"}],
  "members": [
    {"id": "m1", "system_id": "s1", "name": "Ash", "pronouns": "They/Them",
     "description": "Keeps the lamps"},
    {"id": "m2", "system_id": "s1", "name": "Birch", "display_name": "Bee", "archived": true}
  ],
  "groups": [{"id": "g1", "system_id": "s1", "name": "Night"}],
  "group_memberships": [{"id": "gm1", "group_id": "g1", "member_id": "m1"}],
  "notes": [{"id": "n1", "system_id": "s1", "title": "Shore", "body": "**Low** tide at _six_ with tambrel:///members/m1"}],
  "front_periods": [],
  "extensions": {"com.tambrel.app": {"graph": {"nodes": [
    {"id": "sys", "type": "system", "properties": {"headspace": {"version": 1, "zones": [
      {"id": "z", "name": "Shore", "layers": [{"id": "l", "tiles": [
        {"id": "t", "kind": "member", "memberId": "m1"}]}]}]}}}], "edges": []}}}
})";

// SetUp() leaves a loaded system named "Moonlit Choir" with member m0 ("Wren") and one kept
// document, which the page shows as its only row. The kept document describes another system,
// "Lantern Choir", so a title tells which of the two a test is looking at.
class PortableInspectorTest : public tambrel::testing::TempHome {
protected:
    // The order counts: preferences are opened before the root container takes them, the store is
    // filled before the page reads it, and the container and router are attached to the window
    // before the page is created in it.
    void SetUp() override {
        TempHome::SetUp();
        prefs.open();
        keystore = std::make_shared<systems::testing::FakeKeystore>();
        root = std::make_unique<state::Container>(std::vector<state::Override>{
            graph::willowKeystoreOverride(keystore),
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            systems::clockProvider.overrideWithValue(&clock),
            portableFilePickerProvider.overrideWithValue(PortableFilePicker(
                [this](QWidget*, QString, QStringList) -> QCoro::Task<std::optional<QString>> {
                    // The member is read when the picker runs, not when the override is made, so a
                    // test can set a new path before each pick. Only the local copy is given away,
                    // which leaves pickedPath intact for a later pick.
                    std::optional<QString> picked = pickedPath;  // g++ 12 moves members out
                    co_return picked;
                })),
            // Documents come from the loopback host, which the default check would refuse.
            importing::publicDocumentHostCheckProvider.overrideWithValue(
                importing::PublicDocumentHostCheck([](std::string_view) { return true; })),
            httpClientMakerOverride([this]() -> std::unique_ptr<HttpClient> {
                // A real client rather than a stub, set up with the document host's own TLS
                // configuration, so fetches go through an actual https exchange with the loopback
                // host.
                auto client = std::make_unique<PlatformHttpClient>();
                client->setSslConfiguration(host.clientConfiguration());
                return client;
            }),
            systems::graphFileOpsProvider.overrideWithValue(files.ops()),
            systems::identityRegistryProvider.overrideWithValue(
                std::make_shared<keys::IdentityRegistry>(
                    keys::IdentityRegistryFile(TempHome::root() + "/identities.json")))});
        // The fake time is 1,000,000,000 ms, about 11.6 days, later than the stamp of the document
        // kept below, so that document lies in the past.
        clock.setNowMs(1'800'000'000'000);
        store = systems::testing::storeWith(R"({"name":"Moonlit Choir"})");
        store->upsertNode(graph::testing::node("m0", NodeType::Member, R"({"name":"Wren"})"));
        // The node is copied out, given one more property and written back. Starting from a copy
        // of its properties keeps the system's name, which a fresh object would drop.
        const graph::GraphNode sys = *systemNodeOf(*store);
        Json props = sys.properties.copy();
        // Kept documents live in the properties of the system node itself. Deleting that node
        // therefore takes them along, which the test about a system that went meanwhile depends
        // on.
        props[kPortableDocumentsKey] = keptDocumentsToJson(
            {createKeptDocument(kDocument, "Lantern backup", 1'799'000'000'000)});
        store->upsertNode(sys.withData(props));
        systems::SystemRegistryEntry entry;
        entry.address = a;
        // The registry gets the same store the fixture holds, so what the inspector writes shows
        // up in `store` without reloading.
        root->read(systems::systemRegistryProvider)->load(a, store, entry);
        keystore->withKeys.insert(a);
        // Only the viewed address is overridden here; the rest comes from the root. That is why
        // the tests can read the side deck and the history stack through `root` after the
        // inspector changed them through the panel.
        panel = std::make_unique<state::Container>(
            *root, std::vector<state::Override>{
                       systems::viewAddressProvider.overrideWithValue(systems::SystemId{a})});
        // Both facts are filled in before the router is built from them, and later tests count on
        // the location staying "/" until a document opens.
        facts.systems = true;
        facts.seenCredits = true;
        router = std::make_unique<shell::Router>(facts);
        router->go("/");
        addExportScreens(screens);
        headspace::ui::addHeadspaceScreens(screens);
        window.resize(760, 900);
        // The window is where widgets inside it look up their container and router, so both are
        // attached before the page becomes its child.
        tambrel::ui::setContainerOf(&window, panel.get());
        widgets::markRouterHost(&window, *router);
        page = new SnapshotsPage(*panel, &window);
        page->resize(760, 900);
        window.show();
        QApplication::processEvents();
        // Rows arrive only after some turns of the event loop, and tests index rowWidgets()[0]
        // right away. A fatal failure in SetUp() makes the framework skip the test body, so that
        // access is not reached with no rows.
        ASSERT_TRUE(waitFor([&] { return page->rowWidgets().size() == 1; }))
            << page->rowWidgets().size() << " rows, own " << page->rows().own.size();
    }
    // Tears down from the users to what they use: the widgets first, then the router, then the
    // panel container, and last the root container the panel is built on.
    void TearDown() override {
        shown.reset();
        // The window is the page's parent and would delete it too, but the window is a fixture
        // member and is destroyed only after this function, when the containers the page refers to
        // are already gone.
        delete page;
        router.reset();
        panel.reset();
        root.reset();
        prefs.flush();
        TempHome::TearDown();
    }

    // Builds the screen of the router's top page as the router view would, inside the window's
    // container.
    PortableDocumentInspector* showTopPage() {
        // A reference into the router's current page, so nothing in this function may navigate
        // while it is in use.
        const shell::Router::Page& top = router->current();
        const auto* builder = screens.find(top.match.route ? top.match.route->pattern : "");
        // Null has several meanings for the caller: no screen is registered for the route, the
        // screen is not an inspector page, or the page made no inspector because it had no
        // request.
        if (!builder) return nullptr;
        shown = std::make_unique<QWidget>();
        // This is a top-level widget of its own, not a child of `window`, so it needs its own
        // container and router before the screen is built.
        tambrel::ui::setContainerOf(shown.get(), panel.get());
        widgets::markRouterHost(shown.get(), *router);
        auto* column = new QVBoxLayout(shown.get());
        QWidget* built = (*builder)(tambrel::ui::ScreenRequest{top.match, *router, top.key});
        column->addWidget(built);
        shown->resize(760, 1000);
        // The page creates its inspector when it is first shown, so asking for inspector() before
        // this would give null. The passes that follow let the layout and the events it posts
        // settle, so widths and shortened texts can be measured.
        shown->show();
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        auto* inspectorPage = qobject_cast<PortableInspectorPage*>(built);
        return inspectorPage ? inspectorPage->inspector() : nullptr;
    }
    // Destroys the widgets before the router drops the page. The inspector pointer from
    // showTopPage() dangles from here on. The snapshots page reacts to the close later, so callers
    // still wait for it to become idle.
    void closeTopPage() {
        shown.reset();
        router->pop();
    }
    // Runs one page action that ends without opening anything; its failure text.
    QString failureOf(const std::function<void()>& start) {
        // The spy exists before the action starts, so a signal emitted at once, inside start(), is
        // counted as well.
        QSignalSpy finished(page, &SnapshotsPage::actionFinished);
        start();
        // A non-fatal check, because the fatal kind can only be used in functions that return
        // void.
        EXPECT_TRUE(waitFor([&] { return !finished.isEmpty(); }));
        // An empty text means the action did not fail, which covers both success and a cancelled
        // choice.
        return page->status() == SnapshotsPage::Status::Failed ? page->failureText() : QString();
    }
    // Types the address into the dialog and confirms it. A fatal failure in here ends only this
    // helper, not the test that called it.
    void openUrl(const std::string& url) {
        // The click has to return while the dialog is open; the lines after it run only then and
        // operate the dialog from outside.
        page->openUrlButton()->click();
        QDialog* dialog = openDialog(QStringLiteral("openPublicDocumentDialog"));
        ASSERT_NE(dialog, nullptr);
        dialog->findChild<QLineEdit*>(QStringLiteral("openPublicDocumentDialogField"))
            ->setText(QString::fromStdString(url));
        dialog->findChild<QPushButton*>(QStringLiteral("openPublicDocumentDialogConfirm"))->click();
    }
    size_t memberCount() {
        size_t n = 0;
        // Adds 1 for a live node and 0 for a tombstoned one, so deleted members do not count.
        for (const auto& node : store->nodesOfType(NodeType::Member)) n += !node.isTombstoned();
        return n;
    }

    // The viewed system's address. The failed import test uses 0x25 for a system that was never
    // loaded into the registry.
    graph::WillowAddress a = address(0x24);
    // A fake clock that can run one step on its next read of the time.
    struct HookedClock : tambrel::testing::FakeClock {
        int64_t nowMs() const override {
            // The hook is taken out of its slot before it is called, so it runs once, and a hook
            // that reads the clock itself does not recurse. It runs before the time is returned,
            // so its effects are in place when the reader goes on. The slot is mutable because
            // reading the time is const.
            if (onNextRead) std::exchange(onNextRead, nullptr)();
            return FakeClock::nowMs();
        }
        mutable std::function<void()> onNextRead;
    };
    HookedClock clock;
    tambrel::testing::MemoryPreferences prefs;
    systems::testing::RecordingFiles files;
    std::shared_ptr<systems::testing::FakeKeystore> keystore;
    tambrel::testing::FakeDocumentHost host;
    // What the file picker answers; empty stands for a cancelled pick.
    std::optional<QString> pickedPath;
    std::unique_ptr<state::Container> root;
    std::unique_ptr<state::Container> panel;
    systems::StoreRef store;
    shell::RouteFacts facts;
    std::unique_ptr<shell::Router> router;
    tambrel::ui::ScreenRegistry screens;
    QWidget window;
    std::unique_ptr<QWidget> shown;
    // Owned by the window as its parent, but deleted in TearDown().
    SnapshotsPage* page = nullptr;
};

// A row opens its document; the page stays busy until the inspector is closed. The inspector
// browses the members, lists the sections, visits the headspace, stages and keeps.
TEST_F(PortableInspectorTest, ARowOpensTheInspectorThatBrowsesStagesAndVisitsTheHeadspace) {
    // Made before the click to show two things: nothing is signalled while the inspector is open,
    // and the signal comes once it is closed.
    QSignalSpy finished(page, &SnapshotsPage::actionFinished);
    QTest::mouseClick(page->rowWidgets()[0], Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return router->location() == kPortableReaderLocation; }));
    EXPECT_EQ(page->status(), SnapshotsPage::Status::Busy);
    PortableDocumentInspector* inspector = showTopPage();
    ASSERT_NE(inspector, nullptr);
    EXPECT_EQ(inspector->titleLabel()->text(), QStringLiteral("Lantern Choir"));
    // No empty list, no object and never "members" as a record section.
    EXPECT_EQ(inspector->sectionKeys(),
              (std::vector<std::string>{"members", "headspace", "systems", "groups",
                                        "group_memberships", "notes", "extensions"}));

    // Archived members show only when asked; the search reads pronouns and descriptions too.
    EXPECT_EQ(inspector->shownMemberNames(), QStringList{QStringLiteral("Ash")});
    inspector->findChild<QAction*>(QStringLiteral("inspectorArchivedToggle"))->trigger();
    // m2 is shown as "Bee", its display_name, not as "Birch", its name.
    EXPECT_EQ(inspector->shownMemberNames(),
              (QStringList{QStringLiteral("Ash"), QStringLiteral("Bee")}));
    // "tHEY" finds "They/Them" whatever the case, and "lamps" finds "Keeps the lamps". Archived
    // members are still switched on, so Bee's absence is the work of the search alone.
    for (const char* query : {"tHEY", "lamps"}) {
        inspector->searchField()->setText(QString::fromLatin1(query));
        EXPECT_EQ(inspector->shownMemberNames(), QStringList{QStringLiteral("Ash")}) << query;
    }
    inspector->searchField()->clear();

    // The headspace opens read-only on the document's layout and members.
    inspector->visitHeadspaceButton()->click();
    ASSERT_EQ(router->location(), headspace::ui::kHeadspaceLocation);
    // The pointer form of any_cast gives null for a wrong type instead of throwing. The result
    // points into the router's current page, so it must not be used after the pop below.
    const auto* preview =
        std::any_cast<headspace::ui::HeadspacePreview>(&router->current().match.extra);
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->layout.document()["zones"][0]["id"], "z");
    // Both members travel with the preview, the archived one included, with name and display name
    // kept apart.
    ASSERT_EQ(preview->members.size(), 2u);
    EXPECT_EQ(preview->members[0].name, "Ash");
    EXPECT_EQ(preview->members[1].displayName.value_or(""), "Bee");
    router->pop();
    ASSERT_EQ(router->location(), kPortableReaderLocation);

    // A section staged twice is staged once; the tray opens both times.
    const QString staged =
        QStringLiteral("Staged \"tags (1)\". Extract from the side deck to save it.");
    inspector->findChild<QWidget*>(QStringLiteral("inspectorSection_groups"))
        ->findChild<QPushButton*>(QStringLiteral("inspectorStageSection"))
        ->click();
    EXPECT_EQ(inspector->lastMessage(), staged);
    EXPECT_TRUE(root->read(deck::sideDeckTrayOpenProvider));
    // Closed by hand, so that the check after the second staging shows a repeat opens the tray
    // again although nothing is added.
    root->notifier(deck::sideDeckTrayOpenProvider).set(false);
    inspector->stageSection("groups");
    EXPECT_EQ(inspector->lastMessage(),
              QStringLiteral("\"tags (1)\" is already in the side deck."));
    EXPECT_TRUE(root->read(deck::sideDeckTrayOpenProvider));
    // A record row and the whole document.
    inspector->findChild<QWidget*>(QStringLiteral("inspectorSection_notes"))
        ->findChild<QToolButton*>(QStringLiteral("inspectorRecordStage"))
        ->click();
    EXPECT_EQ(inspector->lastMessage(),
              QStringLiteral("Staged \"Shore\". Extract from the side deck to save it."));
    inspector->stageWholeDocument();
    // Four stagings gave three items, because the second "groups" was refused as a duplicate. They
    // stand in the order they were staged: section, record, whole document.
    const auto items = root->read(deck::sideDeckProvider);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].kind, deck::SideDeckItemKind::Section);
    EXPECT_EQ(items[0].sectionKey.value_or(""), "groups");
    EXPECT_EQ(items[1].kind, deck::SideDeckItemKind::Record);
    EXPECT_EQ(items[1].sectionKey.value_or(""), "notes");
    EXPECT_EQ(items[2].kind, deck::SideDeckItemKind::Snapshot);
    EXPECT_EQ(items[2].sourceSystemName.value_or(""), "Lantern Choir");

    // Keeping the document twice keeps it once.
    ASSERT_TRUE(inspector->keepButton()->isEnabled());
    for (const char* message :
         {"Snapshot saved to your portable systems.", "You already keep this exact snapshot."}) {
        // A new spy for each pass, so the second click waits for its own signal and is not
        // satisfied by the first one.
        QSignalSpy kept(inspector, &PortableDocumentInspector::actionFinished);
        inspector->keepButton()->click();
        ASSERT_TRUE(waitFor([&] { return !kept.isEmpty(); }));
        EXPECT_EQ(inspector->lastMessage().toStdString(), message);
    }
    // One document from SetUp(), one from the first click and none from the second: 1 + 1 + 0 = 2.
    EXPECT_EQ(keptDocumentsOf(*store).size(), 2u);

    // Neither coming back from the headspace nor the finished keeps may end the page's wait; only
    // closing the reader does.
    EXPECT_TRUE(finished.isEmpty());
    closeTopPage();
    ASSERT_TRUE(waitFor([&] { return !finished.isEmpty(); }));
    EXPECT_EQ(page->status(), SnapshotsPage::Status::Idle);
}

// The import adds the document's members to the viewed system as one undoable step.
TEST_F(PortableInspectorTest, ImportingIntoThisSystemIsOneUndoableStep) {
    QTest::mouseClick(page->rowWidgets()[0], Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return router->location() == kPortableReaderLocation; }));
    PortableDocumentInspector* inspector = showTopPage();
    ASSERT_NE(inspector, nullptr);
    ASSERT_NE(inspector->importButton(), nullptr);
    // The top bar's marks: bring in, save to a file, keep as a snapshot.
    const struct {
        QToolButton* button;
        const char* tooltip;
        widgets::IconKind icon;
    } marks[] = {
        {inspector->importButton(), "Import into this system", widgets::IconKind::Input},
        {inspector->saveButton(), "Save portable file", widgets::IconKind::Download},
        {inspector->keepButton(), "Keep read-only snapshot", widgets::IconKind::BookmarkAdd},
    };
    for (const auto& mark : marks) {
        // The inspector hands out plain tool buttons; the cast is needed to read the icon kind and
        // also fails the test if a button is of another class.
        auto* button = qobject_cast<widgets::IconActionButton*>(mark.button);
        ASSERT_NE(button, nullptr) << mark.tooltip;
        EXPECT_EQ(button->toolTip(), mark.tooltip);
        EXPECT_EQ(button->iconKind(), mark.icon) << mark.tooltip;
    }
    // The stack is shared through the root container, so the step made by the inspector's import
    // is visible here. It and the member count are read before the click to have something to
    // compare with.
    const auto stack = root->read(history::historyStackProvider);
    const size_t steps = stack->undoView().size();
    const size_t before = memberCount();
    QSignalSpy done(inspector, &PortableDocumentInspector::actionFinished);
    inspector->importButton()->click();
    ASSERT_TRUE(waitFor([&] { return !done.isEmpty(); }));
    EXPECT_EQ(inspector->lastMessage(),
              QStringLiteral("Members, groups, notes and front periods imported. Other source data "
                             "is preserved in the system archive."));
    EXPECT_GT(memberCount(), before);
    // However many members, groups and notes come in, the stack grows by exactly one, so a single
    // undo takes back the whole import.
    EXPECT_EQ(stack->undoView().size(), steps + 1);
    EXPECT_TRUE(inspector->importButton()->isEnabled());
    closeTopPage();
}

// A failed import says why in the app's language: the system it was to go into is no longer
// open.
TEST_F(PortableInspectorTest, AFailedImportSaysWhyInTheAppsLanguage) {
    // Both the outer sentence and the reason that fills its %1 have to be translated; translating
    // only one would give a sentence in two languages, and the exact comparison below would fail.
    const tambrel::testing::WordTranslator words({
        {"Could not import: %1", QStringLiteral("Import impossible : %1")},
        {"Open a system to import into first.",
         QStringLiteral("Ouvrez d'abord un système où importer.")},
    });
    // Viewing a system that is not loaded, with the viewed panel's editor.
    state::Container scope(
        *panel, std::vector<state::Override>{systems::viewAddressProvider.overrideWithValue(
                                                 systems::SystemId{address(0x25)}),
                                             history::viewStoreMutatorProvider.overrideWithValue(
                                                 panel->read(history::viewStoreMutatorProvider))});
    // Parented to the window for its size and containment, yet deleted at the end of the test: the
    // inspector keeps a reference to `scope`, a local that is destroyed on return while the window
    // lives on.
    auto* inspector = new PortableDocumentInspector(
        scope, PortableDocumentReader::fromText(kDocument), false, &window);
    // The inspector reports messages only while it is shown, so without this lastMessage() could
    // not be checked.
    inspector->show();
    ASSERT_NE(inspector->importButton(), nullptr);
    const size_t before = memberCount();
    QSignalSpy done(inspector, &PortableDocumentInspector::actionFinished);
    inspector->importButton()->click();
    ASSERT_TRUE(tambrel::testing::waitUntil([&] { return !done.isEmpty(); }));
    EXPECT_EQ(inspector->lastMessage(),
              QStringLiteral("Import impossible : Ouvrez d'abord un système où importer."));
    // The system that is loaded must stay untouched too; the import may not fall back to it.
    EXPECT_EQ(memberCount(), before);
    delete inspector;
}

// A save that fails says why in the failure's own sentence, never the kind that leads it in the
// logs.
TEST_F(PortableInspectorTest, AFailedSaveShowsItsPlainReason) {
    state::Container scope(
        *panel,
        std::vector<state::Override>{exportPathChooserProvider.overrideWithValue(ExportPathChooser(
            [](QWidget*, QString, QString) -> QCoro::Task<std::optional<QString>> {
                throw StateError(QStringLiteral("No folder to save into."));
                // Not reached, but needed: a lambda is a coroutine only if its body has a co_
                // keyword. With it, the exception travels in the task and comes out where the task
                // is awaited; without it, the body would be an ordinary function that throws at
                // the call.
                co_return std::nullopt;
            }))});
    auto* inspector = new PortableDocumentInspector(
        scope, PortableDocumentReader::fromText(kDocument), false, &window);
    inspector->show();
    QSignalSpy done(inspector, &PortableDocumentInspector::actionFinished);
    inspector->saveButton()->click();
    ASSERT_TRUE(tambrel::testing::waitUntil([&] { return !done.isEmpty(); }));
    EXPECT_EQ(inspector->lastMessage(),
              QStringLiteral("Could not save file: No folder to save into."));
    delete inspector;
}

// A file the device would not write says so in plain words, never the system's text for it.
TEST_F(PortableInspectorTest, AFileTheDeviceWouldNotWriteIsSaidPlainly) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A file where the folder should be: no folder can be made there.
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The path runs through "blocker" as if it were a folder, so writing fails whatever rights the
    // user running the tests has.
    const QString path = dir.filePath(QStringLiteral("blocker/system.ferrywick.json"));
    state::Container scope(
        *panel,
        std::vector<state::Override>{exportPathChooserProvider.overrideWithValue(ExportPathChooser(
            [path](QWidget*, QString, QString) -> QCoro::Task<std::optional<QString>> {
                co_return path;
            }))});
    auto* inspector = new PortableDocumentInspector(
        scope, PortableDocumentReader::fromText(kDocument), false, &window);
    inspector->show();
    QSignalSpy done(inspector, &PortableDocumentInspector::actionFinished);
    inspector->saveButton()->click();
    ASSERT_TRUE(tambrel::testing::waitUntil([&] { return !done.isEmpty(); }));
    // The exact comparison also proves that neither the path nor the system's own error text
    // slipped into the message.
    EXPECT_EQ(inspector->lastMessage(),
              QStringLiteral("Could not save file: this device wouldn't let us read or write that "
                             "file."));
    delete inspector;
}

// A snapshot the device would not store says so in plain words, never the system's text for it.
TEST_F(PortableInspectorTest, ASnapshotTheDeviceWouldNotStoreIsSaidPlainly) {
    auto* inspector = new PortableDocumentInspector(
        *panel, PortableDocumentReader::fromText(kDocument), false, &window);
    inspector->show();
    ASSERT_TRUE(inspector->keepButton()->isEnabled());
    // Armed just before the click, so the failure strikes the keep and not one of the writes that
    // came earlier.
    files.failNext = true;
    QSignalSpy done(inspector, &PortableDocumentInspector::actionFinished);
    inspector->keepButton()->click();
    ASSERT_TRUE(tambrel::testing::waitUntil([&] { return !done.isEmpty(); }));
    EXPECT_EQ(inspector->lastMessage(),
              QStringLiteral("Could not save snapshot: this device wouldn't let us read or write "
                             "that file."));
    // The failure clears the busy state, so the user can try again at once.
    EXPECT_TRUE(inspector->keepButton()->isEnabled());
    delete inspector;
}

// A system whose own record goes while the snapshot is made keeps nothing, and says so.
TEST_F(PortableInspectorTest, ASnapshotWhoseSystemWentMeanwhileSaysSo) {
    // The keep reads the time once the document is encoded and reads the system's record after
    // the snapshot is made; removing the record on that read puts the removal in between, however
    // fast the worker is.
    auto* inspector = new PortableDocumentInspector(
        *panel, PortableDocumentReader::fromText(kDocument), false, &window);
    inspector->show();
    ASSERT_TRUE(inspector->keepButton()->isEnabled());
    QSignalSpy done(inspector, &PortableDocumentInspector::actionFinished);
    // Set only after the inspector is built and shown, since any earlier read of the clock would
    // use the hook up before the keep begins.
    clock.onNextRead = [this] { store->deleteNode(systemNodeOf(*store)->id); };
    inspector->keepButton()->click();
    ASSERT_TRUE(tambrel::testing::waitUntil([&] { return !done.isEmpty(); }));
    EXPECT_EQ(inspector->lastMessage(),
              QStringLiteral("Could not save snapshot: the system to keep it in is no longer "
                             "open. Open it and try again."));
    // Empty although SetUp() kept a document, since that one went with the system node. It also
    // shows the keep did not bring the node back to store its snapshot.
    EXPECT_TRUE(keptDocumentsOf(*store).empty());
    delete inspector;
}

// The viewed system's own document: neither import nor keep.
TEST_F(PortableInspectorTest, TheOwnDocumentOffersNoImportAndNoKeep) {
    ASSERT_TRUE(page->viewOwnButton()->isEnabled());
    page->viewOwnButton()->click();
    ASSERT_TRUE(waitFor([&] { return router->location() == kPortableReaderLocation; }));
    const auto* request = std::any_cast<PortableInspectorRequest>(&router->current().match.extra);
    ASSERT_NE(request, nullptr);
    EXPECT_TRUE(request->ownDocument);
    // The request carries the address the page was viewing, so the inspector acts on that system
    // even if the window later views another.
    EXPECT_EQ(request->viewAddress, std::optional<systems::SystemId>(systems::SystemId{a}));
    PortableDocumentInspector* inspector = showTopPage();
    ASSERT_NE(inspector, nullptr);
    EXPECT_EQ(inspector->titleLabel()->text(), QStringLiteral("Moonlit Choir"));
    // The two are withheld in different ways: the import button is not created at all, while the
    // keep button exists but is disabled. Callers must therefore test importButton() for null
    // before using it.
    EXPECT_EQ(inspector->importButton(), nullptr);
    EXPECT_FALSE(inspector->keepButton()->isEnabled());
    EXPECT_FALSE(page->viewOwnButton()->isEnabled());  // busy while it is open
    closeTopPage();
    ASSERT_TRUE(waitFor([&] { return page->status() == SnapshotsPage::Status::Idle; }));
}

// The reader names what the system's own document points at: its tags (group records) by their
// labels, its groups (from the graph extension) with their members, memberships and fronts by the
// members' names, an id only where nothing names it; a name too long for its place ends in an
// ellipsis and keeps its whole text as the tooltip.
TEST_F(PortableInspectorTest, TheOwnDocumentNamesTagsGroupsMembershipsAndFronts) {
    const QString longName =
        QStringLiteral("Wisteria-Of-The-Long-Evening-Light-Over-The-Harbour-Wall");
    // The name is spliced into the JSON without escaping, which works because it has no quotes or
    // backslashes.
    store->upsertNode(graph::testing::node("m9", NodeType::Member,
                                           R"({"name":")" + longName.toStdString() + R"("})"));
    store->upsertNode(graph::testing::node("t1", NodeType::Tag, R"({"label":"Garden"})"));
    store->upsertEdge(graph::testing::edge("e1", "m0", "t1", graph::EdgeType::TaggedWith));
    store->upsertNode(graph::testing::node("g1", NodeType::Group, R"({"name":"Choir"})"));
    store->upsertNode(graph::testing::node("g2", NodeType::Group, R"({"name":"Quiet room"})"));
    store->upsertEdge(graph::testing::edge("ig1", "m0", "g1", graph::EdgeType::InGroup));
    store->upsertEdge(graph::testing::edge("ig2", "m9", "g1", graph::EdgeType::InGroup));
    // One front of an hour: 1704070800000 - 1704067200000 = 3,600,000 ms. The second begins an
    // hour after this one ends and has no end time, and its only member id matches no node.
    store->upsertNode(graph::testing::node(
        "f1", NodeType::FrontEvent,
        R"({"memberIds":["m0","m9"],"startTime":1704067200000,"endTime":1704070800000})"));
    store->upsertNode(graph::testing::node("f2", NodeType::FrontEvent,
                                           R"({"memberIds":["gone"],"startTime":1704074400000})"));
    page->viewOwnButton()->click();
    ASSERT_TRUE(waitFor([&] { return router->location() == kPortableReaderLocation; }));
    PortableDocumentInspector* inspector = showTopPage();
    ASSERT_NE(inspector, nullptr);
    // Collects the record titles of one section. They are read from the tooltips, which hold the
    // whole name even where the visible text is shortened. A missing section gives an empty list,
    // so the comparison fails with a readable message instead of a crash.
    const auto titlesOf = [&](const char* section) {
        QStringList titles;
        QWidget* tile = inspector->findChild<QWidget*>(QStringLiteral("inspectorSection_") +
                                                       QString::fromLatin1(section));
        if (!tile) return titles;
        for (QLabel* title : tile->findChildren<QLabel*>(QStringLiteral("inspectorRecordTitle"))) {
            titles << title->toolTip();
            EXPECT_FALSE(title->text().isEmpty()) << section;
        }
        return titles;
    };
    EXPECT_EQ(titlesOf("groups"), QStringList{QStringLiteral("Garden")});
    // The single TaggedWith edge from m0 to t1 becomes one membership, written as member, then
    // tag.
    EXPECT_EQ(titlesOf("group_memberships"), QStringList{QStringLiteral("Wren · Garden")});
    EXPECT_EQ(titlesOf("front_periods"),
              (QStringList{QStringLiteral("Wren, ") + longName, QStringLiteral("gone")}));

    // The format's "groups" are the tags, named so; the system's own group, which travels only
    // in the graph extension, has a section of its own with its members.
    const auto sectionTitle = [&](const char* key) {
        // A missing section or title gives an empty string here, again to fail in the comparison
        // and not on a null pointer.
        QWidget* tile = inspector->findChild<QWidget*>(QStringLiteral("inspectorSection_") +
                                                       QString::fromLatin1(key));
        QLabel* title =
            tile ? tile->findChild<QLabel*>(QStringLiteral("inspectorSectionTitle")) : nullptr;
        return title ? title->text() : QString();
    };
    EXPECT_EQ(sectionTitle("groups"), QStringLiteral("tags"));
    EXPECT_EQ(sectionTitle("group_memberships"), QStringLiteral("tag memberships"));
    EXPECT_EQ(sectionTitle("system_groups"), QStringLiteral("groups"));
    EXPECT_EQ(titlesOf("system_groups"),
              (QStringList{QStringLiteral("Choir"), QStringLiteral("Quiet room")}));
    QStringList groupMembers;
    for (QWidget* row :
         inspector->findChild<QWidget*>(QStringLiteral("inspectorSection_system_groups"))
             ->findChildren<QWidget*>(QStringLiteral("inspectorRecordRow"))) {
        // The labels of a row other than its title are joined with a bar, so an unexpected extra
        // label would show up in the comparison.
        QStringList texts;
        for (QLabel* label : row->findChildren<QLabel*>()) {
            if (label->objectName() != QLatin1String("inspectorRecordTitle"))
                texts << label->text();
        }
        groupMembers << texts.join(QLatin1Char('|'));
    }
    // Two InGroup edges lead to g1 and none to g2, which has to say so instead of leaving its line
    // blank. These texts are read directly, not from tooltips.
    EXPECT_EQ(groupMembers,
              (QStringList{QStringLiteral("Wren, ") + longName, QStringLiteral("No members")}));
    auto* tagFilter = inspector->findChild<QToolButton*>(QStringLiteral("inspectorGroupFilter"));
    ASSERT_NE(tagFilter, nullptr);
    EXPECT_EQ(tagFilter->toolTip(), QStringLiteral("Filter by tag"));
    EXPECT_EQ(tagFilter->text(), QStringLiteral("All tags"));

    // The long name, on a member card and on a front's row: cut with an ellipsis, whole in
    // the tooltip, within the label's width.
    QLabel* card = nullptr;
    // Looks the card up by its tooltip, since the visible text is expected to be shortened and
    // would not match the full name.
    for (QLabel* name : inspector->findChildren<QLabel*>(QStringLiteral("inspectorMemberName"))) {
        if (name->toolTip() == longName) card = name;
    }
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->text().endsWith(QStringLiteral("…"))) << card->text().toStdString();
    // Measured with the label's own font against its inner width, so a text that ends in an
    // ellipsis but is still clipped would fail.
    EXPECT_LE(card->fontMetrics().horizontalAdvance(card->text()), card->contentsRect().width());
    closeTopPage();
    ASSERT_TRUE(waitFor([&] { return page->status() == SnapshotsPage::Status::Idle; }));
}

// A note's markdown reads as the app shows rich text: marks taken away in its row, rendered
// read-only in its sheet, the mention by the member's name.
TEST_F(PortableInspectorTest, ANoteReadsAsRichTextNotAsItsMarkdown) {
    QTest::mouseClick(page->rowWidgets()[0], Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return router->location() == kPortableReaderLocation; }));
    PortableDocumentInspector* inspector = showTopPage();
    ASSERT_NE(inspector, nullptr);
    QWidget* notes = inspector->findChild<QWidget*>(QStringLiteral("inspectorSection_notes"));
    ASSERT_NE(notes, nullptr);
    QWidget* row = notes->findChild<QWidget*>(QStringLiteral("inspectorRecordRow"));
    ASSERT_NE(row, nullptr);
    QStringList subtitle;
    for (QLabel* label : row->findChildren<QLabel*>()) {
        if (label->objectName() != QLatin1String("inspectorRecordTitle")) subtitle << label->text();
    }
    EXPECT_EQ(subtitle, QStringList{QStringLiteral("Low tide at six with Ash")});

    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(10, 10));
    QDialog* sheet = openDialog(QStringLiteral("inspectorRecordSheet"));
    ASSERT_NE(sheet, nullptr);
    // Only the body is rich text. The note's three other fields, id, system_id and title, are left
    // for plain labels, which is the count of 3 checked further down.
    auto* body =
        sheet->findChild<richtext::ui::RichTextView*>(QStringLiteral("inspectorSheetRichText"));
    ASSERT_NE(body, nullptr);
    EXPECT_TRUE(body->isReadOnly());
    // Sentence and name are looked for separately, so the check does not depend on how the view
    // sets the mention into the text.
    const QString rendered = body->toPlainText();
    EXPECT_TRUE(rendered.contains(QStringLiteral("Low tide at six with")))
        << rendered.toStdString();
    EXPECT_TRUE(rendered.contains(QStringLiteral("Ash"))) << rendered.toStdString();
    EXPECT_FALSE(rendered.contains(QLatin1Char('*')) || rendered.contains(QLatin1Char('_')) ||
                 rendered.contains(QStringLiteral("tambrel:")))
        << rendered.toStdString();
    // The title is still plain text.
    EXPECT_EQ(sheet->findChildren<QLabel*>(QStringLiteral("inspectorSheetText")).size(), 3);

    // The sheet rests on the window's bottom at 0.85 of its height; its grip drags it anywhere
    // between a quarter of the window and all of it.
    ASSERT_NE(sheet->parentWidget(), nullptr);
    EXPECT_EQ(sheet->parentWidget()->window(), inspector->window());
    // Sheet and window are compared in global coordinates, since both are top-level widgets. For a
    // window 1000 pixels high the sheet is 850 high, and its bottom edge coincides with the
    // window's.
    const QRect area = inspector->window()->geometry();
    EXPECT_EQ(sheet->geometry().bottom(), area.bottom());
    EXPECT_EQ(sheet->width(), area.width());
    EXPECT_EQ(sheet->height(), static_cast<int>(std::lround(area.height() * 0.85)));
    QWidget* grip = sheet->findChild<QWidget*>(QStringLiteral("inspectorSheetGrip"));
    ASSERT_NE(grip, nullptr);
    // Sends press, move and release straight to the grip, so no real pointer is involved. The
    // start point is worked out anew on each call because the grip moves along with the sheet's
    // top edge. A positive dy goes down and makes the sheet lower.
    const auto drag = [grip](int dy) {
        const QPointF at(grip->width() / 2.0, grip->height() / 2.0);
        const QPointF from = grip->mapToGlobal(at);
        QMouseEvent press(QEvent::MouseButtonPress, at, from, Qt::LeftButton, Qt::LeftButton, {});
        QApplication::sendEvent(grip, &press);
        // As in a real drag, a move names no changed button but reports the left one as held.
        QMouseEvent move(QEvent::MouseMove, at + QPointF(0, dy), from + QPointF(0, dy),
                         Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(grip, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, at + QPointF(0, dy), from + QPointF(0, dy),
                            Qt::LeftButton, Qt::NoButton, {});
        QApplication::sendEvent(grip, &release);
    };
    const int start = sheet->height();
    drag(50);
    // The height follows the pointer one to one while the bottom stays put: 850 becomes 800 for a
    // window 1000 high.
    EXPECT_EQ(sheet->height(), start - 50);
    EXPECT_EQ(sheet->geometry().bottom(), area.bottom());
    // Far beyond both ends, to reach the limits: upwards the sheet stops at the full 1000,
    // downwards at 250, a quarter of it.
    drag(-5000);
    EXPECT_EQ(sheet->height(), area.height());
    drag(5000);
    EXPECT_EQ(sheet->height(), static_cast<int>(std::lround(area.height() * 0.25)));
    EXPECT_EQ(sheet->geometry().bottom(), area.bottom());
    sheet->close();
    closeTopPage();
}

// "Open URL": only public https documents within the size cap open.
TEST_F(PortableInspectorTest, OpeningAUrlRefusesHttpOversizeAndUnreachableHosts) {
    host.serve("/doc.json", kDocument);
    // The padding is trailing blanks, which JSON allows, so the text would still parse. The
    // document plus the full cap in blanks is over the limit, and the size is the only reason to
    // refuse it.
    host.serve("/big.json",
               QByteArray(kDocument).append(QByteArray(importing::kMaxPublicDocumentBytes, ' ')));
    // The fixture accepts every host, so it is the http scheme that gets this address refused.
    EXPECT_EQ(failureOf([&] { openUrl("http://example.org/doc.json"); }).toStdString(),
              importing::kPublicDocumentUrlRefused);
    EXPECT_EQ(failureOf([&] { openUrl(host.url("/big.json")); }).toStdString(),
              importing::kPublicDocumentTooLarge);
    // A missing page is told in words, its status left to the log.
    EXPECT_EQ(failureOf([&] { openUrl(host.url("/missing.json")); }).toStdString(),
              importing::kPublicDocumentNotServed);
    // Nobody listens there: the page says so in words, never with the address or the socket's
    // own text.
    const tambrel::testing::ClosedPort nowhere;
    const QString unreachable = failureOf([&] { openUrl(nowhere.url("https", "/doc.json")); });
    EXPECT_EQ(unreachable,
              QStringLiteral("Couldn't fetch the document: no server answered at that address. "
                             "Nothing was opened; check the address and your connection, then "
                             "try again."));
    // Cancelling asks nothing.
    const size_t requests = host.requests().size();
    page->openUrlButton()->click();
    openDialog(QStringLiteral("openPublicDocumentDialog"))
        ->findChild<QPushButton*>(QStringLiteral("openPublicDocumentDialogCancel"))
        ->click();
    QApplication::processEvents();
    EXPECT_EQ(host.requests().size(), requests);
    EXPECT_NE(page->status(), SnapshotsPage::Status::Busy);

    // The same document that was refused when padded opens from a good address, which also shows
    // that the earlier failures left the page ready for use.
    openUrl(host.url("/doc.json"));
    ASSERT_TRUE(waitFor([&] { return router->location() == kPortableReaderLocation; }));
    PortableDocumentInspector* inspector = showTopPage();
    ASSERT_NE(inspector, nullptr);
    EXPECT_EQ(inspector->titleLabel()->text(), QStringLiteral("Lantern Choir"));
    closeTopPage();
    ASSERT_TRUE(waitFor([&] { return page->status() == SnapshotsPage::Status::Idle; }));
}

// "Open file": bad files open nothing and say why.
TEST_F(PortableInspectorTest, OpeningAFile) {
    // Writes one test file and gives back its path. The file object closes, and so flushes, as the
    // function returns, before anything reads the path.
    const auto write = [&](const char* name, const QByteArray& bytes) {
        const QString path = TempHome::root() + QLatin1Char('/') + QString::fromLatin1(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    };
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* failure;
    };
    // One case for each way to be bad: valid JSON whose root is a list, JSON cut off in the
    // middle, and a file one byte over the cap. The last holds nothing but blanks, so its message
    // shows that the size is judged before the text is parsed.
    const Case cases[] = {
        {"list.json", "[1]", "Expected a JSON object."},
        {"cut.json", "{\"members\": [", importing::kImportTextDamaged},
        {"huge.json", QByteArray(importing::kMaxPublicDocumentBytes + 1, ' '),
         "The file exceeds 32 MB."},
    };
    for (const Case& c : cases) {
        pickedPath = write(c.name, c.bytes);
        EXPECT_EQ(failureOf([&] { page->openFileButton()->click(); }).toStdString(), c.failure)
            << c.name;
        EXPECT_EQ(router->location(), "/");
    }
    pickedPath.reset();  // cancelled: nothing happens
    // A cancelled pick still has to signal its end, or failureOf() would wait until its timeout;
    // the empty text shows it is not counted as a failure.
    EXPECT_TRUE(failureOf([&] { page->openFileButton()->click(); }).isEmpty());

    pickedPath = write("doc.json", kDocument);
    // Clicked directly and not through failureOf(), because after a success the page signals its
    // end only when the reader is closed.
    page->openFileButton()->click();
    ASSERT_TRUE(waitFor([&] { return router->location() == kPortableReaderLocation; }));
    closeTopPage();
    ASSERT_TRUE(waitFor([&] { return page->status() == SnapshotsPage::Status::Idle; }));
}

}  // namespace
}  // namespace tambrel::exporting::ui

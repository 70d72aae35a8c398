/*
 * Drives a real SnapshotsPage in a shown window and checks it against the store, the undo stack
 * and the side deck it works on. The fixture builds a root container with fakes for the clock,
 * keystore, preferences, graph files and save dialog, then a panel container over it that views
 * one system, and the page on that panel. A test clicks buttons or triggers menu items, answers
 * the dialogs that open, and waits for actionFinished before it compares messages, rows and stored
 * data. The page works in coroutines on the UI thread's event loop, so nothing moves on unless a
 * helper such as waitFor or settle runs that loop. Teardown goes from the page outwards: page,
 * panel, root.
 */
#include "export/ui/snapshots_page.h"

#include <gtest/gtest.h>

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtGui/QImage>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QToolTip>
#include <functional>

#include "core/preferences/preference_notifier.h"
#include "core/ui/container_lookup.h"
#include "deck/side_deck_store.h"
#include "export/gzip_codec.h"
#include "export/kept_documents.h"
#include "export/snapshot_scheduler.h"
#include "export/ui/export_card.h"
#include "graph/graph_test_util.h"
#include "history/history_applier.h"
#include "history/history_test_support.h"
#include "pluralkit/ui/pk_backup_snapshot_card.h"
#include "shell/route_redirect.h"
#include "shell/router.h"
#include "systems/snapshot_view_providers.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"
#include "widgets/dialog_done.h"
#include "widgets/icon_action_button.h"
#include "widgets/icons.h"
#include "widgets/labeled_tap_surface.h"
#include "widgets/look.h"
#include "widgets/navigation.h"
#include "widgets/small_pieces.h"
#include "widgets/text_prompt_dialog.h"

namespace tambrel::exporting::ui {
namespace {

using graph::NodeType;
using systems::testing::address;

// Runs the event loop until `done` holds (generous: the suite runs under load).
bool waitFor(const std::function<bool()>& done) {
    // The 20 seconds are a ceiling, not a delay: the condition is tested before events are
    // processed, so one that already holds returns at once.
    QDeadlineTimer deadline(20000);
    while (!done()) {
        // A timeout is reported to the caller instead of failing here. Most callers assert on the
        // result; openDialog ignores it and returns null instead.
        if (deadline.hasExpired()) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Reached only when the condition held on its latest test, so a caller may rely on it until it
    // runs the event loop again.
    return true;
}

// Waits until a visible top-level dialog has this object name, and returns null when the wait
// times out. Visibility is part of the test because a dialog that has been closed can still be
// among the top-level widgets.
QDialog* openDialog(const QString& name) {
    QDialog* found = nullptr;
    waitFor([&] {
        // The list is fetched anew on each turn, since events processed in between can create and
        // destroy dialogs.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(w);
            if (dialog && dialog->objectName() == name && dialog->isVisible()) found = dialog;
        }
        return found != nullptr;
    });
    return found;
}

// Waits for the named dialog and clicks the button with the given object name. A failed ASSERT
// here leaves only this function: the test goes on, and a runMenu that waits for the dialog's
// action then runs into its own timeout.
void answer(const QString& dialogName, const char* button) {
    QDialog* dialog = openDialog(dialogName);
    ASSERT_NE(dialog, nullptr) << dialogName.toStdString();
    // Buttons are found by object name, not by their text. The confirming button is called
    // "deleteButton" in the restore dialog as well as in the delete dialog.
    auto* press = dialog->findChild<QPushButton*>(QString::fromLatin1(button));
    ASSERT_NE(press, nullptr) << button;
    press->click();
}

// Gives each test a system with one member, Ash, and a page that views it. Providers shared by the
// application are read from `root`; those that depend on the viewed system, such as the store
// mutator, are read from `panel`.
class SnapshotsPageTest : public tambrel::testing::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        // Opened before the container is built, because the override below takes prefs.get() at
        // that moment.
        prefs.open();
        keystore = std::make_shared<systems::testing::FakeKeystore>();
        // The overrides hold the address of `clock` and a captured `this`, so the container must
        // not be used once the fixture's members are gone; TearDown resets it while they still
        // live.
        root = std::make_unique<state::Container>(std::vector<state::Override>{
            graph::willowKeystoreOverride(keystore),
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            systems::clockProvider.overrideWithValue(&clock),
            // The save dialog: a plain dialog the test answers.
            exportPathChooserProvider.overrideWithValue(ExportPathChooser(
                [this](QWidget*, QString, QString name) -> QCoro::Task<std::optional<QString>> {
                    // Kept so that a test can check the file name the page proposes.
                    suggested = name;
                    // The dialog deletes itself on closing (WA_DeleteOnClose), so it is held
                    // through a QPointer, which turns null then instead of dangling.
                    QPointer<QDialog> dialog = new QDialog;
                    dialog->setObjectName(QStringLiteral("testSaveDialog"));
                    dialog->setAttribute(Qt::WA_DeleteOnClose);
                    // open() returns at once, unlike exec(), so the test keeps control of the
                    // event loop and can look at the page while the dialog is up.
                    dialog->open();
                    widgets::DialogDone done{dialog};
                    // The action stays suspended here until the dialog closes. savePath is read
                    // only after that, so a test may set it at any time before it answers the
                    // dialog.
                    co_await done;
                    // A copy: g++ 12 would move the member out on co_return.
                    std::optional<QString> chosen = savePath;
                    // With savePath left unset the result is empty, which the page takes as a
                    // cancelled choice even when the dialog was accepted.
                    co_return chosen;
                })),
            systems::graphFileOpsProvider.overrideWithValue(files.ops()),
            systems::identityRegistryProvider.overrideWithValue(
                std::make_shared<keys::IdentityRegistry>(
                    keys::IdentityRegistryFile(root_() + "/identities.json")))});
        // A known start time. The test of a failing write works out the snapshot's file name from
        // clock.nowMs(), so time must not depend on the machine.
        clock.setNowMs(1'800'000'000'000);
        store = systems::testing::storeWith(R"({"name":"Moonlit Choir"})");
        // The single member that the restore tests expect to find again: memberNames() is {"Ash"}
        // after a restore.
        store->upsertNode(graph::testing::node("m1", NodeType::Member, R"({"name":"Ash"})"));
        systems::SystemRegistryEntry entry;
        entry.address = a;
        // Registers the store under the same address that `panel` views. The page then works on
        // this very object, and a test sees the page's writes by looking at `store`.
        root->read(systems::systemRegistryProvider)->load(a, store, entry);
        keystore->withKeys.insert(a);
        // Built over `root` with only the viewed address replaced, so what the page changes in
        // shared providers, such as the side deck, can be read back through `root`.
        panel = std::make_unique<state::Container>(
            *root, std::vector<state::Override>{
                       systems::viewAddressProvider.overrideWithValue(systems::SystemId{a})});
        window.resize(700, 900);
        tambrel::ui::setContainerOf(&window, panel.get());
        page = new SnapshotsPage(*panel, &window);
        page->resize(700, 900);
        // The page has to be on screen: it sets lastMessage() only while shown, and isVisible() on
        // its children is false as long as the window is hidden.
        window.show();
        QApplication::processEvents();
    }
    void TearDown() override {
        // Deleted by hand and first, since the container must outlive the page. Left to its parent
        // `window`, the page would go only with the fixture's members, after the containers were
        // reset.
        delete page;
        // Goes before `root`, because it was built over it.
        panel.reset();
        root.reset();
        // Flushed before the base class ends the temporary home.
        prefs.flush();
        TempHome::TearDown();
    }
    // The home folder's path. The trailing underscore keeps it apart from the member `root`, which
    // is the container.
    QString root_() const { return TempHome::root(); }

    // Chooses a menu item of the first row matching `pick`, then waits for its action.
    void runMenu(const std::function<bool(const SnapshotRow&)>& pick, const char* value,
                 const std::function<void()>& between = {}) {
        // The row is looked up at the time of the call, so one call can follow another even when
        // the page has changed its rows in between.
        SnapshotRow* row = findRow(pick);
        ASSERT_NE(row, nullptr);
        // Connected before the trigger, so an action that ends at once, without returning to the
        // event loop, is still counted.
        QSignalSpy finished(page, &SnapshotsPage::actionFinished);
        // The object name of a menu item is its value, the same string that menuValues() lists, so
        // a test does not depend on the item's visible text.
        QAction* action =
            row->menuButton()->menu()->findChild<QAction*>(QString::fromLatin1(value));
        ASSERT_NE(action, nullptr) << value;
        action->trigger();
        // Runs between the trigger and the wait, which is the place to answer a dialog. An action
        // that asks first would otherwise never end, and the wait below would time out.
        if (between) between();
        ASSERT_TRUE(waitFor([&] { return !finished.isEmpty(); })) << value;
        // Lets events posted at the action's end, such as an update of the rows, be handled before
        // the test looks at the page.
        settle();
    }
    // Renames the first row matching `pick` to `typed` through the dialog.
    void runRowActionWithName(const std::function<bool(const SnapshotRow&)>& pick,
                              const QString& typed, bool expectAction) {
        // Goes through the rename dialog and checks it on the way. `expectAction` says whether the
        // confirmed text should start an action at all; a blank or unchanged title should not.
        SnapshotRow* row = findRow(pick);
        ASSERT_NE(row, nullptr);
        QSignalSpy finished(page, &SnapshotsPage::actionFinished);
        row->menuButton()->menu()->findChild<QAction*>(QStringLiteral("rename"))->trigger();
        QDialog* dialog = openDialog(QStringLiteral("renameSnapshot"));
        ASSERT_NE(dialog, nullptr);
        // The one single-line prompt of the application, with no way to clear a name.
        ASSERT_NE(qobject_cast<widgets::TextPromptDialog*>(dialog), nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Rename snapshot"));
        EXPECT_EQ(dialog->findChild<QPushButton*>(QStringLiteral("renameSnapshotClear")), nullptr);
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("renameSnapshotField"));
        // The field starts with the current title, so confirming without typing means the same
        // title, which changes nothing.
        EXPECT_EQ(field->text().toStdString(), row->entry().record.title);
        field->setText(typed);
        dialog->findChild<QPushButton*>(QStringLiteral("renameSnapshotConfirm"))->click();
        // When no action is expected there is no signal to wait for; the turns of settle() give an
        // unwanted action the chance to show itself instead.
        if (expectAction) {
            ASSERT_TRUE(waitFor([&] { return !finished.isEmpty(); }));
        }
        settle();
        // Checks both directions at once: with expectAction true the spy must have caught a
        // signal, with false it must be empty.
        EXPECT_EQ(finished.isEmpty(), !expectAction);
    }
    // Returns null when no row matches. Calls that use the result directly rely on an earlier wait
    // having shown that the row is there.
    SnapshotRow* findRow(const std::function<bool(const SnapshotRow&)>& pick) {
        for (SnapshotRow* row : page->rowWidgets()) {
            if (pick(*row)) return row;
        }
        return nullptr;
    }
    // Clicks the page's button rather than calling takeSnapshotNow(), so a disabled button would
    // make this time out.
    void snapshotNow() {
        QSignalSpy finished(page, &SnapshotsPage::actionFinished);
        page->snapshotNowButton()->click();
        ASSERT_TRUE(waitFor([&] { return !finished.isEmpty(); }));
        settle();
    }
    // Handling one event can post another, so the loop is run ten times. It does not wait for work
    // on other threads or for timers; use waitFor for those.
    void settle() {
        for (int i = 0; i < 10; ++i) QApplication::processEvents();
    }
    // Waits until both the page's data and its widgets agree, because the rows may be read before
    // they are shown. With waitRows(2, 1) and no orphans it needs two own entries, one other entry
    // and three row widgets.
    bool waitRows(size_t own, size_t other = 0) {
        return waitFor([&] {
            return page->rows().own.size() == own && page->rows().other.size() == other &&
                   page->rowWidgets().size() == own + other + page->rows().orphans.size();
        });
    }
    // The names of the live members, in the store's order. Callers with more than one name sort
    // them before comparing.
    std::vector<std::string> memberNames() {
        std::vector<std::string> names;
        for (const auto& n : store->nodesOfType(NodeType::Member)) {
            // A deleted member can remain in the store as a tombstone, so it has to be skipped to
            // count as gone. A member without a name gives an empty string.
            if (!n.isTombstoned()) names.push_back(n.properties.json().value("name", ""));
        }
        return names;
    }
    // This and kept() are the usual `pick` arguments. After a promote the list holds one row of
    // each sort for the same snapshot, and these tell them apart.
    static bool device(const SnapshotRow& r) { return r.entry().onThisDevice; }
    static bool kept(const SnapshotRow& r) { return r.entry().isKept(); }

    QString suggested;
    // Where the fake save dialog saves to; empty stands for a cancelled choice.
    std::optional<QString> savePath;
    WillowAddress a = address(0x20);
    tambrel::testing::FakeClock clock;
    tambrel::testing::MemoryPreferences prefs;
    systems::testing::RecordingFiles files;
    std::shared_ptr<systems::testing::FakeKeystore> keystore;
    std::unique_ptr<state::Container> root;
    std::unique_ptr<state::Container> panel;
    systems::StoreRef store;
    QWidget window;
    // A child of `window`, but TearDown deletes it explicitly to keep the order of destruction.
    SnapshotsPage* page = nullptr;
};

// Takes one snapshot through its whole life: taken, kept across devices, renamed in both forms,
// and each form deleted without touching the other. The steps build on each other, so their order
// matters.
TEST_F(SnapshotsPageTest, SnapshotNowKeepRenameAndDelete) {
    auto* heading = page->findChild<QLabel*>(QStringLiteral("portableSystemsHeading"));
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->text(), QStringLiteral("Portable systems"));
    EXPECT_EQ(heading->font().weight(), QFont::DemiBold);
    // "Snapshot now" carries the backup mark: a cloud with an arrow going up.
    const QColor accent = widgets::toQColor(widgets::currentThemeLook().accent);
    // Icons have no equality of their own, so both are drawn at 18 by 18 and compared as images.
    EXPECT_EQ(page->snapshotNowButton()->icon().pixmap(18, 18).toImage(),
              widgets::icon(widgets::IconKind::CloudUpload, accent, 18).pixmap(18, 18).toImage());
    EXPECT_TRUE(page->emptyOwnLabel()->isVisible());
    EXPECT_TRUE(page->rowWidgets().empty());

    snapshotNow();
    EXPECT_TRUE(page->lastMessage().startsWith(QStringLiteral("Snapshot taken — ")))
        << page->lastMessage().toStdString();
    ASSERT_TRUE(waitRows(1));
    EXPECT_FALSE(page->emptyOwnLabel()->isVisible());
    // A device snapshot offers "promote"; the kept copy further down has the same list without it,
    // since it is already kept.
    EXPECT_EQ(page->rowWidgets()[0]->menuValues(),
              (QStringList{"restore", "promote", "stage", "export", "rename", "delete"}));

    // Nothing changed since: nothing more is written.
    snapshotNow();
    EXPECT_EQ(page->lastMessage(),
              QStringLiteral("Already backed up — nothing has changed since the last snapshot."));

    runMenu(device, "promote");
    EXPECT_EQ(page->lastMessage(),
              QStringLiteral("Kept. It will reach your other devices on the next sync."));
    // Promoting adds a kept copy and leaves the device snapshot, so one row becomes two.
    ASSERT_TRUE(waitRows(2));
    ASSERT_EQ(keptDocumentsOf(*store).size(), 1u);
    EXPECT_EQ(findRow(kept)->menuValues(),
              (QStringList{"restore", "stage", "export", "rename", "delete"}));
    // The same snapshot a second time: the page recognises the copy it already has, and the count
    // checked below stays at one.
    runMenu(device, "promote");
    EXPECT_EQ(page->lastMessage(),
              QStringLiteral("This snapshot is already kept across your devices."));
    EXPECT_EQ(keptDocumentsOf(*store).size(), 1u);

    // Renaming: blanks and the same title change nothing; a new title renames the kept copy.
    const std::string before = findRow(kept)->entry().record.title;
    // Neither title may start an action: the blank one is empty once trimmed, and the other is
    // equal to the present title.
    for (const QString& typed : {QStringLiteral("   "), QString::fromStdString(before)}) {
        runRowActionWithName(kept, typed, /*expectAction=*/false);
        EXPECT_EQ(keptDocumentsOf(*store)[0].record.title, before);
    }
    // The blanks around the title are trimmed before it is stored, as the comparison with "Before
    // the move" shows.
    runRowActionWithName(kept, QStringLiteral("  Before the move "), true);
    ASSERT_TRUE(waitFor([&] { return findRow(kept)->entry().record.title == "Before the move"; }));
    EXPECT_EQ(keptDocumentsOf(*store)[0].record.title, "Before the move");
    // The device snapshot and its kept copy have separate titles, so this one is renamed on its
    // own.
    runRowActionWithName(device, QStringLiteral("Hourly"), true);
    ASSERT_TRUE(waitFor([&] { return findRow(device)->entry().record.title == "Hourly"; }));

    // Deleting the device snapshot leaves the kept one, and the other way round.
    runMenu(device, "delete",
            [] { answer(QStringLiteral("deleteSnapshotDialog"), "deleteButton"); });
    ASSERT_TRUE(waitRows(1));
    EXPECT_TRUE(page->rowWidgets()[0]->entry().isKept());
    runMenu(kept, "delete", [] { answer(QStringLiteral("deleteSnapshotDialog"), "deleteButton"); });
    ASSERT_TRUE(waitRows(0));
    // The store is checked as well as the rows, to show that the document itself has left the
    // system node.
    EXPECT_TRUE(keptDocumentsOf(*store).empty());
}

// A snapshot whose file cannot be written is not passed off as one already taken: the page
// says it failed and lists nothing.
TEST_F(SnapshotsPageTest, ASnapshotThatCannotBeWrittenSaysSo) {
    // A folder where the snapshot file goes: the rename over it fails.
    const QString target =
        root->read(systemSnapshotStoreProvider)->fileFor(a, std::to_string(clock.nowMs()));
    // The path is built from the present clock time, as the snapshot's own will be, so this works
    // only while the fake clock stands still between here and the click.
    ASSERT_TRUE(QDir().mkpath(target));

    snapshotNow();
    // The message must differ from the "Already backed up" one, which also adds no row; the text
    // is what tells the two outcomes apart.
    EXPECT_EQ(page->lastMessage(),
              QStringLiteral("The snapshot could not be saved, so nothing was kept. Check that "
                             "the disk has room, then try again."));
    settle();
    EXPECT_TRUE(page->rowWidgets().empty());
    EXPECT_TRUE(page->emptyOwnLabel()->isVisible());
}

// Once the system stops taking writes, renaming or deleting a copy kept across devices says so
// and leaves the copy as it was.
TEST_F(SnapshotsPageTest, AKeptCopyOfASystemThatTakesNoWritesSaysSoOnRenameAndDelete) {
    // The snapshot and its kept copy are made first, while the system still takes writes, because
    // a kept copy is itself stored in the system.
    snapshotNow();
    runMenu(device, "promote");
    ASSERT_TRUE(waitFor([&] { return findRow(kept) != nullptr; }));
    const std::string title = keptDocumentsOf(*store)[0].record.title;
    // A copy of the registry entry, changed below and then put back. Changing the copy alone would
    // have no effect.
    systems::SystemRegistryEntry entry = *root->read(systems::systemRegistryProvider)->entryFor(a);
    entry.mode = graph::SystemMode::Collectathon;
    root->read(systems::systemRegistryProvider)->putEntryAndNotify(entry);

    // An action is expected although nothing may be written: the dialog opens as usual, and the
    // refusal comes as the action's message.
    runRowActionWithName(kept, QStringLiteral("Renamed"), true);
    EXPECT_EQ(page->lastMessage(), QStringLiteral("This system does not take writes."));
    EXPECT_EQ(keptDocumentsOf(*store)[0].record.title, title);

    snapshotNow();  // another message between the two
    // lastMessage() keeps its text until another message replaces it. Without this step the delete
    // check below could pass on the text left by the rename.
    ASSERT_NE(page->lastMessage(), QStringLiteral("This system does not take writes."));
    runMenu(kept, "delete", [] { answer(QStringLiteral("deleteSnapshotDialog"), "deleteButton"); });
    EXPECT_EQ(page->lastMessage(), QStringLiteral("This system does not take writes."));
    EXPECT_EQ(keptDocumentsOf(*store).size(), 1u);
}

// A row leads with the mark its source's chip shows (not an icon of its own), and its menu's
// items are each 48 high.
TEST_F(SnapshotsPageTest, ARowShowsItsSourcesMarkAndTallMenuItems) {
    snapshotNow();
    ASSERT_TRUE(waitRows(1));
    SnapshotRow* row = page->rowWidgets()[0];
    // The row chooses its mark by this id, so it is settled first; the expected mark below is
    // built from the source with the same key.
    ASSERT_EQ(row->entry().record.appId, std::optional<std::string>("tambrel"));
    auto* mark = row->findChild<widgets::ImportSourceAvatar*>(QStringLiteral("snapshotSourceMark"));
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->size(), QSize(24, 24));
    const widgets::ImportSource& tambrel = widgets::importSources().front();
    ASSERT_EQ(tambrel.key, "tambrel");
    widgets::ImportSourceAvatar expected(tambrel, 24);
    // Draws a widget into an image for comparison. Only DrawChildren is passed, so the window
    // background is left out, and the image is filled first because a new QImage holds undefined
    // pixels.
    const auto drawn = [](QWidget& w) {
        QImage image(w.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    // Equal images mean the same mark at the same size; a similar icon drawn by the row itself
    // would differ in some pixel.
    EXPECT_EQ(drawn(*mark), drawn(expected));

    QMenu* menu = row->menuButton()->menu();
    // The menu has not been shown yet, so its style must be applied by hand before the heights of
    // its items mean anything.
    menu->ensurePolished();
    for (QAction* action : menu->actions()) {
        EXPECT_GE(menu->actionGeometry(action).height(), 48) << action->text().toStdString();
    }
}

// A snapshot of a system with four tags and one group counts each kind as what it is: the tags
// as tags (the document holds them as its group records), one front in the singular.
TEST_F(SnapshotsPageTest, ARowCountsTagsAsTagsAndEachInItsNumber) {
    // Adds t0 to t3, labelled "Tag t0" to "Tag t3", straight to the store before the snapshot is
    // taken.
    for (int i = 0; i < 4; ++i) {
        const std::string id = "t" + std::to_string(i);
        store->upsertNode(
            graph::testing::node(id, NodeType::Tag, R"({"label":"Tag )" + id + R"("})"));
    }
    store->upsertNode(graph::testing::node("g1", NodeType::Group, R"({"name":"Choir"})"));
    store->upsertNode(graph::testing::node("f1", NodeType::FrontEvent,
                                           R"({"memberIds":["m1"],"startTime":1704067200000})"));
    snapshotNow();
    ASSERT_TRUE(waitRows(1));
    const QString line = page->rowWidgets()[0]->subtitleLabel()->text();
    // The separators on both sides are part of the match, so "1 member" cannot be found inside a
    // larger number such as "11 members".
    EXPECT_TRUE(line.contains(QStringLiteral(" · 1 member, 1 front, 4 tags · ")))
        << line.toStdString();
    EXPECT_FALSE(line.contains(QStringLiteral("groups"))) << line.toStdString();
}

// While an action runs (here: the save dialog is open) the page is busy and no second action
// can start.
TEST_F(SnapshotsPageTest, SavingAsFileKeepsThePageBusyUntilTheDialogCloses) {
    snapshotNow();
    ASSERT_TRUE(waitRows(1));
    // A copy, so the expected file name below does not depend on the row staying as it is.
    const SnapshotListEntry entry = page->rowWidgets()[0]->entry();
    QSignalSpy finished(page, &SnapshotsPage::actionFinished);
    page->rowWidgets()[0]
        ->menuButton()
        ->menu()
        ->findChild<QAction*>(QStringLiteral("export"))
        ->trigger();
    QDialog* dialog = openDialog(QStringLiteral("testSaveDialog"));
    ASSERT_NE(dialog, nullptr);
    // The proposed name carries the snapshot's own time in milliseconds, not the time of saving,
    // so two snapshots saved one after the other get different names.
    EXPECT_EQ(suggested.toStdString(),
              "tambrel_snapshot_" + std::to_string(entry.record.savedAtMillis) + ".ferrywick.json");
    EXPECT_EQ(page->status(), SnapshotsPage::Status::Busy);
    EXPECT_TRUE(page->busyBar()->isVisible());
    EXPECT_FALSE(page->snapshotNowButton()->isEnabled());
    EXPECT_FALSE(page->rowWidgets()[0]->menuButton()->isEnabled());
    page->takeSnapshotNow();  // refused while busy
    // savePath is unset here, so the chooser returns no path. The action ends without writing, and
    // the page goes back to Idle rather than Failed.
    dialog->accept();
    ASSERT_TRUE(waitFor([&] { return !finished.isEmpty(); }));
    // Exactly one end: had the call made while busy been queued or started, a second signal would
    // be expected.
    EXPECT_EQ(finished.size(), 1);
    EXPECT_EQ(page->status(), SnapshotsPage::Status::Idle);
    EXPECT_TRUE(page->rowWidgets()[0]->menuButton()->isEnabled());
}

// "Save as file…" writes the row's document where the chooser says.
TEST_F(SnapshotsPageTest, SavingAsFileWritesTheDocument) {
    snapshotNow();
    ASSERT_TRUE(waitRows(1));
    const QString target = root_() + QStringLiteral("/saved.ferrywick.json");
    // Set before the menu is used, since the chooser reads it as soon as the dialog closes.
    savePath = target;
    runMenu(device, "export", [] {
        QDialog* dialog = openDialog(QStringLiteral("testSaveDialog"));
        ASSERT_NE(dialog, nullptr);
        dialog->accept();
    });
    EXPECT_EQ(page->status(), SnapshotsPage::Status::Idle);
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The exported file is parsed as it stands: it is plain JSON, while the page's own snapshot
    // files are gzip-compressed.
    const Json saved = parseJson(file.readAll().toStdString());
    ASSERT_TRUE(saved.is_object());
    EXPECT_EQ(saved.value("ferrywick_version", ""), "0.1");
    ASSERT_TRUE(saved.contains("members"));
    EXPECT_EQ(saved["members"][0].value("name", ""), "Ash");
}

// The page ends with the backups' neighbours: the undo history, which opens the action history,
// and the PluralKit backup of a system linked to PluralKit.
TEST_F(SnapshotsPageTest, TheUndoHistoryAndThePluralKitBackupEndThePage) {
    shell::RouteFacts facts;
    facts.systems = true;
    facts.seenCredits = true;
    shell::Router router(facts);
    router.go("/");
    // Gives the window a router, which the fixture leaves out. Actions that open a route need one;
    // the test of a failed action below relies on there being none.
    widgets::markRouterHost(&window, router);
    auto* tile = page->findChild<QWidget*>(QStringLiteral("undoHistoryTile"));
    ASSERT_NE(tile, nullptr);
    auto* surface = qobject_cast<widgets::LabeledTapSurface*>(tile);
    // The named tile may be the tap surface itself or a widget around it; the click has to go to
    // the surface in either case.
    if (surface == nullptr) surface = tile->findChild<widgets::LabeledTapSurface*>();
    ASSERT_NE(surface, nullptr);
    QTest::mouseClick(surface, Qt::LeftButton);
    settle();
    EXPECT_EQ(router.location(), "/actions");

    auto linked = std::make_shared<graph::InMemoryGraphStore>();
    linked->upsertNode(graph::GraphNode("system_1", NodeType::System,
                                        Json{{"username", "Meadow"}, {"pkSystemId", "abcde"}}));
    // The key ends with the pkSystemId of the node above, "abcde"; that is how the card finds the
    // details of this system's backup.
    ASSERT_TRUE(tambrel::testing::runTask(
        prefs->setString("pk_snapshot_meta_abcde",
                         R"({"latestAt":"2024-03-05T09:07:00.000Z","switches":4,"members":2})")));
    // Replaces only the viewed store, on top of `panel`. Preferences and the rest still come from
    // the containers beneath it.
    state::Container linkedPanel(*panel, {systems::viewStoreProvider.overrideWithValue(linked)});
    QWidget host;
    tambrel::ui::setContainerOf(&host, &linkedPanel);
    auto* linkedPage = new SnapshotsPage(linkedPanel, &host);
    host.resize(700, 1400);
    linkedPage->resize(700, 1400);
    host.show();
    settle();
    auto* card = linkedPage->findChild<pluralkit::ui::PkBackupSnapshotCard*>();
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->isVisible());
    // Only the end is compared: the counts come from the stored "switches":4 and "members":2, and
    // whatever stands before them is left open.
    EXPECT_TRUE(card->line()->text().endsWith(QStringLiteral(" · 4 switches · 2 members")))
        << card->line()->text().toStdString();
    EXPECT_TRUE(card->saveButton()->isVisible());
    // One heading: the card's own.
    const auto shownHeadings = [](QWidget* shown) {
        int n = 0;
        for (auto* label : shown->findChildren<QLabel*>()) {
            // Hidden labels are passed over, because a card that is not shown still has its
            // heading among the page's children.
            if (label->isVisible() && label->text() == QStringLiteral("PLURALKIT BACKUP")) ++n;
        }
        return n;
    };
    EXPECT_EQ(shownHeadings(linkedPage), 1);
    // Deleted while linkedPanel still exists, by the same rule as in TearDown.
    delete linkedPage;
    // The page of a system that is not linked gives the card no room.
    auto* unlinked = page->findChild<pluralkit::ui::PkBackupSnapshotCard*>();
    // The card is created for an unlinked system too and only kept hidden, so the test checks its
    // visibility and not its absence.
    ASSERT_NE(unlinked, nullptr);
    EXPECT_FALSE(unlinked->isVisible());
    EXPECT_EQ(shownHeadings(page), 0);
}

// The external files section names each source another app's export can come from as a chip,
// in the page's order, wrapped to the page's width rather than cut off.
TEST_F(SnapshotsPageTest, ExternalFilesShowAChipForEachImportSource) {
    auto* list = page->findChild<QWidget*>(QStringLiteral("portableSourceApps"));
    ASSERT_NE(list, nullptr);
    // Only direct children count, and they come in the order they were added, so the position in
    // this list can be compared with the position in importSources().
    const auto chips = list->findChildren<widgets::ImportSourceChip*>(Qt::FindDirectChildrenOnly);
    const auto& sources = widgets::importSources();
    // An ASSERT, since the loop below uses the index of a source to pick a chip and must not run
    // past the end.
    ASSERT_EQ(chips.size(), static_cast<qsizetype>(sources.size()));
    std::vector<QRect> placed;
    for (size_t i = 0; i < sources.size(); ++i) {
        widgets::ImportSourceChip* chip = chips[static_cast<qsizetype>(i)];
        EXPECT_EQ(chip->objectName().toStdString(), "importSourceChip:" + sources[i].key);
        auto* name = chip->findChild<QLabel*>();
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->text(), sources[i].name);
        EXPECT_TRUE(chip->isVisible()) << sources[i].key;
        // Compares each chip with those placed before it, which covers each pair once.
        for (const QRect& earlier : placed)
            EXPECT_FALSE(earlier.intersects(chip->geometry())) << sources[i].key;
        EXPECT_LE(chip->geometry().right(), list->width()) << sources[i].key;
        placed.push_back(chip->geometry());
    }
    // Ten chips do not fit on one line of a 700 wide page: they wrap.
    EXPECT_GT(chips.last()->geometry().top(), chips.first()->geometry().top());
}

// A chip only informs, but a press on it says where such an export is opened instead of
// doing nothing at all.
TEST_F(SnapshotsPageTest, APressOnASourceChipSaysWhereItsExportsOpen) {
    auto* chip =
        page->findChild<widgets::ImportSourceChip*>(QStringLiteral("importSourceChip:gathermere"));
    ASSERT_NE(chip, nullptr);
    // Tooltips belong to the whole application, so one left from earlier is hidden first;
    // otherwise it could make the check after the click pass.
    QToolTip::hideText();
    QTest::mouseClick(chip, Qt::LeftButton);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(),
              QStringLiteral("To look at a Gathermere export, open it with Open file or Open URL "
                             "below."));
    // Hidden again so that it does not reach into a later test.
    QToolTip::hideText();
}

// Restoring replaces the system with the snapshot, as one undo step.
TEST_F(SnapshotsPageTest, RestoreReplacesTheSystemAndOneUndoPutsItBack) {
    snapshotNow();
    ASSERT_TRUE(waitRows(1));
    // Added after the snapshot, so a restore has to remove it. That makes the restore visible in
    // the member names.
    store->upsertNode(graph::testing::node("m2", NodeType::Member, R"({"name":"Birch"})"));
    ASSERT_EQ(memberNames().size(), 2u);
    const auto stack = root->read(history::historyStackProvider);
    // Counted after the direct write above, so a difference later on comes from the restore alone.
    const size_t entries = stack->undoView().size();

    // Cancelling changes nothing.
    SnapshotRow* row = findRow(device);
    const std::string title = row->entry().record.title;
    row->menuButton()->menu()->findChild<QAction*>(QStringLiteral("restore"))->trigger();
    // The question names the snapshot's time once, as a sentence reads it.
    QDialog* question = openDialog(QStringLiteral("restoreSnapshotDialog"));
    ASSERT_NE(question, nullptr);
    QString said;
    for (QLabel* label : question->findChildren<QLabel*>()) {
        // The dialog has several labels; the sentence is found by how it begins, and `said` stays
        // empty, which fails the check below, when there is none.
        if (label->text().startsWith(QStringLiteral("This replaces"))) said = label->text();
    }
    EXPECT_TRUE(said.contains(QStringLiteral("the snapshot saved ")) &&
                !said.contains(QStringLiteral("Saved")))
        << said.toStdString();
    answer(QStringLiteral("restoreSnapshotDialog"), "cancelButton");
    settle();
    EXPECT_EQ(memberNames().size(), 2u);

    runMenu(device, "restore",
            [] { answer(QStringLiteral("restoreSnapshotDialog"), "deleteButton"); });
    EXPECT_EQ(page->lastMessage(), QStringLiteral("Restored. Undo puts it back."));
    EXPECT_EQ(memberNames(), (std::vector<std::string>{"Ash"}));
    // Exactly one entry more, however many nodes the restore touched, is what lets a single undo
    // take it back.
    ASSERT_EQ(stack->undoView().size(), entries + 1);
    EXPECT_EQ(stack->undoView().back()->label(), "Restore \"" + title + "\"");

    const auto mutator = panel->read(history::viewStoreMutatorProvider);
    // The last argument selects undo. The entry is applied directly to the viewed store, which has
    // to bring Birch back.
    EXPECT_TRUE(tambrel::testing::runTask(
        history::applyHistoryEntry(mutator, stack->undoView().back(), true)));
    auto names = memberNames();
    // Undo may put nodes back in another order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Ash", "Birch"}));
}

// A restore of a large system is written in parts over many turns of the event loop, with the
// page saying what it does. An edit made meanwhile is kept and written once, its own entry above
// the restore's; undoing through the restore puts the system back as it was before it, and
// redoing brings back the restore and the edit.
TEST_F(SnapshotsPageTest, AnEditDuringARestoreIsKeptAndUndoPutsTheSystemBack) {
    // Large enough that the restore cannot be written in one turn of the event loop. If it became
    // fast enough to do so, the two checks that name this below would fail.
    constexpr int kBulk = 20000;
    for (int i = 0; i < kBulk; ++i) {
        store->upsertNode(graph::GraphNode("b" + std::to_string(i), NodeType::Member,
                                           Json{{"name", "Bulk " + std::to_string(i)}}));
    }
    snapshotNow();
    ASSERT_TRUE(waitRows(1));
    // Deleted after the snapshot, so the restore has all 20000 members to bring back and Birch to
    // remove.
    for (int i = 0; i < kBulk; ++i) store->deleteNode("b" + std::to_string(i));
    store->upsertNode(graph::testing::node("m2", NodeType::Member, R"({"name":"Birch"})"));
    (void)root->read(history::historyApplierBootstrapProvider);
    const auto stack = root->read(history::historyStackProvider);
    const auto mutator = panel->read(history::viewStoreMutatorProvider);
    const auto sorted = [this] {
        auto names = memberNames();
        std::sort(names.begin(), names.end());
        return names;
    };
    // The state that undoing through the restore must reach again, taken before anything is
    // restored.
    const std::vector<std::string> beforeRestore = sorted();
    ASSERT_EQ(beforeRestore, (std::vector<std::string>{"Ash", "Birch"}));

    SnapshotRow* row = findRow(device);
    const std::string title = row->entry().record.title;
    QSignalSpy finished(page, &SnapshotsPage::actionFinished);
    // Any write to the store changes its version, which shows the first part of the restore
    // without knowing which nodes it holds.
    const uint64_t versionBefore = store->version();
    row->menuButton()->menu()->findChild<QAction*>(QStringLiteral("restore"))->trigger();
    answer(QStringLiteral("restoreSnapshotDialog"), "deleteButton");
    // One turn of the event loop at a time, until the restore's first writes have landed.
    QDeadlineTimer deadline(20000);
    while (store->version() == versionBefore && !deadline.hasExpired()) {
        QApplication::processEvents();
    }
    ASSERT_NE(store->version(), versionBefore);
    ASSERT_TRUE(finished.isEmpty()) << "the whole restore was written in one turn";
    // Some writes have landed but fewer than 20000 live members are there, so the restore is
    // caught in the middle.
    EXPECT_LT(memberNames().size(), size_t(kBulk)) << "the whole restore was written in one turn";
    EXPECT_EQ(page->status(), SnapshotsPage::Status::Busy);
    EXPECT_TRUE(page->busyBar()->isVisible());
    EXPECT_TRUE(page->busyLabel()->isVisible());
    EXPECT_EQ(page->busyLabel()->text().toStdString(),
              "Restoring \"" + title + "\"… Edits you make meanwhile are kept.");

    // Edits a node that the snapshot holds too, so the restore and the edit compete for it. The
    // edit goes through the mutator, which gives it its own history entry; a direct store write
    // would have none.
    auto editing = mutator->patchNode("m1", "rename Ash", Json{{"name", "Ash edited"}});
    ASSERT_TRUE(tambrel::testing::runTask(std::move(editing)));
    // Taken right after the edit. A later write to this node, even one with the same content,
    // would change the version and be caught below.
    const std::optional<uint64_t> edited = store->nodeVersion("m1");
    ASSERT_TRUE(waitFor([&] { return !finished.isEmpty(); }));
    settle();
    EXPECT_EQ(page->status(), SnapshotsPage::Status::Idle);
    EXPECT_FALSE(page->busyLabel()->isVisible());
    EXPECT_EQ(page->lastMessage(), QStringLiteral("Restored. Undo puts it back."));
    const std::vector<std::string> restored = sorted();
    // The 20000 bulk members and the edited Ash; Birch is not in the snapshot and is gone.
    EXPECT_EQ(restored.size(), size_t(kBulk) + 1);
    EXPECT_EQ(std::count(restored.begin(), restored.end(), "Ash edited"), 1);
    EXPECT_EQ(std::count(restored.begin(), restored.end(), "Birch"), 0);
    EXPECT_EQ(store->nodeVersion("m1"), edited) << "the restore wrote over the edit";

    const std::vector<history::HistoryEntryPtr> undo = stack->undoView();
    // Guards the index below, which would wrap around with fewer than two entries.
    ASSERT_GE(undo.size(), 2u);
    // The entry just under the top. The restore comes first and the edit above it, although the
    // edit was made before the restore had ended.
    const history::HistoryEntryPtr restoreEntry = undo[undo.size() - 2];
    const history::HistoryEntryPtr editEntry = undo.back();
    EXPECT_EQ(restoreEntry->label(), "Restore \"" + title + "\"");
    EXPECT_EQ(editEntry->label(), "rename Ash");

    // Undoes from the top down to and including the given entry, so the edit is taken back before
    // the restore it was made on.
    const history::HistoryWalk back = tambrel::testing::runTask(stack->undoQueued(restoreEntry));
    EXPECT_EQ(back.end, history::HistoryWalk::End::ReachedTarget);
    EXPECT_EQ(history::testing::labelsOf(back.applied),
              (std::vector<std::string>{"rename Ash", restoreEntry->label()}));
    EXPECT_EQ(sorted(), beforeRestore);

    // The way back up: redoing to the edit applies the restore and then the edit, two entries.
    const history::HistoryWalk again = tambrel::testing::runTask(stack->redoQueued(editEntry));
    EXPECT_EQ(again.count(), 2);
    EXPECT_EQ(sorted(), restored);
}

// A failure after the restore has been written shows on the page; the restore is still one
// step that undo takes back.
TEST_F(SnapshotsPageTest, ARestoreWhoseSaveFailsSaysSoAndStaysUndoable) {
    snapshotNow();
    ASSERT_TRUE(waitRows(1));
    store->upsertNode(graph::testing::node("m2", NodeType::Member, R"({"name":"Birch"})"));
    const auto stack = root->read(history::historyStackProvider);
    const size_t entries = stack->undoView().size();
    // Set after the snapshot has been taken, so the failure meets the restore's save and not the
    // writing of the snapshot.
    files.failNext = true;
    runMenu(device, "restore",
            [] { answer(QStringLiteral("restoreSnapshotDialog"), "deleteButton"); });
    EXPECT_EQ(page->status(), SnapshotsPage::Status::Failed);
    EXPECT_TRUE(page->findChild<QLabel*>(QStringLiteral("snapshotsFailure"))->isVisible());
    EXPECT_TRUE(page->failureText().startsWith(
        QStringLiteral("Restored, but the system could not be saved: ")))
        << page->failureText().toStdString();
    // Only the start and the end are fixed; the reason in between comes from the failed file
    // operation.
    EXPECT_TRUE(page->failureText().endsWith(QStringLiteral("Undo puts it back.")));
    // The store in memory was already replaced when the save failed, which is why the message
    // offers undo instead of saying that nothing happened.
    EXPECT_EQ(memberNames(), (std::vector<std::string>{"Ash"}));
    EXPECT_EQ(stack->undoView().size(), entries + 1);
}

// Kept documents that hold no graph of ours restore nothing.
TEST_F(SnapshotsPageTest, RestoreOutcomesOfDocumentsWithoutOurGraph) {
    struct Case {
        const char* title;
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"No graph", R"({"ferrywick_version":"0.1","producer":{"app_id":"tambrel"}})",
         "That is another app's export, so there is no Tambrel system in it to restore. Open it "
         "and use Import instead."},
        {"Bad extensions",
         R"({"ferrywick_version":"0.1","producer":{"app_id":"tambrel"},"extensions":5})",
         "That snapshot could not be read."},
    };
    std::vector<KeptDocument> list;
    int64_t at = 100;
    // Each document gets its own time, 100 and 101 here and 102 for the third one below.
    for (const Case& c : cases) list.push_back(createKeptDocument(c.text, c.title, at++));
    list.push_back(createKeptDocument(
        R"({"ferrywick_version":"0.1","producer":{"app_id":"simplyplural"}})", "Theirs", at++));
    graph::GraphNode sys = *systemNodeOf(*store);
    Json props = sys.properties.copy();
    // Sets the system node's whole list of kept documents at once, past the page's own promote
    // action.
    props[kPortableDocumentsKey] = keptDocumentsToJson(list);
    store->upsertNode(sys.withData(props));
    // The store was written directly, so the change is announced here for the page to read the
    // kept documents again.
    systems::bumpGraphPersistenceVersion(*root);
    // The two documents with our app id count as own and the third as other. The page reads them
    // on a worker, so the rows have to be waited for.
    ASSERT_TRUE(waitRows(2, 1));
    // Another app's export sits under the external files and offers no restore.
    EXPECT_FALSE(page->rows().other[0].record.appId != std::string("simplyplural"));
    EXPECT_FALSE(findRow([](const SnapshotRow& r) { return r.entry().record.title == "Theirs"; })
                     ->menuValues()
                     .contains(QStringLiteral("restore")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // The restore is offered and confirmed for both documents; that they hold nothing to
        // restore is found only when they are read.
        runMenu([&](const SnapshotRow& r) { return r.entry().record.title == c.title; }, "restore",
                [] { answer(QStringLiteral("restoreSnapshotDialog"), "deleteButton"); });
        EXPECT_EQ(page->lastMessage().toStdString(), c.message);
        // The refusal must come before the first write, so Ash is still there, alone.
        EXPECT_EQ(memberNames(), (std::vector<std::string>{"Ash"}));
    }
}

// A page action that fails shows the failure's own sentence, never the kind of failure that
// leads it in the logs.
TEST_F(SnapshotsPageTest, AFailedActionShowsItsPlainReason) {
    // No router here: the inspector has nowhere to open.
    QSignalSpy finished(page, &SnapshotsPage::actionFinished);
    // Opening the inspector fails after the action has started, so the page ends as Failed and
    // still emits actionFinished.
    page->viewOwnButton()->click();
    ASSERT_TRUE(waitFor([&] { return !finished.isEmpty(); }));
    EXPECT_EQ(page->status(), SnapshotsPage::Status::Failed);
    EXPECT_EQ(page->failureText(), QStringLiteral("The document inspector cannot open here."));
}

// A snapshot goes into the side deck once: staging it again adds nothing, but says so and opens
// the tray.
TEST_F(SnapshotsPageTest, StagingTwiceAddsOneSideDeckItem) {
    snapshotNow();
    ASSERT_TRUE(waitRows(1));
    const std::string title = page->rowWidgets()[0]->entry().record.title;
    runMenu(device, "stage");
    EXPECT_EQ(page->lastMessage().toStdString(), "Staged \"" + title + "\".");
    EXPECT_TRUE(root->read(deck::sideDeckTrayOpenProvider));
    // Closed by hand, so that finding it open below shows that the second staging opened it too.
    root->notifier(deck::sideDeckTrayOpenProvider).set(false);
    runMenu(device, "stage");
    EXPECT_EQ(page->lastMessage().toStdString(), "\"" + title + "\" is already in the side deck.");
    EXPECT_TRUE(root->read(deck::sideDeckTrayOpenProvider));
    const auto items = root->read(deck::sideDeckProvider);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].kind, deck::SideDeckItemKind::Snapshot);
    // The item carries the document itself and not just a reference to the snapshot, as its
    // "members" key shows.
    ASSERT_TRUE(items[0].payload.has_value());
    EXPECT_TRUE(items[0].payload->contains("members"));
}

// A snapshot whose file has gone: the row's actions say so, and deleting still drops the entry.
TEST_F(SnapshotsPageTest, AMissingSnapshotFile) {
    snapshotNow();
    ASSERT_TRUE(waitRows(1));
    const std::string id = page->rowWidgets()[0]->entry().record.id;
    // Only the file goes; the entry stays listed, so the row and its menu are still there to be
    // used.
    ASSERT_TRUE(QFile::remove(root->read(systemSnapshotStoreProvider)->fileFor(a, id)));
    for (const char* value : {"promote", "stage", "restore"}) {
        SCOPED_TRACE(value);
        // Passed for each value but acts only for "restore", the one of the three that asks first.
        runMenu(device, value, [value] {
            if (std::string(value) == "restore") {
                answer(QStringLiteral("restoreSnapshotDialog"), "deleteButton");
            }
        });
        EXPECT_EQ(page->lastMessage(), QStringLiteral("That snapshot's file is missing."));
    }
    // Deleting does not need the file, so a row whose file is lost can still be removed.
    runMenu(device, "delete",
            [] { answer(QStringLiteral("deleteSnapshotDialog"), "deleteButton"); });
    ASSERT_TRUE(waitRows(0));
}

// A snapshot file that holds no readable document: staging and restoring say so in words, never
// with the parser's own text, and leave the side deck and the system alone.
TEST_F(SnapshotsPageTest, ASnapshotFileThatDoesNotReadIsSaidInWords) {
    snapshotNow();
    ASSERT_TRUE(waitRows(1));
    const std::string id = page->rowWidgets()[0]->entry().record.id;
    {
        QFile file(root->read(systemSnapshotStoreProvider)->fileFor(a, id));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Valid gzip around JSON that breaks off, so unpacking succeeds and it is the parsing that
        // fails. The block closes the file, and so writes it out, before the page reads it.
        const std::string garbled = gzipBytes("{\"members\": [");
        file.write(garbled.data(), qint64(garbled.size()));
    }
    for (const char* value : {"stage", "restore"}) {
        SCOPED_TRACE(value);
        runMenu(device, value, [value] {
            if (std::string(value) == "restore") {
                answer(QStringLiteral("restoreSnapshotDialog"), "deleteButton");
            }
        });
        // An unreadable document is an expected outcome with its own message, not a failed action,
        // so the page must not stay in the Failed state.
        EXPECT_NE(page->status(), SnapshotsPage::Status::Failed)
            << page->failureText().toStdString();
        EXPECT_EQ(page->lastMessage().toStdString(), "That snapshot could not be read.");
    }
    // Nothing was staged, not even an item without a payload.
    EXPECT_TRUE(root->read(deck::sideDeckProvider).empty());
}

}  // namespace
}  // namespace tambrel::exporting::ui

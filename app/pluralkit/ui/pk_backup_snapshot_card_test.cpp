/*
 * Drives the backup card through its real widgets: tests click the refresh button or trigger menu
 * entries, then read the line, the menu and the snack bar. The first fixture builds a container
 * over in-memory stores and puts snapshot records or files in place by hand, so it covers display,
 * saving and refreshes that end without a snapshot. The second runs a whole refresh over HTTP
 * against a fake PluralKit server and waits for the card to leave its busy state. In both, the
 * card keeps a reference to the container, so the window that owns the card has to go first.
 */
#include "pluralkit/ui/pk_backup_snapshot_card.h"

#include <gtest/gtest.h>

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>

#include "core/net/http_client.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/state/state_container.h"
#include "core/testing/fake_pluralkit_server.h"
#include "graph/graph_test_util.h"
#include "graph/in_memory_graph_store.h"
#include "history/edit_gate.h"
#include "history/history_test_support.h"
#include "online/integration_secrets.h"
#include "pluralkit/front_sync_runner.h"
#include "pluralkit/pk_api_client.h"
#include "pluralkit/pull/pk_sync_run.h"
#include "systems/clock_provider.h"
#include "systems/system_session.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"
#include "testing/word_translator.h"
#include "widgets/icon_action_button.h"
#include "widgets/snack_bar.h"

namespace tambrel::pluralkit::ui {
namespace {

using tambrel::testing::drainEvents;
using tambrel::testing::runTask;

// Builds the moment from local date and time parts, because the card prints local time. 09:07 in
// gives 09:07 on the card whatever time zone the tests run in.
int64_t localMs(int y, int mo, int d, int h, int mi) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi)).toMSecsSinceEpoch();
}

// A card over a shown system linked to PluralKit as "Abc-De" (unless told otherwise), with
// preferences in memory, snapshots in a temporary folder and a snack bar host over the window.
class PkBackupSnapshotCardTest : public ::testing::Test {
protected:
    // Call once per test, after setting writable: the overrides are fixed when the container is
    // built. With nullopt the system node gets no pkSystemId at all, which is the unlinked case.
    void open(std::optional<std::string> pkSystemId = std::string("Abc-De")) {
        prefs.open();
        store = std::make_shared<graph::InMemoryGraphStore>();
        Json props = {{"username", "Meadow"}};
        if (pkSystemId) props["pkSystemId"] = *pkSystemId;
        store->upsertNode(graph::GraphNode("system_1", graph::NodeType::System, props));
        std::vector<state::Override> overrides{
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            systems::clockProvider.overrideWithValue(static_cast<Clock*>(&clock)),
            systems::viewStoreProvider.overrideWithValue(store),
            pkSnapshotSupportDirectoryProvider.overrideWithValue(dir.path())};
        if (!writable) {
            // Makes the container's writer a read-only one. It has to join the list before the
            // list is moved into the container below.
            overrides.push_back(history::containerWriterProvider.overrideWithValue(
                history::ContainerWriter{std::nullopt, false}));
        }
        container = std::make_unique<state::Container>(std::move(overrides));
        window = std::make_unique<QWidget>();
        host = new widgets::SnackBarHost(window.get(), clock);
        card = new PkBackupSnapshotCard(*container, window.get());
        // Stands in for the file dialog: it notes what the card asked for and answers with the
        // value chosen has at that moment, so a test may set chosen after open().
        card->setSavePathChooser([this](QWidget*, const QString& title, const QString& name) {
            askedTitle = title;
            askedName = name;
            return chosen;
        });
        window->resize(420, 200);
        window->show();
        drainEvents();
    }
    // Puts a snapshot record straight into the preferences without writing a snapshot file. The
    // key ends in "abcde" although the system is linked as "Abc-De": records are filed under the
    // id in lower case without its dash. Invalidating makes the container read the record again,
    // and draining the events lets the card rebuild before the test looks at it.
    void storeMeta(const char* json) {
        runTask(prefs->setString("pk_snapshot_meta_abcde", json));
        container->invalidate(viewPkSnapshotMetaProvider);
        drainEvents();
    }
    // Empty when no snack bar is showing, so comparing with QString() checks that the card stayed
    // quiet.
    QString snack() const {
        return host->current() ? host->current()->definition().text : QString();
    }
    // The entries in menu order: the latest copy first, then the original one if the record has
    // it.
    std::vector<QString> menuTexts() const {
        std::vector<QString> texts;
        for (QAction* a : card->saveMenu()->actions()) texts.push_back(a->text());
        return texts;
    }

    // Read by open(), so changing it afterwards has no effect.
    bool writable = true;
    QTemporaryDir dir;
    // This fixed time turns up again in the file name suggested for a saved copy.
    tambrel::testing::FakeClock clock{1'700'000'000'000};
    tambrel::testing::MemoryPreferences prefs;
    std::shared_ptr<graph::InMemoryGraphStore> store;
    // Members are destroyed in reverse order, so the window, and the card in it, goes before the
    // container, and the container before the preferences, clock and store it was given. Keep that
    // order when adding fields.
    std::unique_ptr<state::Container> container;
    std::unique_ptr<QWidget> window;
    // The host and the card are children of the window, which deletes them; these are plain
    // pointers to look at them.
    widgets::SnackBarHost* host = nullptr;
    PkBackupSnapshotCard* card = nullptr;
    // The answer of the save dialog; nullopt means the user cancelled.
    std::optional<QString> chosen;
    QString askedTitle;
    QString askedName;
};

// The card hides itself as a whole, rather than showing an empty or disabled state.
TEST_F(PkBackupSnapshotCardTest, TakesNoSpaceForASystemNotLinkedToPluralKit) {
    open(std::nullopt);
    EXPECT_TRUE(card->isHidden());
}

TEST_F(PkBackupSnapshotCardTest, WithoutASnapshotInvitesARefreshAndOffersNoSave) {
    open();
    EXPECT_FALSE(card->isHidden());
    EXPECT_EQ(card->line()->text(),
              "Written automatically on your next full sync, or tap refresh to take one now.");
    EXPECT_TRUE(card->saveButton()->isHidden());
    EXPECT_EQ(card->refreshButton()->toolTip(), "Update snapshot from PluralKit");

    // A record with a first time but no latest one still counts as none.
    storeMeta(R"({"firstAt":"2024-03-05T09:07:00.000Z","switches":1,"members":1})");
    EXPECT_TRUE(card->saveButton()->isHidden());
}

TEST_F(PkBackupSnapshotCardTest, ShowsTheLatestSnapshotAndItsSaveMenu) {
    open();
    // The record holds UTC and the card shows local time, so the local moment is converted to UTC
    // for the JSON and has to come back as 09:07.
    const int64_t latest = localMs(2024, 3, 5, 9, 7);
    storeMeta(
        ("{\"latestAt\":\"" +
         QDateTime::fromMSecsSinceEpoch(latest).toUTC().toString(Qt::ISODateWithMs).toStdString() +
         "\",\"switches\":12,\"members\":1}")
            .c_str());
    EXPECT_EQ(card->line()->text(), "Saved 2024-03-05 09:07 · 12 switches · 1 members");
    EXPECT_FALSE(card->saveButton()->isHidden());
    EXPECT_EQ(card->saveButton()->toolTip(), "Save snapshot file");
    // There is no firstAt in this record, so the menu has a single entry.
    EXPECT_EQ(menuTexts(), std::vector<QString>{"Latest — 2024-03-05 09:07"});

    storeMeta(R"({"firstAt":"2024-01-01T00:00:00.000Z","latestAt":"2024-03-05T09:07:00.000Z"})");
    ASSERT_EQ(menuTexts().size(), 2u);
    // Midnight UTC on 1 January 2024 is still 31 December 2023 in zones west of Greenwich. Only
    // "20" is compared, which holds for either year.
    EXPECT_TRUE(menuTexts()[1].startsWith("Original (first sync) — 20"));
}

TEST_F(PkBackupSnapshotCardTest, SavesACopyWhereTheUserChooses) {
    open();
    // Writes both the file and its record, unlike storeMeta(), so that there is something to copy.
    // The card learns of it through the invalidate that follows.
    runTask(savePkSnapshot(dir.path(), *prefs, clock, "abcde", Json{{"version", 2}}));
    container->invalidate(viewPkSnapshotMetaProvider);
    drainEvents();
    ASSERT_FALSE(card->saveButton()->isHidden());
    chosen = dir.path() + "/copy.json";
    // The first entry is the latest copy. No events are drained before the checks below, so the
    // whole save has to finish inside trigger().
    card->saveMenu()->actions().front()->trigger();
    EXPECT_EQ(askedTitle, "Save PluralKit snapshot");
    // The name carries the id as the system node spells it, "Abc-De", not the "abcde" the snapshot
    // is filed under; the number is the fake clock's time in milliseconds.
    EXPECT_EQ(askedName, "pluralkit_snapshot_Abc-De_latest_1700000000000.json");
    QFile copy(*chosen);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray(R"({"version":2})"));
    EXPECT_EQ(snack(), "Snapshot saved.");
}

TEST_F(PkBackupSnapshotCardTest, ReportsAMissingFileAFailedWriteAndStaysQuietOnCancel) {
    open();
    // A record without a file: the card offers the save because of the record and finds out about
    // the file only when asked to copy it.
    storeMeta(R"({"latestAt":"2024-03-05T09:07:00.000Z"})");
    card->saveMenu()->actions().front()->trigger();
    EXPECT_EQ(snack(), "Snapshot file is missing, refresh to recreate it.");
    // The dialog was not opened: the file is looked for before the user is asked for a place to
    // save it.
    EXPECT_TRUE(askedTitle.isEmpty());

    runTask(savePkSnapshot(dir.path(), *prefs, clock, "abcde", Json{{"version", 2}}));
    // Clears the missing-file message, which would otherwise still be showing when the cancel is
    // checked.
    host->hideCurrent();
    chosen = std::nullopt;  // cancelled
    card->saveMenu()->actions().front()->trigger();
    EXPECT_EQ(snack(), QString());

    // The parent folders do not exist, so opening the target for writing fails. Only the start of
    // the sentence is compared, since the rest names the reason.
    chosen = dir.path() + "/no/such/folder/copy.json";
    card->saveMenu()->actions().front()->trigger();
    EXPECT_TRUE(snack().startsWith("Couldn't save that snapshot")) << snack().toStdString();
}

TEST_F(PkBackupSnapshotCardTest, ARefreshWithoutATokenSaysSoAndEndsBusy) {
    open();
    QTest::mouseClick(card->refreshButton(), Qt::LeftButton);
    // The refresh is a task that goes on over several turns of the event loop, so one drain may
    // not see it through.
    for (int i = 0; i < 5; ++i) drainEvents();
    EXPECT_FALSE(card->isBusy());
    EXPECT_EQ(snack(), "Could not update the snapshot, check your PluralKit token.");
    EXPECT_FALSE(card->refreshButton()->isHidden());
}

// A system shown read-only here takes no snapshot: the refresh says so, not that the token is
// wrong.
TEST_F(PkBackupSnapshotCardTest, ARefreshInAReadOnlyViewSaysNothingChanged) {
    writable = false;
    open();
    QTest::mouseClick(card->refreshButton(), Qt::LeftButton);
    for (int i = 0; i < 5; ++i) drainEvents();
    EXPECT_FALSE(card->isBusy());
    EXPECT_EQ(snack(),
              "Couldn't update the snapshot \u2014 this system is read-only here, so nothing "
              "changed.");
}

// A failure's sentence reaches the snack bar through the translation: its frame, the action and
// the reason of its kind.
TEST_F(PkBackupSnapshotCardTest, AFailureIsToldInTheAppsLanguage) {
    // The read-only reason has no entry in this table. It therefore comes out in English inside
    // the German frame below, which shows that frame, action and reason are looked up one by one:
    // %1 takes the action and %2 the reason.
    const tambrel::testing::WordTranslator words({
        {"Couldn't %1 \u2014 %2", QStringLiteral("Fehler beim %1: %2")},
        {"update the snapshot", QStringLiteral("Erneuern")},
        {"save that snapshot", QStringLiteral("Speichern")},
        {"this device wouldn't let us read or write that file.",
         QStringLiteral("das Gerät verweigert die Datei.")},
    });
    writable = false;
    open();
    QTest::mouseClick(card->refreshButton(), Qt::LeftButton);
    for (int i = 0; i < 5; ++i) drainEvents();
    EXPECT_EQ(snack(), "Fehler beim Erneuern: this system is read-only here, so nothing changed.");

    host->hideCurrent();
    storeMeta(R"({"latestAt":"2024-03-05T09:07:00.000Z"})");
    // storeMeta() gives the menu its entry and this gives the entry its file. Without the file the
    // card would report it missing and not reach the write that has to fail.
    runTask(savePkSnapshot(dir.path(), *prefs, clock, "abcde", Json{{"version", 2}}));
    chosen = dir.path() + "/no/such/folder/copy.json";
    ASSERT_FALSE(card->saveMenu()->actions().isEmpty());
    card->saveMenu()->actions().front()->trigger();
    EXPECT_EQ(snack(), "Fehler beim Speichern: das Gerät verweigert die Datei.");
}

// The active system linked to PluralKit with its token stored, the PluralKit fake holding that
// system, and the card in a window.
class PkBackupSnapshotRefreshTest : public history::testing::HistoryFixture {
protected:
    // Builds the container in place of open(), with the base fixture's keystore and file
    // operations. Order matters: the base set-up comes first, the secrets are installed before a
    // token is stored, the system is active before the card is built, and the server knows token
    // and system before a test can click refresh.
    void SetUp() override {
        HistoryFixture::SetUp();
        ASSERT_TRUE(dir.isValid());
        prefs.open();
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            graph::willowKeystoreOverride(keystore),
            systems::clockProvider.overrideWithValue(&clock),
            systems::graphFileOpsProvider.overrideWithValue(files.ops()),
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            pkSnapshotSupportDirectoryProvider.overrideWithValue(dir.path()),
            pkClientMakerProvider.overrideWithValue(PkClientMaker([this](const std::string& t) {
                // Real requests go to the fake server's own address. The callback ends at once
                // whatever number it is given, so it adds no delay to a test.
                return std::make_unique<PkApiClient>(
                    t, std::make_unique<PlatformHttpClient>(), server.baseUrl(),
                    [](int64_t) -> QCoro::Task<void> { co_return; });
            }))});
        secrets = online::installIntegrationSecrets(*container, keyring);
        const systems::WillowAddress home = systems::testing::address(1);
        load(home, systems::testing::storeWith(R"({"username":"Meadow","pkSystemId":"abcde"})"));
        registry().setActive(home);
        // The same token text is given to the server below with the system id "abcde", so the
        // request made with the stored token finds its system.
        runTask(storePkTokenForAddress(*container, home, "tok"));
        server.setToken("tok", "abcde");
        server.addSystem(
            graph::testing::J(R"({"id":"abcde","uuid":"0f3c2b8e-1111-4a2b-9c3d-aabbccddeeff"})"));
        window = std::make_unique<QWidget>();
        host = new widgets::SnackBarHost(window.get(), clock);
        card = new PkBackupSnapshotCard(*container, window.get());
        window->resize(420, 200);
        window->show();
        drainEvents();
    }
    // The window goes first because the card refers to the container. Draining the events in
    // between lets work still queued run while the container exists.
    void TearDown() override {
        window.reset();
        drainEvents();
        container.reset();
        HistoryFixture::TearDown();
    }
    // Clicks refresh, waits for the card to stop being busy and returns the message then showing.
    // It relies on the click turning busy on before it returns; otherwise the wait could end
    // before the work began. A timeout fails the test, yet the text is still returned.
    QString refresh() {
        QTest::mouseClick(card->refreshButton(), Qt::LeftButton);
        EXPECT_TRUE(tambrel::testing::waitUntil([this] { return !card->isBusy(); }));
        return host->current() ? host->current()->definition().text : QString();
    }

    QTemporaryDir dir;
    tambrel::testing::MemoryPreferences prefs;
    MemorySecureStorage keyring;
    std::shared_ptr<online::IntegrationSecrets> secrets;
    tambrel::testing::FakePluralKitServer server;
    std::unique_ptr<QWidget> window;
    widgets::SnackBarHost* host = nullptr;
    PkBackupSnapshotCard* card = nullptr;
};

TEST_F(PkBackupSnapshotRefreshTest, ARefreshTakesTheSnapshotAndSaysSo) {
    EXPECT_EQ(refresh(), "Snapshot updated.");
    // Checks the file itself, not only the message, under the id it is filed by.
    EXPECT_TRUE(readPkSnapshotText(dir.path(), "abcde", PkSnapshotKind::Latest).has_value());
    EXPECT_FALSE(card->saveButton()->isHidden());
}

// The files are written but the preferences file refuses their record: the person hears that
// the card will not know of them after a restart, not that the snapshot was updated.
TEST_F(PkBackupSnapshotRefreshTest, ARecordThePreferencesRefuseIsSaidNotHidden) {
    // Set after SetUp(), so the system and its token are in place and only writes from here on are
    // refused.
    prefs.refuseWrites();
    EXPECT_EQ(refresh(),
              "The snapshot was taken, but Tambrel couldn't save its details, so after a restart "
              "this card won't offer it. Free some space, then refresh again.");
    EXPECT_TRUE(readPkSnapshotText(dir.path(), "abcde", PkSnapshotKind::Latest).has_value());
}

}  // namespace
}  // namespace tambrel::pluralkit::ui

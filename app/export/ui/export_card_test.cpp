/*
 * Drives a real ExportCard in a window, with the network, the clock, the preferences and the save
 * dialog replaced through container overrides. Tests set `answer`, and `gate` if the dialog should
 * wait, then click EXPORT and pump events until the card is idle. They judge a run by the snack
 * bar message, the files in a temporary folder, the decoded archive and the label texts collected
 * from stateChanged.
 */
#include "export/ui/export_card.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTranslator>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>

#include "core/async/shared_result.h"
#include "core/net/http_client.h"
#include "core/preferences/preference_providers.h"
#include "core/preferences/preference_store.h"
#include "core/text.h"
#include "export/zip_archive.h"
#include "history/history_test_support.h"
#include "images/image_asset_store.h"
#include "images/image_download.h"
#include "images/image_store_providers.h"
#include "systems/clock_provider.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"
#include "widgets/settings_switch_card.h"
#include "widgets/snack_bar.h"

namespace tambrel::exporting::ui {
namespace {

using tambrel::testing::drainEvents;

// Answers every request with the picture "face" and keeps what was asked.
class PictureHost final : public HttpClient {
public:
    // The list belongs to the fixture and must outlive the host, since only a pointer is kept.
    explicit PictureHost(std::vector<HttpRequest>* sent) : m_sent(sent) {}
    QCoro::Task<HttpResponse> send(HttpRequest request) override {
        m_sent->push_back(std::move(request));
        HttpResponse response;
        response.status = 200;
        response.body = "face";
        co_return response;
    }

private:
    std::vector<HttpRequest>* m_sent;
};

// One system of two members, active, and a window with a message host the card is shown in.
// The save dialog is answered by `answer`, and waits for `gate` when one is set. The network is
// a picture host that answers everything.
class ExportCardTest : public history::testing::HistoryFixture {
protected:
    // The order matters: the container needs the base fixture and the preferences, the system is
    // loaded before it is made active, and the card comes last so that it finds everything in
    // place.
    void SetUp() override {
        history::testing::HistoryFixture::SetUp();
        prefs.open();
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            graph::willowKeystoreOverride(keystore),
            systems::clockProvider.overrideWithValue(&clock),
            systems::graphFileOpsProvider.overrideWithValue(files.ops()),
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            httpClientMakerOverride([this] { return std::make_unique<PictureHost>(&sent); }),
            systems::identityRegistryProvider.overrideWithValue(
                std::make_shared<keys::IdentityRegistry>(
                    keys::IdentityRegistryFile(root() + "/identities.json"))),
            exportPathChooserProvider.overrideWithValue(
                ExportPathChooser([this](QWidget*, QString title,
                                         QString name) -> QCoro::Task<std::optional<QString>> {
                    // Title and suggested name are joined into one string, so a single comparison
                    // checks both and the list's length counts the dialogs.
                    asked.push_back(title + QStringLiteral(" | ") + name);
                    if (gate) (void)co_await *gate;
                    // Read after the gate opens, so the answer that counts is the one set at that
                    // moment.
                    std::optional<QString> chosen = answer;
                    co_return chosen;
                }))});
        home = systems::testing::address(1);
        auto store = systems::testing::storeWith(R"({"username":"Home"})");
        // Both members have a name and no picture, so a test that needs a picture adds it itself.
        for (const char* id : {"m_ash", "m_wren"}) {
            store->upsertNode(
                graph::testing::node(id, graph::NodeType::Member, R"({"name":"Someone"})"));
        }
        load(home, store);
        registry().setActive(home);
        window = std::make_unique<QWidget>();
        window->resize(500, 600);
        host = std::make_unique<widgets::SnackBarHost>(window.get(), clock);
        // Owned by the window; the fixture keeps a plain pointer.
        card = new ExportCard(*container, window.get());
        card->setGeometry(0, 0, 500, 300);
        QObject::connect(card, &ExportCard::stateChanged, card, [this] {
            // Only texts shown during a run are kept. The refresh that ends a run comes when the
            // card is no longer busy, so the last entry is the final stage of the work.
            if (card->state().busy()) labels.push_back(card->stageLabel()->text());
        });
        window->show();
        drainEvents();
    }
    // The window takes the card with it and must go before the container, to which the card holds
    // a reference. Events are drained in between so that pending work still finds the container.
    void TearDown() override {
        host.reset();
        window.reset();
        drainEvents();
        container.reset();
        prefs.flush();
        history::testing::HistoryFixture::TearDown();
    }

    void exportNow() {
        QTest::mouseClick(card->exportButton(), Qt::LeftButton);
        // Pumps events for up to five seconds. A timeout fails the test but returns only from this
        // helper, so the caller's next lines still run.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !card->state().busy(); }, 5000));
    }
    QString message() const {
        // Empty when no message is showing, so a comparison with an expected text fails instead of
        // reading a null pointer.
        return host->current() ? host->current()->definition().text : QString();
    }
    QStringList filesIn(const QTemporaryDir& dir) const {
        // Hidden and system files are listed too, so that a leftover temporary file would show up.
        return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    tambrel::testing::MemoryPreferences prefs;
    systems::WillowAddress home{};
    std::unique_ptr<QWidget> window;
    std::unique_ptr<widgets::SnackBarHost> host;
    ExportCard* card = nullptr;
    // None stands for a dismissed dialog.
    std::optional<QString> answer;
    // While this is null the dialog answers at once.
    std::shared_ptr<SharedResult<bool>> gate;
    QStringList asked;
    QStringList labels;
    std::vector<HttpRequest> sent;
};

TEST_F(ExportCardTest, ANewCardIncludesImagesAndShowsNoProgress) {
    EXPECT_TRUE(card->imagesSwitch()->value());
    EXPECT_TRUE(card->exportButton()->isEnabled());
    // isVisibleTo() asks whether the bar would show if the card did, so the result doesn't depend
    // on the window being on screen.
    EXPECT_FALSE(card->bar()->isVisibleTo(card));
    EXPECT_EQ(card->findChild<QLabel*>(QStringLiteral("exportIntro"))->text(),
              QStringLiteral("Export your system data as a portable .tbr.zip backup."));
}

TEST_F(ExportCardTest, TheSavedArchiveHoldsTheSystemWithOrWithoutItsPictures) {
    // The same card runs twice, which also shows that a finished run leaves it ready for another.
    for (const bool images : {true, false}) {
        SCOPED_TRACE(images ? "with images" : "without images");
        QTemporaryDir dir;
        answer = dir.filePath(QStringLiteral("backup.tbr.zip"));
        // The switch starts on, so the first round needs no click and the second clicks once to
        // turn it off.
        if (card->imagesSwitch()->value() != images) {
            QTest::mouseClick(card->imagesSwitch(), Qt::LeftButton);
        }
        ASSERT_EQ(card->state().includeImages(), images);
        labels.clear();
        asked.clear();
        exportNow();
        EXPECT_EQ(message(), QStringLiteral("Exported!"));
        // The suggested name ends in the clock's milliseconds, which the test reads from the same
        // clock as the card.
        EXPECT_EQ(asked, QStringList{QStringLiteral("Save Tambrel export | tambrel_export_") +
                                     QString::number(clock.nowMs()) + QStringLiteral(".tbr.zip")});
        // Exactly one file: the temporary name used while writing must be gone.
        EXPECT_EQ(filesIn(dir), QStringList{QStringLiteral("backup.tbr.zip")});
        QFile file(*answer);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const Archive archive =
            decodeZip(std::string_view(bytes.constData(), size_t(bytes.size())));
        ASSERT_TRUE(archive.contains("tambrel.json"));
        if (!images) {
            // With the switch off, tambrel.json is the only entry.
            EXPECT_EQ(archive.entries().size(), 1u);
        }
        // What the label read while it ran, in order: first the preparation, last compressing.
        ASSERT_FALSE(labels.isEmpty());
        EXPECT_EQ(labels.front(), QStringLiteral("Preparing export…"));
        EXPECT_TRUE(labels.contains(QStringLiteral("Gathering data (100%)")))
            << labels.join(", ").toStdString();
        // The image stage is reported whenever images are included, even though neither member has
        // a picture here, and is skipped when they are not.
        EXPECT_EQ(labels.contains(QStringLiteral("Bundling images (100%)")), images);
        EXPECT_EQ(labels.back(), QStringLiteral("Compressing…"));
        // Idle again: the switch and the button back, no progress.
        EXPECT_TRUE(card->exportButton()->isEnabled());
        EXPECT_TRUE(card->imagesSwitch()->isEnabled());
        EXPECT_FALSE(card->bar()->isVisibleTo(card));
        EXPECT_EQ(card->state().progress(), std::nullopt);
    }
}

// Goes through a dismissed dialog, a missing system and a failed write on one card, and expects
// the card to be idle again after each.
TEST_F(ExportCardTest, EveryOtherOutcomeSaysWhatHappenedAndLeavesNoFile) {
    QTemporaryDir dir;
    {
        // A plain file stands where the path of the last case needs a folder, so writing below it
        // fails without any change of permissions.
        QFile blocker(dir.filePath(QStringLiteral("not-a-folder")));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    struct Case {
        const char* name;
        bool system;
        std::optional<QString> answer;
        QString message;  // how it begins
    };
    const Case cases[] = {
        {"dismissed", true, std::nullopt, QStringLiteral("Export canceled")},
        {"no system", false, dir.filePath(QStringLiteral("x.tbr.zip")),
         QStringLiteral("No data to export")},
        {"unwritable", true, dir.filePath(QStringLiteral("not-a-folder/x.tbr.zip")),
         QStringLiteral("Couldn't export your data — ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Setting no active system leaves the card without a store, which ends the run before the
        // dialog.
        registry().setActive(c.system ? std::optional(home) : std::nullopt);
        answer = c.answer;
        asked.clear();
        exportNow();
        // Only the beginning is compared, because the rest of a failure message depends on the
        // error.
        EXPECT_TRUE(message().startsWith(c.message)) << message().toStdString();
        EXPECT_EQ(asked.isEmpty(), !c.system);  // without a system nothing is asked
        // The blocking file is all that may be in the folder: no case leaves an archive or a
        // temporary behind.
        EXPECT_EQ(filesIn(dir), QStringList{QStringLiteral("not-a-folder")});
        EXPECT_TRUE(card->exportButton()->isEnabled());
        EXPECT_EQ(card->state().progress(), std::nullopt);
        // Takes the message away so that the next case can't pass on an old one.
        host->hideCurrent();
    }
}

// The failure sentence names the action in the application's language.
TEST_F(ExportCardTest, AFailureNamesTheActionThroughTheTranslation) {
    class German final : public QTranslator {
    public:
        QString translate(const char*, const char* source, const char*, int) const override {
            // Only the action's text is translated. For the rest a null string is returned, and Qt
            // falls back to the source text.
            return std::string_view(source) == "export your data"
                       ? QStringLiteral("deine Daten exportieren")
                       : QString();
        }
        // A QTranslator with no file loaded counts as empty; this one answers from code and has to
        // say that it isn't.
        bool isEmpty() const override { return false; }
    } german;
    QTemporaryDir dir;
    {
        QFile blocker(dir.filePath(QStringLiteral("not-a-folder")));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    registry().setActive(home);
    answer = dir.filePath(QStringLiteral("not-a-folder/x.tbr.zip"));
    // Installed after the card was built, so the test relies on the action being translated when
    // the failure is reported. It is removed right after the run, before the local translator goes
    // out of scope.
    QCoreApplication::installTranslator(&german);
    exportNow();
    QCoreApplication::removeTranslator(&german);
    EXPECT_TRUE(message().contains(QStringLiteral("deine Daten exportieren")))
        << message().toStdString();
}

// A member's stored picture whose file is gone is left out of the backup; one whose file is
// there but cannot be read fails the export, so that no backup quietly lacks it.
TEST_F(ExportCardTest, APictureThatCannotBeReadFailsTheExportAndOneThatIsGoneIsLeftOut) {
    const std::shared_ptr<images::ImageAssetStore> pictures =
        container->read(images::activeImageStoreProvider);
    ASSERT_NE(pictures, nullptr);
    images::ImageAsset a;
    a.id = "00000000000000a1";
    a.ownerType = "member";
    a.ownerId = "m_ash";
    a.role = images::ImageRole::Avatar;
    a.format = images::ImageFormat::Png;
    // Matches the length of "face", the content stored below.
    a.bytes = 4;
    a.isPrimary = true;
    // The store returns where it put the file, which lets the test remove it or replace it behind
    // the store's back while the record stays.
    const QString blob =
        toQString(tambrel::testing::runTask(pictures->putAsset(a, "face")).localPath);
    ASSERT_TRUE(QFile::exists(blob));
    struct Case {
        const char* name;
        bool readable;    // else a folder stands where the file was
        QString message;  // how it begins
    };
    const Case cases[] = {
        {"gone", true, QStringLiteral("Exported!")},
        {"unreadable", false, QStringLiteral("Couldn't export your data — ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the path whichever kind of thing is there: remove() takes a file, rmdir() an
        // empty folder, and the call that doesn't fit has no effect. In the first round this
        // deletes the stored picture.
        QFile::remove(blob);
        QDir().rmdir(blob);
        if (!c.readable) {
            // A folder at that path exists but can't be read as a file, which gives the unreadable
            // case.
            ASSERT_TRUE(QDir().mkpath(blob));
        }
        // A new folder for each case, so the archive saved in the first isn't counted in the
        // second.
        QTemporaryDir dir;
        answer = dir.filePath(QStringLiteral("backup.tbr.zip"));
        asked.clear();
        exportNow();
        EXPECT_TRUE(message().startsWith(c.message)) << message().toStdString();
        if (c.readable) {
            QFile file(*answer);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            const Archive archive =
                decodeZip(std::string_view(bytes.constData(), size_t(bytes.size())));
            for (const ArchiveEntry& entry : archive.entries()) {
                // rfind() with position 0 can match only at the start of the name, so npos means
                // that the entry isn't under image_assets/.
                EXPECT_EQ(entry.name.rfind("image_assets/", 0), std::string::npos) << entry.name;
            }
        } else {
            EXPECT_TRUE(asked.isEmpty());  // nothing to save: the person is not asked where
            EXPECT_TRUE(filesIn(dir).isEmpty());
        }
        EXPECT_TRUE(card->exportButton()->isEnabled());
        host->hideCurrent();
    }
}

// A member whose picture lives only at its link has it fetched into the backup, asked for as a
// phone's browser would, so that hosts which refuse bare requests still give it.
TEST_F(ExportCardTest, APictureOnlyLinkedIsFetchedAsABrowserAsksForIt) {
    systems::StoreRef store = container->read(systems::activeStoreProvider);
    ASSERT_TRUE(store);
    // Uses the id of a member from SetUp, so that member now has a link while the other still has
    // none.
    store->upsertNode(
        graph::testing::node("m_ash", graph::NodeType::Member,
                             R"({"name":"Someone","avatarUrl":"https://img.example/ash.png"})"));
    QTemporaryDir dir;
    answer = dir.filePath(QStringLiteral("backup.tbr.zip"));
    exportNow();
    EXPECT_EQ(message(), QStringLiteral("Exported!"));
    // One request for the one linked member.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].url, "https://img.example/ash.png");
    EXPECT_EQ(sent[0].headers, images::browserImageHeaders());
    QFile file(*answer);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const Archive archive = decodeZip(std::string_view(bytes.constData(), size_t(bytes.size())));
    // The entry is named after the member's id, and its content must be exactly what the picture
    // host sent.
    const ArchiveEntry* avatar = archive.find("avatars/m_ash.png");
    ASSERT_NE(avatar, nullptr);
    EXPECT_EQ(avatar->bytes, "face");
}

TEST_F(ExportCardTest, WhileRunningNothingStartsTwiceAndARemovedCardStaysQuiet) {
    QTemporaryDir dir;
    answer = dir.filePath(QStringLiteral("late.tbr.zip"));
    // Set before the click, so that the run stops inside the dialog and the card can be examined
    // while busy.
    gate = std::make_shared<SharedResult<bool>>();
    QTest::mouseClick(card->exportButton(), Qt::LeftButton);
    // Once the dialog has been asked for, the archive is built and the run is waiting at the gate.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !asked.isEmpty(); }, 5000));
    EXPECT_TRUE(card->state().busy());
    EXPECT_FALSE(card->exportButton()->isEnabled());
    EXPECT_FALSE(card->imagesSwitch()->isEnabled());
    EXPECT_TRUE(card->bar()->isVisibleTo(card));
    // Called directly because the disabled button would ignore a click; this reaches the busy
    // check inside runExport().
    card->runExport();  // a second run asked for while one runs
    drainEvents();
    EXPECT_EQ(asked.size(), 1);

    // Deleted while the run waits, which clears the run's guarded pointer. Qt also takes the card
    // off its parent's list, so closing the window later doesn't delete it again.
    delete card;
    card = nullptr;
    // Lets the dialog answer, and the run continues without its card.
    gate->resolve(true);
    drainEvents();
    // The run went on to its end and saved the file; the card's messages went with it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(*answer); }, 5000));
    EXPECT_EQ(host->current(), nullptr);
}

}  // namespace
}  // namespace tambrel::exporting::ui

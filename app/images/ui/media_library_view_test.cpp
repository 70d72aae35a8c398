/*
 * Exercises the media library widget end to end against a real image store in a temporary
 * directory, with a fake clock, keystore and preferences underneath. The fixture builds a
 * container with one active system and two members, put() writes pictures straight into the store,
 * and show() puts a view under a window that carries the container and waits for its loaded
 * signal. Tests then read the model's roles, the chips and the labels, or send real mouse clicks
 * and look for the sheets and dialogs among the top-level windows. Loads run asynchronously, so a
 * signal spy has to be in place before the action whose reload it observes.
 */
#include "images/ui/media_library_view.h"

#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QPushButton>
#include <memory>

#include "core/preferences/preference_notifier.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/ui/container_lookup.h"
#include "graph/graph_test_util.h"
#include "images/image_store_providers.h"
#include "images/image_upload_config.h"
#include "images/ui/picture_action_sheet.h"
#include "members/member_order.h"
#include "systems/clock_provider.h"
#include "systems/graph_version.h"
#include "systems/systems_test_support.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::images::ui {
namespace {

using graph::NodeType;
using graph::testing::node;
using systems::SystemRegistryEntry;
using systems::testing::address;
using systems::testing::FakeKeystore;
using systems::testing::storeWith;
using tambrel::testing::drainEvents;
using tambrel::testing::runTask;

// Encodes a real PNG in memory, so the thumbnail test has something decodable to read. The 8 by 8
// size matches the dimensions put() records.
std::string pngBytes() {
    QImage image(8, 8, QImage::Format_ARGB32);
    // A new QImage has uninitialised pixels, so it is filled before it is encoded.
    image.fill(Qt::blue);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out.toStdString();
}

// A load may complete before the spy is waited on (everything it awaits was ready).
bool loadedOnce(QSignalSpy& spy) { return !spy.isEmpty() || spy.wait(5000); }

// Sheets and dialogs are windows of their own, not children found through the view, so they are
// looked up by object name and type. The visibility check skips a closed window that still exists;
// null therefore means that no such window is on screen.
template <typename T>
T* topLevel(const QString& name) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == name && w->isVisible()) {
            if (auto* typed = qobject_cast<T*>(w)) return typed;
        }
    }
    return nullptr;
}

// One system on the device with two members; its image store holds what each test puts there.
class MediaLibraryViewTest : public ::testing::Test {
protected:
    // The order matters: the container needs the fakes, the registry comes out of the container,
    // and the system is loaded before it is made active.
    void SetUp() override {
        prefs.open();
        images = std::make_shared<ImageAssetStoreRegistry>(dir.path());
        keystore = std::make_shared<FakeKeystore>();
        // The clock and the secure storage go in as plain addresses of fixture members. They are
        // declared before root, so they are destroyed after it.
        root = std::make_unique<state::Container>(std::vector<state::Override>{
            graph::willowKeystoreOverride(keystore),
            systems::clockProvider.overrideWithValue(&clock),
            systems::identityRegistryProvider.overrideWithValue(
                std::make_shared<keys::IdentityRegistry>(
                    keys::IdentityRegistryFile(dir.path() + "/identities.json"))),
            imageStoreRegistryProvider.overrideWithValue(images),
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            uploadSecureStorageProvider.overrideWithValue(&secure)});
        graph = storeWith();
        registry().load(a, graph, SystemRegistryEntry{.address = a});
        keystore->withKeys.insert(a);
        registry().setActive(a);
        // These two members give the usage cases: m1 refers to no picture in its text, while m2
        // embeds the picture with the id "emb" through its description.
        graph->upsertNode(node("m1", NodeType::Member, R"({"name":"Ash"})"));
        graph->upsertNode(
            node("m2", NodeType::Member, R"j({"name":"Bo","desc":"![](asset:emb)"})j"));
        // This store comes from the same registry object the container was given, so what a test
        // writes here is what the view lists.
        store = images->forKey(a.namespace_hex());
    }
    // The view is a child of the window yet is owned by its own pointer. It has to go first, or
    // the window would delete it and the pointer would delete it again. The container follows
    // because the view works on it by reference, and then the events still queued are run.
    void TearDown() override {
        view.reset();
        window.reset();
        root.reset();
        drainEvents();
        prefs.flush();
    }

    systems::SystemRegistry& registry() { return *root->read(systems::systemRegistryProvider); }

    // Writes one picture record with its bytes. A higher second makes the picture newer and so
    // moves it up the list, which is ordered newest first.
    void put(const std::string& id, const std::string& owner, bool primary, int second,
             ImageRole role = ImageRole::Avatar) {
        ImageAsset asset;
        asset.id = id;
        // Owners other than m1 and m2 are recorded as a system. Since no member has that id, the
        // row's title falls back to the word "system".
        asset.ownerType = owner == "m1" || owner == "m2" ? "member" : "system";
        asset.ownerId = owner;
        asset.role = role;
        asset.format = ImageFormat::Png;
        asset.width = asset.height = 8;
        // A fixed figure rather than the length of the encoded PNG, so the size texts can be
        // predicted: three pictures give 6144 bytes, shown as 6 KB.
        asset.bytes = 2048;
        asset.createdAt = ImageDateTime::fromParts(2024, 1, 1, 0, 0, second);
        asset.isPrimary = primary;
        (void)runTask(store->putAsset(asset, pngBytes()));
    }

    // Builds the window and the view and returns once the first load is applied. The assertion at
    // the end leaves only this helper when it fails, not the calling test.
    void show(MediaLibraryView::PickCallback pick = {}) {
        // A view from an earlier call must be reset before this line. Replacing the window deletes
        // its children, and the view pointer would then delete the same widget a second time.
        window = std::make_unique<QWidget>();
        window->resize(600, 900);
        tambrel::ui::setContainerOf(window.get(), root.get());
        view = std::make_unique<MediaLibraryView>(std::move(pick), window.get());
        view->resize(600, 900);
        // The view loads when it is first shown, so the spy is attached before either show() call;
        // otherwise a quick load could finish unseen.
        QSignalSpy loaded(view.get(), &MediaLibraryView::loaded);
        window->show();
        view->show();
        ASSERT_TRUE(loadedOnce(loaded));
    }

    // The press goes to the viewport because visualRect() answers in viewport coordinates and item
    // views take their mouse events there. The row has to be scrolled into sight.
    void clickRow(int row) {
        QListView* list = view->list();
        const QRect rect = list->visualRect(list->model()->index(row, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    }

    // Reads the titles through the model, so the result has the current filter and the list order
    // applied.
    QStringList shownTitles() const {
        QStringList out;
        for (int i = 0; i < view->model()->rowCount(); ++i) {
            out << view->model()->index(i, 0).data(MediaLibraryModel::TitleRole).toString();
        }
        return out;
    }

    QTemporaryDir dir;
    tambrel::testing::FakeClock clock;
    tambrel::testing::MemoryPreferences prefs;
    MemorySecureStorage secure;
    std::shared_ptr<ImageAssetStoreRegistry> images;
    std::shared_ptr<FakeKeystore> keystore;
    std::unique_ptr<state::Container> root;
    willow::WillowAddress a = address(1);
    systems::StoreRef graph;
    ImageStorePtr store;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<MediaLibraryView> view;
};

TEST_F(MediaLibraryViewTest, SummaryUsageChipsAndFilters) {
    // One picture for each usage: a primary avatar of m1, one embedded in m2's description and one
    // nothing refers to.
    put("inuse", "m1", true, 1);
    put("emb", "m2", false, 2);
    put("loose", "sys1", false, 3);
    show();
    ASSERT_FALSE(view->isLoading());
    EXPECT_EQ(view->summaryText()->text(), "3 pictures · 6 KB");
    EXPECT_TRUE(view->unusedText()->isVisible());
    EXPECT_EQ(view->unusedText()->text(), "1 unused, 2 KB");
    // Newest first; a picture whose owner is no member is titled by its owner type.
    EXPECT_EQ(shownTitles(), (QStringList{"system", "Bo", "Ash"}));
    const auto chipsOf = [this](int row) {
        return view->model()->index(row, 0).data(MediaLibraryModel::ChipsRole).toStringList();
    };
    EXPECT_EQ(chipsOf(0), QStringList{"Unused"});
    EXPECT_EQ(chipsOf(1), QStringList{"Embedded"});
    EXPECT_EQ(chipsOf(2), QStringList{"In use"});
    EXPECT_EQ(view->model()->index(2, 0).data(MediaLibraryModel::DetailRole).toString(),
              "avatar · 8×8 · 2 KB");
    // The rows' thumbnails are read from the pictures' files once painted.
    view->list()->viewport()->repaint();
    // Waits at most about 500 × 5 ms, or 2.5 seconds, and stops as soon as the thumbnail is there.
    // qWait() runs the event loop, which the asynchronous read needs to deliver its result.
    for (int i = 0; i < 500 && !view->hasThumbnail("inuse"); ++i) {
        QTest::qWait(5);
    }
    EXPECT_TRUE(view->hasThumbnail("inuse"));

    // Nothing is published: no such chip. Every picture is not synced yet.
    EXPECT_NE(view->chip(ImageLibraryFilter::All), nullptr);
    EXPECT_NE(view->chip(ImageLibraryFilter::Unused), nullptr);
    EXPECT_NE(view->chip(ImageLibraryFilter::NotSynced), nullptr);
    EXPECT_EQ(view->chip(ImageLibraryFilter::Published), nullptr);
    QTest::mouseClick(view->chip(ImageLibraryFilter::Unused), Qt::LeftButton);
    EXPECT_EQ(view->filter(), ImageLibraryFilter::Unused);
    EXPECT_TRUE(view->chip(ImageLibraryFilter::Unused)->isChecked());
    EXPECT_EQ(shownTitles(), QStringList{"system"});

    // The loose picture is embedded by an edit: the library follows the graph, and the Unused
    // filter it showed is no longer offered.
    QSignalSpy loaded(view.get(), &MediaLibraryView::loaded);
    // Reusing the id m1 replaces the node. The reference is bare "asset:loose" text here, without
    // the image markup m2 uses, and it still counts as a use.
    graph->upsertNode(node("m1", NodeType::Member, R"({"name":"Ash","desc":"asset:loose"})"));
    // The upsert changes the graph, and the bump announces it to whoever follows the version; the
    // reload awaited next comes from that.
    root->notifier(systems::graphVersionProvider).bump();
    ASSERT_TRUE(loadedOnce(loaded));
    EXPECT_EQ(view->chip(ImageLibraryFilter::Unused), nullptr);
    // The chosen filter has lost its chip, so the view must go back to All instead of staying on a
    // filter the user can no longer see or leave.
    EXPECT_EQ(view->filter(), ImageLibraryFilter::All);
    EXPECT_FALSE(view->unusedText()->isVisible());
    EXPECT_EQ(view->summaryText()->text(), "3 pictures · 6 KB");
}

TEST_F(MediaLibraryViewTest, EmptyStoreAndFilterWithoutMatches) {
    show();
    EXPECT_EQ(view->findChild<QWidget*>("mediaLibraryNoPictures")->isVisible(), true);
    view.reset();
    put("one", "m1", true, 1);
    show();
    // One used, synced-nowhere picture: only "Not synced" besides "All".
    EXPECT_EQ(view->summaryText()->text(), "1 picture · 2 KB");
    EXPECT_FALSE(view->unusedText()->isVisible());
    ASSERT_NE(view->chip(ImageLibraryFilter::NotSynced), nullptr);
    (void)runTask(store->setWantsEncryptedSync("one", true));
    (void)runTask(store->markSynced("one"));
    // The sync flags were written directly to the store, so a fresh view is built to load them.
    view.reset();
    show();
    // Nothing but All would be offered: no chip row at all.
    EXPECT_FALSE(view->chipRow()->isVisibleTo(view.get()));
    EXPECT_EQ(view->model()->index(0, 0).data(MediaLibraryModel::ChipsRole).toStringList(),
              (QStringList{"In use", "On your devices"}));
}

TEST_F(MediaLibraryViewTest, AFailedLoadSaysWhyAndTryAgainLoads) {
    // An index that cannot be read fails the first load of the store.
    QDir().mkpath(QFileInfo(store->paths().index).absolutePath());
    {
        QFile index(store->paths().index);
        ASSERT_TRUE(index.open(QIODevice::WriteOnly));
        index.write("not an index");
    }
    // Built by hand because show() insists on a loaded signal, which a failing load does not give.
    // The failure text is polled instead.
    window = std::make_unique<QWidget>();
    window->resize(600, 900);
    tambrel::ui::setContainerOf(window.get(), root.get());
    view = std::make_unique<MediaLibraryView>(MediaLibraryView::PickCallback{}, window.get());
    view->resize(600, 900);
    window->show();
    view->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->failureText().has_value(); }, 5000));
    EXPECT_TRUE(view->failureText()->startsWith("Couldn't load the pictures: "));
    EXPECT_FALSE(view->isLoading());
    auto* text = view->findChild<QLabel*>("mediaLibraryFailureText");
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isVisible());
    EXPECT_EQ(text->text(), *view->failureText());

    // With the unreadable index gone the store counts as empty, so the second attempt must
    // succeed. This also proves that a failed load is not remembered.
    ASSERT_TRUE(QFile::remove(store->paths().index));
    QSignalSpy loaded(view.get(), &MediaLibraryView::loaded);
    view->tryAgainButton()->click();
    ASSERT_TRUE(loadedOnce(loaded));
    EXPECT_FALSE(view->failureText().has_value());
    EXPECT_TRUE(view->findChild<QWidget*>("mediaLibraryNoPictures")->isVisible());
}

TEST_F(MediaLibraryViewTest, PickModeHandsOverThePictureAndOpensNoSheet) {
    put("inuse", "m1", true, 1);
    std::optional<ImageAsset> picked;
    show([&picked](const ImageAsset& asset) { picked = asset; });
    clickRow(0);
    ASSERT_TRUE(picked.has_value());
    EXPECT_EQ(picked->id, "inuse");
    // Lets queued work run first, so a sheet that opened late would be caught by the check below.
    drainEvents();
    EXPECT_EQ(topLevel<PictureActionSheet>("mediaLibrarySheet"), nullptr);
}

TEST_F(MediaLibraryViewTest, SheetSendsToDevicesAndDeletesAfterAsking) {
    put("loose", "sys1", false, 3);
    put("inuse", "m1", true, 1);
    show();
    // Row 0 is "loose", since its second 3 is newer than the 1 of "inuse".
    clickRow(0);
    auto* sheet = topLevel<PictureActionSheet>("mediaLibrarySheet");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->titles(), (QStringList{"Send to your other devices", "Delete"}));
    QSignalSpy loaded(view.get(), &MediaLibraryView::loaded);
    QTest::mouseClick(sheet->entry("Send to your other devices"), Qt::LeftButton);
    ASSERT_TRUE(loadedOnce(loaded));
    // Asks the store itself, so the test proves that the wish was saved and not merely displayed.
    EXPECT_TRUE(runTask(store->listAssets(std::string("sys1")))[0].wantsEncryptedSync);
    EXPECT_EQ(view->model()->index(0, 0).data(MediaLibraryModel::ChipsRole).toStringList(),
              (QStringList{"Unused", "Syncing"}));

    clickRow(0);
    sheet = topLevel<PictureActionSheet>("mediaLibrarySheet");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->titles(), (QStringList{"Stop sending to your other devices", "Delete"}));
    QTest::mouseClick(sheet->entry("Delete"), Qt::LeftButton);
    drainEvents();
    QWidget* dialog = topLevel<QWidget>("deletePictureDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_NE(dialog->findChild<QLabel*>(), nullptr);
    bool explained = false;
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        explained |= label->text() ==
                     "Nothing points at it. Deleting removes it from this device, and from your "
                     "other devices next time they sync.";
    }
    EXPECT_TRUE(explained);
    // The spy still holds the reload of the earlier send action. Without clearing it, loadedOnce()
    // would return at once and the list would be checked before the deletion had been loaded.
    loaded.clear();
    QTest::mouseClick(dialog->findChild<QPushButton*>("deleteButton"), Qt::LeftButton);
    ASSERT_TRUE(loadedOnce(loaded));
    EXPECT_EQ(shownTitles(), QStringList{"Ash"});
    EXPECT_TRUE(runTask(store->listAssets(std::string("sys1"))).empty());

    // The used picture's question names its place; Cancel keeps it.
    clickRow(0);
    sheet = topLevel<PictureActionSheet>("mediaLibrarySheet");
    ASSERT_NE(sheet, nullptr);
    QTest::mouseClick(sheet->entry("Delete"), Qt::LeftButton);
    drainEvents();
    dialog = topLevel<QWidget>("deletePictureDialog");
    ASSERT_NE(dialog, nullptr);
    bool named = false;
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        named |= label->text() ==
                 "In use — Ash. Deleting it will leave that place without a "
                 "picture.";
    }
    EXPECT_TRUE(named);
    QTest::mouseClick(dialog->findChild<QPushButton*>("cancelButton"), Qt::LeftButton);
    drainEvents();
    EXPECT_EQ(runTask(store->listAssets()).size(), 1u);
}

TEST_F(MediaLibraryViewTest, FailedRetryIsShownAndTheRowStaysPending) {
    put("inuse", "m1", true, 1);
    (void)runTask(store->markUploadFailed("inuse", "quota"));
    show();
    EXPECT_EQ(view->model()->index(0, 0).data(MediaLibraryModel::ChipsRole).toStringList(),
              (QStringList{"In use", "Publish failed"}));
    clickRow(0);
    auto* sheet = topLevel<PictureActionSheet>("mediaLibrarySheet");
    ASSERT_NE(sheet, nullptr);
    QPushButton* retry = sheet->entry("Retry publishing");
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(retry->accessibleDescription(), "quota");
    QSignalSpy loaded(view.get(), &MediaLibraryView::loaded);
    QTest::mouseClick(retry, Qt::LeftButton);
    // Busy until the retry ends: the row cannot be chosen meanwhile.
    EXPECT_TRUE(view->isBusy("inuse"));
    drainEvents();  // the sheet closes
    // The retry may already have ended while events were drained, and then a click would rightly
    // open the sheet. The blocked click is therefore checked only while the row is still busy.
    if (view->isBusy("inuse")) {
        clickRow(0);
        EXPECT_EQ(topLevel<PictureActionSheet>("mediaLibrarySheet"), nullptr);
    }
    ASSERT_TRUE(loadedOnce(loaded));
    EXPECT_FALSE(view->isBusy("inuse"));
    const ImageAsset after = runTask(store->listAssets())[0];
    // A failed retry keeps both the wish to publish and an error, so the row shows its failed chip
    // again and can be retried later.
    EXPECT_TRUE(after.wantsRemoteUpload);
    ASSERT_TRUE(after.lastUploadError.has_value());
    EXPECT_EQ(view->model()->index(0, 0).data(MediaLibraryModel::ChipsRole).toStringList(),
              (QStringList{"In use", "Publish failed"}));
}

}  // namespace
}  // namespace tambrel::images::ui

// The picture pieces that open inside an editor or over one: the picture slot field (a stored
// picture with a pending upload, and a Discord link with its warning), its image options, the
// role gallery with its action sheet, and the media library list with its sheet. The editors
// keep their picture sections folded and the audit profile stores no picture, so the route
// audit never shows them filled; here each is opened in a window in each look and checked like
// a route. Pictures go to <build>/screenshots/audit/pictures-*.png.

#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QListView>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QVBoxLayout>

#include "core/errors.h"
#include "core/net/http_client.h"
#include "core/preferences/preference_notifier.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "images/image_store_providers.h"
#include "images/image_upload_config.h"
#include "images/media_library.h"
#include "images/remote_image_cache.h"
#include "images/ui/media_library_view.h"
#include "images/ui/picture_action_sheet.h"
#include "images/ui/picture_slot_field.h"
#include "images/ui/picture_tile.h"
#include "images/ui/role_gallery.h"
#include "shell/theme_data.h"
#include "shell/theme_look.h"
#include "shell/ui/audit/screen_checks.h"
#include "shell/ui/audit/window_audit.h"
#include "systems/clock_provider.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"
#include "widgets/look.h"

namespace tambrel::shell::audit {
namespace {

using tambrel::testing::runTask;

// Fills a temporary image store with three avatars of one member, then opens the picture fields,
// their options, the role gallery and the media library in turn in each look, and audits each
// window. SetUp builds the store, an offline picture cache and a container that joins them; put
// writes records with pictures made by photo. The test waits for loading to end, audits, opens the
// next sheet from the piece on screen and rejects it before going on. Findings are collected in
// one list and judged after the last look.
std::string photo(QRgb tint) {
    QImage picture(320, 320, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            // Halving red and green leaves room for the pattern: a red of 200 gives 100 plus 0 to
            // 119, and even 255 gives at most 127 + 119 = 246. Without it a channel could pass
            // 255, which qRgb would wrap round to a dark value. Blue is used as it stands.
            picture.setPixel(
                x, y, qRgb(qRed(tint) / 2 + x % 120, qGreen(tint) / 2 + y % 100, qBlue(tint)));
        }
    }
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return out.toStdString();
}

// Nothing is reachable: linked pictures fall back to their placeholder at once.
class OfflineClient final : public HttpClient {
public:
    // The co_return after the throw is never reached but makes this a coroutine, so the error is
    // stored in the task and meets whoever awaits it, rather than being thrown straight from the
    // call to send.
    QCoro::Task<HttpResponse> send(HttpRequest) override {
        throw SocketError(QStringLiteral("offline"));
        co_return HttpResponse{};
    }
};

// Finds sheets whose pointer the test does not get from the click or call that opens them. The
// visibility check passes over sheets that were rejected in an earlier look but may still exist.
// Returns null when nothing fits, so callers assert before use.
template <typename T>
T* shownTopLevel(const QString& name) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == name && w->isVisible()) {
            if (auto* typed = qobject_cast<T*>(w)) return typed;
        }
    }
    return nullptr;
}

// Derives from the plain test class, so the test passes the picture group name and its own
// findings list to auditWindow, and TearDown puts the look back itself.
class PictureScreensAudit : public ::testing::Test {
protected:
    void SetUp() override {
        prefs.open();
        (void)runTask(prefs->setBool("image_import.publish_public", false));
        registry = std::make_shared<images::ImageAssetStoreRegistry>(dir.path());
        cache = std::make_shared<images::RemoteImageCache>(dir.path() + "/cache", clock,
                                                           std::make_unique<OfflineClient>());
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            images::imageStoreRegistryProvider.overrideWithValue(registry),
            systems::clockProvider.overrideWithValue(&clock),
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            images::uploadSecureStorageProvider.overrideWithValue(&secure),
            images::avatarCacheManagerProvider.overrideWithValue(cache)});
        store = container->read(images::viewImageStoreProvider);
        // The three avatars differ in upload state: a1 is the primary and is marked as failed, a2
        // is left unmarked, and a3 is marked as uploaded with a link. The marks refer to stored
        // ids, so they must follow these puts.
        put("a1", images::ImageRole::Avatar, true, 1, qRgb(200, 120, 60));
        put("a2", images::ImageRole::Avatar, false, 2, qRgb(60, 140, 200));
        put("a3", images::ImageRole::Avatar, false, 3, qRgb(90, 200, 90));
        (void)runTask(store->markUploadFailed("a1", "Sign in to Mossvane to upload images"));
        (void)runTask(store->markUploaded(
            "a3", "https://cdn.mossvane.app/abcd1234/" + std::string(32, 'a') + ".png"));
    }
    void TearDown() override {
        // The look outlasts the test, so the first one is restored, and the events this causes are
        // handled while the container is still there.
        useLook(kAuditLooks[0]);
        tambrel::testing::drainEvents();
        container.reset();
        prefs.flush();
    }

    void put(const std::string& id, images::ImageRole role, bool primary, int second, QRgb tint) {
        images::ImageAsset asset;
        asset.id = id;
        asset.ownerType = "member";
        asset.ownerId = "m1";
        asset.role = role;
        asset.format = images::ImageFormat::Png;
        asset.width = asset.height = 320;
        asset.bytes = 48'000;
        // Seconds 1, 2 and 3 give the avatars distinct creation times, so an order by time has no
        // ties.
        asset.createdAt = images::ImageDateTime::fromParts(2024, 1, 1, 0, 0, second);
        asset.isPrimary = primary;
        (void)runTask(store->putAsset(asset, photo(tint)));
    }

    // Members are destroyed in reverse order, so the directory is removed only after the store,
    // cache and registry declared below it are released, and the clock outlives the cache built on
    // it.
    QTemporaryDir dir;
    tambrel::testing::FakeClock clock;
    tambrel::testing::MemoryPreferences prefs;
    MemorySecureStorage secure;
    std::shared_ptr<images::ImageAssetStoreRegistry> registry;
    std::shared_ptr<images::RemoteImageCache> cache;
    std::unique_ptr<state::Container> container;
    images::ImageStorePtr store;
};

TEST_F(PictureScreensAudit, SlotFieldGalleryAndLibraryInEveryLook) {
    QStringList findings;
    for (const AuditLook& look : kAuditLooks) {
        SCOPED_TRACE(look.name);
        useLook(look);
        QMainWindow window;
        themeWindow(window, look);
        window.resize(900, 700);
        auto* page = new QWidget(&window);
        widgets::setSurfaceRole(page, widgets::SurfaceRole::Background);
        auto* column = new QVBoxLayout(page);
        column->setContentsMargins(24, 24, 24, 24);
        images::ui::PictureSlotOptions stored;
        stored.ownerType = "member";
        stored.ownerId = "m1";
        stored.role = images::ImageRole::Avatar;
        stored.label = QStringLiteral("Profile Avatar (1:1) (recc. 1024x1024)");
        stored.url = "https://example.com/avatar.png";
        auto* field = new images::ui::PictureSlotField(*container, stored, page);
        column->addWidget(field);
        // SetUp stores nothing for member m2, so this field has only its link to go by, and the
        // offline client cannot fetch that.
        images::ui::PictureSlotOptions linked;
        linked.ownerType = "member";
        linked.ownerId = "m2";
        linked.role = images::ImageRole::Banner;
        linked.previewWidth = 180;
        linked.label = QStringLiteral("Banner image (16:9) (recc. 1280x720)");
        linked.url = "https://cdn.discordapp.com/attachments/1/2/banner.png";
        auto* warned = new images::ui::PictureSlotField(*container, linked, page);
        column->addWidget(warned);
        column->addStretch(1);
        window.setCentralWidget(page);
        window.show();
        // Only the first field is asked for a primary picture; m2 has none stored, so waiting for
        // one there would run out the ten seconds.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !field->isLoading() && !warned->isLoading() && field->hasPrimary(); },
            10000));
        auditWindow(window, QStringLiteral("pictures"), QStringLiteral("slot-fields"), look,
                    findings);

        images::ui::PictureActionSheet* options = field->openOptions();
        ASSERT_NE(options, nullptr);
        auditWindow(*options, QStringLiteral("pictures"), QStringLiteral("image-options"), look,
                    findings);
        options->reject();
        tambrel::testing::drainEvents();

        images::ui::RoleGallery* gallery =
            images::ui::openRoleGallery(&window, *container, "m1", images::ImageRole::Avatar);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !gallery->isLoading(); }, 10000));
        auditWindow(*gallery, QStringLiteral("pictures"), QStringLiteral("gallery"), look,
                    findings);
        // Index 2 is the third tile, so the three avatars from SetUp are the fewest this line can
        // work with.
        gallery->openActions(gallery->tiles()[2]->asset());
        auto* actions = shownTopLevel<images::ui::PictureActionSheet>("galleryActions");
        ASSERT_NE(actions, nullptr);
        auditWindow(*actions, QStringLiteral("pictures"), QStringLiteral("gallery-actions"), look,
                    findings);
        actions->reject();
        gallery->reject();
        tambrel::testing::drainEvents();

        QMainWindow libraryWindow;
        themeWindow(libraryWindow, look);
        libraryWindow.resize(760, 700);
        auto* library = new images::ui::MediaLibraryView();
        libraryWindow.setCentralWidget(library);
        std::vector<images::ImageAsset> assets = runTask(store->listAssets());
        // The view is given no container, so the assets are read from the store here and handed
        // over as a ready list, with Rowan as the name for owner m1.
        library->showEntries(
            images::buildMediaLibraryEntries(std::move(assets), {"a2"}, {{"m1", "Rowan"}}));
        libraryWindow.show();
        auditWindow(libraryWindow, QStringLiteral("pictures"), QStringLiteral("library"), look,
                    findings);
        QListView* list = library->list();
        // The row's rectangle is in viewport coordinates, so the click must go to the viewport and
        // not to the list itself. The window is shown before this so that the row has been laid
        // out.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualRect(list->model()->index(0, 0)).center());
        auto* sheet = shownTopLevel<images::ui::PictureActionSheet>("mediaLibrarySheet");
        ASSERT_NE(sheet, nullptr);
        auditWindow(*sheet, QStringLiteral("pictures"), QStringLiteral("library-sheet"), look,
                    findings);
        sheet->reject();
        tambrel::testing::drainEvents();
    }
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace tambrel::shell::audit

/*
 * Drives the row with button clicks against an image store in a temporary directory, with
 * preferences and secure storage held in memory and handed to the container as overrides. The
 * fixture leaves one avatar record marked as failed. Since the work runs detached, the first test
 * waits for pictureChanged() before it checks the row and the stored record.
 */
#include "images/ui/pending_upload_row.h"

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <memory>

#include "core/preferences/preference_notifier.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/testing/fake_image_hosts.h"
#include "images/image_transcode.h"
#include "images/image_upload_config.h"
#include "images/png_writer.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::images::ui {
namespace {

using tambrel::testing::runTask;

class PendingUploadRowTest : public ::testing::Test {
protected:
    void SetUp() override {
        prefs.open();
        container = std::make_unique<state::Container>(
            std::vector<state::Override>{preferenceStoreProvider.overrideWithValue(prefs.get()),
                                         uploadSecureStorageProvider.overrideWithValue(&secure)});
        ImageAsset a;
        a.id = "0123456789abcdef";
        a.ownerType = "member";
        a.ownerId = "m1";
        a.role = ImageRole::Avatar;
        a.format = ImageFormat::Jpeg;
        a.isPrimary = true;
        a.width = a.height = 20;
        asset = runTask(store->putAsset(a, encodeJpeg(RgbaImage::blank(20, 20), 80)));
        (void)runTask(store->markUploadFailed(asset.id, "Sign in to Mossvane to upload images"));
        // markUploadFailed() gets just the id, so the local copy lacks the error until it is read
        // back; the first message check depends on it.
        asset = *runTask(store->findAsset("m1", ImageRole::Avatar));
    }
    void TearDown() override { prefs.flush(); }

    // Declaration order matters: the registry is built from dir.path() and the store from the
    // registry. The container holds pointers to prefs and secure, so it is declared after them and
    // destroyed before them.
    QTemporaryDir dir;
    tambrel::testing::MemoryPreferences prefs;
    MemorySecureStorage secure;
    std::unique_ptr<state::Container> container;
    std::shared_ptr<ImageAssetStoreRegistry> registry =
        std::make_shared<ImageAssetStoreRegistry>(dir.path());
    std::shared_ptr<ImageAssetStore> store = registry->defaultStore();
    ImageAsset asset;
};

TEST_F(PendingUploadRowTest, RetryPublishesAndDismissGivesUp) {
    PendingUploadRow row(*container);
    row.setPicture(store, asset);
    row.show();
    EXPECT_TRUE(row.isVisible());
    EXPECT_EQ(row.message()->text(), "Upload failed: Sign in to Mossvane to upload images");

    // Still not configured: the same sentence comes back.
    QSignalSpy changed(&row, &PendingUploadRow::pictureChanged);
    QTest::mouseClick(row.retryButton(), Qt::LeftButton);
    ASSERT_TRUE(changed.wait(5000));
    EXPECT_TRUE(row.isVisible());

    // The settings arrive after the row was built. That works because retry() builds its service
    // from the container on each click.
    testing::FakeUploadBroker broker;
    (void)runTask(prefs->setString("upload_config.endpoint", broker.url()));
    (void)runTask(prefs->setString("upload_config.cdn_base", "https://cdn.test"));
    runTask(secure.write("upload_config.auth_token", "broker-token"));
    QTest::mouseClick(row.retryButton(), Qt::LeftButton);
    // setBusy(true) runs inside the click, before the upload is started, so the flag can be
    // checked without waiting.
    EXPECT_TRUE(row.isBusy());
    ASSERT_TRUE(changed.wait(5000));
    EXPECT_FALSE(row.isVisible());
    // The expected link is the configured base, the record's id and the extension for its JPEG
    // format.
    EXPECT_EQ(runTask(store->findAsset("m1", ImageRole::Avatar))->remoteUrl,
              "https://cdn.test/0123456789abcdef.jpg");

    (void)runTask(store->markUploadFailed(asset.id, "quota"));
    row.setPicture(store, *runTask(store->findAsset("m1", ImageRole::Avatar)));
    // The text is written for pending records alone, so seeing "quota" also proves that the
    // published picture became pending again.
    EXPECT_EQ(row.message()->text(), "Upload failed: quota");
    QTest::mouseClick(row.dismissButton(), Qt::LeftButton);
    ASSERT_TRUE(changed.wait(5000));
    EXPECT_FALSE(row.isVisible());
    // Read from the store, which shows that the dismissal was saved and not just applied to the
    // row's copy.
    const ImageAsset after = *runTask(store->findAsset("m1", ImageRole::Avatar));
    EXPECT_FALSE(after.wantsRemoteUpload);
    EXPECT_EQ(after.lastUploadError, std::nullopt);
}

TEST_F(PendingUploadRowTest, APictureThatAsksNothingShowsNoRow) {
    QWidget parent;
    auto* row = new PendingUploadRow(*container, &parent);
    parent.show();
    // The row was never given a picture; without the hide() in its constructor, showing the parent
    // would show it too.
    EXPECT_FALSE(row->isVisible());
    row->setPicture(store, asset);
    EXPECT_TRUE(row->isVisible());
    ImageAsset quiet = asset;
    quiet.wantsRemoteUpload = false;
    row->setPicture(store, quiet);
    EXPECT_FALSE(row->isVisible());
    row->setPicture(store, asset);
    row->setPicture(store, std::nullopt);
    EXPECT_FALSE(row->isVisible());
}

}  // namespace
}  // namespace tambrel::images::ui

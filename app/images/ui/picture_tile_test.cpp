/*
 * Checks the gallery tile: one test compares its list of marks with a table of asset and busy
 * states, the other sends input events and counts the two signals.
 */
#include "images/ui/picture_tile.h"

#include <gtest/gtest.h>

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

namespace tambrel::images::ui {
namespace {

TEST(PictureTile, MarksFollowThePictureAndTheBusyFlag) {
    struct Case {
        const char* name;
        bool primary;
        bool wantsUpload;
        bool published;
        bool busy;
        QStringList marks;
    };
    // The marks come in a fixed order and are compared as whole lists, so a swapped or extra mark
    // fails too. A published picture shows no upload badge even when wantsUpload is set.
    const Case cases[] = {
        {"bare", false, false, false, false, {}},
        {"primary and published", true, false, true, false, {"PRIMARY", "hosted"}},
        {"published although still asked", false, true, true, false, {"hosted"}},
        {"pending", false, true, false, false, {"UPLOAD PENDING"}},
        {"retrying", false, true, false, true, {"UPLOADING…"}},
        {"primary, pending", true, true, false, false, {"PRIMARY", "UPLOAD PENDING"}},
    };
    for (const Case& c : cases) {
        ImageAsset asset;
        asset.id = "p";
        asset.isPrimary = c.primary;
        asset.wantsRemoteUpload = c.wantsUpload;
        if (c.published) asset.remoteUrl = "https://cdn.example/p.png";
        PictureTile tile(asset, c.busy);
        EXPECT_EQ(tile.marks(), c.marks) << c.name;
    }
    // A failed retry brings the pending badge back.
    ImageAsset pending;
    pending.wantsRemoteUpload = true;
    PictureTile tile(pending, true);
    tile.setBusy(false);
    EXPECT_EQ(tile.uploadBadge(), "UPLOAD PENDING");
}

TEST(PictureTile, ClickTapsAndRightClickLongPresses) {
    PictureTile tile(ImageAsset{});
    tile.resize(100, 100);
    tile.show();
    QSignalSpy taps(&tile, &PictureTile::tapped);
    QSignalSpy holds(&tile, &PictureTile::longPressed);
    QTest::mouseClick(&tile, Qt::LeftButton);
    EXPECT_EQ(taps.count(), 1);
    // Sent straight to the tile, so the test does not rest on the platform turning a right click
    // into a menu event.
    QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(10, 10), QPoint(10, 10));
    QCoreApplication::sendEvent(&tile, &menu);
    EXPECT_EQ(holds.count(), 1);
    QTest::keyClick(&tile, Qt::Key_Return);
    // The spy keeps its earlier count: one tap from the mouse and one from Return.
    EXPECT_EQ(taps.count(), 2);
}

}  // namespace
}  // namespace tambrel::images::ui

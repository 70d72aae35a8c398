/*
 * Runs the tile against an image registry in a temporary directory: a stored red picture must
 * appear, an unknown id must leave the placeholder, and a click must run the callback once. The
 * fixture gives the host widget a container, and the tiles, being its children, find the store
 * through it. Pictures decode on a worker, so the test turns the event loop until the result is
 * in.
 */
#include "images/ui/attached_image_thumbnail.h"

#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QToolButton>
#include <memory>

#include "core/ui/container_lookup.h"
#include "images/image_store_providers.h"
#include "testing/run_task.h"

namespace tambrel::images::ui {
namespace {

using tambrel::testing::runTask;

std::string pngBytes(QColor color) {
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out.toStdString();
}

// The decoded picture reaches the tile through the event loop, so sleeping would not do. The last
// check counts a condition that came true in the final pass before the 5 seconds ran out.
bool spinUntil(const std::function<bool()>& done) {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 5'000) {
        if (done()) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

class AttachedImageThumbnailTest : public ::testing::Test {
protected:
    AttachedImageThumbnailTest()
        : images(std::make_shared<ImageAssetStoreRegistry>(dir.path())),
          root({imageStoreRegistryProvider.overrideWithValue(images)}) {
        ::tambrel::ui::setContainerOf(&host, &root);
        host.resize(200, 200);
        host.show();
    }
    // This body runs before the members are destroyed, so the host lets go of the container while
    // it still exists.
    ~AttachedImageThumbnailTest() override { ::tambrel::ui::setContainerOf(&host, nullptr); }

    ImageAsset store(const std::string& id) {
        ImageAsset a;
        a.id = id;
        a.ownerType = "space";
        a.ownerId = "spc_1";
        a.role = ImageRole::Attachment;
        a.format = ImageFormat::Png;
        a.createdAt = ImageDateTime::fromParts(2024, 1, 1);
        return runTask(images->defaultStore()->putAsset(a, pngBytes(Qt::red)));
    }

    // The order matters: the registry needs the directory's path and the container needs the
    // registry. Destruction runs backwards, so the host and its tiles go first.
    QTemporaryDir dir;
    std::shared_ptr<ImageAssetStoreRegistry> images;
    state::Container root;
    QWidget host;
};

TEST_F(AttachedImageThumbnailTest, ShowsTheStoredPictureOrThePlaceholderAndRemoves) {
    store("a1");
    int removed = 0;
    // The host owns both tiles as their parent, so nothing deletes them here.
    auto* stored = new AttachedImageThumbnail(
        "a1", [&removed] { ++removed; }, &host);
    auto* unknown = new AttachedImageThumbnail("nope", {}, &host);
    unknown->move(60, 0);
    stored->show();
    unknown->show();
    ASSERT_TRUE(spinUntil([&] { return stored->hasPicture(); }));
    EXPECT_EQ(stored->size(), QSize(56, 56));
    // The close button sits inside the top-right corner and is large enough to hit.
    const QRect close = stored->removeButton()->geometry();
    EXPECT_EQ(close.right(), 56 - 1 - 2);
    EXPECT_EQ(close.top(), 2);
    EXPECT_GE(close.width(), 24);
    const QImage drawn = stored->grab().toImage();
    // The button ends at y = 25 and the rounding stays near the corners, so this point shows the
    // picture alone.
    EXPECT_EQ(drawn.pixelColor(28, 40), QColor(Qt::red));
    QTest::mouseClick(stored->removeButton(), Qt::LeftButton);
    EXPECT_EQ(removed, 1);
    QTest::mouseClick(unknown->removeButton(), Qt::LeftButton);  // no action: nothing happens
    EXPECT_FALSE(unknown->hasPicture());
}

}  // namespace
}  // namespace tambrel::images::ui

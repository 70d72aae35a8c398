/*
 * Tests the crop geometry as plain functions with worked numbers, then the dialog as a real
 * widget. The dialog tests make a PNG in memory, turn the event loop until the worker's answer is
 * in, and drive the dialog with mouse events. They cover a successful crop, the drawn handles,
 * bytes that are no picture, and a cancel during loading.
 */
#include "images/ui/crop_image_dialog.h"

#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QDeadlineTimer>
#include <QtGui/QImage>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <memory>

#include "testing/run_task.h"

namespace tambrel::images::ui {
namespace {

using tambrel::testing::runTask;

// Red carries the column and green the row (modulo 256), and PNG loses nothing, so a pixel of a
// cropped result tells where it came from.
std::string pngOf(int width, int height) {
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) picture.setPixel(x, y, qRgb(x % 256, y % 256, 40));
    }
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG", 100);
    return out.toStdString();
}

// Gives up silently after 20 seconds, so a test must check the condition itself afterwards.
void waitFor(const std::function<bool()>& done) {
    QDeadlineTimer deadline(20000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
}

TEST(CropGeometry, TheBoxFollowsTheScreenWithinItsBounds) {
    // The insets take 88 off the width: 568 just gives 480 and 567 gives 479. At the low end 248
    // just gives 160, while 200 would give 112 and is raised to 160.
    struct Case {
        double screen;
        double side;
    } cases[] = {{1920, 480}, {568, 480}, {567, 479}, {300, 212}, {248, 160}, {200, 160}};
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(cropBoxSide(c.screen), c.side) << c.screen;
}

TEST(CropGeometry, TheFirstBoxIsTheLargestOfItsRatioCentredOnThePicture) {
    const CropLayout wide = fitCropImage(480, 4000, 3000, 1.0);
    EXPECT_EQ(wide.picture, QRectF(0, 60, 480, 360));
    EXPECT_EQ(wide.crop, QRectF(60, 60, 360, 360));
    // One box unit is 4000 / 480 = 8.33 pixels, so the left offset of 60 becomes 500 and the side
    // of 360 becomes 3000.
    EXPECT_EQ(cropPixelRect(QSize(4000, 3000), wide.picture, wide.crop), QRect(500, 0, 3000, 3000));

    // The picture is narrower than 16:9, so here the width sets the box: 200 wide and 200 * 9 / 16
    // = 112.5 high.
    const CropLayout tall = fitCropImage(400, 1000, 2000, 1.7777777777777777);
    EXPECT_EQ(tall.picture, QRectF(100, 0, 200, 400));
    EXPECT_DOUBLE_EQ(tall.crop.width(), 200);
    EXPECT_DOUBLE_EQ(tall.crop.height(), 112.5);
    EXPECT_DOUBLE_EQ(tall.crop.top(), (400 - 112.5) / 2);
}

TEST(CropGeometry, ADragNearTheCornerResizesAndElsewhereMoves) {
    // The bottom-right corner is at 60 + 360 = 420 on both axes. A distance of exactly 24 is still
    // within reach, 24.1 is not.
    const QRectF crop(60, 60, 360, 360);
    EXPECT_TRUE(dragResizes(QPointF(420 - 24, 420), crop));
    EXPECT_FALSE(dragResizes(QPointF(420 - 24.1, 420), crop));
    EXPECT_TRUE(dragResizes(QPointF(420, 420), crop));
}

TEST(CropGeometry, MovingStopsAtThePicturesEdges) {
    const QRectF picture(0, 60, 480, 360);
    const QRectF start(100, 100, 200, 200);
    EXPECT_EQ(movedCropBox(QPointF(-1000, -1000), start, picture), QRectF(0, 60, 200, 200));
    // The furthest left edge is 480 - 200 = 280 and the furthest top is 420 - 200 = 220.
    EXPECT_EQ(movedCropBox(QPointF(1000, 1000), start, picture), QRectF(280, 220, 200, 200));
    EXPECT_EQ(movedCropBox(QPointF(10, -5), start, picture), QRectF(110, 95, 200, 200));
}

TEST(CropGeometry, ResizingCountsOnlyTheHorizontalDragAndStaysInside) {
    const double banner = 1.7777777777777777;
    const QRectF picture(0, 60, 480, 360);
    const QRectF start(40, 100, 160, 90);
    // "far left" falls below zero and is raised to the minimum of 40. "past the right edge" is cut
    // to the picture's 480, then to the 480 - 40 = 440 right of the box. In the last case a width
    // of 440 would be 247.5 high, so the remaining 120 decides and the width becomes 213.33.
    struct Case {
        const char* name;
        QRectF start;
        double dx;
        QRectF expected;
    } cases[] = {
        {"downwards only", start, 0, start},
        {"far left", start, -1000, QRectF(40, 100, 40, 40 / banner)},
        {"wider", start, 80, QRectF(40, 100, 240, 240 / banner)},
        {"past the right edge", start, 1000, QRectF(40, 100, 440, 440 / banner)},
        // Room to the right is 440 wide, but its height would pass the bottom (420 - 300).
        {"past the bottom", QRectF(40, 300, 80, 45), 1000, QRectF(40, 300, banner * 120, 120)},
    };
    for (const Case& c : cases) {
        const QRectF got = resizedCropBox(c.dx, c.start, picture, banner);
        // Compared with a tolerance because the ratio is a rounded fraction.
        EXPECT_NEAR(got.left(), c.expected.left(), 1e-9) << c.name;
        EXPECT_NEAR(got.top(), c.expected.top(), 1e-9) << c.name;
        EXPECT_NEAR(got.width(), c.expected.width(), 1e-9) << c.name;
        EXPECT_NEAR(got.height(), c.expected.height(), 1e-9) << c.name;
    }
}

TEST(CropGeometry, PixelBoundsNeverLeaveThePicture) {
    // One pixel right of x: the lower bound of 2 gives way to the picture's edge.
    const QRect r = cropPixelRect(QSize(10, 10), QRectF(0, 0, 100, 100), QRectF(95, 95, 5, 5));
    // 95 of 100 is pixel 9.5, which rounds to 10 and is clamped to 9. The width of 0.5 rounds to
    // 1, is raised to 2 and then cut to the 10 - 9 = 1 pixel that is left.
    EXPECT_EQ(r, QRect(9, 9, 1, 1));
}

TEST(CropImageDialog, CropsTheChosenPartAtFullResolution) {
    CropImageDialog dialog(pngOf(400, 300), 1.0, 1920);
    dialog.show();
    // A small picture may be decoded before the first look (the worker can finish before the
    // dialog awaits it); either way the crop button waits for the picture.
    EXPECT_EQ(dialog.cropButton()->isEnabled(), !dialog.isLoading());
    QSignalSpy loaded(&dialog, &CropImageDialog::loaded);
    waitFor([&] { return !dialog.isLoading(); });
    ASSERT_TRUE(dialog.hasPicture());
    EXPECT_EQ(dialog.cropArea()->size(), QSize(480, 480));
    // The 400 x 300 picture is drawn 480 x 360 at (0, 60), and the largest square in it is
    // centred.
    EXPECT_EQ(dialog.cropRect(), QRectF(60, 60, 360, 360));

    // Drag the box 30 to the left by its middle through the real widget.
    QWidget* area = dialog.cropArea();
    // The middle of the box is far more than 24 from the corner at (420, 420), so this drag moves
    // the box.
    QTest::mousePress(area, Qt::LeftButton, {}, QPoint(240, 240));
    // Built by hand with the left button among the held ones, which the crop area's move handler
    // asks for.
    QMouseEvent move(QEvent::MouseMove, QPointF(210, 240), area->mapToGlobal(QPointF(210, 240)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(area, &move);
    QTest::mouseRelease(area, Qt::LeftButton, {}, QPoint(210, 240));
    EXPECT_EQ(dialog.cropRect(), QRectF(30, 60, 360, 360));

    QTest::mouseClick(dialog.cropButton(), Qt::LeftButton);
    // The cropping state is not cleared when the dialog closes, so these three checks do not
    // depend on how fast the worker is.
    EXPECT_TRUE(dialog.isCropping());
    EXPECT_FALSE(dialog.cancelButton()->isEnabled());
    EXPECT_FALSE(dialog.cropButton()->isEnabled());
    waitFor([&] { return dialog.croppedBytes().has_value(); });
    ASSERT_TRUE(dialog.croppedBytes());
    // A PNG file begins with one byte that is no letter, followed by these three.
    EXPECT_EQ(dialog.croppedBytes()->substr(1, 3), "PNG");
    const QImage out = QImage::fromData(QByteArray::fromStdString(*dialog.croppedBytes()));
    // 360 box units at 400 / 480 pixels each are 300 pixels.
    EXPECT_EQ(out.size(), QSize(300, 300));
    EXPECT_EQ(qRed(out.pixel(0, 0)), 25);  // x = round(30 * 400 / 480)
    EXPECT_EQ(dialog.QDialog::result(), QDialog::Accepted);
}

TEST(CropImageDialog, TheBoxShowsItsCornerDotsAndRoundHandle) {
    CropImageDialog dialog(pngOf(400, 300), 1.0, 1920);
    dialog.show();
    waitFor([&] { return !dialog.isLoading(); });
    ASSERT_TRUE(dialog.hasPicture());
    ASSERT_EQ(dialog.cropRect(), QRectF(60, 60, 360, 360));
    // The box runs from 60 to 420 both ways, so 57 lies 3 outside its left or top edge and 428
    // lies 8 beyond its right or bottom edge.
    const QImage shown = dialog.cropArea()->grab().toImage();
    // Just outside the box, where only the shade would be: the top-left dot and the handle's
    // disc around the bottom-right corner reach there in white.
    for (const QPoint at : {QPoint(57, 60), QPoint(60, 57), QPoint(428, 420), QPoint(420, 428)}) {
        SCOPED_TRACE(::testing::Message() << at.x() << "," << at.y());
        EXPECT_EQ(shown.pixelColor(at), QColor(Qt::white));
    }
}

TEST(CropImageDialog, AFileThatIsNoPictureCanOnlyBeCancelled) {
    CropImageDialog dialog("not a picture", 1.0, 300);
    dialog.show();
    waitFor([&] { return !dialog.isLoading(); });
    EXPECT_FALSE(dialog.hasPicture());
    // 300 - 88 = 212; the side is worked out for the screen even when there is no picture.
    EXPECT_DOUBLE_EQ(dialog.boxSide(), 212);
    auto* failed = dialog.findChild<QLabel*>("cropFailed");
    ASSERT_NE(failed, nullptr);
    EXPECT_TRUE(failed->isVisible());
    EXPECT_EQ(failed->text(), "Failed to decode image");
    // The button takes the click, but crop() returns at once without a picture, so the dialog
    // stays open and can still be cancelled.
    QTest::mouseClick(dialog.cropButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog.isCropping());
    QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.croppedBytes(), std::nullopt);
    EXPECT_EQ(dialog.QDialog::result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.isVisible());
}

TEST(CropImageDialog, CancelWhileLoadingAnswersNothing) {
    QWidget parent;
    parent.show();
    // The coroutine runs up to its first wait before it returns, so the dialog already exists as a
    // child of the parent.
    auto showing = showCropDialog(&parent, pngOf(2000, 1500), 0.5625);
    auto* dialog = parent.findChild<CropImageDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isLoading());
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    // Only a finished crop fills in the result, so closing the dialog during loading leaves it
    // empty.
    EXPECT_EQ(runTask(std::move(showing)), std::nullopt);
}

}  // namespace
}  // namespace tambrel::images::ui

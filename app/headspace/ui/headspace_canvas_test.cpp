#include "headspace/ui/headspace_canvas.h"

#include <gtest/gtest.h>

#include <QtGui/QPainter>

namespace tambrel::headspace::ui {
namespace {

// A 100 × 100 picture: red on its left half, blue on its right.
QImage halves() {
    QImage image(100, 100, QImage::Format_ARGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, 50, 100, Qt::red);
    painter.fillRect(50, 0, 50, 100, Qt::blue);
    return image;
}

QImage shot(HeadspaceCanvas& canvas) {
    QImage frame(canvas.size(), QImage::Format_ARGB32);
    frame.fill(Qt::black);
    QPainter painter(&frame);
    canvas.render(&painter);
    return frame;
}

class CanvasTest : public ::testing::Test {
protected:
    void SetUp() override {
        canvas.resize(400, 300);
        canvas.setCamera(1.0, {0, 0});
    }
    void showLayer(bool tiled, bool editing) {
        CanvasLayer layer;
        layer.id = "l";
        layer.background = "https://pics.example/a.png";
        layer.tiled = tiled;
        canvas.setLayers({layer}, editing);
    }
    HeadspaceCanvas canvas;
};

TEST_F(CanvasTest, ATiledPictureRepeatsAtItsSizeAndAStretchedOneFillsTheCanvas) {
    showLayer(true, false);
    canvas.setPicture("l", {halves(), false});
    const QImage tiled = shot(canvas);
    EXPECT_EQ(tiled.pixelColor(25, 50), QColor(Qt::red));
    EXPECT_EQ(tiled.pixelColor(75, 50), QColor(Qt::blue));
    EXPECT_EQ(tiled.pixelColor(125, 150), QColor(Qt::red));  // the next copy
    showLayer(false, false);
    const QImage stretched = shot(canvas);
    // 100 units wide stretched to 1600: the red half covers the first 800.
    EXPECT_EQ(stretched.pixelColor(125, 150), QColor(Qt::red));
    EXPECT_EQ(stretched.pixelColor(399, 150), QColor(Qt::red));
}

TEST_F(CanvasTest, ABrokenBackgroundSaysSoOnlyWhileArranging) {
    showLayer(false, false);
    canvas.setPicture("l", {QImage(), true});
    canvas.setCamera(0.25, {0, 0});  // the box's centre (800, 600) at (200, 150)
    const QImage quiet = shot(canvas);
    showLayer(false, true);
    const QImage arranging = shot(canvas);
    EXPECT_EQ(quiet.pixelColor(200, 150), quiet.pixelColor(20, 20));
    EXPECT_NE(arranging.pixelColor(200, 150), arranging.pixelColor(20, 20));
}

TEST_F(CanvasTest, FittingScalesTheBoxToTheWidthBetweenLimits) {
    struct Case {
        int width;
        double scale;
    };
    for (const Case& c : {Case{800, 0.5}, Case{2000, 1.0}, Case{100, 0.15}}) {
        canvas.resize(c.width, 300);
        canvas.setCamera(1.3, {-50, -50});
        canvas.fitZone();
        EXPECT_DOUBLE_EQ(canvas.scale(), c.scale) << c.width;
        EXPECT_EQ(canvas.offset(), QPointF(0, 0));
    }
}

}  // namespace
}  // namespace tambrel::headspace::ui

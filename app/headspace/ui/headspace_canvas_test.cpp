#include "headspace/ui/headspace_canvas.h"

#include <gtest/gtest.h>

#include <QtGui/QFontMetrics>
#include <QtGui/QPainter>

#include "images/ui/member_avatar.h"
#include "widgets/icons.h"
#include "widgets/look.h"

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

// The notice lies on a dark box in the dark look and in the light one alike.
TEST_F(CanvasTest, TheBrokenBackgroundNoticeIsOnADarkBoxInEveryLook) {
    const shell::ThemeData before = widgets::currentThemeData();
    for (const shell::ThemeSlot slot : {shell::ThemeSlot::Dark, shell::ThemeSlot::Light}) {
        shell::ThemeData data = before;
        data.look = shell::basePaletteFor(slot);
        widgets::setCurrentThemeData(data);
        showLayer(false, true);
        canvas.setPicture("l", {QImage(), true});
        canvas.setCamera(0.25, {0, 0});
        const QImage frame = shot(canvas);
        // Inside the box's top padding, above the words, at the canvas's centre line.
        QFont small = canvas.font();
        small.setPixelSize(12);
        const int top = 150 - (QFontMetrics(small).height() + 16) / 2;
        const QColor box = frame.pixelColor(200, top + 3);
        EXPECT_LT(box.lightnessF(), 0.35)
            << static_cast<int>(slot) << " " << box.name().toStdString();
    }
    widgets::setCurrentThemeData(before);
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

CanvasTile tileAt(const char* id, QPointF at, bool draggable) {
    CanvasTile tile;
    tile.id = id;
    tile.layerId = "l";
    tile.rect = QRectF(at, QSizeF(160, 220));
    tile.label = QStringLiteral("Tile");
    tile.kind = "note";
    tile.draggable = draggable;
    return tile;
}

CanvasLayer layerOf(std::vector<CanvasTile> tiles) {
    CanvasLayer layer;
    layer.id = "l";
    layer.tiles = std::move(tiles);
    return layer;
}

// A linked member's tile shows the member's own avatar at 80, ringed in the member's colour.
TEST_F(CanvasTest, AMemberTileDrawsTheMembersAvatar) {
    CanvasTile tile = tileAt("t", {0, 0}, false);
    tile.kind = "member";
    graph::Member mira;
    mira.id = "m1";
    mira.name = "Mira";
    mira.color = 0xFFE04040;
    mira.hasColor = true;
    tile.member = mira;
    canvas.setLayers({layerOf({tile})}, false);
    images::ui::MemberAvatar* avatar = canvas.avatarOf("m1");
    ASSERT_NE(avatar, nullptr);
    EXPECT_EQ(avatar->diameter(), 80);
    EXPECT_EQ(avatar->member().name, "Mira");
    EXPECT_FALSE(avatar->isVisible());
    // The ring's left edge, halfway down the picture (centred in the 160 wide face, 12 down).
    const QImage frame = shot(canvas);
    const QColor ring = frame.pixelColor(40 + 1, 12 + 40);
    EXPECT_GT(ring.red(), 150) << ring.name().toStdString();
    EXPECT_LT(ring.green(), 120) << ring.name().toStdString();
    // Unlinked again, the avatar goes.
    canvas.setLayers({layerOf({tileAt("t", {0, 0}, false)})}, false);
    EXPECT_EQ(canvas.avatarOf("m1"), nullptr);
}

// Tiles without a linked member show the mark of their kind: a sticky note for a note (and for
// a kind the map does not know), a book for a journal link, a globe for a teleport.
TEST_F(CanvasTest, ATileShowsTheMarkOfItsKind) {
    const auto& look = widgets::currentThemeLook();
    struct Case {
        const char* kind;
        widgets::IconKind mark;
    };
    for (const Case& c :
         {Case{"note", widgets::IconKind::StickyNote},
          Case{"someday", widgets::IconKind::StickyNote}, Case{"journal", widgets::IconKind::Book},
          Case{"portal", widgets::IconKind::Globe}}) {
        SCOPED_TRACE(c.kind);
        CanvasTile tile = tileAt("t", {0, 0}, false);
        tile.kind = c.kind;
        canvas.setLayers({layerOf({tile})}, false);
        // The 48 mark centred in the 160 wide face, 12 down.
        const QImage shown = shot(canvas).copy(56, 12, 48, 48);
        QImage expected(48, 48, QImage::Format_ARGB32);
        expected.fill(widgets::toQColor(look.surface));
        QPainter painter(&expected);
        painter.drawPixmap(0, 0,
                           widgets::iconPixmap(c.mark, widgets::toQColor(look.textPrimary), 48));
        painter.end();
        EXPECT_EQ(shown, expected);
    }
}

// A tile the new layers place elsewhere starts from where it was drawn and travels; under
// reduced motion it is there at once.
TEST_F(CanvasTest, AMovedTileTravelsFromWhereItWasUnlessMotionIsReduced) {
    canvas.setLayers({layerOf({tileAt("t", {0, 0}, true)})}, true);
    canvas.setLayers({layerOf({tileAt("t", {240, 48}, true)})}, true);
    EXPECT_EQ(canvas.shownRect("t")->topLeft(), QPointF(0, 0));

    widgets::lookNotifier().setReducedMotion(true);
    canvas.setLayers({layerOf({tileAt("t", {480, 96}, true)})}, true);
    widgets::lookNotifier().setReducedMotion(false);
    EXPECT_EQ(canvas.shownRect("t")->topLeft(), QPointF(480, 96));
}

// A draggable tile casts a shadow below it, longer for the tile picked up last; a tile that
// cannot be dragged casts none.
TEST_F(CanvasTest, DraggableTilesCastAShadowAndTheOthersNone) {
    widgets::lookNotifier().setReducedMotion(true);
    const auto below = [&](bool draggable) {
        canvas.setLayers({layerOf({tileAt("t", {40, 20}, draggable)})}, draggable);
        return shot(canvas).pixelColor(120, 20 + 220 + 1);
    };
    const QColor surface = shot(canvas).pixelColor(390, 290);
    EXPECT_EQ(below(false), surface);
    EXPECT_NE(below(true), surface);
    widgets::lookNotifier().setReducedMotion(false);
}

}  // namespace
}  // namespace tambrel::headspace::ui

/*
 * Runs the host with real child widgets to pin down that watching the mouse does not swallow
 * clicks, that overlay pieces end up above content set after them, and the exact width at which
 * the frame starts.
 */
#include "widgets/drop_zone_layer_host.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QPushButton>

#include "widgets/drop_zone_layer.h"

namespace tambrel::widgets {
namespace {

TEST(DropZoneLayerHost, ReportsPointerPressesWithoutTakingThem) {
    DropZoneLayerHost host;
    host.resize(300, 200);
    auto* page = new QWidget;
    auto* button = new QPushButton(QStringLiteral("Go"), page);
    button->setGeometry(10, 10, 80, 30);
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&clicks] { ++clicks; });
    host.setContent(page);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    // The press passes through the application's event filter before it reaches the button: the
    // click must still count, and the layer must hold the same point in global coordinates.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(20, 15));
    EXPECT_EQ(clicks, 1);
    ASSERT_TRUE(host.layer().pointer());
    EXPECT_EQ(*host.layer().pointer(), QPointF(button->mapToGlobal(QPoint(20, 15))));
    EXPECT_EQ(DropZoneLayer::of(button), &host.layer());
    EXPECT_EQ(DropZoneLayer::of(&host), &host.layer());
}

TEST(DropZoneLayerHost, OverlayPiecesStayAboveTheContent) {
    DropZoneLayerHost host;
    host.resize(300, 200);
    auto* piece = new QWidget;
    host.addOverlayPiece(piece);
    host.setContent(new QWidget);
    EXPECT_EQ(piece->geometry(), host.rect());
    // The order of children() is the stacking order, lowest first, so a higher index means drawn
    // on top.
    EXPECT_EQ(host.children().indexOf(piece) > host.children().indexOf(host.content()), true);
}

TEST(ContentFrame, FramesFrom600Wide) {
    ContentFrame frame(new QWidget);
    frame.resize(599, 100);
    EXPECT_FALSE(frame.isFramed());
    frame.resize(600, 100);
    EXPECT_TRUE(frame.isFramed());
}

}  // namespace
}  // namespace tambrel::widgets

/*
 * Checks the encoder by symbol size and finder patterns, then renders the view off screen and
 * samples single pixels. The size table pins both sides of a version's capacity, and the pixel
 * checks depend on the 25-module symbol asserted before them.
 */
#include "widgets/qr_code.h"

#include <gtest/gtest.h>

#include <QtGui/QImage>

namespace tambrel::widgets {
namespace {

// The 7 by 7 finder pattern: a dark ring, a light ring, a dark 3 by 3 core.
bool hasFinderAt(const QrMatrix& m, int left, int top) {
    for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 7; ++x) {
            const bool ring = x == 0 || y == 0 || x == 6 || y == 6;
            const bool core = x >= 2 && x <= 4 && y >= 2 && y <= 4;
            // isDark does no range check, so the whole 7 by 7 square must lie inside the symbol.
            if (m.isDark(left + x, top + y) != (ring || core)) return false;
        }
    }
    return true;
}

TEST(EncodeQr, PicksTheSmallestVersionAtLevelL) {
    struct Case {
        const char* name;
        QByteArray text;
        int size;
    };
    const Case cases[] = {
        // Byte mode at level L: version 1 holds 17 bytes, version 2 holds 32.
        {"empty", QByteArray(), 21},
        {"seventeenBytes", QByteArray(17, 'a'), 21},
        {"eighteenBytes", QByteArray(18, 'a'), 25},
        {"lanUrl", QByteArray("ws://192.168.1.20:54321/wtp"), 25},
        {"largest", QByteArray(2953, 'a'), 177},
        {"tooLong", QByteArray(2954, 'a'), 0},
    };
    for (const Case& c : cases) {
        const QrMatrix m = encodeQr(c.text);
        EXPECT_EQ(m.size, c.size) << c.name;
        // A symbol of size 0 has no modules, so looking for finders would read past its empty
        // vector.
        if (m.size == 0) continue;
        EXPECT_TRUE(hasFinderAt(m, 0, 0)) << c.name;
        EXPECT_TRUE(hasFinderAt(m, m.size - 7, 0)) << c.name;
        EXPECT_TRUE(hasFinderAt(m, 0, m.size - 7)) << c.name;
    }
}

TEST(EncodeQr, DifferentTextsGiveDifferentSymbols) {
    EXPECT_NE(encodeQr("ws://10.0.0.1:1/wtp").dark, encodeQr("ws://10.0.0.2:1/wtp").dark);
    EXPECT_EQ(encodeQr("ws://10.0.0.1:1/wtp").dark, encodeQr("ws://10.0.0.1:1/wtp").dark);
}

TEST(QrCodeView, DrawsBlackModulesOnWhiteWithAQuietZone) {
    QrCodeView view;
    view.setText(QStringLiteral("ws://192.168.1.20:54321/wtp"));
    ASSERT_EQ(view.matrix().size, 25);
    EXPECT_EQ(view.size(), QSize(QrCodeView::kSide, QrCodeView::kSide));
    EXPECT_EQ(view.accessibleName(), QStringLiteral("qr code"));
    QImage image(view.size(), QImage::Format_RGB32);
    // Red is a colour the view does not draw, so a pixel left unpainted fails both the black and
    // the white checks.
    image.fill(Qt::red);
    view.render(&image);
    // 25 modules and a quiet zone of 4 on each side in 132 pixels: 4 pixels a module, the
    // symbol 100 pixels wide and centred.
    const int left = (QrCodeView::kSide - 100) / 2;
    EXPECT_EQ(image.pixelColor(left + 1, left + 1), QColor(Qt::black));
    // With left at 16 this is x = 1, the outermost quiet module; the next check, at x = 15, is the
    // last pixel before the symbol.
    EXPECT_EQ(image.pixelColor(left - 4 * 4 + 1, left + 1), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(left - 1, left + 1), QColor(Qt::white));
    // One module in on both axes is the finder's light ring, and two modules in is its dark core.
    EXPECT_EQ(image.pixelColor(left + 4 + 1, left + 4 + 1), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(left + 2 * 4 + 1, left + 2 * 4 + 1), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(QrCodeView::kSide / 2, 4), QColor(Qt::white));
}

}  // namespace
}  // namespace tambrel::widgets

/*
 * Runs readableInk over a table of ink and background pairs and measures each result with
 * shell::contrastRatio, the measure the function itself uses. A row says whether the ink should
 * come back unchanged; in either case the result has to reach the row's ratio and keep its alpha.
 */
#include "widgets/readable_ink.h"

#include <gtest/gtest.h>

#include "shell/theme_editor.h"
#include "widgets/look.h"

namespace tambrel::widgets {
namespace {

double ratio(const QColor& a, const QColor& b) {
    return shell::contrastRatio(fromQColor(a) | 0xFF000000u, fromQColor(b) | 0xFF000000u);
}

TEST(ReadableInk, KeepsAReadableInkAndMovesAnUnreadableOneJustFarEnough) {
    struct Case {
        const char* name;
        QColor ink;
        QColor background;
        double needed;
        bool kept;
    };
    const Case cases[] = {
        {"dark text on white is kept", QColor(QRgb(0x333333)), Qt::white, 4.5, true},
        {"white on pale tan is darkened", Qt::white, QColor(QRgb(0xE6D3B3)), 4.5, false},
        {"pale yellow on its own pale fill", QColor(QRgb(0xFFF59D)), QColor(QRgb(0xFFFDE7)), 3.0,
         false},
        {"navy on near black is lightened", QColor(QRgb(0x1A237E)), QColor(QRgb(0x1E1E1E)), 3.0,
         false},
        {"a mid grey on mid grey reaches the end of the scale", QColor(QRgb(0x777777)),
         QColor(QRgb(0x767676)), 4.5, false},
    };
    for (const Case& c : cases) {
        const QColor out = readableInk(c.ink, c.background, c.needed);
        EXPECT_EQ(out == c.ink, c.kept) << c.name;
        // The mid grey is the tight case: black against 0x767676 gives about 4.62, which misses
        // the padded aim of 4.65 but clears 4.5, so the search runs to its last step and still
        // passes.
        EXPECT_GE(ratio(out, c.background), c.needed) << c.name;
        EXPECT_EQ(out.alpha(), c.ink.alpha()) << c.name;
    }
    // Moved only as far as needed: a darkened pale yellow keeps its hue.
    const QColor yellow = readableInk(QColor(QRgb(0xFFF59D)), QColor(QRgb(0xFFFDE7)), 3.0);
    EXPECT_NEAR(yellow.hslHueF(), QColor(QRgb(0xFFF59D)).hslHueF(), 0.02);
    // The upper bound catches an overshoot: 3.0 was asked for.
    EXPECT_LT(ratio(yellow, QColor(QRgb(0xFFFDE7))), 4.5);
}

}  // namespace
}  // namespace tambrel::widgets

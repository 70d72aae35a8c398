#include "widgets/info_pieces.h"

#include <gtest/gtest.h>

#include <QtCore/QVariantAnimation>
#include <QtWidgets/QLabel>

#include "testing/run_task.h"
#include "widgets/look.h"

namespace tambrel::widgets {
namespace {

using tambrel::testing::drainEvents;

TEST(PulsingInfoCard, TheEaseRunsThroughItsFixedPoints) {
    struct Case {
        double x;
        double eased;
    };
    // The ease-in-out of the cubic (0.42, 0, 0.58, 1): symmetric about the middle, slow at ends.
    const Case cases[] = {{-1, 0},       {0, 0}, {0.25, 0.129}, {0.5, 0.5},
                          {0.75, 0.871}, {1, 1}, {2, 1}};
    for (const Case& c : cases) {
        EXPECT_NEAR(PulsingInfoCard::easeInOut(c.x), c.eased, 0.002) << c.x;
    }
}

// Without a pulse the card is a plain box with a faint outline; with one, its border and glow
// follow the pulse's value through the ease.
TEST(PulsingInfoCard, TheBorderAndGlowFollowThePulse) {
    PulsingInfoCard still(QStringLiteral("TITLE"), 0xFF336699u, QStringLiteral("Body"));
    EXPECT_EQ(still.easedPulse(), 0);
    EXPECT_EQ(still.glowOpacity(), 0);
    EXPECT_EQ(still.glowBlur(), 0);
    EXPECT_EQ(still.borderColor().rgb(), toQColor(currentThemeLook().border).rgb());
    EXPECT_NEAR(still.borderColor().alphaF(), 0.4, 0.01);
    EXPECT_EQ(still.graphicsEffect(), nullptr);

    QVariantAnimation pulse;
    pulse.setStartValue(0.0);
    pulse.setEndValue(1.0);
    pulse.setDuration(1000);
    PulsingInfoCard card(QStringLiteral("TITLE"), 0xFF336699u, QStringLiteral("Body"), &pulse);
    struct Case {
        int at;  // ms into the pulse
        double border, glow, blur;
    };
    const Case cases[] = {{0, 0.35, 0.08, 6}, {500, 0.575, 0.19, 10}, {1000, 0.80, 0.30, 14}};
    for (const Case& c : cases) {
        pulse.setCurrentTime(c.at);
        EXPECT_EQ(card.borderColor().rgb(), toQColor(currentThemeLook().accent).rgb()) << c.at;
        EXPECT_NEAR(card.borderColor().alphaF(), c.border, 0.01) << c.at;
        EXPECT_NEAR(card.glowOpacity(), c.glow, 0.001) << c.at;
        EXPECT_NEAR(card.glowBlur(), c.blur, 0.01) << c.at;
    }
    EXPECT_NE(card.graphicsEffect(), nullptr);
}

// The body shows at most four lines; a longer text ends the fourth with an ellipsis, a short one
// shows whole.
TEST(PulsingInfoCard, TheBodyStopsAtFourLines) {
    const QString shortText = QStringLiteral("Two names differ.");
    PulsingInfoCard small(QStringLiteral("NAME"), 0xFF336699u, shortText);
    small.resize(240, 120);
    EXPECT_EQ(small.shownBodyLines(), QStringList{shortText});

    QString longText;
    for (int i = 0; i < 60; ++i) longText += QStringLiteral("word%1 ").arg(i);
    PulsingInfoCard big(QStringLiteral("NAME"), 0xFF336699u, longText);
    big.resize(240, 400);
    big.show();
    drainEvents();
    const QStringList lines = big.shownBodyLines();
    ASSERT_EQ(lines.size(), PulsingInfoCard::kBodyLines);
    EXPECT_TRUE(lines.back().endsWith(QChar(0x2026))) << lines.back().toStdString();
    EXPECT_EQ(big.titleLabel()->text(), QStringLiteral("NAME"));
}

}  // namespace
}  // namespace tambrel::widgets

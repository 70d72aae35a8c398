// The small card visuals: pulsing dot, sparkle badge and loading pulse.
#include <gtest/gtest.h>

#include <QtCore/QVariantAnimation>

#include "deck/ui/pulsing_dot.h"
#include "deck/ui/sparkle_badge.h"
#include "shell/theme_look.h"
#include "widgets/look.h"

namespace tambrel::deck::ui {
namespace {

// Restores motion in the destructor because the look notifier is shared by the tests in the
// process; it runs even when an assertion has ended the test body early.
class StillLook : public ::testing::Test {
protected:
    ~StillLook() override { widgets::lookNotifier().setReducedMotion(false); }
};

TEST(PulsingDotGlow, LargeAndSmallFollowThePulse) {
    EXPECT_EQ(pulsingDotGlow(PulsingDotSize::Large, 0.5), (DotGlow{10, 0.3, 8, 2}));
    EXPECT_EQ(pulsingDotGlow(PulsingDotSize::Small, 1.0), (DotGlow{9, 0.55, 6, 1}));
}

TEST(PulsingDotView, IsTheAccentUnlessGivenAColourAndTakesNoPointer) {
    PulsingDot dot(PulsingDotSize::Small);
    EXPECT_EQ(dot.size(), QSize(9, 9));
    EXPECT_EQ(dot.color(), widgets::toQColor(widgets::currentThemeLook().accent));
    EXPECT_TRUE(dot.testAttribute(Qt::WA_TransparentForMouseEvents));
    PulsingDot live(PulsingDotSize::Large, QColor(Qt::green));
    EXPECT_EQ(live.size(), QSize(10, 10));
    EXPECT_EQ(live.color(), QColor(Qt::green));
    // Setting 2 must read back as 1: the pulse is capped at its upper bound.
    live.setPulse(2);
    EXPECT_DOUBLE_EQ(live.pulse(), 1);
}

TEST(SparkleBadgeGlow, BrightensAndWidensWithTheAnimation) {
    EXPECT_EQ(sparkleBadgeGlow(0), (SparkleGlow{0.5, 8, 0.5}));
    EXPECT_EQ(sparkleBadgeGlow(1), (SparkleGlow{0.9, 12, 0.5}));
}

TEST(SparkleBadgeView, IsFourteenSquareWithATenPixelSparkle) {
    SparkleBadge badge(Qt::magenta);
    EXPECT_EQ(badge.size(), QSize(14, 14));
    // Ten centred in fourteen leaves a margin of 2 on each side.
    const QRectF icon = sparkleIconPath({7, 7}, kSparkleIconSize).boundingRect();
    EXPECT_NEAR(icon.width(), 10, 1e-9);
    EXPECT_NEAR(icon.height(), 10, 1e-9);
}

// The live dot's pulse over one loop: up for 1.6 s and down again, each way eased.
TEST(PulsingDotView, BreathesBetweenItsBoundsEachWayEased) {
    PulsingDot dot(PulsingDotSize::Large);
    auto* animation = dot.findChild<QVariantAnimation*>();
    ASSERT_NE(animation, nullptr);
    // -1 is Qt's value for looping without end.
    EXPECT_EQ(animation->loopCount(), -1);
    struct Case {
        int ms;
        double pulse;
    };
    // The pulse rises by 0.55 from 0.45 to 1.0, so half of the rise gives 0.45 + 0.275 = 0.725 at
    // 800 ms. The last case stops at 3199 ms, one short of the full loop of 3200, where the next
    // loop would begin.
    for (const Case c :
         {Case{0, 0.45}, Case{800, 0.725}, Case{1600, 1.0}, Case{2400, 0.725}, Case{3199, 0.45}}) {
        // Setting the time directly gives repeatable values without waiting for a running event
        // loop.
        animation->setCurrentTime(c.ms);
        EXPECT_NEAR(dot.pulse(), c.pulse, 2e-3) << c.ms << " ms";
    }
    // Easing in: a quarter of the way up holds less than a quarter of the rise.
    EXPECT_LT(markerPulseAt(0.25), 0.45 + 0.55 * 0.25);
    // Easing out mirrors this: at three quarters the pulse is already above the straight line's
    // 0.8625.
    EXPECT_GT(markerPulseAt(0.75), 0.45 + 0.55 * 0.75);
}

TEST(SparkleBadgeView, TheGlowRisesOnceAsTheBadgeAppears) {
    SparkleBadge badge(Qt::magenta);
    auto* animation = badge.findChild<QVariantAnimation*>();
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(animation->loopCount(), 1);
    EXPECT_EQ(animation->duration(), 900);
    animation->setCurrentTime(450);
    EXPECT_NEAR(badge.pulse(), 0.5, 1e-9);
    animation->setCurrentTime(900);
    EXPECT_DOUBLE_EQ(badge.pulse(), 1.0);
    // The animation has run out, yet the pulse keeps its end value.
    EXPECT_EQ(animation->state(), QAbstractAnimation::Stopped);
}

TEST_F(StillLook, WithoutMotionTheMarkersRestAtTheirBrightest) {
    // Switched before the markers are built, so this covers their starting state and not a change
    // while they are shown.
    widgets::lookNotifier().setReducedMotion(true);
    PulsingDot dot(PulsingDotSize::Small);
    SparkleBadge badge(Qt::magenta);
    EXPECT_DOUBLE_EQ(dot.pulse(), 1.0);
    EXPECT_DOUBLE_EQ(badge.pulse(), 1.0);
    EXPECT_EQ(dot.findChild<QVariantAnimation*>()->state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(badge.findChild<QVariantAnimation*>()->state(), QAbstractAnimation::Stopped);
}

}  // namespace
}  // namespace tambrel::deck::ui

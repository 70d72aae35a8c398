/*
 * Checks reading, transforms, colours and stars against values worked out by hand. The motions are
 * built from names and text arguments through motionOf, so the drawing tests pass through the real
 * reader too. Transforms are judged by where they send known points of one fixed box rather than
 * by their matrix entries.
 */
#include "richtext/ui/mfm_motion.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tambrel::richtext::ui {
namespace {

using K = MfmMotionKind;

// Reports an unknown name without stopping the test: ASSERT cannot be used in a function that
// returns a value, so a default motion stands in.
MfmMotion motionOf(const char* name, std::map<QString, QString> args = {}) {
    const auto m = readMfmMotion(QString::fromLatin1(name), args);
    EXPECT_TRUE(m.has_value()) << name;
    return m.value_or(MfmMotion{});
}

TEST(ReadMfmMotion, ArgumentsAndTheirDefaults) {
    struct Case {
        const char* name;
        std::map<QString, QString> args;
        MfmMotion motion;
    } cases[] = {
        {"rotate", {}, {K::Rotate, 90, 0}},
        {"rotate", {{"deg", "-45"}}, {K::Rotate, -45, 0}},
        {"rotate", {{"deg", "lots"}}, {K::Rotate, 90, 0}},
        {"scale", {}, {K::Scale, 1, 1}},
        // Above 5 is taken as 5.
        {"scale", {{"x", "9"}, {"y", "0.5"}}, {K::Scale, 5, 0.5}},
        {"position", {{"x", "1.5"}, {"y", "-2"}}, {K::Position, 1.5, -2}},
        {"flip", {}, {K::Flip, 0, 0, false, false}},
        {"flip", {{"h", ""}, {"v", ""}}, {K::Flip, 0, 0, true, true}},
        {"tada", {}, {K::Tada, 0, 0, false, false, 1, 0}},
        // A duration needs its "s"; without it the default stands.
        {"rainbow", {{"speed", "2s"}}, {K::Rainbow, 0, 0, false, false, 2, 0}},
        {"rainbow", {{"speed", "2"}}, {K::Rainbow, 0, 0, false, false, 1, 0}},
        {"shake", {{"delay", "0.5s"}}, {K::Shake, 0, 0, false, false, 0.5, 0.5}},
        {"twitch", {}, {K::Twitch, 0, 0, false, false, 0.5, 0}},
        {"jelly", {}, {K::Jelly, 0, 0, false, false, 1, 0}},
        {"jump", {}, {K::Jump, 0, 0, false, false, 0.75, 0}},
        {"bounce", {}, {K::Bounce, 0, 0, false, false, 0.75, 0}},
        {"sparkle", {}, {K::Sparkle, 0, 0, false, false, 1.5, 0}},
        {"spin", {}, {K::Spin, 0, 0, false, false, 1.5, 0, SpinAxis::Both, SpinDirection::Normal}},
        {"spin",
         {{"x", ""}, {"y", ""}, {"left", ""}, {"alternate", ""}},
         {K::Spin, 0, 0, false, false, 1.5, 0, SpinAxis::X, SpinDirection::Reverse}},
        {"spin",
         {{"y", ""}, {"alternate", ""}},
         {K::Spin, 0, 0, false, false, 1.5, 0, SpinAxis::Y, SpinDirection::Alternate}},
    };
    // Compares whole structs, so fields a kind does not use must keep their defaults as well.
    for (const auto& c : cases) EXPECT_EQ(motionOf(c.name, c.args), c.motion) << c.name;
    // MFM functions that are no motion, and a capitalised name, since names match exactly.
    for (const char* other : {"font", "x2", "border", "Spin", "blur"}) {
        EXPECT_FALSE(readMfmMotion(QString::fromLatin1(other), {})) << other;
    }
}

// Twice as wide as high, so a turn that mixed up width and height would land the corner elsewhere.
const QRectF kBox(0, 0, 40, 20);  // centre (20, 10)

void expectNear(const QPointF& got, const QPointF& want, const char* what) {
    EXPECT_NEAR(got.x(), want.x(), 1e-6) << what;
    EXPECT_NEAR(got.y(), want.y(), 1e-6) << what;
}

// The top left corner starts at (0, 0), so each expected point is also its displacement. For the
// bounce at phase 0.75 the scale is 1.5 by 0.75 about (20, 20): x is 20 - 30 = -10 and y is 20 -
// 15 = 5.
TEST(MfmMotionTransform, WhereTheTopLeftCornerGoes) {
    struct Case {
        const char* what;
        MfmMotion motion;
        double seconds;
        QPointF corner;
    } cases[] = {
        // Clockwise about the centre for positive degrees.
        {"rotate 90", motionOf("rotate"), 0, {30, -10}},
        {"scale 2 across", motionOf("scale", {{"x", "2"}}), 0, {-20, 0}},
        // Shifts count in font sizes (20 here).
        {"position", motionOf("position", {{"x", "1"}, {"y", "0.5"}}), 0, {20, 10}},
        {"flip", motionOf("flip"), 0, {40, 0}},
        {"flip h", motionOf("flip", {{"h", ""}}), 0, {40, 0}},
        {"flip v", motionOf("flip", {{"v", ""}}), 0, {0, 20}},
        {"flip h v", motionOf("flip", {{"h", ""}, {"v", ""}}), 0, {40, 20}},
        // A quarter of a 1.5-second spin is a quarter turn.
        {"spin", motionOf("spin"), 0.375, {30, -10}},
        {"spin left", motionOf("spin", {{"left", ""}}), 0.375, {10, 30}},
        // The second cycle of an alternating spin runs backwards.
        {"spin alternate", motionOf("spin", {{"alternate", ""}}), 1.5 + 0.375, {10, 30}},
        // Seen face on, a quarter turn about an axis in the plane is a line.
        {"spin y", motionOf("spin", {{"y", ""}}), 0.375, {20, 0}},
        {"spin x", motionOf("spin", {{"x", ""}}), 0.375, {0, 10}},
        {"spin before its delay", motionOf("spin", {{"delay", "1s"}}), 0.5, {0, 0}},
        // A jump is highest a quarter into its cycle.
        {"jump", motionOf("jump"), 0.75 / 4, {0, -16 * 20.0 / 22.0}},
        // Bounce squashes against the bottom of its box.
        {"bounce", motionOf("bounce"), 0.75 * 0.75, {-10, 5}},
        {"tada at rest", motionOf("tada"), 0, {0, 0}},
        {"tada after a whole cycle", motionOf("tada"), 1, {0, 0}},
        {"speed 0 stays", motionOf("jelly", {{"speed", "0s"}}), 0.3, {0, 0}},
        {"rainbow keeps its place", motionOf("rainbow"), 0.5, {0, 0}},
    };
    for (const auto& c : cases) {
        const QTransform t = mfmMotionTransform(c.motion, kBox, 20, c.seconds);
        expectNear(t.map(QPointF(0, 0)), c.corner, c.what);
        // Position and jump shift the content and bounce scales about the bottom edge, so their
        // centre need not stay; the other kinds here must leave it alone.
        if (c.motion.kind != K::Position && c.motion.kind != K::Jump &&
            c.motion.kind != K::Bounce) {
            expectNear(t.map(kBox.center()), kBox.center(), c.what);
        }
    }
    // The moving ones move between their rests.
    for (const char* name : {"tada", "jelly", "shake", "twitch"}) {
        const MfmMotion m = motionOf(name);
        // Phase 0.3 is inside the moving stretch of all four; twitch, for one, rests after 0.35.
        EXPECT_FALSE(mfmMotionTransform(m, kBox, 20, m.speed * 0.3).isIdentity()) << name;
    }
}

TEST(MfmMotion, RainbowTurnsTheHueAndSparklesTwinkleInsideTheBox) {
    // The first cycle covers seconds 1 to 3: 0.5 is before it, 1 is phase 0 and 2 is phase 0.5.
    const MfmMotion rainbow = motionOf("rainbow", {{"speed", "2s"}, {"delay", "1s"}});
    // Grey has no hue and no saturation, so both must come from the function; the alpha of 200
    // must survive.
    const QColor grey(128, 128, 128, 200);
    EXPECT_EQ(mfmRainbowColor(rainbow, grey, 0.5), grey);
    const QColor start = mfmRainbowColor(rainbow, grey, 1);
    const QColor half = mfmRainbowColor(rainbow, grey, 2);
    EXPECT_GT(start.hslSaturationF(), 0.8);
    // Half a cycle is half the colour wheel; the absolute value allows for either order.
    EXPECT_NEAR(std::abs(half.hslHueF() - start.hslHueF()), 0.5, 0.01);
    EXPECT_EQ(half.alpha(), 200);
    // A whole cycle later it is back.
    EXPECT_EQ(mfmRainbowColor(rainbow, grey, 3).rgba(), start.rgba());
    // Only a rainbow recolours.
    EXPECT_EQ(mfmRainbowColor(motionOf("spin"), grey, 0.3), grey);

    const MfmMotion sparkle = motionOf("sparkle");
    const QRectF box(10, 10, 100, 20);
    bool lit = false;
    // Spread over the 1.5-second cycle, with 2.2 already in the second one.
    for (double s : {0.1, 0.4, 0.8, 1.3, 2.2}) {
        const auto stars = mfmSparkles(sparkle, box, s);
        EXPECT_GE(stars.size(), 3u);
        for (const MfmSparkle& star : stars) {
            EXPECT_TRUE(box.contains(star.centre)) << s;
            // A quarter of the box height of 20, with a margin for rounding.
            EXPECT_LE(star.radius, 5.0 + 1e-9);
            EXPECT_GE(star.opacity, 0);
            EXPECT_LE(star.opacity, 1);
            // Guards against stars that all stay dark, which the range checks would let pass.
            lit = lit || star.radius > 0;
        }
    }
    EXPECT_TRUE(lit);
    EXPECT_TRUE(mfmSparkles(motionOf("spin"), box, 0.4).empty());
    EXPECT_TRUE(mfmSparkles(sparkle, QRectF(), 0.4).empty());
}

}  // namespace
}  // namespace tambrel::richtext::ui

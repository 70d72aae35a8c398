/*
 * Checks the rarity look table, the star row, the sparkle field, the glows and the sheen panel by
 * their numbers, geometry and grabbed pixels. The field tests build their inputs with field() and
 * read the dots as plain data, while the widget tests show real widgets and drive or query their
 * animations. The reduced-motion switch is state shared through lookNotifier(), so the tests that
 * depend on motion run on the StillOrMoving fixture, which sets it back. Picture tests compare a
 * grab with a reference that differs in one respect, such as a rarity without sparkles or a sheen
 * of strength 0.
 */
#include "widgets/rarity_visuals.h"

#include <gtest/gtest.h>

#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <cmath>
#include <map>

#include "shell/theme_editor.h"
#include "testing/case_name.h"
#include "widgets/look.h"

namespace tambrel::widgets {
namespace {

using graph::Rarity;

// One row of expected values. The colour is written without alpha, as 0xRRGGBB.
struct LookCase {
    const char* name;
    Rarity rarity;
    QRgb color;
    double glow;
    const char* word;
    int sparkles;
    int periodMs;
    double avatarGlow;
};

class RarityTable : public ::testing::TestWithParam<LookCase> {};

TEST_P(RarityTable, GivesTheRaritysLook) {
    const LookCase& c = GetParam();
    const RarityLook look = rarityLook(c.rarity);
    // QColor::rgb() reports full alpha, so the expected value gets it too: 0xB0BEC5 is compared as
    // 0xFFB0BEC5.
    EXPECT_EQ(look.color.rgb(), c.color | 0xFF000000u);
    EXPECT_DOUBLE_EQ(look.glowFactor, c.glow);
    EXPECT_STREQ(look.word, c.word);
    EXPECT_EQ(raritySparkleCount(c.rarity), c.sparkles);
    EXPECT_EQ(raritySparklePeriodMs(c.rarity), c.periodMs);
    EXPECT_DOUBLE_EQ(rarityAvatarGlowBlur(c.rarity), c.avatarGlow);
}

// Uncommon and rare have a loop period although their sparkle count is 0, so the count, not the
// period, tells whether a rarity sparkles. From epic up the avatar's glow blur equals the sparkle
// count: 8, 14, 28, 40.
INSTANTIATE_TEST_SUITE_P(
    Cases, RarityTable,
    ::testing::Values(LookCase{"common", Rarity::Common, 0xB0BEC5, 1.0, "common", 0, 0, 0},
                      LookCase{"uncommon", Rarity::Uncommon, 0x66BB6A, 1.0, "uncommon", 0, 6000, 0},
                      LookCase{"rare", Rarity::Rare, 0x42A5F5, 1.0, "rare", 0, 5000, 0},
                      LookCase{"epic", Rarity::Epic, 0xAB47BC, 1.2, "epic", 8, 4000, 8},
                      LookCase{"legendary", Rarity::Legendary, 0xFFCA28, 1.5, "legendary", 14, 3000,
                               14},
                      LookCase{"ultra", Rarity::Ultra, 0xFF80AB, 2.0, "ultra", 28, 2000, 28},
                      LookCase{"mythic", Rarity::Mythic, 0xE0E7FF, 2.4, "mythic", 40, 1500, 40}),
    testing::ByCaseName());

TEST(RarityStars, OneStarPerRarityStep) {
    EXPECT_EQ(RarityStarRow(Rarity::Common, 9, 0.5).starCount(), 1);
    EXPECT_EQ(RarityStarRow(Rarity::Mythic, 9, 0.5).starCount(), 7);
    // Epic is the fourth step: four stars of 10 and the three gaps of 1 between them make 43, with
    // no gap after the last star.
    EXPECT_EQ(RarityStarRow(Rarity::Epic, 10, 1).sizeHint(), QSize(43, 10));
}

// Each star is drawn in its colour: ultra's six stars cycle through the six colours of its cycle,
// every other rarity's stars share the rarity colour.
TEST(RarityStars, UltraStarsCycleThroughSixColours) {
    const QRgb cycle[] = {0xFF80AB, 0xFFCA28, 0x66BB6A, 0x42A5F5, 0xAB47BC, 0xFF7043};
    RarityStarRow ultra(Rarity::Ultra, 12, 4);
    // The row has no layout to size it, so it takes its own hint; the pixel positions below count
    // on stars laid out from x = 0.
    ultra.resize(ultra.sizeHint());
    const QImage image = ultra.grab().toImage();
    ASSERT_EQ(ultra.starCount(), 6);
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(rarityStarColor(Rarity::Ultra, k).rgb(), cycle[k] | 0xFF000000u);
        // The middle of star k.
        EXPECT_EQ(image.pixel(k * 16 + 6, 6) | 0xFF000000u, cycle[k] | 0xFF000000u) << k;
    }
    // Outside ultra the index makes no difference.
    EXPECT_EQ(rarityStarColor(Rarity::Legendary, 3), rarityColor(Rarity::Legendary));
}

// The parameters come in another order than the members they fill: count stands first here, phase
// first in RaritySparkles. The colour is mythic's whatever the count or the ultra flag.
RaritySparkles field(int count, double phase, bool ultra = false, uint32_t seed = 7) {
    return {phase, count, QColor(0x2040A0), rarityColor(Rarity::Mythic), seed, ultra};
}

double distanceFromCentre(const RaritySparkleDot& dot, QSizeF size) {
    return std::hypot(dot.centre.x() - size.width() / 2, dot.centre.y() - size.height() / 2);
}

TEST(RaritySparkleField, NoSparklesDrawNothingAndTheSameInputsTheSamePicture) {
    EXPECT_TRUE(raritySparkleDots(field(0, 0.3), {48, 48}).empty());
    const auto once = raritySparkleDots(field(40, 0.3), {48, 48});
    const auto again = raritySparkleDots(field(40, 0.3), {48, 48});
    ASSERT_FALSE(once.empty());
    // The sizes must agree before the loop, which indexes both lists by the first one's length.
    ASSERT_EQ(once.size(), again.size());
    for (size_t k = 0; k < once.size(); ++k) EXPECT_EQ(once[k].centre, again[k].centre);
    // Only the seed differs, 8 instead of 7, so a moved first sparkle shows that the seed shapes
    // the pattern.
    const auto otherCard = raritySparkleDots(field(40, 0.3, false, 8), {48, 48});
    EXPECT_NE(otherCard.front().centre, once.front().centre);
}

// The sparkles lie on circles measured by the width, also on a card twice as tall as wide.
TEST(RaritySparkleField, SparklesCircleTheCentreWithinAFifthToAHalfOfTheWidth) {
    // The width gives bounds of 20 and 50. Measured by the height they would be 40 and 100, so
    // mixing up the two sides would show.
    const QSizeF tall(100, 200);
    for (const double phase : {0.0, 0.25, 0.5, 0.75}) {
        for (const RaritySparkleDot& dot : raritySparkleDots(field(40, phase), tall)) {
            EXPECT_GE(distanceFromCentre(dot, tall), 20 - 1e-9);
            EXPECT_LE(distanceFromCentre(dot, tall), 50 + 1e-9);
            // 0.05 is the faintest brightness that may still appear in the list; weaker sparkles
            // are left out of it.
            EXPECT_GE(dot.brightness, 0.05);
        }
    }
}

// Sparkle k keeps its circle however many of the sparkles before it are too faint to draw:
// the one a longer field adds has the same distance from the centre at every phase.
TEST(RaritySparkleField, AFaintSparkleNeverShiftsTheOnesAfterIt) {
    const QSizeF size(48, 48);
    int compared = 0;
    // The fields of n - 1 and n sparkles share a seed, so the longer one differs by sparkle n - 1,
    // counted from 0, which comes last in drawing order when it is visible.
    for (int n = 1; n <= 40; ++n) {
        std::optional<double> distance;
        for (const double phase : {0.05, 0.3, 0.55, 0.8}) {
            const auto before = raritySparkleDots(field(n - 1, phase), size);
            const auto after = raritySparkleDots(field(n, phase), size);
            // Equal sizes mean the added sparkle is too faint at this phase, and after.back()
            // would be an earlier one.
            if (after.size() == before.size()) continue;
            const double d = distanceFromCentre(after.back(), size);
            // The first phase that shows the sparkle only sets the distance to compare with. Four
            // phases thus give at most three comparisons for each n.
            if (distance) {
                EXPECT_NEAR(d, *distance, 1e-9) << "sparkle " << n - 1 << " at " << phase;
                ++compared;
            }
            distance = d;
        }
    }
    // Keeps the test from passing merely because the added sparkles were hardly ever visible.
    EXPECT_GT(compared, 20);
}

TEST(RaritySparkleField, OnlyBrightUltraSparklesCarryCrossesAndUltraOnesAreLarger) {
    int crosses = 0;
    for (const double phase : {0.1, 0.4, 0.7}) {
        for (const RaritySparkleDot& dot : raritySparkleDots(field(28, phase, true), {48, 48})) {
            // The radius grows with the brightness: at 0.8 an ultra sparkle measures 3.6 and any
            // other 2.0.
            EXPECT_NEAR(dot.radius, 4.5 * dot.brightness, 1e-9);
            // The limit is strict, so a brightness of exactly 0.6 gets no cross.
            EXPECT_EQ(dot.cross, dot.brightness > 0.6);
            crosses += dot.cross ? 1 : 0;
        }
        for (const RaritySparkleDot& dot : raritySparkleDots(field(40, phase), {48, 48})) {
            EXPECT_NEAR(dot.radius, 2.5 * dot.brightness, 1e-9);
            EXPECT_FALSE(dot.cross);
        }
    }
    // Without one cross in the three phases, the check above would have compared nothing but false
    // with false.
    EXPECT_GT(crosses, 0);
    // 65 % of the rarity colour, 35 % of the card's.
    EXPECT_EQ(raritySparkleColor({0, 1, QColor(0, 0, 200), QColor(200, 100, 0), 1, false}),
              QColor(130, 65, 70));
}

// Restores motion after each test. GoogleTest runs TearDown also when a failed ASSERT has ended
// the test body early, so later tests do not inherit the reduced setting.
class StillOrMoving : public ::testing::Test {
protected:
    void TearDown() override { lookNotifier().setReducedMotion(false); }
};

// The size of `a` bounds the loops, so `b` must be at least as large.
int pixelsDifferent(const QImage& a, const QImage& b) {
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
    return n;
}

// An opaque picture of one flat colour and the avatar's own size, so that two avatars showing it
// differ only by what is drawn over it.
QImage plainPicture() {
    QImage picture(48, 48, QImage::Format_ARGB32_Premultiplied);
    picture.fill(QColor(0x203040));
    return picture;
}

// A mythic avatar glows widest and twinkles over its picture; a rare one neither glows nor
// sparkles.
TEST_F(StillOrMoving, AMythicAvatarGlowsAndSparklesOverItsPicture) {
    // The host is black so that brightness in its grab comes from the glow. At 200 square with the
    // avatar at 76, the blur of 40 reaches from 36 to 164 and is not cut at the host's edges,
    // which the geometry check below relies on.
    QWidget host;
    host.resize(200, 200);
    QPalette dark = host.palette();
    dark.setColor(QPalette::Window, Qt::black);
    host.setPalette(dark);
    host.setAutoFillBackground(true);
    auto* mythic = new RarityAvatar(Rarity::Mythic, QColor(0x2040A0), raritySeed("Aster"),
                                    plainPicture(), &host);
    mythic->move(76, 76);
    EXPECT_EQ(mythic->size(), QSize(48, 48));
    ASSERT_NE(mythic->glow(), nullptr);
    EXPECT_DOUBLE_EQ(mythic->glow()->blur(), 40);
    EXPECT_EQ(mythic->glow()->color(), rarityColor(Rarity::Mythic));
    ASSERT_NE(mythic->sparkles(), nullptr);
    host.show();
    EXPECT_TRUE(mythic->sparkles()->running());
    EXPECT_EQ(mythic->sparkles()->geometry(), mythic->rect());
    EXPECT_TRUE(mythic->sparkles()->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The glow lies around the avatar, under it, in the rarity colour fading outwards.
    EXPECT_EQ(mythic->glow()->geometry(), mythic->geometry().adjusted(-40, -40, 40, 40));
    const QImage lit = host.grab().toImage();
    // Column 100 runs through the avatar's middle; the two points lie 4 and 20 pixels above its
    // top edge.
    EXPECT_GT(qGray(lit.pixel(100, 76 - 4)), qGray(lit.pixel(100, 76 - 20)) + 10);
    EXPECT_GT(qGray(lit.pixel(100, 76 - 20)), 0);
    // The corner lies outside the glow's box, which starts at 36.
    EXPECT_EQ(lit.pixel(2, 2), QColor(Qt::black).rgb());

    RarityAvatar rare(Rarity::Rare, QColor(0x2040A0), raritySeed("Aster"), plainPicture());
    EXPECT_EQ(rare.glow(), nullptr);
    EXPECT_EQ(rare.sparkles(), nullptr);

    RarityAvatar alone(Rarity::Mythic, QColor(0x2040A0), raritySeed("Aster"), plainPicture());
    alone.sparkles()->setPhase(0.3);
    alone.show();
    rare.show();
    // Neither avatar has a parent, so no glow is drawn beside them and the differing pixels come
    // from the sparkles.
    EXPECT_GT(pixelsDifferent(alone.grab().toImage(), rare.grab().toImage()), 20);
}

TEST_F(StillOrMoving, WithAnimationsOffTheSparklesStayAway) {
    lookNotifier().setReducedMotion(true);
    RarityAvatar mythic(Rarity::Mythic, QColor(0x2040A0), raritySeed("Aster"), plainPicture());
    mythic.show();
    // The overlay exists even with animations off; it just does not run or draw.
    ASSERT_NE(mythic.sparkles(), nullptr);
    EXPECT_FALSE(mythic.sparkles()->running());
    // The test above sees sparkles at this same phase, so equal pictures here come from the motion
    // setting and not from a phase that happens to be dark.
    mythic.sparkles()->setPhase(0.3);
    RarityAvatar rare(Rarity::Rare, QColor(0x2040A0), raritySeed("Aster"), plainPicture());
    rare.show();
    EXPECT_EQ(pixelsDifferent(mythic.grab().toImage(), rare.grab().toImage()), 0);
}

// The band adds light onto the panel, a stronger glow more, yet never onto the words it holds.
TEST_F(StillOrMoving, TheSheensBandBrightensThePanelUnderItsWords) {
    // Shows a sheen of the given strength and grabs it at once, while the band is still at the
    // start of its sweep.
    const auto panelImage = [](double strength) {
        RaritySheen sheen(18, QColor(40, 40, 60), QColor(200, 100, 0), QMargins(16, 12, 16, 12),
                          strength);
        auto* column = new QVBoxLayout(sheen.panel());
        auto* words = new QLabel(QStringLiteral("MMMMMMMMMMMMMMMM"));
        // Black on black makes the label a solid block: any light in it would have to come from a
        // band painted over the words.
        words->setStyleSheet(QStringLiteral("color: #000000; background: #000000;"));
        column->addWidget(words);
        sheen.resize(300, 72);
        sheen.show();
        EXPECT_TRUE(sheen.sweeping());
        return sheen.grab().toImage();
    };
    GlowPanel ultra(18, QColor(40, 40, 60), QColor(200, 100, 0), {}, 2.0);
    EXPECT_DOUBLE_EQ(ultra.highlight(), 0.7);
    // Strength 0 gives a peak of 0.35 × 0 = 0, so this picture serves as the panel without a band.
    const QImage none = panelImage(0);
    const QImage epic = panelImage(1.2);
    const QImage mythic = panelImage(2.4);
    // At the start of its sweep the band lies over the left part of the panel.
    const QPoint inBand(8, 36);
    EXPECT_GT(qGray(epic.pixel(inBand)), qGray(none.pixel(inBand)) + 10);
    EXPECT_GT(qGray(mythic.pixel(inBand)), qGray(epic.pixel(inBand)) + 10);
    // Near the right edge the band has not arrived yet, so even the strongest one changes nothing
    // there.
    EXPECT_EQ(mythic.pixel(QPoint(290, 36)), none.pixel(QPoint(290, 36)));
    // The words lie over the band.
    EXPECT_EQ(mythic.pixel(QPoint(40, 36)), QColor(Qt::black).rgb());
}

// The sweep runs once, over 900 ms, on the tile's first showing; at its end the band has gone
// and it does not come back when the tile shows again.
TEST_F(StillOrMoving, TheSheenSweepsOnceAndLeaves) {
    RaritySheen sheen(18, QColor(40, 40, 60), QColor(200, 100, 0), {}, 1.0);
    EXPECT_DOUBLE_EQ(sheen.panel()->highlight(), 0.35);
    EXPECT_EQ(sheen.sweep(), nullptr);
    EXPECT_FALSE(sheen.panel()->band().has_value());
    sheen.resize(300, 72);
    sheen.show();
    ASSERT_NE(sheen.sweep(), nullptr);
    EXPECT_EQ(sheen.sweep()->duration(), 900);
    EXPECT_EQ(sheen.sweep()->loopCount(), 1);
    // Moves the animation by hand, so the test does not wait for real time: 450 of 900 ms is half
    // the way.
    sheen.sweep()->setCurrentTime(450);
    ASSERT_TRUE(sheen.panel()->band().has_value());
    EXPECT_DOUBLE_EQ(*sheen.panel()->band(), 0.5);
    // Reaching the full duration of the single loop ends the animation, and the band must then be
    // gone, not parked at 1.
    sheen.sweep()->setCurrentTime(900);
    EXPECT_FALSE(sheen.sweeping());
    EXPECT_FALSE(sheen.panel()->band().has_value());
    // The same pointer after the second showing proves that no new sweep was made.
    QVariantAnimation* first = sheen.sweep();
    sheen.hide();
    sheen.show();
    EXPECT_EQ(sheen.sweep(), first);
    EXPECT_FALSE(sheen.sweeping());
    EXPECT_FALSE(sheen.panel()->band().has_value());
}

// Light words on a dark panel: the band dims itself so that they keep 4.5:1 where it passes.
TEST_F(StillOrMoving, TheBandNeverBrightensThePanelPastItsWordsContrast) {
    GlowPanel mythic(18, QColor(40, 40, 60), QColor(200, 100, 0), {}, 2.4);
    // With no inks set nothing limits the band, so it is drawn at its full highlight of 0.35 × 2.4
    // = 0.84.
    EXPECT_DOUBLE_EQ(mythic.bandPeak(), mythic.highlight());
    EXPECT_NEAR(mythic.highlight(), 0.84, 1e-12);
    const QColor light(0xEEEEEE);
    mythic.setReadableInks({light});
    const double peak = mythic.bandPeak();
    EXPECT_LT(peak, 0.3);
    // The panel colour under a white band of opacity `a`: a × 255 is added to each channel, up to
    // 255. At 0.2 the panel's 40, 40, 60 becomes 91, 91, 111.
    const auto under = [](double a) {
        const auto add = [a](int c) { return std::min(255, int(std::lround(c + a * 255))); };
        return QColor(add(40), add(40), add(60));
    };
    EXPECT_GE(shell::contrastRatio(fromQColor(light), fromQColor(under(peak))), 4.5);
    // A peak 0.05 higher already fails, so the band is dimmed no further than the words need.
    EXPECT_LT(shell::contrastRatio(fromQColor(light), fromQColor(under(peak + 0.05))), 4.5);
}

TEST_F(StillOrMoving, WithAnimationsOffTheBandStaysAway) {
    lookNotifier().setReducedMotion(true);
    const auto panelImage = [](double strength) {
        RaritySheen sheen(18, QColor(40, 40, 60), QColor(200, 100, 0), {}, strength);
        sheen.resize(300, 72);
        sheen.show();
        EXPECT_FALSE(sheen.sweeping());
        return sheen.grab().toImage();
    };
    // With no band drawn the strength leaves no trace, so the strongest sheen matches the one of
    // strength 0.
    EXPECT_EQ(panelImage(2.4), panelImage(0));
}

// The glow lays its rarity's sparkles over its picture, which fills it; below epic the picture
// shows alone.
TEST_F(StillOrMoving, TheGlowSparklesOverItsPictureFromEpicUp) {
    // The zero periods of the rows below epic are not compared, since the loop moves on before
    // reading them; uncommon and rare do have periods in the rarity table.
    const struct {
        Rarity rarity;
        int sparkles;
        int periodMs;
    } cases[] = {{Rarity::Common, 0, 0},        {Rarity::Uncommon, 0, 0},
                 {Rarity::Rare, 0, 0},          {Rarity::Epic, 8, 4000},
                 {Rarity::Legendary, 14, 3000}, {Rarity::Ultra, 28, 2000},
                 {Rarity::Mythic, 40, 1500}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.rarity));
        auto* picture = new QWidget;
        RarityGlow glow(c.rarity, QColor(0x2040A0), raritySeed("Aster"), picture);
        // Unequal sides show that picture and overlay follow both dimensions.
        glow.resize(60, 80);
        glow.show();
        EXPECT_EQ(glow.child(), picture);
        EXPECT_EQ(picture->geometry(), glow.rect());
        if (c.sparkles == 0) {
            EXPECT_EQ(glow.sparkles(), nullptr);
            EXPECT_TRUE(glow.findChildren<RaritySparkleOverlay*>().isEmpty());
            continue;
        }
        ASSERT_NE(glow.sparkles(), nullptr);
        EXPECT_EQ(glow.sparkles()->sparkles().count, c.sparkles);
        EXPECT_EQ(glow.sparkles()->sparkles().ultra, c.rarity == Rarity::Ultra);
        EXPECT_EQ(glow.sparkles()->geometry(), glow.rect());
        EXPECT_TRUE(glow.sparkles()->running());
        // Found through the object tree, so the animation has to be a child of the overlay.
        auto* loop = glow.sparkles()->findChild<QVariantAnimation*>();
        ASSERT_NE(loop, nullptr);
        EXPECT_EQ(loop->duration(), c.periodMs);
        // In Qt a loop count of -1 repeats until the animation is stopped.
        EXPECT_EQ(loop->loopCount(), -1);
    }
}

}  // namespace
}  // namespace tambrel::widgets

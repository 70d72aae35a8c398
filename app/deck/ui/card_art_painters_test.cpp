#include "deck/ui/card_art_painters.h"

#include <gtest/gtest.h>

#include <QtCore/QHash>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <cmath>
#include <optional>
#include <set>
#include <string_view>

#include "deck/ui/card_faces.h"
#include "devmode/synth/catalogue.h"
#include "devmode/synth/seeded_member_generator.h"

namespace tambrel::deck::ui {
namespace {

using shell::TarotArchetype;

const QColor kBlack(0, 0, 0);
const QColor kRed(255, 0, 0);
const QSizeF kCard(200, 300);

std::vector<const ArtShape*> tilted(const ArtDrawing& d, bool want = true) {
    std::vector<const ArtShape*> out;
    for (const auto& s : d.shapes)
        if (s.tilted == want) out.push_back(&s);
    return out;
}

bool near(const QRectF& a, const QRectF& b, double slack = 0.5) {
    return std::abs(a.left() - b.left()) < slack && std::abs(a.top() - b.top()) < slack &&
           std::abs(a.right() - b.right()) < slack && std::abs(a.bottom() - b.bottom()) < slack;
}

TEST(TarotDrawing, GroundFrameAndPaintsFollowTheTint) {
    const ArtDrawing d = tarotDrawing(7, kRed, TarotArchetype::HangedMan, kBlack, kCard);
    ASSERT_GE(d.shapes.size(), 5u);
    const ArtShape& ground = d.shapes[0];
    EXPECT_TRUE(ground.filled);
    EXPECT_EQ(ground.path.boundingRect(), QRectF(0, 0, 200, 300));
    EXPECT_EQ(ground.color.red(), 46);  // 0.18 of the way from black to red
    const ArtShape& frame = d.shapes[1];
    EXPECT_FALSE(frame.filled);
    EXPECT_TRUE(near(frame.path.boundingRect(), QRectF(20, 24, 160, 252)));
    // The frame's paint is 0.92 of the way at 0.4 opacity, laid on the ground.
    EXPECT_EQ(frame.color.alpha(), 255);
    EXPECT_NEAR(frame.color.redF(), 46 / 255.0 + (235 / 255.0 - 46 / 255.0) * 0.4, 0.01);
    EXPECT_NEAR(frame.strokeWidth, 0.012 * 200, 1e-9);
    // The hanged man: a bar from 0.30 to 0.70 of the width at 0.38, and a rope down to 0.66.
    const auto glyph = tilted(d);
    ASSERT_EQ(glyph.size(), 1u);
    EXPECT_FALSE(glyph[0]->filled);
    EXPECT_TRUE(glyph[0]->roundCaps);
    EXPECT_NEAR(glyph[0]->strokeWidth, 0.022 * 200, 1e-9);
    EXPECT_EQ(glyph[0]->color.red(), 235);  // 0.92
    EXPECT_TRUE(near(glyph[0]->path.boundingRect(), QRectF(QPointF(60, 114), QPointF(140, 198))));
}

TEST(TarotDrawing, GlyphsSitWhereTheirCardsSay) {
    struct Case {
        TarotArchetype archetype;
        QRectF stroke;  // bounding box of the stroked glyph, in fractions of the card
        bool hasFill;
    };
    const double r16 = 0.16 * 200;
    const Case cases[] = {
        {TarotArchetype::Fool, QRectF(QPointF(0.34, 0.30), QPointF(0.62, 0.74)), true},
        {TarotArchetype::Emperor, QRectF(QPointF(0.34, 0.34), QPointF(0.66, 0.74)), false},
        {TarotArchetype::Tower, QRectF(QPointF(0.42, 0.30), QPointF(0.68, 0.74)), false},
        {TarotArchetype::Wheel,
         QRectF(QPointF((100 - r16) / 200, (150 - r16) / 300),
                QPointF((100 + r16) / 200, (150 + r16) / 300)),
         false},
        {TarotArchetype::Devil, QRectF(QPointF(0.36, 0.40), QPointF(0.64, 0.58)), false},
        {TarotArchetype::World, QRectF(QPointF(0.29, 0.24), QPointF(0.71, 0.76)), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.archetype));
        const ArtDrawing d = tarotDrawing(1, kRed, c.archetype, kBlack, kCard);
        const auto glyph = tilted(d);
        const ArtShape* stroke = nullptr;
        bool fill = false;
        for (const ArtShape* s : glyph) {
            if (s->filled)
                fill = true;
            else
                stroke = s;
        }
        ASSERT_NE(stroke, nullptr);
        EXPECT_EQ(fill, c.hasFill);
        const QRectF want(c.stroke.left() * 200, c.stroke.top() * 300, c.stroke.width() * 200,
                          c.stroke.height() * 300);
        EXPECT_TRUE(near(stroke->path.boundingRect(), want, 1.0))
            << stroke->path.boundingRect().x() << "," << stroke->path.boundingRect().y() << " "
            << stroke->path.boundingRect().width() << "x" << stroke->path.boundingRect().height();
    }
}

TEST(TarotDrawing, SeedMovesOnlyTheTiltAndTheStars) {
    std::set<double> tilts;
    for (uint32_t seed = 0; seed < 300; ++seed) {
        const ArtDrawing d = tarotDrawing(seed, kRed, TarotArchetype::Star, kBlack, kCard);
        EXPECT_LE(std::abs(d.tiltRadians), 0.04);
        EXPECT_EQ(d.tiltCentre, QPointF(100, 150));
        tilts.insert(d.tiltRadians);
        // The glyph itself is the same for every seed.
        const ArtDrawing other =
            tarotDrawing(seed + 1000, kRed, TarotArchetype::Star, kBlack, kCard);
        const auto a = tilted(d);
        const auto b = tilted(other);
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i]->path, b[i]->path);
        // Two to four stars on the ring.
        const auto untilted = tilted(d, false);
        const size_t stars = untilted.size() - 3;  // ground, frame, frame dots
        EXPECT_GE(stars, 2u);
        EXPECT_LE(stars, 4u);
        for (size_t i = 3; i < untilted.size(); ++i) {
            const QPointF c = untilted[i]->path.boundingRect().center();
            const double distance = std::hypot(c.x() - 100, c.y() - 150);
            EXPECT_GE(distance, 0.25 * 200 - 1e-6);
            EXPECT_LE(distance, 0.37 * 200 + 1e-6);
            EXPECT_NEAR(untilted[i]->color.redF(), 46 / 255.0 + (199 / 255.0 - 46 / 255.0) * 0.55,
                        0.01);
        }
    }
    EXPECT_GT(tilts.size(), 250u);
    // Same inputs, same shapes.
    const ArtDrawing once = tarotDrawing(99, kRed, TarotArchetype::Moon, kBlack, kCard);
    const ArtDrawing again = tarotDrawing(99, kRed, TarotArchetype::Moon, kBlack, kCard);
    ASSERT_EQ(once.shapes.size(), again.shapes.size());
    for (size_t i = 0; i < once.shapes.size(); ++i) {
        EXPECT_EQ(once.shapes[i].path, again.shapes[i].path);
        EXPECT_EQ(once.shapes[i].color, again.shapes[i].color);
    }
    EXPECT_EQ(once.tiltRadians, again.tiltRadians);
}

TEST(TarotDrawing, TintOfTheBackgroundPaintsOnePlainColour) {
    const QColor grey(90, 90, 90);
    QImage image(100, 150, QImage::Format_ARGB32);
    image.fill(Qt::white);
    {
        QPainter p(&image);
        paintArtDrawing(p, tarotDrawing(3, grey, TarotArchetype::Sun, grey, QSizeF(100, 150)));
    }
    // Every paint is the one colour (blending may round a channel by one).
    for (int y = 0; y < image.height(); y += 5) {
        for (int x = 0; x < image.width(); x += 5) {
            const QColor c = image.pixelColor(x, y);
            ASSERT_LE(std::abs(c.red() - 90) + std::abs(c.green() - 90) + std::abs(c.blue() - 90),
                      3)
                << x << "," << y;
        }
    }
}

TEST(FigureDrawing, PartsKeepTheirSizesByHeightAndTheTiltIsBounded) {
    // A card twice as wide as high: positions spread with the width, the head keeps its shape.
    const QSizeF wide(400, 200);
    for (uint32_t seed = 0; seed < 200; ++seed) {
        const ArtDrawing d = figureDrawing(seed, kRed, kBlack, wide);
        EXPECT_LE(std::abs(d.tiltRadians), 0.06);
        EXPECT_EQ(d.tiltCentre, QPointF(200, 80));
        ASSERT_GE(d.shapes.size(), 5u);
        EXPECT_FALSE(d.shapes[0].tilted);
        EXPECT_EQ(d.shapes[0].color.red(), 46);
        const ArtShape& head = d.shapes[3];
        EXPECT_TRUE(near(head.path.boundingRect(), QRectF(200 - 26, 72 - 30, 52, 60)));
        for (size_t i = 1; i < d.shapes.size(); ++i) {
            EXPECT_TRUE(d.shapes[i].tilted);
            EXPECT_TRUE(d.shapes[i].filled);
            EXPECT_EQ(d.shapes[i].color.red(), 199);  // 0.78
        }
    }
}

TEST(FigureDrawing, TheFourDrawsHappenWithoutAHeadpiece) {
    int withoutPiece = 0;
    for (uint32_t seed = 0; seed < 100; ++seed) {
        const ArtDrawing d = figureDrawing(seed, kRed, kBlack, kCard);
        synth::SeededRandom r = synth::seedRandomFromWord(seed);
        (void)r.nextInt(5);
        (void)r.nextInt(3);
        const uint32_t piece = r.nextInt(5);
        const double tilt = (r.nextDouble() - 0.5) * 0.12;
        EXPECT_DOUBLE_EQ(d.tiltRadians, tilt);
        // Ground, back hair, body, head, fringe, and a headpiece unless it is none.
        EXPECT_EQ(d.shapes.size(), piece == 4 ? 5u : 6u);
        if (piece == 4) ++withoutPiece;
        if (piece == 3) {
            EXPECT_EQ(d.shapes.back().path.fillRule(), Qt::OddEvenFill);
        }
    }
    EXPECT_GT(withoutPiece, 0);
}

// On a card narrower than high the bow's loops lie over each other and its knot; they fill as
// one, with no hole where they overlap.
TEST(FigureDrawing, TheBowsKnotAndLoopsFillAsOne) {
    const QSizeF narrow(100, 300);
    std::optional<uint32_t> bowSeed;
    for (uint32_t seed = 0; seed < 100 && !bowSeed; ++seed) {
        synth::SeededRandom r = synth::seedRandomFromWord(seed);
        (void)r.nextInt(5);
        (void)r.nextInt(3);
        if (r.nextInt(5) == 1) bowSeed = seed;
    }
    ASSERT_TRUE(bowSeed.has_value());
    const ArtDrawing d = figureDrawing(*bowSeed, kRed, kBlack, narrow);
    QImage shot(narrow.toSize(), QImage::Format_RGB32);
    shot.fill(Qt::white);
    {
        QPainter painter(&shot);
        paintArtDrawing(painter, d, QPointF(0, 0));
    }
    // (50, 16) in the grid: inside both loops, above the knot and the head.
    const QPoint loops = d.tilt().map(QPointF(50, 48)).toPoint();
    EXPECT_EQ(shot.pixelColor(loops).red(), 199);
    // (45, 20): inside both loops and the knot.
    const QPoint knot = d.tilt().map(QPointF(45, 60)).toPoint();
    EXPECT_EQ(shot.pixelColor(knot).red(), 199);
}

TEST(CardArt, NumbersChooseTheTarotCard) {
    struct Case {
        const char* reference;
        TarotChoice expected;
    };
    const Case cases[] = {
        {"tarot:hanged_man", {0, TarotArchetype::HangedMan}},
        {"no colon", {0, TarotArchetype::Fool}},
        {"tarot:5", {5, TarotArchetype::Fool}},
        {"tarot:world", {0, TarotArchetype::World}},
    };
    for (const auto& c : cases) {
        const shell::CardArt art = shell::resolveCardArtReference(c.reference);
        const auto* ref = std::get_if<shell::CardArtRef>(&art);
        ASSERT_NE(ref, nullptr) << c.reference;
        EXPECT_EQ(ref->kind, "tarot");
        EXPECT_EQ(tarotPainterFor(ref->value), c.expected) << c.reference;
    }
    // High bytes past the deck: the number is its own variant, the card |n| mod 22.
    const int64_t big = (int64_t(22) << 24) + 3;
    EXPECT_EQ(tarotPainterFor(big), (TarotChoice{big, static_cast<TarotArchetype>(big % 22)}));
    EXPECT_EQ(tarotPainterFor(-45), (TarotChoice{-45, static_cast<TarotArchetype>(45 % 22)}));
}

TEST(CardArt, ReferencesAndCacheWidths) {
    const std::pair<const char*, bool> refs[] = {
        {"tarot:fool", true}, {"touhou:aster_ashgrove", true},
        {"vocaloid:3", true}, {"host:example", true},
        {"fumo:aster", true}, {"https://example.com/a.png", false},
        {"", false},          {"file:///tmp/a.png", false}};
    for (const auto& [text, expected] : refs) EXPECT_EQ(isCardArtReference(text), expected) << text;

    struct Width {
        double width;
        double ratio;
        int expected;
    };
    const Width widths[] = {{300, 2, 640},
                            {50, 1, 128},
                            {10000, 1, 2048},
                            {64, 1, 128},
                            {129, 1, 192},
                            {std::numeric_limits<double>::infinity(), 1, 512},
                            {std::numeric_limits<double>::infinity(), 1.5, 768}};
    for (const auto& w : widths)
        EXPECT_EQ(cardCacheWidth(w.width, w.ratio), w.expected) << w.width << "@" << w.ratio;
}

TEST(HostInitialArt, TheInitialAndTheGradientOfAHost) {
    const std::pair<std::string_view, QString> hosts[] = {{"example", "E"},
                                                          {"", "?"},
                                                          {"\xC3\xBC"
                                                           "ber",
                                                           "\u00DC"},
                                                          {"\xF0\x9F\x8C\xB8"
                                                           "ab",
                                                           "\U0001F338"}};
    const QColor tint(0x33, 0x66, 0x99);
    for (const auto& [host, initial] : hosts) {
        EXPECT_EQ(hostInitialLayout(host, tint).initial, initial) << host;
    }
    const HostInitialLayout layout = hostInitialLayout("x", tint);
    ASSERT_EQ(layout.stops.size(), 4u);
    EXPECT_EQ(layout.stops.front().second, QColor(0xE0, 0xE7, 0xFF));
    EXPECT_EQ(layout.stops[1].second.rgb(), tint.rgb());
    EXPECT_NEAR(layout.stops[1].second.alphaF(), 0.4, 0.01);
    EXPECT_EQ(layout.stops.back().second, QColor(0xC8, 0xFF, 0xE9));

    EXPECT_EQ(hostOfArtReference("host:Ren"), std::optional<std::string_view>("Ren"));
    EXPECT_EQ(hostOfArtReference("tarot:fool"), std::nullopt);

    // The gradient runs from the top left corner to the bottom right one.
    QImage image(120, 160, QImage::Format_ARGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    paintHostInitialArt(painter, QRectF(0, 0, 120, 160), "", tint, QColor(Qt::white));
    painter.end();
    // Pixel centres lie a little inside the corners.
    const auto near = [](QRgb got, QColor want) {
        return std::abs(qRed(got) - want.red()) <= 4 && std::abs(qGreen(got) - want.green()) <= 4 &&
               std::abs(qBlue(got) - want.blue()) <= 4;
    };
    EXPECT_TRUE(near(image.pixel(0, 0), QColor(0xE0, 0xE7, 0xFF)));
    EXPECT_TRUE(near(image.pixel(119, 159), QColor(0xC8, 0xFF, 0xE9)));
}

// ---- Character art and the picture's shading ------------------------------------------------

const QColor kTint(40, 120, 220);
const QColor kWhite(255, 255, 255);
// A character with plush art (and so a colour portrait), and one with a portrait only.
constexpr std::string_view kPlushSlug = "aster_ashgrove";
constexpr std::string_view kPortraitSlug = "hollis_lanternfield";

QImage art(CharacterArtStyle style, std::string_view slug, bool highlighted = false,
           QSize size = {128, 128}) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::magenta);
    QPainter p(&image);
    paintCharacterArt(p, QRectF(QPointF(0, 0), QSizeF(size)), style, slug, kTint, kWhite,
                      highlighted);
    p.end();
    return image;
}

QImage reference(std::string_view text) {
    QImage image(128, 128, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::magenta);
    QPainter p(&image);
    paintCardArtReference(p, QRectF(0, 0, 128, 128), text, kTint, kWhite);
    p.end();
    return image;
}

// How often each colour appears.
QHash<QRgb, int> colourCounts(const QImage& image) {
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
    return counts;
}

// The colours that cover at least 1 % of the picture.
int mainColours(const QImage& image) {
    int n = 0;
    const int share = image.width() * image.height() / 100;
    for (const int count : colourCounts(image)) n += count >= share ? 1 : 0;
    return n;
}

// How far a pixel lies from the colours between `from` and `to` (a blend of the two is 0).
double offBlend(QRgb pixel, const QColor& from, const QColor& to) {
    const double p[] = {double(qRed(pixel)), double(qGreen(pixel)), double(qBlue(pixel))};
    const double a[] = {double(from.red()), double(from.green()), double(from.blue())};
    const double b[] = {double(to.red()), double(to.green()), double(to.blue())};
    double dot = 0, len = 0;
    for (int i = 0; i < 3; ++i) {
        dot += (p[i] - a[i]) * (b[i] - a[i]);
        len += (b[i] - a[i]) * (b[i] - a[i]);
    }
    const double t = std::clamp(dot / len, 0.0, 1.0);
    double d = 0;
    for (int i = 0; i < 3; ++i) d += std::pow(p[i] - (a[i] + t * (b[i] - a[i])), 2);
    return std::sqrt(d);
}

bool sameColour(QRgb got, const QColor& want, int slack = 1) {
    return std::abs(qRed(got) - want.red()) <= slack &&
           std::abs(qGreen(got) - want.green()) <= slack &&
           std::abs(qBlue(got) - want.blue()) <= slack;
}

TEST(CharacterArtStyles, PlushArtIsTheDollInItsOwnColoursUnfiltered) {
    const QImage plush = art(CharacterArtStyle::Plush, kPlushSlug);
    // On the faint ground of the tint, with the character's own colours over it.
    EXPECT_TRUE(sameColour(plush.pixel(0, 0), blendTowards(kWhite, kTint, 0.1)));
    EXPECT_GE(mainColours(plush), 5);
    // Drawn small and scaled up without filtering: at twice its size every pixel is one of a
    // block of four, and no edge is blended.
    ASSERT_EQ(plush.width(), 2 * kPlushArtPixels);
    for (int y = 0; y < plush.height(); ++y)
        for (int x = 0; x < plush.width(); ++x)
            ASSERT_EQ(plush.pixel(x, y), plush.pixel(x & ~1, y & ~1)) << x << "," << y;
    EXPECT_LE(colourCounts(plush).size(), 12);
    // A slug without plush art leaves only the ground.
    EXPECT_EQ(colourCounts(art(CharacterArtStyle::Plush, kPortraitSlug)).size(), 1);
}

TEST(CharacterArtStyles, TheColourPortraitIsSmoothAndUnlikeThePlush) {
    const QImage portrait = art(CharacterArtStyle::ColorPortrait, kPlushSlug);
    EXPECT_TRUE(sameColour(portrait.pixel(0, 0), blendTowards(kWhite, kTint, 0.1)));
    EXPECT_GE(mainColours(portrait), 5);
    // Filtered: its edges blend, so it holds far more colours than its palette.
    EXPECT_GT(colourCounts(portrait).size(), 40);
    EXPECT_NE(portrait, art(CharacterArtStyle::Plush, kPlushSlug));
    // Each character its own colours.
    EXPECT_NE(portrait, art(CharacterArtStyle::ColorPortrait, kPortraitSlug));
}

TEST(CharacterArtStyles, TheSilhouetteIsThePortraitsShapeInTheTintAlone) {
    const QImage silhouette = art(CharacterArtStyle::Silhouette, kPortraitSlug);
    const QColor ground = blendTowards(kWhite, kTint, 0.18);
    const QColor ink = blendTowards(kWhite, kTint, 0.88);
    EXPECT_TRUE(sameColour(silhouette.pixel(0, 0), ground));
    // The face, where the portrait is many colours, is one ink.
    EXPECT_TRUE(sameColour(silhouette.pixel(64, 60), ink));
    double worst = 0;
    for (int y = 0; y < silhouette.height(); ++y)
        for (int x = 0; x < silhouette.width(); ++x)
            worst = std::max(worst, offBlend(silhouette.pixel(x, y), ground, ink));
    EXPECT_LE(worst, 3.0);
    // The portrait's outline: where the portrait leaves the ground, so does the silhouette.
    const QImage portrait = art(CharacterArtStyle::ColorPortrait, kPortraitSlug);
    const QColor portraitGround = blendTowards(kWhite, kTint, 0.1);
    for (const QPoint at : {QPoint(2, 64), QPoint(64, 2), QPoint(64, 64), QPoint(64, 124)}) {
        EXPECT_EQ(sameColour(portrait.pixel(at), portraitGround),
                  sameColour(silhouette.pixel(at), ground))
            << at.x() << "," << at.y();
    }
}

TEST(CharacterArtStyles, HighlightedPlushArtIsTheDollInTheTintAlone) {
    const QImage plush = art(CharacterArtStyle::Plush, kPlushSlug, true);
    const auto counts = colourCounts(plush);
    ASSERT_EQ(counts.size(), 2);
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        EXPECT_TRUE(sameColour(it.key(), blendTowards(kWhite, kTint, 0.18)) ||
                    sameColour(it.key(), blendTowards(kWhite, kTint, 0.88)))
            << QColor(it.key()).name().toStdString();
    }
}

TEST(CharacterArtStyles, AMembersCharacterChoosesItsStyle) {
    using Kind = CharacterArtChoice::Kind;
    struct Case {
        std::string_view slug;
        bool named;  // the avatar fallback's flag: a character with plush art, no plush member
        CharacterArtChoice expected;
    };
    const Case cases[] = {
        {kPlushSlug, false, {Kind::Plush, 0}},
        {kPlushSlug, true, {Kind::ColorPortrait, 0}},
        {kPortraitSlug, false, {Kind::ColorPortrait, 0}},
        {"no_such_character",
         false,
         {Kind::Numbered,
          static_cast<uint32_t>(*synth::collectibleNumber("touhou:no_such_character"))}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(characterArtChoice(c.slug, c.named), c.expected) << c.slug << " " << c.named;
}

TEST(CharacterArtStyles, ReferencesDrawTheirStyles) {
    // A "touhou:" reference names the silhouette asset of its character, "fumo:" the plush art
    // in the tint; tarot references and ".svg" assets keep their tarot cards.
    EXPECT_EQ(reference("touhou:hollis_lanternfield"),
              art(CharacterArtStyle::Silhouette, kPortraitSlug));
    EXPECT_EQ(reference("fumo:aster_ashgrove"), art(CharacterArtStyle::Plush, kPlushSlug, true));
    for (const char* text : {"tarot:hanged_man", "vocaloid:42"}) {
        QImage want(128, 128, QImage::Format_ARGB32_Premultiplied);
        want.fill(Qt::magenta);
        QPainter p(&want);
        paintCardArt(p, QRectF(0, 0, 128, 128), shell::resolveCardArtReference(text), kTint,
                     kWhite);
        p.end();
        EXPECT_EQ(reference(text), want) << text;
    }
    QImage svg(128, 128, QImage::Format_ARGB32_Premultiplied);
    svg.fill(Qt::magenta);
    QPainter p(&svg);
    paintCardArt(p, QRectF(0, 0, 128, 128), shell::CardArtAsset{"assets/cards/a.svg"}, kTint,
                 kWhite);
    p.end();
    EXPECT_NE(colourCounts(svg).size(), 1);
    EXPECT_FALSE(colourCounts(svg).contains(qRgb(255, 0, 255)));
}

// The card's picture itself, through the widget: a member without picture shows its initial,
// and over it the edge vignette and the bottom fade.
QImage cardPicture(double fadeDepth, double vignette) {
    graph::Member m;
    m.id = "m1";
    m.name = "Ada";
    CardImageView view(m, kTint, false, false);
    view.resize(150, 200);
    view.setShading(fadeDepth, vignette);
    QImage out(view.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::white);
    view.render(&out, QPoint(), QRegion(), QWidget::DrawChildren);
    return out;
}

double lightness(QRgb c) { return 0.2126 * qRed(c) + 0.7152 * qGreen(c) + 0.0722 * qBlue(c); }

TEST(CardPictureShading, TheEdgesAreDarkerThanTheMiddleAndTheBottomFades) {
    const QImage plain = cardPicture(0, 0);
    const QImage shaded = cardPicture(kCardFadeDepth, kCardVignette);
    const auto darkening = [&](int x, int y) {
        return lightness(shaded.pixel(x, y)) / lightness(plain.pixel(x, y));
    };
    // The middle is left as it is; the vignette starts 0.45 of the shorter side out.
    EXPECT_EQ(shaded.pixel(75, 100), plain.pixel(75, 100));
    EXPECT_EQ(shaded.pixel(75 + 60, 100), plain.pixel(75 + 60, 100));
    // Towards the edges: a corner darker than the middle of the top edge, which is darker than
    // the middle.
    EXPECT_LT(darkening(1, 1), 0.7);
    EXPECT_LT(darkening(1, 1), darkening(75, 1));
    EXPECT_LT(darkening(75, 1), 0.95);
    // The bottom fade: clear above 0.55 of the height, then darker towards the bottom, nearly
    // black at the bottom.
    EXPECT_EQ(shaded.pixel(75, 105), plain.pixel(75, 105));
    EXPECT_LT(darkening(75, 140), 0.95);
    EXPECT_LT(darkening(75, 170), darkening(75, 140));
    EXPECT_LT(darkening(75, 199), darkening(75, 170));
    EXPECT_LT(darkening(75, 199), 0.12);
    // Cards take the shading unless told otherwise.
    EXPECT_EQ(cardPicture(kCardFadeDepth, kCardVignette), [] {
        graph::Member m;
        m.id = "m1";
        m.name = "Ada";
        CardImageView view(m, kTint, false, false);
        view.resize(150, 200);
        QImage out(view.size(), QImage::Format_ARGB32_Premultiplied);
        out.fill(Qt::white);
        view.render(&out, QPoint(), QRegion(), QWidget::DrawChildren);
        return out;
    }());
}

}  // namespace
}  // namespace tambrel::deck::ui

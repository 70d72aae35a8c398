/*
 * Checks deck member cards from the pure functions up to the finished widget. The first tests feed
 * a sample member, a size and flags to functions that return a decoration, ratio, colour or text,
 * and compare plain values. The fixture tests then build real MemberCardView widgets under a host
 * that has a state container attached, and read back their face, badges, pixels, taps and
 * accessibility actions. The last group renders cards in separate and shared windows and requires
 * identical pictures. Expected theme colours are read from the current look, so a change of theme
 * does not break them.
 */
#include "deck/ui/member_card.h"

#include <gtest/gtest.h>

#include <QtGui/QAccessible>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtTest/QTest>

#include "core/ui/container_lookup.h"
#include "deck/ui/card_faces.h"
#include "deck/ui/card_mask_path.h"
#include "shell/theme_look.h"
#include "testing/case_name.h"
#include "testing/run_task.h"
#include "widgets/look.h"

namespace tambrel::deck::ui {
namespace {

using graph::CardMask;

// Starts from one fixed member, so a test that passes a mask or the shiny flag differs from the
// plain card in that alone. The colour is set together with hasColor.
graph::Member member(CardMask mask = CardMask::None, bool shiny = false) {
    graph::Member m;
    m.id = "m1";
    m.name = "Ada";
    m.color = 0xFF3366CCu;
    m.hasColor = true;
    m.cardMask = mask;
    m.shiny = shiny;
    return m;
}

// Asks for the current look at each call instead of keeping a copy, so the expected colours and
// the decoration under test are taken from the same source.
const shell::ThemeLook& look() { return widgets::currentThemeLook(); }

// ---- Frame, glow and border ----

enum class Expect { None, Accent, Member, Shine, LookBorder };

// Rows are filled by position, so reordering these fields silently shifts the values in the table
// below wherever the types still convert.
struct DecorationCase {
    const char* name;
    CardSize size;
    CardMask mask;
    bool shiny;
    CardFlags flags;
    Expect glow;
    // Compared only when a glow is present; rows with Expect::None carry 0 as filler. borderWidth
    // works the same way.
    double glowBlur;
    Expect border;
    double borderWidth;
};

class Decoration : public ::testing::TestWithParam<DecorationCase> {};

// Turns the symbolic expectation into a colour for this member and the current look. Member and
// Shine both start from the member's colour, but Shine passes it through cardShineColor first.
QColor expected(Expect e, const graph::Member& m) {
    switch (e) {
        case Expect::Accent:
            return widgets::toQColor(look().accent);
        case Expect::Member:
            return widgets::toQColor(m.color);
        case Expect::Shine:
            return cardShineColor(m.color);
        case Expect::LookBorder:
            return widgets::toQColor(look().border);
        case Expect::None:
            break;
    }
    // Reached for None, as an invalid colour. The test does not compare it, because it asks for a
    // colour only after establishing that a glow or border is expected.
    return {};
}

TEST_P(Decoration, PicksGlowAndBorderByPrecedence) {
    const DecorationCase& c = GetParam();
    const graph::Member m = member(c.mask, c.shiny);
    const CardDecoration d = memberCardDecoration(m, c.size, c.flags, look());
    // An assertion rather than an expectation: if presence is wrong the test stops here, so the
    // block below never compares a real glow with the colour for None.
    ASSERT_EQ(d.glow.has_value(), c.glow != Expect::None);
    if (d.glow) {
        // rgb() leaves out the alpha, so the glow may be translucent and still match the opaque
        // colour it was made from.
        EXPECT_EQ(d.glow->color.rgb(), expected(c.glow, m).rgb());
        EXPECT_DOUBLE_EQ(d.glow->blur, c.glowBlur);
    }
    ASSERT_EQ(d.border.has_value(), c.border != Expect::None);
    if (d.border) {
        EXPECT_EQ(d.border->color.rgb(), expected(c.border, m).rgb());
        EXPECT_DOUBLE_EQ(d.border->width, c.borderWidth);
    }
}

// The rows spell out the ranking: highlighted, staged, fronting, shiny, plain. The rows named
// "beats" are meant to set a weaker state next to a stronger one, and the two must be
// distinguishable. Staged and fronting share the member colour and the 1.6 border, so only the
// blur of 16 against 14 separates them. Fronting and shiny share the blur of 14, so there the
// colour and the border width decide.
INSTANTIATE_TEST_SUITE_P(
    Cases, Decoration,
    ::testing::Values(DecorationCase{"plain card has only the thin look border",
                                     CardSize::Portrait,
                                     CardMask::None,
                                     false,
                                     {},
                                     Expect::None,
                                     0,
                                     Expect::LookBorder,
                                     0.8},
                      DecorationCase{"shiny card glows and is edged in its shine colour",
                                     CardSize::Portrait,
                                     CardMask::None,
                                     true,
                                     {},
                                     Expect::Shine,
                                     14,
                                     Expect::Shine,
                                     1.4},
                      DecorationCase{"fronting beats shiny",
                                     CardSize::Square,
                                     CardMask::None,
                                     true,
                                     {.fronting = true},
                                     Expect::Member,
                                     14,
                                     Expect::Member,
                                     1.6},
                      DecorationCase{"staged beats fronting",
                                     CardSize::Row,
                                     CardMask::None,
                                     false,
                                     {.fronting = true, .staged = true},
                                     Expect::Member,
                                     16,
                                     Expect::Member,
                                     1.6},
                      DecorationCase{"highlighted beats staged",
                                     CardSize::Row,
                                     CardMask::None,
                                     false,
                                     {.highlighted = true, .staged = true},
                                     Expect::Accent,
                                     18,
                                     Expect::Accent,
                                     2.5},
                      DecorationCase{"chibi has a glow but never a border",
                                     CardSize::Chibi,
                                     CardMask::None,
                                     false,
                                     {.fronting = true},
                                     Expect::Member,
                                     14,
                                     Expect::None,
                                     0},
                      DecorationCase{"masked portrait has no glow and no border",
                                     CardSize::Portrait,
                                     CardMask::Star,
                                     true,
                                     {.highlighted = true},
                                     Expect::None,
                                     0,
                                     Expect::None,
                                     0},
                      DecorationCase{"a mask on a row card is ignored",
                                     CardSize::Row,
                                     CardMask::Star,
                                     false,
                                     {},
                                     Expect::None,
                                     0,
                                     Expect::LookBorder,
                                     0.8}),
    testing::ByCaseName());

// A mask removes the background as a whole, while an unmasked card takes the look's surface
// colour, compared here with its alpha included.
TEST(DecorationFill, AMaskedCardHasNoFillAndOthersTheSurface) {
    EXPECT_FALSE(memberCardDecoration(member(CardMask::Oval), CardSize::Portrait, {}, look())
                     .background.has_value());
    EXPECT_EQ(memberCardDecoration(member(), CardSize::Portrait, {}, look()).background,
              widgets::toQColor(look().surface));
}

// Blends from a card without a glow to a highlighted one, whose glow has blur 18 and whose border
// is 2.5 wide against 0.8.
TEST(DecorationBlend, EndsExactlyAtTheTargetAndFadesPartsInAndOut) {
    const CardDecoration plain = memberCardDecoration(member(), CardSize::Portrait, {}, look());
    const CardDecoration lit =
        memberCardDecoration(member(), CardSize::Portrait, {.highlighted = true}, look());
    // Both ends are compared with ==, so the blend must hand back the exact decoration, including
    // the absent glow at 0, and not one with an invisible glow left in it.
    EXPECT_EQ(lerpCardDecoration(plain, lit, 0), plain);
    EXPECT_EQ(lerpCardDecoration(plain, lit, 1), lit);
    const CardDecoration half = lerpCardDecoration(plain, lit, 0.5);
    ASSERT_TRUE(half.glow.has_value());  // fading in from none
    // A missing glow counts as blur 0 and alpha 0: halfway to 18 gives 9, and the alpha is half of
    // the target's.
    EXPECT_DOUBLE_EQ(half.glow->blur, 9);
    EXPECT_NEAR(half.glow->color.alphaF(), lit.glow->color.alphaF() / 2, 0.01);
    // The border exists on both sides, so its width is a plain average: (0.8 + 2.5) / 2 = 1.65.
    EXPECT_DOUBLE_EQ(half.border->width, (0.8 + 2.5) / 2);
}

// The ratio is width over height, so 0.5625 is a 9:16 card. List and Editor have no ratio, which
// leaves their height free of their width.
TEST(CardShape, RatiosAndCornersFollowTheSize) {
    EXPECT_EQ(cardAspectRatio(CardSize::Chibi), 1.0);
    EXPECT_EQ(cardAspectRatio(CardSize::TinyRow), 3.2);
    EXPECT_EQ(cardAspectRatio(CardSize::Portrait), 0.5625);
    EXPECT_FALSE(cardAspectRatio(CardSize::List).has_value());
    EXPECT_FALSE(cardAspectRatio(CardSize::Editor).has_value());
    EXPECT_EQ(cardCornerRadius(CardSize::Chibi), 999);
    EXPECT_EQ(cardCornerRadius(CardSize::List), 12);
}

TEST(CardShape, OnlyTallSizesApplyAMask) {
    // Walks the sizes by number, which relies on the values running without gaps from 0 and on
    // Editor being the last. A size added after Editor would not be visited.
    for (int i = 0; i <= int(CardSize::Editor); ++i) {
        const auto size = CardSize(i);
        const bool tall = size == CardSize::Square || size == CardSize::Portrait ||
                          size == CardSize::PortraitLarge;
        EXPECT_EQ(isMaskedCard(CardMask::Hexagon, size), tall) << i;
        EXPECT_FALSE(isMaskedCard(CardMask::None, size)) << i;
    }
}

// The sample colour has a hue of 220 degrees, saturation 0.6 and lightness 0.5. The shine keeps
// the hue and moves the other two to 0.9 and 0.7.
TEST(ShineColour, KeepsTheHueAtSaturationNineAndLightnessSeven) {
    const QColor c = cardShineColor(0xFF3366CCu);
    // The small tolerances absorb the rounding that comes with converting between RGB and HSL.
    EXPECT_NEAR(c.hslHueF(), QColor(0x3366CC).hslHueF(), 0.01);
    EXPECT_NEAR(c.hslSaturationF(), 0.9, 0.01);
    EXPECT_NEAR(c.lightnessF(), 0.7, 0.01);
}

// ---- Status text ----

TEST(StatusText, CollectsWhatAppliesInOrder) {
    graph::Member m = member();
    // With no flags, pronouns or tags the result is empty, with no stray separator.
    EXPECT_EQ(memberCardStatusText({}, m, {}), QString());
    m.pronouns = "she/her";
    graph::TagRecord a;
    a.label = "Host";
    graph::TagRecord b;
    b.label = "Little";
    // The text has its own order: staged comes before archived, although the flags are given with
    // archived first. Tags come last, behind one prefix, in the order they are passed.
    EXPECT_EQ(memberCardStatusText({.fronting = true, .archived = true, .staged = true}, m, {a, b}),
              QStringLiteral("she/her, fronting, staged, archived, tags: Host, Little"));
}

TEST(OtherSystems, CountEveryEntryButTheActiveOne) {
    systems::SystemRegistryEntry one;
    // Filling each id with a different byte makes the two addresses unequal, which is what the
    // comparison with the active address depends on.
    one.address.namespaceId.fill(1);
    systems::SystemRegistryEntry two;
    two.address.namespaceId.fill(2);
    EXPECT_FALSE(hasOtherLoadedSystems({}, std::nullopt));
    // With no active address nothing is left out, so a single entry already counts as another
    // system.
    EXPECT_TRUE(hasOtherLoadedSystems({one}, std::nullopt));
    EXPECT_FALSE(hasOtherLoadedSystems({one}, one.address));
    EXPECT_TRUE(hasOtherLoadedSystems({one, two}, one.address));
}

// ---- The widget ----

class KindCatalogue final : public GeneratedCardCatalogue {
public:
    // Knows a single base. Tests get a kind badge by setting the base to "Reimu", and any other
    // base stands for a member without a generated kind.
    std::optional<graph::SystemKind> generatedKindOf(std::string_view base) const override {
        if (base == "Reimu") return graph::SystemKind::TouhouGen;
        return std::nullopt;
    }
};

// Owns the container and the host window for the widget tests. The container carries the small
// catalogue above in place of the usual one, and it is attached to the host before any card is
// built.
class CardView : public ::testing::Test {
protected:
    CardView()
        : root({generatedCardCatalogueProvider.overrideWithValue(
              std::shared_ptr<const GeneratedCardCatalogue>(std::make_shared<KindCatalogue>()))}) {
        ::tambrel::ui::setContainerOf(&host, &root);
        host.resize(400, 600);
    }
    // Runs before the members are destroyed, so the host is detached while both it and the
    // container still exist.
    ~CardView() override { ::tambrel::ui::setContainerOf(&host, nullptr); }

    // Builds a card as a child of the host, which owns it; a test may still delete it earlier,
    // since a QWidget leaves its parent when destroyed. The default 135 by 240 matches the
    // portrait ratio of 0.5625.
    MemberCardView* show(graph::Member m, CardSize size, MemberCardOptions options = {},
                         QSize at = {135, 240}) {
        auto* card = new MemberCardView(std::move(m), size, std::move(options), &host);
        card->resize(at);
        host.show();
        card->show();
        // Lets the work queued by resizing and showing run, so that tests look at a card that has
        // settled.
        tambrel::testing::drainEvents();
        return card;
    }

    // Declared before host because members are destroyed in reverse order: the host, with the
    // cards it still owns, goes first and the container outlives them.
    state::Container root;
    QWidget host;
};

TEST_F(CardView, EverySizeBuildsItsFaceAndKeepsItsRatio) {
    struct Case {
        CardSize size;
        CardFaceKind face;
    };
    // Lists every size with its face: the three flat ones share Row and the three upright ones
    // share Tall, so a size is a variation of one of four faces.
    const Case cases[] = {{CardSize::Chibi, CardFaceKind::Chibi},
                          {CardSize::TinyRow, CardFaceKind::Row},
                          {CardSize::Row, CardFaceKind::Row},
                          {CardSize::List, CardFaceKind::Row},
                          {CardSize::Square, CardFaceKind::Tall},
                          {CardSize::Portrait, CardFaceKind::Tall},
                          {CardSize::PortraitLarge, CardFaceKind::Tall},
                          {CardSize::Editor, CardFaceKind::Editor}};
    for (const Case& c : cases) {
        MemberCardView* card = show(member(), c.size);
        EXPECT_EQ(card->face()->def().kind, c.face) << int(c.size);
        // The face must cover the card from its top left corner to its full size, with no margin.
        EXPECT_EQ(card->face()->geometry(), QRect(QPoint(0, 0), card->size())) << int(c.size);
        const auto ratio = cardAspectRatio(c.size);
        EXPECT_EQ(card->hasHeightForWidth(), ratio.has_value()) << int(c.size);
        if (ratio) {
            // Height is width divided by ratio, rounded to the nearest pixel: 320 / 0.5625 = 568.9
            // gives 569 for a portrait, and 320 / 3.2 gives 100 for a tiny row.
            EXPECT_EQ(card->heightForWidth(320), int(std::lround(320 / *ratio)));
        }
        EXPECT_EQ(card->accessibleName(), QStringLiteral("Ada"));
        delete card;
    }
}

// Covers the three ways a highlight shows: an outline along a built-in mask, a fill for a custom
// mask, and the usual frame when there is no mask. The masked card's decoration has no border, so
// the highlight cannot come from there.
TEST_F(CardView, AHighlightedMaskedCardIsOutlinedByItsShapeNotAFrame) {
    MemberCardView* masked =
        show(member(CardMask::Star), CardSize::Portrait, {.flags = {.highlighted = true}});
    EXPECT_EQ(masked->highlightKind(), MemberCardView::HighlightKind::MaskOutline);
    EXPECT_FALSE(masked->decoration().border.has_value());
    MemberCardView* custom =
        show(member(CardMask::Custom), CardSize::Portrait, {.flags = {.highlighted = true}});
    EXPECT_EQ(custom->highlightKind(), MemberCardView::HighlightKind::CustomMaskFill);
    MemberCardView* plain = show(member(), CardSize::Portrait, {.flags = {.highlighted = true}});
    EXPECT_EQ(plain->highlightKind(), MemberCardView::HighlightKind::Frame);
}

TEST_F(CardView, BadgesSitInTheCornersAndInsideAMask) {
    graph::Member m = member(CardMask::None, true);
    // This base is known to the fixture's catalogue, so the card gets a kind badge next to the
    // shine marker that the shiny flag brings.
    m.base = "Reimu";
    MemberCardView* plain = show(m, CardSize::Portrait, {.badgeInset = 26});
    ASSERT_NE(plain->shineMarker(), nullptr);
    ASSERT_NE(plain->kindBadge(), nullptr);
    EXPECT_EQ(plain->shineMarker()->pos(), QPoint(4, 4));
    // The badge lands at x = 86, counted back from the right edge of the 135 wide card. The inset
    // shifts only this side: the shine marker stays at (4, 4).
    EXPECT_EQ(plain->kindBadge()->pos(), QPoint(135 - 30 - 19, 4));
    m.cardMask = CardMask::Star;
    MemberCardView* star = show(m, CardSize::Portrait);
    // The expected point is computed by the same placement function for the same card size, so
    // this ties the widget to that function. It is rounded to whole pixels because a widget's
    // position is an integer point.
    const QPointF shineAt =
        cardStatusBadgeOrigin(CardMask::Star, {135, 240}, {{14, 14}, 0, false, 4, 4});
    EXPECT_EQ(star->shineMarker()->pos(), shineAt.toPoint());
    EXPECT_GT(star->kindBadge()->pos().y(), 4);  // walked inwards
}

// The card as it is painted, alone on a transparent picture of its own size.
QImage paintedCard(MemberCardView& card) {
    QImage out(card.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    // Leaves out the DrawWindowBackground flag that render() sets by default. With it, the
    // background could fill the pixels that must stay transparent for the alpha checks.
    card.render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
    // The painter must let go of the image before it is returned, as an image should not be moved
    // or copied while it is being painted on.
    p.end();
    return out;
}

TEST_F(CardView, APlainCardIsPaintedInsideItsRoundedCornersOnly) {
    MemberCardView* card = show(member(), CardSize::Portrait);
    const QImage painted = paintedCard(*card);
    // The last pixels of a 135 by 240 card are 134 and 239. The points (2, 1) and (1, 2) lie a
    // little inside the corner, so a card with only its very corner pixel missing would fail.
    for (const QPoint corner : {QPoint(0, 0), QPoint(134, 0), QPoint(0, 239), QPoint(134, 239),
                                QPoint(2, 1), QPoint(1, 2)})
        EXPECT_EQ(qAlpha(painted.pixel(corner)), 0) << corner.x() << "," << corner.y();
    // The face's picture fills the rest, up to the edges between the corners.
    for (const QPoint inside : {QPoint(67, 60), QPoint(67, 1), QPoint(1, 120), QPoint(133, 120)})
        EXPECT_EQ(qAlpha(painted.pixel(inside)), 255) << inside.x() << "," << inside.y();
}

TEST_F(CardView, AMaskedCardShowsItsPictureOnlyInsideTheOutline) {
    // The upper part: the name and tags below are cut by the card's corners only.
    for (const CardMask mask :
         {CardMask::Oval, CardMask::Arch, CardMask::Hexagon, CardMask::Star, CardMask::Notched}) {
        MemberCardView* card = show(member(mask), CardSize::Portrait);
        const QImage painted = paintedCard(*card);
        // The outline is built for the same size as the painted card, so path coordinates and
        // pixel coordinates match one to one. Each mask in the list must have a path, since the
        // result is dereferenced unchecked.
        const QPainterPath outline = *cardMaskPath(mask, QSizeF(135, 240));
        int outside = 0;
        int inside = 0;
        for (int y = 2; y < 110; y += 3) {
            for (int x = 2; x < 133; x += 3) {
                // A box reaching 1.5 pixels beyond the sampled pixel on each side: for x = 2 it
                // spans 0.5 to 4.5. Samples whose box straddles the outline meet neither condition
                // and are skipped, because smoothed edge pixels are partly covered.
                const QRectF around(x - 1.5, y - 1.5, 4, 4);
                if (!outline.intersects(around)) {
                    ++outside;
                    EXPECT_EQ(qAlpha(painted.pixel(x, y)), 0) << int(mask) << " " << x << "," << y;
                } else if (outline.contains(around)) {
                    // The initial's tint is light, not opaque.
                    ++inside;
                    EXPECT_GT(qAlpha(painted.pixel(x, y)), 32) << int(mask) << " " << x << "," << y;
                }
            }
        }
        // Without these counts the test would also pass if no sample had been classified at all.
        EXPECT_GT(outside, 0) << int(mask);
        EXPECT_GT(inside, 0) << int(mask);
        delete card;
    }
}

TEST_F(CardView, ChibiAndEditorCardsHaveNoKindBadgeAndEditorNoShine) {
    // Shiny and with a known base, so a badge or marker that is absent below is absent because of
    // the size and not for lack of a reason to show it.
    graph::Member m = member(CardMask::None, true);
    m.base = "Reimu";
    MemberCardView* chibi = show(m, CardSize::Chibi, {}, {56, 56});
    EXPECT_EQ(chibi->kindBadge(), nullptr);
    EXPECT_FALSE(chibi->decoration().border.has_value());
    MemberCardView* editor = show(m, CardSize::Editor, {}, {360, 480});
    EXPECT_EQ(editor->kindBadge(), nullptr);
    EXPECT_EQ(editor->shineMarker(), nullptr);
    // The opposite check: a portrait can carry the badge, but the catalogue knows no kind for this
    // base.
    m.base = "Nobody";
    EXPECT_EQ(show(m, CardSize::Portrait)->kindBadge(), nullptr);
}

TEST_F(CardView, AChangedStateGlidesToItsNewBoxUnlessAnimationsAreOff) {
    MemberCardView* card = show(member(), CardSize::Portrait);
    const CardDecoration before = card->shownDecoration();
    card->setOptions({.flags = {.highlighted = true}});
    EXPECT_TRUE(card->isDecorationMoving());
    // No events have run since setOptions, so the card must still show the old box although its
    // target has already changed.
    EXPECT_EQ(card->shownDecoration(), before);
    // Returns as soon as the movement ends; the 5000 milliseconds are only the upper limit on a
    // slow machine.
    EXPECT_TRUE(QTest::qWaitFor([card] { return !card->isDecorationMoving(); }, 5000));
    EXPECT_EQ(card->shownDecoration(), card->decoration());
    widgets::lookNotifier().setReducedMotion(true);
    card->setOptions({});
    // Reduced motion is set on a shared notifier, so it is switched back at once for the tests
    // that follow. The checks below still hold, because setOptions has already jumped to the new
    // box.
    widgets::lookNotifier().setReducedMotion(false);
    EXPECT_FALSE(card->isDecorationMoving());
    EXPECT_EQ(card->shownDecoration(), card->decoration());
}

TEST_F(CardView, AnArchivedCardIsFadedButStillOpens) {
    int opened = 0;
    MemberCardView* card = show(member(), CardSize::Portrait,
                                {.flags = {.archived = true}, .onOpen = [&] { ++opened; }});
    EXPECT_DOUBLE_EQ(card->drawnOpacity(), 0.45);
    // No onToggleFront is given, so a second tap has no meaning to wait for, and the card opens
    // within the click itself.
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(40, 40));
    EXPECT_EQ(opened, 1);
}

TEST_F(CardView, ADoubleTapTogglesTheFrontInsteadOfOpening) {
    int opened = 0;
    int toggled = 0;
    MemberCardView* card = show(member(), CardSize::Portrait,
                                {.onOpen = [&] { ++opened; }, .onToggleFront = [&] { ++toggled; }});
    // What the platform sends for a double click: press, release, double click, release.
    QTest::mousePress(card, Qt::LeftButton, {}, QPoint(40, 40));
    QTest::mouseRelease(card, Qt::LeftButton, {}, QPoint(40, 40));
    // With a toggle action present, the first release does not open the card but holds the tap
    // back, since a double click may follow.
    EXPECT_TRUE(card->isTapPending());
    QTest::mouseDClick(card, Qt::LeftButton, {}, QPoint(40, 40));
    // This release belongs to the double click and must not start another pending tap.
    QTest::mouseRelease(card, Qt::LeftButton, {}, QPoint(40, 40));
    tambrel::testing::drainEvents();
    EXPECT_EQ(toggled, 1);
    EXPECT_FALSE(card->isTapPending());
    // The held tap was dropped, not merely delayed: nothing is pending any more and the open
    // action has not run.
    EXPECT_EQ(opened, 0);
}

TEST_F(CardView, TheLongPressRunsMoreActionsEvenWithNoOtherSystem) {
    int more = 0;
    MemberCardView* card =
        show(member(), CardSize::Portrait, {.onMoreActions = [&] { ++more; }, .allowClone = true});
    EXPECT_TRUE(card->offersLongPress());
    // Called directly, so the test does not have to hold the button down for the length of a real
    // press.
    card->longPress();
    tambrel::testing::drainEvents();
    EXPECT_EQ(more, 1);
    // Permission to clone is not enough by itself: the fixture has no other system loaded, so
    // without onMoreActions a long press would have nothing to offer.
    MemberCardView* bare = show(member(), CardSize::Portrait, {.allowClone = true});
    EXPECT_FALSE(bare->offersLongPress());
}

TEST_F(CardView, OffersItsActionsToAssistiveTechnologyInOrder) {
    int toggled = 0;
    int pinned = 0;
    MemberCardView* card = show(member(), CardSize::Portrait,
                                {.flags = {.fronting = true},
                                 .onToggleFront = [&] { ++toggled; },
                                 .allowClone = true,
                                 .extraActions = {{QStringLiteral("Pin"), [&] { ++pinned; }}}});
    // The toggle's label carries the current state, and the card's own actions come before the
    // extra ones. Cloning is allowed but not listed, as there is no other system to clone to.
    EXPECT_EQ(card->accessibilityActionLabels(),
              (QStringList{QStringLiteral("Toggle front (fronting)"), QStringLiteral("Pin")}));
    EXPECT_EQ(card->accessibleDescription(), QStringLiteral("fronting"));
    EXPECT_TRUE(card->triggerAccessibilityAction(QStringLiteral("Pin")));
    EXPECT_TRUE(card->triggerAccessibilityAction(QStringLiteral("Toggle front (fronting)")));
    // Actions are found by their label, and one that is not on offer is refused with false instead
    // of being run.
    EXPECT_FALSE(card->triggerAccessibilityAction(QStringLiteral("Clone to side-system")));
    EXPECT_EQ(pinned, 1);
    EXPECT_EQ(toggled, 1);
    // An editor card exposes no actions even when it is given a callback.
    EXPECT_TRUE(show(member(), CardSize::Editor, {.onToggleFront = [] {}})
                    ->accessibilityActionLabels()
                    .isEmpty());
}

TEST_F(CardView, IsOneAccessibleButtonWithOpenMoreActionsAndItsOwnActions) {
    int opened = 0;
    int more = 0;
    MemberCardView* card = show(
        member(), CardSize::Portrait,
        {.onOpen = [&] { ++opened; }, .onToggleFront = [] {}, .onMoreActions = [&] { ++more; }});
    // Qt caches this interface and keeps ownership of it, so the test must not delete it.
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(card);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->role(), QAccessible::Button);
    EXPECT_EQ(node->text(QAccessible::Name), QStringLiteral("Ada"));
    QAccessibleActionInterface* actions = node->actionInterface();
    ASSERT_NE(actions, nullptr);
    // Open and more actions appear under Qt's standard names, which assistive tools recognise,
    // followed by the card's own actions by label. The card is not fronting here, so the toggle's
    // label has no suffix.
    EXPECT_EQ(actions->actionNames(), (QStringList{QAccessibleActionInterface::pressAction(),
                                                   QAccessibleActionInterface::showMenuAction(),
                                                   QStringLiteral("Toggle front")}));
    EXPECT_EQ(actions->localizedActionDescription(QAccessibleActionInterface::pressAction()),
              QStringLiteral("open"));
    actions->doAction(QAccessibleActionInterface::pressAction());
    actions->doAction(QAccessibleActionInterface::showMenuAction());
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(more, 1);
    MemberCardView* editor = show(member(), CardSize::Editor, {.onOpen = [] {}});
    EXPECT_TRUE(
        QAccessible::queryAccessibleInterface(editor)->actionInterface()->actionNames().isEmpty());
}


// ---- The glow's shared blur ----

// A glowing card drawn after another card in its window takes that card's blur only where both
// glows blur the same outline: each draws as it does alone. The other card differs from it by
// one thing that alters the glow, or by its colour only (the blur is shared, the tint is not).
struct GlowShareCase {
    const char* name;
    CardSize otherSize;
    // Applied as a fixed size whatever the card size is, so a chibi can be given the portrait's
    // 160 by 284 and differ in its corners while the rectangle stays the same.
    QSize otherFixed;
    bool otherFronting;
    bool otherShiny;
    shell::Argb otherColor;
};

class GlowShare : public ::testing::TestWithParam<GlowShareCase> {};

// The state goes in at construction and not through setOptions, which could start a glide and make
// the picture depend on when it is taken. The window owns the card.
MemberCardView* glowingCard(QWidget* window, CardSize size, QSize fixed, bool fronting,
                            bool shiny, shell::Argb color) {
    graph::Member m = member(CardMask::None, shiny);
    m.color = color;
    MemberCardOptions options;
    options.flags.fronting = fronting;
    auto* card = new MemberCardView(std::move(m), size, std::move(options), window);
    card->setFixedSize(fixed);
    return card;
}

// Renders the widget with the default flags onto white, so translucent parts mix with a known
// background and two pictures can be compared pixel by pixel.
QImage drawn(QWidget* card) {
    QImage image(card->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    card->render(&image);
    return image;
}

constexpr QSize kGlowCardSize{160, 284};
constexpr shell::Argb kGlowColor = 0xFF3366CCu;

TEST_P(GlowShare, EachCardDrawsAsItDoesAlone) {
    const GlowShareCase& c = GetParam();
    // A window of its own, so the reference picture is drawn with no other card around whose blur
    // it could take.
    QWidget alone;
    const QImage expected = drawn(
        glowingCard(&alone, CardSize::Portrait, kGlowCardSize, true, false, kGlowColor));
    QWidget together;
    MemberCardView* other = glowingCard(&together, c.otherSize, c.otherFixed, c.otherFronting,
                                        c.otherShiny, c.otherColor);
    // Without a glow on the other card there would be nothing to share, and the comparison would
    // prove nothing.
    ASSERT_TRUE(other->shownDecoration().glow.has_value());
    (void)drawn(other);
    // Built only after the other card has been drawn, so that card's blur already exists in this
    // window when this one is painted.
    MemberCardView* card =
        glowingCard(&together, CardSize::Portrait, kGlowCardSize, true, false, kGlowColor);
    EXPECT_TRUE(drawn(card) == expected);
    // And the other way round: the first card drawn is not changed by what came after.
    QWidget otherAlone;
    const QImage otherExpected = drawn(glowingCard(&otherAlone, c.otherSize, c.otherFixed,
                                                   c.otherFronting, c.otherShiny, c.otherColor));
    // Draws the other card a second time, now that the later card has been painted, and compares
    // it with its own picture from a separate window.
    EXPECT_TRUE(drawn(other) == otherExpected);
}

// The first two rows have equal outlines, with the same and with a different tint; the last
// narrows the other card from 160 to 150 pixels at the same height. In every row the picture must
// match the card drawn alone, whether or not a blur was shared.
INSTANTIATE_TEST_SUITE_P(
    Cases, GlowShare,
    ::testing::Values(
        GlowShareCase{"same card", CardSize::Portrait, kGlowCardSize, true, false, kGlowColor},
        GlowShareCase{"other colour", CardSize::Portrait, kGlowCardSize, true, false,
                      0xFFCC3344u},
        GlowShareCase{"other corners", CardSize::Chibi, kGlowCardSize, true, false, kGlowColor},
        GlowShareCase{"other blur", CardSize::Portrait, kGlowCardSize, false, true, kGlowColor},
        GlowShareCase{"other width", CardSize::Portrait, QSize(150, 284), true, false,
                      kGlowColor}),
    testing::ByCaseName());

}  // namespace
}  // namespace tambrel::deck::ui

#include "deck/ui/card_faces.h"

#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QHash>
#include <QtCore/QTemporaryDir>
#include <QtGui/QFontInfo>
#include <QtGui/QPainter>
#include <QtTest/QSignalSpy>
#include <typeinfo>

#include "core/ui/container_lookup.h"
#include "deck/ui/card_art_painters.h"
#include "deck/ui/card_mask_clip.h"
#include "deck/ui/card_mask_path.h"
#include "devmode/synth/catalogue.h"
#include "images/image_store_providers.h"
#include "images/ui/member_avatar.h"
#include "shell/theme_data.h"
#include "shell/theme_editor.h"
#include "shell/theme_look.h"
#include "testing/canned_http_server.h"
#include "testing/case_name.h"
#include "testing/run_task.h"
#include "widgets/look.h"
#include "widgets/rarity_visuals.h"

namespace tambrel::deck::ui {
namespace {

using graph::CardMask;

TEST(FaceChoice, EachSizeGetsItsFace) {
    struct Case {
        CardSize size;
        CardFaceDef def;
    };
    const Case cases[] = {
        {CardSize::Editor, {CardFaceKind::Editor, false, false, false}},
        {CardSize::Square, {CardFaceKind::Tall, false, false, true}},
        {CardSize::Portrait, {CardFaceKind::Tall, true, false, true}},
        {CardSize::PortraitLarge, {CardFaceKind::Tall, true, false, true}},
        {CardSize::TinyRow, {CardFaceKind::Row, false, false, true}},
        {CardSize::Row, {CardFaceKind::Row, false, true, true}},
        {CardSize::List, {CardFaceKind::Row, false, true, false}},
        {CardSize::Chibi, {CardFaceKind::Chibi, false, false, false}},
    };
    for (const Case& c : cases) EXPECT_EQ(cardFaceDef(c.size), c.def) << int(c.size);
}

struct BandCase {
    const char* name;
    double width;
    int limit;
    bool large;
    int allowance;
    double itemWidth;
};

class InfoBand : public ::testing::TestWithParam<BandCase> {};

TEST_P(InfoBand, ScalesWithTheWidth) {
    const BandCase& c = GetParam();
    const InfoBandMetrics m = infoBandMetrics(c.width, c.limit);
    EXPECT_EQ(m.large, c.large);
    EXPECT_EQ(m.nameSize, c.large ? 15 : 12);
    EXPECT_EQ(m.inset, c.large ? 12 : 8);
    EXPECT_EQ(m.tagAllowance, c.allowance);
    EXPECT_EQ(m.tagItemWidth, c.itemWidth);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InfoBand,
    ::testing::Values(BandCase{"120 shows no tags", 120, 20, false, 0, 76},
                      BandCase{"121 shows one", 121, 20, false, 1, 76},
                      BandCase{"140 is still small", 140, 20, false, 1, 76},
                      BandCase{"141 is large", 141, 20, true, 1, 76},
                      BandCase{"160 still one", 160, 20, true, 1, 76},
                      BandCase{"161 shows twenty wide chips", 161, 20, true, 20, 104},
                      BandCase{"the system limit caps it", 200, 3, true, 3, 104},
                      BandCase{"a negative limit shows none", 200, -1, true, 0, 104}),
    testing::ByCaseName());

TEST(Initials, FirstLetterOfTheTrimmedNameElseAQuestionMark) {
    EXPECT_EQ(cardInitial("  ada"), QStringLiteral("A"));
    EXPECT_EQ(cardInitial("élan"), QStringLiteral("É"));
    EXPECT_EQ(cardInitial("   "), QStringLiteral("?"));
    EXPECT_EQ(cardInitial(""), QStringLiteral("?"));
}

TEST(CardTextLines, ElidesTheLastAllowedLine) {
    CardText text(QStringLiteral("a rather long name that cannot fit in two short lines at all"),
                  {.size = 12, .maxLines = 2});
    const QStringList lines = text.linesAt(60);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.last().endsWith(QChar(0x2026)));
    EXPECT_EQ(CardText(QStringLiteral("Ada"), {.maxLines = 2}).linesAt(200).size(), 1);
}

// A face laid out at `size` (a hidden widget hears of its size only when shown).
std::unique_ptr<CardFace> face(CardSize cardSize, CardFaceInputs in, QSize size) {
    std::unique_ptr<CardFace> f(memberCardFace(cardSize, std::move(in), nullptr));
    f->resize(size);
    f->show();
    return f;
}

CardFaceInputs inputs(CardMask mask = CardMask::None, bool fronting = false, int tags = 0) {
    CardFaceInputs in;
    in.member.id = "m1";
    in.member.name = "Ada";
    in.member.pronouns = "she/her";
    in.member.cardMask = mask;
    in.color = Qt::blue;
    in.fronting = fronting;
    in.tagDisplayLimit = 20;
    for (int i = 0; i < tags; ++i) {
        graph::TagRecord t;
        t.id = "t" + std::to_string(i);
        t.label = "tag " + std::to_string(i);
        in.tags.push_back(t);
    }
    return in;
}

TEST(TallFace, ShowsAsManyTagsAsTheWidthAllows) {
    const auto narrow = face(CardSize::Portrait, inputs(CardMask::None, false, 3), {120, 213});
    EXPECT_TRUE(narrow->shownTagLabels().empty());
    const auto mid = face(CardSize::Portrait, inputs(CardMask::None, false, 3), {150, 267});
    EXPECT_EQ(mid->shownTagLabels(), std::vector<std::string>{"tag 0"});
    const auto wide = face(CardSize::Portrait, inputs(CardMask::None, false, 3), {200, 356});
    EXPECT_EQ(wide->shownTagLabels().size(), 3u);
    EXPECT_EQ(wide->nameText()->style().size, 15);
}

// The name over the picture is outlined for contrast; its emoji keep their own look.
TEST(TallFace, TheNamesEmojiTakeNoOutline) {
    CardFaceInputs in = inputs();
    in.member.name = "Ada \U0001F308";
    const auto tall = face(CardSize::Portrait, std::move(in), {150, 267});
    const auto runs = tall->nameText()->runsAt(tall->nameText()->width());
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_TRUE(runs[0].shadowed);
    EXPECT_TRUE(runs[1].isEmoji);
    EXPECT_FALSE(runs[1].shadowed);
}

TEST(TallFace, TheFrontingMarkerStaysInsideAMask) {
    const auto plain = face(CardSize::Portrait, inputs(CardMask::None, true), {135, 240});
    ASSERT_NE(plain->frontingMarker(), nullptr);
    EXPECT_EQ(plain->frontingMarker()->pos(), QPoint(135 - 20, 10));
    const auto star = face(CardSize::Portrait, inputs(CardMask::Star, true), {135, 240});
    const QPointF expected =
        cardStatusBadgeOrigin(CardMask::Star, {135, 240}, {{10, 10}, 4, true, 10, 10});
    EXPECT_EQ(star->frontingMarker()->pos(), expected.toPoint());
}

TEST(TallFace, OnlyAMaskedPictureIsCut) {
    std::unique_ptr<CardFace> plain(memberCardFace(CardSize::Square, inputs(), nullptr));
    const auto* plainPicture = static_cast<CardImageView*>(plain->picture());
    EXPECT_FALSE(plainPicture->clip().path);
    EXPECT_FALSE(plainPicture->clip().picture);
    std::unique_ptr<CardFace> oval(
        memberCardFace(CardSize::Square, inputs(CardMask::Oval), nullptr));
    const auto* ovalPicture = static_cast<CardImageView*>(oval->picture());
    ASSERT_TRUE(ovalPicture->clip().path);
    EXPECT_TRUE(ovalPicture->clip().path(QSizeF(10, 10)).has_value());
}

TEST(TallFace, ACustomMaskCutsByItsPictureOnceOneArrives) {
    std::unique_ptr<CardFace> custom(
        memberCardFace(CardSize::Portrait, inputs(CardMask::Custom), nullptr));
    const auto* picture = static_cast<CardImageView*>(custom->picture());
    EXPECT_FALSE(picture->clip().picture);  // unmasked until the picture is there
    custom->setMaskPicture(std::make_shared<const QImage>(4, 4, QImage::Format_ARGB32));
    EXPECT_TRUE(picture->clip().picture);
}

// A member generated from a catalogue character shows that character's rarity even when its
// record carries none; the record's own rarity wins; a person's card has none.
TEST(CardRarity, ComesFromTheRecordElseTheCatalogueCharacter) {
    graph::Member m;
    EXPECT_EQ(rarityForCard(m), std::nullopt);
    m.base = "Lantern Warden";
    EXPECT_EQ(rarityForCard(m), graph::Rarity::Mythic);
    const synth::GameCharacterCard& character = synth::gameCharacterCards().front();
    m.base = std::string(character.name);
    EXPECT_EQ(rarityForCard(m), character.rarity);
    m.rarity = graph::Rarity::Ultra;
    EXPECT_EQ(rarityForCard(m), graph::Rarity::Ultra);
    m.base = "Nobody from the catalogue";
    m.rarity.reset();
    EXPECT_EQ(rarityForCard(m), std::nullopt);
}

CardFaceInputs generated(graph::Rarity rarity) {
    CardFaceInputs in = inputs();
    in.member.base = "Aster Ashgrove";
    in.member.rarity = rarity;
    return in;
}

// The sparkles of a rare generated character drift over its picture, under its name and
// stars, on tall and row faces alike; common to rare cards and people's own cards keep still.
TEST(CardRarity, RareGeneratedCardsSparkleUnderTheirName) {
    const struct {
        CardSize size;
        QSize box;
    } faces[] = {{CardSize::Portrait, {150, 267}},
                 {CardSize::Square, {150, 150}},
                 {CardSize::Row, {260, 100}}};
    for (const auto& f : faces) {
        const auto mythic = face(f.size, generated(graph::Rarity::Mythic), f.box);
        auto* sparkles = qobject_cast<widgets::RaritySparkleOverlay*>(mythic->raritySparkles());
        ASSERT_NE(sparkles, nullptr) << int(f.size);
        EXPECT_EQ(sparkles->parentWidget(), mythic->picture());
        EXPECT_EQ(sparkles->geometry(), mythic->picture()->rect());
        EXPECT_EQ(sparkles->sparkles().count, 40);
        EXPECT_EQ(sparkles->sparkles().seed, widgets::raritySeed("m1"));
        EXPECT_EQ(sparkles->sparkles().baseColor, QColor(Qt::blue));
        EXPECT_TRUE(sparkles->running());
        // The name and the stars are the picture's later siblings: drawn over the sparkles.
        const QObjectList& children = mythic->children();
        EXPECT_LT(children.indexOf(mythic->picture()), children.indexOf(mythic->nameText()));
        EXPECT_LT(children.indexOf(mythic->picture()), children.indexOf(mythic->rarityStars()));
        const auto epic = face(f.size, generated(graph::Rarity::Epic), f.box);
        ASSERT_NE(epic->raritySparkles(), nullptr);
        EXPECT_FALSE(
            static_cast<widgets::RaritySparkleOverlay*>(epic->raritySparkles())->sparkles().ultra);
        EXPECT_EQ(face(f.size, generated(graph::Rarity::Rare), f.box)->raritySparkles(), nullptr);
    }
    // On a star-masked card they stay inside the star; a custom mask's shape is not known
    // beforehand, so its card keeps still.
    CardFaceInputs starred = generated(graph::Rarity::Mythic);
    starred.member.cardMask = CardMask::Star;
    const auto star = face(CardSize::Portrait, std::move(starred), {150, 267});
    ASSERT_NE(star->raritySparkles(), nullptr);
    const QRegion inside = star->raritySparkles()->mask();
    EXPECT_FALSE(inside.isEmpty());
    EXPECT_FALSE(inside.contains(QPoint(2, 2)));
    EXPECT_TRUE(inside.contains(QPoint(75, 140)));
    CardFaceInputs custom = generated(graph::Rarity::Mythic);
    custom.member.cardMask = CardMask::Custom;
    EXPECT_EQ(face(CardSize::Portrait, std::move(custom), {150, 267})->raritySparkles(), nullptr);

    CardFaceInputs person = inputs();
    person.member.rarity = graph::Rarity::Mythic;
    const auto own = face(CardSize::Portrait, std::move(person), {150, 267});
    EXPECT_NE(own->rarityStars(), nullptr);
    EXPECT_EQ(own->raritySparkles(), nullptr);
}

TEST(RowFace, ListCardsShowPronounsButNoTagsAndTinyRowsNeither) {
    const auto row = face(CardSize::Row, inputs(CardMask::None, false, 2), {260, 100});
    EXPECT_NE(row->pronounText(), nullptr);
    EXPECT_EQ(row->shownTagLabels().size(), 2u);
    const auto list = face(CardSize::List, inputs(CardMask::None, false, 2), {320, 64});
    EXPECT_NE(list->pronounText(), nullptr);
    EXPECT_TRUE(list->shownTagLabels().empty());
    std::unique_ptr<CardFace> tiny(
        memberCardFace(CardSize::TinyRow, inputs(CardMask::None, false, 2), nullptr));
    EXPECT_EQ(tiny->pronounText(), nullptr);
    EXPECT_TRUE(tiny->shownTagLabels().empty());
}

// The picture view alone, as it paints over the card surface of the current look.
QImage pictureOver(const QWidget* picture, const QColor& surface) {
    QImage image(picture->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(surface);
    const_cast<QWidget*>(picture)->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// The most common colour of `area` and the pixel that stands out from it most, as a ratio.
double inkContrast(const QImage& image, const QRect& area) {
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) ++counts[image.pixel(x, y) | 0xFF000000u];
    QRgb background = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    double best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, shell::contrastRatio(it.key(), background));
    return best;
}

// The box of the pixels that differ from the fill of the picture (the stripe left out).
QRect letterBox(const QImage& image) {
    const QRgb fill = image.pixel(image.width() - 4, 4);
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 4; x < image.width(); ++x)
            if (shell::contrastRatio(image.pixel(x, y) | 0xFF000000u, fill | 0xFF000000u) > 1.2)
                box |= QRect(x, y, 1, 1);
    return box;
}

class InLook : public ::testing::Test {
protected:
    void use(shell::ThemeSlot slot) {
        widgets::setCurrentThemeData(shell::themeDataForLook(shell::basePaletteFor(slot)));
    }
    void TearDown() override { use(shell::ThemeSlot::Light); }
};

// A card without a picture shows its initial in its colour on a pale fill of it: a light colour
// on a light card (or a dark one on a dark card) still gives a letter that stands out at 3:1.
TEST_F(InLook, TheInitialStandsOutFromItsCardInEveryColour) {
    const shell::ThemeSlot looks[] = {shell::ThemeSlot::Light, shell::ThemeSlot::Dark,
                                      shell::ThemeSlot::HighContrastDark};
    const QColor colours[] = {QColor(QRgb(0xFFF59D)), QColor(QRgb(0xFFFFFF)),
                              QColor(QRgb(0xE8D9C0)), QColor(QRgb(0xD2B48C)),
                              QColor(QRgb(0x1A237E)), QColor(QRgb(0x000000)),
                              QColor(QRgb(0x2196F3))};
    for (const shell::ThemeSlot slot : looks) {
        use(slot);
        const QColor surface = widgets::toQColor(widgets::currentThemeLook().surface);
        for (const QColor& colour : colours) {
            CardFaceInputs in = inputs();
            in.color = colour;
            const auto tall = face(CardSize::Square, std::move(in), {130, 130});
            const QImage image = pictureOver(tall->picture(), surface);
            // The upper part of the picture: the letter, and none of the text below it.
            EXPECT_GE(inkContrast(image, QRect(14, 14, 102, 40)), 3.0)
                << int(slot) << " " << colour.name().toStdString();
        }
    }
}

// The name, the pronouns and the tags lie below the initial, never on it, however small the
// card.
TEST_F(InLook, TheTextOfASmallCardKeepsOffItsInitial) {
    const QSize sizes[] = {{100, 100}, {130, 130}, {120, 213}, {200, 200}};
    for (const QSize size : sizes) {
        CardFaceInputs in = inputs(CardMask::None, false, 2);
        in.member.name = "Ada Lovelace of the long name";
        in.color = QColor(QRgb(0x2196F3));
        const auto tall = face(CardSize::Square, std::move(in), size);
        // The letter alone: the shading darkens the edges and the bottom, not the letter's place.
        static_cast<CardImageView*>(tall->picture())->setShading(0, 0);
        const QImage image =
            pictureOver(tall->picture(), widgets::toQColor(widgets::currentThemeLook().surface));
        const QRect letter = letterBox(image);
        ASSERT_FALSE(letter.isEmpty()) << size.width();
        EXPECT_FALSE(letter.intersects(tall->nameText()->geometry()))
            << size.width() << "x" << size.height();
        ASSERT_NE(tall->pronounText(), nullptr);
        EXPECT_FALSE(letter.intersects(tall->pronounText()->geometry())) << size.width();
    }
}

// Pronouns are read, not glanced at: on the smallest cards too they are at least the look's
// smallest body text.
TEST_F(InLook, PronounsAreNeverSmallerThanTheSmallestBodyText) {
    const double smallest = widgets::currentThemeData().text.style(shell::TextRole::BodySmall).size;
    struct Case {
        CardSize size;
        QSize at;
    };
    const Case cases[] = {{CardSize::Square, {100, 100}},
                          {CardSize::Portrait, {120, 213}},
                          {CardSize::Portrait, {200, 356}},
                          {CardSize::Row, {260, 100}},
                          {CardSize::List, {320, 64}}};
    for (const Case& c : cases) {
        const auto f = face(c.size, inputs(), c.at);
        ASSERT_NE(f->pronounText(), nullptr);
        EXPECT_GE(f->pronounText()->style().size, smallest) << c.at.width();
        EXPECT_GE(QFontInfo(f->pronounText()->textFont()).pixelSize(), int(smallest));
    }
}

TEST(RowFace, ThePictureIsASquareBesideTheStripe) {
    const auto row = face(CardSize::Row, inputs(CardMask::None, true), {260, 100});
    EXPECT_EQ(row->picture()->geometry(), QRect(2, 0, 100, 100));
    EXPECT_EQ(row->frontingMarker()->pos(), QPoint(100 - 16, 6));
}

TEST(CardPicture, TheCropCoversTheCardKeepingTheUpperPart) {
    // A square picture on a tall card: full height, a centred slice of the width.
    EXPECT_EQ(cardPictureCrop({400, 400}, {100, 200}), QRectF(100, 0, 200, 400));
    // A wide card on a tall picture: full width, the top at 0.45 of the spare height.
    EXPECT_EQ(cardPictureCrop({300, 600}, {300, 100}), QRectF(0, 225, 300, 100));
}

TEST(CardPicture, DecodesWithinItsBoundsKeepingTheAspect) {
    QImage image(800, 400, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    EXPECT_EQ(decodeCardPicture(out.toStdString(), 200).size(), QSize(200, 100));
    EXPECT_EQ(decodeCardPicture(out.toStdString(), 1000).size(), QSize(800, 400));
    EXPECT_TRUE(decodeCardPicture("nope", 200).isNull());
}

// The deck's painters go to the container they are given; one made beside it keeps the built-in
// figure, so two containers in one process never draw with each other's art.
TEST(PaintedCharacterArt, ReachesOnlyTheContainerItIsGivenTo) {
    state::Container painted({paintedCharacterArtOverride()});
    state::Container plain;
    const std::shared_ptr<const images::ui::CharacterArt> given =
        painted.read(images::ui::characterArtProvider);
    const std::shared_ptr<const images::ui::CharacterArt> builtIn =
        plain.read(images::ui::characterArtProvider);
    ASSERT_NE(given, nullptr);
    ASSERT_NE(builtIn, nullptr);
    EXPECT_NE(typeid(*given), typeid(images::ui::CharacterArt));
    EXPECT_EQ(typeid(*builtIn), typeid(images::ui::CharacterArt));
}

class CardPictureView : public ::testing::Test {
protected:
    CardPictureView()
        : images(std::make_shared<images::ImageAssetStoreRegistry>(dir.path())),
          root({images::imageStoreRegistryProvider.overrideWithValue(images)}) {
        ::tambrel::ui::setContainerOf(&host, &root);
    }
    ~CardPictureView() override { ::tambrel::ui::setContainerOf(&host, nullptr); }

    void store(const std::string& id, images::ImageRole role, QColor color) {
        images::ImageAsset a;
        a.id = id;
        a.ownerType = "member";
        a.ownerId = "m1";
        a.role = role;
        a.format = images::ImageFormat::Png;
        a.createdAt = images::ImageDateTime::fromParts(2024, 1, 1);
        a.isPrimary = true;
        QImage image(40, 40, QImage::Format_ARGB32);
        image.fill(color);
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        tambrel::testing::runTask(images->defaultStore()->putAsset(a, out.toStdString()));
    }
    CardImageView* show(bool cardRole, std::string avatarUrl = "http://127.0.0.1:9/never.png",
                        std::optional<std::string> cardArtUrl = std::nullopt) {
        graph::Member m;
        m.id = "m1";
        m.name = "Ada";
        m.avatarUrl = std::move(avatarUrl);
        m.cardArtUrl = std::move(cardArtUrl);
        auto* view = new CardImageView(m, Qt::blue, false, false, cardRole, &host);
        view->resize(60, 100);
        QSignalSpy resolved(view, &CardImageView::pictureResolved);
        host.show();
        view->show();
        // A picture already at hand resolves within show() itself.
        if (resolved.isEmpty()) {
            EXPECT_TRUE(resolved.wait(10000));
        }
        return view;
    }

    // The host's views draw characters with the deck's painters, as the application's do.
    void usePaintedArt() {
        painted = std::make_unique<state::Container>(
            root, std::vector<state::Override>{paintedCharacterArtOverride()});
        ::tambrel::ui::setContainerOf(&host, painted.get());
    }

    QTemporaryDir dir;
    std::shared_ptr<images::ImageAssetStoreRegistry> images;
    state::Container root;
    std::unique_ptr<state::Container> painted;
    QWidget host;
};

// A member's character reaches its card in its style: a plush member of a character with plush
// art shows the plush, the same character on a member that is no plush its colour portrait, and
// a "touhou:" card-art address the silhouette. The middle of the picture, which the shading
// leaves clear, is the style's own drawing.
TEST_F(CardPictureView, ACharactersCardShowsItsArtStyle) {
    usePaintedArt();
    struct Case {
        const char* name;
        std::optional<std::string> base;
        bool plush;
        std::optional<std::string> cardArtUrl;
        CharacterArtStyle style;
        const char* slug;
    };
    const Case cases[] = {
        {"plush", "Aster Ashgrove", true, std::nullopt, CharacterArtStyle::Plush, "aster_ashgrove"},
        {"portrait", "Aster Ashgrove", false, std::nullopt, CharacterArtStyle::ColorPortrait,
         "aster_ashgrove"},
        {"silhouette", std::nullopt, false, "touhou:hollis_lanternfield",
         CharacterArtStyle::Silhouette, "hollis_lanternfield"},
    };
    const QColor tint(40, 120, 220);
    const QSize size(128, 128);
    const QRect middle(40, 30, 48, 38);
    std::vector<QImage> middles;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        graph::Member m;
        m.id = "m1";
        m.name = "Ada";
        m.base = c.base;
        m.fumo = c.plush;
        m.cardArtUrl = c.cardArtUrl;
        auto* view = new CardImageView(m, tint, false, false, c.cardArtUrl.has_value(), &host);
        view->resize(size);
        QSignalSpy resolved(view, &CardImageView::pictureResolved);
        host.show();
        view->show();
        if (resolved.isEmpty()) {
            ASSERT_TRUE(resolved.wait(10000));
        }
        QImage shown(size, QImage::Format_ARGB32_Premultiplied);
        shown.fill(Qt::white);
        view->render(&shown, QPoint(), QRegion(), QWidget::DrawChildren);
        QImage want(size, QImage::Format_ARGB32_Premultiplied);
        want.fill(Qt::white);
        QPainter p(&want);
        paintCharacterArt(p, QRectF(QPointF(0, 0), QSizeF(size)), c.style, c.slug, tint,
                          widgets::toQColor(widgets::currentThemeLook().background));
        p.end();
        EXPECT_EQ(shown.copy(middle), want.copy(middle));
        // And the edge is shaded.
        EXPECT_NE(shown.pixel(1, 127), want.pixel(1, 127));
        middles.push_back(shown.copy(middle));
        delete view;
    }
    EXPECT_NE(middles[0], middles[1]);
    EXPECT_NE(middles[1], middles[2]);
    EXPECT_NE(middles[0], middles[2]);
}

// Character art lies on the look's background: a card built in one look and shown in another
// draws its art again on the new look's ground.
TEST_F(CardPictureView, ACharactersArtFollowsTheLook) {
    struct LightLookAfter {
        ~LightLookAfter() {
            widgets::setCurrentThemeData(
                shell::themeDataForLook(shell::basePaletteFor(shell::ThemeSlot::Light)));
        }
    } restoreLook;
    usePaintedArt();
    widgets::setCurrentThemeData(
        shell::themeDataForLook(shell::basePaletteFor(shell::ThemeSlot::Light)));
    graph::Member m;
    m.id = "m1";
    m.name = "Ada";
    m.base = "Aster Ashgrove";
    const QColor tint(40, 120, 220);
    auto* view = new CardImageView(m, tint, false, false, false, &host);
    view->resize(128, 128);
    QSignalSpy resolved(view, &CardImageView::pictureResolved);
    host.show();
    view->show();
    if (resolved.isEmpty()) {
        ASSERT_TRUE(resolved.wait(10000));
    }
    const auto ground = [&] {
        QImage shown(view->size(), QImage::Format_ARGB32_Premultiplied);
        view->render(&shown, QPoint(), QRegion(), QWidget::DrawChildren);
        // Beside the portrait, where the shading leaves the ground clear.
        return shown.pixelColor(10, 64);
    };
    const auto expected = [&] {
        return blendTowards(widgets::toQColor(widgets::currentThemeLook().background), tint, 0.1);
    };
    const QColor light = ground();
    EXPECT_LE(std::abs(light.red() - expected().red()) + std::abs(light.blue() - expected().blue()),
              4);
    widgets::setCurrentThemeData(
        shell::themeDataForLook(shell::basePaletteFor(shell::ThemeSlot::Dark)));
    const QColor dark = ground();
    EXPECT_LE(std::abs(dark.red() - expected().red()) + std::abs(dark.blue() - expected().blue()),
              4);
    EXPECT_NE(light, dark);
}

TEST_F(CardPictureView, APortraitCardPrefersItsStoredCardPictureThenTheAvatar) {
    store("c1", images::ImageRole::Card, Qt::green);
    store("a1", images::ImageRole::Avatar, Qt::red);
    EXPECT_EQ(show(true)->shown(), CardPictureSource::Stored);
    EXPECT_EQ(show(true)->picture().pixelColor(5, 5), QColor(Qt::green));
    const CardImageView* row = show(false);
    EXPECT_EQ(row->shown(), CardPictureSource::Stored);
    EXPECT_EQ(row->picture().pixelColor(5, 5), QColor(Qt::red));
}

// The initial's cut picture is shared between cards; a picture arriving for the member replaces
// it on the next paint.
TEST_F(CardPictureView, AnArrivingPictureReplacesTheSharedInitial) {
    CardImageView* view = show(true);
    ASSERT_TRUE(view->showsInitials());
    auto paint = [&] {
        QImage out(view->size(), QImage::Format_ARGB32_Premultiplied);
        out.fill(Qt::transparent);
        QPainter p(&out);
        view->render(&p);
        // The middle, which the edge vignette and the bottom fade leave clear.
        return out.pixelColor(30, 50);
    };
    EXPECT_NE(paint(), QColor(Qt::red));
    QSignalSpy resolved(view, &CardImageView::pictureResolved);
    store("a1", images::ImageRole::Avatar, Qt::red);
    // Storing runs the event loop, so the picture may have resolved already.
    if (resolved.isEmpty()) {
        ASSERT_TRUE(resolved.wait(10000));
    }
    ASSERT_EQ(view->shown(), CardPictureSource::StoredAvatar);
    EXPECT_EQ(paint(), QColor(Qt::red));
}

// Without a stored picture the avatar address is shown, through the container's remote picture
// cache: cards built again do not ask the host again.
TEST_F(CardPictureView, TheAvatarAddressIsFetchedOnceThroughTheContainersCache) {
    QImage image(40, 40, QImage::Format_ARGB32);
    image.fill(Qt::green);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    tambrel::testing::CannedHttpServer server(
        "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
        std::to_string(png.size()) + "\r\nConnection: close\r\n\r\n" + png.toStdString());
    for (bool cardRole : {true, false}) {
        SCOPED_TRACE(cardRole);
        const CardImageView* view = show(cardRole, server.url("/a.png"));
        EXPECT_EQ(view->shown(), CardPictureSource::Remote);
        EXPECT_EQ(view->picture().pixelColor(5, 5), QColor(Qt::green));
    }
    EXPECT_EQ(server.requests.size(), 1u);
}

// A card-art reference is painted, never fetched: a portrait card shows the tarot card and goes
// no further down its sources; a stored card picture still comes first.
TEST_F(CardPictureView, ArtReferencesArePaintedInsteadOfFetched) {
    CardImageView* view = show(true, "http://127.0.0.1:9/never.png", "tarot:hanged_man");
    EXPECT_EQ(view->shown(), CardPictureSource::CardArt);
    EXPECT_FALSE(view->showsInitials());
    QImage out(view->size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    {
        QPainter p(&out);
        view->render(&p);
    }
    // The ground covers the whole card in a shade of the tint.
    EXPECT_EQ(out.pixelColor(2, 2).alpha(), 255);
    EXPECT_EQ(show(false, "", "tarot:fool")->shown(), CardPictureSource::Fallback);
    store("c1", images::ImageRole::Card, Qt::green);
    EXPECT_EQ(show(true, "", "tarot:fool")->shown(), CardPictureSource::Stored);
}

TEST_F(CardPictureView, FallsToTheStoredAvatarAndThenToTheInitial) {
    EXPECT_TRUE(show(true)->showsInitials());
    store("a1", images::ImageRole::Avatar, Qt::red);
    EXPECT_EQ(show(true)->shown(), CardPictureSource::StoredAvatar);
}

}  // namespace
}  // namespace tambrel::deck::ui

#include "deck/ui/card_faces.h"

#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QTemporaryDir>
#include <QtGui/QPainter>
#include <QtTest/QSignalSpy>

#include "core/ui/container_lookup.h"
#include "deck/ui/card_mask_clip.h"
#include "deck/ui/card_mask_path.h"
#include "images/image_store_providers.h"
#include "testing/canned_http_server.h"
#include "testing/case_name.h"
#include "testing/run_task.h"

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

    QTemporaryDir dir;
    std::shared_ptr<images::ImageAssetStoreRegistry> images;
    state::Container root;
    QWidget host;
};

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
        return out.pixelColor(10, 10);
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

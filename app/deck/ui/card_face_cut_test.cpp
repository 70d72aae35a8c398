// A card face cuts its own picture and stripe to the card's corners. What it paints must match
// the way the card used to be cut: the whole face drawn in a layer and the layer cut to the
// rounded outline (and a masked picture cut by its mask in a layer of its own).

#include <gtest/gtest.h>

#include <QtCore/QEvent>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPainterPathStroker>
#include <QtWidgets/QGraphicsDropShadowEffect>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "deck/ui/card_faces.h"
#include "deck/ui/card_mask_clip.h"
#include "deck/ui/member_card.h"
#include "testing/case_name.h"
#include "widgets/look.h"

namespace tambrel::deck::ui {
namespace {

// A clip to a card's rounded corners, as faces cut themselves to roundedCardPath.
CardClip roundedClip(double radius) {
    return {[radius](QSizeF size) { return roundedCardPath(size, radius); }, nullptr};
}

using graph::CardMask;

constexpr QPoint kAt(10, 10);

// The card's fill under the face, as the card's box paints it.
class Ground : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(245, 240, 230));
    }
};

CardFaceInputs faceInputs(CardMask mask, double cornerRadius) {
    CardFaceInputs in;
    in.member.id = "m1";
    in.member.name = "Ada";
    in.member.pronouns = "she/her";
    in.member.cardMask = mask;
    in.color = QColor(40, 120, 220);
    in.cornerRadius = cornerRadius;
    return in;
}

QImage render(QWidget& host) {
    QImage out(host.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    host.render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
    return out;
}

struct FaceCase {
    const char* name;
    CardSize size;
    QSize box;
    CardMask mask;
    // With the picture's shading. Row and chibi faces are compared without it: their pictures'
    // rims, nearly black under the shading, turn the small cover differences of parts cut one by
    // one into large colour steps.
    bool shaded = true;
};

class FaceCut : public ::testing::TestWithParam<FaceCase> {};

TEST_P(FaceCut, MatchesTheFaceCutAsOneLayer) {
    const FaceCase& c = GetParam();
    const double radius = cardCornerRadius(c.size);

    // The way it was: an uncut face inside a layer cut to the card, its picture in a layer cut
    // by the mask.
    Ground before;
    before.resize(c.box + QSize(20, 20));
    auto* layer = new QWidget(&before);
    layer->setGeometry(QRect(kAt, c.box));
    layer->setGraphicsEffect(new CardMaskEffect(roundedClip(radius), layer));
    CardFace* uncut = memberCardFace(c.size, faceInputs(CardMask::None, 0), layer);
    uncut->setGeometry(QRect(QPoint(), c.box));
    if (!c.shaded) static_cast<CardImageView*>(uncut->picture())->setShading(0, 0);
    if (c.mask != CardMask::None)
        uncut->picture()->setGraphicsEffect(
            new CardMaskEffect(maskOutlineClip(c.mask), uncut->picture()));

    // Now: the face cuts itself, in place.
    Ground after;
    after.resize(before.size());
    CardFace* face = memberCardFace(c.size, faceInputs(c.mask, radius), &after);
    face->setGeometry(QRect(kAt, c.box));
    if (!c.shaded) static_cast<CardImageView*>(face->picture())->setShading(0, 0);

    const QImage want = render(before);
    const QImage got = render(after);
    ASSERT_EQ(got.size(), want.size());
    // The pixels the card's outline passes through (within a pixel and a half).
    QPainterPathStroker stroker;
    stroker.setWidth(3);
    const QPainterPath edge =
        stroker.createStroke(roundedCardPath(QSizeF(c.box), radius)).translated(QPointF(kAt));
    int worstOnEdge = 0;
    int worstElsewhere = 0;
    for (int y = 0; y < want.height(); ++y) {
        for (int x = 0; x < want.width(); ++x) {
            const QRgb a = want.pixel(x, y);
            const QRgb b = got.pixel(x, y);
            const int gap =
                std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                          std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
            int& worst = edge.contains(QPointF(x + 0.5, y + 0.5)) ? worstOnEdge : worstElsewhere;
            worst = std::max(worst, gap);
        }
    }
    // The card's corner pixel shows the ground: the face was cut at all.
    EXPECT_EQ(got.pixel(kAt), QColor(245, 240, 230).rgb());
    // Away from the outline only glyph edges may round a few steps apart (the large initial's
    // edge depends on whether Qt's glyph cache already holds it); on it, the cover of
    // parts cut one by one (the stripe beside the picture, the chibi's oval once cut without
    // anti-aliasing) may differ a little from one cut of the whole.
    EXPECT_LE(worstElsewhere, 8);
    EXPECT_LE(worstOnEdge, 16);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FaceCut,
    ::testing::Values(FaceCase{"portrait", CardSize::Portrait, {135, 240}, CardMask::None},
                      FaceCase{"square", CardSize::Square, {140, 140}, CardMask::None},
                      FaceCase{"row", CardSize::Row, {260, 100}, CardMask::None, false},
                      FaceCase{"tiny row", CardSize::TinyRow, {192, 60}, CardMask::None, false},
                      FaceCase{"chibi", CardSize::Chibi, {56, 56}, CardMask::None, false},
                      FaceCase{"star mask", CardSize::Portrait, {135, 240}, CardMask::Star},
                      FaceCase{"notched mask", CardSize::Square, {140, 140}, CardMask::Notched}),
    testing::ByCaseName());

// A face repaints from what it cut until its drawing changes: a new card outline is cut anew.
TEST(FaceCutCache, ANewOutlineIsCutOnTheNextPaint) {
    Ground host;
    host.resize(155, 260);
    CardFace* face = memberCardFace(CardSize::Portrait, faceInputs(CardMask::None, 0), &host);
    face->setGeometry(QRect(kAt, QSize(135, 240)));
    auto* picture = static_cast<CardImageView*>(face->picture());
    const QColor ground(245, 240, 230);
    EXPECT_NE(render(host).pixel(kAt), ground.rgb());
    picture->setCardOutline(roundedCardPath(QSizeF(135, 240), 12));
    EXPECT_EQ(render(host).pixel(kAt), ground.rgb());
    picture->setCardOutline(std::nullopt);
    EXPECT_NE(render(host).pixel(kAt), ground.rgb());
}

// Cards share cut pictures by what they show: a card whose member changes shows the new picture,
// as a card built afresh for the new member does (painted with nothing shared), and a card of the
// old member keeps the old one.
struct ChangeCase {
    const char* name;
    void (*change)(graph::Member&);
};

class SharedCutPicture : public ::testing::TestWithParam<ChangeCase> {};

QImage renderCard(const graph::Member& member, MemberCardView** out = nullptr,
                  std::unique_ptr<QWidget>* keep = nullptr) {
    auto host = std::make_unique<Ground>();
    host->resize(155, 260);
    auto* card = new MemberCardView(member, CardSize::Portrait, {}, host.get());
    card->setGeometry(QRect(kAt, QSize(135, 240)));
    const QImage image = render(*host);
    if (out) *out = card;
    if (keep) *keep = std::move(host);
    return image;
}

TEST_P(SharedCutPicture, AChangedMemberRepaintsWithItsNewPicture) {
    graph::Member before;
    before.id = "m1";
    before.name = "Ada";
    before.color = 0xFF2878DCu;
    graph::Member after = before;
    GetParam().change(after);

    CutLayer::clearShared();
    MemberCardView* card = nullptr;
    std::unique_ptr<QWidget> host;
    const QImage old = renderCard(before, &card, &host);
    ASSERT_GT(CutLayer::sharedCount(), 0);
    card->setMember(after);
    const QImage got = render(*host);

    CutLayer::clearShared();
    const QImage want = renderCard(after);
    EXPECT_TRUE(got == want);
    EXPECT_FALSE(got == old);
    // The old picture is still right for the old member.
    EXPECT_TRUE(renderCard(before) == old);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedCutPicture,
    ::testing::Values(ChangeCase{"colour", [](graph::Member& m) { m.color = 0xFFDC3C28u; }},
                      ChangeCase{"initial", [](graph::Member& m) { m.name = "Bea"; }},
                      ChangeCase{"mask", [](graph::Member& m) { m.cardMask = CardMask::Star; }}),
    testing::ByCaseName());

// A fronting card's glow is kept between paints: it looks as Qt's drop shadow draws it, and a
// change of the member (its colour, what the card shows) glows anew.
int largestGap(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return 256;
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    }
    return worst;
}

QWidget* boxOf(MemberCardView* card) { return card->face()->parentWidget()->parentWidget(); }

graph::Member glowing() {
    graph::Member m;
    m.id = "m1";
    m.name = "Ada";
    m.color = 0xFF2878DCu;
    return m;
}

TEST(CardGlow, LooksAsTheDropShadowDrawsIt) {
    Ground kept;
    kept.resize(185, 290);
    auto* card =
        new MemberCardView(glowing(), CardSize::Portrait, {.flags = {.fronting = true}}, &kept);
    card->setGeometry(QRect(QPoint(25, 25), QSize(135, 240)));
    Ground plain;
    plain.resize(kept.size());
    auto* other =
        new MemberCardView(glowing(), CardSize::Portrait, {.flags = {.fronting = true}}, &plain);
    other->setGeometry(card->geometry());
    auto* glow = qobject_cast<QGraphicsDropShadowEffect*>(boxOf(card)->graphicsEffect());
    ASSERT_NE(glow, nullptr);
    auto* shadow = new QGraphicsDropShadowEffect;
    shadow->setColor(glow->color());
    shadow->setBlurRadius(glow->blurRadius());
    shadow->setOffset(glow->offset());
    boxOf(other)->setGraphicsEffect(shadow);

    const QImage want = render(plain);
    const QImage first = render(kept);
    // The kept glow and card are laid on the ground in one step rather than two: 8-bit rounding
    // may put a pixel a step apart.
    EXPECT_LE(largestGap(first, want), 2);
    // Drawn again from what it kept.
    EXPECT_TRUE(render(kept) == first);
}

// Counts the paints a widget receives.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// A shown glowing card under a repaint that changed nothing (a pulse beside it, a scroll) is not
// drawn off screen again; once a part of it asks to be painted again, or it is shown again after
// a change while hidden, it is.
TEST(CardGlow, ARepaintThatChangedNothingDrawsTheKeptGlowAlone) {
    Ground host;
    host.resize(185, 290);
    auto* card =
        new MemberCardView(glowing(), CardSize::Portrait, {.flags = {.fronting = true}}, &host);
    card->setGeometry(QRect(QPoint(25, 25), QSize(135, 240)));
    host.show();
    const QImage first = render(host);
    PaintCounter counter;
    boxOf(card)->installEventFilter(&counter);
    const auto paintedAgain = [&] {
        const int before = counter.paints;
        const QImage got = render(host);
        EXPECT_TRUE(got == first);
        return counter.paints > before;
    };
    EXPECT_FALSE(paintedAgain());
    card->face()->update();
    EXPECT_TRUE(paintedAgain());
    EXPECT_FALSE(paintedAgain());
    card->hide();
    card->face()->update();  // asks for nothing while hidden
    card->show();
    EXPECT_TRUE(paintedAgain());
    EXPECT_FALSE(paintedAgain());
    boxOf(card)->removeEventFilter(&counter);
}

// A glowing card drawn for the first time, or after it changed, is painted once: the picture its
// glow is blurred from is the one kept to tell a later change.
TEST(CardGlow, AFreshGlowPaintsTheCardOnce) {
    Ground host;
    host.resize(185, 290);
    auto* card =
        new MemberCardView(glowing(), CardSize::Portrait, {.flags = {.fronting = true}}, &host);
    card->setGeometry(QRect(QPoint(25, 25), QSize(135, 240)));
    host.show();
    PaintCounter counter;
    boxOf(card)->installEventFilter(&counter);
    (void)render(host);
    EXPECT_EQ(counter.paints, 1);
    card->face()->update();
    (void)render(host);
    EXPECT_EQ(counter.paints, 2);
    (void)render(host);
    EXPECT_EQ(counter.paints, 2);
    boxOf(card)->removeEventFilter(&counter);
}

// A shown card whose size, state or colour changed never draws the glow it kept for the old
// one: it draws as a card built with the new size, state and colour does.
struct RestateCase {
    const char* name;
    QSize size;
    CardFlags flags;
    shell::Argb color = glowing().color;
};

class CardGlowRestate : public ::testing::TestWithParam<RestateCase> {};

TEST_P(CardGlowRestate, DrawsAsANewCardDoes) {
    const RestateCase& c = GetParam();
    // The new state is shown at once rather than glided to.
    widgets::lookNotifier().setReducedMotion(true);
    const QSize before(135, 240);
    auto cardIn = [&](QWidget& host, QSize size, CardFlags flags, shell::Argb color) {
        graph::Member m = glowing();
        m.color = color;
        host.resize(185, 290);
        auto* card = new MemberCardView(m, CardSize::Portrait, {.flags = flags}, &host);
        card->setGeometry(QRect(QPoint(25, 25), size));
        host.show();
        return card;
    };
    Ground host;
    MemberCardView* card = cardIn(host, before, {.fronting = true}, glowing().color);
    const QImage old = render(host);
    ASSERT_TRUE(render(host) == old);  // drawn from what it kept
    graph::Member changed = glowing();
    changed.color = c.color;
    card->setMember(changed);
    card->setOptions({.flags = c.flags});
    card->resize(c.size);
    const QImage got = render(host);
    Ground fresh;
    cardIn(fresh, c.size, c.flags, c.color);
    EXPECT_TRUE(got == render(fresh));
    EXPECT_FALSE(got == old);
    widgets::lookNotifier().setReducedMotion(false);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CardGlowRestate,
    ::testing::Values(
        RestateCase{"narrower", QSize(125, 240), {.fronting = true}},
        RestateCase{"taller", QSize(135, 250), {.fronting = true}},
        RestateCase{"staged", QSize(135, 240), {.fronting = true, .staged = true}},
        RestateCase{"highlighted", QSize(135, 240), {.fronting = true, .highlighted = true}},
        RestateCase{"glow gone", QSize(135, 240), {}},
        RestateCase{"other colour", QSize(135, 240), {.fronting = true}, 0xFFDC3C28u}),
    testing::ByCaseName());

class CardGlowChange : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(CardGlowChange, AChangedMemberGlowsAnew) {
    graph::Member after = glowing();
    GetParam().change(after);
    const MemberCardOptions fronting{.flags = {.fronting = true}};
    auto cardIn = [&](QWidget& host, const graph::Member& m) {
        host.resize(185, 290);
        auto* card = new MemberCardView(m, CardSize::Portrait, fronting, &host);
        card->setGeometry(QRect(QPoint(25, 25), QSize(135, 240)));
        return card;
    };
    Ground host;
    MemberCardView* card = cardIn(host, glowing());
    const QImage old = render(host);
    card->setMember(after);
    const QImage got = render(host);
    CutLayer::clearShared();
    Ground fresh;
    cardIn(fresh, after);
    EXPECT_TRUE(got == render(fresh));
    EXPECT_FALSE(got == old);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CardGlowChange,
    ::testing::Values(ChangeCase{"colour", [](graph::Member& m) { m.color = 0xFFDC3C28u; }},
                      ChangeCase{"name", [](graph::Member& m) { m.name = "Bea"; }}),
    testing::ByCaseName());

}  // namespace
}  // namespace tambrel::deck::ui

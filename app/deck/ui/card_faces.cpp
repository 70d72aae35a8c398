#include "deck/ui/card_faces.h"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QBuffer>
#include <QtCore/QCache>
#include <QtCore/QCoreApplication>
#include <QtCore/QDataStream>
#include <QtCore/QHash>
#include <QtCore/QIODevice>
#include <QtCore/QPointer>
#include <QtGui/QFontMetricsF>
#include <QtGui/QImageReader>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "deck/ui/card_art_painters.h"
#include "deck/ui/card_mask_clip.h"
#include "deck/ui/card_mask_path.h"
#include "deck/ui/pulsing_dot.h"
#include "devmode/synth/catalogue.h"
#include "images/image_store_providers.h"
#include "images/remote_image_cache.h"
#include "images/ui/member_avatar.h"
#include "shell/color.h"
#include "tags/ui/tag_chip_metrics.h"
#include "widgets/look.h"
#include "widgets/painted_text.h"
#include "widgets/rarity_visuals.h"
#include "widgets/readable_ink.h"

namespace tambrel::deck::ui {

namespace {

// Used with its fraction when painting, but rounded where whole pixels are needed: layoutRow
// starts the picture at int(2.5) = 2, so the picture meets the stripe without a gap, and
// paintEvent gives the stripe a layer ceil(2.5) = 3 pixels wide so that its half-covered column is
// kept.
constexpr double kStripeWidth = 2.5;
constexpr double kMarkerSide = 10;

QString qs(const std::string& s) { return QString::fromStdString(s); }

QColor withAlpha(QColor c, double a) {
    c.setAlphaF(float(a));
    return c;
}

// The smallest text a card shows: the look's small body text.
double smallestBodySize() {
    return widgets::currentThemeData().text.style(shell::TextRole::BodySmall).size;
}

// A chip's colours: the tag chip's own, its fill made opaque over the card surface (a chip may
// lie on a picture, which must not show through the text), and its text made to stand out from
// that fill as body text needs.
struct CardChipColors {
    QColor fill;
    QColor text;
};
CardChipColors cardChipColors(shell::Argb tagColor) {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    const tags::ui::TagChipColors chip = tags::ui::tagChipColors(tagColor, look.isDark());
    // The blend comes first because the ink is judged against the colour that really lies behind
    // it; judging it against the translucent chip fill would ignore the surface showing through.
    const QColor fill =
        widgets::toQColor(shell::alphaBlend(chip.fill, shell::opaque(look.surface)));
    return {fill, widgets::readableInk(widgets::toQColor(chip.text), fill, 4.5)};
}

// The tags of a face as compact chips, wrapped onto at most `lines` lines and at most `limit`
// of them.
class CardTagStrip : public QWidget, public widgets::PaintedTextSource {
public:
    CardTagStrip(std::vector<graph::TagRecord> tags, QWidget* parent)
        : QWidget(parent), m_tags(std::move(tags)) {
        setObjectName(QStringLiteral("tagChips"));
        // Clicks and hovers pass through to the widget beneath, so the chips do not take input
        // away from the card.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void configure(int limit, double itemWidth, int lines) {
        m_limit = limit;
        m_itemWidth = itemWidth;
        m_lines = lines;
        update();
    }
    // The result is the leading run of m_tags in order, with nothing skipped. paintedTexts and
    // paintEvent rely on this when they use one index for both a label and its tag colour;
    // filtering here would pair labels with the wrong colours.
    [[nodiscard]] std::vector<std::string> shown() const {
        std::vector<std::string> out;
        for (size_t i = 0; i < m_tags.size() && int(i) < m_limit; ++i)
            out.push_back(m_tags[i].label);
        return out;
    }
    // One gap is added to the width because the last chip on a line has none after it. With chips
    // of 76 and a gap of 4, a width of 156 gives 160 / 80 = 2, an exact fit. The lower bound of 1
    // keeps the divisions by this value valid on a very narrow strip.
    [[nodiscard]] int chipsPerLine(double width) const {
        return std::max(1, int((width + kGap) / (m_itemWidth + kGap)));
    }
    [[nodiscard]] int heightAt(double width) const {
        const int n = int(shown().size());
        if (n == 0) return 0;
        // Rounds the chip count up to whole lines and then caps it. Five chips at a width of 200
        // go two to a line, so they need 3 lines; with m_lines at 2 the height is 2 * 16 + 4 = 36.
        const int lines = std::min(m_lines, (n + chipsPerLine(width) - 1) / chipsPerLine(width));
        return int(std::ceil(lines * kChipHeight + (lines - 1) * kGap));
    }
    // Reports the labels just as they are drawn, elided and in their final ink. paintEvent takes
    // its texts from here, so the reported text and the painted text cannot drift apart; the chip
    // geometry, however, is worked out in both methods and has to be changed in both.
    [[nodiscard]] std::vector<widgets::PaintedText> paintedTexts() const override {
        std::vector<widgets::PaintedText> out;
        const QFont f = labelFont();
        const QFontMetricsF fm(f);
        const int perLine = chipsPerLine(width());
        const auto labels = shown();
        for (int i = 0; i < int(labels.size()); ++i) {
            const int line = i / perLine;
            // Chips run line by line, so the first one past the last permitted line ends the list.
            // The result may therefore be shorter than shown(), and paintEvent loops over this
            // shorter list.
            if (line >= m_lines) break;
            const QRectF chip((i % perLine) * (m_itemWidth + kGap), line * (kChipHeight + kGap),
                              std::min(m_itemWidth, double(width())), kChipHeight);
            // The text sits 6 pixels in from either end of the chip, which is why the label is
            // elided to the chip's width less 12. The rectangle is also cut to the widget, since a
            // strip may be lower than its chips.
            out.push_back({chip.adjusted(6, 0, -6, 0).toAlignedRect() & rect(),
                           fm.elidedText(qs(labels[i]), Qt::ElideRight, chip.width() - 12),
                           cardChipColors(m_tags[i].color).text, f});
        }
        return out;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setFont(labelFont());
        const int perLine = chipsPerLine(width());
        const auto texts = paintedTexts();
        for (int i = 0; i < int(texts.size()); ++i) {
            const int line = i / perLine;
            const QRectF chip((i % perLine) * (m_itemWidth + kGap), line * (kChipHeight + kGap),
                              std::min(m_itemWidth, double(width())), kChipHeight);
            const CardChipColors colors = cardChipColors(m_tags[i].color);
            p.setPen(Qt::NoPen);
            p.setBrush(colors.fill);
            p.drawRoundedRect(chip, kChipHeight / 2, kChipHeight / 2);
            p.setPen(colors.text);
            p.drawText(chip.adjusted(6, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft, texts[i].text);
        }
    }

private:
    [[nodiscard]] QFont labelFont() const {
        QFont f = font();
        f.setPixelSize(10);
        return f;
    }

    static constexpr double kChipHeight = 16;
    static constexpr double kGap = 4;
    std::vector<graph::TagRecord> m_tags;
    // A new strip has room for no tags, so it shows nothing until configure has given it a limit.
    int m_limit = 0;
    double m_itemWidth = 76;
    int m_lines = 1;
};

// Places the fronting marker of a masked tall face inside its shape.
QPointF maskedMarkerOrigin(graph::CardMask mask, QSizeF box) {
    BadgePlacement b;
    b.badge = QSizeF(kMarkerSide, kMarkerSide);
    b.margin = 4;
    b.rightSide = true;
    b.topOffset = 10;
    b.sideOffset = 10;
    return cardStatusBadgeOrigin(mask, box, b);
}

}  // namespace

// ---- Decisions ------------------------------------------------------------------------------

CardFaceDef cardFaceDef(CardSize size) {
    switch (size) {
        case CardSize::Editor:
            return {CardFaceKind::Editor, false, false, false};
        case CardSize::Square:
            return {CardFaceKind::Tall, false, false, true};
        case CardSize::Portrait:
        case CardSize::PortraitLarge:
            return {CardFaceKind::Tall, true, false, true};
        case CardSize::TinyRow:
            return {CardFaceKind::Row, false, false, true};
        case CardSize::Row:
            return {CardFaceKind::Row, false, true, true};
        case CardSize::List:
            return {CardFaceKind::Row, false, true, false};
        case CardSize::Chibi:
            return {CardFaceKind::Chibi, false, false, false};
    }
    return {};
}

// The bounds belong to the smaller step: a width of exactly 140 is not large, and exactly 160
// still has room for one tag. At 150 with a display limit of 3 the name is 15 high and one tag is
// allowed, as min(1, 3) = 1; at 161 the limit itself decides, min(20, 3) = 3, and the chips widen
// to 104. A negative limit counts as 0.
InfoBandMetrics infoBandMetrics(double width, int tagDisplayLimit) {
    InfoBandMetrics m;
    m.large = width > 140;
    m.nameSize = m.large ? 15 : 12;
    m.pronounSize = m.large ? 11 : 9;
    m.inset = m.large ? 12 : 8;
    m.starSize = m.large ? 11 : 9;
    const int allowance = width <= 120 ? 0 : width <= 160 ? 1 : 20;
    m.tagAllowance = std::max(0, std::min(allowance, tagDisplayLimit));
    m.tagItemWidth = width > 160 ? 104 : 76;
    return m;
}

namespace {

constexpr const char* kFacePaintCachesName = "tambrelFacePaintCaches";
// The shading pictures kept: a few card sizes at a few pixel ratios.
constexpr qsizetype kShadingBudgetKiB = 4 * 1024;

// What every face paints from, held as a child of the application object: the letter outlines
// and the shading pictures, one per card size.
class FacePaintCaches : public QObject {
public:
    explicit FacePaintCaches(QObject* application)
        : QObject(application), shading(kShadingBudgetKiB) {
        setObjectName(QLatin1String(kFacePaintCachesName));
    }
    LetterOutlines outlines;
    QCache<QByteArray, QImage> shading;
};

// Creates the caches on first use and finds them by object name afterwards. The name has to stay
// unique among the application's direct children. Being a child of the application, the caches are
// destroyed with it, and a later application object starts with new ones.
FacePaintCaches& facePaintCaches() {
    QCoreApplication* application = QCoreApplication::instance();
    // As with widgets themselves, there are no faces before the application object.
    if (application == nullptr) qFatal("facePaintCaches: no application object");
    auto* caches = application->findChild<FacePaintCaches*>(QLatin1String(kFacePaintCachesName),
                                                            Qt::FindDirectChildrenOnly);
    if (caches == nullptr) caches = new FacePaintCaches(application);
    return *caches;
}

}  // namespace

LetterOutlines& applicationLetterOutlines() { return facePaintCaches().outlines; }

// The outline is laid out with its baseline start at (0, 0), so one kept path serves any position
// and scale; the caller moves it into place. It is returned by value, since a later call may clear
// the whole table and a reference into it would then dangle.
QPainterPath LetterOutlines::outline(const QFont& font, const QString& letter) {
    const QString key = font.key() + QLatin1Char('|') + letter;
    auto it = m_outlines.constFind(key);
    if (it != m_outlines.constEnd()) return *it;
    QPainterPath path;
    path.addText(QPointF(0, 0), font, letter);
    // Letter shapes may be built from overlapping contours. Under the default odd-even rule an
    // overlap would come out as a hole.
    path.setFillRule(Qt::WindingFill);
    // Bounded: a deck shows a few dozen letters in a few fonts.
    if (m_outlines.size() >= kMaxKept) m_outlines.clear();
    m_outlines.insert(key, path);
    return path;
}

QString cardInitial(const std::string& name) { return images::ui::avatarInitial(name); }

// Picks the ink for an initial from the ground it will lie on: the member's colour at a quarter of
// its strength over the surface, matching the tint that paintCardInitialsFace lays down. The
// result can equal the colour passed in, and CardImageView::paintEvent tests for that to choose
// its shared drawing.
QColor cardInitialInk(const QColor& color, const QColor& surface) {
    QColor fill = color;
    fill.setAlphaF(float(color.alphaF() * 0.25));
    const QColor behind = widgets::toQColor(
        shell::alphaBlend(widgets::fromQColor(fill), widgets::fromQColor(surface)));
    return widgets::readableInk(color, behind, 3.0);
}

void paintCardInitialsFace(QPainter& p, const QRectF& rect, const QRectF& letterArea,
                           const std::string& name, const QColor& color, const QColor& ink,
                           LetterOutlines& outlines) {
    fillInBands(p, rect, withAlpha(color, 0.25));
    // The letter keeps 12 pixels away from the edges of its area. When that leaves nothing, as
    // with an area up to 24 pixels high, the card keeps its tint and shows no letter.
    const QRectF inner = (letterArea & rect).adjusted(12, 12, -12, -12);
    if (inner.width() <= 0 || inner.height() <= 0) return;
    QFont f = p.font();
    f.setPixelSize(96);
    f.setWeight(QFont::Bold);
    const QString letter = cardInitial(name);
    const QFontMetricsF fm(f);
    // The tight bounds centre the visible shape vertically, while the advance centres it
    // horizontally. Centring by the font's full height instead would leave a capital off the
    // middle because of the room kept for descenders.
    const QRectF bounds = fm.tightBoundingRect(letter);
    // Scaled down to fit, never up.
    const double scale = std::min({1.0, inner.width() / std::max(1.0, fm.horizontalAdvance(letter)),
                                   inner.height() / std::max(1.0, fm.height())});
    // A letter this large is filled as its outline, as drawText does; in bands of a few dozen
    // rows that fill stays on this thread (narrower bands cost more in filling the outline again
    // than they save). The outline is read from the font once per letter.
    const QPointF origin(-fm.horizontalAdvance(letter) / 2, -bounds.center().y());
    // Points go through the last added step first: the letter, already centred on the origin, is
    // scaled and then moved to the middle of the area. With the font 112 high and an inner area 56
    // high, the scale is at most 0.5 and the letter still sits centred.
    QTransform place;
    place.translate(inner.center().x(), inner.center().y());
    place.scale(scale, scale);
    const QPainterPath glyph = place.map(outlines.outline(f, letter).translated(origin));
    // The two spare pixels keep the antialiased rim of the letter inside the painted region; the
    // cut to rect keeps the letter from leaving the card.
    const QRectF reach = glyph.boundingRect().adjusted(-2, -2, 2, 2) & rect;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    paintInBands(p, reach, 32, [&](QPainter& band) { band.fillPath(glyph, ink); });
    p.restore();
}

// ---- CardImageView --------------------------------------------------------------------------

namespace {

// Both bounds are needed. A picture of 8192 by 8192 passes the test of its sides, yet at four
// bytes a pixel it would take 256 MiB, twice what the allocation limit permits.
constexpr int kMaxAnnouncedSide = 8192;
constexpr int kCardPictureAllocationMiB = 128;

// Holds all that a lookup needs, copied before it starts. The coroutine can then work on through
// its suspensions without reading from the view, which may be gone by then.
struct PictureLookup {
    images::ImageStorePtr store;
    std::shared_ptr<images::RemoteImageCache> cache;
    graph::Member member;
    bool cardRole = false;
    int maxSide = 0;
};

std::optional<images::ImageAsset> primaryOf(const std::vector<images::ImageAsset>& assets,
                                            const std::string& owner, images::ImageRole role) {
    for (const auto& a : assets) {
        if (a.ownerId == owner && a.role == role && a.isPrimary) return a;
    }
    return std::nullopt;
}

// The bytes are moved into the worker's call and live there as long as the decoding runs.
// decodeCardPicture depends on that, because it reads from the caller's buffer without copying it.
QCoro::Task<QImage> decodeOnWorker(std::string bytes, int maxSide) {
    auto decoding =
        QtConcurrent::run([](std::string b, int side) { return decodeCardPicture(b, side); },
                          std::move(bytes), maxSide);
    co_return co_await std::move(decoding);
}

// Tries the sources in order and applies the first that yields a picture. The parameters are taken
// by value because the coroutine outlives the call that started it. The current function is asked
// again after each await, since the view may have been destroyed or have started a newer lookup
// meanwhile; a stale lookup ends without calling apply.
QCoro::Task<void> lookUpPicture(std::function<bool()> current, PictureLookup in,
                                std::function<void(QImage, CardPictureSource)> apply) {
    std::vector<images::ImageAsset> assets;
    if (in.store) {
        try {
            auto loading = in.store->load();
            assets = co_await std::move(loading);
        } catch (const std::exception&) {
            // The store's own load logs its failure; the card goes on to the addresses.
        }
        if (!current()) co_return;
    }
    struct Step {
        CardPictureSource source;
        std::optional<images::ImageAsset> stored;
        std::optional<std::string> url;
    };
    std::vector<Step> steps;
    const graph::Member& m = in.member;
    const auto role = in.cardRole ? images::ImageRole::Card : images::ImageRole::Avatar;
    // The order of the steps is the order of preference. A card role tries the stored card
    // picture, the card art address, the stored avatar and then the remote avatar; otherwise the
    // stored avatar and the remote one are tried. A step with no stored asset is still listed and
    // falls through the loop with no bytes.
    steps.push_back({CardPictureSource::Stored, primaryOf(assets, m.id, role), std::nullopt});
    if (in.cardRole) {
        if (m.cardArtUrl && !m.cardArtUrl->empty())
            steps.push_back({CardPictureSource::CardArt, std::nullopt, m.cardArtUrl});
        steps.push_back({CardPictureSource::StoredAvatar,
                         primaryOf(assets, m.id, images::ImageRole::Avatar), std::nullopt});
    }
    if (auto url = images::ui::avatarRemoteUrl(m))
        steps.push_back({CardPictureSource::Remote, std::nullopt, url});
    for (const Step& step : steps) {
        // An art reference is painted, never fetched.
        if (step.source == CardPictureSource::CardArt && step.url && isCardArtReference(*step.url))
            co_return apply(QImage(), CardPictureSource::CardArt);
        std::optional<std::string> bytes;
        if (step.stored && in.store) {
            // A failed read leaves bytes empty, so the loop moves on to the next source instead of
            // ending the lookup.
            try {
                auto reading = in.store->readBytes(*step.stored);
                bytes = co_await std::move(reading);
            } catch (const std::exception&) {
            }
        } else if (step.url) {
            auto fetching = images::ui::fetchRemotePictureBytes(in.cache, *step.url, "card");
            bytes = co_await std::move(fetching);
        }
        if (!current()) co_return;
        if (!bytes || bytes->empty()) continue;
        auto decoding = decodeOnWorker(std::move(*bytes), in.maxSide);
        QImage picture = co_await std::move(decoding);
        if (!current()) co_return;
        // Bytes that do not decode count as a miss, just like absent bytes, and the next source
        // gets its turn.
        if (!picture.isNull()) co_return apply(std::move(picture), step.source);
    }
    // Reached when no source gave a picture. Reporting the fallback matters as much as reporting a
    // picture: it clears what an earlier lookup had set and lets pictureResolved be emitted.
    apply(QImage(), CardPictureSource::Fallback);
}

}  // namespace

// Decodes to a picture whose longer side is at most maxSide, without enlarging smaller ones; any
// failure gives a null image. It keeps no state and touches no widget, which allows it to run on a
// worker.
QImage decodeCardPicture(const std::string& bytes, int maxSide) {
    if (bytes.empty() || maxSide <= 0) return {};
    // fromRawData does not copy, so bytes must stay alive and unchanged until the reader is done.
    // The returned image owns its pixels and does not depend on them.
    QByteArray data = QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    reader.setAllocationLimit(kCardPictureAllocationMiB);
    // The announced size is checked before any pixels are decoded, so an oversized or sizeless
    // picture is turned away early.
    const QSize announced = reader.size();
    if (!announced.isValid() || announced.isEmpty() || announced.width() > kMaxAnnouncedSide ||
        announced.height() > kMaxAnnouncedSide)
        return {};
    const int longer = std::max(announced.width(), announced.height());
    // Scaling while reading spares a full-size decode where the format supports it: 4000 by 3000
    // with a maxSide of 512 is read as 512 by 384. The box is square, so a picture turned by its
    // orientation data still fits it.
    if (longer > maxSide)
        reader.setScaledSize(announced.scaled(maxSide, maxSide, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull()) return {};
    if (std::max(image.width(), image.height()) > maxSide)
        image = image.scaled(maxSide, maxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Gives the part of the picture that fills the target completely without distortion. A picture of
// 400 by 600 on a target of 200 by 200 has a scale of max(0.5, 0.33) = 0.5 and a part of 400 by
// 400. Of the 200 spare rows, 45 percent are cut from the top, so the part starts at y = 90, a
// little above the middle.
QRectF cardPictureCrop(QSizeF picture, QSizeF target) {
    if (picture.isEmpty() || target.isEmpty()) return QRectF(QPointF(0, 0), picture);
    const double scale =
        std::max(target.width() / picture.width(), target.height() / picture.height());
    const QSizeF part(target.width() / scale, target.height() / scale);
    return QRectF(
        QPointF((picture.width() - part.width()) / 2, (picture.height() - part.height()) * 0.45),
        part);
}

CardImageView::CardImageView(graph::Member member, QColor color, bool oval, bool stripe,
                             bool cardRole, QWidget* parent)
    : QWidget(parent),
      m_member(std::move(member)),
      m_color(color),
      m_oval(oval),
      m_stripe(stripe),
      m_cardRole(cardRole) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Art and initials are drawn on the look's colours: a new look draws them again.
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this, [this] {
        m_layer.invalidate();
        update();
    });
}

bool CardImageView::showsInitials() const {
    return m_picture.isNull() && m_shown != CardPictureSource::CardArt &&
           (!m_member.base || m_member.base->empty());
}

// Rounds the wanted width up to steps of 64 device pixels, so nearly equal cards ask for the same
// decode size. A width of 360 at a ratio of 2 is 720 pixels, or 11.25 steps, which becomes 12 * 64
// = 768. The step count is capped before the cast, because converting a huge double to int is
// undefined.
int cardCacheWidth(double width, double devicePixelRatio) {
    const double w = std::isfinite(width) ? width : 512.0;
    const double steps = std::ceil(w * devicePixelRatio / 64.0);
    return std::clamp(static_cast<int>(std::min(steps, 64.0)) * 64, 128, 2048);
}

void CardImageView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The binding is set up once, at the first show, since show events come again whenever the
    // card is hidden and shown. The flag is set before the container is looked up, so a view first
    // shown outside a container does not try again later.
    if (m_bound) return;
    m_bound = true;
    state::Container* container = ::tambrel::ui::containerOf(this);
    if (!container) return;
    auto* binding = new ::tambrel::ui::ProviderBinding(this, *container);
    binding->rebuildOn([this] { resolve(); }, images::viewImageStoreProvider,
                       images::viewImageStoreRevisionProvider);
}

void CardImageView::resolve() {
    state::Container* container = ::tambrel::ui::containerOf(this);
    if (!container) return;
    // Raising the generation makes all earlier lookups of this view stale at once; they notice at
    // their next check and end without applying anything.
    const uint64_t generation = ++m_generation;
    PictureLookup in;
    in.member = m_member;
    in.cardRole = m_cardRole;
    // Decoded once, large enough for the biggest card of its kind on this screen.
    in.maxSide =
        cardCacheWidth(std::max({width(), height(), m_cardRole ? 360 : 160}), devicePixelRatioF());
    // An exception here is not fatal: whatever was read before it is kept, the rest stays null,
    // and the lookup still runs with that.
    try {
        in.store = container->read(images::viewImageStoreProvider);
        in.cache = container->read(images::avatarCacheManagerProvider);
    } catch (const std::exception& e) {
        log(LogLevel::Warning, "card", std::string("image store unavailable: ") + e.what());
    }
    // The coroutine can outlive the view. The guarded pointer turns null when the view is
    // destroyed, so both functions can be called at any later time without touching a dead object.
    QPointer<CardImageView> self(this);
    auto current = [self, generation] { return self && self->m_generation == generation; };
    auto apply = [self](QImage picture, CardPictureSource source) {
        if (self) self->setPicture(std::move(picture), source);
    };
    startDetached(lookUpPicture(current, std::move(in), apply), "card", "card picture");
}

CardImageView::~CardImageView() = default;

// Receives the outcome of a lookup. A null picture is recorded as the fallback whatever source
// came with it, except for card art, which is painted from its reference and has no image. The
// signal follows for the fallback too, so listeners learn that the lookup is over.
void CardImageView::setPicture(QImage picture, CardPictureSource source) {
    m_picture = std::move(picture);
    m_layer.invalidate();
    m_shown = m_picture.isNull() && source != CardPictureSource::CardArt
                  ? CardPictureSource::Fallback
                  : source;
    update();
    emit pictureResolved();
}

void CardImageView::setClip(CardClip clip) {
    m_clip = std::move(clip);
    m_layer.invalidate();
    update();
}

// An unchanged outline returns early, because layouts set it again on each resize and invalidating
// would throw away a drawing that is still right. setLetterArea and setShading do the same.
void CardImageView::setCardOutline(std::optional<QPainterPath> outline) {
    if (outline == m_cardOutline) return;
    m_cardOutline = std::move(outline);
    m_layer.invalidate();
    update();
}

void CardImageView::setLetterArea(std::optional<QRectF> area) {
    if (area == m_letterArea) return;
    m_letterArea = std::move(area);
    m_layer.invalidate();
    update();
}

QRectF CardImageView::letterArea() const { return m_letterArea.value_or(QRectF(rect())); }

void CardImageView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF r = rect();
    CutLayer::Cut cut;
    if (m_oval) {
        QPainterPath oval;
        oval.addEllipse(r);
        cut.outlines.push_back(oval);
    }
    // A mask picture takes the place of a mask path. The oval and the card's own outline are added
    // besides, so a masked card with rounded corners is cut by both.
    if (m_clip.picture) {
        cut.picture = m_clip.picture;
        cut.pictureArea = r;
    } else if (m_clip.path) {
        if (auto outline = m_clip.path(r.size())) cut.outlines.push_back(*outline);
    }
    if (m_cardOutline) cut.outlines.push_back(*m_cardOutline);
    // The fallback art is read where it is drawn; another art draws the picture again.
    const void* art = nullptr;
    if (m_picture.isNull() && !showsInitials()) {
        if (auto* c = ::tambrel::ui::containerOf(this))
            art = c->read(images::ui::characterArtProvider).get();
    }
    // The art's address serves as an identity and is not followed here. paintUncut reads the art
    // again when it draws, so the pointer kept in m_paintedArt need not keep the art alive.
    if (art != m_paintedArt) {
        m_paintedArt = art;
        m_layer.invalidate();
    }
    const QColor ink =
        showsInitials()
            ? cardInitialInk(m_color, widgets::toQColor(widgets::currentThemeLook().surface))
            : m_color;
    // This path holds when the member's colour is readable as it stands. If cardInitialInk had to
    // change it, the letter and the stripe have different colours, a single tint cannot produce
    // both, and the ordinary drawing below is used.
    if (m_picture.isNull() && showsInitials() && !art && ink == m_color) {
        // An initial and a stripe all in the member's colour: members whose cards differ only in
        // colour share one cut drawing, tinted for each, with the shading laid over the tint.
        QByteArray shape;
        // The key names what shapes the drawing and leaves the colour out on purpose: two members
        // called Ana and Ada share one drawing if the initial, font, stripe and letter area agree.
        // The shading has a key of its own, and shade is false in the painting call so that it is
        // not laid on twice.
        QDataStream out(&shape, QIODevice::WriteOnly);
        out << m_stripe << font().key() << QByteArrayLiteral("initial")
            << cardInitial(m_member.name) << letterArea();
        QByteArray shadingName;
        QDataStream named(&shadingName, QIODevice::WriteOnly);
        named << m_fadeDepth << m_vignette;
        m_layer.drawTinted(
            p, r, cut, [this](QPainter& layer, const QColor& c) { paintUncut(layer, c, c, false); },
            shape, m_color,
            shadingPicture(r.size(), p.device() ? p.device()->devicePixelRatio() : 1.0),
            shadingName);
        return;
    }
    m_layer.draw(
        p, r, cut, [this, ink](QPainter& layer) { paintUncut(layer, m_color, ink); },
        drawingKey(art, ink));
}

void CardImageView::setShading(double fadeDepth, double vignette) {
    if (fadeDepth == m_fadeDepth && vignette == m_vignette) return;
    m_fadeDepth = fadeDepth;
    m_vignette = vignette;
    m_layer.invalidate();
    update();
}

bool CardImageView::shaded() const { return m_fadeDepth > 0 || m_vignette > 0; }

// The key has to name everything that paintUncut reads for these two cases, or two different cards
// would share one drawing. An input newly used there must be added here. The words picture and
// initial keep the two forms of key apart.
QByteArray CardImageView::drawingKey(const void* art, const QColor& ink) const {
    // The fallback art is a picture of its own, read anew on every paint: not shared.
    if (m_picture.isNull() && (!showsInitials() || art)) return {};
    QByteArray key;
    QDataStream out(&key, QIODevice::WriteOnly);
    out << m_color << m_stripe << font().key() << m_fadeDepth << m_vignette;
    if (!m_picture.isNull()) {
        // The cache key follows the pixel data: copies of one QImage share it, while two separate
        // decodes of the same bytes have different ones.
        out << QByteArrayLiteral("picture") << m_picture.cacheKey();
    } else {
        out << QByteArrayLiteral("initial") << cardInitial(m_member.name) << ink << letterArea();
    }
    return key;
}

QImage CardImageView::shadingPicture(QSizeF size, qreal dpr) const {
    if (!shaded()) return {};
    // Painted once for every card of one size: drawing the picture costs a fraction of filling
    // its two gradients again for each card.
    QCache<QByteArray, QImage>& pictures = facePaintCaches().shading;
    const QSize pixels = (size * dpr).toSize();
    if (pixels.isEmpty()) return {};
    QByteArray key;
    QDataStream out(&key, QIODevice::WriteOnly);
    // Both the pixel size and the ratio go into the key. A card of 100 by 150 at a ratio of 2 and
    // one of 200 by 300 at a ratio of 1 have equal pixels, but their pictures draw at different
    // sizes.
    out << pixels << dpr << m_fadeDepth << m_vignette;
    if (const QImage* found = pictures.object(key)) return *found;
    QImage picture(pixels, QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(dpr);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    paintCardShading(painter, QRectF(QPointF(0, 0), size), m_fadeDepth, m_vignette);
    // The painter has to be finished before the image is copied into the cache and returned.
    painter.end();
    // The cost is in KiB, to match the cache's budget. A picture of 300 by 400 pixels costs 480000
    // / 1024 = 468, so eight fit into 4096 and a ninth pushes an older one out. The cache owns its
    // copy and may delete it right away if it is over budget, which is why the local image is
    // returned and not the cached one.
    pictures.insert(key, new QImage(picture), std::max<qsizetype>(1, picture.sizeInBytes() / 1024));
    return picture;
}

// Draws the whole card without any cutting, which the cut layer adds. The branches follow the
// choice made in setPicture: a decoded picture, card art, an initial, or character art. The
// painter belongs to a layer, so the font and hints are set here and not taken for granted.
void CardImageView::paintUncut(QPainter& p, const QColor& color, const QColor& ink, bool shade) {
    p.setFont(font());
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF r = rect();
    if (!m_picture.isNull()) {
        p.drawImage(r, m_picture, cardPictureCrop(m_picture.size(), r.size()));
    } else if (m_shown == CardPictureSource::CardArt && m_member.cardArtUrl) {
        const QColor background = widgets::toQColor(widgets::currentThemeLook().background);
        paintCardArtReference(p, r, *m_member.cardArtUrl, color, background);
    } else if (showsInitials()) {
        paintCardInitialsFace(p, r, letterArea(), m_member.name, color, ink,
                              applicationLetterOutlines());
    } else {
        std::shared_ptr<const images::ui::CharacterArt> art;
        if (auto* c = ::tambrel::ui::containerOf(this))
            art = c->read(images::ui::characterArtProvider);
        // Stands in when no container or no art is at hand, so that a member with a base still
        // gets a drawing.
        const images::ui::CharacterArt plain;
        const images::ui::AvatarFallback fallback =
            images::ui::avatarFallback(m_member, art ? *art : plain);
        (art ? *art : plain)
            .paint(p, r, fallback.text, widgets::fromQColor(color),
                   fallback.kind == images::ui::AvatarFallback::Kind::NamedCharacter);
    }
    // The vignette and the fade lie over whatever picture is drawn, under the stripe, and are
    // cut with it in one layer (two layers cut one after the other would darken the edge twice).
    if (shade && shaded())
        p.drawImage(r.topLeft(),
                    shadingPicture(r.size(), p.device() ? p.device()->devicePixelRatio() : 1.0));
    if (m_stripe) fillInBands(p, QRectF(0, 0, kStripeWidth, r.height()), color);
}

// ---- CardFace -------------------------------------------------------------------------------

std::optional<graph::Rarity> rarityForCard(const graph::Member& member) {
    if (member.rarity) return member.rarity;
    if (!member.base || member.base->empty()) return std::nullopt;
    if (synth::lookupSpecialCard(*member.base)) return graph::Rarity::Mythic;
    if (const auto* card = synth::lookupGameCharacterCard(*member.base)) return card->rarity;
    if (const auto* singer = synth::lookupSingerCard(*member.base)) return singer->rarity;
    return std::nullopt;
}

// Call this after m_picture is set, because the sparkles are handed the picture view and not the
// face.
void CardFace::addRarity(double starGap) {
    const std::optional<graph::Rarity> rarity = rarityForCard(m_in.member);
    if (!rarity) return;
    m_stars = new widgets::RarityStarRow(*rarity, 9, starGap, this);
    // Only generated characters sparkle: their picture is the catalogue's art, which the field
    // was drawn for; a person's own photo keeps still.
    // A custom mask's picture cuts the card only once it arrives, and its shape is anyone's:
    // sparkles there would float off the card.
    const bool generated = m_in.member.base && !m_in.member.base->empty();
    if (generated && widgets::raritySparkleCount(*rarity) > 0 &&
        m_in.member.cardMask != graph::CardMask::Custom)
        m_sparkles = new widgets::RaritySparkleOverlay(
            *rarity, m_in.color, widgets::raritySeed(m_in.member.id), m_picture);
}

CardFace::CardFace(CardFaceDef def, CardFaceInputs inputs, QWidget* parent)
    : QWidget(parent), m_def(def), m_in(std::move(inputs)) {
    switch (m_def.kind) {
        case CardFaceKind::Tall:
            buildTall();
            break;
        case CardFaceKind::Row:
            buildRow();
            break;
        case CardFaceKind::Chibi:
            buildChibi();
            break;
        case CardFaceKind::Editor:
            buildEditor();
            break;
    }
}

CardFace::~CardFace() = default;

std::vector<std::string> CardFace::shownTagLabels() const {
    // isHidden reports an explicit hide, as setTagStrip does for a limit of 0. isVisible would
    // also be false for a card whose window is not shown yet, and its tags would then seem to be
    // missing.
    if (!m_tagStrip || m_tagStrip->isHidden()) return {};
    return static_cast<CardTagStrip*>(m_tagStrip)->shown();
}

void CardFace::setMaskPicture(MaskPicture picture) {
    // The cast below depends on this test as well as the mask: in a tall face m_picture is known
    // to be a CardImageView. For other faces and masks the picture is dropped.
    if (m_def.kind != CardFaceKind::Tall || m_in.member.cardMask != graph::CardMask::Custom) return;
    static_cast<CardImageView*>(m_picture)->setClip(CardClip{{}, std::move(picture)});
}

void CardFace::buildTall() {
    const graph::Member& m = m_in.member;
    // The picture is created first, so the later children lie above it. Its card role comes from
    // the portrait switch, so a square face looks for an avatar while a portrait face looks for
    // card art. A custom mask gets no clip here and stays uncut until setMaskPicture is called.
    auto* picture = new CardImageView(m, m_in.color, false, true, m_def.portrait, this);
    if (m.cardMask != graph::CardMask::None && m.cardMask != graph::CardMask::Custom)
        picture->setClip(maskOutlineClip(m.cardMask));
    m_picture = picture;
    addRarity(0.5);
    m_name = new CardText(
        qs(m.shownName()),
        {.size = 12, .weight = 600, .color = Qt::white, .outline = true, .maxLines = 2}, this);
    if (m.pronouns && !m.pronouns->empty())
        m_pronouns = new CardText(
            qs(*m.pronouns),
            {.size = 9, .italic = true, .color = Qt::white, .outline = true, .maxLines = 2}, this);
    if (!m_in.tags.empty()) m_tagStrip = new CardTagStrip(m_in.tags, this);
    if (m_in.fronting)
        m_marker = new PulsingDot(PulsingDotSize::Large,
                                  widgets::toQColor(widgets::currentThemeLook().live), this);
}

void CardFace::buildRow() {
    const graph::Member& m = m_in.member;
    // The stripe is switched off in the view because a row paints it on the face itself, to the
    // left of the picture.
    m_picture = new CardImageView(m, m_in.color, false, false, false, this);
    addRarity(0.4);
    const auto& look = widgets::currentThemeLook();
    m_name = new CardText(qs(m.shownName()),
                          {.size = 13, .weight = 600, .color = widgets::toQColor(look.textPrimary)},
                          this);
    if (m_def.details && m.pronouns && !m.pronouns->empty())
        m_pronouns = new CardText(qs(*m.pronouns),
                                  {.size = std::max(11.0, smallestBodySize()),
                                   .italic = true,
                                   .color = widgets::toQColor(look.textSecondary)},
                                  this);
    // Both switches are needed, so a face that has tags enabled but no details gets no strip.
    if (m_def.details && m_def.tags && !m_in.tags.empty()) {
        m_tagStrip = new CardTagStrip(m_in.tags, this);
        setTagStrip(std::max(0, m_in.tagDisplayLimit), 100, 1);
    }
    if (m_in.fronting)
        m_marker = new PulsingDot(PulsingDotSize::Large,
                                  widgets::toQColor(widgets::currentThemeLook().live), m_picture);
}

void CardFace::buildChibi() {
    m_picture = new CardImageView(m_in.member, m_in.color, true, false, false, this);
}

void CardFace::buildEditor() {
    // The member editor itself lives with the member screens; this face shows what it edits.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    const auto& look = widgets::currentThemeLook();
    m_name = new CardText(qs(m_in.member.shownName()),
                          {.size = 15, .weight = 600, .color = widgets::toQColor(look.textPrimary)},
                          this);
    column->addWidget(m_name);
    if (m_in.member.pronouns && !m_in.member.pronouns->empty()) {
        m_pronouns = new CardText(
            qs(*m_in.member.pronouns),
            {.size = 12, .italic = true, .color = widgets::toQColor(look.textSecondary)}, this);
        column->addWidget(m_pronouns);
    }
    column->addStretch(1);
}

void CardFace::setTagStrip(int limit, double itemWidth, int lines) {
    if (!m_tagStrip) return;
    // Configured before it is made visible, so a strip that appears already has its new limit. A
    // limit of 0 hides it, and layoutRow and shownTagLabels then leave it out.
    static_cast<CardTagStrip*>(m_tagStrip)->configure(limit, itemWidth, lines);
    m_tagStrip->setVisible(limit > 0);
}

void CardFace::resizeEvent(QResizeEvent* event) {
    // The editor face has no branch here, since its QVBoxLayout arranges the children.
    QWidget::resizeEvent(event);
    if (m_def.kind == CardFaceKind::Tall) layoutTall();
    if (m_def.kind == CardFaceKind::Row) layoutRow();
    if (m_def.kind == CardFaceKind::Chibi) m_picture->setGeometry(rect());
}

void CardFace::layoutTall() {
    m_picture->setGeometry(rect());
    // The sparkles keep inside a masked card's shape, as its picture does.
    if (m_sparkles && m_in.member.cardMask != graph::CardMask::None) {
        // A custom mask does not get this far, because addRarity creates no sparkles for it. The
        // masks left are the ones buildTall also draws with maskOutlineClip, so picture and
        // sparkles follow the same outline.
        if (const auto outline = maskOutlineClip(m_in.member.cardMask).path(QSizeF(size())))
            m_sparkles->setMask(QRegion(outline->toFillPolygon().toPolygon()));
    }
    if (m_in.cornerRadius > 0)
        static_cast<CardImageView*>(m_picture)->setCardOutline(
            roundedCardPath(size(), m_in.cornerRadius));
    const double a = width();
    const InfoBandMetrics band = infoBandMetrics(a, m_in.tagDisplayLimit);
    const int inner = std::max(0, int(a - 2 * band.inset));
    // Bottom up: tags, pronouns, name, stars.
    double y = height() - band.inset;
    if (m_tagStrip) {
        setTagStrip(band.tagAllowance, band.tagItemWidth, 2);
        if (band.tagAllowance > 0) {
            // y is the top of what has been placed so far and climbs with each part. On a card of
            // 180 by 240 with three tags allowed, y starts at 228 and inner is 156; chips of 104
            // go one to a line, capped at two lines, so h = 36, the strip sits at 192 and y ends
            // at 186.
            const int h = static_cast<CardTagStrip*>(m_tagStrip)->heightAt(inner);
            y -= h;
            m_tagStrip->setGeometry(int(band.inset), int(y), inner, h);
            y -= 6;
        }
    }
    // All text and star sizes are set before anything is measured, because the steps below move y
    // by the heights these parts report.
    m_name->setSize(band.nameSize);
    // Pronouns are read as body text: never smaller than the look's smallest.
    if (m_pronouns) m_pronouns->setSize(std::max(band.pronounSize, smallestBodySize()));
    if (m_stars) static_cast<widgets::RarityStarRow*>(m_stars)->setStarSize(band.starSize);
    if (m_pronouns) {
        const int h = m_pronouns->heightForWidth(inner);
        y -= h;
        m_pronouns->setGeometry(int(band.inset), int(y), inner, h);
        y -= 2;
    }
    const int nameHeight = m_name->heightForWidth(inner);
    y -= nameHeight;
    m_name->setGeometry(int(band.inset), int(y), inner, nameHeight);
    if (m_stars) {
        y -= 2;
        const QSize s = m_stars->sizeHint();
        y -= s.height();
        m_stars->setGeometry(int(band.inset), int(y), s.width(), s.height());
    }
    // The initial keeps to the picture above the text, so the name never lies on it.
    static_cast<CardImageView*>(m_picture)->setLetterArea(QRectF(0, 0, a, std::max(0.0, y)));
    if (m_marker) {
        // Without a mask the marker sits 10 pixels from the top and right edges, so on a card 180
        // wide its left side is at 160. A masked card may have nothing at that corner, so the
        // place is worked out from the shape.
        const QSizeF box = size();
        const QPointF at = m_in.member.cardMask == graph::CardMask::None
                               ? QPointF(box.width() - 10 - kMarkerSide, 10)
                               : maskedMarkerOrigin(m_in.member.cardMask, box);
        m_marker->move(at.toPoint());
        m_marker->raise();
    }
}

void CardFace::layoutRow() {
    const int h = height();
    // The picture is a square as high as the row. The outline set next is built for the whole
    // card, so it is shifted back by the picture's position to fit the view's own coordinates.
    m_picture->setGeometry(int(kStripeWidth), 0, h, h);
    if (m_in.cornerRadius > 0)
        static_cast<CardImageView*>(m_picture)->setCardOutline(
            roundedCardPath(size(), m_in.cornerRadius).translated(-QPointF(m_picture->pos())));
    if (m_marker) m_marker->move(int(h - 6 - kMarkerSide), 6);
    const int x = int(kStripeWidth) + h + 12;
    const int inner = std::max(0, width() - x - 12);
    int total = 0;
    std::vector<std::pair<QWidget*, int>> parts;
    // Collects the parts that are present and sums their height. The gap is counted just between
    // parts, so a row without stars does not start with an empty gap.
    auto add = [&](QWidget* w, int height, int gap) {
        if (!w || w->isHidden()) return;
        if (!parts.empty()) total += gap;
        parts.emplace_back(w, height);
        total += height;
    };
    if (m_stars) add(m_stars, m_stars->sizeHint().height(), 0);
    add(m_name, m_name->heightForWidth(inner), 2);
    if (m_pronouns) add(m_pronouns, m_pronouns->heightForWidth(inner), 2);
    if (m_tagStrip) add(m_tagStrip, static_cast<CardTagStrip*>(m_tagStrip)->heightAt(inner), 4);
    // Centres the block but keeps it at least 8 pixels from the top, so content that is too tall
    // runs out at the bottom. In a row 64 high, a name of 18 and pronouns of 14 make 18 + 2 + 14 =
    // 34, so the name starts at 15 and the pronouns at 35.
    int y = std::max(8, (h - total) / 2);
    for (size_t i = 0; i < parts.size(); ++i) {
        auto [w, height] = parts[i];
        // These gaps must equal the ones passed to add above; otherwise the block would not be as
        // high as total says and would sit off centre.
        if (i > 0) y += w == m_tagStrip ? 4 : 2;
        const int wdt = w == m_stars ? w->sizeHint().width() : inner;
        w->setGeometry(x, y, wdt, height);
        y += height;
    }
}

void CardFace::paintEvent(QPaintEvent*) {
    // The other faces have nothing of their own to paint: a tall face's stripe is drawn by its
    // picture view, so that the mask cuts it together with the picture.
    if (m_def.kind != CardFaceKind::Row) return;
    QPainter p(this);
    const auto stripe = [this](QPainter& layer) {
        fillInBands(layer, QRectF(0, 0, kStripeWidth, height()), m_in.color);
    };
    if (m_in.cornerRadius <= 0) return stripe(p);
    // The stripe runs down the card's rounded left edge: only its own pixels are cut.
    CutLayer::Cut cut;
    cut.outlines.push_back(roundedCardPath(size(), m_in.cornerRadius));
    QByteArray drawing;
    QDataStream out(&drawing, QIODevice::WriteOnly);
    // The colour is the one thing that varies inside the stripe's drawing; the area and the cut
    // are passed to the layer separately.
    out << QByteArrayLiteral("stripe") << m_in.color;
    m_stripe.draw(p, QRectF(0, 0, std::ceil(kStripeWidth), height()), cut, stripe, drawing);
}

// The face belongs to its parent in the usual Qt way. With a null parent the caller has to delete
// it.
CardFace* memberCardFace(CardSize size, CardFaceInputs inputs, QWidget* parent) {
    return new CardFace(cardFaceDef(size), std::move(inputs), parent);
}

}  // namespace tambrel::deck::ui

#include "deck/ui/member_card.h"

#include <QtCore/QTimer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QAccessible>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGraphicsDropShadowEffect>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <algorithm>
#include <cmath>
#include <deque>
#include <tuple>

#include "core/log.h"
#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "deck/ui/card_faces.h"
#include "deck/ui/card_mask_clip.h"
#include "deck/ui/card_mask_image.h"
#include "deck/ui/card_mask_path.h"
#include "deck/ui/card_overlay_painters.h"
#include "deck/ui/member_card_clone_sheet.h"
#include "deck/ui/sparkle_badge.h"
#include "fronts/member_queries.h"
#include "images/image_store_providers.h"
#include "shell/theme_look.h"
#include "systems/system_session.h"
#include "tags/tag_tree.h"
#include "widgets/look.h"
#include "widgets/system_kind_icon.h"

// Qt's own blur, as its drop shadow filter calls it (exported by QtWidgets).
void qt_blurImage(QPainter* p, QImage& blurImage, qreal radius, bool quality, bool alphaOnly,
                  int transposed);

namespace tambrel::deck::ui {

namespace {

// The blurred outlines of the glowing cards of one window, shared between its cards: the blur
// of a card's glow depends only on the alpha of its picture and the blur radius, and cards of
// one size and kind have the same alpha. An entry is found by comparing the whole alpha, so a
// card whose outline changed (a size, a corner, a mask, a translucent part) never takes
// another's blur. Held by the window, the few latest entries only.
class GlowBlurCache : public QObject {
public:
    static constexpr size_t kEntries = 8;

    explicit GlowBlurCache(QObject* window) : QObject(window) { setObjectName(name()); }

    static GlowBlurCache& of(QWidget* widget) {
        QWidget* window = widget->window();
        // Found by name and type: the class has no meta-object of its own for findChild's cast.
        auto* cache = dynamic_cast<GlowBlurCache*>(
            window->findChild<QObject*>(name(), Qt::FindDirectChildrenOnly));
        return cache != nullptr ? *cache : *new GlowBlurCache(window);
    }

    // The blurred alpha of `picture` (premultiplied ARGB) as Qt's drop shadow blurs it, before
    // the shadow's colour is put in.
    QImage blurred(QImage picture, qreal radius) {
        const QImage alpha = picture.convertToFormat(QImage::Format_Alpha8);
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (it->radius == radius && it->alpha == alpha) {
                if (it != m_entries.begin()) std::rotate(m_entries.begin(), it, it + 1);
                return m_entries.front().blurred;
            }
        }
        QImage out(picture.size(), QImage::Format_ARGB32_Premultiplied);
        out.fill(0);
        QPainter p(&out);
        qt_blurImage(&p, picture, radius, false, true, 0);
        p.end();
        m_entries.push_front(Entry{alpha, radius, out});
        if (m_entries.size() > kEntries) m_entries.pop_back();
        return out;
    }

private:
    static QString name() { return QStringLiteral("tambrelGlowBlurCache"); }

    struct Entry {
        QImage alpha;
        qreal radius;
        QImage blurred;
    };
    std::deque<Entry> m_entries;
};

// A card-sized picture drawn in one step goes to the raster engine's thread pool (it splits a
// draw of more than about a hundred rows), and for a card waking the workers costs more than the
// draw, more still on a busy machine: the glow's pictures are drawn in bands of this many device
// rows, each of which stays on the calling thread.
constexpr int kBandRows = 64;

// Draws `image` with its corner at `at` (device pixels, no transform), band by band.
void drawImageInBands(QPainter& painter, QPoint at, const QImage& image) {
    paintInBands(painter, QRectF(at, image.size()), kBandRows,
                 [&](QPainter& band) { band.drawImage(at, image); });
}

constexpr double kArchivedOpacity = 0.45;
constexpr int kLongPressMs = 500;
constexpr double kHighlightFrameWidth = 3;

QColor colorAt(shell::Argb c, double opacity) {
    QColor q = widgets::toQColor(c);
    q.setAlphaF(float(q.alphaF() * opacity));
    return q;
}

QColor withAlpha(QColor c, double opacity) {
    c.setAlphaF(float(c.alphaF() * opacity));
    return c;
}

bool isTall(CardSize s) {
    return s == CardSize::Square || s == CardSize::Portrait || s == CardSize::PortraitLarge;
}

// The round chip of a generated kind: the look's background at 55 % behind the kind's icon.
class KindBadge : public QWidget {
public:
    KindBadge(graph::SystemKind kind, QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedSize(19, 19);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(3, 3, 3, 3);
        row->addWidget(new widgets::SystemKindIcon(int(kind), 13,
                                                   shell::withOpacity(0xFFFFFFFFu, 0.92), this));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(colorAt(widgets::currentThemeLook().background, 0.55));
        p.drawEllipse(QRectF(rect()));
    }
};

// The border and the highlight, drawn over the face; takes no pointer input.
class CardChrome : public QWidget {
public:
    explicit CardChrome(const MemberCardView* card, QWidget* parent)
        : QWidget(parent), m_card(card) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const CardDecoration& d = m_card->shownDecoration();
        const QSizeF s = size();
        if (d.border) {
            const double half = d.border->width / 2;
            QPainterPath frame =
                roundedCardPath(QSizeF(s.width() - d.border->width, s.height() - d.border->width),
                                std::max(0.0, d.radius - half));
            frame.translate(half, half);
            p.setPen(QPen(d.border->color, d.border->width));
            p.setBrush(Qt::NoBrush);
            p.drawPath(frame);
        }
        const QColor accent = widgets::toQColor(widgets::currentThemeLook().accent);
        switch (m_card->highlightKind()) {
            case MemberCardView::HighlightKind::None:
                break;
            case MemberCardView::HighlightKind::Frame: {
                const double half = kHighlightFrameWidth / 2;
                QPainterPath frame = roundedCardPath(
                    QSizeF(s.width() - kHighlightFrameWidth, s.height() - kHighlightFrameWidth),
                    std::max(0.0, d.radius - half));
                frame.translate(half, half);
                p.setPen(QPen(accent, kHighlightFrameWidth));
                p.drawPath(frame);
                break;
            }
            case MemberCardView::HighlightKind::MaskOutline:
                paintCardMaskOutline(p, m_card->member().cardMask, s, accent);
                break;
            case MemberCardView::HighlightKind::CustomMaskFill:
                p.fillRect(rect(), withAlpha(accent, 0.25));
                break;
        }
    }

private:
    const MemberCardView* m_card;
};

// The glow of the card's box, as Qt's drop shadow draws it, kept between paints: the card is
// drawn off screen and blurred again only when the card or anything in it asked to be painted
// again, or the glow's colour or blur changed. A card that only moved (a scroll), or that lies
// under another widget's repaint, draws the kept picture at its place.
class CardGlowEffect : public QGraphicsDropShadowEffect {
public:
    explicit CardGlowEffect(QWidget* box) : QGraphicsDropShadowEffect(box), m_box(box) {
        box->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // What changed while the card was hidden asked for no paint: it is drawn anew when shown.
        if (watched == m_box && event->type() == QEvent::Show) m_source = QPixmap();
        return QGraphicsDropShadowEffect::eventFilter(watched, event);
    }

    void draw(QPainter* painter) override {
        if (blurRadius() <= 0 && offset().isNull()) return drawSource(painter);
        const QTransform world = painter->worldTransform();
        // Kept only at a pixel ratio of 1 and without scaling, where device and picture pixels
        // agree.
        if (painter->device()->devicePixelRatio() != 1.0 ||
            world.type() > QTransform::TxTranslate) {
            return QGraphicsDropShadowEffect::draw(painter);
        }
        // Where Qt's drop shadow puts the picture, in device pixels.
        const QRect area =
            boundingRectFor(world.mapRect(sourceBoundingRect(Qt::LogicalCoordinates)))
                .toAlignedRect();
        if (area.isEmpty()) return;
        // Qt keeps the last off-screen picture of the card in its pixmap cache and lets go of it
        // whenever the card or one of its children asks to be painted again: a copy that no
        // longer shares it tells the card changed.
        // Only a shown card's changes ask for a paint: a hidden one (drawn for a picture of it)
        // is drawn anew each time.
        if (!m_box->isVisible() || m_glowed.isNull() || m_source.isNull() ||
            m_source.isDetached() || m_glowed.size() != area.size() || color() != m_color ||
            blurRadius() != m_blur) {
            QImage glowed(area.size(), QImage::Format_ARGB32_Premultiplied);
            glowed.fill(Qt::transparent);
            QPixmap drawn;
            {
                QPainter p(&glowed);
                // The shadow draws at the area's corner in device pixels; the window maps that
                // to the origin.
                p.setWindow(area);
                p.setViewport(QRect(QPoint(0, 0), area.size()));
                drawn = drawGlow(&p);
            }
            m_glowed = std::move(glowed);
            m_color = color();
            m_blur = blurRadius();
            // A widget's picture is painted anew on every call for it (Qt looks its cache up for
            // graphics items only), so the one the glow drew from is kept: it is the one the
            // cache holds. Where Qt's own shadow drew, it took a picture after ours and that one
            // replaced it in the cache: one more is taken to follow.
            m_source = !drawn.isNull() ? std::move(drawn)
                                       : sourcePixmap(Qt::DeviceCoordinates, nullptr,
                                                      PadToEffectiveBoundingRect);
            if (m_source.devicePixelRatio() != 1.0) m_source = QPixmap();
        }
        painter->setWorldTransform(QTransform());
        drawImageInBands(*painter, area.topLeft(), m_glowed);
        painter->setWorldTransform(world);
    }

private:
    // Qt's drop shadow, step for step, with the blur taken from the window's shared ones.
    // Returns the card's picture it drew, or none where it left the drawing to Qt's shadow.
    QPixmap drawGlow(QPainter* painter) {
        QPoint at;
        QPixmap source = sourcePixmap(Qt::DeviceCoordinates, &at, PadToEffectiveBoundingRect);
        if (source.isNull()) return {};
        if (source.devicePixelRatio() != 1.0 || !offset().isNull()) {
            QGraphicsDropShadowEffect::draw(painter);
            return {};
        }
        QImage picture(source.size(), QImage::Format_ARGB32_Premultiplied);
        picture.fill(0);
        {
            QPainter p(&picture);
            p.setCompositionMode(QPainter::CompositionMode_Source);
            paintInBands(p, QRectF(picture.rect()), kBandRows,
                         [&](QPainter& band) { band.drawPixmap(QPointF(0, 0), source); });
        }
        QImage shadow = GlowBlurCache::of(m_box).blurred(std::move(picture), blurRadius()).copy();
        {
            QPainter p(&shadow);
            p.setCompositionMode(QPainter::CompositionMode_SourceIn);
            fillInBands(p, QRectF(shadow.rect()), color());
        }
        const QTransform world = painter->worldTransform();
        painter->setWorldTransform(QTransform());
        drawImageInBands(*painter, at, shadow);
        paintInBands(*painter, QRectF(at, source.size()), kBandRows,
                     [&](QPainter& band) { band.drawPixmap(QPointF(at), source, QRectF()); });
        painter->setWorldTransform(world);
        return source;
    }

    QWidget* m_box;
    QPixmap m_source;
    QImage m_glowed;
    QColor m_color;
    qreal m_blur = -1;
};

// The card's box: its fill in the decoration's colour and corners.
class CardBox : public QWidget {
public:
    explicit CardBox(const MemberCardView* card, QWidget* parent) : QWidget(parent), m_card(card) {}

protected:
    void paintEvent(QPaintEvent*) override {
        const CardDecoration& d = m_card->shownDecoration();
        if (!d.background) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(roundedCardPath(size(), d.radius), *d.background);
    }

private:
    const MemberCardView* m_card;
};

// What assistive technology sees of a card: one node, a button when it opens, named by the
// member with the status text as its value; press opens, the menu action runs the long press, and
// the custom actions follow. The editor size is no node of its own.
class MemberCardAccessible final : public QAccessibleWidget {
public:
    explicit MemberCardAccessible(MemberCardView* card)
        : QAccessibleWidget(card,
                            card->options().onOpen ? QAccessible::Button : QAccessible::Grouping),
          m_card(card) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return m_card->accessibleDescription();
        if (t == QAccessible::Help && !m_card->options().openHint.isEmpty()) {
            return m_card->options().openHint;
        }
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override {
        QStringList names;
        if (m_card->cardSize() == CardSize::Editor) return names;
        if (m_card->options().onOpen) names << pressAction();
        if (m_card->offersLongPress()) names << showMenuAction();
        return names + m_card->accessibilityActionLabels();
    }
    QString localizedActionDescription(const QString& name) const override {
        if (name == pressAction()) return MemberCardView::tr("open");
        if (name == showMenuAction()) return MemberCardView::tr("more actions");
        return name;
    }
    void doAction(const QString& name) override {
        if (name == pressAction()) {
            m_card->tap();
        } else if (name == showMenuAction()) {
            m_card->longPress();
        } else {
            m_card->triggerAccessibilityAction(name);
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    MemberCardView* m_card;
};

QAccessibleInterface* memberCardAccessibleFactory(const QString& className, QObject* object) {
    if (className != QLatin1String(MemberCardView::staticMetaObject.className())) return nullptr;
    auto* card = qobject_cast<MemberCardView*>(object);
    return card ? new MemberCardAccessible(card) : nullptr;
}

}  // namespace

// ---- Decisions ------------------------------------------------------------------------------

bool isMaskedCard(graph::CardMask mask, CardSize size) {
    return mask != graph::CardMask::None && isTall(size);
}

QColor cardShineColor(shell::Argb memberColor) {
    shell::Hsl hsl = shell::toHsl(memberColor);
    hsl.saturation = 0.9;
    hsl.lightness = 0.7;
    return widgets::toQColor(shell::fromHsl(hsl));
}

double cardCornerRadius(CardSize size) { return size == CardSize::Chibi ? 999 : 12; }

std::optional<double> cardAspectRatio(CardSize size) {
    switch (size) {
        case CardSize::Chibi:
            return 1.0;
        case CardSize::TinyRow:
            return 3.2;
        case CardSize::Row:
            return 2.6;
        case CardSize::Square:
            return 1.0;
        case CardSize::Portrait:
        case CardSize::PortraitLarge:
            return 0.5625;
        case CardSize::List:
        case CardSize::Editor:
            return std::nullopt;
    }
    return std::nullopt;
}

CardDecoration memberCardDecoration(const graph::Member& member, CardSize size,
                                    const CardFlags& flags, const shell::ThemeLook& look) {
    CardDecoration d;
    d.radius = cardCornerRadius(size);
    if (isMaskedCard(member.cardMask, size)) return d;
    const shell::Argb c = member.color;
    d.background = widgets::toQColor(look.surface);
    if (flags.highlighted) {
        d.glow = CardGlow{colorAt(look.accent, 0.55), 18, 2};
    } else if (flags.staged) {
        d.glow = CardGlow{colorAt(c, 0.70), 16, 1.5};
    } else if (flags.fronting) {
        d.glow = CardGlow{colorAt(c, 0.55), 14, 1};
    } else if (member.shiny) {
        d.glow = CardGlow{withAlpha(cardShineColor(c), 0.55), 14, 0.5};
    }
    if (size == CardSize::Chibi) return d;
    if (flags.highlighted) {
        d.border = CardBorder{widgets::toQColor(look.accent), 2.5};
    } else if (flags.staged || flags.fronting) {
        d.border = CardBorder{widgets::toQColor(c), 1.6};
    } else if (member.shiny) {
        d.border = CardBorder{cardShineColor(c), 1.4};
    } else {
        d.border = CardBorder{widgets::toQColor(look.border), 0.8};
    }
    return d;
}

namespace {

QColor lerpColor(const QColor& a, const QColor& b, double t) {
    auto mix = [t](float x, float y) { return float(x + (y - x) * t); };
    QColor c;
    c.setRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()), mix(a.blueF(), b.blueF()),
              mix(a.alphaF(), b.alphaF()));
    return c;
}

QColor clear(QColor c) {
    c.setAlphaF(0);
    return c;
}

}  // namespace

CardDecoration lerpCardDecoration(const CardDecoration& a, const CardDecoration& b, double t) {
    if (t >= 1) return b;
    if (t <= 0) return a;
    auto mixd = [t](double x, double y) { return x + (y - x) * t; };
    CardDecoration out;
    out.radius = mixd(a.radius, b.radius);
    if (a.background || b.background) {
        const QColor from = a.background ? *a.background : clear(*b.background);
        const QColor to = b.background ? *b.background : clear(*a.background);
        out.background = lerpColor(from, to, t);
    }
    if (a.glow || b.glow) {
        const CardGlow from = a.glow ? *a.glow : CardGlow{clear(b.glow->color), 0, 0};
        const CardGlow to = b.glow ? *b.glow : CardGlow{clear(a.glow->color), 0, 0};
        out.glow = CardGlow{lerpColor(from.color, to.color, t), mixd(from.blur, to.blur),
                            mixd(from.spread, to.spread)};
    }
    if (a.border || b.border) {
        const CardBorder from = a.border ? *a.border : CardBorder{clear(b.border->color), 0};
        const CardBorder to = b.border ? *b.border : CardBorder{clear(a.border->color), 0};
        out.border = CardBorder{lerpColor(from.color, to.color, t), mixd(from.width, to.width)};
    }
    return out;
}

QString memberCardOpenHint(bool fronting, const std::string& frontingVerbLower) {
    if (!fronting) return MemberCardView::tr("Opens details");
    return QString::fromStdString(frontingVerbLower) + MemberCardView::tr(". Opens details");
}

QString memberCardStatusText(const CardFlags& flags, const graph::Member& member,
                             const std::vector<graph::TagRecord>& tags) {
    QStringList parts;
    if (member.pronouns && !member.pronouns->empty())
        parts << QString::fromStdString(*member.pronouns);
    if (flags.fronting) parts << QStringLiteral("fronting");
    if (flags.staged) parts << QStringLiteral("staged");
    if (flags.archived) parts << QStringLiteral("archived");
    if (!tags.empty()) {
        QStringList labels;
        for (const auto& t : tags) labels << QString::fromStdString(t.label);
        parts << QStringLiteral("tags: ") + labels.join(QStringLiteral(", "));
    }
    return parts.join(QStringLiteral(", "));
}

bool hasOtherLoadedSystems(const std::vector<systems::SystemRegistryEntry>& entries,
                           const std::optional<willow::WillowAddress>& active) {
    return std::any_of(entries.begin(), entries.end(),
                       [&](const auto& e) { return !active || !(e.address == *active); });
}

std::optional<graph::SystemKind> GeneratedCardCatalogue::generatedKindOf(std::string_view) const {
    return std::nullopt;
}

std::optional<graph::SystemKind> generatedKindBadge(const graph::Member& member,
                                                    const GeneratedCardCatalogue& catalogue) {
    if (!member.base || member.base->empty()) return std::nullopt;
    return catalogue.generatedKindOf(*member.base);
}

// ---- The view -------------------------------------------------------------------------------

MemberCardView::MemberCardView(graph::Member member, CardSize size, MemberCardOptions options,
                               QWidget* parent)
    : MemberCardView(std::move(member), size, std::move(options), parent, false) {}

MemberCardView::MemberCardView(graph::Member member, CardSize size, MemberCardOptions options,
                               QWidget* parent, bool followsId)
    : QWidget(parent),
      m_member(std::move(member)),
      m_size(size),
      m_options(std::move(options)),
      m_decorationMove(new QVariantAnimation(this)),
      m_tapTimer(new QTimer(this)),
      m_pressTimer(new QTimer(this)) {
    setObjectName(QStringLiteral("memberCard"));
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(memberCardAccessibleFactory);
        return true;
    }();
    (void)factoryInstalled;
    setFocusPolicy(Qt::StrongFocus);
    // The glow and the fade are made when a card first needs them: most cards never do, and a
    // deck builds many cards at once.
    m_box = new CardBox(this, this);
    m_decorationMove->setStartValue(0.0);
    m_decorationMove->setEndValue(1.0);
    m_decorationMove->setDuration(kDecorationChangeMs);
    connect(m_decorationMove, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_shown = lerpCardDecoration(m_from, m_to, v.toDouble());
        applyShownDecoration();
    });
    connect(m_decorationMove, &QVariantAnimation::finished, this, [this] {
        m_shown = m_to;
        applyShownDecoration();
    });
    m_tapTimer->setSingleShot(true);
    connect(m_tapTimer, &QTimer::timeout, this, [this] {
        if (m_options.onOpen) m_options.onOpen();
    });
    m_pressTimer->setSingleShot(true);
    m_pressTimer->setInterval(kLongPressMs);
    connect(m_pressTimer, &QTimer::timeout, this, [this] {
        if (!offersLongPress()) return;
        m_longPressed = true;
        m_menuPoint = m_pressPoint;
        longPress();
        m_menuPoint.reset();
    });
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(cardAspectRatio(m_size).has_value());
    setSizePolicy(policy);
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this, [this] {
        applyDecoration();
        update();
    });
    m_followsId = followsId;
    m_resolved = !followsId;
    // A card that follows its member reads it when first shown: a face built now would only be
    // thrown away then, and a deck builds many cards at once.
    if (!m_followsId) rebuild();
}

namespace {
graph::Member memberWithId(std::string id) {
    graph::Member m;
    m.id = std::move(id);
    m.name.clear();
    return m;
}
}  // namespace

namespace {

// Every field of two tag records (they compare equal by id alone).
bool sameTagRecords(const std::vector<graph::TagRecord>& a,
                    const std::vector<graph::TagRecord>& b) {
    const auto fields = [](const graph::TagRecord& t) {
        return std::tie(t.id, t.label, t.color, t.symbol, t.parentId, t.order, t.importSource,
                        t.description, t.subsystem);
    };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [&](const graph::TagRecord& x, const graph::TagRecord& y) {
                          return fields(x) == fields(y);
                      });
}

// Every field of two member records (they compare equal by id alone): a record read again
// unchanged, as every member is when the system's store is replaced, leaves its card as it is.
bool sameMemberRecord(const graph::Member& a, const graph::Member& b) {
    const auto fields = [](const graph::Member& m) {
        return std::tie(
            m.id, m.name, m.displayName, m.showOnlyDisplayName, m.pronouns, m.desc, m.pkDesc,
            m.avatarUrl, m.profileAvatarUrl, m.bannerUrl, m.cardArtUrl, m.localAvatarPath, m.color,
            m.hasColor, m.scale, m.archived, m.pkId, m.pkUuid, m.tqAlterId, m.tqAlterIds, m.tqDescs,
            m.tqUsernames, m.frontOnlyLink, m.friendVisible, m.privacyBucketIds,
            m.supportDescMarkdown, m.removeProfileFrame, m.cardMask, m.cardMaskUrl,
            m.overrideBannerDisplay, m.base, m.rarity, m.shiny, m.fumo, m.mentions,
            m.pendingWriteback, m.lastSyncedAtMillis, m.birthday, m.webhookAvatarUrl, m.proxyTags,
            m.keepProxy, m.tts, m.autoproxyEnabled, m.pkTruncated, m.pkPrivacy, m.fieldConflicts,
            m.isTemplate, m.kind, m.leavesFront, m.ignoreMossvaneSwitches, m.deckRank);
    };
    return fields(a) == fields(b) && sameTagRecords(a.tags, b.tags);
}

}  // namespace

MemberCardView::MemberCardView(std::string memberId, CardSize size, MemberCardOptions options,
                               QWidget* parent)
    : MemberCardView(memberWithId(std::move(memberId)), size, std::move(options), parent, true) {}

MemberCardView::~MemberCardView() = default;

void MemberCardView::setMember(graph::Member member) {
    m_member = std::move(member);
    rebuild();
}

void MemberCardView::setOptions(MemberCardOptions options) {
    if (m_options.followTags && options.followTags && !m_tagSubscriptions.empty()) {
        // The tags come from the card's own reading, not from the host.
        options.tags = std::move(m_options.tags);
        options.tagDisplayLimit = m_options.tagDisplayLimit;
    }
    m_options = std::move(options);
    rebuild();
}

void MemberCardView::setHighlighted(bool highlighted) {
    if (m_options.flags.highlighted == highlighted) return;
    m_options.flags.highlighted = highlighted;
    rebuild();
}

bool MemberCardView::isMasked() const { return isMaskedCard(m_member.cardMask, m_size); }

CardDecoration MemberCardView::decoration() const {
    return memberCardDecoration(m_member, m_size, m_options.flags, widgets::currentThemeLook());
}

double MemberCardView::drawnOpacity() const {
    return m_options.flags.archived ? kArchivedOpacity : 1.0;
}

MemberCardView::HighlightKind MemberCardView::highlightKind() const {
    if (!m_options.flags.highlighted) return HighlightKind::None;
    if (!isMasked()) return HighlightKind::Frame;
    return m_member.cardMask == graph::CardMask::Custom ? HighlightKind::CustomMaskFill
                                                        : HighlightKind::MaskOutline;
}

bool MemberCardView::cloningPossible() const {
    if (!m_options.allowClone) return false;
    state::Container* c = m_container ? m_container : ::tambrel::ui::containerOf(this);
    if (!c) return false;
    try {
        const auto registry = c->read(systems::systemRegistryProvider);
        const auto active = c->read(systems::activeAddressProvider);
        return hasOtherLoadedSystems(registry->entries(),
                                     active ? std::optional(active->address) : std::nullopt);
    } catch (const std::exception& e) {
        log(LogLevel::Warning, "card", std::string("system registry unavailable: ") + e.what());
        return false;
    }
}

bool MemberCardView::offersLongPress() const {
    return bool(m_options.onMoreActions) || cloningPossible();
}

QStringList MemberCardView::accessibilityActionLabels() const {
    QStringList out;
    if (m_size == CardSize::Editor) return out;
    if (m_options.onToggleFront)
        out << (m_options.flags.fronting ? tr("Toggle front (fronting)") : tr("Toggle front"));
    if (cloningPossible()) out << tr("Clone to side-system");
    for (const auto& [label, action] : m_options.extraActions) out << label;
    return out;
}

bool MemberCardView::triggerAccessibilityAction(const QString& label) {
    const QStringList labels = accessibilityActionLabels();
    const int at = int(labels.indexOf(label));
    if (at < 0) return false;
    int i = 0;
    if (m_options.onToggleFront && i++ == at) {
        m_options.onToggleFront();
        return true;
    }
    if (cloningPossible() && i++ == at) {
        openClone();
        return true;
    }
    for (const auto& [extra, action] : m_options.extraActions) {
        if (i++ == at) {
            if (action) action();
            return true;
        }
    }
    return false;
}

void MemberCardView::openClone() {
    state::Container* c = m_container ? m_container : ::tambrel::ui::containerOf(this);
    if (!c) return;
    if (QWidget* sheet = openCloneSheet(this, *c, m_member)) emit cloneSheetOpened(sheet);
}

bool MemberCardView::isTapPending() const { return m_tapTimer->isActive(); }

void MemberCardView::tap() {
    if (m_options.onOpen) m_options.onOpen();
}

void MemberCardView::doubleTap() {
    m_tapTimer->stop();
    if (m_options.onToggleFront) m_options.onToggleFront();
}

void MemberCardView::longPress() {
    if (!offersLongPress()) return;
    if (m_options.onMoreActions) m_options.onMoreActions();
    // After the current frame, and only while the card still exists: the more-actions callback
    // may have replaced it.
    if (cloningPossible())
        QTimer::singleShot(0, this, [this] {
            if (cloningPossible()) openClone();
        });
}

void MemberCardView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    m_longPressed = false;
    m_pressPoint = event->globalPosition().toPoint();
    m_pressTimer->start();
    event->accept();
}

void MemberCardView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    m_pressTimer->stop();
    event->accept();
    if (m_doubleTapped) {  // the second release of a double tap
        m_doubleTapped = false;
        return;
    }
    if (m_longPressed || !rect().contains(event->position().toPoint())) return;
    // With a double tap to tell apart, a tap waits out the double-click interval.
    if (m_options.onToggleFront) {
        m_tapTimer->start(QApplication::doubleClickInterval());
    } else {
        tap();
    }
}

void MemberCardView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
    m_pressTimer->stop();
    event->accept();
    m_doubleTapped = true;
    doubleTap();
}

void MemberCardView::rebuild() {
    // Not shown yet: the first show builds the face from what the card holds then.
    if (m_followsId && !m_bound) return;
    delete m_content;
    delete m_chrome;
    // The face cuts its own picture and stripe to the card's corners (everything else on it stays
    // clear of them), so the card is painted in place, without a layer of its own.
    m_content = new QWidget(m_box);
    CardFaceInputs in;
    in.cornerRadius = cardCornerRadius(m_size);
    in.member = m_member;
    in.tags = m_options.tags;
    in.color = widgets::toQColor(m_member.color);
    in.fronting = m_options.flags.fronting;
    in.tagDisplayLimit = m_options.tagDisplayLimit;
    m_face = memberCardFace(m_size, std::move(in), m_content);
    m_shine = nullptr;
    m_kindBadge = nullptr;
    m_statusRow = nullptr;
    // The badges share one layer the size of the card, so a custom mask picture can cut them as
    // it cuts the face's picture.
    m_badges = new QWidget(m_content);
    m_badges->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_badgeClip = nullptr;
    if (isMasked() && m_member.cardMask == graph::CardMask::Custom) {
        m_badgeClip = new CardMaskEffect(CardClip{}, m_badges);
        m_badges->setGraphicsEffect(m_badgeClip);
    }
    if (m_member.shiny && m_size != CardSize::Editor)
        m_shine = new SparkleBadge(cardShineColor(m_member.color), m_badges);
    if (m_size != CardSize::Editor && m_size != CardSize::Chibi) {
        state::Container* c = m_container ? m_container : ::tambrel::ui::containerOf(this);
        std::shared_ptr<const GeneratedCardCatalogue> catalogue =
            c ? c->read(generatedCardCatalogueProvider) : nullptr;
        const GeneratedCardCatalogue none;
        if (auto kind = generatedKindBadge(m_member, catalogue ? *catalogue : none))
            m_kindBadge = new KindBadge(*kind, m_badges);
    }
    const bool tall = m_size == CardSize::Square || m_size == CardSize::Portrait ||
                      m_size == CardSize::PortraitLarge;
    if (m_options.frontStatus && tall && !isMasked()) {
        m_statusRow = new fronts::ui::CardFrontStatusRow(*m_options.frontStatus, m_badges);
    }
    m_chrome = new CardChrome(this, this);
    m_content->show();
    m_chrome->show();
    setAccessibleName(QString::fromStdString(m_member.shownName()));
    setAccessibleDescription(m_size == CardSize::Editor
                                 ? QString()
                                 : memberCardStatusText(m_options.flags, m_member, m_options.tags));
    applyDecoration();
    layoutParts();
    updateGeometry();
    // The new face has no picture yet: look the key up again.
    m_maskKey.reset();
    m_subscriptions.clear();
    if (m_bound) applyMaskPicture();
}

bool MemberCardView::isDecorationMoving() const {
    return m_decorationMove->state() == QAbstractAnimation::Running;
}

void MemberCardView::applyDecoration() {
    const CardDecoration target = decoration();
    if (!m_hasShown || !isVisible() || widgets::lookNotifier().reducedMotion()) {
        m_decorationMove->stop();
        m_shown = m_to = target;
        m_hasShown = true;
    } else if (!(target == m_to)) {
        m_from = m_shown;
        m_to = target;
        m_decorationMove->stop();
        m_decorationMove->start();
    }
    if (m_options.flags.archived && !m_fade) {
        m_fade = new QGraphicsOpacityEffect(this);
        setGraphicsEffect(m_fade);
    }
    if (m_fade) {
        m_fade->setOpacity(drawnOpacity());
        m_fade->setEnabled(m_options.flags.archived);
    }
    applyShownDecoration();
}

void MemberCardView::applyShownDecoration() {
    const CardDecoration& d = m_shown;
    if (d.glow && !m_glow) {
        m_glow = new CardGlowEffect(m_box);
        m_glow->setOffset(0, 0);
        m_box->setGraphicsEffect(m_glow);
    }
    if (m_glow) m_glow->setEnabled(d.glow.has_value());
    if (d.glow) {
        m_glow->setColor(d.glow->color);
        // The shadow has no spread of its own: a wider blur stands in for it.
        m_glow->setBlurRadius(d.glow->blur + 2 * d.glow->spread);
    }
    m_box->update();
    if (m_chrome) m_chrome->update();
}

void MemberCardView::layoutParts() {
    const QRect r = rect();
    m_box->setGeometry(r);
    if (!m_face) return;
    m_content->setGeometry(QRect(QPoint(0, 0), r.size()));
    m_face->setGeometry(QRect(QPoint(0, 0), r.size()));
    m_badges->setGeometry(QRect(QPoint(0, 0), r.size()));
    m_badges->raise();
    m_chrome->setGeometry(r);
    m_chrome->raise();
    const QSizeF box = r.size();
    if (m_shine) {
        QPointF at(4, 4);
        if (isMasked()) {
            at = cardStatusBadgeOrigin(m_member.cardMask, box, {QSizeF(14, 14), 0, false, 4, 4});
        }
        m_shine->move(at.toPoint());
        m_shine->raise();
    }
    if (m_kindBadge) {
        const double side = m_options.badgeInset + 4;
        QPointF at(box.width() - side - m_kindBadge->width(), 4);
        if (isMasked()) {
            at = cardStatusBadgeOrigin(m_member.cardMask, box, {QSizeF(19, 19), 0, true, 4, side});
        }
        m_kindBadge->move(at.toPoint());
        m_kindBadge->raise();
    }
    if (m_statusRow) {
        // Between the corner badges, so neither hides a pill.
        const int left = m_shine ? 4 + m_shine->width() + 4 : 8;
        const int right = static_cast<int>(m_options.badgeInset) +
                          (m_kindBadge ? 4 + m_kindBadge->width() + 4 : 8);
        m_statusRow->setGeometry(left, 4, std::max(0, r.width() - left - right),
                                 fronts::ui::CardFrontStatusRow::kHeight);
        m_statusRow->raise();
    }
}

void MemberCardView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutParts();
}

void MemberCardView::paintEvent(QPaintEvent*) {}

bool MemberCardView::hasHeightForWidth() const { return cardAspectRatio(m_size).has_value(); }

int MemberCardView::heightForWidth(int width) const {
    const auto ratio = cardAspectRatio(m_size);
    if (!ratio) return QWidget::heightForWidth(width);
    return int(std::lround(width / *ratio));
}

QSize MemberCardView::sizeHint() const {
    switch (m_size) {
        case CardSize::Chibi:
            return {56, 56};
        case CardSize::TinyRow:
            return {192, 60};
        case CardSize::Row:
            return {260, 100};
        case CardSize::List:
            return {320, 64};
        case CardSize::Square:
            return {140, 140};
        case CardSize::Portrait:
            return {135, 240};
        case CardSize::PortraitLarge:
            return {189, 336};
        case CardSize::Editor:
            return {360, 480};
    }
    return {140, 140};
}

void MemberCardView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    bindOnce();
    // A member read at once has built the face already; otherwise the plain card shows until it
    // comes, never a blank one.
    if (!m_face) rebuild();
}

void MemberCardView::prepareFace() {
    if (m_face) return;
    if (!m_bound && ::tambrel::ui::containerOf(this) == nullptr) return;
    bindOnce();
    if (!m_face) rebuild();
}

void MemberCardView::bindOnce() {
    if (m_bound) return;
    m_bound = true;
    m_container = ::tambrel::ui::containerOf(this);
    if (!m_container) return;
    if (m_followsId) {
        state::ListenOptions options;
        options.fireImmediately = true;
        m_memberSubscription.push_back(m_container->listen(
            fronts::memberByIdProvider(m_member.id),
            [this](const state::AsyncValue<std::optional<graph::Member>>& v) {
                if (!v.hasData() || !v.previous() || !*v.previous()) return;
                const bool unchanged = m_resolved && sameMemberRecord(m_member, **v.previous());
                m_resolved = true;
                if (!unchanged) setMember(**v.previous());
                emit memberResolved();
            },
            options));
    }
    if (m_options.followTags) followTags();
    auto* binding = new ::tambrel::ui::ProviderBinding(this, *m_container);
    binding->rebuildOn([this] { applyMaskPicture(); }, images::viewImageStoreProvider,
                       images::viewImageStoreRevisionProvider);
}

void MemberCardView::followTags() {
    state::ListenOptions options;
    options.fireImmediately = true;
    m_tagSubscriptions.push_back(m_container->listen(
        tags::memberTagsProvider(m_member.id),
        [this](const tags::MemberTagList& list) {
            if (sameTagRecords(m_options.tags, list.tags)) return;
            m_options.tags = list.tags;
            rebuild();
        },
        options));
    // Only the limit matters here: other changes to the profile leave the faces as they are.
    m_tagSubscriptions.push_back(m_container->listen(
        systems::systemProvider,
        [this](const std::optional<graph::SystemProfile>& profile) {
            const int limit = profile ? profile->tagDisplayLimit : 1;
            if (limit == m_options.tagDisplayLimit) return;
            m_options.tagDisplayLimit = limit;
            rebuild();
        },
        options));
}

void MemberCardView::applyMaskPicture() {
    if (!m_face) return;  // the face's first build looks the picture up
    if (!m_container || m_member.cardMask != graph::CardMask::Custom || !isMasked()) {
        m_maskKey.reset();
        m_subscriptions.clear();
        return;
    }
    std::optional<std::vector<images::ImageAsset>> assets;
    try {
        assets = m_container->read(images::viewImageStoreProvider)->assets();
    } catch (const std::exception& e) {
        log(LogLevel::Warning, "card mask", std::string("image store unavailable: ") + e.what());
    }
    const auto key = cardMaskImageKey(assets, m_member.id, m_member.cardMaskUrl);
    if (key == m_maskKey) return;
    m_maskKey = key;
    m_subscriptions.clear();
    m_face->setMaskPicture(nullptr);
    if (m_badgeClip) m_badgeClip->setClip(CardClip{});
    if (!key) return;
    state::ListenOptions options;
    options.fireImmediately = true;
    m_subscriptions.push_back(m_container->listen(
        cardMaskImageProvider(*key),
        [this](const state::AsyncValue<MaskPicture>& v) {
            // Loading and failure leave the card unmasked.
            const MaskPicture picture = v.hasData() && v.previous() ? *v.previous() : nullptr;
            m_face->setMaskPicture(picture);
            if (m_badgeClip) m_badgeClip->setClip(CardClip{{}, picture});
        },
        options));
}

const state::Provider<std::shared_ptr<const GeneratedCardCatalogue>> generatedCardCatalogueProvider{
    "generatedCardCatalogueProvider", [](state::Ref&) {
        return std::shared_ptr<const GeneratedCardCatalogue>(
            std::make_shared<GeneratedCardCatalogue>());
    }};

}  // namespace tambrel::deck::ui

/*
 * Draws what a drag shows: the lifted card or container tile that follows the pointer, the pill
 * naming the current verb, and the ghost laid over the card's source. DragFeedback settles its
 * kind, size, colour and motion setting when constructed. From then on spring animations advance
 * the lift and the pill's scale, the layer's label signal changes the verb, and each change asks
 * for a repaint. Painting only reads that state, while followPointer() only moves the widget, so
 * the two do not depend on each other.
 */
#include "widgets/drag_feedback.h"

#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "shell/color.h"
#include "table/table_motion.h"
#include "widgets/drag_painters.h"
#include "widgets/drop_zone_layer.h"
#include "widgets/look.h"

namespace tambrel::widgets {
namespace {

constexpr double kRadToDeg = 180.0 / std::numbers::pi;
// Room around the card for its shadow, its turn and the verb pill.
constexpr double kMargin = 48;
constexpr double kVerbFontSize = 13;
constexpr double kVerbSpacing = 0.2;
constexpr double kContainerRadius = 10;
constexpr double kContainerIconSize = 18;
constexpr double kContainerLabelSize = 12;

QColor withOpacity(QColor c, double opacity) {
    // Scales the alpha the colour already has: a half transparent colour at 0.5 ends up at 0.25.
    c.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0) * c.alphaF()));
    return c;
}

QEasingCurve springEasing() {
    QEasingCurve curve;
    curve.setCustomType(&table::springCurve);
    return curve;
}

// Runs `apply` with the eased value from 0 to 1. The owner is both the animation's parent and the
// connection's context, so a callback that captures the owner is not called after its destruction.
// A finished animation is not deleted, which keeps the returned pointer usable.
QVariantAnimation* startSpring(QObject* owner, int ms, std::function<void(double)> apply) {
    auto* animation = new QVariantAnimation(owner);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(ms);
    animation->setEasingCurve(springEasing());
    QObject::connect(animation, &QVariantAnimation::valueChanged, owner,
                     [apply = std::move(apply)](const QVariant& v) { apply(v.toDouble()); });
    animation->start();
    return animation;
}

// A soft shadow: a few widening strokes of falling alpha under the shape, enough for a
// feedback picture that lives for one drag.
void paintShadow(QPainter& painter, const QPainterPath& shape, QColor color, double blur) {
    if (blur <= 0 || color.alpha() == 0) return;
    // Near the outline all six strokes overlap and add up, further out fewer do. With blur 24 the
    // widths are 24, 20, 16, 12, 8 and 4; a stroke is centred on the outline, so the shadow
    // reaches 12 outwards.
    constexpr int kRings = 6;
    for (int i = kRings; i >= 1; --i) {
        QColor ring = color;
        ring.setAlphaF(color.alphaF() / kRings);
        painter.setPen(QPen(ring, blur * i / kRings, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(shape);
    }
}

}  // namespace

QColor dragColorOf(const std::optional<CardAction>& action) {
    if (action && action->color) return *action->color;
    return toQColor(currentThemeLook().accent);
}

QColor contrastingText(const QColor& fill) {
    return toQColor(shell::contrastingTextColor(fromQColor(fill)));
}

QTransform liftedCardTransform(QSizeF size, QPointF liftOrigin, double t, bool reducedMotion) {
    // The lift origin runs from −1 to 1 on each axis with 0 in the centre: x = 0.5 on a 200 wide
    // card is 150.
    const QPointF origin((liftOrigin.x() + 1) / 2 * size.width(),
                         (liftOrigin.y() + 1) / 2 * size.height());
    const double scale = reducedMotion ? kReducedLiftScale : 1 - kLiftShrink * t;
    const double turn = reducedMotion ? 0 : kLiftTurn * t;
    QTransform transform;
    // The steps act on a point in reverse order: move the origin to zero, scale, turn, move back.
    // The grabbed point therefore stays in place while the card shrinks and turns around it.
    transform.translate(origin.x(), origin.y());
    transform.rotateRadians(turn);
    transform.scale(scale, scale);
    transform.translate(-origin.x(), -origin.y());
    return transform;
}

// At t = 0.5 the tile is half opaque and at 0.8 of its size. Only the opacity is clamped, so a t
// above 1 would still show in the turn and scale.
ContainerLift containerLiftAt(double t) {
    return ContainerLift{
        .opacity = std::clamp(t, 0.0, 1.0), .turn = kContainerTurn * t, .scale = 0.6 + 0.4 * t};
}

DragFeedback::DragFeedback(QWidget* host, DropZoneLayer* layer, CarryKind kind, QPixmap card,
                           std::optional<QSizeF> cardSize, QPointF liftOrigin,
                           std::optional<CardAction> action)
    : QWidget(host),
      m_layer(layer),
      m_kind(kind),
      m_card(std::move(card)),
      m_cardSize(kind == CarryKind::Container ? kContainerTileSize
                                              : cardSize.value_or(QSizeF(0, 0))),
      m_liftOrigin(liftOrigin),
      m_action(std::move(action)),
      m_color(dragColorOf(m_action)),
      m_reduced(lookNotifier().reducedMotion()) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    // The widget is larger than the card by the margin on each side, as painting outside its own
    // rectangle would be cut off: 100 × 140 becomes 196 × 236.
    resize((QSizeF(m_cardSize) + QSizeF(2 * kMargin, 2 * kMargin)).toSize());
    if (m_reduced) {
        // Under reduced motion the lift is finished from the start and no animation is created.
        m_t = 1;
    } else {
        m_lift = startSpring(this, kind == CarryKind::Container ? kContainerLiftMs : kLiftMs,
                             [this](double t) {
                                 m_t = t;
                                 update();
                             });
    }
    if (m_layer) {
        connect(m_layer, &DropZoneLayer::labelChanged, this, &DragFeedback::onVerb);
        // The signal reports only later changes, so a verb that is already set has to be read
        // here.
        m_verb = m_layer->label();
    }
    raise();
    show();
}

DragFeedback::~DragFeedback() = default;

QRectF DragFeedback::cardBox() const { return QRectF(QPointF(kMargin, kMargin), m_cardSize); }

// Puts the grabbed point of the card under the pointer, using the same mapping of the lift origin
// as the lift transform, so the card also turns around the pointer. A 100 × 140 card held at its
// centre with the pointer at (300, 200) puts the widget at (202, 82).
void DragFeedback::followPointer(QPointF global) {
    QWidget* host = parentWidget();
    const QPointF local = host != nullptr ? QPointF(host->mapFromGlobal(global)) : global;
    QPointF grab;
    if (m_kind == CarryKind::Container) {
        // The tile is centred on the pointer.
        grab = -kContainerTileOffset;
    } else {
        grab = QPointF((m_liftOrigin.x() + 1) / 2 * m_cardSize.width(),
                       (m_liftOrigin.y() + 1) / 2 * m_cardSize.height());
    }
    move((local - grab - QPointF(kMargin, kMargin)).toPoint());
    // Raised on each move so that a sibling shown or raised during the drag does not cover it.
    raise();
}

void DragFeedback::onVerb(const std::optional<QString>& verb) {
    // The same verb again must not restart the pop.
    if (verb == m_verb) return;
    m_verb = verb;
    // Only a new verb pops; when the verb is cleared the pill just disappears.
    if (m_verb && !m_reduced) {
        // The old pop is dropped so that two animations do not go on driving the same scale.
        if (m_pop != nullptr) m_pop->deleteLater();
        m_pop = startSpring(this, kVerbPopMs, [this](double t) {
            m_verbScale = 0.7 + 0.3 * t;
            update();
        });
    }
    update();
}

void DragFeedback::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (m_kind == CarryKind::Container) {
        paintContainer(painter);
    } else {
        paintCard(painter);
    }
    // Painted last and outside the card's transform, so the pill stays upright and on top of the
    // tilted card.
    paintVerb(painter);
}

void DragFeedback::paintCard(QPainter& painter) {
    // A card without a known size is 0 × 0 and draws nothing, though its verb pill still appears.
    if (m_cardSize.isEmpty()) return;
    painter.save();
    painter.translate(kMargin, kMargin);
    // Combined with the translation before it, so the shape can be laid out from (0, 0).
    painter.setTransform(liftedCardTransform(m_cardSize, m_liftOrigin, m_t, m_reduced), true);
    const QRectF box(QPointF(0, 0), m_cardSize);
    QPainterPath shape;
    shape.addRoundedRect(box, kLiftRadius, kLiftRadius);
    // Offset, opacity and blur all grow with the lift, so at t = 0 the card lies flat with no
    // shadow.
    if (!m_reduced) {
        painter.save();
        painter.translate(0, 14 * m_t);
        paintShadow(painter, shape, withOpacity(Qt::black, 0.45 * m_t), 28 * m_t);
        painter.restore();
        paintShadow(painter, shape, withOpacity(m_color, 0.18 * m_t), 18 * m_t);
    }
    // The clip gives the square pixmap its rounded corners.
    painter.setClipPath(shape);
    if (!m_card.isNull()) {
        painter.drawPixmap(box, m_card, QRectF(m_card.rect()));
    } else {
        painter.fillPath(shape, toQColor(currentThemeLook().surfaceHigh));
    }
    // Switched off before the border: the stroke is centred on the outline, and the clip would cut
    // away its outer half.
    painter.setClipping(false);
    if (!m_reduced) {
        painter.setPen(QPen(withOpacity(m_color, 0.7 * m_t), kLiftBorderWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(shape);
    }
    painter.restore();
}

void DragFeedback::paintContainer(QPainter& painter) {
    const ContainerLift lift = containerLiftAt(m_t);
    const shell::ThemeLook& look = currentThemeLook();
    painter.save();
    const QRectF box = cardBox();
    painter.translate(box.center());
    // QPainter::rotate takes degrees, while the lift's turn is kept in radians.
    painter.rotate(lift.turn * kRadToDeg);
    painter.scale(lift.scale, lift.scale);
    painter.translate(-box.center());
    // Applies to everything painted from here on, so tile, shadow, icon and label fade in
    // together.
    painter.setOpacity(lift.opacity);
    QPainterPath shape;
    shape.addRoundedRect(box, kContainerRadius, kContainerRadius);
    // Saved separately so that the downward offset moves the shadow and not the tile.
    painter.save();
    painter.translate(0, 12);
    paintShadow(painter, shape, withOpacity(Qt::black, 0.5), 24);
    painter.restore();
    painter.fillPath(shape, toQColor(look.surfaceHigh));
    // A thin tint of the drag colour over the opaque surface, so the tile does not let the list
    // show through once it has faded in.
    painter.fillPath(shape, withOpacity(m_color, 0.15));
    painter.setPen(QPen(withOpacity(m_color, 0.7), 1));
    painter.drawPath(shape);
    QFont iconFont = painter.font();
    iconFont.setPixelSize(static_cast<int>(kContainerIconSize));
    painter.setFont(iconFont);
    painter.setPen(m_color);
    // The icon is drawn as text, so the name has to be something the font can show; without one
    // the grid sign stands in.
    const QString icon =
        m_action && !m_action->iconName.isEmpty() ? m_action->iconName : QStringLiteral("▦");
    painter.drawText(QRectF(box.left(), box.top() + 12, box.width(), kContainerIconSize + 4),
                     Qt::AlignCenter, icon);
    QFont labelFont = painter.font();
    labelFont.setPixelSize(static_cast<int>(kContainerLabelSize));
    labelFont.setWeight(QFont::DemiBold);
    painter.setFont(labelFont);
    painter.setPen(toQColor(look.textPrimary));
    const QString label = m_action ? m_action->label : QString();
    painter.drawText(box.adjusted(8, 0, -8, -10),
                     Qt::AlignHCenter | Qt::AlignBottom | Qt::TextWordWrap, label);
    painter.restore();
}

void DragFeedback::paintVerb(QPainter& painter) {
    if (!m_layer || !m_verb || m_verb->isEmpty()) return;
    QFont font = painter.font();
    font.setPixelSize(static_cast<int>(kVerbFontSize));
    font.setBold(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, kVerbSpacing);
    painter.save();
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    // The pill grows with the text: a verb 50 wide gets a pill of 74.
    const QSizeF pill(metrics.horizontalAdvance(*m_verb) + 24, metrics.height() + 10);
    const QRectF box = cardBox();
    const QRectF band(box.left() - kVerbBubbleReach, box.top() - kVerbBubbleRise,
                      box.width() + 2 * kVerbBubbleReach, pill.height());
    // Centred on the card, so a pill wider than the band extends equally on both sides.
    QRectF pillBox(QPointF(band.center().x() - pill.width() / 2, band.top()), pill);
    // Scaling around the pill's own centre makes it pop in place instead of sliding away from the
    // widget's corner.
    painter.translate(pillBox.center());
    painter.scale(m_verbScale, m_verbScale);
    painter.translate(-pillBox.center());
    QPainterPath shape;
    shape.addRoundedRect(pillBox, kVerbPillRadius, kVerbPillRadius);
    paintShadow(painter, shape, withOpacity(m_color, 0.45), 14);
    painter.fillPath(shape, m_color);
    // The fill may be any colour an action brings, so the text colour is derived from it.
    painter.setPen(contrastingText(m_color));
    painter.drawText(pillBox, Qt::AlignCenter, *m_verb);
    painter.restore();
}

DragSourceGhost::DragSourceGhost(QWidget* parent) : QWidget(parent) {
    // The ghost covers the source card and must let mouse events through to what lies beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void DragSourceGhost::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const shell::ThemeLook& look = currentThemeLook();
    // The card stays where it is underneath; covering it with the surface at 88 % leaves it
    // showing at 12 %.
    painter.fillRect(rect(), withOpacity(toQColor(look.surface), 1 - kGhostOpacity));
    // Drawn after the cover, so the outline keeps its full colour.
    DashedOutlinePainter{.color = toQColor(look.border)}.paint(painter, QSizeF(size()));
}

}  // namespace tambrel::widgets

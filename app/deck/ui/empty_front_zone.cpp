/*
 * Draws a tinted, rounded box that accepts member cards and hands the dropped card's id to a
 * callback. The drop target reports hover changes to setHovered, which switches the text and the
 * least height at once and fades the colours through m_mix. relayout places the target and the
 * label and must run after a change to the width, the card size or the hover state. Sizes scale
 * with one unit taken from the front card shape.
 */
#include "deck/ui/empty_front_zone.h"

#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>
#include <QtWidgets/QLabel>
#include <algorithm>
#include <cmath>

#include "deck/front_strip.h"
#include "widgets/card_drop_target.h"
#include "widgets/look.h"

namespace tambrel::deck::ui {

namespace {

constexpr int kChangeMs = 120;
constexpr double kBarWidth = 3;
constexpr double kBarShare = 0.7;
constexpr double kTextGap = 10;

double lerp(double a, double b, double t) { return a + (b - a) * t; }

}  // namespace

// A front card 200 wide with an aspect of 1 gives 200 / 1 * 0.18 = 36.
double emptyFrontZoneUnit(CardSize size) {
    const FrontCardShape shape = frontCardShape(size);
    return shape.width / shape.aspect * 0.18;
}

EmptyFrontZone::EmptyFrontZone(QColor zoneColor, Drop drop, QWidget* parent)
    : QWidget(parent), m_color(zoneColor), m_drop(std::move(drop)) {
    setObjectName(QStringLiteral("emptyFrontZone"));
    m_target = new widgets::CardDropTarget(this);
    auto* content = new QWidget;
    m_label = new QLabel(content);
    m_label->setWordWrap(true);
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    widgets::setTextRole(m_label, widgets::TextColorRole::Secondary);
    m_target->setContent(content);
    m_target->setAccept([](const widgets::Carried& c) {
        return c.kind == widgets::CarryKind::Card && c.card.ref.kind == graph::CardKind::Member;
    });
    m_target->setVerbFor([](const widgets::Carried&, QPointF, QSizeF) {
        return widgets::DropVerb{
            .label = tr("Front"), .rect = std::nullopt, .shape = widgets::VerbShape::Fill};
    });
    // Hover changes and the leave callback both end in setHovered, which ignores a repeated state,
    // so their order does not matter.
    connect(m_target, &widgets::CardDropTarget::hoverChanged, this,
            [this] { setHovered(m_target->hover().has_value()); });
    m_target->setOnLeave([this] { setHovered(false); });
    m_target->setOnDrop([this](const widgets::Carried& c, const widgets::DropVerb&) {
        // Back to rest before the owner acts; nothing here touches the zone once m_drop has run.
        // An empty m_drop is allowed and makes the drop do nothing more.
        setHovered(false);
        if (m_drop) m_drop(c.card.ref.id);
    });
    m_animation = new QVariantAnimation(this);
    m_animation->setDuration(kChangeMs);
    // Only the colours and the border follow the animation, so a step needs a repaint but no new
    // layout.
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_mix = v.toDouble();
        update();
    });
    relayout();
}

QString EmptyFrontZone::text() const {
    return m_hovered ? tr("Let go to front")
                     : tr("No one is fronting. Carry a card here to front them, or rest one on "
                          "another to fuse.");
}

void EmptyFrontZone::setCardSize(CardSize size) {
    if (size == m_size) return;
    m_size = size;
    relayout();
}

void EmptyFrontZone::setZoneColor(QColor color) {
    m_color = color;
    update();
}

double EmptyFrontZone::minimumZoneHeight() const {
    const double u = emptyFrontZoneUnit(m_size);
    return m_hovered ? 1.6 * u : u;
}

void EmptyFrontZone::setHovered(bool hovered) {
    if (hovered == m_hovered) return;
    m_hovered = hovered;
    m_animation->stop();
    // A double like m_mix, because QVariantAnimation interpolates only between two values of the
    // same type.
    const double to = hovered ? 1 : 0;
    if (widgets::lookNotifier().reducedMotion() || !isVisible()) {
        m_mix = to;
    } else {
        // Starting from the present mix keeps a reversal smooth: a card leaving at 0.4 fades from
        // 0.4 to 0, not from 1.
        m_animation->setStartValue(m_mix);
        m_animation->setEndValue(to);
        m_animation->start();
    }
    // Has to follow the change of m_hovered, which both text() and minimumZoneHeight() read.
    relayout();
}

void EmptyFrontZone::relayout() {
    m_label->setText(text());
    // At most four lines; the label elides nothing itself, so the height is capped instead.
    const QFontMetrics metrics(m_label->font());
    m_label->setMaximumHeight(metrics.lineSpacing() * 4);
    const double u = emptyFrontZoneUnit(m_size);
    // With a width of 400 and a unit of 36 the text gets 400 - 85 = 315. It starts at 18 + 3 + 10
    // = 31, which leaves 54, or 1.5 units, free on the right.
    const int textWidth = std::max(40, width() - static_cast<int>(2 * u + kBarWidth + kTextGap));
    const int textHeight = std::min(m_label->heightForWidth(textWidth), metrics.lineSpacing() * 4);
    const int h = static_cast<int>(
        std::ceil(std::max(minimumZoneHeight(), static_cast<double>(textHeight) + u)));
    // Qt enlarges a widget that is below its new minimum, so this comes before rect() and height()
    // are read for the target and for centring the label.
    setMinimumHeight(h);
    m_target->setGeometry(rect());
    m_label->setGeometry(static_cast<int>(u / 2 + kBarWidth + kTextGap), (height() - textHeight) / 2,
                         textWidth, textHeight);
    updateGeometry();
    update();
}

void EmptyFrontZone::resizeEvent(QResizeEvent*) { relayout(); }

QSize EmptyFrontZone::sizeHint() const { return {400, minimumHeight()}; }
QSize EmptyFrontZone::minimumSizeHint() const { return {120, minimumHeight()}; }

void EmptyFrontZone::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double u = emptyFrontZoneUnit(m_size);
    const double radius = u / 2;
    const double borderWidth = lerp(1.0, 1.4, m_mix);
    // Inset by half the pen, since the stroke is centred on the path and its outer half would
    // otherwise be cut off at the widget's edge.
    const QRectF box =
        QRectF(rect()).adjusted(borderWidth / 2, borderWidth / 2, -borderWidth / 2, -borderWidth / 2);
    QColor fill = m_color;
    fill.setAlphaF(static_cast<float>(lerp(0.07, 0.18, m_mix)));
    QColor border = m_color;
    border.setAlphaF(static_cast<float>(lerp(0.45, 0.9, m_mix)));
    p.setBrush(fill);
    p.setPen(QPen(border, borderWidth));
    p.drawRoundedRect(box, radius, radius);
    // Follows the least height rather than the real one, so a zone made taller by its text keeps a
    // short bar: 25.2 for a unit of 36, and 40.32 while hovered.
    const double barHeight = kBarShare * minimumZoneHeight();
    p.setPen(Qt::NoPen);
    p.setBrush(m_color);
    p.drawRoundedRect(QRectF(u / 2, (height() - barHeight) / 2, kBarWidth, barHeight), 2, 2);
}

}  // namespace tambrel::deck::ui

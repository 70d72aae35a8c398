/*
 * Shows a drag on screen and offers a drop target at the bottom right that parks the carried card.
 * Two widgets listen to the same layer's changed signal: one paints the active zone, the other
 * slides its target in and out as canPark changes. Both compare the new state with m_shown and
 * call animateTo only on a change, passing the value now on screen, so a reversed drag turns round
 * without a jump. In the pocket, place derives geometry, visibility, mask and mouse transparency
 * together from m_slide and m_shown.
 */
#include "deck/ui/park_pocket.h"

#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include "deck/ui/drop_painters.h"
#include "deck/ui/park_painter.h"
#include "table/table_motion.h"
#include "widgets/drag_feedback.h"
#include "widgets/drop_zone_layer.h"
#include "widgets/drop_zone_layer_host.h"
#include "widgets/look.h"

namespace tambrel::deck::ui {

using widgets::Carried;
using widgets::CarryKind;
using widgets::DropVerb;
using widgets::DropZoneLayer;
using widgets::VerbShape;

namespace {

// Stops the running animation and reuses it, or makes one owned by owner; the caller keeps the
// returned pointer for the next call. With reduced motion or ms 0 the end value is applied at
// once, and the result is null if there was no animation yet.
QVariantAnimation* animateTo(QObject* owner, QVariantAnimation* running, double from, double to,
                             int ms, std::function<void(double)> apply) {
    if (running != nullptr) running->stop();
    if (widgets::lookNotifier().reducedMotion() || ms == 0) {
        apply(to);
        return running;
    }
    auto* animation = running != nullptr ? running : new QVariantAnimation(owner);
    // Drops the previous run's handler before the values change. Otherwise each reuse would add
    // one more handler, and setting the new start and end could call the old one.
    QObject::disconnect(animation, &QVariantAnimation::valueChanged, nullptr, nullptr);
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->setDuration(ms);
    QEasingCurve curve;
    curve.setCustomType(&table::springCurve);
    animation->setEasingCurve(curve);
    QObject::connect(animation, &QVariantAnimation::valueChanged, owner,
                     [apply = std::move(apply)](const QVariant& v) { apply(v.toDouble()); });
    animation->start();
    return animation;
}

QColor colorOfDrag(const DropZoneLayer* layer) {
    return widgets::dragColorOf(layer && layer->carried() ? layer->carried()->action
                                                          : std::nullopt);
}

}  // namespace

DropFeedbackOverlay::DropFeedbackOverlay(DropZoneLayer& layer, QWidget* parent)
    : QWidget(parent), m_layer(&layer) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    connect(&layer, &DropZoneLayer::changed, this, &DropFeedbackOverlay::follow);
}

void DropFeedbackOverlay::follow() {
    const bool carried = m_layer && m_layer->isDragging();
    // Only a change starts a fade, while the update below runs on each signal, since zone and
    // pointer can move during one drag.
    if (carried != m_shown) {
        m_shown = carried;
        m_fade = animateTo(this, m_fade, m_opacity, carried ? 1.0 : 0.0, kFadeMs, [this](double v) {
            m_opacity = v;
            update();
        });
    }
    update();
}

void DropFeedbackOverlay::paintEvent(QPaintEvent*) {
    if (!m_layer || m_opacity <= 0) return;
    DropZoneLayer::FramePhase phase(*m_layer);
    QPainter painter(this);
    painter.setOpacity(m_opacity);
    DropOverlayPainter overlay;
    if (const auto& zone = m_layer->activeZone()) {
        // The zone is in global coordinates; mapping its corner is enough, as the size stays the
        // same.
        overlay.target =
            DropTargetShape{.rect = QRectF(mapFromGlobal(zone->rect.topLeft()), zone->rect.size()),
                            .shape = zone->shape};
    }
    overlay.color = colorOfDrag(m_layer);
    const auto& carried = m_layer->carried();
    overlay.dim = carried && carried->action && carried->action->kind == CarryKind::Container;
    if (const auto& pointer = m_layer->pointer()) overlay.dragPoint = mapFromGlobal(*pointer);
    overlay.paint(painter, QSizeF(size()));
}

// The pocket's picture: the dome and the "Park" pill.
class ParkPocket::Face : public QWidget {
public:
    Face(ParkPocket& pocket, QWidget* parent) : QWidget(parent), m_pocket(pocket) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setPillScale(double scale) {
        m_pillScale = scale;
        update();
    }
    [[nodiscard]] double pillScale() const { return m_pillScale; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor color = colorOfDrag(m_pocket.m_layer);
        const bool hovered = m_pocket.isHovered();
        ParkDomePainter{.color = color, .active = hovered}.paint(painter, QSizeF(size()));
        const shell::ThemeLook& look = widgets::currentThemeLook();
        QFont font = painter.font();
        font.setPixelSize(13);
        font.setBold(true);
        painter.setFont(font);
        const QString text = ParkPocket::tr("Park");
        const QFontMetricsF metrics(font);
        const QSizeF pill(metrics.horizontalAdvance(text) + 28, metrics.height() + 12);
        // The dome's centre is the bottom middle; the pill sits 62 % of the way up to its top.
        const QRectF dome = ParkDomePainter::domeSquare(QSizeF(size()));
        // In a 264 by 132 box the dome's centre is (132, 132) and its radius 132, so the pill's
        // centre is at y = 132 - 0.62 * 132 = 50.16.
        const QPointF centre(dome.center().x(),
                             dome.center().y() - kPillRise * (dome.height() / 2));
        QRectF box(QPointF(0, 0), pill);
        box.moveCenter(centre);
        // Scales about the pill's centre, so it grows in place; scaling alone would also shift it
        // away from the top left corner. The dome is already painted and keeps its size.
        painter.translate(centre);
        painter.scale(m_pillScale, m_pillScale);
        painter.translate(-centre);
        QPainterPath shape;
        shape.addRoundedRect(box, 16, 16);
        const QColor fill = hovered ? color : widgets::toQColor(look.surface);
        painter.fillPath(shape, fill);
        QColor border = color;
        border.setAlphaF(0.7F);
        painter.setPen(QPen(border, 1));
        painter.drawPath(shape);
        painter.setPen(hovered ? widgets::contrastingText(color)
                               : widgets::toQColor(look.textTertiary));
        painter.drawText(box, Qt::AlignCenter, text);
    }

private:
    ParkPocket& m_pocket;
    double m_pillScale = 1;
};

ParkPocket::ParkPocket(DropZoneLayer& layer, QWidget* parent)
    : QWidget(parent), m_layer(&layer), m_target(new widgets::CardDropTarget(this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    m_face = new Face(*this, m_target);
    m_target->setContent(m_face);
    // Asks the layer rather than the argument, so accepting a card and sliding in follow one rule.
    m_target->setAccept([this](const Carried&) { return canPark(); });
    m_target->setVerbFor([](const Carried&, QPointF, QSizeF) {
        return DropVerb{.label = tr("Park"), .rect = std::nullopt, .shape = VerbShape::Well};
    });
    m_target->setOnDrop([](const Carried& carried, const DropVerb&) {
        if (carried.action && carried.action->park) carried.action->park();
    });
    connect(m_target, &widgets::CardDropTarget::hoverChanged, this, [this] {
        const double to = isHovered() ? kPillHoverScale : 1.0;
        if (widgets::lookNotifier().reducedMotion()) {
            m_face->setPillScale(to);
            return;
        }
        auto* pop = new QVariantAnimation(this);
        pop->setStartValue(m_face->pillScale());
        pop->setEndValue(to);
        pop->setDuration(kPillPopMs);
        connect(pop, &QVariantAnimation::valueChanged, m_face,
                [this](const QVariant& v) { m_face->setPillScale(v.toDouble()); });
        pop->start(QAbstractAnimation::DeleteWhenStopped);
    });
    connect(&layer, &DropZoneLayer::changed, this, &ParkPocket::follow);
    connect(&layer, &DropZoneLayer::insetChanged, this, &ParkPocket::place);
    m_target->hide();
}

// Also false once the layer is destroyed, since m_layer then reads null.
bool ParkPocket::canPark() const {
    return m_layer && m_layer->carried() && m_layer->carried()->action &&
           m_layer->carried()->action->canPark();
}

// In a 1000 by 700 host with an inset of 50 the box starts at x = 1000 - 24 - 264 = 712 and y =
// 700 - 50 - 132 = 518.
QRectF ParkPocket::restingBox() const {
    const double inset = m_layer ? m_layer->inset() : 0;
    return QRectF(width() - kRightMargin - kWidth, height() - inset - kHeight, kWidth, kHeight);
}

void ParkPocket::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void ParkPocket::follow() {
    const bool can = canPark();
    if (can == m_shown) return;
    // Set before the animation, because place reads it and, with reduced motion, already runs
    // inside animateTo.
    m_shown = can;
    if (can) m_target->show();
    m_slider = animateTo(this, m_slider, m_slide, can ? 1.0 : 0.0, kSlideMs, [this](double v) {
        m_slide = v;
        place();
    });
    place();
}

void ParkPocket::place() {
    // At m_slide 0 the box is its full height of 132 below the resting place, at 0.5 it is 66
    // below.
    const QRectF box = restingBox().translated(0, (1 - m_slide) * kHeight);
    m_target->setGeometry(box.toRect());
    // A hidden pocket takes no pointer input; a shown one only inside its box.
    const bool live = m_shown || m_slide > 0;
    // While sliding out, m_shown is already false but m_slide is above 0, so the pocket stays
    // visible until it is down. Its target refuses drops meanwhile, as canPark is false.
    m_target->setVisible(live);
    setAttribute(Qt::WA_TransparentForMouseEvents, !live);
    if (live) {
        // This widget fills its host, so without the mask it would take the mouse everywhere. The
        // mask clips painting too, so it must be renewed after each setGeometry.
        setMask(QRegion(m_target->geometry()));
    } else {
        clearMask();
    }
}

void installDragFeedback(widgets::DropZoneLayerHost& host) {
    host.addOverlayPiece(new DropFeedbackOverlay(host.layer()));
    host.addOverlayPiece(new ParkPocket(host.layer()));
}

}  // namespace tambrel::deck::ui

/*
 * Makes a widget glide to a new layout place by painting it shifted, while its geometry is already
 * final. Move, resize and show events ask for one delayed measure(), which swaps the card's record
 * in the shared registry and lets reflowDecision compare old and new. The result goes into
 * m_start, m_hopping and the running m_move. On each animation step ReflowEffect asks
 * currentFrame() for the offset and opacity to paint with.
 */
#include "deck/ui/reflow_animator.h"

#include <QtCore/QTimer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtWidgets/QGraphicsEffect>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QScrollArea>
#include <algorithm>
#include <cmath>

#include "table/table_motion.h"
#include "widgets/look.h"

namespace tambrel::deck::ui {

namespace {

double length(QPointF p) { return std::hypot(p.x(), p.y()); }

// The hop's fade: the cubic easing (0, 0, 0.58, 1).
double easeOut(double t) {
    // Built on the first call and kept, as the curve is the same for every frame.
    static const QEasingCurve curve = [] {
        QEasingCurve c(QEasingCurve::BezierSpline);
        c.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
        return c;
    }();
    return curve.valueForProgress(std::clamp(t, 0.0, 1.0));
}

// Draws the wrapped card where the running move has it.
class ReflowEffect : public QGraphicsEffect {
public:
    ReflowEffect(const ReflowAnimator* animator, QObject* parent)
        : QGraphicsEffect(parent), m_animator(animator) {}

    [[nodiscard]] QRectF boundingRectFor(const QRectF& rect) const override {
        // Covers the resting place as well as the shifted one: an offset of (-110, 0) on a rect
        // from x 0 to 100 gives -110 to 100.
        const ReflowFrame f = m_animator->currentFrame();
        return rect.united(rect.translated(f.offset));
    }

protected:
    void draw(QPainter* painter) override {
        const ReflowFrame f = m_animator->currentFrame();
        // At rest the card is drawn directly, without a pixmap in between.
        if (f.offset.isNull() && f.opacity >= 1) {
            drawSource(painter);
            return;
        }
        QPoint at;
        const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &at);
        painter->save();
        // Multiplied into the painter's opacity, so a fade already set on the painter still
        // counts.
        painter->setOpacity(painter->opacity() * f.opacity);
        painter->drawPixmap(QPointF(at) + f.offset, pixmap);
        painter->restore();
    }

private:
    const ReflowAnimator* m_animator;
};

}  // namespace

std::optional<ReflowRecord> ReflowRegistry::exchange(const QString& key, ReflowRecord record) {
    auto it = m_records.find(key);
    if (it == m_records.end()) {
        m_records.emplace(key, record);
        return std::nullopt;
    }
    ReflowRecord previous = it->second;
    it->second = record;
    return previous;
}

ReflowDecision reflowDecision(const std::optional<ReflowRecord>& previous, const ReflowRecord& now,
                              QPointF remaining) {
    using Kind = ReflowDecision::Kind;
    // A default decision is Keep, so a card with no earlier record appears in place.
    if (!previous) return {};
    // A changed width or size is a new layout, not a move.
    if (std::abs(previous->scrollWidth - now.scrollWidth) >= 0.5 || previous->size != now.size)
        return {};
    // Points from the new place back to the old one, because the offset is added to a card that
    // already sits at its new place.
    const QPointF delta = previous->position - now.position;
    if (length(delta) < 0.5) return {};
    const double w = now.size.width();
    const double h = now.size.height();
    // More than half a height up or down together with more than 1.5 widths sideways counts as a
    // wrap to another row. This comes before the jump limit, so a long wrap hops instead of
    // landing. A card that went down starts to the left of its place, one that went up to the
    // right, and the remaining offset is dropped.
    if (std::abs(delta.y()) > h / 2 && std::abs(delta.x()) > 1.5 * w) {
        const double hop = std::min(w, kReflowMaxHop);
        return {Kind::Move, QPointF(delta.y() < 0 ? -hop : hop, 0), true};
    }
    if (length(delta) > kReflowMaxJump) return {Kind::Land, {}, false};
    // The card is now drawn at its old place plus remaining, which equals its new place plus delta
    // plus remaining. Starting there avoids a visible jump when one move interrupts another.
    return {Kind::Move, remaining + delta, false};
}

ReflowFrame reflowFrame(QPointF start, bool hopping, double p) {
    const double s = table::springCurve(std::clamp(p, 0.0, 1.0));
    ReflowFrame f;
    f.offset = start * (1 - s);
    // The fade is complete once the curve reaches 0.55, so the card is opaque for the rest of the
    // slide.
    if (hopping) f.opacity = easeOut(std::clamp(s / 0.55, 0.0, 1.0));
    return f;
}

ReflowAnimator::ReflowAnimator(QWidget* child, QString key,
                               std::shared_ptr<ReflowRegistry> registry, QWidget* parent)
    : QWidget(parent),
      m_key(std::move(key)),
      m_registry(std::move(registry)),
      m_move(new QVariantAnimation(this)) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(child, 0, 0);
    m_move->setStartValue(0.0);
    m_move->setEndValue(1.0);
    m_move->setDuration(kReflowMoveMs);
    auto* effect = new ReflowEffect(this, this);
    setGraphicsEffect(effect);
    connect(m_move, &QVariantAnimation::valueChanged, effect, [effect] { effect->update(); });
    // The signal comes when the animation reaches its end; a stop() part way does not send it,
    // which is why Land clears the same fields itself.
    connect(m_move, &QVariantAnimation::finished, this, [this, effect] {
        m_start = {};
        m_hopping = false;
        effect->update();
    });
}

bool ReflowAnimator::isMoving() const { return m_move->state() == QAbstractAnimation::Running; }

ReflowFrame ReflowAnimator::currentFrame() const {
    // Outside a run the frame is the default one, no offset and full opacity, whatever value the
    // animation last held.
    if (!isMoving()) return {};
    return reflowFrame(m_start, m_hopping, m_move->currentValue().toDouble());
}

void ReflowAnimator::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    scheduleMeasure();
}

void ReflowAnimator::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    scheduleMeasure();
}

void ReflowAnimator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    scheduleMeasure();
}

void ReflowAnimator::scheduleMeasure() {
    // Once per event-loop turn, after the layout pass that moved it has settled.
    if (m_measurePending) return;
    m_measurePending = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before measuring, so a move caused by measure() can queue another round.
        m_measurePending = false;
        measure();
    });
}

void ReflowAnimator::measure() {
    if (widgets::lookNotifier().reducedMotion()) return;
    QScrollArea* area = nullptr;
    for (QWidget* w = parentWidget(); w && !area; w = w->parentWidget())
        area = qobject_cast<QScrollArea*>(w);
    ReflowRecord now;
    now.size = size();
    // mapTo() needs a real ancestor, so the content widget is used when it contains this card, and
    // the window otherwise.
    if (area && area->widget() && area->widget()->isAncestorOf(this)) {
        // Content coordinates already carry the scroll offset.
        now.position = mapTo(area->widget(), QPoint(0, 0));
        now.scrollWidth = area->viewport()->width();
    } else {
        now.position = mapTo(window(), QPoint(0, 0));
        const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
        now.scrollWidth = screen ? screen->geometry().width() : 0;
    }
    const auto previous = m_registry->exchange(m_key, now);
    // The offset is read here, while the old move still runs; after stop() it would be zero.
    const ReflowDecision d = reflowDecision(previous, now, currentFrame().offset);
    switch (d.kind) {
        case ReflowDecision::Kind::Keep:
            // The new record is stored, but a move in progress carries on untouched.
            return;
        case ReflowDecision::Kind::Land:
            m_move->stop();
            m_start = {};
            m_hopping = false;
            graphicsEffect()->update();
            return;
        case ReflowDecision::Kind::Move:
            m_start = d.startOffset;
            m_hopping = d.hopping;
            // start() does nothing on a running animation, so it has to be stopped first to begin
            // again at 0.
            m_move->stop();
            m_move->start();
            graphicsEffect()->update();
            return;
    }
}

}  // namespace tambrel::deck::ui

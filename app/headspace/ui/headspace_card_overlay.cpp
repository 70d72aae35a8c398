/*
 * Shows a widget as a card centred over the darkened window and closes on Escape or a press beside
 * the card. What is drawn follows one progress value: the animation started in the constructor
 * drives it from 0 to 1, place() turns it into the card's size and opacity, and the paint handler
 * into the darkness behind. A filter on the parent window runs place() again when that window is
 * resized. Both ways out go through dismiss(), which announces before closing.
 */
#include "headspace/ui/headspace_card_overlay.h"

#include <QtCore/QEasingCurve>
#include <QtCore/QVariantAnimation>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "widgets/look.h"

namespace tambrel::headspace::ui {

namespace {

constexpr double kStartScale = 0.75;
constexpr int kBarrierAlpha = 128;  // half-transparent black
constexpr int kMargin = 24;

QEasingCurve easeOutCubic() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.215, 0.61), QPointF(0.355, 1.0), QPointF(1.0, 1.0));
    return curve;
}

}  // namespace

HeadspaceCardOverlay::HeadspaceCardOverlay(QWidget* content, QWidget* host)
    : QWidget(host->window()), m_card(new QWidget(this)), m_content(content) {
    setObjectName(QStringLiteral("headspaceCardBarrier"));
    setAccessibleName(tr("Close card"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);
    m_card->setObjectName(QStringLiteral("headspaceCard"));
    m_card->setAutoFillBackground(true);
    widgets::setSurfaceRole(m_card, widgets::SurfaceRole::Background);
    auto* column = new QVBoxLayout(m_card);
    column->setContentsMargins(0, 0, 0, 0);
    // The card takes over the content, which is destroyed with the overlay when it closes.
    content->setParent(m_card);
    column->addWidget(content);
    auto* fade = new QGraphicsOpacityEffect(m_card);
    m_card->setGraphicsEffect(fade);
    parentWidget()->installEventFilter(this);

    if (!widgets::lookNotifier().reducedMotion()) {
        m_progress = 0.0;
        m_opening = new QVariantAnimation(this);
        m_opening->setDuration(kOpenMs);
        m_opening->setStartValue(0.0);
        m_opening->setEndValue(1.0);
        connect(m_opening, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            m_progress = v.toDouble();
            place();
            // place() may leave the overlay's own geometry unchanged, so the darkening backdrop
            // needs its own repaint.
            update();
        });
        m_opening->start();
    }
    place();
    show();
    raise();
    // Without focus here or inside the card, Escape would not reach the key handler.
    setFocus();
}

QRect HeadspaceCardOverlay::restingGeometry() const {
    const QRect room = rect().adjusted(kMargin, kMargin, -kMargin, -kMargin);
    const int width = std::min(
        {kMaxCardWidth, room.width(), std::max(m_card->sizeHint().width(), kMaxCardWidth)});
    const int wanted =
        m_card->hasHeightForWidth() ? m_card->heightForWidth(width) : m_card->sizeHint().height();
    // The lower bound shrinks with the room because clamp needs it no higher than the upper one.
    // In a 600 high window the room is 552: a wish of 700 gives 552 and one of 60 gives 120.
    const int height = std::clamp(wanted, std::min(120, room.height()), room.height());
    QRect card(0, 0, width, height);
    card.moveCenter(room.center());
    return card;
}

void HeadspaceCardOverlay::place() {
    // Comes first: the resting place is worked out from the overlay's own size.
    setGeometry(parentWidget()->rect());
    const QRect resting = restingGeometry();
    // The fade is linear; the growth follows the ease-out cubic, about the card's centre.
    const double scale =
        kStartScale + (1.0 - kStartScale) * easeOutCubic().valueForProgress(m_progress);
    // At progress 0 a card resting at 400 × 300 shows at 300 × 225.
    QRect shown(0, 0, static_cast<int>(resting.width() * scale),
                static_cast<int>(resting.height() * scale));
    shown.moveCenter(resting.center());
    m_card->setGeometry(shown);
    if (auto* fade = qobject_cast<QGraphicsOpacityEffect*>(m_card->graphicsEffect())) {
        fade->setOpacity(m_progress);
    }
}

void HeadspaceCardOverlay::dismiss() {
    // The flag is set before the signal, so a listener that calls back, or a second press before
    // the deferred deletion, does nothing.
    if (m_dismissed) return;
    m_dismissed = true;
    emit dismissed();
    close();
}

bool HeadspaceCardOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) place();
    return QWidget::eventFilter(watched, event);
}

void HeadspaceCardOverlay::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

void HeadspaceCardOverlay::mousePressEvent(QMouseEvent* event) {
    if (!m_card->geometry().contains(event->position().toPoint())) {
        dismiss();
        return;
    }
    QWidget::mousePressEvent(event);
}

void HeadspaceCardOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, static_cast<int>(kBarrierAlpha * m_progress)));
}

}  // namespace tambrel::headspace::ui

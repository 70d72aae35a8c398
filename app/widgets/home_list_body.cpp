/*
 * Turns wheel events into either an animated scroll or a pull past the top. A pull adds up over
 * several events until it runs the refresh action or a timer drops it; other turns set a new
 * target for one shared animation, which drives the scroll bar.
 */
#include "widgets/home_list_body.h"

#include <QtCore/QTimer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "shell/theme_look.h"
#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::widgets {

HomeListBody::HomeListBody(std::vector<QWidget*> children, std::function<void()> refresh,
                           QWidget* parent)
    : QScrollArea(parent),
      m_refresh(std::move(refresh)),
      m_glide(new QVariantAnimation(this)),
      m_pullReset(new QTimer(this)) {
    setObjectName(QStringLiteral("homeListBody"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* column = new QWidget;
    column->setObjectName(QStringLiteral("homeListColumn"));
    auto* list = new QVBoxLayout(column);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    // Without an action the mark stays null, which setPull() checks for, and the children start at
    // the layout's first place.
    if (m_refresh) {
        m_pullMark = new QLabel;
        m_pullMark->setObjectName(QStringLiteral("pullToRefreshMark"));
        m_pullMark->setAlignment(Qt::AlignCenter);
        m_pullMark->setPixmap(
            icon(IconKind::Restart, toQColor(currentThemeLook().accent), 22).pixmap(22, 22));
        m_pullMark->setFixedHeight(0);
        list->addWidget(m_pullMark);
    }
    for (QWidget* child : children) list->addWidget(child);
    list->addSpacing(kTailSpace);
    // Takes up the spare height when the list is shorter than the view, so the children keep to
    // the top.
    list->addStretch(1);
    setWidget(column);

    m_glide->setDuration(kWheelMs);
    m_glide->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_glide, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { verticalScrollBar()->setValue(value.toInt()); });
    // A pull that is let go springs back.
    m_pullReset->setSingleShot(true);
    m_pullReset->setInterval(400);
    connect(m_pullReset, &QTimer::timeout, this, [this] { setPull(0); });
}

// Restarts the glide from the current position. Clamping the target first means turns beyond
// either end do not pile up and have to be undone by turning back.
void HomeListBody::glideTo(int target) {
    QScrollBar* bar = verticalScrollBar();
    m_target = std::clamp(target, bar->minimum(), bar->maximum());
    m_glide->stop();
    m_glide->setStartValue(bar->value());
    m_glide->setEndValue(m_target);
    m_glide->start();
}

void HomeListBody::setPull(int pull) {
    m_pull = pull;
    // The mark stops growing at 48 while the pull itself counts on towards the refresh distance.
    if (m_pullMark != nullptr) m_pullMark->setFixedHeight(std::min(pull, 48));
}

void HomeListBody::wheelEvent(QWheelEvent* event) {
    const int notches = event->angleDelta().y();
    if (notches == 0) {
        QScrollArea::wheelEvent(event);
        return;
    }
    event->accept();
    // A notch is 120 and turning down is negative, so one notch down gives +88.
    const int move = -notches * kWheelStep / 120;
    QScrollBar* bar = verticalScrollBar();
    // A glide still running does not count as being at the top, so a turn up during a scroll does
    // not begin a pull.
    const bool atTop =
        bar->value() <= bar->minimum() && m_glide->state() != QAbstractAnimation::Running;
    if (m_refresh && move < 0 && atTop) {
        // The move is negative here, so this adds to the pull: two notches give 88 and then 176,
        // which passes 120.
        setPull(m_pull - move);
        if (m_pull >= kPullToRefresh) {
            // Cleared before the action runs, so the action finds the list no longer pulled.
            setPull(0);
            m_pullReset->stop();
            m_refresh();
            return;
        }
        // Every further turn starts the wait again, so the pull springs back only after a pause.
        m_pullReset->start();
        return;
    }
    if (m_pull > 0) setPull(0);
    // From where the wheel is already taking the list, at most the lead ahead of where it is.
    const int from = m_glide->state() == QAbstractAnimation::Running ? m_target : bar->value();
    // Standing at 0 with the target at 1056, another notch asks for 1144 and is held to 1100.
    const int lead = std::clamp(from + move - bar->value(), -kMaxWheelLead, kMaxWheelLead);
    glideTo(bar->value() + lead);
}

}  // namespace tambrel::widgets

/*
 * Drives one looping animation and hands each of its values to a caller-supplied painter through
 * the widget's repaint, holding a fixed value instead while reduced motion is on.
 */
#include "deck/ui/loading_pulse.h"

#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>

#include "widgets/look.h"

namespace tambrel::deck::ui {

LoadingPulse::LoadingPulse(Painter painter, QWidget* parent)
    : QWidget(parent), m_painter(std::move(painter)), m_controller(new QVariantAnimation(this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_controller->setStartValue(0.0);
    m_controller->setEndValue(1.0);
    m_controller->setDuration(kLoadingPulseMs);
    m_controller->setLoopCount(-1);
    connect(m_controller, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_value = v.toDouble();
        update();
    });
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this,
            &LoadingPulse::refreshMotion);
    refreshMotion();
}

bool LoadingPulse::isRunning() const {
    return m_controller->state() == QAbstractAnimation::Running;
}

void LoadingPulse::refreshMotion() {
    const bool still = widgets::lookNotifier().reducedMotion();
    // The widget starts with m_still false, so without m_applied the constructor's call would
    // return here when motion is allowed and the controller would never start.
    if (m_applied && still == m_still) return;
    m_applied = true;
    m_still = still;
    if (still) {
        m_controller->stop();
        // Stopping leaves the last animated value behind, for example 0.83, so the rest value is
        // written over it and painted.
        m_value = kLoadingPulseRest;
        update();
    } else {
        m_controller->start();
    }
}

void LoadingPulse::paintEvent(QPaintEvent*) {
    if (!m_painter) return;
    QPainter p(this);
    m_painter(p, size(), m_value);
}

}  // namespace tambrel::deck::ui

/*
 * Signals a phase change every 33 ms or so while the owner is visible and motion is allowed, and
 * works out the phase on demand from a clock that runs on while the timer is stopped. The timer is
 * started and stopped in update() alone, which runs at construction, when the owner is shown or
 * hidden, and when the look changes.
 */
#include "widgets/shimmer_scope.h"

#include <QtCore/QEvent>
#include <QtWidgets/QWidget>

#include "shell/skeleton.h"
#include "widgets/look.h"

namespace tambrel::widgets {

ShimmerScope::ShimmerScope(QWidget* owner) : QObject(owner), m_owner(owner) {
    setObjectName(QStringLiteral("shimmerScope"));
    m_timer.setInterval(33);
    connect(&m_timer, &QTimer::timeout, this, &ShimmerScope::phaseChanged);
    m_clock.start();
    owner->installEventFilter(this);
    connect(&lookNotifier(), &LookNotifier::lookChanged, this, &ShimmerScope::update);
    update();
}

double ShimmerScope::phase() const {
    if (lookNotifier().reducedMotion()) return shell::kStillShimmerPhase;
    return static_cast<double>(m_clock.elapsed() % shell::kShimmerCycleMs) / shell::kShimmerCycleMs;
}

// Looks at direct children only on each level, so a scope in a sibling branch is not picked up.
ShimmerScope* ShimmerScope::nearest(const QWidget* widget) {
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        if (auto* scope = w->findChild<ShimmerScope*>(QString(), Qt::FindDirectChildrenOnly)) {
            return scope;
        }
    }
    return nullptr;
}

bool ShimmerScope::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_owner && (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
        update();
    }
    return QObject::eventFilter(watched, event);
}

void ShimmerScope::update() {
    if (m_owner->isVisible() && !lookNotifier().reducedMotion()) {
        m_timer.start();
    } else {
        m_timer.stop();
    }
}

}  // namespace tambrel::widgets

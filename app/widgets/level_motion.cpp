/*
 * Animates one number for a widget, with the animation's object name as the key by which a later
 * call finds a motion still under way among the owner's direct children.
 */
#include "widgets/level_motion.h"

#include <QtCore/QVariantAnimation>
#include <QtWidgets/QWidget>

#include "widgets/look.h"

namespace tambrel::widgets {

void moveLevel(QWidget* owner, const QString& name, double from, double to, int ms,
               const QEasingCurve& curve, const std::function<void(double)>& apply) {
    for (auto* old : owner->findChildren<QVariantAnimation*>(name, Qt::FindDirectChildrenOnly)) {
        // Returning before apply(from) keeps a repeated call from throwing the level back to its
        // start.
        if (old->state() == QAbstractAnimation::Running && old->endValue().toReal() == to) return;
        // Deleted at once, so the old motion cannot send another level after the new one begins.
        delete old;
    }
    if (from == to || lookNotifier().reducedMotion()) {
        apply(to);
        return;
    }
    apply(from);
    auto* motion = new QVariantAnimation(owner);
    motion->setObjectName(name);
    motion->setDuration(ms);
    motion->setEasingCurve(curve);
    motion->setStartValue(from);
    motion->setEndValue(to);
    QObject::connect(motion, &QVariantAnimation::valueChanged, owner,
                     [apply](const QVariant& value) { apply(value.toReal()); });
    motion->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace tambrel::widgets

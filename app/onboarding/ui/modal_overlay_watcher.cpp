/*
 * An event filter on the whole application notices windows being shown or hidden and writes the
 * number of visible dialogs to the provider. The number is counted anew each time, not stepped up
 * and down, so a missed or doubled event cannot leave it wrong for good.
 */
#include "onboarding/ui/modal_overlay_watcher.h"

#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>

#include "onboarding/tour_providers.h"

namespace tambrel::onboarding::ui {

ModalOverlayWatcher::ModalOverlayWatcher(state::Container& container, QObject* owner)
    : QObject(owner), m_container(container) {
    // Counted once at the start too, as a dialog already open sends no new Show event.
    qApp->installEventFilter(this);
    recount();
}

ModalOverlayWatcher::~ModalOverlayWatcher() {
    if (qApp) qApp->removeEventFilter(this);
}

int ModalOverlayWatcher::openDialogs() {
    int count = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && qobject_cast<QDialog*>(w)) ++count;
    }
    return count;
}

bool ModalOverlayWatcher::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // While a recount is pending, further events add none, so a burst costs one count.
    if ((type == QEvent::Show || type == QEvent::Hide) && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->isWindow() && !m_pending) {
        // Counted on the next turn: the event may come while a provider builds, when the
        // container takes no changes.
        m_pending = true;
        QTimer::singleShot(0, this, [this] {
            m_pending = false;
            recount();
        });
    }
    return QObject::eventFilter(watched, event);
}

void ModalOverlayWatcher::recount() {
    m_container.notifier(modalOverlayDepthProvider).set(openDialogs());
}

}  // namespace tambrel::onboarding::ui

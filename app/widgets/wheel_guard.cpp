#include "widgets/wheel_guard.h"

#include <QtGui/QWheelEvent>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QAbstractSlider>
#include <QtWidgets/QAbstractSpinBox>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QScrollBar>

namespace tambrel::widgets {

namespace {

constexpr const char* kGuardName = "tambrelWheelGuard";

WheelGuard* findGuard() {
    if (!qApp) return nullptr;
    return qApp->findChild<WheelGuard*>(QLatin1String(kGuardName), Qt::FindDirectChildrenOnly);
}

// A wheel turn may still focus what a click focuses, never a field by itself.
void relaxFocusPolicy(QWidget* widget) {
    if (WheelGuard::guards(widget) && widget->focusPolicy() == Qt::WheelFocus) {
        widget->setFocusPolicy(Qt::StrongFocus);
    }
}

// The field, or a part of it (an editable combo box's line edit), holds the keyboard focus.
bool clickedInto(const QWidget* field) {
    const QWidget* focus = QApplication::focusWidget();
    return focus && (focus == field || field->isAncestorOf(focus));
}

// The nearest ancestor that scrolls the page the field lies on: the field must be inside its
// viewport (a field in a scroll area's corner or margins does not scroll with it).
QAbstractScrollArea* pageOf(QWidget* field) {
    for (QWidget* w = field->parentWidget(); w; w = w->parentWidget()) {
        auto* area = qobject_cast<QAbstractScrollArea*>(w);
        if (area && area->viewport()->isAncestorOf(field)) return area;
        if (w->isWindow()) break;
    }
    return nullptr;
}

}  // namespace

WheelGuard::WheelGuard(QObject* application) : QObject(application) {
    setObjectName(QLatin1String(kGuardName));
}

void WheelGuard::install() {
    if (!qApp || findGuard()) return;
    auto* guard = new WheelGuard(qApp);
    qApp->installEventFilter(guard);
    // Fields made before the guard came get the same focus policy as the ones made after.
    for (QWidget* widget : QApplication::allWidgets()) relaxFocusPolicy(widget);
}

bool WheelGuard::installed() { return findGuard() != nullptr; }

bool WheelGuard::guards(const QWidget* widget) {
    if (!widget) return false;
    if (qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget)) {
        return true;
    }
    return qobject_cast<const QAbstractSlider*>(widget) && !qobject_cast<const QScrollBar*>(widget);
}

bool WheelGuard::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::Wheel && type != QEvent::Polish && type != QEvent::FocusIn &&
        type != QEvent::MouseButtonPress) {
        return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget) return false;
    if (type == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        const quint64 at = wheel->timestamp();
        const bool scrollGoesOn =
            m_pageScrolling && at >= m_lastWheelAt && at - m_lastWheelAt <= kScrollGapMs;
        m_lastWheelAt = at;
        if (!guards(widget)) {
            // Whatever else a wheel reaches scrolls (or passes the turn on to what does).
            m_pageScrolling = true;
            return false;
        }
        if (clickedInto(widget) && !scrollGoesOn) {
            m_pageScrolling = false;
            return false;
        }
        m_pageScrolling = true;
    }
    if (!guards(widget)) return false;
    if (type == QEvent::Polish) {
        relaxFocusPolicy(widget);
        return false;
    }
    if (type == QEvent::FocusIn || type == QEvent::MouseButtonPress) {
        // The user went into the field: its next wheel turn is its own.
        m_pageScrolling = false;
        return false;
    }
    auto* wheel = static_cast<QWheelEvent*>(event);
    QAbstractScrollArea* page = pageOf(widget);
    if (!page) {
        // Nothing here scrolls: the field still keeps its value. A real wheel event goes on to
        // the field's parents (something there may pan or zoom with it).
        wheel->ignore();
        return true;
    }
    QWidget* viewport = page->viewport();
    QWheelEvent forwarded(widget->mapTo(viewport, wheel->position()), wheel->globalPosition(),
                          wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(),
                          wheel->modifiers(), wheel->phase(), wheel->inverted(), wheel->source(),
                          wheel->pointingDevice());
    forwarded.setTimestamp(wheel->timestamp());
    QCoreApplication::sendEvent(viewport, &forwarded);
    // Taken here whatever the page did with it: otherwise Qt would hand the original to the
    // parents as well, and the page would scroll twice.
    wheel->accept();
    return true;
}

}  // namespace tambrel::widgets

#include "widgets/back_gestures.h"

#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include "core/preferences/preference_providers.h"
#include "core/state/state_container.h"
#include "core/ui/container_lookup.h"
#include "widgets/keyboard_hints.h"
#include "widgets/navigation.h"

namespace tambrel::widgets {

namespace {

constexpr const char* kInstalledProperty = "tbBackGestures";

// The mouse's back button anywhere over the page: the press reaches the widget under the
// pointer first, which may take every press, so it is caught on its way there.
class MouseBackFilter : public QObject {
public:
    explicit MouseBackFilter(QWidget* page) : QObject(page), m_page(page) {
        qApp->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::MouseButtonPress || !m_page || !m_page->isVisible()) {
            return false;
        }
        if (static_cast<QMouseEvent*>(event)->button() != Qt::BackButton) return false;
        auto* target = qobject_cast<QWidget*>(watched);
        if (target == nullptr || (target != m_page && !m_page->isAncestorOf(target))) {
            return false;
        }
        navigateBackOrHome(m_page);
        return true;
    }

private:
    QPointer<QWidget> m_page;
};

bool navigationStyleOn(const QWidget* page) {
    state::Container* container = tambrel::ui::containerOf(page);
    if (container == nullptr) return false;
    // Until start-up has opened the preferences there is no style: navigation is off.
    try {
        return container->read(keyboardNavStyleProvider) != KeyboardNavStyle::Off;
    } catch (const std::exception&) {
        return false;
    }
}

// The keys are taken as they bubble up to the page, after the focused control and everything
// between had their turn: a field's Backspace, a popup's or a full-screen view's Esc stay theirs.
class KeyBackFilter : public QObject {
public:
    explicit KeyBackFilter(QWidget* page) : QObject(page), m_page(page) {
        page->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_page || event->type() != QEvent::KeyPress) return false;
        auto& key = *static_cast<QKeyEvent*>(event);
        QWidget* focus = QApplication::focusWidget();
        if (focus != nullptr && focus != m_page && !m_page->isAncestorOf(focus)) return false;
        const Qt::KeyboardModifiers held =
            key.modifiers() & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier);
        const bool bare = held == Qt::NoModifier;
        if (bare && (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter)) {
            return pressFocusedButton(focus);
        }
        if (bare && key.key() == Qt::Key_Escape) {
            if (navigationStyleOn(m_page)) return false;
            // The field is left for the page itself, so the next Esc reaches the page.
            if (isTextInputFocused()) {
                m_page->setFocus(Qt::OtherFocusReason);
                return true;
            }
            return leave();
        }
        if (bare && key.key() == Qt::Key_Backspace) {
            if (isTextInputFocused()) return false;
            return leave();
        }
        return false;
    }

private:
    bool leave() {
        navigateBackOrHome(m_page);
        return true;
    }

    // A button outside a dialog takes Space but lets Enter pass: the focused one is pressed as
    // Space would press it, so a menu button opens its menu.
    static bool pressFocusedButton(QWidget* focus) {
        auto* button = qobject_cast<QAbstractButton*>(focus);
        if (button == nullptr || !button->isEnabled()) return false;
        QPointer<QAbstractButton> alive(button);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QApplication::sendEvent(button, &press);
        if (!alive) return true;
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QApplication::sendEvent(button, &release);
        return true;
    }

    QPointer<QWidget> m_page;
};

// Alt+Left is taken as it reaches the focus: a scroll area or a list scrolls or moves with the
// arrow whatever the modifiers, so the chord never came back up to the page. A shortcut bound to
// the chord inside the page (the table's previous container) still runs before any key press.
class ChordBackFilter : public QObject {
public:
    explicit ChordBackFilter(QWidget* page) : QObject(page), m_page(page) {
        qApp->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || !m_page || !m_page->isVisible()) return false;
        auto& key = *static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers held =
            key.modifiers() & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier);
        if (held != Qt::AltModifier || key.key() != Qt::Key_Left) return false;
        QWidget* focus = QApplication::focusWidget();
        if (focus == nullptr || watched != focus) return false;
        if (focus != m_page && !m_page->isAncestorOf(focus)) return false;
        navigateBackOrHome(m_page);
        return true;
    }

private:
    QPointer<QWidget> m_page;
};

}  // namespace

void installBackGestures(QWidget* page) {
    if (page == nullptr || page->property(kInstalledProperty).toBool()) return;
    page->setProperty(kInstalledProperty, true);
    new KeyBackFilter(page);
    new ChordBackFilter(page);
    new MouseBackFilter(page);
}

}  // namespace tambrel::widgets

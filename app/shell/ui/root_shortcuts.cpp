#include "shell/ui/root_shortcuts.h"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QAbstractSpinBox>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QWidget>
#include <memory>

namespace tambrel::shell::ui {

std::optional<RootShortcut> rootShortcutFor(int key, Qt::KeyboardModifiers modifiers) {
    const Qt::KeyboardModifiers held = modifiers & ~Qt::KeypadModifier;
    if (held != Qt::ControlModifier && held != Qt::MetaModifier) return std::nullopt;
    switch (key) {
        case Qt::Key_K:
            return RootShortcut::CommandPalette;
        case Qt::Key_C:
            return RootShortcut::CopyCard;
        case Qt::Key_X:
            return RootShortcut::CutCard;
        case Qt::Key_V:
            return RootShortcut::Paste;
        default:
            return std::nullopt;
    }
}

RootShortcuts::RootShortcuts(QWidget* root, RootShortcutHooks hooks)
    : QObject(root), m_root(root), m_hooks(std::move(hooks)) {
    // The application sees a key before the focused widget does: a text field that would take
    // Ctrl+K for itself must not keep the palette from opening.
    qApp->installEventFilter(this);
}

RootShortcuts::~RootShortcuts() {
    m_alive.reset();
    if (qApp) qApp->removeEventFilter(this);
}

bool RootShortcuts::isTextInputFocused() {
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr) return false;
    if (qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) ||
        qobject_cast<QPlainTextEdit*>(focus) || qobject_cast<QAbstractSpinBox*>(focus)) {
        if (auto* text = qobject_cast<QTextEdit*>(focus)) return !text->isReadOnly();
        if (auto* plain = qobject_cast<QPlainTextEdit*>(focus)) return !plain->isReadOnly();
        return true;
    }
    if (auto* combo = qobject_cast<QComboBox*>(focus)) return combo->isEditable();
    return false;
}

bool RootShortcuts::trigger(RootShortcut shortcut) {
    switch (shortcut) {
        case RootShortcut::CommandPalette: {
            if (m_paletteOpen || !m_hooks.openCommandPalette) return true;
            m_paletteOpen = true;
            std::weak_ptr<bool> alive = m_alive;
            m_hooks.openCommandPalette(m_root, [this, alive] {
                if (!alive.expired()) m_paletteOpen = false;
            });
            return true;
        }
        case RootShortcut::CopyCard:
        case RootShortcut::CutCard: {
            if (isTextInputFocused() || !m_hooks.hasFocusedCard || !m_hooks.hasFocusedCard()) {
                return false;
            }
            const auto& action = shortcut == RootShortcut::CopyCard ? m_hooks.copyFocusedCard
                                                                    : m_hooks.cutFocusedCard;
            if (action) action();
            return true;
        }
        case RootShortcut::Paste:
            if (isTextInputFocused() || !m_hooks.canPaste || !m_hooks.canPaste()) return false;
            if (m_hooks.pasteFromSideDeck) m_hooks.pasteFromSideDeck();
            return true;
    }
    return false;
}

bool RootShortcuts::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    auto* widget = qobject_cast<QWidget*>(watched);
    // Only keys meant for the root view's window, and only once (the press travels up through
    // the parents of the focused widget, each a receiver this filter sees).
    if (widget == nullptr ||
        (widget != QApplication::focusWidget() && widget != m_root->window())) {
        return false;
    }
    if (widget->window() != m_root->window()) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    const auto shortcut = rootShortcutFor(key->key(), key->modifiers());
    if (!shortcut) return false;
    return trigger(*shortcut);
}

}  // namespace tambrel::shell::ui

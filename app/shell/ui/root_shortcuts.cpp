/*
 * Turns key presses into the root view's shortcuts and lists the usable ones in the window's
 * shortcut help. An event filter on the application sees each press first, looks it up in one
 * table and hands a match to trigger(), which calls the hook for it. The filter passes on
 * trigger()'s result: true ends the press there, false lets the focused widget have it. The same
 * table feeds the help, so keys and help texts cannot drift apart. Hooks may be replaced at any
 * time through setHooks(), which also renews the help.
 */
#include "shell/ui/root_shortcuts.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QAbstractSpinBox>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QWidget>
#include <memory>

#include "widgets/window_shortcuts.h"

namespace tambrel::shell::ui {

// Labels are only marked for translation here and translated in registerHelp(), under the same
// "RootShortcuts" context; the two must match or the lookup fails. Redo has two sequences, and
// either one triggers it.
std::vector<RootShortcutSpec> rootShortcutTable() {
    const auto ctrl = [](Qt::Key key, Qt::KeyboardModifiers more = Qt::NoModifier) {
        return QKeySequence(QKeyCombination(Qt::ControlModifier | more, key));
    };
    return {
        {RootShortcut::CommandPalette,
         "commandPalette",
         {ctrl(Qt::Key_K)},
         QT_TRANSLATE_NOOP("RootShortcuts", "Open the command palette")},
        {RootShortcut::CopyCard,
         "copyCard",
         {ctrl(Qt::Key_C)},
         QT_TRANSLATE_NOOP("RootShortcuts", "Copy the focused card to the side deck")},
        {RootShortcut::CutCard,
         "cutCard",
         {ctrl(Qt::Key_X)},
         QT_TRANSLATE_NOOP("RootShortcuts", "Cut the focused card to the side deck")},
        {RootShortcut::Paste,
         "paste",
         {ctrl(Qt::Key_V)},
         QT_TRANSLATE_NOOP("RootShortcuts", "Paste the side deck's last card")},
        {RootShortcut::Undo,
         "undo",
         {ctrl(Qt::Key_Z)},
         QT_TRANSLATE_NOOP("RootShortcuts", "Undo the last change")},
        {RootShortcut::Redo,
         "redo",
         {ctrl(Qt::Key_Z, Qt::ShiftModifier), ctrl(Qt::Key_Y)},
         QT_TRANSLATE_NOOP("RootShortcuts", "Redo the change undone last")},
        {RootShortcut::Quit,
         "quit",
         {ctrl(Qt::Key_Q)},
         QT_TRANSLATE_NOOP("RootShortcuts", "Quit Tambrel")},
    };
}

// Modifiers must match exactly, not merely include Control: Ctrl+Shift+Z is Redo and never Undo,
// and Ctrl+Shift+K matches nothing.
std::optional<RootShortcut> rootShortcutFor(int key, Qt::KeyboardModifiers modifiers) {
    Qt::KeyboardModifiers held = modifiers & ~Qt::KeypadModifier;
    // Meta stands in for Control, never beside it.
    if (held.testFlag(Qt::ControlModifier) == held.testFlag(Qt::MetaModifier)) {
        // Equal flags mean that neither key is held, as in plain typing, or that both are; in both
        // cases there is no shortcut.
        return std::nullopt;
    }
    if (held.testFlag(Qt::MetaModifier)) {
        // Swaps the one flag and keeps the rest, so Meta+Shift+Z becomes Control+Shift+Z and finds
        // Redo.
        held = (held & ~Qt::MetaModifier) | Qt::ControlModifier;
    }
    for (const RootShortcutSpec& row : rootShortcutTable()) {
        for (const QKeySequence& sequence : row.keys) {
            // Each sequence in the table is a single chord, so the first is the whole of it. A
            // sequence of two chords would match on its first alone.
            const QKeyCombination chord = sequence[0];
            if (chord.key() == key && chord.keyboardModifiers() == held) return row.shortcut;
        }
    }
    return std::nullopt;
}

// The root is also the QObject parent, so this object is deleted along with it and `m_root` stays
// valid while the filter runs.
RootShortcuts::RootShortcuts(QWidget* root, RootShortcutHooks hooks)
    : QObject(root), m_root(root), m_hooks(std::move(hooks)) {
    // The application sees a key before the focused widget does: a text field that would take
    // Ctrl+K for itself must not keep the palette from opening.
    qApp->installEventFilter(this);
    registerHelp();
}

void RootShortcuts::setHooks(RootShortcutHooks hooks) {
    m_hooks = std::move(hooks);
    registerHelp();
}

// Looks at the action hooks only. Whether a card has focus or something can be pasted changes from
// press to press and is asked in trigger().
bool RootShortcuts::hasHook(RootShortcut shortcut) const {
    switch (shortcut) {
        case RootShortcut::CommandPalette:
            return static_cast<bool>(m_hooks.openCommandPalette);
        case RootShortcut::CopyCard:
            return static_cast<bool>(m_hooks.copyFocusedCard);
        case RootShortcut::CutCard:
            return static_cast<bool>(m_hooks.cutFocusedCard);
        case RootShortcut::Paste:
            return static_cast<bool>(m_hooks.pasteFromSideDeck);
        case RootShortcut::Undo:
            return static_cast<bool>(m_hooks.undo);
        case RootShortcut::Redo:
            return static_cast<bool>(m_hooks.redo);
        case RootShortcut::Quit:
            return static_cast<bool>(m_hooks.quit);
    }
    return false;
}

// The help lists what a press would do now: a shortcut without its hook does nothing.
void RootShortcuts::registerHelp() {
    auto& registry = widgets::WindowShortcutRegistry::instance();
    // Removes this object's earlier entries first; otherwise setHooks() would list shortcuts twice
    // or keep ones whose hook is gone.
    registry.withdraw(this);
    for (const RootShortcutSpec& row : rootShortcutTable()) {
        if (!hasHook(row.shortcut)) continue;
        registry.add(this, widgets::WindowShortcut{
                               row.id, row.keys,
                               QCoreApplication::translate("RootShortcuts", row.label)});
    }
}

RootShortcuts::~RootShortcuts() {
    // Ends the weak pointers held by palette callbacks, so one that runs later does not touch this
    // object.
    m_alive.reset();
    if (qApp) qApp->removeEventFilter(this);
}

// Decides whether editing keys belong to the focused widget. A read-only text edit does not count,
// so Ctrl+C there can still copy a card; line edits and spin boxes count in any state.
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

// Returns true when the press is used up and false when the focused widget should still get it.
bool RootShortcuts::trigger(RootShortcut shortcut) {
    switch (shortcut) {
        case RootShortcut::CommandPalette: {
            // A press while the palette is open is used up without opening a second one.
            if (m_paletteOpen || !m_hooks.openCommandPalette) return true;
            // Set before the hook is called: a hook that reports closing right away would
            // otherwise have its reset overwritten, and the palette could not be opened again.
            m_paletteOpen = true;
            std::weak_ptr<bool> alive = m_alive;
            m_hooks.openCommandPalette(m_root, [this, alive] {
                if (!alive.expired()) m_paletteOpen = false;
            });
            return true;
        }
        case RootShortcut::CopyCard:
        case RootShortcut::CutCard: {
            // Without a focused card, or while typing, the press goes on, so Ctrl+C and Ctrl+X
            // keep their usual meaning in text.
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
        case RootShortcut::Undo:
        case RootShortcut::Redo: {
            // A text field undoes its own typing.
            const auto& action = shortcut == RootShortcut::Undo ? m_hooks.undo : m_hooks.redo;
            // A missing hook lets the press through here, whereas copy, cut and paste use it up
            // once their conditions hold.
            if (isTextInputFocused() || !action) return false;
            action();
            return true;
        }
        case RootShortcut::Quit:
            if (!m_hooks.quit) return false;
            m_hooks.quit();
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
    // A dialog is a window of its own, so presses in it do not reach the root's shortcuts even
    // though the filter sees them.
    if (widget->window() != m_root->window()) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    const auto shortcut = rootShortcutFor(key->key(), key->modifiers());
    if (!shortcut) return false;
    return trigger(*shortcut);
}

}  // namespace tambrel::shell::ui

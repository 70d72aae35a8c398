#pragma once

#include <QtCore/QObject>
#include <QtCore/Qt>
#include <QtGui/QKeySequence>
#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace tambrel::shell::ui {

// The keyboard shortcuts of the root frame, each Control or Meta with the key (repeats
// included, the keypad flag ignored): K opens the command palette, C and X copy and cut the
// focused card to the side deck, V pastes the side deck's last item into the active system;
// Z undoes the last change, Shift+Z or Y redoes the change undone last, Q quits.
enum class RootShortcut { CommandPalette, CopyCard, CutCard, Paste, Undo, Redo, Quit };
[[nodiscard]] std::optional<RootShortcut> rootShortcutFor(int key, Qt::KeyboardModifiers modifiers);

// One row of the root frame's key table: the chords (written with Control) that run it, and
// the stable id and untranslated label the keyboard help lists it under.
struct RootShortcutSpec {
    RootShortcut shortcut;
    const char* id;
    std::vector<QKeySequence> keys;
    const char* label;
};
// The table the shortcuts are matched and listed from, in the help's order.
[[nodiscard]] std::vector<RootShortcutSpec> rootShortcutTable();

// What the shortcuts reach. The command palette and the side deck belong to other subsystems,
// which fill these in; a shortcut whose hook is empty does nothing.
struct RootShortcutHooks {
    // Opens the palette over `root`; `closed` must be called once when it closes.
    std::function<void(QWidget* root, std::function<void()> closed)> openCommandPalette;
    std::function<bool()> hasFocusedCard;
    std::function<void()> copyFocusedCard;
    std::function<void()> cutFocusedCard;
    std::function<bool()> canPaste;
    std::function<void()> pasteFromSideDeck;
    // Undo and redo the last change of the device's undo history.
    std::function<void()> undo;
    std::function<void()> redo;
    // Closes the window the way its close button does (unsaved-edits guards still ask).
    std::function<void()> quit;
};

// Watches the key presses inside the root view's window. The palette opens from anywhere, at
// most once at a time; copy, cut and paste act only while no text field has focus (the field
// keeps its own Ctrl+C) and their condition holds; so do undo and redo (a text field keeps its
// own Ctrl+Z); quit acts from anywhere. Each shortcut whose hook is set is listed in the
// window's shortcut registry (the keyboard help reads it). Lives as a child of the root view.
class RootShortcuts : public QObject {
    Q_OBJECT
public:
    RootShortcuts(QWidget* root, RootShortcutHooks hooks);
    ~RootShortcuts() override;

    [[nodiscard]] bool paletteOpen() const { return m_paletteOpen; }
    void setHooks(RootShortcutHooks hooks);

    // Whether a text input holds the keyboard focus now.
    [[nodiscard]] static bool isTextInputFocused();

    // Runs a shortcut as a key press would; answers whether it was taken.
    bool trigger(RootShortcut shortcut);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    [[nodiscard]] bool hasHook(RootShortcut shortcut) const;
    void registerHelp();

    QWidget* m_root;
    RootShortcutHooks m_hooks;
    bool m_paletteOpen = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace tambrel::shell::ui

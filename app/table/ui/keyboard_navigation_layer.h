#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <functional>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/preferences/setting_enums.h"
#include "table/keymap.h"
#include "table/ui/keyboard_cheat_sheet.h"

class QAbstractScrollArea;
class QKeyEvent;
class QScrollBar;
class QWidget;

namespace tambrel::shell {
class Router;
}
namespace tambrel::state {
class Container;
}

namespace tambrel::table::ui {

// What the layer reaches that the root view owns: the palette and the side deck's copy, cut
// and paste (the root's own shortcuts). An empty hook does nothing.
struct KeyboardLayerHooks {
    std::function<void()> openCommandPalette;
    std::function<void()> copyCard;
    std::function<void()> cutCard;
    std::function<void()> pasteCard;
};

// The keyboard layer of the window: key presses in `root`'s window are turned into strokes and
// matched, alone or a few in a row, against the key table of the navigation style (read afresh
// on every press), and a match is performed: the focus moves, a list scrolls, the screen is
// left, the palette or the "Keyboard shortcuts" sheet opens, a card goes to the side deck, or
// the router jumps to a screen. A stroke that matches nothing passes on to the focused control
// and the window's own shortcuts; a half-typed sequence is consumed and waits for its next key
// as long as the sequence setting says (on `clock`).
//
// Under Emacs with the text-field keys on, the reading and editing keys of a text field act on
// the focused field first (Ctrl+a, Ctrl+e, Ctrl+b, Ctrl+f, Ctrl+p, Ctrl+n, Alt+b, Alt+f, Ctrl+d,
// Alt+d, Alt+Backspace, Ctrl+k, Ctrl+y); outside text fields they reach the table.
//
// The bindings of the style in effect are listed in the window's shortcut registry, so the
// keyboard help shows them. Lives as a child of the root view.
//
// Requires: `container`, `router` and `clock` outlive the layer. UI thread only.
class KeyboardNavigationLayer : public QObject {
    Q_OBJECT
public:
    static constexpr int kLineStepPx = 88;
    static constexpr int64_t kScrollAnimationMs = 140;

    KeyboardNavigationLayer(QWidget* root, state::Container& container, shell::Router& router,
                            Clock& clock, KeyboardLayerHooks hooks);
    ~KeyboardNavigationLayer() override;

    // What one press does (true: consumed), as the window's filter would decide.
    bool handleKeyPress(QKeyEvent& event);
    void runKeyAction(KeyAction action);
    [[nodiscard]] const KeySequenceTracker& sequence() const { return m_sequence; }
    // The "Keyboard shortcuts" sheet while it is showing.
    [[nodiscard]] KeyboardShortcutsDialog* shortcutsDialog() const { return m_dialog; }
    void showKeyboardShortcuts();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    [[nodiscard]] KeyboardNavStyle style() const;
    bool filterKey(QObject* watched, QEvent* event);
    [[nodiscard]] bool isEmacsTextFieldKey(const QKeyEvent& event) const;
    bool emacsTextFieldKey(const QKeyEvent& event);
    void goToRoute(std::string_view route);
    void openTimelineOnTable();
    void moveFocus(KeyAction direction);
    void moveFocusInOrder(bool forward);
    void activateFocused();
    void cancelOrLeave();
    [[nodiscard]] QScrollBar* scrollTarget() const;
    void scrollBy(double fractionOfViewport, int pixels);
    void scrollToEdge(bool top);
    void animateScrollTo(QScrollBar* bar, int target);
    void registerHelp();

    QWidget* m_root;
    state::Container& m_container;
    shell::Router& m_router;
    Clock& m_clock;
    KeyboardLayerHooks m_hooks;
    KeySequenceTracker m_sequence;
    QPointer<KeyboardShortcutsDialog> m_dialog;
    QPointer<QWidget> m_barrier;
    std::optional<KeyboardNavStyle> m_registeredStyle;
    Clock::TimerId m_scrollTimer = 0;
};

}  // namespace tambrel::table::ui

#pragma once

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>
#include <functional>
#include <optional>

#include "core/preferences/setting_enums.h"

class QBoxLayout;
class QKeyEvent;
class QToolButton;

namespace tambrel::ui {
class ProviderBinding;
}

namespace tambrel::widgets {

// The actions whose keys buttons may show.
enum class KeyboardHintAction { cancel, discard, open, save };

// The key text of an action under a style: vim "o", "Esc", "d", "s"; Emacs "Ctrl-m", "Ctrl-g",
// "Ctrl-d", "Ctrl-s"; none while navigation is off.
[[nodiscard]] std::optional<QString> keyboardHintLabel(KeyboardNavStyle style,
                                                       KeyboardHintAction action);

// Whether an editable text field (a line edit, an editable text view, a spin box, an editable
// combo box) holds the keyboard focus now.
[[nodiscard]] bool isTextInputFocused();

// A small muted key cap in a monospaced face showing the key of one action under the current
// navigation style, placed just after a button's label; an empty box of size zero while
// navigation is off. It follows keyboardNavStyleProvider of the container its window reads
// (found once it is first shown), and is hidden from assistive technology.
class KeyboardHintBadge : public QLabel {
    Q_OBJECT
public:
    explicit KeyboardHintBadge(KeyboardHintAction action, QWidget* parent = nullptr);

    [[nodiscard]] KeyboardHintAction action() const { return m_action; }
    // Shows the key of `style` (the container's changes keep calling it).
    void setStyle(KeyboardNavStyle style);
    [[nodiscard]] KeyboardNavStyle style() const { return m_style; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    KeyboardHintAction m_action;
    KeyboardNavStyle m_style = KeyboardNavStyle::Off;
    tambrel::ui::ProviderBinding* m_binding = nullptr;
};

// Puts a badge for `action` at the end of a row of a button or a pill (`row` holds the label);
// the badge goes with the row's widget. For any row that wants one.
KeyboardHintBadge* addKeyboardHint(QBoxLayout* row, KeyboardHintAction action, QWidget* rowWidget);

// A push button that carries the key of its action just after its label, inside the button: the
// text (and so the accessible name) stays the label alone, and the button grows by the cap.
// The cap follows the style given to it (`badge()->setStyle`) or, once shown, the container's.
class KeyHintPushButton : public QPushButton {
    Q_OBJECT
public:
    explicit KeyHintPushButton(KeyboardHintAction action, QWidget* parent = nullptr);

    [[nodiscard]] KeyboardHintBadge* badge() const { return m_badge; }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    [[nodiscard]] int room() const;
    void place();

    KeyboardHintBadge* m_badge;
};

// An edit icon button with the open key's badge over its lower right corner; pointer events go
// through the badge to the button, which runs `onOpen`. `Accent` is the round icon button in the
// accent colour; `OnPicture` a white icon on a dark disc, for headers laid over a picture. The
// box grows by what of the badge stands out past the button (nothing while navigation is off).
class HintedEditButton : public QWidget {
    Q_OBJECT
public:
    enum class Style { Accent, OnPicture };
    static constexpr int kButtonSize = 36;

    HintedEditButton(const QString& tooltip, std::function<void()> onOpen, Style style,
                     QWidget* parent = nullptr);

    [[nodiscard]] QToolButton* button() const { return m_button; }
    [[nodiscard]] KeyboardHintBadge* badge() const { return m_badge; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();

    QToolButton* m_button;
    KeyboardHintBadge* m_badge;
};

// The open key of a screen: vim o (Shift does not matter; Ctrl, Alt and Meta up), Emacs Ctrl+m
// (Alt and Meta not looked at). While the screen, or anything on it, holds the focus, a key
// press that qualifies runs `onOpen` and goes no further; repeats, presses while a text field
// has the focus, and everything while navigation is off pass on. An invisible element of size
// zero that takes the focus when first shown, unless something on its screen already has it.
class OpenKeyListener : public QWidget {
    Q_OBJECT
public:
    OpenKeyListener(std::function<void()> onOpen, QWidget* screen);
    ~OpenKeyListener() override;

    void setStyle(KeyboardNavStyle style) { m_style = style; }
    [[nodiscard]] KeyboardNavStyle style() const { return m_style; }
    // What the listener does with one press (true: the open callback ran).
    bool handleKey(const QKeyEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    std::function<void()> m_onOpen;
    QWidget* m_screen;
    KeyboardNavStyle m_style = KeyboardNavStyle::Off;
    tambrel::ui::ProviderBinding* m_binding = nullptr;
    bool m_focusedOnce = false;
};

}  // namespace tambrel::widgets

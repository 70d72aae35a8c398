#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <vector>

namespace tambrel::widgets {

// The keyboard focus ring of one window: while a control inside `top` holds the focus that the
// keyboard gave it (Tab, Shift+Tab, a shortcut, or a screen moving it while the keyboard is in
// use), a ring is drawn around the
// control, over everything else in the window, and follows it as it moves or scrolls. A pointer
// press takes the ring away until the keyboard moves the focus again. The ring has two tones: the
// look's focus colour outside and a contrasting line inside it, so one of the two stands out on
// any background in every look.
//
// Controls marked with `drawsOwnFocusRing`, and the look's buttons with their own focus border,
// get no ring. The ring stays inside the window: a control as large as it is ringed just inside
// its edge. Transparent for the mouse. Made by applyThemeData for each window it is given; belongs
// to `top`. UI thread only.
class FocusRing : public QWidget {
    Q_OBJECT
public:
    static constexpr int kOutset = 3;
    static constexpr int kWidth = 2;

    // The ring of `top`, made on the first call.
    static FocusRing* installOn(QWidget& top);

    // The control the ring is drawn around now; null while none.
    [[nodiscard]] QWidget* target() const { return m_shown ? m_target.data() : nullptr; }
    // The ring's rectangle as drawn, in `top`'s coordinates (its line lies along it).
    [[nodiscard]] QRect ringRect() const { return m_ring.translated(pos()); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    explicit FocusRing(QWidget& top);
    void follow(QWidget* focused, bool fromKeyboard);
    void watchChain(bool on);
    void place();

    QWidget* m_top;
    QPointer<QWidget> m_target;
    std::vector<QPointer<QWidget>> m_chain;  // the target and its parents below the window
    QRect m_ring;                            // the ring around the target, in this widget
    bool m_shown = false;
    bool m_keyboard = false;  // the last input was a key, not a pointer press
};

// Marks a control that paints its own focus ring: the window's ring leaves it alone.
void drawsOwnFocusRing(QWidget* widget);

}  // namespace tambrel::widgets

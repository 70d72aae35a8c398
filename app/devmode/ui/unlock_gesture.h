#pragma once

// Developer mode's way in: the hold-and-slide gesture around the "Import from file" card, and
// the "wizmode" chip with its menu that shows on the card once developer mode is unlocked.

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QWidget>
#include <cstdint>
#include <functional>

namespace tambrel {
class Clock;
namespace state {
class Container;
}
}  // namespace tambrel

namespace tambrel::devmode::ui {

// How far a slide has come, 0..1: right of the start towards the right edge zone, or left of it
// towards the left one; 0 where the way to the zone has no length.
[[nodiscard]] double slideProgress(double width, double startX, double currentX,
                                   double edge = 64.0);

// Watches the presses on a card (the card and everything inside it): a press held for 2.5 s
// and then slid into the 64-pixel zone at either edge calls the unlock action; a press released
// within 250 ms is a tap and calls the tap action; anything else does nothing. While a press
// lasts the card glows in the accent, and shimmers once the hold is near.
//
// Requires: `clock` outlives the gesture. The gesture belongs to the card (its parent).
class WizmodeUnlockGesture : public QObject {
    Q_OBJECT
public:
    static constexpr int64_t kHoldMicros = 2500000;
    static constexpr int64_t kTapMicros = 250000;
    static constexpr double kEdge = 64.0;
    static constexpr double kArmAt = 0.33;

    WizmodeUnlockGesture(QWidget* card, Clock& clock, std::function<void()> onUnlock,
                         std::function<void()> onTap);

    [[nodiscard]] bool pressing() const { return m_pressTime >= 0; }
    [[nodiscard]] bool armed() const { return m_armed; }
    [[nodiscard]] bool fired() const { return m_fired; }
    // The glow's strength now, 0..1.
    [[nodiscard]] double intensity() const;
    // Widgets inside the card that keep their own presses (the chip).
    void exempt(QWidget* widget) { m_exempt = widget; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch(QObject* object);
    void press(double x);
    void move(double x);
    void release();
    void reset();

    QWidget* m_card;
    Clock& m_clock;
    std::function<void()> m_onUnlock;
    std::function<void()> m_onTap;
    QPointer<QWidget> m_exempt;
    QWidget* m_glow;
    QTimer m_frames;
    bool m_armed = false;
    bool m_fired = false;
    // The left button went down through the gesture: its release is the gesture's too, also
    // after an unlock ended the press, so that the card beneath never takes it for a tap.
    bool m_ownsRelease = false;
    int64_t m_pressTime = -1;
    double m_startX = 0;
    double m_currentX = 0;
    double m_progress = 0;
};

// Puts the gesture around the "Import from file" card and the chip into its top-right corner:
// the gesture unlocks developer mode, shows the chip again and opens "/wizmode"; `onTap` is
// the card's own tap (open the file picker). The chip shows while developer mode is unlocked
// and the chip is not hidden; a click opens "/wizmode", a long press or right click its menu.
WizmodeUnlockGesture* installWizmodeUnlock(QWidget* card, state::Container& container,
                                           std::function<void()> onTap);

}  // namespace tambrel::devmode::ui

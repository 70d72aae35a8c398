#pragma once

#include <QtWidgets/QAbstractButton>
#include <functional>
#include <memory>
#include <vector>

#include "core/clock.h"

class QVariantAnimation;

namespace tambrel::widgets {

// The scale of the copy icon's pulse at controller value v (0..1): it first shrinks, then
// overshoots and settles at 1. The spring (mass 1, stiffness 280, damping ratio 0.82, from rest
// at 0 towards 1) runs over the controller's 420 ms.
[[nodiscard]] double copyPulseScale(double v);
// The spring's position at controller value v: 0 at 0, settling at 1.
[[nodiscard]] double copySpring(double v);

// The small icon button a raw JSON view lays over its top right corner: a tap copies the text
// `text()` gives at that moment and shows a check mark (tooltip "Copied") for two seconds. A
// second tap within them copies again and pulses again; each tap's reset clears the mark when
// it fires.
//
// Requires: `clock` outlives the button. UI thread only.
class CopyJsonButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int64_t kCopiedMs = 2000;
    static constexpr int kPulseMs = 420;
    static constexpr int kSwapMs = 180;
    static constexpr int kIconSize = 15;
    static constexpr int kPadding = 8;

    CopyJsonButton(std::function<QString()> text, Clock& clock, QWidget* parent = nullptr);
    ~CopyJsonButton() override;

    [[nodiscard]] bool copied() const { return m_copied; }
    [[nodiscard]] QSize sizeHint() const override;
    // The icon's current scale (1 outside a pulse and with reduced motion).
    [[nodiscard]] double iconScale() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void onClicked();
    void setCopied(bool copied);

    std::function<QString()> m_text;
    Clock& m_clock;
    bool m_copied = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::vector<Clock::TimerId> m_timers;
    QVariantAnimation* m_pulse = nullptr;  // made on first use
    QVariantAnimation* m_swap;
};

// A check mark drawn at `size` in `color` (the shell's icon set has none).
[[nodiscard]] QPixmap checkMarkPixmap(const QColor& color, int size, qreal dpr);

}  // namespace tambrel::widgets

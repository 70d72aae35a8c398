#pragma once

#include <QtGui/QColor>
#include <QtWidgets/QWidget>
#include <optional>

class QGraphicsDropShadowEffect;
class QVariantAnimation;

namespace tambrel::deck::ui {

// The pulse live dots breathe with: 0.45 .. 1 over 1.6 s and back again, each way on the
// ease-in-out cubic (0.42, 0, 0.58, 1), without end; resting at 1 when animations are off.
inline constexpr int kPulseLegMs = 1600;
inline constexpr double kPulseLow = 0.45;

// The disc and glow of a pulsing dot at pulse value v.
struct DotGlow {
    double diameter = 0;
    double shadowOpacity = 0;
    double blur = 0;
    double spread = 0;
    bool operator==(const DotGlow&) const = default;
};
enum class PulsingDotSize { Large, Small };
[[nodiscard]] DotGlow pulsingDotGlow(PulsingDotSize size, double v);

// A small live dot: a circle in the accent colour (or `color`) at the pulse's opacity with a glow
// of the same colour. The large one also marks fronting members on card faces, in the look's
// live colour. Takes no pointer input. UI thread only.
class PulsingDot : public QWidget {
    Q_OBJECT
public:
    explicit PulsingDot(PulsingDotSize size, std::optional<QColor> color = std::nullopt,
                        QWidget* parent = nullptr);
    [[nodiscard]] double pulse() const { return m_v; }
    [[nodiscard]] DotGlow glow() const { return pulsingDotGlow(m_size, m_v); }
    [[nodiscard]] QColor color() const;
    void setPulse(double v);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyGlow();

    PulsingDotSize m_size;
    std::optional<QColor> m_color;
    double m_v = 1.0;
    QGraphicsDropShadowEffect* m_shadow;
    QVariantAnimation* m_pulse;
};

// The dot's opacity at `leg`, the progress of the current way (0 .. 1): eased, 0.45 .. 1.
[[nodiscard]] double markerPulseAt(double leg);

// Starts `animation` running each way's progress, 0 .. 1 .. 0 without end (markerPulseAt gives
// the dot's opacity from it), unless animations are off.
void startMarkerPulse(QVariantAnimation& animation);

}  // namespace tambrel::deck::ui

#pragma once

#include <QtGui/QColor>
#include <QtGui/QPainterPath>
#include <QtWidgets/QWidget>

class QGraphicsDropShadowEffect;
class QVariantAnimation;

namespace tambrel::deck::ui {

// The glow of a sparkle badge at animation value v (0 .. 1).
struct SparkleGlow {
    double shadowOpacity = 0;
    double blur = 0;
    double spread = 0;
    bool operator==(const SparkleGlow&) const = default;
};
[[nodiscard]] SparkleGlow sparkleBadgeGlow(double v);
inline constexpr double kSparkleBadgeSide = 14;
inline constexpr double kSparkleIconSize = 10;
// How long the badge's glow takes to rise, once, as it appears.
inline constexpr int kSparkleRiseMs = 900;

// The four-pointed sparkle icon inside a square of `size` centred on `centre`.
[[nodiscard]] QPainterPath sparkleIconPath(QPointF centre, double size);

// A 14 by 14 bead marking shiny members' cards: a radial gradient from white through the badge
// colour to clear, a glow in the colour that rises once as it appears, and a white sparkle in
// the middle. Takes no pointer input. UI thread only.
class SparkleBadge : public QWidget {
    Q_OBJECT
public:
    explicit SparkleBadge(QColor color, QWidget* parent = nullptr);
    [[nodiscard]] QColor color() const { return m_color; }
    [[nodiscard]] double pulse() const { return m_v; }
    [[nodiscard]] SparkleGlow glow() const { return sparkleBadgeGlow(m_v); }
    void setPulse(double v);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyGlow();

    QColor m_color;
    double m_v = 1.0;
    QGraphicsDropShadowEffect* m_shadow;
    QVariantAnimation* m_pulse;
};

}  // namespace tambrel::deck::ui

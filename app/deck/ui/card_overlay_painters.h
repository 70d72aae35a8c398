#pragma once

#include <QtCore/QPointF>
#include <QtCore/QSizeF>
#include <QtGui/QColor>
#include <cstdint>
#include <vector>

#include "graph/member.h"

class QPainter;

namespace tambrel::deck::ui {

// The painters laid over or beside a member card. Each draws from its arguments alone, so a host
// repaints it whenever one of them changes and at no other time.

// A masked card's inner border: the outline stroked 6 wide with round joins and clipped to the
// shape, so the inner 3 pixels show and follow points and cut corners exactly. Masks without an
// outline (`none`, `custom`) draw nothing.
void paintCardMaskOutline(QPainter& painter, graph::CardMask mask, QSizeF size,
                          const QColor& color);
inline constexpr double kMaskOutlineStrokeWidth = 6.0;

// The filled shape standing for a mask in the mask picker (its host paints it 12 by 16); nothing
// for masks without an outline.
void paintCardMaskSwatch(QPainter& painter, graph::CardMask mask, QSizeF size, const QColor& color);

// One sparkle of the rarity field: a blurred disc and, for bright ultra sparkles, a cross.
struct RaritySparkle {
    QPointF centre;
    double brightness = 0;  // sin(c)^4
    double radius = 0;
    double opacity = 0;    // of the disc
    double crossHalf = 0;  // 0: no cross
    bool operator==(const RaritySparkle&) const = default;
};

// The inputs of the rarity sparkle field; `phase` is the host's repeating animation (0 .. 1).
struct RaritySparkleField {
    double phase = 0;
    int count = 0;
    QColor baseColor;
    QColor rarityColor;
    int64_t seed = 0;
    bool ultra = false;
};

// The sparkles drawn for an area of `size`, in drawing order. Each sparkle takes two numbers of
// the seed's generator whether it is drawn or not (too dim ones are left out), so a skipped one
// never shifts those after it.
[[nodiscard]] std::vector<RaritySparkle> raritySparkles(const RaritySparkleField& field,
                                                        QSizeF size);
// 65 % rarity colour, 35 % base colour.
[[nodiscard]] QColor raritySparkleColor(const QColor& baseColor, const QColor& rarityColor);
void paintRaritySparkles(QPainter& painter, const RaritySparkleField& field, QSizeF size);

// The generator behind the sparkles: the same doubles in [0, 1) for the same seed on every run
// and platform (the standard distributions leave their algorithm to the library).
class SparkleRandom {
public:
    explicit SparkleRandom(int64_t seed) : m_state(static_cast<uint64_t>(seed)) {}
    [[nodiscard]] double nextDouble();

private:
    uint64_t m_state;
};

}  // namespace tambrel::deck::ui

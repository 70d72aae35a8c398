#pragma once

#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtGui/QColor>
#include <QtWidgets/QWidget>
#include <cstdint>
#include <optional>

#include "graph/member.h"

class QVariantAnimation;

namespace tambrel::deck::ui {

// What each rarity looks like: its colour, how many sparkles its tiles carry and how fast they
// loop, the strength of its glow and sheen, and its word.
struct RarityLook {
    QColor color;
    int sparkles = 0;
    std::optional<int> loopPeriodMs;  // none: nothing loops
    double glowFactor = 1.0;          // also the sheen intensity of its tile
    const char* word = "";
};
[[nodiscard]] RarityLook rarityLook(graph::Rarity rarity);
[[nodiscard]] inline QColor rarityColor(graph::Rarity r) { return rarityLook(r).color; }
[[nodiscard]] inline double rarityGlowFactor(graph::Rarity r) { return rarityLook(r).glowFactor; }

// The hash code sparkle fields are seeded with: FNV-1a over the UTF-8 bytes of the item's name,
// the same on every run.
[[nodiscard]] int64_t raritySeedOf(std::string_view name);

// Twinkling sparkles over a rarity tile's picture (`child`, taken over as a child): as many as
// the rarity asks for, looping at its period and seeded so each item keeps its own pattern. With
// no sparkles (common, uncommon, rare) only the child is shown. The overlay takes no pointer
// input. Stops at phase 0 when animations are off.
class RarityGlow : public QWidget {
    Q_OBJECT
public:
    RarityGlow(graph::Rarity rarity, QColor baseColor, int64_t seed, QWidget* child,
               QWidget* parent = nullptr);
    [[nodiscard]] bool hasSparkleOverlay() const { return m_overlay != nullptr; }
    [[nodiscard]] QWidget* sparkleOverlay() const { return m_overlay; }
    [[nodiscard]] double phase() const { return m_phase; }
    [[nodiscard]] int loopPeriodMs() const;

private:
    QWidget* m_overlay = nullptr;
    QVariantAnimation* m_loop = nullptr;
    double m_phase = 0;
};

// The row of rarity stars beside a card's name: one star per rarity step (common 1 to mythic 7)
// in the rarity colour.
class RarityStarRow : public QWidget {
    Q_OBJECT
public:
    RarityStarRow(graph::Rarity rarity, double starSize, double gap, QWidget* parent = nullptr);
    [[nodiscard]] int starCount() const { return int(m_rarity) + 1; }
    [[nodiscard]] double starSize() const { return m_starSize; }
    void setStarSize(double size);
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    graph::Rarity m_rarity;
    double m_starSize;
    double m_gap;
};

}  // namespace tambrel::deck::ui

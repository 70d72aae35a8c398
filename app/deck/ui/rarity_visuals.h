#pragma once

#include <QtGui/QColor>
#include <QtWidgets/QWidget>

#include "graph/member.h"

namespace tambrel::deck::ui {

// What each rarity looks like: its colour, the strength of its glow and its word.
struct RarityLook {
    QColor color;
    double glowFactor = 1.0;
    const char* word = "";
};
[[nodiscard]] RarityLook rarityLook(graph::Rarity rarity);
[[nodiscard]] inline QColor rarityColor(graph::Rarity r) { return rarityLook(r).color; }
[[nodiscard]] inline double rarityGlowFactor(graph::Rarity r) { return rarityLook(r).glowFactor; }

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

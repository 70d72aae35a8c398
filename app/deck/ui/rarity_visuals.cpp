/*
 * Maps a rarity to its look and paints a row of stars in that look's colour. rarityLook is the one
 * table, and the row's paintEvent reaches it through rarityColor. Star size and gap set both the
 * size hint and the star centres, so the two formulas have to change together.
 */
#include "deck/ui/rarity_visuals.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <cmath>
#include <numbers>

namespace tambrel::deck::ui {

namespace {

using graph::Rarity;

QPainterPath starPath(QPointF centre, double outer) {
    QPainterPath p;
    for (int k = 0; k < 10; ++k) {
        // Corners are 36 degrees apart, outer and inner in turn. With y growing downwards, the
        // quarter turn taken off puts corner 0 straight above the centre.
        const double a = k * std::numbers::pi / 5 - std::numbers::pi / 2;
        const double r = k % 2 == 0 ? outer : outer * 0.45;
        const QPointF pt(centre.x() + std::cos(a) * r, centre.y() + std::sin(a) * r);
        if (k == 0) {
            p.moveTo(pt);
        } else {
            p.lineTo(pt);
        }
    }
    p.closeSubpath();
    return p;
}

}  // namespace

RarityLook rarityLook(Rarity rarity) {
    switch (rarity) {
        case Rarity::Common:
            return {QColor(0xB0BEC5), 1.0, "common"};
        case Rarity::Uncommon:
            return {QColor(0x66BB6A), 1.0, "uncommon"};
        case Rarity::Rare:
            return {QColor(0x42A5F5), 1.0, "rare"};
        case Rarity::Epic:
            return {QColor(0xAB47BC), 1.2, "epic"};
        case Rarity::Legendary:
            return {QColor(0xFFCA28), 1.5, "legendary"};
        case Rarity::Ultra:
            return {QColor(0xFF80AB), 2.0, "ultra"};
        case Rarity::Mythic:
            return {QColor(0xE0E7FF), 2.4, "mythic"};
    }
    // Reached for a value outside the enum; gives an invalid colour, glow 1.0 and an empty word.
    return {};
}

// ---- RarityStarRow ----------------------------------------------------------------------------

RarityStarRow::RarityStarRow(Rarity rarity, double starSize, double gap, QWidget* parent)
    : QWidget(parent), m_rarity(rarity), m_starSize(starSize), m_gap(gap) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void RarityStarRow::setStarSize(double size) {
    if (size == m_starSize) return;
    m_starSize = size;
    // The Fixed policy ties the width to sizeHint(), so the layout has to ask for it again.
    updateGeometry();
    update();
}

QSize RarityStarRow::sizeHint() const {
    const int n = starCount();
    // There is one gap fewer than there are stars, and a fraction rounds up so the last star is
    // not cut.
    return QSize(int(std::ceil(n * m_starSize + (n - 1) * m_gap)), int(std::ceil(m_starSize)));
}

void RarityStarRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(rarityColor(m_rarity));
    for (int i = 0; i < starCount(); ++i) {
        const QPointF c(i * (m_starSize + m_gap) + m_starSize / 2, m_starSize / 2);
        p.drawPath(starPath(c, m_starSize / 2));
    }
}

}  // namespace tambrel::deck::ui

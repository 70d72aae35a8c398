#pragma once

// The drop area shown while nobody is fronting: a box in the zone colour that takes member
// cards (the verb "Front", filling the box) and tells the user what to do, sized by the front
// card size. It grows while a card hovers over it. The owner performs the drop.
//
// UI thread only.

#include <QtGui/QColor>
#include <QtWidgets/QWidget>
#include <functional>
#include <string>

#include "core/preferences/setting_enums.h"

class QLabel;
class QVariantAnimation;

namespace tambrel::widgets {
class CardDropTarget;
}

namespace tambrel::deck::ui {

// The zone's unit: the front card's width over its width-to-height ratio, times 0.18.
[[nodiscard]] double emptyFrontZoneUnit(CardSize size);

class EmptyFrontZone : public QWidget {
    Q_OBJECT
public:
    using Drop = std::function<void(const std::string& memberId)>;

    EmptyFrontZone(QColor zoneColor, Drop drop, QWidget* parent = nullptr);

    void setCardSize(CardSize size);
    void setZoneColor(QColor color);
    [[nodiscard]] CardSize cardSize() const { return m_size; }
    [[nodiscard]] bool isHovered() const { return m_hovered; }
    [[nodiscard]] QString text() const;
    [[nodiscard]] widgets::CardDropTarget* dropTarget() const { return m_target; }
    // The least height now: the unit, or 1.6 units while a card hovers.
    [[nodiscard]] double minimumZoneHeight() const;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setHovered(bool hovered);
    void relayout();

    QColor m_color;
    Drop m_drop;
    CardSize m_size = CardSize::Square;
    bool m_hovered = false;
    double m_mix = 0;  // 0 at rest, 1 hovered; animated between
    widgets::CardDropTarget* m_target = nullptr;
    QLabel* m_label = nullptr;
    QVariantAnimation* m_animation = nullptr;
};

}  // namespace tambrel::deck::ui

#pragma once

#include <QtGui/QColor>
#include <QtWidgets/QWidget>

#include "widgets/pick_up.h"

namespace tambrel::deck::ui {

// The touch grab zones of one deck card, drawn over it: the handle strip along the top and the
// centre zone. A touch that lands outside them reveals them while it stays down and nearly still
// (a scroll moves on and hides them); mouse and trackpad never do. Drawn only while card dragging
// is on and they are revealed or always shown. Transparent for the mouse: it watches the card's
// pointer events without taking them.
class DeckCardGrabZones : public QWidget {
    Q_OBJECT
public:
    static constexpr double kHandleHeight = 7;
    static constexpr double kHandleTop = 3;
    static constexpr double kHandleWidth = 34;
    static constexpr double kCenterRadius = 10;

    DeckCardGrabZones(QWidget* card, widgets::GrabZones zones, QColor memberColor,
                      bool draggingEnabled, bool alwaysShown);

    [[nodiscard]] const widgets::GrabZones& zones() const { return m_zones; }
    [[nodiscard]] bool isRevealed() const { return m_reveal.revealed(); }
    [[nodiscard]] bool areActive() const;
    // The instant-grab test of the card's drag source, in global coordinates.
    [[nodiscard]] bool hits(QPointF global) const;

    // The pointer steps (also fed from the card's events).
    void pointerDown(widgets::PointerKind kind, QPointF local);
    void pointerMoved(double distance);
    void pointerUp();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* m_card;
    widgets::GrabZones m_zones;
    QColor m_color;
    bool m_draggingEnabled;
    bool m_alwaysShown;
    widgets::GrabZoneReveal m_reveal;
    QPointF m_last;
};

}  // namespace tambrel::deck::ui

#pragma once

#include <QtGui/QColor>
#include <QtWidgets/QWidget>

#include "widgets/pick_up.h"

class QVariantAnimation;

namespace tambrel::deck::ui {

// The touch grab zones of one deck card, drawn over it: the handle strip along the top and the
// centre zone. A touch that lands outside them reveals them while it stays down and nearly still
// (a scroll moves on and hides them); mouse and trackpad never do. Drawn only while card dragging
// is on and they are revealed or always shown, fading in and out over 150 ms; a highlighted zone
// (the tour points at it) is drawn larger in the accent colour, its change taking 400 ms (at
// once with reduced motion, while the fade keeps its time). Transparent for the mouse: it
// watches the card's pointer events without taking them.
class DeckCardGrabZones : public QWidget {
    Q_OBJECT
public:
    static constexpr double kHandleHeight = 7;
    static constexpr double kHandleTop = 3;
    static constexpr double kHandleWidth = 34;
    static constexpr double kHighlightedHandleWidth = 44;
    static constexpr double kCenterRadius = 10;
    static constexpr int kFadeMs = 150;
    static constexpr int kChangeMs = 400;

    DeckCardGrabZones(QWidget* card, widgets::GrabZones zones, QColor memberColor,
                      bool draggingEnabled, bool alwaysShown);

    [[nodiscard]] const widgets::GrabZones& zones() const { return m_zones; }
    [[nodiscard]] bool isRevealed() const { return m_reveal.revealed(); }
    [[nodiscard]] bool areActive() const;
    // The instant-grab test of the card's drag source, in global coordinates.
    [[nodiscard]] bool hits(QPointF global) const;

    // The drawn opacity of the zones (0 .. 1) and how far each is towards its highlighted look.
    [[nodiscard]] double opacity() const { return m_opacity; }
    [[nodiscard]] double handleEmphasis() const { return m_handleEmphasis; }
    [[nodiscard]] double centerEmphasis() const { return m_centerEmphasis; }
    void setHighlighted(bool handle, bool center);

    // The pointer steps (also fed from the card's events).
    void pointerDown(widgets::PointerKind kind, QPointF local);
    void pointerMoved(double distance);
    void pointerUp();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void follow();
    void animate(QVariantAnimation*& running, double& value, double to, int ms);

    QWidget* m_card;
    widgets::GrabZones m_zones;
    QColor m_color;
    bool m_draggingEnabled;
    bool m_alwaysShown;
    widgets::GrabZoneReveal m_reveal;
    QPointF m_last;
    double m_opacity = 0;
    double m_handleEmphasis = 0;
    double m_centerEmphasis = 0;
    bool m_handleHighlighted = false;
    bool m_centerHighlighted = false;
    QVariantAnimation* m_fade = nullptr;
    QVariantAnimation* m_handleChange = nullptr;
    QVariantAnimation* m_centerChange = nullptr;
};

}  // namespace tambrel::deck::ui

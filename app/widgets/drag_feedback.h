#pragma once

#include <QtCore/QPointer>
#include <QtGui/QColor>
#include <QtGui/QPixmap>
#include <QtGui/QTransform>
#include <QtWidgets/QWidget>
#include <optional>

#include "widgets/carried_card.h"

class QVariantAnimation;

namespace tambrel::widgets {

class DropZoneLayer;

// What a carried thing looks like: the card lifted under the pointer, the container tile, the
// verb pill above either, and the faded place the card left. Every animation runs on the deck's
// spring curve and is skipped (end state at once) when reduced motion is on.

inline constexpr int kLiftMs = 260;
inline constexpr double kLiftShrink = 0.14;
inline constexpr double kLiftTurn = -0.035;
inline constexpr double kReducedLiftScale = 0.86;
inline constexpr double kLiftBorderWidth = 1.2;
inline constexpr double kLiftRadius = 10;

inline constexpr int kContainerLiftMs = 280;
inline constexpr QSizeF kContainerTileSize{96, 116};
inline constexpr QPointF kContainerTileOffset{-48, -58};
inline constexpr double kContainerTurn = -0.06;

inline constexpr int kVerbPopMs = 200;
inline constexpr double kVerbPillRadius = 14;
inline constexpr double kVerbBubbleReach = 40;
inline constexpr double kVerbBubbleRise = 16;

inline constexpr double kGhostOpacity = 0.12;

// The colour of a drag: the carried action's, else the look's accent.
[[nodiscard]] QColor dragColorOf(const std::optional<CardAction>& action);
// White or black text, whichever reads on `fill`.
[[nodiscard]] QColor contrastingText(const QColor& fill);

// The lifted card at lift progress t: scaled by 1 − 0.14 t and turned by −0.035 t radians about
// the lift origin (an alignment, −1..1 on each axis, within a card of `size`). Reduced motion:
// scale 0.86 about the origin and no turn.
[[nodiscard]] QTransform liftedCardTransform(QSizeF size, QPointF liftOrigin, double t,
                                             bool reducedMotion);

// The container tile at progress t (its own centre as origin): opacity t, turned by −0.06 t,
// scaled by 0.6 + 0.4 t.
struct ContainerLift {
    double opacity = 1;
    double turn = 0;
    double scale = 1;
};
[[nodiscard]] ContainerLift containerLiftAt(double t);

// The feedback that follows the pointer: a picture of the card (or the container tile) and, when
// the drag has a layer, the layer's verb in a pill above it. Transparent for the mouse, so drop
// targets under it are found. Its parent is the layer's host; it is deleted with the drag.
class DragFeedback : public QWidget {
    Q_OBJECT
public:
    // For a card: `card` is its picture (may be null: a plain tile is drawn), `cardSize` the card's
    // size (none when it had no size) and `liftOrigin` where it was grabbed.
    DragFeedback(QWidget* host, DropZoneLayer* layer, CarryKind kind, QPixmap card,
                 std::optional<QSizeF> cardSize, QPointF liftOrigin,
                 std::optional<CardAction> action);
    ~DragFeedback() override;

    // Places the feedback for a pointer at `global`.
    void followPointer(QPointF global);

    [[nodiscard]] double progress() const { return m_t; }
    [[nodiscard]] const std::optional<QString>& verb() const { return m_verb; }
    // The card's (or tile's) box in this widget's coordinates, before the lift transform.
    [[nodiscard]] QRectF cardBox() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintCard(QPainter& painter);
    void paintContainer(QPainter& painter);
    void paintVerb(QPainter& painter);
    void onVerb(const std::optional<QString>& verb);

    QPointer<DropZoneLayer> m_layer;
    CarryKind m_kind;
    QPixmap m_card;
    QSizeF m_cardSize;
    QPointF m_liftOrigin;
    std::optional<CardAction> m_action;
    QColor m_color;
    bool m_reduced;
    double m_t = 0;
    double m_verbScale = 1;
    std::optional<QString> m_verb;
    QVariantAnimation* m_lift = nullptr;
    QVariantAnimation* m_pop = nullptr;
};

// Laid over a card while it is carried: the card shows through at 12 % over the surface colour,
// with a dashed outline. Transparent for the mouse.
class DragSourceGhost : public QWidget {
    Q_OBJECT
public:
    explicit DragSourceGhost(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace tambrel::widgets

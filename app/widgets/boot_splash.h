#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtWidgets/QWidget>

#include "shell/theme_look.h"

namespace tambrel::widgets {

struct RingsJob;

// The start-up splash in one of the dark looks: a gradient, the app mark in two turning rings,
// "Tambrel" and "Drawing the cards…".
//
// Only the rings move: each turn repaints their square (ringsRect()) over a picture of the rest,
// drawn once for the splash's size, look and fonts and shared (QPixmapCache) with the next splash
// of the same. Each turn's square of that picture with the rings drawn in is drawn on a worker,
// and the turn shows once it is there. While it fades, each step blends the picture, and that
// square, over what lies beneath, or leaves them to a host that blends them itself.
class BootSplash : public QWidget {
    Q_OBJECT
public:
    explicit BootSplash(DarkLook look = DarkLook::Warm, QWidget* parent = nullptr);

    // The square the turning rings stay inside, in the splash's coordinates.
    [[nodiscard]] QRect ringsRect() const;

    // Draws the splash at `opacity` over whatever lies beneath it (1, opaque, unless told): the
    // pixels an opacity effect on the splash gives, without drawing the whole splash into a
    // picture of its own at each step.
    void setFadeOpacity(double opacity);
    [[nodiscard]] double fadeOpacity() const { return m_fadeOpacity; }

    // While set, the splash draws nothing and hides nothing beneath it, and asks for no repaint
    // either way: for a picture of what lies beneath it, after which the screen shows what it
    // showed before.
    void setDrawnAway(bool away);

    // The splash's pixels as a step of its fade blends them: the still picture, the rings'
    // square of it (in the splash's coordinates) with the rings drawn in at the current turn, and
    // the opacity as a painter applies it (0 to 256). Null pictures while it covers fully.
    struct FadeFrame {
        QImage still;
        QRect rings;
        QImage square;
        int opacity = 256;
    };
    [[nodiscard]] FadeFrame fadeFrame();
    // While set, a fading splash leaves its pixels to its host, which has blended fadeFrame()
    // into the same frame; covering fully it draws itself as ever.
    void setBlendedByHost(bool blended) { m_blendedByHost = blended; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    [[nodiscard]] QPointF markCentre() const;
    // Everything but the rings: the gradient, the mark and both lines of text.
    void paintStill(QPainter& p) const;
    void paintRings(QPainter& p) const;
    // What drawing the rings at `turn` over the still picture needs, as values.
    [[nodiscard]] RingsJob ringsJob(int turn) const;
    // Whether m_square shows the rings at `turn` over the current still picture, in place.
    [[nodiscard]] bool squareIsCurrent(int turn) const;
    // The timer's turn: asks for the next angle, drawn by drawTurns() unless it runs already.
    void nextTurn();
    // Draws the squares of the angles asked for on a worker, one after the other, and shows each.
    QCoro::Task<void> drawTurns();
    // Brings m_still up to the splash's size, look and fonts.
    void updateStill();
    // Brings m_nameFont and m_captionFont up to the look: they are built once for each look, not
    // at each paint, since a fade asks for the picture's key at every step.
    void updateFonts();
    // The rings' square of the still picture with the rings drawn in at the current turn: the
    // fade's steps come faster than the turns, so two steps in a row mostly blend the same one.
    const QImage& ringsSquare();

    DarkLook m_look;
    QTimer m_timer;
    int m_angle = 0;         // the rings' angle on screen
    int m_wantedAngle = 0;   // the angle the turns have reached; shown once its square is drawn
    bool m_turning = false;  // drawTurns() runs
    double m_fadeOpacity = 1;
    bool m_drawnAway = false;
    bool m_blendedByHost = false;
    QPixmap m_still;  // paintStill() as m_stillKey names it; null until painted
    QString m_stillKey;
    bool m_fontsStale = true;
    QFont m_nameFont;
    QFont m_captionFont;
    QString m_fontKeys;  // both fonts' keys, for m_stillKey
    QImage m_square;     // ringsSquare(), drawn over m_still as m_squareStill names it
    qint64 m_squareStill = 0;
    QRect m_squareRect;
    int m_squareAngle = -1;
};

}  // namespace tambrel::widgets

#pragma once

#include <QtCore/QPointer>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "table/table_camera_controller.h"
#include "table/table_pan_zoom_recognizer.h"
#include "table/ui/table_canvas_frame.h"
#include "widgets/container_painters.h"

class QNativeGestureEvent;
class QTouchEvent;

namespace tambrel::table::ui {

// The table's slide canvas: a background grid that drifts slowly against the frames, a frame per
// container at its place on the canvas, the camera of `controller` applied to them, and the
// workspace's overlay on top. It turns input into camera changes:
//
// - one-pointer drags (mouse or touch) pan while zoomed out (below 0.82) and are left to the
//   containers' content at full detail; two touch points pinch at any zoom; a trackpad's
//   two-finger scroll (wheel events with scroll phases) and pinch (native zoom gestures) are the
//   recognizer's trackpad gesture;
// - Control or Meta with the wheel zooms about the pointer, even over live content; a plain
//   wheel pans while zoomed out and is left to the content at full detail;
// - zoomed out, a tap on a card opens its container and a long press (350 ms) drags the card
//   onto another card, moving its container into that slot.
//
// The entries are laid out here, on every resize, in one row each as large as the viewport. A
// resize refits within the same layout (without telling the controller's listeners), then once
// more after the frame: the focused container at full detail, the overview when zoomed out.
// The first layout fits the focused container, as the camera the workspace starts with.
//
// Requires: `controller` is disposed only after this view (a disposed controller makes every
// step here do nothing); `clock` outlives the view. UI thread only.
class TableCanvasView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLongPressMs = 350;
    // A frame whose place on the canvas changes springs there over this long.
    static constexpr int kFrameMoveMs = 320;
    // Wheel notches (120 units of angle) as pixels of scroll.
    static constexpr double kPixelsPerNotch = 50;
    // Wheel zoom: the factor e^(−dy / 220) for a scroll of dy pixels.
    static constexpr double kWheelZoomPixels = 220;

    TableCanvasView(TableCameraController& controller, Clock& clock, QWidget* parent = nullptr);
    ~TableCanvasView() override;

    // Frames are kept by container id: a frame whose id stays keeps its live content.
    void setEntries(std::vector<TableCanvasEntry> entries);
    // Takes the overlay (toolbar, layout chip) above the canvas; areas it leaves empty pass
    // input through to the canvas.
    void setOverlay(QWidget* overlay);
    // The height at the bottom of the view that the overlay's toolbar covers: live content
    // ends above it, so nothing a container shows lies under the toolbar.
    void setBottomClearance(int pixels);
    // Pixels at the top that the overview keeps clear (the layout chip floats there).
    void setOverviewTopClearance(int pixels);
    [[nodiscard]] int bottomClearance() const { return m_bottomClearance; }

    [[nodiscard]] TableCanvasFrame* frame(const std::string& id) const;
    [[nodiscard]] QPointF gridOffset() const;
    [[nodiscard]] std::optional<std::string> draggedId() const;
    // Where the frame of `id` is drawn on the canvas now (its rectangle, or on its way there).
    [[nodiscard]] std::optional<QRectF> shownRect(const std::string& id) const;
    [[nodiscard]] bool framesMoving() const { return !m_moves.empty(); }
    [[nodiscard]] const TablePanZoomRecognizer& recognizer() const { return m_recognizer; }
    // How often the felt and the grid were drawn (for tests): once per size, look and grid
    // offset, however often the view is painted.
    [[nodiscard]] int backdropDraws() const { return m_backdropDraws; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    struct Press {
        int pointer;
        std::string id;
        QPointF origin;
        Clock::TimerId timer;
    };
    struct Drag {
        int pointer;
        std::string id;
        QPointF grab;
        QPointF position;
        QSizeF size;
        QString title;
        QColor colour;
        std::optional<std::string> target;
    };
    class DragLayer;

    void pointerDown(int pointer, QPointF pos);
    void pointerMove(int pointer, QPointF pos);
    void pointerUp(int pointer, QPointF pos);
    void pointerCancel(int pointer);
    void cancelPress();
    void startDrag();
    void moveDrag(QPointF pos);
    void endDrag(bool dropped);
    void handleTouch(QTouchEvent* event);
    bool handleNativeGesture(QNativeGestureEvent* event, QPointF pos);
    // A wheel event without a scroll phase; true when the canvas took it.
    bool handleScrollSignal(QPointF pos, QPoint pixelDelta, QPoint angleDelta,
                            Qt::KeyboardModifiers modifiers);
    void applyGestureStep(QPointF focal, QPointF delta, double ratio);
    void zoomAbout(QPointF focal, double scale);
    void relayOut();
    void placeFrames();
    // The content of the frames off screen is made one frame per turn of the event loop after
    // the ones in view have shown, so that a large table opens at once.
    void queueContentBuilds();
    void buildNextContent();
    // The frames take their rectangles at once (a resize: the camera refits with them).
    void jumpFrames();
    void moveTick();
    void refitAfterFrame(QSizeF size);
    void watchContent(QObject* object);
    [[nodiscard]] TableCanvasFrame* cardAt(QPointF pos) const;
    [[nodiscard]] int64_t now() const { return m_clock.nowMs(); }

    QPointer<TableCameraController> m_controller;
    Clock& m_clock;
    TablePanZoomRecognizer m_recognizer;
    std::vector<std::string> m_order;
    std::map<std::string, TableCanvasFrame*> m_frames;
    QWidget* m_frameLayer;
    QWidget* m_contentLayer;
    DragLayer* m_dragLayer;
    QPointer<QWidget> m_overlay;
    int m_bottomClearance = 0;
    bool m_contentBuildQueued = false;
    std::optional<Press> m_press;
    std::optional<Drag> m_drag;
    // The trackpad gesture running through wheel phases or native gestures.
    QPointF m_trackpadPan{0, 0};
    double m_trackpadScale = 1.0;
    std::vector<Clock::TimerId> m_refits;
    struct FrameMove {
        QRectF from;
        QRectF to;
        int64_t startMs;
    };
    std::map<std::string, QRectF> m_targets;
    std::map<std::string, FrameMove> m_moves;
    Clock::TimerId m_moveTimer = 0;
    // The felt and the grid as last drawn, and what they were drawn for: every repaint over the
    // table (a card's pulse, a glow) draws this picture rather than the grid's lines again.
    struct BackdropKey {
        QSize size;
        qreal pixelRatio;
        QPointF gridOffset;
        widgets::LookBackdropPainter painter;
        QColor line;
    };
    QImage m_backdrop;
    std::optional<BackdropKey> m_backdropKey;
    int m_backdropDraws = 0;
};

}  // namespace tambrel::table::ui

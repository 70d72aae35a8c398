/*
 * Shows containers as cards or live widgets under a camera that pans and zooms, and turns mouse,
 * touch, wheel and trackpad input into camera steps, taps and card drags. Input reaches the
 * controller through the recognizer or handleScrollSignal; the controller's cameraChanged signal
 * then leads to placeFrames and a repaint. A resize instead sets the camera silently and places
 * the frames itself. A pointer on a card starts as m_press and ends as a tap, a pan or, after a
 * long press, m_drag; the two are never set together. The open and drop callbacks may re-enter
 * setEntries, so state is cleared before they run.
 */
#include "table/ui/table_canvas_view.h"

#include <QtCore/QTimer>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QWheelEvent>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "table/table_canvas_layout.h"
#include "table/table_motion.h"
#include "widgets/container_painters.h"
#include "widgets/look.h"

namespace tambrel::table::ui {

namespace {

// Pointer ids share one number space in the recognizer, so the sources must not overlap: the mouse
// is 0, touch point 0 becomes 1, touch point 1 becomes 2, and the trackpad gestures sit below
// zero.
constexpr int kMousePointer = 0;
// Touch points are 1 + their id; the two trackpad gestures have ids of their own.
constexpr int kTouchPointerBase = 1;
constexpr int kWheelTrackpadPointer = -1;
constexpr int kNativeTrackpadPointer = -2;
// In view pixels, not world units: zooming shifts the grid but does not change its spacing.
constexpr double kGridStep = 48;
// Below Qt's raster engine's threshold for handing spans to its threads.
constexpr double kGridBandRows = 64;
// The dragged card is tilted slightly.
constexpr double kDragTiltRadians = -0.035;

double length(QPointF p) { return std::hypot(p.x(), p.y()); }

}  // namespace

// Above the frames and their content, below the overlay: the card being dragged.
class TableCanvasView::DragLayer : public QWidget {
public:
    explicit DragLayer(TableCanvasView* view) : QWidget(view), m_view(view) {
        // The layer covers the whole view, so without this it would take the mouse events that the
        // cards and the live content need.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    // Reads the view's drag state at paint time, so whoever changes m_drag has to call update() on
    // this layer. With no drag it paints nothing, which is also how a finished drag disappears.
    void paintEvent(QPaintEvent*) override {
        if (!m_view->m_drag) return;
        const Drag& d = *m_view->m_drag;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The grab offset keeps the card under the same spot of the pointer. A card at (100, 80)
        // pressed at (130, 100) has grab (30, 20); with the pointer at (200, 150) its top left is
        // drawn at (170, 130).
        const QRectF card(d.position - d.grab, d.size);
        // Moving the origin to the card's centre makes the tilt turn about that centre. QPainter
        // takes degrees, so -0.035 radians becomes about -2, a slight turn counter-clockwise.
        p.translate(card.center());
        p.rotate(kDragTiltRadians * 180 / std::numbers::pi);
        const QRectF local(-card.width() / 2, -card.height() / 2, card.width(), card.height());
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 60));
        p.drawRoundedRect(local.translated(0, 8), 12, 12);
        p.setBrush(palette().color(QPalette::Base));
        p.setPen(QPen(d.colour, 2));
        p.drawRoundedRect(local, 12, 12);
        p.setPen(d.colour);
        p.drawText(local, Qt::AlignCenter | Qt::TextWordWrap, d.title);
    }

private:
    TableCanvasView* m_view;
};

// The recognizer reaches the camera through these callbacks alone. They test m_controller on each
// call, as do the view's own methods, so the view can go on existing after the controller has
// gone.
TableCanvasView::TableCanvasView(TableCameraController& controller, Clock& clock, QWidget* parent)
    : QWidget(parent),
      m_controller(&controller),
      m_clock(clock),
      m_recognizer({
          [this] { return m_controller && m_controller->camera().scale < kFullDetailScale; },
          [this] {
              if (m_controller) m_controller->stopMotion();
          },
          [this](QPointF f, QPointF d, double r) { applyGestureStep(f, d, r); },
          [this](QPointF v, bool zoomed) {
              if (m_controller) m_controller->onGestureEnd(v, zoomed);
          },
          [this](bool accepted) {
              // The canvas took the pointer: no tap, no long press.
              if (accepted) cancelPress();
          },
      }),
      m_frameLayer(new QWidget(this)),
      m_contentLayer(new QWidget(this)),
      m_dragLayer(new DragLayer(this)) {
    setObjectName(QStringLiteral("tableCanvas"));
    setAttribute(Qt::WA_AcceptTouchEvents);
    // Without tracking, mouse moves arrive only while a button is held, which is all that
    // pointerMove needs.
    setMouseTracking(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Mouse events pass through the frames to the view, which finds the card itself in cardAt.
    m_frameLayer->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_contentLayer->setObjectName(QStringLiteral("tableCanvasContent"));
    watchContent(m_contentLayer);
    // The repaint is for the backdrop, whose grid offset follows the camera. A change of detail
    // alone leaves the grid where it is, so the handler below just places the frames.
    connect(&controller, &TableCameraController::cameraChanged, this, [this] {
        placeFrames();
        update();
    });
    connect(&controller, &TableCameraController::detailChanged, this, [this] { placeFrames(); });
}

// Pending timers hold callbacks into this view, so all three kinds are cancelled here: the long
// press (through cancelPress), the refits after a resize, and the frame movement.
TableCanvasView::~TableCanvasView() {
    cancelPress();
    for (const Clock::TimerId id : m_refits) m_clock.cancelTimer(id);
    if (m_moveTimer != 0) m_clock.cancelTimer(m_moveTimer);
}

// Frames are matched by id so that a container that stays keeps its frame, and with it the live
// content and its state. Matched frames move from m_frames to kept; whatever is left in m_frames
// has no entry any more and is deleted. m_order takes the new arrangement, which relayOut reads
// afterwards.
void TableCanvasView::setEntries(std::vector<TableCanvasEntry> entries) {
    std::map<std::string, TableCanvasFrame*> kept;
    m_order.clear();
    for (auto& e : entries) {
        m_order.push_back(e.id);
        auto it = m_frames.find(e.id);
        if (it != m_frames.end()) {
            it->second->setEntry(std::move(e));
            kept.emplace(it->first, it->second);
            m_frames.erase(it);
        } else {
            // Copied before the entry is moved into the frame: emplace reads its key after its
            // arguments have been evaluated, when e.id would already be moved from.
            const std::string id = e.id;
            // Its content, made when the camera first shows it, joins the content layer, whose
            // ChildAdded starts watching it.
            kept.emplace(id, new TableCanvasFrame(std::move(e), m_contentLayer, m_frameLayer));
        }
    }
    for (auto& [id, frame] : m_frames) delete frame;
    m_frames = std::move(kept);
    // The dragged container may be among those just removed. This has to follow the swap of
    // m_frames, so that endDrag looks up the surviving frames and not a deleted one.
    if (m_drag && !m_frames.contains(m_drag->id)) endDrag(false);
    // The order matters: the controller needs the new layout before placeFrames walks its entries,
    // and content is built last, once the frames have their places.
    relayOut();
    placeFrames();
    queueContentBuilds();
}

// The flag keeps at most one build pass waiting however often entries are set. Passing this as
// context drops the pass if the view is destroyed first.
void TableCanvasView::queueContentBuilds() {
    if (m_contentBuildQueued) return;
    m_contentBuildQueued = true;
    QTimer::singleShot(0, this, [this] { buildNextContent(); });
}

// Builds one container's content per event loop pass, in arrangement order, so that input and
// painting get a turn between builds. With three pending, three passes build and a fourth finds
// nothing and ends the chain.
void TableCanvasView::buildNextContent() {
    // Cleared first, or the queueContentBuilds call below would return at once and the chain would
    // stop after one container.
    m_contentBuildQueued = false;
    for (const std::string& id : m_order) {
        TableCanvasFrame* frame = this->frame(id);
        // Content already made because the camera showed the frame is skipped here.
        if (frame == nullptr || !frame->contentPending()) continue;
        frame->ensureContent();
        queueContentBuilds();
        return;
    }
}

void TableCanvasView::setBottomClearance(int pixels) {
    pixels = std::max(0, pixels);
    if (pixels == m_bottomClearance) return;
    m_bottomClearance = pixels;
    placeFrames();
}

void TableCanvasView::setOverviewTopClearance(int pixels) {
    if (m_controller) m_controller->setOverviewTopInset(pixels);
}

// The view takes ownership: the previous overlay is deleted and the new one becomes a child. Null
// just removes the current one.
void TableCanvasView::setOverlay(QWidget* overlay) {
    delete m_overlay.data();
    m_overlay = overlay;
    if (!overlay) return;
    overlay->setParent(this);
    overlay->setGeometry(rect());
    // Needed because setParent hides a widget, even one that was visible before.
    overlay->show();
    overlay->raise();
}

TableCanvasFrame* TableCanvasView::frame(const std::string& id) const {
    auto it = m_frames.find(id);
    return it == m_frames.end() ? nullptr : it->second;
}

QPointF TableCanvasView::gridOffset() const {
    return m_controller ? gridParallax(m_controller->camera(), m_controller->bounds())
                        : QPointF(0, 0);
}

std::optional<std::string> TableCanvasView::draggedId() const {
    return m_drag ? std::optional<std::string>(m_drag->id) : std::nullopt;
}

// ---- Layout -------------------------------------------------------------------------------------

void TableCanvasView::relayOut() {
    // Layout depends on the viewport size held by the controller, so after a resize
    // setViewportSize has to come before this call.
    if (!m_controller || m_controller->isDisposed()) return;
    m_controller->setEntries(layoutEntries(m_order, m_controller->viewportSize()));
}

// Brings the frames in line with the controller's entries, camera and detail. m_targets remembers
// the place last given to each id and m_moves the springs still running, so it can be called for
// every camera change without restarting a movement.
void TableCanvasView::placeFrames() {
    if (!m_controller) return;
    const SceneCamera& camera = m_controller->camera();
    const QSizeF viewport = m_controller->viewportSize();
    const SurfaceLod detail = m_controller->detail();
    const bool animate = !m_controller->reduceMotion();
    for (const auto& entry : m_controller->entries()) {
        // A frame that has a new place springs there from where it is drawn now.
        const auto known = m_targets.find(entry.id);
        // An id seen for the first time has no known target, so a new frame appears at its place
        // without sliding in.
        if (known != m_targets.end() && known->second != entry.rect) {
            // Must be read before m_targets and m_moves change below. If a spring is already
            // running, this is the rectangle at this moment, so a second rearrangement continues
            // from there without a jump.
            const std::optional<QRectF> from = shownRect(entry.id);
            if (animate && from) {
                m_moves[entry.id] = FrameMove{*from, entry.rect, now()};
            } else {
                m_moves.erase(entry.id);
            }
        }
        m_targets[entry.id] = entry.rect;
        if (TableCanvasFrame* f = frame(entry.id)) {
            f->place(shownRect(entry.id).value_or(entry.rect), camera, viewport, detail,
                     m_bottomClearance);
        }
    }
    // Forgets ids that no longer have a frame. If such an id comes back later, it counts as new
    // and does not spring from its old place.
    for (auto it = m_targets.begin(); it != m_targets.end();) {
        if (m_frames.contains(it->first)) {
            ++it;
        } else {
            m_moves.erase(it->first);
            it = m_targets.erase(it);
        }
    }
    // One timer serves all running movements. A nonzero m_moveTimer means a tick is already due,
    // so camera changes in between do not add more.
    if (!m_moves.empty() && m_moveTimer == 0) {
        m_moveTimer = m_clock.startTimer(TableCameraController::kTickMs, [this] { moveTick(); });
    }
    if (m_drag) m_dragLayer->update();
}

// The world rectangle to draw now: the target itself when nothing moves, otherwise a mix of start
// and target; none for an unknown id. With a left edge going from 0 to 400 and a curve value of
// 0.5, it gives 200.
std::optional<QRectF> TableCanvasView::shownRect(const std::string& id) const {
    const auto target = m_targets.find(id);
    if (target == m_targets.end()) return std::nullopt;
    const auto move = m_moves.find(id);
    if (move == m_moves.end()) return target->second;
    const FrameMove& m = move->second;
    // The cast comes before the division, since whole numbers would give 0 until the very end. The
    // clamp holds t at 1 when a tick comes late.
    const double t = std::clamp(static_cast<double>(now() - m.startMs) / kFrameMoveMs, 0.0, 1.0);
    const double e = springCurve(t);
    const auto mix = [e](double a, double b) { return a + (b - a) * e; };
    return QRectF(QPointF(mix(m.from.left(), m.to.left()), mix(m.from.top(), m.to.top())),
                  QPointF(mix(m.from.right(), m.to.right()), mix(m.from.bottom(), m.to.bottom())));
}

void TableCanvasView::moveTick() {
    // Marks the timer as fired. placeFrames below starts the next tick only if this is 0 and
    // movements remain, which is how the animation both continues and stops.
    m_moveTimer = 0;
    const int64_t t = now();
    for (auto it = m_moves.begin(); it != m_moves.end();) {
        if (t - it->second.startMs >= kFrameMoveMs) {
            it = m_moves.erase(it);
        } else {
            ++it;
        }
    }
    // The finished ones are drawn at their place by this pass.
    placeFrames();
}

// Takes the controller's current places as the known ones, so the next placeFrames sees no change
// and starts no spring. Call it after relayOut; before it, the old places would be recorded and
// the frames would slide after all.
void TableCanvasView::jumpFrames() {
    m_moves.clear();
    m_targets.clear();
    if (!m_controller) return;
    for (const auto& entry : m_controller->entries()) m_targets[entry.id] = entry.rect;
}

void TableCanvasView::resizeEvent(QResizeEvent*) {
    for (QWidget* layer : {m_frameLayer, m_contentLayer, static_cast<QWidget*>(m_dragLayer)}) {
        layer->setGeometry(rect());
    }
    if (m_overlay) m_overlay->setGeometry(rect());
    if (!m_controller || m_controller->isDisposed()) return;
    const QSizeF size(width(), height());
    const QSizeF stored = m_controller->viewportSize();
    // The layers above have already been resized; with an unchanged viewport the layout and camera
    // can stay as they are.
    if (size == stored) return;
    const bool wasEmpty = hasNoArea(stored);
    m_controller->setViewportSize(size);
    relayOut();
    // The camera refits to the new size in this same pass: frames sliding there would not match.
    jumpFrames();
    // A view without area has nothing to fit a camera to. The empty size is stored all the same,
    // so the next real size is treated as the first one.
    if (hasNoArea(size)) {
        placeFrames();
        return;
    }
    // At full detail, or at the first real size, the camera stays on the focused container; in the
    // overview it fits the whole arrangement again. If the focused id has no entry, target stays
    // empty and the camera is left alone.
    const bool fullDetail = m_controller->camera().scale >= kFullDetailScale;
    std::optional<SceneCamera> target;
    if (wasEmpty || fullDetail) {
        if (const TableLayoutEntry* e = m_controller->entryById(m_controller->focusedId())) {
            target = fitCamera(e->rect, size);
        }
    } else {
        target = m_controller->overviewCamera();
    }
    // Silently: this pass already draws with it; the listeners hear of the refit after the frame.
    if (target) m_controller->setCameraSilently(*target);
    // The silent camera change emits no cameraChanged, so the placing and repainting that the
    // signal would cause are done by hand.
    placeFrames();
    update();
    if (!wasEmpty) refitAfterFrame(size);
}

// Sets the camera again through the notifying calls once the resize pass is over. Resizing to 900
// and then 1000 wide queues two callbacks; the first finds 1000 stored instead of its 900 and does
// nothing.
void TableCanvasView::refitAfterFrame(QSizeF size) {
    QPointer<TableCanvasView> self(this);
    // The callback has to remove its own timer id from m_refits, but the id is known only after
    // startTimer returns, so both share it through this pointer.
    auto id = std::make_shared<Clock::TimerId>(0);
    *id = m_clock.startTimer(0, [this, self, size, id] {
        if (!self) return;
        std::erase(m_refits, *id);
        TableCameraController* c = m_controller;
        // Only the last of several quick resizes refits.
        if (!c || c->isDisposed() || c->viewportSize() != size || hasNoArea(size)) return;
        if (c->camera().scale >= kFullDetailScale) {
            if (const TableLayoutEntry* e = c->entryById(c->focusedId())) {
                c->setCamera(fitCamera(e->rect, size));
            }
        } else {
            c->animateToOverview();
        }
    });
    m_refits.push_back(*id);
}

void TableCanvasView::paintEvent(QPaintEvent*) {
    const widgets::LookBackdropPainter backdrop =
        widgets::LookBackdropPainter::fromLook(widgets::currentThemeLook());
    const QPointF d = gridOffset();
    QColor line = palette().color(QPalette::Mid);
    line.setAlpha(60);
    const qreal ratio = devicePixelRatioF();
    // The key holds everything the cached image is drawn from. Anything new that affects the
    // backdrop has to join it, or the view would go on showing an outdated image.
    const bool kept = m_backdropKey && m_backdropKey->size == size() &&
                      m_backdropKey->pixelRatio == ratio && m_backdropKey->gridOffset == d &&
                      !backdrop.shouldRepaint(m_backdropKey->painter) &&
                      m_backdropKey->line == line;
    if (!kept) {
        // Drawn whole, off screen: a thin line over the view's height is hundreds of spans,
        // each batch of which Qt's raster engine hands to its threads and waits for.
        m_backdrop = QImage(size() * ratio, QImage::Format_ARGB32_Premultiplied);
        // The image has size() * ratio real pixels; with the ratio set, the painter below works in
        // the view's own coordinates and the result stays sharp on dense screens.
        m_backdrop.setDevicePixelRatio(ratio);
        m_backdrop.fill(Qt::transparent);
        QPainter p(&m_backdrop);
        // The felt under the table, then the grid that moves with the camera.
        backdrop.paint(p, QSizeF(size()));
        // The grid lies on a box kGridOverscan larger on every side, moved against the parallax.
        const QRectF box =
            QRectF(rect())
                .adjusted(-kGridOverscan, -kGridOverscan, kGridOverscan, kGridOverscan)
                .translated(-d);
        p.setPen(QPen(line, 1));
        // The columns in bands of rows, each line clipped to the band: across the whole height a
        // line is hundreds of spans, which Qt's raster engine hands to its threads in batches and
        // waits for; a band's few spans it draws at once. Clipping a vertical line leaves its
        // pixels where they were.
        const int band = std::max(1, static_cast<int>(kGridBandRows / ratio));
        for (int top = 0; top < height(); top += band) {
            p.setClipRect(QRect(0, top, width(), band));
            for (double x = box.left(); x <= box.right(); x += kGridStep) {
                p.drawLine(QPointF(x, box.top()), QPointF(x, box.bottom()));
            }
        }
        // Without this the rows would be clipped to the last band. They need no bands themselves,
        // since a horizontal line touches few pixel rows and so gives few spans.
        p.setClipping(false);
        for (double y = box.top(); y <= box.bottom(); y += kGridStep) {
            p.drawLine(QPointF(box.left(), y), QPointF(box.right(), y));
        }
        m_backdropKey = BackdropKey{size(), ratio, d, backdrop, line};
        ++m_backdropDraws;
    }
    QPainter p(this);
    p.drawImage(QPointF(0, 0), m_backdrop);
}

// ---- Camera steps -------------------------------------------------------------------------------

void TableCanvasView::applyGestureStep(QPointF focal, QPointF delta, double ratio) {
    TableCameraController* c = m_controller;
    if (!c || c->isDisposed()) return;
    const SceneCamera panned = c->camera().panBy(delta);
    const SceneCamera zoomed = panned.zoomAbout(focal, c->viewportSize(), panned.scale * ratio);
    c->setCamera(c->clampCamera(zoomed));
}

void TableCanvasView::zoomAbout(QPointF focal, double scale) {
    TableCameraController* c = m_controller;
    if (!c || c->isDisposed()) return;
    // A running animation would overwrite the new camera on its next step.
    c->stopMotion();
    c->setCamera(c->clampCamera(c->camera().zoomAbout(focal, c->viewportSize(), scale)));
}

// Returns whether the canvas used the scroll. A plain scroll at full detail is not used, so
// callers can let the event go on to others.
bool TableCanvasView::handleScrollSignal(QPointF pos, QPoint pixelDelta, QPoint angleDelta,
                                         Qt::KeyboardModifiers modifiers) {
    TableCameraController* c = m_controller;
    if (!c || c->isDisposed()) return false;
    // Scroll delta as the content would move: positive y scrolls down.
    const QPointF scroll = !pixelDelta.isNull() ? -QPointF(pixelDelta)
                                                : -QPointF(angleDelta) / 120.0 * kPixelsPerNotch;
    const bool zoomModifier = (modifiers & (Qt::ControlModifier | Qt::MetaModifier)) != 0;
    if (zoomModifier) {
        // The exponential makes steps multiply, so scrolling up and then down by the same amount
        // returns to the same scale, unless a limit was hit in between.
        zoomAbout(pos, c->camera().scale * std::exp(-scroll.y() / kWheelZoomPixels));
        return true;
    }
    if (c->camera().scale >= kFullDetailScale) return false;
    c->stopMotion();
    c->setCamera(c->clampCamera(c->camera().panBy(-scroll)));
    return true;
}

// ---- Input --------------------------------------------------------------------------------------

void TableCanvasView::wheelEvent(QWheelEvent* event) {
    const QPointF pos = event->position();
    switch (event->phase()) {
        case Qt::ScrollBegin:
            m_trackpadPan = {0, 0};
            m_recognizer.addTrackpadPointer(kWheelTrackpadPointer, pos);
            event->accept();
            return;
        case Qt::ScrollUpdate: {
            if (!m_recognizer.isTracking(kWheelTrackpadPointer)) {
                // Not ours (the content keeps a full-detail pan); a begin we missed starts one.
                if (m_trackpadPan != QPointF(0, 0)) break;
                m_recognizer.addTrackpadPointer(kWheelTrackpadPointer, pos);
            }
            const QPointF delta = QPointF(event->pixelDelta());
            m_trackpadPan += delta;
            m_recognizer.trackpadUpdate(kWheelTrackpadPointer, pos - m_trackpadPan, m_trackpadPan,
                                        delta, 1.0, now());
            event->setAccepted(m_recognizer.isTracking(kWheelTrackpadPointer));
            return;
        }
        case Qt::ScrollEnd:
            m_recognizer.trackpadEnd(kWheelTrackpadPointer);
            m_trackpadPan = {0, 0};
            event->accept();
            return;
        case Qt::ScrollMomentum:
            // The canvas runs its own fling after the gesture.
            event->setAccepted(m_controller && m_controller->camera().scale < kFullDetailScale);
            return;
        case Qt::NoScrollPhase:
            break;
    }
    event->setAccepted(
        handleScrollSignal(pos, event->pixelDelta(), event->angleDelta(), event->modifiers()));
}

bool TableCanvasView::handleNativeGesture(QNativeGestureEvent* event, QPointF pos) {
    switch (event->gestureType()) {
        case Qt::BeginNativeGesture:
            m_trackpadPan = {0, 0};
            m_trackpadScale = 1.0;
            m_recognizer.addTrackpadPointer(kNativeTrackpadPointer, pos);
            return true;
        case Qt::ZoomNativeGesture:
            if (!m_recognizer.isTracking(kNativeTrackpadPointer)) {
                // A pinch reported without a begin: a single scale step.
                if (m_controller)
                    zoomAbout(pos, m_controller->camera().scale * (1 + event->value()));
                return true;
            }
            // Each event carries a relative change, so the steps multiply: two of 0.1 give 1.1 *
            // 1.1 = 1.21 since the gesture began.
            m_trackpadScale *= 1 + event->value();
            m_recognizer.trackpadUpdate(kNativeTrackpadPointer, pos - m_trackpadPan, m_trackpadPan,
                                        {0, 0}, m_trackpadScale, now());
            return true;
        case Qt::PanNativeGesture:
            m_trackpadPan += event->delta();
            m_recognizer.trackpadUpdate(kNativeTrackpadPointer, pos - m_trackpadPan, m_trackpadPan,
                                        event->delta(), m_trackpadScale, now());
            return true;
        case Qt::EndNativeGesture:
            m_recognizer.trackpadEnd(kNativeTrackpadPointer);
            return true;
        default:
            return false;
    }
}

bool TableCanvasView::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
            handleTouch(static_cast<QTouchEvent*>(event));
            // Reported as handled, so that Qt keeps sending the touch sequence and does not make
            // mouse events from it, which would arrive as a second pointer.
            return true;
        case QEvent::NativeGesture: {
            auto* g = static_cast<QNativeGestureEvent*>(event);
            if (!handleNativeGesture(g, g->position())) return QWidget::event(event);
            g->accept();
            return true;
        }
        default:
            return QWidget::event(event);
    }
}

void TableCanvasView::handleTouch(QTouchEvent* event) {
    event->accept();
    if (event->type() == QEvent::TouchCancel) {
        // Cancels the points one by one, which ends a running drag without dropping the card.
        for (const auto& point : event->points()) pointerCancel(kTouchPointerBase + point.id());
        return;
    }
    for (const auto& point : event->points()) {
        const int pointer = kTouchPointerBase + point.id();
        switch (point.state()) {
            case QEventPoint::Pressed:
                pointerDown(pointer, point.position());
                break;
            case QEventPoint::Updated:
                pointerMove(pointer, point.position());
                break;
            case QEventPoint::Released:
                pointerUp(pointer, point.position());
                break;
            default:
                break;
        }
    }
}

void TableCanvasView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    pointerDown(kMousePointer, event->position());
}

void TableCanvasView::mouseMoveEvent(QMouseEvent* event) {
    pointerMove(kMousePointer, event->position());
}

void TableCanvasView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    pointerUp(kMousePointer, event->position());
}

// Tells the recognizer first, then starts a press if a card lies under the pointer. The press
// waits to become a tap, a long press or nothing.
void TableCanvasView::pointerDown(int pointer, QPointF pos) {
    if (m_drag) return;  // one drag at a time; other pointers wait for it
    m_recognizer.addPointer(pointer, pos, now());
    if (m_press) {
        // A second pointer: a pinch, not a tap.
        cancelPress();
        return;
    }
    // The pointer joined a pan or pinch that is already running, so it must not start a long press
    // on the card below it.
    if (m_recognizer.isAccepted()) return;
    if (TableCanvasFrame* card = cardAt(pos)) {
        const std::string id = card->entry().id;
        QPointer<TableCanvasView> self(this);
        const Clock::TimerId timer = m_clock.startTimer(kLongPressMs, [this, self] {
            if (!self || !m_press) return;
            // The timer has fired, so its id is cleared; a later cancelPress then has nothing to
            // cancel.
            m_press->timer = 0;
            startDrag();
        });
        m_press = Press{pointer, id, pos, timer};
    }
}

void TableCanvasView::pointerMove(int pointer, QPointF pos) {
    if (m_drag) {
        if (m_drag->pointer == pointer) moveDrag(pos);
        return;
    }
    // The recognizer may accept the gesture inside this call and cancel the press through its
    // callback, so m_press is tested afresh below.
    m_recognizer.pointerMove(pointer, pos, now());
    if (m_press && m_press->pointer == pointer &&
        length(pos - m_press->origin) > TablePanZoomRecognizer::kPanSlop) {
        cancelPress();
    }
}

// While a drag runs, the release of any other pointer is ignored. The dragged one is moved a last
// time first, so the drop target matches the release position.
void TableCanvasView::pointerUp(int pointer, QPointF pos) {
    if (m_drag) {
        if (m_drag->pointer == pointer) {
            moveDrag(pos);
            endDrag(true);
        }
        return;
    }
    // Both values are taken before cancelPress and the recognizer's pointerUp, which clear the
    // state they depend on.
    const bool tapped = m_press && m_press->pointer == pointer && !m_recognizer.isAccepted();
    const std::string id = m_press ? m_press->id : std::string();
    cancelPress();
    m_recognizer.pointerUp(pointer);
    if (!tapped) return;
    // The frame is looked up again by id, because it may have been removed or shown at full detail
    // since the press began.
    if (TableCanvasFrame* f = frame(id); f && f->showsPreview() && f->entry().open) {
        // Called through a copy: opening a container changes the table, which hands this frame
        // fresh entries while the call runs, and the callback it started in would be destroyed
        // under it (its captured id read after free).
        const std::function<void()> open = f->entry().open;
        open();
    }
}

void TableCanvasView::pointerCancel(int pointer) {
    if (m_drag && m_drag->pointer == pointer) endDrag(false);
    if (m_press && m_press->pointer == pointer) cancelPress();
    m_recognizer.pointerCancel(pointer);
}

void TableCanvasView::cancelPress() {
    if (m_press && m_press->timer != 0) m_clock.cancelTimer(m_press->timer);
    m_press.reset();
}

// Card rectangles are in the frame layer's coordinates, which equal the view's because that layer
// fills it. Where cards overlap, for example while they spring past each other, the first in id
// order is found.
TableCanvasFrame* TableCanvasView::cardAt(QPointF pos) const {
    for (const auto& [id, f] : m_frames) {
        if (f->showsPreview() && f->cardRectInParent().contains(pos)) return f;
    }
    return nullptr;
}

// ---- Moving containers in the overview ----------------------------------------------------------

void TableCanvasView::startDrag() {
    TableCanvasFrame* card = m_press ? frame(m_press->id) : nullptr;
    // During the long press the container may have been removed or the camera may have zoomed in,
    // and then there is no card to lift.
    if (!card || !card->showsPreview()) {
        cancelPress();
        return;
    }
    const Press press = *m_press;
    m_press.reset();
    // The card took the pointer from the pan gesture.
    m_recognizer.rejectPointer(press.pointer);
    const QRectF cardRect = card->cardRectInParent();
    // The position starts at the press origin, so the lifted card first appears where it stood.
    m_drag = Drag{press.pointer,        press.id,        press.origin - cardRect.topLeft(),
                  press.origin,         cardRect.size(), card->entry().title,
                  card->entry().colour, std::nullopt};
    card->setDragLook(true, false);
    // Raising the drag layer puts it above the overlay as well, so the overlay has to be raised
    // again after it.
    m_dragLayer->raise();
    if (m_overlay) m_overlay->raise();
    m_dragLayer->update();
}

// Requires a running drag. The highlight changes only when the target does. Over its own card the
// target is empty, so nothing lights up and releasing there moves nothing.
void TableCanvasView::moveDrag(QPointF pos) {
    m_drag->position = pos;
    TableCanvasFrame* over = cardAt(pos);
    std::optional<std::string> target;
    if (over && over->entry().id != m_drag->id) target = over->entry().id;
    if (target != m_drag->target) {
        if (TableCanvasFrame* old = m_drag->target ? frame(*m_drag->target) : nullptr) {
            old->setDragLook(false, false);
        }
        if (over && target) over->setDragLook(false, true);
        m_drag->target = target;
    }
    m_dragLayer->update();
}

// Requires a running drag, and is the one place where it ends, dropped or not. The looks are reset
// before the drop callback, since that may replace entries or delete frames.
void TableCanvasView::endDrag(bool dropped) {
    const Drag drag = *m_drag;
    // Cleared early, so that a setEntries call made from the drop callback finds no drag and does
    // not come back in here.
    m_drag.reset();
    if (TableCanvasFrame* f = frame(drag.id)) f->setDragLook(false, false);
    TableCanvasFrame* target = drag.target ? frame(*drag.target) : nullptr;
    if (target) target->setDragLook(false, false);
    m_dragLayer->update();
    if (dropped && target && target->entry().drop) {
        // A copy, as for a tap: the move hands the frames new entries while it runs.
        const auto drop = target->entry().drop;
        drop(drag.id);
    }
}

// ---- Zooming over live content ------------------------------------------------------------------

// Control + wheel and pinches zoom the canvas wherever the pointer is; the content would take
// them first otherwise (text views zoom their text, sliders page).
void TableCanvasView::watchContent(QObject* object) {
    object->removeEventFilter(this);  // a widget may be added again: filter it once
    object->installEventFilter(this);
    for (QObject* child : object->children()) {
        if (child->isWidgetType()) watchContent(child);
    }
}

bool TableCanvasView::eventFilter(QObject* watched, QEvent* event) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget) return false;
    switch (event->type()) {
        case QEvent::ChildAdded: {
            QObject* child = static_cast<QChildEvent*>(event)->child();
            if (child->isWidgetType()) watchContent(child);
            return false;
        }
        case QEvent::Wheel: {
            auto* wheel = static_cast<QWheelEvent*>(event);
            if (widget == m_contentLayer) return false;  // reaches the canvas by propagation
            // Phased trackpad scrolls and plain wheel steps stay with the content; the canvas
            // takes just the zoom with Control or Meta here.
            if (wheel->phase() != Qt::NoScrollPhase ||
                (wheel->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) == 0) {
                return false;
            }
            // The position is relative to the widget under the pointer. Unless mapped to the view,
            // the zoom would be centred on the wrong point.
            const QPointF pos = widget->mapTo(this, wheel->position());
            // Accepted as well as filtered: an ignored event would go on to the parents, and
            // the canvas would zoom a second time.
            const bool taken = handleScrollSignal(pos, wheel->pixelDelta(), wheel->angleDelta(),
                                                  wheel->modifiers());
            if (taken) wheel->accept();
            return taken;
        }
        case QEvent::NativeGesture: {
            if (widget == m_contentLayer) return false;
            auto* g = static_cast<QNativeGestureEvent*>(event);
            const bool taken = handleNativeGesture(g, widget->mapTo(this, g->position()));
            // Gestures that the canvas does not use are neither accepted nor filtered, so the
            // widget still receives them.
            if (taken) g->accept();
            return taken;
        }
        default:
            return false;
    }
}

}  // namespace tambrel::table::ui

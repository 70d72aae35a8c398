#pragma once

#include <algorithm>

#include <QtCore/QObject>
#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtCore/QSizeF>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "table/scene_camera.h"
#include "table/table_canvas.h"
#include "table/table_canvas_layout.h"
#include "table/table_layout_mode.h"

namespace tambrel::table {

// The camera of the table's slide canvas and everything that moves it: the laid-out entries, the
// focused entry, the viewport size, fitting and clamping, animated moves, the settle after a
// gesture, flings and the overview. The canvas view reports its size and entries and applies
// gestures through it; the workspace state owns it (as its TableCanvas) and disposes it.
//
// Moves and flings are sampled on `clock` every kTickMs; a test drives them with a fake clock.
// cameraChanged() fires for every new camera, detailChanged() only when the detail level
// crosses 0.82 or 0.34 (so frames rebuild their content at the thresholds, not on every frame of
// a pan), and focusChanged() after focusContainer() and after every settle, whether or not the
// focused id changed.
//
// Motion: idle, moving (an animated move) or flinging. A new move, a gesture start or
// stopMotion() ends the current one; a stopped fling never settles. After dispose() nothing
// moves any more and every call is harmless.
//
// Requires: `clock` outlives the controller. UI thread only.
class TableCameraController : public QObject, public TableCanvas {
    Q_OBJECT
public:
    static constexpr int kMoveMs = 420;
    static constexpr int kTickMs = 16;
    // Below this release speed (px/s) a pan settles instead of flinging.
    static constexpr double kMinFlingSpeed = 80;
    // The overview's largest scale: one step below 0.8, so it never draws at full detail.
    static constexpr double kOverviewMaxScale = 0.7999999999999999;
    static constexpr double kOverviewMargin = 48;
    // Below this viewport width the overview shows the focused container and its neighbours.
    static constexpr double kNarrowOverviewWidth = 600;

    explicit TableCameraController(Clock& clock, SceneCamera initial = {},
                                   QObject* parent = nullptr);
    ~TableCameraController() override;

    // ---- TableCanvas ---------------------------------------------------------------------------
    [[nodiscard]] std::optional<std::string> focusedId() const override { return m_focusedId; }
    [[nodiscard]] double scale() const override { return m_camera.scale; }
    [[nodiscard]] bool hasEntry(const std::string& id) const override;
    void focusContainer(const std::string& id, std::optional<int> durationMs) override;
    void animateToOverview() override;
    void dispose() override;

    // ---- State ---------------------------------------------------------------------------------
    [[nodiscard]] const SceneCamera& camera() const { return m_camera; }
    [[nodiscard]] SurfaceLod detail() const { return m_detail; }
    [[nodiscard]] QSizeF viewportSize() const { return m_viewport; }
    void setViewportSize(QSizeF size) { m_viewport = size; }
    // Pixels at the viewport's top that a floating control covers while the overview shows:
    // the overview fits below them.
    void setOverviewTopInset(double pixels) { m_overviewTopInset = std::max(0.0, pixels); }
    [[nodiscard]] const QRectF& bounds() const { return m_bounds; }
    [[nodiscard]] const std::vector<TableLayoutEntry>& entries() const { return m_entries; }
    [[nodiscard]] bool isDisposed() const { return m_disposed; }
    [[nodiscard]] bool reduceMotion() const { return m_reduceMotion; }
    // From the platform's setting that asks for no animations; moves then jump and pans never
    // fling.
    void setReduceMotion(bool on) { m_reduceMotion = on; }
    [[nodiscard]] bool isMoving() const { return m_moveTimer != 0; }
    [[nodiscard]] bool isFlinging() const { return m_flingTimer != 0; }

    // Stores the entries and their bounds. The focus stays on its entry while it exists, else
    // goes to `preferredFocus` when given, else to the first entry, else to none. Does not tell
    // focusChanged().
    void setEntries(std::vector<TableLayoutEntry> entries,
                    std::optional<std::string> preferredFocus = std::nullopt);
    // Null for a missing id. Valid until the next setEntries().
    [[nodiscard]] const TableLayoutEntry* entryById(const std::optional<std::string>& id) const;
    // The first entry whose rectangle holds the view centre, else the one whose centre is
    // nearest to it (the earlier on a tie), else null.
    [[nodiscard]] const TableLayoutEntry* entryAtCenter() const;

    // ---- Camera --------------------------------------------------------------------------------
    // Takes the camera and the detail level that goes with it.
    void setCamera(const SceneCamera& camera);
    // Takes the camera without telling anyone (the view does this in the middle of its own
    // layout, which already draws with it); the detail level is still kept in step.
    void setCameraSilently(const SceneCamera& camera);
    // The camera brought within the scale limits and within the bounds, allowing up to 35 % of
    // half a viewport of empty canvas beyond the outermost containers; content smaller than the
    // viewport is centred. Unchanged with empty bounds or a viewport without area.
    [[nodiscard]] SceneCamera clampCamera(const SceneCamera& camera) const;
    // The camera showing every container (with a viewport narrower than 600, the focused one
    // and a strip of each neighbour); none with empty bounds or a viewport without area.
    [[nodiscard]] std::optional<SceneCamera> overviewCamera() const;

    // ---- Motion --------------------------------------------------------------------------------
    void stopMotion();
    // Moves to the clamped target over `durationMs` (420 by default; 0 or reduced motion: at
    // once).
    void animateTo(const SceneCamera& target, std::optional<int> durationMs = std::nullopt);
    // Focuses the entry, tells focusChanged() and moves to fit it.
    void focusEntry(const TableLayoutEntry& entry, std::optional<int> durationMs = std::nullopt);
    // After a gesture: at full detail, focuses the container under the centre and brings it to
    // fill the view unless it nearly does; zoomed out, focuses the container under the centre
    // and pulls the view back within the bounds.
    void settle();
    // Continues a released pan (velocity in px/s) with friction, then settles.
    void fling(QPointF velocity);
    // Flings a pure pan released fast enough while zoomed out, settles otherwise.
    void onGestureEnd(QPointF velocity, bool zoomed);

signals:
    void cameraChanged();
    void detailChanged(tambrel::table::SurfaceLod detail);
    void focusChanged();

private:
    void moveTick();
    void flingTick();
    void cancelTimer(Clock::TimerId& id);

    Clock& m_clock;
    SceneCamera m_camera;
    SurfaceLod m_detail;
    QSizeF m_viewport{0, 0};
    double m_overviewTopInset = 0;
    QRectF m_bounds;
    std::vector<TableLayoutEntry> m_entries;
    std::optional<std::string> m_focusedId;
    bool m_reduceMotion = false;
    bool m_disposed = false;

    // The running move.
    Clock::TimerId m_moveTimer = 0;
    SceneCamera m_moveStart;
    SceneCamera m_moveTarget;
    int64_t m_moveStartMs = 0;
    int m_moveDurationMs = kMoveMs;

    // The running fling.
    Clock::TimerId m_flingTimer = 0;
    QPointF m_flingDirection{0, 0};
    double m_flingLastValue = 0;
    double m_flingSpeed = 0;
    int64_t m_flingStartMs = 0;
};

}  // namespace tambrel::table

#pragma once

// The "Vertical view" of the history timeline: time runs downwards over the window, one lane
// per member who fronted in it (ranked by whole front time), lane headers that open the member,
// "+" add points at local midnights and at now, and the painter's grid and bars. A tap opens the
// bar under it; in the time gutter a tap or drag scrubs; a vertical drag pans (with a fling on
// release), a sideways drag or wheel scrolls the lanes, Ctrl + wheel and a pinch zoom.
//
// The view keeps its scroll offset, member order and gesture state across new inputs; the
// builder gives it the window and `now` on every rebuild and it never advances by itself.
// Requires: the clock, the event index and the members' lookup outlive the view (or the next
// setInputs). UI thread.

#include <QtCore/QPointF>
#include <QtWidgets/QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fronts/ui/timeline_layout.h"
#include "fronts/ui/vertical_timeline_layout.h"
#include "fronts/ui/vertical_timeline_painter.h"
#include "graph/member.h"
#include "widgets/painted_marks.h"

class QLabel;
class QScrollArea;

namespace tambrel {
class Clock;
}

namespace tambrel::widgets {
class LabeledTapSurface;
}

namespace tambrel::fronts::ui {

struct VerticalTimelineActions {
    std::function<void(Instant)> setScrubTime;
    std::function<void(int64_t)> pan;  // milliseconds; negative shows earlier times
    std::function<void(int)> zoom;     // +1 finer, -1 coarser
    std::function<void(Instant)> addAt;
    std::function<void(const FrontEvent&)> openEvent;
    std::function<void(const graph::Member&)> openMember;
};

class VerticalTimelineView : public QWidget, public widgets::PaintedMarkSource {
    Q_OBJECT
public:
    // The times and days drawn in the gutter and the "Now" badge.
    [[nodiscard]] std::vector<widgets::PaintedMark> paintedMarks() const override;

    // Fling ticks, in milliseconds of the clock.
    static constexpr int64_t kFlingTickMs = 16;
    // Ctrl + wheel zooms once this much wheel travel has gathered.
    static constexpr double kWheelZoomStep = 60;

    VerticalTimelineView(Clock& clock, VerticalTimelineActions actions, QWidget* parent = nullptr);
    ~VerticalTimelineView() override;

    // `generation` changes whenever the event or member list does: the member order is worked
    // out again only then.
    void setInputs(const FrontTimelineIndex& index, uint64_t generation, const MembersById& members,
                   Instant start, Instant end, Instant now, Instant scrub);
    void setScrubTime(Instant scrub);

    [[nodiscard]] const VerticalLayout& layout() const { return m_layout; }
    [[nodiscard]] const std::vector<TimelineLane>& lanes() const;
    [[nodiscard]] const VerticalTimelinePainter& painter() const { return m_painter; }
    [[nodiscard]] const MemberRanks& memberOrder() const { return m_ranks; }
    // How often the member order was worked out (it follows the event list, not the window).
    [[nodiscard]] int rankings() const { return m_rankings; }
    [[nodiscard]] double scrollOffset() const { return m_layout.scroll; }
    // The lane headers in lane order (first to last visible lane) and the add points' surfaces.
    [[nodiscard]] const std::vector<widgets::LabeledTapSurface*>& headers() const {
        return m_headers;
    }
    [[nodiscard]] const std::vector<widgets::LabeledTapSurface*>& addButtons() const {
        return m_addButtons;
    }
    [[nodiscard]] QLabel* emptyText() const { return m_empty; }
    // The bars drawn now, as assistive technology sees them: each a child of the view's node,
    // named by the painter and opening its event when pressed.
    [[nodiscard]] const std::vector<VerticalBarNode>& barNodes() const;
    // Opens the event of the bar node `id`; false when no such bar is drawn.
    bool openBarNode(const QString& id);
    // The accessibility ids of the bar nodes handed out so far (dropped when their bar goes).
    std::map<QString, unsigned>& barNodeIds() { return m_barNodeIds; }
    [[nodiscard]] bool flinging() const { return m_flingTimer.has_value(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;

private:
    enum class Drag { None, Vertical, Horizontal };
    void relayout();
    void updatePlot();
    void rebuildHeaders();
    void rebuildAddButtons();
    void scrubAt(double y);
    void panBy(double pixels);
    void setScroll(double offset);
    void pinchTo(double scale);
    void startFling(double velocity);
    void stopFling();
    void flingTick();

    Clock& m_clock;
    VerticalTimelineActions m_actions;
    const FrontTimelineIndex* m_index = nullptr;
    const MembersById* m_members = nullptr;
    Instant m_start{};
    Instant m_end{};
    Instant m_now{};
    Instant m_scrub{};
    bool m_hasInputs = false;

    // Member order, from the list of that generation.
    std::optional<uint64_t> m_rankedGeneration;
    MemberRanks m_ranks;
    int m_rankings = 0;
    // Lanes of the last window (kept while only the scrub time or the scroll changes).
    struct LaneKey {
        uint64_t generation = 0;
        Instant start{};
        Instant end{};
        Instant now{};
        bool operator==(const LaneKey&) const = default;
    };
    std::optional<LaneKey> m_laneKey;
    // The lanes in order; those in view are filled (events, member) as they come into view.
    // The painter shares the lanes list.
    LaneSkeleton m_skeleton;
    std::shared_ptr<std::vector<TimelineLane>> m_lanes;
    VerticalLayout m_layout;
    VerticalTimelinePainter m_painter;
    double m_storedScroll = 0;
    double m_lastMsPerPixel = 0;

    // Headers shown, by lane key and live flag, so that an unchanged strip is not made again.
    std::vector<std::pair<std::string, bool>> m_headerKeys;
    QScrollArea* m_headerStrip;
    QWidget* m_headerContent;
    std::vector<widgets::LabeledTapSurface*> m_headers;
    std::vector<AddPoint> m_addShown;
    std::vector<widgets::LabeledTapSurface*> m_addButtons;
    QLabel* m_empty;
    mutable std::optional<std::vector<VerticalBarNode>> m_barNodes;
    std::map<QString, unsigned> m_barNodeIds;

    // Gestures.
    bool m_pressed = false;
    Drag m_drag = Drag::None;
    bool m_scrubbing = false;
    QPointF m_pressPos;
    QPointF m_lastPos;
    // Recent pointer positions with the clock's time, for the release velocity.
    std::vector<std::pair<int64_t, double>> m_samples;
    double m_lastPinchScale = 1;
    double m_pinchScale = 1;
    std::optional<double> m_touchStartDistance;
    double m_wheelAccumulator = 0;
    // Fling: a friction-decelerated run from 0 at the release velocity.
    std::optional<uint64_t> m_flingTimer;
    int64_t m_flingStartMs = 0;
    double m_flingVelocity = 0;
    double m_lastFlingValue = 0;
};

// The friction simulation of a fling (the toolkit's scroll drag of 0.135): position and velocity
// after `seconds` for a start velocity in pixels per second; it settles below 8 px/s.
struct FlingSimulation {
    static constexpr double kDrag = 0.135;
    static constexpr double kStopVelocity = 8;
    double velocity = 0;
    [[nodiscard]] double x(double seconds) const;
    [[nodiscard]] double dx(double seconds) const;
    [[nodiscard]] bool done(double seconds) const;
};

}  // namespace tambrel::fronts::ui

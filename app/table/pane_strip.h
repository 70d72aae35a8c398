#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "table/clock_tween.h"

namespace tambrel::table {

// One pane of the side-by-side strip: its container, its position among the open containers,
// its share of the width (the shares of a strip add up to 1) and whether it has the focus.
struct StripPane {
    std::string id;
    int index = 0;
    double fraction = 0;
    bool focused = false;

    bool operator==(const StripPane&) const = default;
};

// Where a pane stands in the strip, as fractions of the strip's width; visibility 1 is fully
// shown, 0 gone (a pane fading in or out).
struct PaneStripSlot {
    double start = 0;
    double width = 0;
    double visibility = 1;

    bool operator==(const PaneStripSlot&) const = default;
    [[nodiscard]] static PaneStripSlot lerp(const PaneStripSlot& a, const PaneStripSlot& b,
                                            double t);
};

// No pane is narrower than this, unless that is more than an equal share.
inline constexpr double kMinPaneWidth = 200;
// How long the panes move when the visible set or the shares change.
inline constexpr int kStripTransitionMs = 420;

// The panes' slots left to right: each starts where the previous ends, as wide as `widths` says
// for its position, else its own fraction.
[[nodiscard]] std::map<std::string, PaneStripSlot> stripSlotsFor(
    const std::vector<StripPane>& panes, const std::vector<double>& widths = {});
// Raises every width below the minimum (200 px, or an equal share when the strip is narrower
// than 200 px a pane) to it, sharing what is left among the others in their ratio, pass after
// pass until none falls below.
[[nodiscard]] std::vector<double> enforceMinimumWidths(std::vector<double> widths,
                                                       double stripWidth);
// The panes a strip of `width` shows: as many as its density allows (one below 600, two from
// 600, three from 1100) around the focus, keeping the previous window while the focus stays in
// it, with the focused pane weighted up.
[[nodiscard]] std::vector<StripPane> computeStripPanes(double width,
                                                       const std::vector<std::string>& openIds,
                                                       const std::string& focus,
                                                       std::optional<int> previousStart);

// The strip's motion and the user's divider drags: where each pane is heading, where its
// current transition started, the user's own widths while they last, and the generation the
// dividers compare against so that a drag stops following once the panes changed.
//
// Requires: `clock` outlives the model. UI thread only.
class PaneStripModel {
public:
    explicit PaneStripModel(Clock& clock) : m_tween(clock) {}

    // Called whenever the slots to draw change (each transition step, a drag, a reset).
    void setOnChanged(std::function<void()> changed) { m_changed = std::move(changed); }
    // Whether an id still has a container (leaving panes without one are not faded out).
    void setHasContainer(std::function<bool(const std::string&)> has) { m_has = std::move(has); }
    void setReduceMotion(bool on) { m_reduceMotion = on; }

    // The workspace's panes at a rebuild; `stripWidth` is the strip's width in pixels.
    void setPanes(std::vector<StripPane> panes, double stripWidth);
    [[nodiscard]] const std::vector<StripPane>& panes() const { return m_panes; }

    // The slots as drawn now, the leaving panes included.
    [[nodiscard]] std::map<std::string, PaneStripSlot> currentSlots(double stripWidth) const;
    // The ids to draw: the leaving ones first (underneath), then the current panes.
    [[nodiscard]] std::vector<std::string> drawOrder() const;

    // A divider between `leftId` and `rightId` moved by `delta` pixels.
    void onDividerDrag(const std::string& leftId, const std::string& rightId, double delta,
                       double stripWidth);
    // Back to the panes' own shares, springing there.
    void resetSplit(double stripWidth);
    [[nodiscard]] bool hasCustomWidths() const { return m_custom.has_value(); }
    [[nodiscard]] int dividerGeneration() const { return m_generation; }
    [[nodiscard]] bool isMoving() const { return m_tween.isRunning(); }
    [[nodiscard]] double transitionValue() const { return m_value; }

private:
    void transition(std::optional<std::map<std::string, PaneStripSlot>> from);
    void dropInvisible();
    [[nodiscard]] std::map<std::string, PaneStripSlot> displayedNow() const;
    void notify() const {
        if (m_changed) m_changed();
    }

    ClockTween m_tween;
    std::function<void()> m_changed;
    std::function<bool(const std::string&)> m_has;
    bool m_reduceMotion = false;
    std::vector<StripPane> m_panes;
    std::map<std::string, PaneStripSlot> m_target;
    std::map<std::string, PaneStripSlot> m_from;
    double m_value = 1.0;
    std::optional<std::vector<double>> m_custom;
    int m_generation = 0;
    double m_lastWidth = 0;
};

}  // namespace tambrel::table

#pragma once

namespace tambrel::table {

class TableCameraController;
class TableWorkspaceState;

// The horizontal swipe between the containers of the slide canvas. While a drag runs at full
// detail the camera is drawn part of the way from the focused container towards its neighbour
// (the previous one for a drag to the right, the next one for a drag to the left), by the
// dragged share of the table's width. On release the table steps to that neighbour when the
// drag was quick (over 240 px/s, in the fling's direction) or long (over a fifth of the width),
// and springs back otherwise. Zoomed out (scale under 0.82) the swipe does nothing: the canvas
// pans instead.
//
// Requires: `state` and `canvas` outlive the swipe. UI thread only.
class TableSwipe {
public:
    static constexpr double kFlingSpeed = 240;
    static constexpr double kStepShare = 0.2;

    TableSwipe(TableWorkspaceState& state, TableCameraController& canvas)
        : m_state(state), m_canvas(canvas) {}

    void start();
    // `dx`: the horizontal movement since the last update, in pixels.
    void update(double dx, double tableWidth);
    // `velocity`: the horizontal release speed in px/s.
    void end(double velocity, double tableWidth);
    void cancel();

    [[nodiscard]] double distance() const { return m_distance; }

private:
    void snapBack();
    [[nodiscard]] bool zoomedOut() const;

    TableWorkspaceState& m_state;
    TableCameraController& m_canvas;
    double m_distance = 0;
};

}  // namespace tambrel::table

/*
 * Turns a horizontal drag into a camera position between two containers, and its release into a
 * focus step. start() clears the running sum, update() adds each movement to it and redraws the
 * camera from the sum, and end() or cancel() settles the result. The focused container does not
 * change during the drag; end() changes it through the state's stepFocus().
 */
#include "table/table_swipe.h"

#include <algorithm>
#include <cmath>

#include "table/table_camera_controller.h"
#include "table/table_workspace_state.h"

namespace tambrel::table {

bool TableSwipe::zoomedOut() const { return m_canvas.camera().scale < kFullDetailScale; }

void TableSwipe::start() {
    m_distance = 0;
    if (!zoomedOut()) m_canvas.stopMotion();
}

void TableSwipe::update(double dx, double tableWidth) {
    const TableArrangement& arrangement = m_state.arrangement();
    if (zoomedOut() || arrangement.isEmpty()) return;
    m_distance += dx;
    const std::optional<std::string> focused = m_canvas.focusedId();
    const auto index = focused ? arrangement.indexOf(*focused) : std::nullopt;
    if (!index) return;
    const long long last = static_cast<long long>(arrangement.size()) - 1;
    const long long d = static_cast<long long>(*index);
    // At the first or last container the clamp yields the focused index itself, so a drag outwards
    // blends a fit with the same fit and shows no neighbour.
    const auto neighbour =
        static_cast<size_t>(std::clamp(m_distance >= 0 ? d - 1 : d + 1, 0LL, last));
    const TableLayoutEntry* to = m_canvas.entryById(arrangement.entries()[neighbour].id);
    const TableLayoutEntry* from = m_canvas.entryById(focused);
    if (!to || !from || !(tableWidth > 0)) return;
    const double t = std::clamp(std::abs(m_distance) / tableWidth, 0.0, 1.0);
    const QSizeF size = m_canvas.viewportSize();
    m_canvas.setCamera(
        SceneCamera::lerp(fitCamera(from->rect, size), fitCamera(to->rect, size), t));
}

void TableSwipe::end(double velocity, double tableWidth) {
    if (zoomedOut()) return;
    const double distance = std::exchange(m_distance, 0);
    if (std::abs(velocity) <= kFlingSpeed && std::abs(distance) <= kStepShare * tableWidth) {
        snapBack();
        return;
    }
    // A quick release overrules the distance: 50 px right, then -500 px/s, steps to the next
    // container.
    const double direction = std::abs(velocity) > kFlingSpeed ? velocity : distance;
    m_state.stepFocus(direction >= 0 ? -1 : +1);
}

void TableSwipe::cancel() {
    if (m_distance != 0 && !zoomedOut()) snapBack();
    m_distance = 0;
}

void TableSwipe::snapBack() {
    const TableLayoutEntry* entry = m_canvas.entryById(m_canvas.focusedId());
    if (!entry) entry = m_canvas.entryAtCenter();
    if (entry) m_canvas.focusContainer(entry->id, std::nullopt);
}

}  // namespace tambrel::table

#pragma once

#include <optional>
#include <string>

namespace tambrel::table {

// What the workspace needs of its slide canvas's controller: where the camera is focused, whether
// the current layout holds a container, and the two camera moves. The canvas view makes one on
// its first build and hands it to the workspace state, which owns it from then on and disposes
// it with itself.
class TableCanvas {
public:
    TableCanvas() = default;
    TableCanvas(const TableCanvas&) = delete;
    TableCanvas& operator=(const TableCanvas&) = delete;
    virtual ~TableCanvas() = default;

    // The container the camera is focused on, if any.
    [[nodiscard]] virtual std::optional<std::string> focusedId() const = 0;
    // How large the canvas is drawn now (1.0: a container fills the view).
    [[nodiscard]] virtual double scale() const = 0;
    // Whether the canvas's layout has a frame for the container (it knows its rectangle).
    [[nodiscard]] virtual bool hasEntry(const std::string& id) const = 0;
    // Moves the camera onto the container: over `durationMs`, or the default move when none.
    virtual void focusContainer(const std::string& id, std::optional<int> durationMs) = 0;
    // Moves the camera so that every container is in view.
    virtual void animateToOverview() = 0;
    // Stops for good: pending steps after the frame do nothing, listeners and animations are
    // released. Called once, by the workspace's disposal.
    virtual void dispose() = 0;
};

}  // namespace tambrel::table

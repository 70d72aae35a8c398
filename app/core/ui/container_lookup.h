#pragma once

class QWidget;

namespace tambrel::state {
class Container;
}

namespace tambrel::ui {

// Marks `root` as the widget whose subtree reads `container` (null: the subtree has none yet).
// The window's root view calls it; screen pieces below find the container with containerOf
// without knowing which widget holds it.
//
// Requires: the container outlives every widget of the subtree, or is unset first. UI thread.
void setContainerOf(QWidget* root, state::Container* container);

// The container of the nearest marked ancestor of `widget` (itself included), or null when
// there is none or it was marked without a container.
[[nodiscard]] state::Container* containerOf(const QWidget* widget);

}  // namespace tambrel::ui

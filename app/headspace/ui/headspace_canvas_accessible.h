#pragma once

namespace tambrel::headspace::ui {

// Puts the headspace canvas's own node on the platform's list of accessible factories (once per
// process; asking again changes nothing). The painted tiles are not widgets, so the canvas
// answers for them: one button per tile of the visible layers, bottom layer first, named with the
// tile's label, whose press opens the tile as a click on its picture does; the canvas's own
// buttons follow.
void ensureHeadspaceCanvasAccessibility();

}  // namespace tambrel::headspace::ui

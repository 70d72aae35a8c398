#pragma once

#include <string>
#include <vector>

#include "images/rgba_image.h"

namespace tambrel::images {

// A PNG encoder of our own: 8-bit RGBA, every row filtered with Paeth, deflate level 6. With two
// or more frames (all of the first frame's size) it writes an animated PNG that loops forever,
// each frame shown for its delayMs; decoders without animation support show the first frame.
// Qt's own writer neither takes a filter choice nor writes animations.
//
// Requires: at least one frame; every frame non-empty and of the first frame's size. Throws
// ArgumentError otherwise.
[[nodiscard]] std::string encodePng(const std::vector<RgbaImage>& frames);
[[nodiscard]] std::string encodePng(const RgbaImage& frame);

}  // namespace tambrel::images

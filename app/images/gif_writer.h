#pragma once

#include <string>
#include <vector>

#include "images/rgba_image.h"

namespace tambrel::images {

// A GIF encoder of our own (Qt reads GIF but does not write it): GIF89a with one global palette
// of 6 × 7 × 6 colour steps plus a transparent entry, LZW-compressed frames, and for two or more
// frames an animation that loops forever, each frame shown for delayMs / 10 hundredths of a
// second. Pixels under half opacity become transparent; the others are quantised to the nearest
// palette colour.
//
// Requires: at least one frame; every frame non-empty and of the first frame's size, at most
// 65535 pixels a side. Throws ArgumentError otherwise.
[[nodiscard]] std::string encodeGif(const std::vector<RgbaImage>& frames);

// The LZW data of one frame's palette indices as GIF stores it: the minimum code size byte, then
// the compressed codes in sub-blocks of at most 255 bytes, then the block terminator.
[[nodiscard]] std::string gifLzwBlocks(const std::vector<uint8_t>& indices, int minCodeSize);

}  // namespace tambrel::images

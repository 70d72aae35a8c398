#pragma once

#include <cstdint>
#include <vector>

namespace tambrel::table {

// A rectangle in fractions (0..1) of a tile: left, top, right, bottom.
struct FractionRect {
    double left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const FractionRect&) const = default;
};

struct PreviewCard {
    FractionRect rect;
    uint32_t color = 0;  // ARGB
    bool front = false;
    bool operator==(const PreviewCard&) const = default;
};

// The miniature of a view that its tile draws: a few cards and lines in tile fractions.
struct SourcePreview {
    std::vector<PreviewCard> cards;
    std::vector<FractionRect> lines;
    [[nodiscard]] bool empty() const { return cards.empty() && lines.empty(); }
};

// What a view's miniature is drawn from: the front row's colours, the member cards' colours,
// the grid's column count and the number of lines. Laid out by buildSourcePreview for the shape
// of the tile that draws it.
struct PreviewSketch {
    std::vector<uint32_t> frontColors;
    std::vector<uint32_t> memberColors;
    int columns = 1;
    int lineCount = 0;
    bool operator==(const PreviewSketch&) const = default;
};

// The miniature of a view with a front row (`frontColors`, at most six shown), a grid of member
// cards in `columns` columns (`memberColors`) and `lineCount` lines, for a tile of aspect
// `tileAspect` (its width over its height). Cards and lines stop where they would leave the
// tile.
[[nodiscard]] SourcePreview buildSourcePreview(const std::vector<uint32_t>& frontColors,
                                               const std::vector<uint32_t>& memberColors,
                                               int columns, double tileAspect, int lineCount);

}  // namespace tambrel::table

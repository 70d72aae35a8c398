/*
 * Lays out a tile's miniature in tile fractions: a row of front cards first, then the member grid
 * and the lines. A front row pushes gridTop down, and both grid and lines start from gridTop, so
 * they share the same area.
 */
#include "table/source_preview.h"

#include <algorithm>

namespace tambrel::table {

namespace {

// Cards are drawn at the deck's card aspect, 0.62 wide for 1 high.
constexpr double kCardAspect = 0.62;

}  // namespace

SourcePreview buildSourcePreview(const std::vector<uint32_t>& frontColors,
                                 const std::vector<uint32_t>& memberColors, int columns,
                                 double tileAspect, int lineCount) {
    SourcePreview preview;
    if (frontColors.empty() && memberColors.empty() && lineCount <= 0) return preview;

    double gridTop = 0.2;
    if (!frontColors.empty()) {
        // Width and height fractions have different scales, so the tile's aspect converts between
        // them: at aspect 0.62 a card 0.115 wide is 0.115 high.
        const double height = tileAspect * 0.115 / kCardAspect;
        const size_t shown = std::min<size_t>(frontColors.size(), 6);
        for (size_t j = 0; j < shown; ++j) {
            const double left = 0.05 + 0.133 * static_cast<double>(j);
            const double right = left + 0.115;
            if (right > 0.95) break;
            preview.cards.push_back({{left, 0.2, right, 0.2 + height}, frontColors[j], true});
        }
        gridTop = 0.2 + height + 0.055;
    }

    // Zero or negative columns would break the division and remainder below.
    const int c = std::max(1, columns);
    const double cell = 0.9 / c;
    const double width = 0.86 * cell;
    const double margin = (cell - width) / 2;
    const double cardHeight = tileAspect * width / kCardAspect;
    for (size_t j = 0; j < memberColors.size(); ++j) {
        const auto row = static_cast<double>(j / static_cast<size_t>(c));
        const auto column = static_cast<double>(j % static_cast<size_t>(c));
        const double top = gridTop + row * (0.022 + cardHeight);
        // Only the top edge is tested: with two columns on a square tile, the second row starts at
        // 0.846 and is kept, though its cards end near 1.47.
        if (top > 1) break;
        const double left = 0.05 + column * cell + margin;
        preview.cards.push_back(
            {{left, top, left + width, top + cardHeight}, memberColors[j], false});
    }

    for (int j = 0; j < lineCount; ++j) {
        const double top = gridTop + 0.038 * j;
        if (top > 1) break;
        // The remainder is 0 to 39, so right edges vary from 0.545 to 0.896; j = 1 gives 37 and
        // 0.878.
        const double right = ((37 * j % 40) / 100.0 + 0.55) * 0.9 + 0.05;
        preview.lines.push_back({0.05, top, right, top + 0.012});
    }
    return preview;
}

}  // namespace tambrel::table

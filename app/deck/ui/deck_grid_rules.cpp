/*
 * Works out slot geometry, drop decisions, card orders and slot movement from plain values, and
 * keeps no state between calls. For an arrangement the pieces chain up: pointerIsAfter() supplies
 * `after` for arrangeHoverIndex(), its index goes into previewOrder(), and mergeVisibleOrder()
 * carries a new visible order over to the full member list. deckGridLayout() and deckGridRangeIn()
 * have to agree on padding and metrics, or the range would name other cards than those laid out in
 * the band.
 */
#include "deck/ui/deck_grid_rules.h"

#include <QtCore/QCoreApplication>
#include <algorithm>
#include <cmath>
#include <set>

#include "deck/deck_state.h"
#include "table/table_motion.h"

namespace tambrel::deck::ui {

using widgets::CardOrigin;
using widgets::CarriedCard;
using widgets::DropVerb;
using widgets::VerbShape;

double deckGridSpacing(CardSize size) { return size == CardSize::Editor ? 12 : 4; }

// Fills row by row. For the editor size at width 616, the inner width is 600; if the metrics give
// 3 columns, a slot is 200 wide and index 4 lands in row 1, column 1, at x = 8 + 200 = 208 and y =
// 8 + tileHeight.
DeckGridLayout deckGridLayout(CardSize size, double width, size_t count) {
    DeckGridLayout out;
    const bool editor = size == CardSize::Editor;
    const double padX = editor ? 8 : 12;
    const double padY = editor ? 8 : 0;
    const GridMetrics metrics = cardGridMetrics(size, width);
    // Keeps the slot width positive when the grid is narrower than its own padding.
    const double inner = std::max(width - 2 * padX, 1.0);
    const double slotWidth = inner / metrics.columns;
    out.cells.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const auto row = static_cast<double>(i / static_cast<size_t>(metrics.columns));
        const auto col = static_cast<double>(i % static_cast<size_t>(metrics.columns));
        out.cells.emplace_back(padX + col * slotWidth, padY + row * metrics.tileHeight, slotWidth,
                               metrics.tileHeight);
    }
    // Rounds up so a part-filled last row counts: 7 cards in 3 columns give (7 + 2) / 3 = 3 rows,
    // and no cards give 0.
    const size_t rows =
        (count + static_cast<size_t>(metrics.columns) - 1) / static_cast<size_t>(metrics.columns);
    out.height = 2 * padY + static_cast<double>(rows) * metrics.tileHeight;
    return out;
}

// For the range 6 to 12, index 4 gives 2, index 11 gives 0 and index 12 gives 1. The comparisons
// come first because the unsigned subtractions would wrap around otherwise.
size_t deckGridRangeDistance(const DeckGridRange& range, size_t index) {
    if (index < range.first) return range.first - index;
    if (index >= range.last) return index - range.last + 1;
    return 0;
}

// Turns the band into whole rows, then into indices. Editor size, 3 columns, tiles 100 high, 10
// cards, band 150 to 320: the first row is floor(1.42) = 1 and the end row ceil(3.12) = 4, so the
// result is 3 to min(12, 10) = 10.
DeckGridRange deckGridRangeIn(CardSize size, double width, size_t count, double top,
                              double bottom) {
    if (count == 0 || bottom <= top) return {};
    const double padY = size == CardSize::Editor ? 8 : 0;
    const GridMetrics metrics = cardGridMetrics(size, width);
    // Without usable metrics no row can be worked out, so every card counts as inside the band.
    if (metrics.tileHeight <= 0 || metrics.columns <= 0) return {0, count};
    const auto columns = static_cast<size_t>(metrics.columns);
    const double firstRow = std::floor((top - padY) / metrics.tileHeight);
    const double endRow = std::ceil((bottom - padY) / metrics.tileHeight);
    // The band ends above the first slot. This has to be settled before the cast below, as
    // converting a negative double to size_t is undefined.
    if (endRow <= 0) return {};
    const size_t rows = (count + columns - 1) / columns;
    const auto from = static_cast<size_t>(std::max(firstRow, 0.0));
    const auto to = std::min(static_cast<size_t>(endRow), rows);
    // The band starts below the last row.
    if (to <= from) return {};
    return {from * columns, std::min(to * columns, count)};
}

QRectF cardAreaOf(const QRectF& slot, CardSize size) {
    const double s = deckGridSpacing(size);
    return slot.adjusted(s, s, -s, -s);
}

std::vector<std::string> previewOrder(const std::vector<std::string>& visible,
                                      const std::optional<std::string>& hoveredId,
                                      std::optional<int> hoverIndex) {
    if (!hoveredId || !hoverIndex) return visible;
    const auto it = std::find(visible.begin(), visible.end(), *hoveredId);
    if (it == visible.end()) return visible;
    std::vector<std::string> out = visible;
    // The iterator belongs to `visible`, so its offset is applied to the copy. Removing the card
    // first makes the hover index count the other cards only: [a, b, c, d] with a at index 2
    // becomes [b, c, a, d].
    out.erase(out.begin() + (it - visible.begin()));
    const int at = std::clamp(*hoverIndex, 0, static_cast<int>(out.size()));
    out.insert(out.begin() + at, *hoveredId);
    return out;
}

bool canDropOnDeckCard(const CarriedCard& carried, const std::optional<std::string>& viewedKey,
                       const std::vector<std::string>& visible, bool orderLocked) {
    using graph::CardKind;
    // Decided first and finally: a card from another system is not matched against the visible ids
    // or the lock, which concern this deck's own order.
    if (carried.isForeignParked(viewedKey)) return carried.ref.kind == CardKind::Member;
    // The order lock plays no part for a card from the front.
    if (carried.origin == CardOrigin::Front) {
        return carried.ref.kind == CardKind::Member || carried.ref.kind == CardKind::CustomFront;
    }
    if (carried.ref.kind == CardKind::Member &&
        std::find(visible.begin(), visible.end(), carried.ref.id) != visible.end()) {
        return !orderLocked;
    }
    return false;
}

// With the preview [b, c, a, d], a carried and hover index 2, the target d is found at 3 and
// corrected to 2: the result is 2 before it and 3 after it. That matches previewOrder(), which
// also counts without the carried card.
std::optional<int> arrangeHoverIndex(const std::vector<std::string>& preview,
                                     const std::string& carriedId, const std::string& targetId,
                                     std::optional<int> hoverIndex, bool after) {
    // Over its own gap the carried card yields no new index.
    if (targetId == carriedId) return std::nullopt;
    const auto it = std::find(preview.begin(), preview.end(), targetId);
    if (it == preview.end()) return std::nullopt;
    int a = static_cast<int>(it - preview.begin());
    // The preview already holds the carried card before the target: taking it out moves the
    // target one place up.
    if (hoverIndex && *hoverIndex < a) --a;
    return after ? a + 1 : a;
}

// The exact middle still belongs to the first half: at width 100, x = 50 gives false and 51 gives
// true.
bool pointerIsAfter(CardSize cardSize, QPointF pointer, QSizeF size) {
    return cardSize == CardSize::List ? pointer.y() > size.height() / 2
                                      : pointer.x() > size.width() / 2;
}

// At the top left the shift and the shrinking cancel out, so the corner stays on the carried
// slot's corner and only the size drops by twice the spacing: a slot of 100 × 150 with spacing 4
// gives a gap of 92 × 142.
QRectF arrangeGapRect(const QRectF& carriedSlot, const QRectF& targetSlot, double spacing) {
    const QRectF local = carriedSlot.translated(-targetSlot.topLeft());
    return local.translated(-spacing, -spacing).adjusted(spacing, spacing, -spacing, -spacing);
}

DropVerb foreignVerb(const std::optional<SideDeckItemInfo>& item) {
    // Without item information the verb is the copy one.
    const bool cut = item && item->cut;
    return DropVerb{
        .label = QCoreApplication::translate("DeckGrid", cut ? kMoveHereVerb : kCopyHereVerb),
        .rect = std::nullopt,
        .shape = VerbShape::Fill};
}

// With full [a, x, b, c], visible [a, b, c] and new order [c, a, b], the result is [c, x, a, b]:
// the hidden x stays put. `newVisible` must hold the same ids as `visible`, or ids would be lost
// or doubled.
std::vector<std::string> mergeVisibleOrder(const std::vector<std::string>& full,
                                           const std::vector<std::string>& visible,
                                           const std::vector<std::string>& newVisible) {
    const std::set<std::string> shown(visible.begin(), visible.end());
    std::vector<std::string> out;
    out.reserve(full.size());
    size_t next = 0;
    for (const std::string& id : full) {
        if (shown.contains(id) && next < newVisible.size()) {
            out.push_back(newVisible[next++]);
        } else {
            out.push_back(id);
        }
    }
    return out;
}

// Moving a in [a, b, c] by 5 is clamped to index 2 and gives [b, c, a]; moving c by 1 is clamped
// back to where it is and gives none.
std::optional<std::vector<std::string>> movedBy(const std::vector<std::string>& visible,
                                                const std::string& id, int delta) {
    const auto it = std::find(visible.begin(), visible.end(), id);
    if (it == visible.end() || visible.empty()) return std::nullopt;
    const int d = static_cast<int>(it - visible.begin());
    const int e = std::clamp(d + delta, 0, static_cast<int>(visible.size()) - 1);
    if (e == d) return std::nullopt;
    std::vector<std::string> out = visible;
    out.erase(out.begin() + d);
    out.insert(out.begin() + e, id);
    return out;
}

QString pasteFailureText(PasteResult result, const QString& title) {
    switch (result) {
        case PasteResult::Ok:
            return {};
        case PasteResult::SourceMissing:
            return QCoreApplication::translate("DeckGrid",
                                               "%1 is no longer in the system it was parked from.")
                .arg(title);
        case PasteResult::ReadOnly:
            return QCoreApplication::translate(
                       "DeckGrid", "%1 can't be brought here: this system is read-only.")
                .arg(title);
        // Leaves the switch for the general text below.
        case PasteResult::Failed:
            break;
    }
    return QCoreApplication::translate("DeckGrid", "Could not bring %1 here.").arg(title);
}

SlotMove slotMoveOf(QPointF from, QPointF to, QSizeF size) {
    // Points from the new place back to the old one, so a negative y means the card moves down.
    const QPointF delta = from - to;
    // Both distances are required, so a card that only moves straight up or down slides. For a 200
    // × 100 card going from (400, 0) to (0, 100), 100 > 50 and 400 > 300 hold: it hops, starting
    // min(200, 140) = 140 to the left, at (-140, 100).
    if (std::abs(delta.y()) > size.height() / 2 && std::abs(delta.x()) > 1.5 * size.width()) {
        const double side = std::min(size.width(), 140.0);
        // Down to the next row it comes in from the left, up to the row before from the right.
        return {SlotMove::Kind::Hop, to + QPointF(delta.y() < 0 ? -side : side, 0)};
    }
    // Tested after the hop, so a card that wraps over a long way still hops.
    if (std::hypot(delta.x(), delta.y()) > 800) return {SlotMove::Kind::Land, to};
    return {SlotMove::Kind::Slide, from};
}

double slotMoveProgress(double p) { return table::springCurve(p); }

double slotHopOpacity(double p) {
    // A spring value of 0.275 counts as half covered. The upper clamp holds the opacity at full
    // while the spring overshoots.
    const double covered = std::clamp(table::springCurve(p) / 0.55, 0.0, 1.0);
    return table::cubicEase(0, 0, 0.58, 1, covered);
}

}  // namespace tambrel::deck::ui

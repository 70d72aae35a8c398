#pragma once

// The deck grid's rules as plain functions: where each card slot sits, which carried cards a deck
// card takes and with which verb, the preview order while a card is carried over the grid, and
// the new full order an arrangement gives. The grid widget (deck_grid.h) calls these; they are
// tested without widgets.

#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtCore/QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/preferences/setting_enums.h"
#include "widgets/carried_card.h"
#include "widgets/drop_verb.h"

namespace tambrel::deck::ui {

inline constexpr int64_t kDeckLeaveMs = 90;
inline constexpr int kSlotSlideMs = 260;

// The verbs of deck cards; their words are what the overlay shows.
inline constexpr const char* kArrangeVerb = QT_TRANSLATE_NOOP("DeckGrid", "Arrange");
inline constexpr const char* kUnfrontVerb = QT_TRANSLATE_NOOP("DeckGrid", "Unfront");
inline constexpr const char* kCopyHereVerb = QT_TRANSLATE_NOOP("DeckGrid", "Copy here");
inline constexpr const char* kMoveHereVerb = QT_TRANSLATE_NOOP("DeckGrid", "Move here");

// Space around every card slot: 12 for the editor size, 4 for the others.
[[nodiscard]] double deckGridSpacing(CardSize size);

struct DeckGridLayout {
    // One per card, in display order: the slot (card area plus spacing on every side).
    std::vector<QRectF> cells;
    double height = 0;
};

// The slots of `count` cards in a grid `width` wide.
[[nodiscard]] DeckGridLayout deckGridLayout(CardSize size, double width, size_t count);

// The cards whose slots reach into the band from `top` to `bottom` (grid coordinates) of a grid
// `width` wide: indices first (inclusive) to last (exclusive). Empty for an empty band.
struct DeckGridRange {
    size_t first = 0;
    size_t last = 0;
    [[nodiscard]] bool contains(size_t index) const { return index >= first && index < last; }
    [[nodiscard]] bool empty() const { return last <= first; }
    bool operator==(const DeckGridRange&) const = default;
};
[[nodiscard]] DeckGridRange deckGridRangeIn(CardSize size, double width, size_t count, double top,
                                            double bottom);
// How many places `index` lies outside the range: 0 inside it, 1 right before or after it.
[[nodiscard]] size_t deckGridRangeDistance(const DeckGridRange& range, size_t index);

// The card area of a slot (the slot shrunk by the spacing).
[[nodiscard]] QRectF cardAreaOf(const QRectF& slot, CardSize size);

// The visible ids with the hovered card moved to the hover index (clamped to the number of other
// cards); the visible ids as they are when either is none or the hovered id is not visible.
[[nodiscard]] std::vector<std::string> previewOrder(const std::vector<std::string>& visible,
                                                    const std::optional<std::string>& hoveredId,
                                                    std::optional<int> hoverIndex);

// Whether a deck card takes the carried card: a member parked from another system; a member or
// custom front from the front zone; a visible deck member while the order is not locked.
[[nodiscard]] bool canDropOnDeckCard(const widgets::CarriedCard& carried,
                                     const std::optional<std::string>& viewedKey,
                                     const std::vector<std::string>& visible, bool orderLocked);

// Where a carried deck card would land over a target card: the new hover index. `preview` is the
// current preview order, `hoverIndex` the current hover index, `after` whether the pointer is in
// the target's later half. None when the target is the carried card or not in the preview.
[[nodiscard]] std::optional<int> arrangeHoverIndex(const std::vector<std::string>& preview,
                                                   const std::string& carriedId,
                                                   const std::string& targetId,
                                                   std::optional<int> hoverIndex, bool after);

// Whether the pointer is in the later half of a target of `size`: below the middle for the list
// size, right of it for the others.
[[nodiscard]] bool pointerIsAfter(CardSize cardSize, QPointF pointer, QSizeF size);

// The gap the carried card would fill, in the target slot's own coordinates: the carried card's
// slot moved by minus the spacing both ways and shrunk by the spacing on every side.
[[nodiscard]] QRectF arrangeGapRect(const QRectF& carriedSlot, const QRectF& targetSlot,
                                    double spacing);

// The verb a deck card names for a foreign parked card, a front card, or an arrangement.
struct SideDeckItemInfo {
    QString title;
    bool cut = false;  // a move rather than a copy
};
[[nodiscard]] widgets::DropVerb foreignVerb(const std::optional<SideDeckItemInfo>& item);

// The new full order: members among the visible ones take the next id of the new visible order
// in turn; every other member keeps its place.
[[nodiscard]] std::vector<std::string> mergeVisibleOrder(
    const std::vector<std::string>& full, const std::vector<std::string>& visible,
    const std::vector<std::string>& newVisible);

// The visible order after moving `id` by `delta` places (clamped to the ends); none when the id
// is not visible or would not move.
[[nodiscard]] std::optional<std::vector<std::string>> movedBy(
    const std::vector<std::string>& visible, const std::string& id, int delta);

// The texts shown when a parked card could not be brought into the viewed system.
enum class PasteResult { Ok, SourceMissing, Failed, ReadOnly };
[[nodiscard]] QString pasteFailureText(PasteResult result, const QString& title);

// How a card slot goes from its old place to its new one (top-left corners), for a card of
// `size`: a card that wrapped to another row (moved more than half its height up or down and
// more than one and a half widths sideways) hops in from the side of its new place, at most 140
// pixels away, fading in, instead of flying across the grid; one that moves more than 800
// pixels (after a sort) lands at once; any other slides from where it was.
struct SlotMove {
    enum class Kind { Slide, Hop, Land };
    Kind kind = Kind::Slide;
    QPointF start;  // where the slot starts from
};
[[nodiscard]] SlotMove slotMoveOf(QPointF from, QPointF to, QSizeF size);

// Progress p (0 … 1) of a slot's move to how far it has come: the deck's spring curve, which
// overshoots a little past its new place and settles exactly on it.
[[nodiscard]] double slotMoveProgress(double p);
// The opacity of a hopping slot at progress p: fully there once the spring has covered 55 % of
// the way, eased in on the cubic (0, 0, 0.58, 1) until then; never above 1.
[[nodiscard]] double slotHopOpacity(double p);

}  // namespace tambrel::deck::ui

#pragma once

// The order of the front cards strip: which cards it shows (one per live custom front, one per
// fronting member that is not itself a shown custom front), in what order (the stored front card
// order first, then the rest), which member fills which member slot while an order is being saved
// or changes are staged, and the new order a drop or a one-step move asks for.
// Pure; may run on any thread.

#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/preferences/setting_enums.h"
#include "fronts/staged_front_changes.h"
#include "graph/card_ref.h"
#include "graph/front_event.h"
#include "graph/member.h"

namespace tambrel::deck {

// "m:" + id for a member card, "cf:" + id for a custom front card, none for any other kind.
[[nodiscard]] std::optional<std::string> frontCardId(const graph::CardRef& card);
[[nodiscard]] std::string memberCardId(const std::string& memberId);

// One card of the strip: a member or a custom front.
struct FrontCardEntry {
    std::variant<graph::Member, graph::CustomFront> value;

    [[nodiscard]] const graph::Member* member() const { return std::get_if<graph::Member>(&value); }
    [[nodiscard]] const graph::CustomFront* customFront() const {
        return std::get_if<graph::CustomFront>(&value);
    }
    [[nodiscard]] std::string cardId() const;
    // A member's own id, or the members a custom front holds.
    [[nodiscard]] std::vector<std::string> memberIds() const;
    [[nodiscard]] graph::CardRef cardRef() const;
};

// The member ids of a card order's "m:" entries, prefix removed, in order.
[[nodiscard]] std::vector<std::string> memberIdsOfCardOrder(const std::vector<std::string>& ids);

// `members` with each staged addition ("on" entry naming one of them) moved to just after the
// nearest member before it in the card order that is not itself a staged addition, or to the
// front when there is none; staged additions the card order does not name go to the end.
// Unchanged when nothing staged adds one of them.
[[nodiscard]] std::vector<std::string> stagedMemberOrder(const std::vector<std::string>& members,
                                                         const fronts::StagedFrontChanges& staged,
                                                         const std::vector<std::string>& cardOrder);

struct FrontStripInputs {
    std::vector<graph::Member> members;            // the previewed fronters, in their order
    std::vector<graph::CustomFront> customFronts;  // the live custom fronts
    bool editable = true;
    std::vector<std::string> cardOrder;  // the stored front card order (ignored when not editable)
    fronts::StagedFrontChanges staged;   // ignored when not editable
    // The member order of a card order still being saved, if any.
    std::optional<std::vector<std::string>> pendingMemberOrder;
};

// The strip's entries in shown order. Custom fronts never move out of their slots when members
// are reordered; the member slots are filled from the pending order, else the staged order of
// the members, else the members' own order (the first that names every member card).
[[nodiscard]] std::vector<FrontCardEntry> frontStripEntries(const FrontStripInputs& in);

[[nodiscard]] std::vector<std::string> cardIdsOf(const std::vector<FrontCardEntry>& entries);

// The order after dropping `carriedId` at `insertAt` (the end when none, clamped): the carried id
// leaves its old place and goes in there. None when the card was already shown and nothing moves.
struct DropOrder {
    std::vector<std::string> ids;
    bool wasInFront = false;
};
[[nodiscard]] std::optional<DropOrder> orderAfterDrop(const std::vector<std::string>& shownIds,
                                                      const std::string& carriedId,
                                                      std::optional<size_t> insertAt);

// The order after moving `id` one place (delta -1 or +1); none when it is not shown or would
// leave the ends.
[[nodiscard]] std::optional<std::vector<std::string>> orderAfterStep(
    const std::vector<std::string>& shownIds, const std::string& id, int delta);

// Where a carried card hovering at `p` would go: the laid-out cards' rectangles in shown order
// (the dragged card at its hover place), the dragged card's position among them (none when it is
// not laid out), the current insertion index and the number of other cards. The middle 40 % of
// another card makes it a fuse candidate and keeps the index; its outer parts move the index to
// that side; below or after the last card is the end.
struct StripHover {
    std::optional<size_t> fuseCandidate;  // position in `rects`
    size_t index = 0;
    bool operator==(const StripHover&) const = default;
};
[[nodiscard]] StripHover hoverAt(const std::vector<QRectF>& rects, std::optional<size_t> dragged,
                                 std::optional<size_t> currentIndex, size_t othersCount, QPointF p);

// The shown order while a card is carried over the strip: `others` with the carried id put back
// at the hover index (clamped).
[[nodiscard]] std::vector<std::string> orderWhileCarried(std::vector<std::string> others,
                                                         const std::string& carriedId,
                                                         size_t index);

// The front cards' base width and aspect (width / height) by size. These are the front strip's
// own proportions, not the deck grid's.
struct FrontCardShape {
    double width = 0;
    double aspect = 1;
};
[[nodiscard]] FrontCardShape frontCardShape(CardSize size);
// The card width for a strip `stripWidth` wide (none: unbounded): the base width in one row, or
// as many cards as fit per row sharing the width in the wrapped layout.
[[nodiscard]] double frontCardWidth(CardSize size, std::optional<double> stripWidth,
                                    bool horizontal);
// The card height for a width: width / aspect within 56 (72 for every size but chibi) and the
// window height × 0.65 clamped to 200..720.
[[nodiscard]] double frontCardHeight(CardSize size, double width, double windowHeight);

}  // namespace tambrel::deck

/*
 * Builds carried cards for the deck, front and parked origins, and tells whether a parked one
 * comes from another system.
 */
#include "widgets/carried_card.h"

#include <utility>

namespace tambrel::widgets {

CarriedCard CarriedCard::deckMember(std::string memberId) {
    return CarriedCard{
        .ref = {.system = {}, .kind = graph::CardKind::Member, .id = std::move(memberId)},
        .origin = CardOrigin::Deck,
        .sideDeckItemId = {},
        .sourceSystemKey = {}};
}

CarriedCard CarriedCard::front(graph::CardKind kind, std::string id) {
    return CarriedCard{.ref = {.system = {}, .kind = kind, .id = std::move(id)},
                       .origin = CardOrigin::Front,
                       .sideDeckItemId = {},
                       .sourceSystemKey = {}};
}

CarriedCard CarriedCard::parked(std::string itemId, std::optional<graph::CardRef> itemRef,
                                std::string sourceSystemKey) {
    // Built before the return because the fallback copies itemId, which is moved into
    // sideDeckItemId afterwards. For an item "s1" without a reference both ids are "s1".
    graph::CardRef ref =
        itemRef ? std::move(*itemRef)
                : graph::CardRef{.system = {}, .kind = graph::CardKind::Member, .id = itemId};
    return CarriedCard{.ref = std::move(ref),
                       .origin = CardOrigin::Parked,
                       .sideDeckItemId = std::move(itemId),
                       .sourceSystemKey = std::move(sourceSystemKey)};
}

// With no system on view a parked card is foreign whatever its key; cards of other origins never
// are.
bool CarriedCard::isForeignParked(const std::optional<std::string>& viewedKey) const {
    return origin == CardOrigin::Parked && (!viewedKey || *viewedKey != sourceSystemKey);
}

}  // namespace tambrel::widgets

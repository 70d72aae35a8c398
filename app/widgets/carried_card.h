#pragma once

#include <QtCore/QString>
#include <QtGui/QColor>
#include <functional>
#include <optional>
#include <string>

#include "graph/card_ref.h"

namespace tambrel::widgets {

// Where a carried card was picked up. A plain card link that is none of the others counts as
// Other.
enum class CardOrigin { Deck, Front, Other, Parked };

// What a drag carries: a card, or a table container.
enum class CarryKind { Card, Container };

// A card as a drag carries it: its link, where it came from and, for a card taken from the side
// deck, the side deck item's id and the address key of the system it was parked from.
struct CarriedCard {
    graph::CardRef ref;
    CardOrigin origin = CardOrigin::Other;
    std::string sideDeckItemId;
    std::string sourceSystemKey;

    bool operator==(const CarriedCard&) const = default;

    // A deck card of a member: kind member, that id, no system, origin deck.
    [[nodiscard]] static CarriedCard deckMember(std::string memberId);
    // A card of the front zone.
    [[nodiscard]] static CarriedCard front(graph::CardKind kind, std::string id);
    // A card taken from the side deck: its reference (or kind member and the item id when the
    // item refers to nothing), origin parked, the item id and its source system key.
    [[nodiscard]] static CarriedCard parked(std::string itemId,
                                            std::optional<graph::CardRef> itemRef,
                                            std::string sourceSystemKey);

    // Parked from a system other than the one with `viewedKey` (none: no system on view).
    [[nodiscard]] bool isForeignParked(const std::optional<std::string>& viewedKey) const;
};

// What the park pocket and the side deck may do with a carried thing: its kind, a label and
// optional icon and colour for the feedback, and the park action (none: it cannot be parked).
struct CardAction {
    CarryKind kind = CarryKind::Card;
    QString label;
    QString iconName;
    std::optional<QColor> color = std::nullopt;
    std::function<void()> park;

    [[nodiscard]] bool canPark() const { return static_cast<bool>(park); }
};

// One drag's cargo, as the drop-zone layer holds it: the card (or, for a container, the
// container's id in `containerId` and its table's key in `containerTable`) and the action the
// pocket offers.
struct Carried {
    CarryKind kind = CarryKind::Card;
    CarriedCard card;
    std::string containerId;
    // For a container: the key of the table it belongs to, so it lands on no other table.
    std::string containerTable = {};
    std::optional<CardAction> action = std::nullopt;
};

}  // namespace tambrel::widgets

#pragma once

// Rank strings: the custom position of a member card, stored in the member node's "deckRank"
// property. A rank is a non-empty text over the 62 characters 0-9, A-Z, a-z (ascending in code
// order, so plain text comparison is digit order) whose last character is not '0'. Between any
// two ranks a < b there is always another, so moving one card rewrites one property of one node;
// ranks synced from two devices may collide or cross, and the next move then rewrites them all.

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/state/state_container.h"
#include "systems/sync_notifier.h"

namespace tambrel::deck {

inline constexpr std::string_view kRankAlphabet =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// The undo label of every rank write.
inline constexpr const char* kArrangeDeckLabel = "arrange deck";

// Non-empty, every character in the alphabet, last character not '0'.
[[nodiscard]] bool isValidRank(std::string_view rank);

// Throws ArgumentError "not a valid rank" naming `argument` when a rank is given and invalid.
void checkRank(const std::optional<std::string>& rank, std::string_view argument);

// A rank strictly between a and b; none stands for the open end. Throws ArgumentError for an
// invalid rank ("not a valid rank", naming "a" or "b") and for a pair not in ascending order
// (equal ranks included).
[[nodiscard]] std::string rankBetween(const std::optional<std::string>& a,
                                      const std::optional<std::string>& b);

// The bisection step behind rankBetween; trusts its inputs (a may be empty, b none).
[[nodiscard]] std::string midRank(std::string_view a, std::optional<std::string_view> b);

// n ascending valid ranks spread over the whole range. Throws ArgumentError "must not be
// negative" on "n" for n < 0.
[[nodiscard]] std::vector<std::string> evenlySpacedRanks(int n);

// The rank writes one move of `movedId` needs, given each card's stored rank in the new order
// (none when it has none; an invalid one counts as none). A single write when every other card's
// rank is valid and strictly ascending (none when the moved card already sits between its
// neighbours), else a rebalance of every card whose rank differs from its evenly spaced one.
struct RankPlan {
    bool rebalance = false;
    // (index into the order, new rank), in order.
    std::vector<std::pair<size_t, std::string>> writes;
};
[[nodiscard]] RankPlan planDeckRanks(const std::vector<std::optional<std::string>>& ranks,
                                     size_t movedIndex);

// Writes the ranks after `movedId` was dropped at its place in `fullOrder` (every card of the
// deck, new order), in the scope's system, as one undoable "arrange deck" step saved once. Ids
// that are not live member nodes are left out. Answers true when a rebalance was written; false
// for a single write, no write, no store, or a moved id that is no member.
QCoro::Task<bool> applyDeckRanks(systems::SyncScope scope, std::string movedId,
                                 std::vector<std::string> fullOrder);

// "card_custom_order_" + the address key.
[[nodiscard]] std::string customOrderKey(std::string_view addressKey);

// Empties the legacy custom order list after a rebalance, for the system of `addressKey` (none:
// the unscoped key is removed). While the global list exists, the system's key holds "[]" so the
// fall-back to it no longer applies to that system. When that system is the active one, the
// container's custom order is rebuilt so a load still in flight is dropped.
QCoro::Task<void> clearLegacyCustomOrder(state::Container& container,
                                         std::optional<std::string> addressKey);

}  // namespace tambrel::deck

/*
 * Keeps a hand-arranged card order as text ranks compared as plain strings, so moving a card can
 * mean rewriting that card alone. applyDeckRanks reads the member cards in their new order,
 * planDeckRanks chooses between no write, one write and an even respacing, and the writes run as
 * one undoable step. New ranks come from rankBetween, which checks its bounds before midRank
 * computes a text between them. clearLegacyCustomOrder works apart from this, on an order held in
 * preferences.
 */
#include "deck/card_rank.h"

#include <map>
#include <unordered_set>

#include "core/preferences/preference_notifier.h"
#include "graph/graph_node.h"
#include "graph/in_memory_graph_store.h"
#include "graph/json_value.h"
#include "history/undo_recording.h"
#include "members/member_order.h"

namespace tambrel::deck {

using graph::GraphNode;
using graph::NodeType;

namespace {

constexpr int kBase = static_cast<int>(kRankAlphabet.size());

// The digit value of a rank character; -1 outside the alphabet.
int digitOf(char c) {
    // Values follow ASCII order (digits, capitals, small letters: 0 to 61), so comparing ranks as
    // strings agrees with comparing their digits. kRankAlphabet has to keep the same order, since
    // digitChar is the inverse.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    if (c >= 'a' && c <= 'z') return c - 'a' + 36;
    return -1;
}

char digitChar(int d) { return kRankAlphabet[static_cast<size_t>(d)]; }

// Appends count ranks in ascending order by placing one in the middle and recursing into both
// halves, which keeps them short. Three ranks in the open range come out as "G", "V", "l".
void fillRanks(std::vector<std::string>& out, const std::optional<std::string>& lo,
               const std::optional<std::string>& hi, int count) {
    if (count == 0) return;
    std::string mid = rankBetween(lo, hi);
    const int below = (count - 1) / 2;
    fillRanks(out, lo, mid, below);
    out.push_back(mid);
    fillRanks(out, mid, hi, count - 1 - below);
}

}  // namespace

bool isValidRank(std::string_view rank) {
    // A trailing '0' is refused because no rank would fit between "A" and "A0".
    if (rank.empty() || rank.back() == '0') return false;
    for (char c : rank) {
        if (digitOf(c) < 0) return false;
    }
    return true;
}

void checkRank(const std::optional<std::string>& rank, std::string_view argument) {
    if (!rank || isValidRank(*rank)) return;
    throw ArgumentError("Invalid argument (" + std::string(argument) + "): not a valid rank: \"" +
                        *rank + "\"");
}

std::string rankBetween(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    checkRank(a, "a");
    checkRank(b, "b");
    if (!a || !b || *a < *b) {
        const std::optional<std::string_view> upper =
            b ? std::optional<std::string_view>(*b) : std::nullopt;
        return midRank(a ? std::string_view(*a) : std::string_view(), upper);
    }
    throw ArgumentError("rankBetween needs a < b, got \"" + *a + "\" and \"" + *b + "\"");
}

// Returns a text strictly between the bounds; an empty a is the open lower end. It expects valid
// ranks with a < b and does not check them itself, as rankBetween does.
std::string midRank(std::string_view a, std::optional<std::string_view> b) {
    // An empty upper bound cannot come from valid ascending inputs; it reads as the open end so
    // the recursion always ends.
    if (b && b->empty()) b.reset();
    if (b) {
        // The shared prefix is kept and the rest solved on its own, with a padded by zeros: "A"
        // and "A1" share "A", then "" and "1" give "0V", so the result is "A0V".
        size_t j = 0;
        while (j < b->size()) {
            const char ca = j < a.size() ? a[j] : '0';
            if (ca != (*b)[j]) break;
            ++j;
        }
        if (j > 0) {
            const std::string_view restA = a.size() > j ? a.substr(j) : std::string_view();
            return std::string(b->substr(0, j)) + midRank(restA, b->substr(j));
        }
    }
    const int dA = a.empty() ? 0 : digitOf(a[0]);
    const int dB = b ? digitOf((*b)[0]) : kBase;
    // Rounding up still lands strictly between the two digits, so the new digit is never 0. The
    // fully open range gives (0 + 62 + 1) / 2 = 31, which is "V".
    if (dB - dA > 1) return std::string(1, digitChar((dA + dB + 1) / 2));
    // The first digits are neighbours here. The first digit of b alone is above a and, as a proper
    // prefix, below b: "A" and "BV" give "B".
    if (b && b->size() > 1) return std::string(1, (*b)[0]);
    const std::string_view restA = a.empty() ? std::string_view() : a.substr(1);
    // Keeps the digit of a and goes past the rest of a with no upper limit: "A" and "B" give "AV".
    return std::string(1, digitChar(dA)) + midRank(restA, std::nullopt);
}

std::vector<std::string> evenlySpacedRanks(int n) {
    if (n < 0)
        throw ArgumentError("Invalid argument (n): must not be negative: " + std::to_string(n));
    std::vector<std::string> out;
    out.reserve(static_cast<size_t>(n));
    fillRanks(out, std::nullopt, std::nullopt, n);
    return out;
}

RankPlan planDeckRanks(const std::vector<std::optional<std::string>>& stored, size_t movedIndex) {
    RankPlan plan;
    if (movedIndex >= stored.size()) return plan;
    std::vector<std::optional<std::string>> ranks;
    ranks.reserve(stored.size());
    for (const auto& rank : stored) {
        ranks.push_back(rank && isValidRank(*rank) ? rank : std::nullopt);
    }
    bool sorted = true;
    const std::string* previous = nullptr;
    for (size_t i = 0; i < ranks.size() && sorted; ++i) {
        // The moved card is left out, as its old rank may well be out of place. A missing, invalid
        // or repeated rank on another card forces a rebalance.
        if (i == movedIndex) continue;
        if (!ranks[i] || (previous && !(*previous < *ranks[i]))) sorted = false;
        previous = ranks[i] ? &*ranks[i] : nullptr;
    }
    if (sorted) {
        const std::optional<std::string> prev =
            movedIndex > 0 ? ranks[movedIndex - 1] : std::nullopt;
        const std::optional<std::string> next =
            movedIndex + 1 < ranks.size() ? ranks[movedIndex + 1] : std::nullopt;
        const std::optional<std::string>& cur = ranks[movedIndex];
        const bool misplaced = !cur || (prev && !(*prev < *cur)) || (next && !(*cur < *next));
        // The neighbours are known to ascend here, so rankBetween accepts them. With "G", "l", "V"
        // and index 1 moved, only that card is written, as "O".
        if (misplaced) plan.writes.emplace_back(movedIndex, rankBetween(prev, next));
        return plan;
    }
    // A stored text that is not a valid rank differs from its evenly spaced one and is rewritten.
    plan.rebalance = true;
    const std::vector<std::string> spaced = evenlySpacedRanks(static_cast<int>(stored.size()));
    for (size_t i = 0; i < stored.size(); ++i) {
        if (stored[i] != spaced[i]) plan.writes.emplace_back(i, spaced[i]);
    }
    return plan;
}

// Returns true only when the deck was respaced. A single new rank, no active store, a moved card
// that is not among the members found, or nothing to write gives false.
QCoro::Task<bool> applyDeckRanks(systems::SyncScope scope, std::string movedId,
                                 std::vector<std::string> fullOrder) {
    const systems::StoreRef store = scope.activeStore();
    if (!store) co_return false;

    // The cards in the new order, each once, members only. Each drop reads the store afresh.
    std::vector<GraphNode> cards;
    std::unordered_set<std::string> seen;
    for (const std::string& id : fullOrder) {
        if (!seen.insert(id).second) continue;
        auto reading = graph::nodeByIdAsync(*store, id);
        std::optional<GraphNode> node = co_await std::move(reading);
        if (node && node->type == NodeType::Member) cards.push_back(std::move(*node));
    }
    size_t movedIndex = cards.size();
    for (size_t i = 0; i < cards.size(); ++i) {
        if (cards[i].id == movedId) movedIndex = i;
    }
    if (movedIndex == cards.size()) co_return false;

    std::vector<std::optional<std::string>> stored;
    stored.reserve(cards.size());
    for (const GraphNode& card : cards) {
        const auto rank = graph::textAt(card.properties.json(), "deckRank");
        stored.push_back(rank ? std::optional<std::string>(*rank) : std::nullopt);
    }
    const RankPlan plan = planDeckRanks(stored, movedIndex);
    if (plan.writes.empty()) co_return false;

    // The lambda refers to this coroutine's locals, so its run has to be awaited before the
    // function returns. The nodes are all updated first and then saved once.
    auto step = [&]() -> QCoro::Task<void> {
        for (const auto& [index, rank] : plan.writes) {
            Json props = cards[index].properties.copy();
            graph::setKey(props, "deckRank", rank);
            store->upsertNode(GraphNode(cards[index].id, NodeType::Member, std::move(props)));
        }
        auto saving = scope.saveStore(store);
        co_await std::move(saving);
    };
    auto running = history::runUndoable<void>(step, kArrangeDeckLabel, scope);
    co_await std::move(running);
    co_return plan.rebalance;
}

std::string customOrderKey(std::string_view addressKey) {
    return "card_custom_order_" + std::string(addressKey);
}

QCoro::Task<void> clearLegacyCustomOrder(state::Container& container,
                                         std::optional<std::string> addressKey) {
    PreferenceStore* prefs = container.read(preferenceStoreProvider);
    if (!addressKey) {
        auto removing = prefs->remove("card_custom_order");
        co_await std::move(removing);
    } else if (prefs->contains("card_custom_order")) {
        // While the shared key exists, the address gets an explicit empty list instead of losing
        // its key, and the shared value is left in place.
        auto writing = prefs->setString(customOrderKey(*addressKey), "[]");
        co_await std::move(writing);
    } else {
        auto removing = prefs->remove(customOrderKey(*addressKey));
        co_await std::move(removing);
    }
    // Rebuilding drops a load still in flight and starts from the empty list.
    if (container.read(activeAddressKeyProvider) == addressKey) {
        container.invalidate(members::customOrderProvider);
    }
}

}  // namespace tambrel::deck

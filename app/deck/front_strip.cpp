/*
 * Works out card order, hover target and card size for the front strip from plain arguments,
 * keeping no state between calls. frontStripEntries makes two separate decisions: it sorts the
 * cards by the stored order, then refills the member slots from a member order. During a drag,
 * hoverAt yields an index that counts the cards without the carried one. orderWhileCarried and
 * orderAfterDrop expect an index counted the same way, since both remove the carried id before
 * they insert it.
 */
#include "deck/front_strip.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace tambrel::deck {

namespace {

// The prefixes keep a member and a custom front with the same raw id apart. Neither prefix begins
// with the other, so a starts_with test for one cannot match the other.
constexpr std::string_view kMemberPrefix = "m:";
constexpr std::string_view kCustomFrontPrefix = "cf:";

bool holds(const std::vector<std::string>& list, const std::string& id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

}  // namespace

std::optional<std::string> frontCardId(const graph::CardRef& card) {
    switch (card.kind) {
        case graph::CardKind::Member:
            return std::string(kMemberPrefix) + card.id;
        case graph::CardKind::CustomFront:
            return std::string(kCustomFrontPrefix) + card.id;
        default:
            return std::nullopt;
    }
}

std::string memberCardId(const std::string& memberId) {
    return std::string(kMemberPrefix) + memberId;
}

// The variant has two alternatives, so when member() is null, customFront() is set and is
// dereferenced without a check; memberIds and cardRef rely on this too.
std::string FrontCardEntry::cardId() const {
    if (const auto* m = member()) return memberCardId(m->id);
    return std::string(kCustomFrontPrefix) + customFront()->id;
}

std::vector<std::string> FrontCardEntry::memberIds() const {
    if (const auto* m = member()) return {m->id};
    return customFront()->memberIds;
}

graph::CardRef FrontCardEntry::cardRef() const {
    graph::CardRef ref;
    if (const auto* m = member()) {
        ref.kind = graph::CardKind::Member;
        ref.id = m->id;
    } else {
        ref.kind = graph::CardKind::CustomFront;
        ref.id = customFront()->id;
    }
    return ref;
}

std::vector<std::string> memberIdsOfCardOrder(const std::vector<std::string>& ids) {
    std::vector<std::string> out;
    for (const std::string& id : ids) {
        if (id.starts_with(kMemberPrefix)) out.push_back(id.substr(kMemberPrefix.size()));
    }
    return out;
}

std::vector<std::string> stagedMemberOrder(const std::vector<std::string>& members,
                                           const fronts::StagedFrontChanges& staged,
                                           const std::vector<std::string>& cardOrder) {
    std::vector<std::string> additions;
    std::vector<std::string> kept;
    for (const std::string& id : members) {
        // An id staged off and an id not staged at all both differ from true, so both stay among
        // the kept ones.
        if (staged.find(id) == std::optional<bool>(true)) {
            additions.push_back(id);
        } else {
            kept.push_back(id);
        }
    }
    if (additions.empty()) return members;
    const std::vector<std::string> cardMembers = memberIdsOfCardOrder(cardOrder);
    // Walks the card order forwards so that an addition already placed can anchor the next one.
    // With members a, b, n, o, both n and o staged on, and card order a, n, o, b, first n goes in
    // after a, then o finds n, giving a, n, o, b.
    for (size_t i = 0; i < cardMembers.size(); ++i) {
        if (!holds(additions, cardMembers[i]) || holds(kept, cardMembers[i])) continue;
        auto at = kept.begin();
        // Searches backwards from i - 1. The test sees j before the decrement, so the body never
        // runs with a wrapped index; with i = 0 it does not run and the insertion stays at the
        // front.
        for (size_t j = i; j-- > 0;) {
            const auto found = std::find(kept.begin(), kept.end(), cardMembers[j]);
            if (found != kept.end()) {
                at = found + 1;
                break;
            }
        }
        kept.insert(at, cardMembers[i]);
    }
    for (const std::string& id : additions) {
        if (!holds(kept, id)) kept.push_back(id);
    }
    return kept;
}

std::vector<FrontCardEntry> frontStripEntries(const FrontStripInputs& in) {
    std::set<std::string> customFrontIds;
    for (const auto& cf : in.customFronts) customFrontIds.insert(cf.id);

    std::vector<FrontCardEntry> entries;
    for (const auto& cf : in.customFronts) entries.push_back({cf});
    for (const auto& m : in.members) {
        if (!customFrontIds.contains(m.id)) entries.push_back({m});
    }

    if (in.editable && !in.cardOrder.empty()) {
        std::map<std::string, size_t> rank;
        // try_emplace keeps the first place of an id listed twice. Cards not listed rank as
        // cardOrder.size(), behind the listed ones, and the stable sort keeps their earlier order,
        // custom fronts before members.
        for (size_t i = 0; i < in.cardOrder.size(); ++i) rank.try_emplace(in.cardOrder[i], i);
        const auto rankOf = [&](const FrontCardEntry& e) {
            const auto found = rank.find(e.cardId());
            return found == rank.end() ? in.cardOrder.size() : found->second;
        };
        std::stable_sort(entries.begin(), entries.end(),
                         [&](const FrontCardEntry& x, const FrontCardEntry& y) {
                             return rankOf(x) < rankOf(y);
                         });
    }

    // Which member fills which member slot.
    std::map<std::string, graph::Member> byId;
    std::vector<size_t> memberSlots;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (const auto* m = entries[i].member()) {
            byId.emplace(m->id, *m);
            memberSlots.push_back(i);
        }
    }
    // Drops repeats and ids without a member card, so comparing sizes below is enough to tell
    // whether a list covers the slots.
    const auto fitting = [&](const std::vector<std::string>& list) {
        std::vector<std::string> out;
        for (const std::string& id : list) {
            if (byId.contains(id) && !holds(out, id)) out.push_back(id);
        }
        return out;
    };
    std::vector<std::string> inputIds;
    for (const auto& m : in.members) inputIds.push_back(m.id);
    std::vector<std::vector<std::string>> candidates;
    if (in.pendingMemberOrder) candidates.push_back(*in.pendingMemberOrder);
    if (in.editable) candidates.push_back(stagedMemberOrder(inputIds, in.staged, in.cardOrder));
    candidates.push_back(inputIds);
    for (const auto& candidate : candidates) {
        const std::vector<std::string> order = fitting(candidate);
        // A shorter list would leave a slot unfilled, so the next candidate is tried. If a member
        // id occurs twice in the input, no list reaches the slot count and the sorted entries
        // stay.
        if (order.size() != memberSlots.size()) continue;
        // byId holds copies, so overwriting one slot does not lose a member that a later slot
        // needs.
        for (size_t k = 0; k < memberSlots.size(); ++k)
            entries[memberSlots[k]] = {byId.at(order[k])};
        break;
    }
    return entries;
}

std::vector<std::string> cardIdsOf(const std::vector<FrontCardEntry>& entries) {
    std::vector<std::string> ids;
    ids.reserve(entries.size());
    for (const auto& e : entries) ids.push_back(e.cardId());
    return ids;
}

std::optional<DropOrder> orderAfterDrop(const std::vector<std::string>& shownIds,
                                        const std::string& carriedId,
                                        std::optional<size_t> insertAt) {
    DropOrder out;
    out.ids = shownIds;
    out.wasInFront = holds(shownIds, carriedId);
    // Removing first makes insertAt an index among the other cards: m:b dropped at 1 in m:a, m:b,
    // m:c rebuilds the same list, which counts as no move.
    std::erase(out.ids, carriedId);
    const size_t at = std::min(insertAt.value_or(out.ids.size()), out.ids.size());
    out.ids.insert(out.ids.begin() + static_cast<std::ptrdiff_t>(at), carriedId);
    if (out.wasInFront && out.ids == shownIds) return std::nullopt;
    return out;
}

std::optional<std::vector<std::string>> orderAfterStep(const std::vector<std::string>& shownIds,
                                                       const std::string& id, int delta) {
    const auto found = std::find(shownIds.begin(), shownIds.end(), id);
    if (found == shownIds.end() || shownIds.empty()) return std::nullopt;
    const auto from = static_cast<long>(found - shownIds.begin());
    // The signed type lets from + delta fall below zero before the clamp. At either end the
    // clamped place equals from and gives none.
    const long to = std::clamp(from + delta, 0L, static_cast<long>(shownIds.size()) - 1);
    if (to == from) return std::nullopt;
    std::vector<std::string> out = shownIds;
    // Erasing before inserting works in both directions: moving a in a, b, c by +1 leaves b, c,
    // and inserting at 1 gives b, a, c.
    out.erase(out.begin() + from);
    out.insert(out.begin() + to, id);
    return out;
}

StripHover hoverAt(const std::vector<QRectF>& rects, std::optional<size_t> dragged,
                   std::optional<size_t> currentIndex, size_t othersCount, QPointF p) {
    StripHover out{.fuseCandidate = std::nullopt, .index = currentIndex.value_or(othersCount)};
    const auto inside = [&](const QRectF& r) {
        // Right and bottom edges are excluded, so a point on the border of two touching cards
        // belongs to one of them.
        return p.x() >= r.left() && p.x() < r.right() && p.y() >= r.top() && p.y() < r.bottom();
    };
    for (size_t j = 0; j < rects.size(); ++j) {
        const QRectF& r = rects[j];
        if (!inside(r)) continue;
        if (dragged == j) return out;
        const double f = r.width() > 0 ? (p.x() - r.left()) / r.width() : 0;
        if (f > 0.3 && f < 0.7) {
            out.fuseCandidate = j;
            return out;
        }
        // rects includes the dragged card but the index does not, so cards behind it count one
        // less. With current 0, the left part of card 1 gives 1 - 1 + 0 = 0 and its right part 1.
        // The subtraction happens only when j is at least 1, so it cannot wrap.
        const size_t current = currentIndex.value_or(rects.size());
        out.index = j - (current < j ? 1 : 0) + (f >= 0.5 ? 1 : 0);
        return out;
    }
    if (rects.empty()) {
        out.index = othersCount;
        return out;
    }
    const QRectF& last = rects.back();
    // A point in a gap between cards fails this test and keeps the starting index.
    if (p.y() >= last.bottom() || (p.y() >= last.top() && p.x() >= last.right())) {
        out.index = othersCount;
    }
    return out;
}

std::vector<std::string> orderWhileCarried(std::vector<std::string> others,
                                           const std::string& carriedId, size_t index) {
    std::erase(others, carriedId);
    const size_t at = std::min(index, others.size());
    others.insert(others.begin() + static_cast<std::ptrdiff_t>(at), carriedId);
    return others;
}

FrontCardShape frontCardShape(CardSize size) {
    switch (size) {
        case CardSize::Chibi:
            return {64, 1};
        case CardSize::TinyRow:
            return {220, 3.2};
        case CardSize::Row:
            return {280, 2.6};
        case CardSize::List:
            return {456, 6};
        case CardSize::Square:
            return {140, 1};
        case CardSize::Portrait:
            return {160, 0.5625};
        case CardSize::PortraitLarge:
            return {220, 0.5625};
        case CardSize::Editor:
            return {640, 0.62};
    }
    return {140, 1};
}

double frontCardWidth(CardSize size, std::optional<double> stripWidth, bool horizontal) {
    constexpr double kGap = 8;
    constexpr double kInset = 24;
    const double base = frontCardShape(size).width;
    if (horizontal || !stripWidth) return base;
    const double w = *stripWidth - kInset;
    // Rounding up makes the cards shrink to the base width or less instead of stretching. A 500
    // wide strip of Square cards has w = 476, 484 / 148 rounds up to 4, and each card is (476 -
    // 24) / 4 = 113 wide.
    const double n = std::max(1.0, std::ceil((w + kGap) / (base + kGap)));
    return (w - kGap * (n - 1)) / n;
}

double frontCardHeight(CardSize size, double width, double windowHeight) {
    // The lower limit of 200 keeps maxHeight above 56 and 72, as std::clamp needs its low bound
    // not to exceed the high one.
    const double maxHeight = std::clamp(windowHeight * 0.65, 200.0, 720.0);
    double h = std::clamp(width / frontCardShape(size).aspect, 56.0, maxHeight);
    if (size != CardSize::Chibi) h = std::clamp(h, 72.0, maxHeight);
    return h;
}

}  // namespace tambrel::deck

/*
 * Decides what dropping one front card on another does, and when a hovering card is ready for it.
 * Planning turns both cards into member ids, joins them without repeats, then looks for a saved
 * custom front with that set before proposing a new one. Arming is a small state machine in which
 * a candidate is first pending, with a timer running, and then armed.
 */
#include "deck/fuse_rules.h"

#include <algorithm>
#include <set>

#include "fronts/front_service.h"

namespace tambrel::deck {

namespace {

bool holds(const std::vector<std::string>& list, const std::string& id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

}  // namespace

std::vector<std::string> cardMemberIds(const graph::CardRef& card,
                                       const std::vector<graph::CustomFront>& customFronts) {
    switch (card.kind) {
        case graph::CardKind::Member:
            return {card.id};
        case graph::CardKind::CustomFront: {
            const auto found =
                std::find_if(customFronts.begin(), customFronts.end(),
                             [&](const graph::CustomFront& cf) { return cf.id == card.id; });
            return found == customFronts.end() ? std::vector<std::string>() : found->memberIds;
        }
        default:
            return {};
    }
}

bool hasSameMemberSet(const graph::CustomFront& customFront, const std::vector<std::string>& ids) {
    // Compared as sets of distinct ids: a record that lists a member twice must not stand in for
    // a set with another member in its place.
    return fronts::sameMemberSet(customFront.memberIds, ids);
}

// Repeats inside either list are dropped as well, the first occurrence keeping its place: b, a
// joined with a, c gives b, a, c.
std::vector<std::string> fusedMemberIds(const std::vector<std::string>& targetIds,
                                        const std::vector<std::string>& carriedIds) {
    std::vector<std::string> out;
    for (const auto* list : {&targetIds, &carriedIds}) {
        for (const std::string& id : *list) {
            if (!holds(out, id)) out.push_back(id);
        }
    }
    return out;
}

// Members are compared by id and in order, so two plans with the same people in another order
// differ, while a changed name makes no difference.
bool FuseIntoNew::operator==(const FuseIntoNew& o) const {
    return std::equal(members.begin(), members.end(), o.members.begin(), o.members.end(),
                      [](const graph::Member& x, const graph::Member& y) { return x.id == y.id; });
}

FusePlan planFuse(const FrontCardEntry& target, const graph::CardRef& carried,
                  graph::MemberRange members,
                  const std::vector<graph::CustomFront>& customFronts) {
    const std::vector<std::string> fused =
        fusedMemberIds(target.memberIds(), cardMemberIds(carried, customFronts));
    if (fused.size() < 2) return FuseNothing{};
    // Runs before the members are looked up, so a saved set is found even if some of its members
    // are absent from `members`. The first match wins.
    for (const auto& cf : customFronts) {
        if (hasSameMemberSet(cf, fused)) return FuseIntoExisting{cf.id};
    }
    FuseIntoNew plan;
    for (const std::string& id : fused) {
        const auto found = std::find_if(members.begin(), members.end(),
                                        [&](const graph::Member& m) { return m.id == id; });
        if (found != members.end()) plan.members.push_back(*found);
    }
    // Counted again because ids without a loaded member were skipped: a and an unknown id make two
    // ids but only one member.
    if (plan.members.size() < 2) return FuseNothing{};
    return plan;
}

FuseArming::FuseArming(Clock& clock, std::function<void()> onChange)
    : m_clock(&clock), m_onChange(std::move(onChange)) {}

// The timer callback captures this object, so it must not outlive it.
FuseArming::~FuseArming() { cancelTimer(); }

void FuseArming::cancelTimer() {
    if (m_timer) m_clock->cancelTimer(*m_timer);
    m_timer.reset();
}

bool FuseArming::hover(const std::optional<std::string>& candidate) {
    if (!candidate) {
        clear();
        return false;
    }
    if (m_armed == candidate) return true;
    // Repeated hovers over the same card leave the running timer alone; restarting it here would
    // keep a moving pointer from ever arming.
    if (m_pending == candidate) return false;
    cancelTimer();
    const bool wasArmed = m_armed.has_value();
    m_armed.reset();
    m_pending = candidate;
    m_timer = m_clock->startTimer(kFuseArmDelayMs, [this, id = *candidate] {
        // The timer has fired, so its id is forgotten before anything could try to cancel it.
        m_timer.reset();
        if (m_pending != id) return;
        m_pending.reset();
        m_armed = id;
        if (m_onChange) m_onChange();
    });
    // Called once the new candidate is in place, so a listener reading the state sees the old
    // target gone and the new one pending.
    if (wasArmed && m_onChange) m_onChange();
    return false;
}

void FuseArming::clear() {
    cancelTimer();
    m_pending.reset();
    if (m_armed) {
        m_armed.reset();
        if (m_onChange) m_onChange();
    }
}

}  // namespace tambrel::deck

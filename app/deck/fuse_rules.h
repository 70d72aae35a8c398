#pragma once

// Fusing front cards: resting a carried card on the middle of another front card for a while
// arms a fuse; dropping it then fronts the custom front holding exactly both cards' members, or
// asks for a new one. The plan is pure; the arming runs on a clock, UI thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/clock.h"
#include "deck/front_strip.h"
#include "graph/card_ref.h"
#include "graph/front_event.h"
#include "graph/member_list.h"
#include "graph/member.h"

namespace tambrel::deck {

// How long a carried card rests on another before the fuse is armed.
inline constexpr int64_t kFuseArmDelayMs = 450;

// The members behind a carried card: a member's own id; a custom front's members (the first
// custom front with that id; none when it is unknown); nothing for any other kind.
[[nodiscard]] std::vector<std::string> cardMemberIds(
    const graph::CardRef& card, const std::vector<graph::CustomFront>& customFronts);

// Whether the custom front holds exactly the members of `ids`, repeats ignored on both sides.
[[nodiscard]] bool hasSameMemberSet(const graph::CustomFront& customFront,
                                    const std::vector<std::string>& ids);

// The target's ids followed by each carried id that is not among them.
[[nodiscard]] std::vector<std::string> fusedMemberIds(const std::vector<std::string>& targetIds,
                                                      const std::vector<std::string>& carriedIds);

// What a fuse drop does.
struct FuseNothing {
    bool operator==(const FuseNothing&) const = default;
};
// Front this existing custom front alone.
struct FuseIntoExisting {
    std::string customFrontId;
    bool operator==(const FuseIntoExisting&) const = default;
};
// Ask for a new custom front of these members (fuse order, at least two).
struct FuseIntoNew {
    std::vector<graph::Member> members;
    bool operator==(const FuseIntoNew& o) const;
};
using FusePlan = std::variant<FuseNothing, FuseIntoExisting, FuseIntoNew>;

[[nodiscard]] FusePlan planFuse(const FrontCardEntry& target, const graph::CardRef& carried,
                                graph::MemberRange members,
                                const std::vector<graph::CustomFront>& customFronts);

// The fuse target of a drag over the strip: none, pending (the card is resting on a candidate
// and the timer runs) or armed. Moving to another candidate starts over; moving off every
// candidate clears it. `onChange` runs when the armed target appears or goes.
class FuseArming {
public:
    explicit FuseArming(Clock& clock, std::function<void()> onChange = {});
    ~FuseArming();
    FuseArming(const FuseArming&) = delete;
    FuseArming& operator=(const FuseArming&) = delete;

    // The card under the carried one (its front card id), or none. Returns whether it is armed.
    bool hover(const std::optional<std::string>& candidate);
    // Drag left or dropped.
    void clear();

    [[nodiscard]] const std::optional<std::string>& pending() const { return m_pending; }
    [[nodiscard]] const std::optional<std::string>& armed() const { return m_armed; }

private:
    void cancelTimer();

    Clock* m_clock;
    std::function<void()> m_onChange;
    std::optional<std::string> m_pending;
    std::optional<std::string> m_armed;
    std::optional<Clock::TimerId> m_timer;
};

}  // namespace tambrel::deck

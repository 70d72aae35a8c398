#pragma once

#include <qcoro/qcorotask.h>

#include <string_view>

#include "core/state/state_container.h"

namespace tambrel::onboarding {

// Whether the about-and-credits page was left through its Continue: until then a fresh install
// opens on that page. Stored in the preferences; absent reads as false.
inline constexpr std::string_view kHasSeenCreditsKey = "has_seen_credits";

[[nodiscard]] QCoro::Task<bool> loadHasSeenCredits(state::Ref ref);

// The stored flag, loaded on first read and again after each invalidation. A container without
// open preferences fails the read (the preferences provider's error).
extern const state::AsyncProvider<bool> hasSeenCreditsProvider;

// Stores the flag as true and has the provider load it again. The container may go while the
// flag is written (the window closed): the task then ends once the flag is stored. Answers
// whether the preferences file took the flag: when it refused, the flag holds for this session
// only and the credits open again at the next start. Requires: the preferences outlive the task.
QCoro::Task<bool> markCreditsSeen(state::Container& container);

}  // namespace tambrel::onboarding

#pragma once

#include "core/state/state_container.h"

namespace tambrel::onboarding {

// Requests to see the guided tour again: 0 at start and after each invalidation (the tour
// invalidates it once it has ended); "Reset all tutorials" adds one. Not stored.
class TourRequestNotifier : public state::Notifier<int> {
public:
    void request() { setState(state() + 1); }

protected:
    int build(state::Ref&) override { return 0; }
};
extern const state::NotifierProvider<TourRequestNotifier> tourRequestProvider;

// How many dialogs and sheets are open over the window's pages: the root view keeps it, and the
// guided tour pauses while it is not 0.
extern const state::NotifierProvider<state::SimpleValueNotifier<int>> modalOverlayDepthProvider;

}  // namespace tambrel::onboarding

/*
 * Defines the shared providers for tour requests and overlay depth; both counts start at 0.
 */
#include "onboarding/tour_providers.h"

namespace tambrel::onboarding {

const state::NotifierProvider<TourRequestNotifier> tourRequestProvider{"tourRequestProvider"};

const state::NotifierProvider<state::SimpleValueNotifier<int>> modalOverlayDepthProvider =
    state::simpleValueProvider<int>("modalOverlayDepthProvider", 0);

}  // namespace tambrel::onboarding

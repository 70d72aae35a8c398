#include "onboarding/credits_flag.h"

#include <string>

#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"

namespace tambrel::onboarding {

QCoro::Task<bool> loadHasSeenCredits(state::Ref ref) {
    PreferenceStore* store = ref.read(preferenceStoreProvider);
    co_return store->getBool(std::string(kHasSeenCreditsKey)).value_or(false);
}

QCoro::Task<void> markCreditsSeen(state::Container& container) {
    PreferenceStore* store = container.read(preferenceStoreProvider);
    auto writing = store->setBool(std::string(kHasSeenCreditsKey), true);
    (void)co_await std::move(writing);
    container.invalidate(hasSeenCreditsProvider);
    // Whoever reads the flag next (the route redirect) sees the new value.
    auto reading = container.future(hasSeenCreditsProvider);
    (void)co_await std::move(reading);
}

const state::AsyncProvider<bool> hasSeenCreditsProvider{"hasSeenCreditsProvider",
                                                        loadHasSeenCredits};

}  // namespace tambrel::onboarding

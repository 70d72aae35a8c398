#include "onboarding/credits_flag.h"

#include <memory>
#include <string>

#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "core/preferences/preferences_restored.h"

namespace tambrel::onboarding {

namespace {

// Lives as long as its container, for a task that must not touch the container once it went.
const state::Provider<std::shared_ptr<bool>> containerLifeProvider{
    "creditsContainerLifeProvider", [](state::Ref&) { return std::make_shared<bool>(true); }};

}  // namespace

QCoro::Task<bool> loadHasSeenCredits(state::Ref ref) {
    ref.watch(preferencesRestoredProvider);
    PreferenceStore* store = ref.read(preferenceStoreProvider);
    co_return store->getBool(std::string(kHasSeenCreditsKey)).value_or(false);
}

QCoro::Task<bool> markCreditsSeen(state::Container& container) {
    PreferenceStore* store = container.read(preferenceStoreProvider);
    const std::weak_ptr<bool> alive = container.read(containerLifeProvider);
    auto writing = store->setBool(std::string(kHasSeenCreditsKey), true);
    const bool stored = co_await std::move(writing);
    // The window (and its container) may have gone while the file was written: the flag is
    // stored, nobody is left to read it.
    if (alive.expired()) co_return stored;
    container.invalidate(hasSeenCreditsProvider);
    // Whoever reads the flag next (the route redirect) sees the new value.
    auto reading = container.future(hasSeenCreditsProvider);
    (void)co_await std::move(reading);
    co_return stored;
}

const state::AsyncProvider<bool> hasSeenCreditsProvider{"hasSeenCreditsProvider",
                                                        loadHasSeenCredits};

}  // namespace tambrel::onboarding

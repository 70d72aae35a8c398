/*
 * Turns the characters drawn in a run into collection entries, achievements and toasts. markSeen
 * compares the bases with the loaded collection, changes the state, starts the store and passes
 * each first sighting through achievementIdFor to the service. planFirstSightingToasts needs no
 * container: it computes order and times from a list of sightings and the catalogues.
 */
#include "devmode/collection.h"

#include <algorithm>

#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/preferences/preference_providers.h"
#include "devmode/synth/catalogue.h"

namespace tambrel::devmode {

QCoro::Task<void> StubGameCenterService::unlock(std::string achievementId) {
    // insert answers false in `second` for an id already held, so a repeated unlock logs nothing.
    if (m_unlocked.insert(achievementId).second) {
        log("stub-game-center", "unlock " + achievementId);
    }
    co_return;
}

const state::Provider<std::shared_ptr<GameCenterService>> gameCenterServiceProvider{
    "gameCenterServiceProvider",
    [](state::Ref&) -> std::shared_ptr<GameCenterService> {
        return std::make_shared<StubGameCenterService>();
    }};

std::optional<std::string> achievementIdFor(std::string_view base) {
    if (synth::lookupGameCharacterCard(base)) return "tambrel.touhou." + synth::slugify(base);
    if (synth::lookupSingerCard(base)) return "tambrel.vocaloid." + synth::slugify(base);
    if (synth::lookupSpecialCard(base)) return "tambrel.host." + synth::slugify(base);
    return std::nullopt;
}

QCoro::Task<std::vector<std::string>> markSeen(state::Container& container,
                                               std::vector<std::string> bases) {
    auto& collection = container.notifier(collectionStateProvider);
    // A run that ends before the stored set was read must not have its additions replaced by
    // the load.
    auto loading = collection.waitLoaded();
    co_await std::move(loading);

    const std::set<std::string> before = container.read(collectionStateProvider);
    std::vector<std::string> fresh;
    std::set<std::string> taken;
    for (std::string& base : bases) {
        // `taken` gets its own copy of the base before the move below empties the original; it
        // catches repeats within this call, `before` those of earlier runs.
        if (before.count(base) != 0 || !taken.insert(base).second) continue;
        fresh.push_back(std::move(base));
    }
    if (fresh.empty()) co_return fresh;

    std::set<std::string> next = before;
    next.insert(fresh.begin(), fresh.end());
    // The state changes now; the store runs on by itself (a refused write is logged).
    startDetached(
        [](QCoro::Task<bool> storing) -> QCoro::Task<void> {
            // The task is a parameter, not a capture: parameters live in the coroutine's frame,
            // while the lambda object is gone before a suspended store resumes.
            if (!co_await std::move(storing)) {
                log("SYNTH", "the collection could not be stored; it is kept for this session");
            }
        }(collection.set(std::move(next))),
        "devmode", "storing the collection");

    std::shared_ptr<GameCenterService> service;
    // A service that cannot be built costs only the achievements; the sightings are already in the
    // state and are still answered.
    try {
        service = container.read(gameCenterServiceProvider);
    } catch (...) {
        service = nullptr;
    }
    if (service) {
        for (const std::string& base : fresh) {
            if (const auto id = achievementIdFor(base)) {
                startDetached(service->unlock(*id), "devmode", "unlocking an achievement");
            }
        }
    }
    co_return fresh;
}

std::vector<FirstSightingToastPlan> planFirstSightingToasts(
    const std::vector<std::string>& firstSightings) {
    std::vector<FirstSightingToastPlan> out;
    for (const std::string& base : firstSightings) {
        FirstSightingToastPlan plan;
        plan.base = base;
        // A name in both catalogues takes the game character's rarity and id, as the singers are
        // searched only after a miss.
        if (const auto* card = synth::lookupGameCharacterCard(base)) {
            plan.rarity = card->rarity;
            plan.collectibleId = "touhou:" + synth::slugify(base);
        } else if (const auto* singer = synth::lookupSingerCard(base)) {
            plan.rarity = singer->rarity;
            plan.collectibleId = "vocaloid:" + synth::slugify(base);
        } else {
            continue;
        }
        // This test and the sort below rely on the enumerators of Rarity rising from common to
        // ultra.
        if (plan.rarity < graph::Rarity::Epic) continue;
        out.push_back(std::move(plan));
    }
    // A stable sort keeps toasts of equal rarity in the order of the sightings.
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.rarity > b.rarity; });
    // Times follow the sorted position: an ultra then an epic appear at 0 and 700 ms, show for
    // 6000 and 3000, and are removed 6600 and 3600 after appearing, so toasts overlap.
    for (size_t k = 0; k < out.size(); ++k) {
        out[k].appearAfterMs = int64_t(k) * 700;
        out[k].showMs = out[k].rarity == graph::Rarity::Ultra ? 6000 : 3000;
        out[k].removeAfterMs = out[k].showMs + 600;
    }
    return out;
}

}  // namespace tambrel::devmode

#pragma once

// The collection: the catalogue characters ("bases") seen in generated systems, kept in
// collectionStateProvider and stored under "collection_seen_bases". Each run's drawn bases are
// added; the ones new to the collection are first sightings, which unlock an achievement each
// and, for the rarer of them, get a toast.

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/state/state_container.h"
#include "graph/member.h"

namespace tambrel::devmode {

// The achievement service. The only one is the stub below; a real one would take the same ids.
class GameCenterService {
public:
    virtual ~GameCenterService() = default;
    virtual QCoro::Task<void> unlock(std::string achievementId) = 0;
};

// Keeps the ids it was given in memory and logs "[stub-game-center] unlock <id>" the first time
// it sees each.
class StubGameCenterService final : public GameCenterService {
public:
    QCoro::Task<void> unlock(std::string achievementId) override;
    [[nodiscard]] const std::set<std::string>& unlocked() const { return m_unlocked; }

private:
    std::set<std::string> m_unlocked;
};

extern const state::Provider<std::shared_ptr<GameCenterService>> gameCenterServiceProvider;

// "tambrel.touhou." + slug for a game character, "tambrel.vocaloid." + slug for a singer,
// "tambrel.host." + slug for the special entry (searched in that order); none for any other
// text.
[[nodiscard]] std::optional<std::string> achievementIdFor(std::string_view base);

// Adds the bases to the collection once the stored collection has loaded, so that nothing read
// from the file is lost: answers the ones that were not in it before (the first sightings), in
// the order given, duplicates once. With any, the collection is stored (not awaited) and their
// achievements are unlocked (not awaited); without, nothing happens.
//
// Requires: the container outlives the task. UI thread only.
[[nodiscard]] QCoro::Task<std::vector<std::string>> markSeen(state::Container& container,
                                                             std::vector<std::string> bases);

// One toast of a first sighting: shown `appearAfterMs` after the run's end, for `showMs`, and
// taken away `removeAfterMs` after it appeared.
struct FirstSightingToastPlan {
    std::string base;
    graph::Rarity rarity = graph::Rarity::Epic;
    std::string collectibleId;  // "touhou:<slug>" or "vocaloid:<slug>"
    int64_t appearAfterMs = 0;
    int64_t showMs = 0;
    int64_t removeAfterMs = 0;
    bool operator==(const FirstSightingToastPlan&) const = default;
};

// The toasts of a run's first sightings: only catalogue characters of rarity epic or above
// (the game-character entry first, then the singer's), highest rarity first, 700 ms apart;
// ultra ones show 6 s, others 3 s, each gone 600 ms after it starts to leave.
[[nodiscard]] std::vector<FirstSightingToastPlan> planFirstSightingToasts(
    const std::vector<std::string>& firstSightings);

}  // namespace tambrel::devmode

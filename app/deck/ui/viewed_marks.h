#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/preferences/preference_providers.h"

namespace tambrel::state {
class Container;
}

namespace tambrel::deck::ui {

// The viewed marks with `id` added to the system's set (made when missing); none when it is
// already there, so nothing is written again.
[[nodiscard]] std::optional<ObservationMap> withViewedMark(const ObservationMap& marks,
                                                           const std::string& systemKey,
                                                           const std::string& id);

// Adds the ids to the stored viewed marks ("system_observation_viewed") of the active system,
// in one write; nothing when no system is active or every id is marked already. UI thread.
void markCardsViewed(state::Container& container, const std::vector<std::string>& ids);

}  // namespace tambrel::deck::ui

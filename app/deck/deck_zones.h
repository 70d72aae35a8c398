#pragma once

// The titled zones of the deck screen and their collapse levels. A zone with an id keeps its
// level in zoneCollapseProvider (stored under "zone_collapse_" + id, loaded once, a user action
// before the load ends winning); a zone without an id is always expanded and has no header
// actions. The screen element asks zoneLayout what to show. UI thread only.

#include <QtCore/QtGlobal>
#include <optional>
#include <string>
#include <string_view>

#include "core/preferences/preference_providers.h"
#include "core/preferences/setting_enums.h"
#include "core/state/state_container.h"

namespace tambrel::deck {

// The front zone on the deck.
inline constexpr const char* kFrontOnDeckZone = "front-on-deck";
inline constexpr const char* kFrontOnDeckHint = QT_TRANSLATE_NOOP(
    "DeckSection",
    "Double tap to switch between the horizontal and expanded front layouts. Double tap and hold "
    "to hide this front view.");

[[nodiscard]] std::string zoneCollapseKey(std::string_view zoneId);

// The toggle: expanded becomes collapsed, collapsed and superCollapsed become expanded.
[[nodiscard]] ZoneCollapseLevel toggledLevel(ZoneCollapseLevel level);

// The zone's level; expanded for a zone without an id (its state is never created).
[[nodiscard]] ZoneCollapseLevel zoneLevel(state::Container& container,
                                          const std::optional<std::string>& zoneId);
// The header's two actions: each marks the zone touched, changes its level and stores it. A zone
// without an id ignores them.
void toggleZone(state::Container& container, const std::optional<std::string>& zoneId);
void hideZone(state::Container& container, const std::optional<std::string>& zoneId);

// What one zone shows.
struct ZoneLayout {
    bool replacement = false;  // the hidden zone's stand-in (or a zero-height box without one)
    bool header = false;
    bool headerActions = false;
    bool content = false;
    bool operator==(const ZoneLayout&) const = default;
};
// Collapsed shows the same content as expanded; superCollapsed keeps only the header.
[[nodiscard]] ZoneLayout zoneLayout(bool hidden, bool hasId, ZoneCollapseLevel level);

}  // namespace tambrel::deck

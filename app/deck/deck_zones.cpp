/*
 * Reads and changes the collapse level of a zone through its provider, and works out from that
 * level which parts of the zone are shown. Every function that takes an optional id checks it
 * before touching a provider, so a zone without one neither loads nor stores anything.
 */
#include "deck/deck_zones.h"

namespace tambrel::deck {

std::string zoneCollapseKey(std::string_view zoneId) {
    return "zone_collapse_" + std::string(zoneId);
}

// Not its own inverse: SuperCollapsed goes to Expanded, and a second toggle then gives Collapsed.
ZoneCollapseLevel toggledLevel(ZoneCollapseLevel level) {
    return level == ZoneCollapseLevel::Expanded ? ZoneCollapseLevel::Collapsed
                                                : ZoneCollapseLevel::Expanded;
}

ZoneCollapseLevel zoneLevel(state::Container& container, const std::optional<std::string>& zoneId) {
    if (!zoneId) return ZoneCollapseLevel::Expanded;
    return container.read(zoneCollapseProvider(*zoneId));
}

void toggleZone(state::Container& container, const std::optional<std::string>& zoneId) {
    if (!zoneId) return;
    auto& zone = container.notifier(zoneCollapseProvider(*zoneId));
    // Not awaited: a refused write is logged by the store and the level stays in memory.
    (void)zone.set(toggledLevel(container.read(zoneCollapseProvider(*zoneId))));
}

void hideZone(state::Container& container, const std::optional<std::string>& zoneId) {
    if (!zoneId) return;
    (void)container.notifier(zoneCollapseProvider(*zoneId)).set(ZoneCollapseLevel::SuperCollapsed);
}

ZoneLayout zoneLayout(bool hidden, bool hasId, ZoneCollapseLevel level) {
    // Hidden wins over everything else; the header and content flags keep their false defaults.
    if (hidden) return {.replacement = true};
    // The level passed for a zone without an id is ignored, so even SuperCollapsed still shows its
    // content.
    const ZoneCollapseLevel shown = hasId ? level : ZoneCollapseLevel::Expanded;
    return {.replacement = false,
            .header = true,
            .headerActions = hasId,
            .content = shown != ZoneCollapseLevel::SuperCollapsed};
}

}  // namespace tambrel::deck

#pragma once

// The companion bot's alter mapping as the container keeps it: the matcher (mapping table) and
// the mappings of every member of an instance, and one alter's full record.

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "companion_bot/tallowquill_alter.h"
#include "companion_bot/tallowquill_linker.h"
#include "core/state/state_container.h"

namespace tambrel::companion_bot {

// The instance's mapping table while it is signed in; none when not signed in or when the bot
// would not list alters (logged). Other failures are the provider's error.
extern const state::AsyncProviderFamily<std::shared_ptr<const AiApMappingTable>,
                                        TallowquillInstanceId>
    tallowQuillMatcherProvider;

// One mapping per member of the viewed list, resolved with each member's own alter id; empty
// while AI/AP is not ready or there are no members. A refused listing reads every member as
// unmapped (logged). Rebuilt when the members change.
extern const state::AsyncProviderFamily<std::vector<AiApMapping>, TallowquillInstanceId>
    tallowQuillMappingsProvider;

struct TallowquillAlterKey {
    TallowquillInstanceId instance = TallowquillInstanceId::MossVane;
    std::string alterId;
    auto operator<=>(const TallowquillAlterKey&) const = default;
};
std::ostream& operator<<(std::ostream& out, const TallowquillAlterKey& key);

// The bot's full record of one alter; none for an empty id or while not signed in.
extern const state::AsyncProviderFamily<std::optional<TallowquillAlter>, TallowquillAlterKey>
    tallowQuillAlterProvider;

}  // namespace tambrel::companion_bot

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "devmode/synth/synth_random.h"

namespace tambrel::synth {

// Applies slot i to member i for the first min(12, members) members (none with fewer than 5)
// and returns the notes "[i]=name". Only the tag-heavy and cf-stuffed slots draw, from the
// coverage stream.
std::vector<std::string> applyArchetypes(SynthStream& coverage, Json& members, const Json& tags,
                                         const Json& fieldDefs);

}  // namespace tambrel::synth

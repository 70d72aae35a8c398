#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "devmode/synth/synth_options.h"
#include "devmode/synth/synth_random.h"

namespace tambrel::synth {

inline constexpr int64_t kMicrosPerMinute = 60'000'000;
inline constexpr int64_t kMicrosPerHour = 60 * kMicrosPerMinute;
inline constexpr int64_t kMicrosPerDay = 24 * kMicrosPerHour;

// A front duration in minutes, by the fixed weighting (one nextInt of 33).
[[nodiscard]] int pickFrontMinutes(SynthStream& fronts);

// A chain of front events from three years before `nowMicros`, ending with one live event; at
// most `count`, fewer when the chain reaches the present first. Empty without members.
[[nodiscard]] Json generateFrontHistory(SynthStream& fronts, const SynthesiserOptions& options,
                                        const std::vector<std::string>& memberIds, int64_t count,
                                        int64_t nowMicros);

// `count` journal entries over the two years before `nowMicros`, written from the corpus with
// the members' names. Empty when count is below 1 or there are no members.
[[nodiscard]] Json generateJournalEntries(SynthStream& journals, const SynthesiserOptions& options,
                                          const std::vector<std::string>& memberIds,
                                          const std::vector<std::string>& memberNames,
                                          const std::vector<std::string>& tagIds, int64_t count,
                                          int64_t nowMicros);

// Replaces every "{word}" (ASCII letters, digits, "_") that has a value; the others stay.
[[nodiscard]] std::string fillPlaceholders(std::string_view text,
                                           const std::map<std::string, std::string>& values);

}  // namespace tambrel::synth

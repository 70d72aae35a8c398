#pragma once

#include <cstdint>
#include <vector>

#include "history/history_entry.h"

namespace tambrel::history {

// The memory a list of history entries keeps alive, oldest entry first.
//
// A snapshot entry shares its record chunks with the live store and with the entries before
// and after it, so the sum of the entries' content estimates counts one chunk many times, and
// counts chunks that the store would keep without any history at all. Here a chunk counts only
// when nothing but these entries holds it, and then once, with the newest entry that holds it:
// dropping the entries before that one leaves it alive, dropping that one frees it. What an
// entry holds on its own (a node write's two nodes) counts with that entry.
struct HeldMemory {
    // Per entry, what dropping it after every older entry would free.
    std::vector<int64_t> perEntry;
    int64_t total = 0;
};

// Holder counts are read as they stand, so the figure is a moment's: a save that holds a
// snapshot on a worker keeps its chunks out of the figure while it runs. UI thread (the entry
// list is the caller's).
[[nodiscard]] HeldMemory measureHeldMemory(const std::vector<HistoryEntryPtr>& entries);

}  // namespace tambrel::history

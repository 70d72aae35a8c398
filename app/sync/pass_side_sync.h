#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <vector>

#include "willow/willow_address.h"
#include "willow/willow_entry.h"

namespace tambrel::sync {

// What travels beside a system's graph in one full online pass, on the pass's own session: the
// pictures of the image store and the integration secrets. The entry sync pass pulls them after
// the card import and pushes them in its push phase; the rooms that own pictures and secrets
// implement this (they come after this room in link order).
class PassSideSync {
public:
    virtual ~PassSideSync() = default;

    // Applies what the server holds and the device does not; gives how many items were applied.
    [[nodiscard]] virtual QCoro::Task<int64_t> pull(willow::WillowAddress address) = 0;
    // Sends what the device holds; gives how many entries the server accepted.
    [[nodiscard]] virtual QCoro::Task<int64_t> push(willow::WillowAddress address) = 0;
    // The entries a push would send now, without sending them: the push phase fingerprints them
    // to skip a push when nothing changed since the last one.
    [[nodiscard]] virtual QCoro::Task<std::vector<willow::WillowEntry>> localEntries(
        willow::WillowAddress address) = 0;
};

}  // namespace tambrel::sync

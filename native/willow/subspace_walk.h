#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "willow/ranges.h"
#include "willow/willow_entry.h"
#include "willow/willow_types.h"

namespace tambrel::willow {

// The discovery half of the walk over the subspaces of a namespace, as a state machine that
// performs no I/O: it says which request to send next and is told the answers, so the same logic
// serves a blocking caller and a coroutine. The caller reconciles its own subspace first
// (own_range()), then loops:
//
//   SubspaceWalk walk(own, pathRange);
//   for (auto step = walk.next(usable()); step.kind != Kind::Done; step = walk.next(usable())) {
//       switch (step.kind) {
//           case Kind::QueryFingerprint: walk.fingerprint_answered(count of step.range); break;
//           case Kind::ListLastEntry:    walk.listing_answered(subspaces of the listed entries
//                                            of step.range with step.skipCount); break;
//           case Kind::ReconcileForeign: reconcile step.subspace with proxy_entries(); break;
//       }
//   }
//
// Ranges are searched last in, first out, starting with [00..00, own) and (own, FF..FF); each
// non-empty range costs a fingerprint and a one-entry listing (its last entry in the server's
// order), which names a foreign subspace F; the gaps on both sides of F are searched next. The
// all-0xFF id, which no bounded range holds, gets its own fingerprint at the end. At most
// kMaxForeignSubspaces foreign subspaces are visited; past that, or when the session is lost,
// the walk stops truncated.
//
// Thread-safety: none; one walk belongs to one call.
class SubspaceWalk {
public:
    static constexpr int kMaxForeignSubspaces = 32;

    struct Step {
        enum class Kind { QueryFingerprint, ListLastEntry, ReconcileForeign, Done };
        Kind kind = Kind::Done;
        // QueryFingerprint and ListLastEntry: the range to query (open time).
        Range3d range;
        // ListLastEntry: the number of leading entries to skip (the range's count - 1).
        uint64_t skipCount = 0;
        // ReconcileForeign: the subspace, and its exact range in `range`.
        Id32 subspace{};
    };

    SubspaceWalk(const Id32& ownSubspace, PathRange pathRange);

    // The exact range of the own subspace, which the caller reconciles before the walk.
    [[nodiscard]] Range3d own_range() const;

    // The next step. `sessionUsable` false before a range is taken from the stack stops the walk
    // truncated. Requires: the previous QueryFingerprint or ListLastEntry step was answered.
    [[nodiscard]] Step next(bool sessionUsable);
    void fingerprint_answered(uint64_t count);
    // The subspace ids of the entries listed (empty unless the listing answered with entries).
    void listing_answered(std::span<const Id32> listedSubspaces);
    // A truncation found by the caller (for example in a reconciliation) joins the walk's flag.
    void mark_truncated() { m_truncated = true; }

    [[nodiscard]] bool truncated() const { return m_truncated; }
    [[nodiscard]] int foreign_visited() const { return m_foreignVisited; }
    // Fingerprint and listing requests the walk itself asked for.
    [[nodiscard]] int request_count() const { return m_requests; }

private:
    enum class Phase {
        Stack,
        AwaitFingerprint,
        NeedListing,
        AwaitListing,
        AwaitFinalFingerprint,
        Finished
    };

    [[nodiscard]] Range3d range_of(SubspaceRange subspace) const;

    PathRange m_pathRange;
    Id32 m_own{};
    std::vector<SubspaceRangeBounded> m_stack;
    SubspaceRangeBounded m_current;
    uint64_t m_currentCount = 0;
    std::optional<Id32> m_pendingForeign;
    Phase m_phase = Phase::Stack;
    bool m_sawAllOnes = false;
    bool m_truncated = false;
    int m_foreignVisited = 0;
    int m_requests = 0;
};

// Copies of the own entries moved into another subspace (all else unchanged), so that entries
// of that subspace with the same path and payload match and are not fetched.
[[nodiscard]] std::vector<WillowEntry> proxy_entries(std::span<const WillowEntry> own,
                                                     const Id32& subspace);

// Sums the progress reports of a sequence of reconciliations: the finished runs' last reports
// plus the running one's.
class ProgressSum {
public:
    // The running run's report; the sum to forward, or none when the summed total is 0.
    [[nodiscard]] std::optional<std::pair<uint64_t, uint64_t>> report(uint64_t done,
                                                                      uint64_t total);
    // The running run ended; its last report joins the sums.
    void run_finished();

private:
    std::pair<uint64_t, uint64_t> m_finished{0, 0};
    std::pair<uint64_t, uint64_t> m_running{0, 0};
};

}  // namespace tambrel::willow

/*
 * Searches for foreign subspaces by splitting id ranges around each id found, with two small
 * helpers for the reconciliations. next() hands out one step at a time and m_phase records which
 * answer is due; the two answer methods move the phase on and ignore calls that do not match it. A
 * found id waits in m_pendingForeign until the following next() call.
 */
#include "willow/subspace_walk.h"

#include "willow/range_fingerprint.h"

namespace tambrel::willow {

namespace {

Id32 filled(uint8_t byte) {
    Id32 id{};
    id.fill(byte);
    return id;
}

}  // namespace

SubspaceWalk::SubspaceWalk(const Id32& ownSubspace, PathRange pathRange)
    : m_pathRange(std::move(pathRange)), m_own(ownSubspace) {
    m_stack.push_back(SubspaceRangeBounded{filled(0x00), m_own});
    // The range pushed last is searched first, so ids above the own one come before those below.
    // An own id of all 0xFF has no successor and needs no final query.
    if (auto next = successor_id(m_own)) {
        m_stack.push_back(SubspaceRangeBounded{*next, filled(0xFF)});
    } else {
        m_sawAllOnes = true;
    }
}

Range3d SubspaceWalk::range_of(SubspaceRange subspace) const {
    return Range3d{std::move(subspace), m_pathRange, EntryTimeRangeOpen{}};
}

Range3d SubspaceWalk::own_range() const { return range_of(SubspaceRangeExact{m_own}); }

SubspaceWalk::Step SubspaceWalk::next(bool sessionUsable) {
    Step step;
    // Served before the phase is looked at: the final fingerprint can set Finished and a pending
    // id together, and that id must still be handed out.
    if (m_pendingForeign) {
        step.kind = Step::Kind::ReconcileForeign;
        step.subspace = *m_pendingForeign;
        step.range = range_of(SubspaceRangeExact{*m_pendingForeign});
        m_pendingForeign.reset();
        ++m_foreignVisited;
        return step;
    }
    switch (m_phase) {
        case Phase::Stack:
            if (m_stack.empty()) {
                if (m_sawAllOnes || m_truncated) {
                    m_phase = Phase::Finished;
                    return step;
                }
                m_phase = Phase::AwaitFinalFingerprint;
                ++m_requests;
                step.kind = Step::Kind::QueryFingerprint;
                step.range = range_of(SubspaceRangeExact{filled(0xFF)});
                return step;
            }
            if (!sessionUsable) {
                m_truncated = true;
                m_phase = Phase::Finished;
                return step;
            }
            m_current = m_stack.back();
            m_stack.pop_back();
            m_phase = Phase::AwaitFingerprint;
            ++m_requests;
            step.kind = Step::Kind::QueryFingerprint;
            step.range = range_of(m_current);
            return step;
        case Phase::NeedListing:
            m_phase = Phase::AwaitListing;
            ++m_requests;
            step.kind = Step::Kind::ListLastEntry;
            step.range = range_of(m_current);
            // NeedListing is entered only with a count of at least 1, so this cannot wrap; a count
            // of 5 skips 4 entries and lists the fifth.
            step.skipCount = m_currentCount - 1;
            return step;
        case Phase::AwaitFingerprint:
        case Phase::AwaitListing:
        case Phase::AwaitFinalFingerprint:
        case Phase::Finished:
            m_phase = Phase::Finished;
            return step;
    }
    return step;
}

void SubspaceWalk::fingerprint_answered(uint64_t count) {
    if (m_phase == Phase::AwaitFinalFingerprint) {
        if (count > 0) m_pendingForeign = filled(0xFF);
        m_phase = Phase::Finished;
        return;
    }
    if (m_phase != Phase::AwaitFingerprint) return;
    if (count == 0) {
        m_phase = Phase::Stack;
        return;
    }
    // Tested only once a range proves non-empty, so empty gaps left after the 32nd subspace do not
    // truncate the walk.
    if (m_foreignVisited >= kMaxForeignSubspaces) {
        m_truncated = true;
        m_phase = Phase::Finished;
        return;
    }
    m_currentCount = count;
    m_phase = Phase::NeedListing;
}

void SubspaceWalk::listing_answered(std::span<const Id32> listedSubspaces) {
    if (m_phase != Phase::AwaitListing) return;
    m_phase = Phase::Stack;
    const SubspaceRange current = m_current;
    for (const Id32& foreign : listedSubspaces) {
        if (!includes(current, foreign)) continue;
        if (foreign == filled(0xFF)) m_sawAllOnes = true;
        m_pendingForeign = foreign;
        // The found id goes into neither half, so the ranges keep shrinking: finding 17 in [10,
        // 20) leaves [10, 17) and [18, 20), the upper one searched first.
        m_stack.push_back(SubspaceRangeBounded{m_current.start, foreign});
        if (auto next = successor_id(foreign)) {
            m_stack.push_back(SubspaceRangeBounded{*next, m_current.end});
        }
        return;
    }
    // No listed id fell inside the range, so it is dropped unsplit; the walk goes on with the
    // remaining ranges but counts as truncated.
    m_truncated = true;
}

std::vector<WillowEntry> proxy_entries(std::span<const WillowEntry> own, const Id32& subspace) {
    std::vector<WillowEntry> out;
    out.reserve(own.size());
    for (const WillowEntry& entry : own) out.push_back(entry.with_subspace(subspace));
    return out;
}

std::optional<std::pair<uint64_t, uint64_t>> ProgressSum::report(uint64_t done, uint64_t total) {
    // A report replaces the running pair instead of adding to it: with finished runs at (3, 10), a
    // report of (2, 5) gives (5, 15).
    m_running = {done, total};
    const uint64_t sumTotal = m_finished.second + total;
    if (sumTotal == 0) return std::nullopt;
    return std::pair<uint64_t, uint64_t>{m_finished.first + done, sumTotal};
}

void ProgressSum::run_finished() {
    m_finished.first += m_running.first;
    m_finished.second += m_running.second;
    m_running = {0, 0};
}

}  // namespace tambrel::willow

#pragma once

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "sync/dripdrop_listing.h"
#include "willow/ranges.h"
#include "willow/willow_entry.h"

namespace tambrel::sync {

namespace wtp {
class WtpSession;
}

// The split loop stops after this many requests; what is still queued is then listed outright,
// but for ranges too large for one listing, which are left (the result is then truncated).
inline constexpr int64_t kReconcileRequestBudget = 500;
// Ranges with at most this many entries on both sides together are listed, not split.
inline constexpr uint64_t kReconcileListAtMost = 256;

struct ReconcileResult {
    std::vector<willow::WillowEntry> remoteOnly;  // listed by the server, not held here
    std::vector<willow::WillowEntry> localOnly;   // held here, not listed by the server
    int64_t requests = 0;                         // fingerprints and listings
    bool truncated = false;
    // Payloads that came inline, when there is no inline callback (see payloadKey).
    std::map<std::string, base::Bytes> inlinePayloads;
};

using ReconcileProgress = std::function<QCoro::Task<void>(uint64_t done, uint64_t total)>;

struct ReconcileOptions {
    PayloadCallback onInline;
    ReconcileProgress onProgress;
    bool wantInlinePayloads = false;
    // Stream every listed range (with payloads when wanted), not only those the server has
    // more than twice as many entries of.
    bool alwaysStream = false;
    // The device's own subspace: when given, the own subspace is reconciled first and the
    // server's other subspaces of the area are then found one by one (at most 32) and
    // reconciled against copies of the own entries moved into each, so that what the device
    // already holds under the same path is not fetched again. Local-only entries are then the
    // own subspace's alone.
    std::optional<willow::Id32> ownSubspace;
};

// The local entries of a reconciliation in (subspace, path) order, ties by timestamp, payload
// digest, payload length and namespace (so that any two lists of the same entries are equal),
// with the XOR of the payload digests of every leading run. A list kept between
// reconciliations is patched, not sorted again.
//
// The entries are held in chunks of a few hundred, each with the running XOR of its own entries,
// beside a table of where each chunk starts and the XOR of the chunks before it: a patch rewrites
// the chunks it touches and the table, never the whole list (a large system's list has well over
// a million entries), and a copy shares every chunk until a patch of the copy touches it. A list
// is only read by several threads at once; a patch needs it to itself.
class SortedEntries {
public:
    // The entries sorted (in parts side by side when there are many).
    [[nodiscard]] static std::shared_ptr<SortedEntries> of(
        std::vector<willow::WillowEntry> entries);
    // Entries already in the list's order.
    [[nodiscard]] static std::shared_ptr<SortedEntries> ofSorted(
        std::vector<willow::WillowEntry> entries);

    // Takes one entry equal to each of `gone` out and puts each of `added` in, in order. False,
    // with nothing changed, when an entry of `gone` is not in the list.
    [[nodiscard]] bool patch(std::vector<willow::WillowEntry> gone,
                             std::vector<willow::WillowEntry> added);

    [[nodiscard]] size_t size() const { return m_starts.back(); }
    [[nodiscard]] bool empty() const { return size() == 0; }
    // Requires: index < size().
    [[nodiscard]] const willow::WillowEntry& operator[](size_t index) const;
    // The XOR of the payload digests of the entries before `end`. Requires: end <= size().
    [[nodiscard]] willow::Id32 leadingXor(size_t end) const;
    // The entries [begin, end), copied out in order.
    [[nodiscard]] std::vector<willow::WillowEntry> slice(size_t begin, size_t end) const;
    // Calls fn(entry) for the entries [begin, end) in order until it answers true; answers
    // whether it did.
    template <typename Fn>
    bool anyOf(size_t begin, size_t end, Fn fn) const {
        if (begin >= end) return false;
        for (size_t c = chunkOf(begin); c < m_chunks.size() && m_starts[c] < end; ++c) {
            const std::vector<willow::WillowEntry>& in = m_chunks[c]->entries;
            const size_t from = begin > m_starts[c] ? begin - m_starts[c] : 0;
            const size_t to = std::min(in.size(), end - m_starts[c]);
            for (size_t i = from; i < to; ++i) {
                if (fn(in[i])) return true;
            }
        }
        return false;
    }
    // Every entry, and every leading XOR (leading()[i] is that of the entries before i): whole
    // copies, for checks.
    [[nodiscard]] std::vector<willow::WillowEntry> entries() const { return slice(0, size()); }
    [[nodiscard]] std::vector<willow::Id32> leading() const;

    // Chunks are cut this long, and cut again once a patch makes one twice as long.
    static constexpr size_t kChunkEntries = 512;

private:
    struct Chunk {
        std::vector<willow::WillowEntry> entries;
        std::vector<willow::Id32> leading;  // leading[i]: the XOR of entries [0, i)
        bool stale = false;                 // leading no longer matches entries
    };
    // The chunk holding `index`, or the last one for the index just past the end.
    [[nodiscard]] size_t chunkOf(size_t index) const;
    // The chunk to change: copied first when another list shares it.
    Chunk& own(size_t chunk);
    // Cuts over-long chunks, drops empty ones, and makes the running XORs and the table again
    // where they are stale.
    void settle();
    void setChunks(std::vector<willow::WillowEntry> sorted);

    std::vector<std::shared_ptr<Chunk>> m_chunks;
    std::vector<size_t> m_starts = std::vector<size_t>(1);              // back(): the size
    std::vector<willow::Id32> m_before = std::vector<willow::Id32>(1);  // back(): all
};

// Finds which entries of `area` the server holds that `local` lacks and the other way round
// (compared by subspace, path and payload digest). Compares range fingerprints, splits ranges
// that differ in two (at the local entries' median path, else at the middle of a bounded
// subspace range), most different first, and lists small or lopsided ranges outright. A range
// the server counts more entries in than one listing keeps (context.entriesMax) is never listed:
// failing those splits it splits at the path of the server's entry half way through it, else at
// a middle path of its bounds, and one that cannot be split is left, truncated. Request
// failures pass to the caller; a session that stops being usable ends the work truncated, as
// does a listing that ended incomplete.
[[nodiscard]] QCoro::Task<ReconcileResult> reconcileArea(
    std::vector<willow::WillowEntry> local, willow::Id32 namespaceId, willow::Range3d area,
    base::Bytes capability, std::shared_ptr<wtp::WtpSession> session, ListingContext context,
    ReconcileOptions options = {});
// The same from a sorted list, which is only read: the area's local fingerprint and every split
// come from searches, nothing is sorted. Requires: nothing changes the list meanwhile. Does not
// take the walk over other subspaces (options.ownSubspace is ignored).
[[nodiscard]] QCoro::Task<ReconcileResult> reconcileSorted(
    std::shared_ptr<const SortedEntries> local, willow::Id32 namespaceId, willow::Range3d area,
    base::Bytes capability, std::shared_ptr<wtp::WtpSession> session, ListingContext context,
    ReconcileOptions options = {});

}  // namespace tambrel::sync

#pragma once

#include <qcoro/qcorotask.h>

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
    std::vector<willow::AuthorisedEntry> remoteOnly;  // listed by the server, not held here
    std::vector<willow::WillowEntry> localOnly;       // held here, not listed by the server
    int64_t requests = 0;                             // fingerprints and listings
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
// with the XOR of the payload digests of every leading run: leading[i] is that of entries[0, i).
// A list kept between reconciliations is patched, not sorted again.
struct SortedEntries {
    std::vector<willow::WillowEntry> entries;
    std::vector<willow::Id32> leading = std::vector<willow::Id32>(1);

    // The entries sorted (in parts side by side when there are many).
    [[nodiscard]] static std::shared_ptr<SortedEntries> of(
        std::vector<willow::WillowEntry> entries);
    // Takes one entry equal to each of `gone` out and puts each of `added` in, in order; the
    // running XOR is made again from the first place that changed. False, with nothing changed,
    // when an entry of `gone` is not in the list.
    [[nodiscard]] bool patch(std::vector<willow::WillowEntry> gone,
                             std::vector<willow::WillowEntry> added);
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

/*
 * Imports sealed graph cards from a WTP server into the local graph store and pushes local cards
 * back. An import reconciles each subspace against the bridge's records, discovers subspaces it
 * did not know, fetches the differing cards in batches, applies them as atoms and only then
 * updates the bridge. A push reconciles the device's own subspace the same way, then reseals,
 * stamps, signs and puts the cards the server lacks. Both directions share the session, the cached
 * signing seed, the per-store bridge state and the manifest of what the store would write. The
 * bridge is updated last in each direction, so work that ends in an exception before that point is
 * not recorded there as done.
 */
#include "sync/remote_wtp_sync.h"

#include <QtCore/QElapsedTimer>
#include <algorithm>
#include <exception>
#include <limits>
#include <unordered_map>

#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/perf_spans.h"
#include "drop/verified_stream.h"
#include "fronts/sync_pass.h"
#include "graph/graph_node.h"
#include "graph/willow_keystore_interface.h"
#include "sync/graph_atom.h"
#include "sync/graph_atom_merge.h"
#include "sync/path_encryption.h"
#include "sync/sealed_payload.h"
#include "sync/wtp/wtp_errors.h"
#include "sync/wtp/wtp_session.h"
#include "willow/entry_signing.h"
#include "willow/willow_path.h"

namespace tambrel::sync {

namespace {

// The span each manifest build is timed under.
constexpr const char* kManifestSpan = "RemoteWtpSync.buildManifest";

constexpr const char* kTag = "RemoteWtpSync";

// "RemoteWtpSync._discoveredAt" lives with the graph model (it is forgotten there after a graph
// pull applied anything); the pushed fingerprint of the side entries is ours.
const drop::StoreTable<willow::RangeFingerprint>& sideEntriesPushedTable() {
    // A function-local static is built on first use and then shared by all callers, so each
    // store's fingerprint lasts beyond the RemoteWtpSync object that set it.
    static const drop::StoreTable<willow::RangeFingerprint> table("online pictures pushed");
    return table;
}

// Joins components for log lines only: two components "n" and "a1" give "[n, a1]", and an empty
// path gives "[]".
template <typename Components>
std::string listText(const Components& components) {
    std::string out = "[";
    for (size_t i = 0; i < components.size(); ++i) {
        if (i > 0) out += ", ";
        out += components[i];
    }
    return out + "]";
}

// Handed to describeSyncFailure as the test for verification failures, so that function needs no
// knowledge of the drop exception type.
bool isBabFailure(const std::exception& e) {
    return dynamic_cast<const drop::BabVerificationException*>(&e) != nullptr;
}

// The highest possible id. Discovery uses it as an excluded upper bound, which is why a subspace
// with exactly this id cannot be found by a gap search.
willow::Id32 allOnes() {
    willow::Id32 id;
    id.fill(0xFF);
    return id;
}

// Sorting the known ids and comparing gap bounds must use this one byte order, or the gaps would
// overlap or leave ids out.
bool lessBytes(const willow::Id32& a, const willow::Id32& b) { return compareBytes(a, b) < 0; }

// Narrows the subspace dimension alone; the other dimensions keep whatever Range3d starts with.
willow::Range3d subspaceArea(willow::SubspaceRange subspace) {
    willow::Range3d area;
    area.subspace = std::move(subspace);
    return area;
}

}  // namespace

// An empty result means no discovery has been recorded for this store, which legacyImport takes as
// a reason to run one.
std::optional<int64_t> discoveredAtOf(const graph::InMemoryGraphStore& store) {
    if (const int64_t* at = fronts::discoveredAtTable().find(store)) return *at;
    return std::nullopt;
}

// Empty until pushPhase has recorded a fingerprint for this store, so the first push of side
// entries is not skipped.
std::optional<willow::RangeFingerprint> sideEntriesPushedOf(
    const graph::InMemoryGraphStore& store) {
    if (const auto* fp = sideEntriesPushedTable().find(store)) return *fp;
    return std::nullopt;
}

// Picks a timestamp that is above the one the server holds for the same path. With now = 1000, no
// server time or 900 gives 1000, while 1000 gives 1001 and 1005 gives 1006. An empty result means
// the card must be held back.
std::optional<int64_t> pushTimestampFor(int64_t nowMicros, std::optional<int64_t> serverMicros) {
    if (!serverMicros || *serverMicros < nowMicros) return nowMicros;
    // Must come before the addition below, since adding one to the largest int64 would overflow.
    if (*serverMicros == std::numeric_limits<int64_t>::max()) return std::nullopt;
    // Bounds how far a server time may drag ours into the future. A difference exactly equal to
    // the limit is still accepted.
    if (*serverMicros - nowMicros > kPushAheadLimitMicros) return std::nullopt;
    return *serverMicros + 1;
}

// Calls onChange at most once: with true when the graph itself changed, with false when only the
// bridge records did. The caller has to read both counters before the pull. The parameters are
// references held across a suspension, so the store and the callback must outlive the awaited
// task.
QCoro::Task<void> notifyAfterPull(const graph::InMemoryGraphStore& store,
                                  uint64_t storeVersionBefore, uint64_t bridgeRevisionBefore,
                                  const ChangeCallback& onChange) {
    if (!onChange) co_return;
    if (store.version() != storeVersionBefore) {
        co_await onChange(true);
        co_return;
    }
    const auto* bridge = drop::legacyBridgeStates().find(store);
    // A store without bridge state counts as revision 0, so the caller's earlier reading must use
    // the same convention.
    const uint64_t bridgeNow = bridge == nullptr ? 0 : bridge->revision();
    if (bridgeNow != bridgeRevisionBefore) co_await onChange(false);
}

// ---- One import's working state ---------------------------------------------------------------

struct RemoteWtpSync::ImportRun {
    // Stays empty when the total is not known for certain, for example after a truncated listing.
    std::optional<int64_t> serverEntries;
    StorePtr store;
    willow::WillowAddress address;
    CountProgress progress;
    GraphSyncKeys keys;
    // Built over a clone of the content key, so it does not depend on keys keeping its own copy in
    // place.
    std::unique_ptr<OwnedPayloadCipher> cipher;
    base::Bytes readCapability;
    SyncManifest manifest;
    // Not owned; it points at the state kept for the store.
    drop::LegacyBridgeState* bridge = nullptr;

    std::vector<graph::GraphNode> nodes;  // arrival order
    std::vector<graph::GraphEdge> edges;
    // Entries whose payload has been dealt with. They reach the bridge only after the atoms are
    // applied.
    std::vector<willow::WillowEntry> toRemember;
    std::vector<willow::WillowEntry> toForget;
    // Keys of remembered entries. An entry delivered inline can show up again in remoteOnly, and
    // this set keeps it from being fetched twice.
    std::set<std::string> handled;
    std::vector<willow::WillowEntry> toFetch;
    // Failure reason to number of cards, for the latest fetch attempt only, as each attempt clears
    // it.
    std::map<std::string, int64_t> failures;
    // Counts cards obtained, including those that turned out to be unreadable.
    int64_t fetched = 0;
    int64_t otherChanged = 0;
    int64_t requests = 0;
    bool truncated = false;
    bool sessionLost = false;
    // Sums over the subspaces already reconciled, so progress keeps adding up from one subspace to
    // the next instead of restarting.
    uint64_t doneSum = 0;
    uint64_t totalSum = 0;
    int64_t progressTotal = 0;

    // Both containers have to change together: toRemember feeds the bridge at the end, handled
    // suppresses repeat work during the run.
    void remember(const willow::WillowEntry& entry) {
        toRemember.push_back(entry);
        handled.insert(bridgeEntryKey(entry));
    }
};

// The later methods use session, keystore and clock without testing them, so a missing one is
// refused here. A listing clock is optional and falls back to the main clock.
RemoteWtpSync::RemoteWtpSync(RemoteWtpSyncContext context) : m_context(std::move(context)) {
    if (!m_context.session) throw ArgumentError("RemoteWtpSync needs a session");
    if (!m_context.keystore) throw ArgumentError("RemoteWtpSync needs a keystore");
    if (m_context.clock == nullptr) throw ArgumentError("RemoteWtpSync needs a clock");
    if (m_context.listing.clock == nullptr) m_context.listing.clock = m_context.clock;
}

// Caches the seed of one namespace. Asking for another namespace replaces it, and because both
// members are assigned after the last await, a keystore failure leaves the former pair intact and
// matching.
QCoro::Task<void> RemoteWtpSync::ensureSigningSeed(const willow::WillowAddress& address) {
    if (m_seed && m_seedNamespace == address.namespaceId) co_return;
    co_await m_context.keystore->ensureUnlocked(address);
    const base::SecretBytes blob = co_await m_context.keystore->keyBlob(address);
    m_seed = namespaceSecretOf(blob);
    m_seedNamespace = address.namespaceId;
}

QCoro::Task<willow::McCapability> RemoteWtpSync::capability(willow::WillowAddress address,
                                                            willow::McAccessMode mode) {
    co_await ensureSigningSeed(address);
    // Bound by reference to the cached seed. Nothing suspends between here and the end of minting,
    // so another call cannot swap the seed while the signer uses it.
    const SecretBuffer& seed = *m_seed;
    const willow::MessageSigner sign =
        [&seed](base::ByteView message) -> base::Result<willow::Signature64> {
        // signEntries works on a batch, so the one message is wrapped in a list and the first
        // signature is taken out again.
        auto signatures =
            willow::signEntries(seed.view(), {base::Bytes(message.begin(), message.end())});
        if (!signatures) return signatures.error();
        return signatures.value().front();
    };
    auto minted = willow::mintCapability(address, mode, sign);
    if (!minted) throw ArgumentError(minted.error().text);
    co_return std::move(minted).value();
}

namespace {

base::Bytes encodedCapability(const willow::McCapability& capability) {
    auto bytes = capability.encode();
    if (!bytes) throw ArgumentError(bytes.error().text);
    return std::move(bytes).value();
}

}  // namespace

// ---- Counting and discovery -------------------------------------------------------------------

namespace {

QCoro::Task<std::optional<uint64_t>> countIn(wtp::WtpSession& session, willow::Id32 ns,
                                             base::Bytes capability, willow::SubspaceRange range) {
    wtp::WtpGetManyRequest request = wtp::WtpGetManyRequest::create(ns, std::move(capability));
    request.subspace = std::move(range);
    // Asks for metadata, so that the answer carries a count instead of the entries.
    request.metadata = true;
    const wtp::WtpGetManyResponse response = co_await session.getMany(std::move(request));
    switch (response.status) {
        case wtp::WtpResponseGetManyStatus::YayMetadata:
            // A metadata status without a metadata block is read as zero entries.
            co_return response.metadata ? response.metadata->count : 0;
        case wtp::WtpResponseGetManyStatus::YayMatch:
            co_return 0;
        default:
            // Any other status yields no count, which is different from zero: discovery stops on
            // it and reports itself incomplete, whereas zero closes the gap.
            co_return std::nullopt;
    }
}

// Discovery over a session with a read capability; see discoverSubspaces.
QCoro::Task<SubspaceDiscovery> discoverWith(wtp::WtpSession& session, willow::Id32 ns,
                                            base::Bytes capability, std::vector<willow::Id32> known,
                                            std::optional<uint64_t> knownTotal) {
    // Starts out incomplete; only the matching total and the emptied gap list below set complete,
    // so every other return tells the caller that subspaces may remain unseen.
    SubspaceDiscovery out;
    if (knownTotal) {
        ++out.requests;
        auto counting = countIn(session, ns, capability, willow::SubspaceRangeAny{});
        const auto all = co_await std::move(counting);
        // The total covers every subspace. If it equals the sum over the known ones there is
        // nothing left to find, and one request has settled it.
        if (all && *all == *knownTotal) {
            out.complete = true;
            co_return out;
        }
    }
    // Gaps between the known ids, start included, end excluded. The all-0xFF id is never
    // searched: no bounded range reaches it.
    const willow::Id32 top = allOnes();
    std::vector<willow::SubspaceRangeBounded> gaps;
    willow::Id32 q{};
    // The loop relies on ascending ids. A duplicate does no harm: q is already past it, so no gap
    // is added and q keeps its value.
    std::sort(known.begin(), known.end(), lessBytes);
    for (const willow::Id32& id : known) {
        if (lessBytes(q, id)) gaps.push_back({q, id});
        // With known ids 5 and 6 the gaps are [0, 5) and [7, top). An all-0xFF id has no
        // successor, so q becomes top and no trailing gap follows.
        q = willow::successor_id(id).value_or(top);
    }
    if (lessBytes(q, top)) gaps.push_back({q, top});

    while (true) {
        if (gaps.empty()) {
            out.complete = true;
            co_return out;
        }
        // Caps the finds of one run. Returning here leaves complete false, so the caller does not
        // record the discovery as done.
        if (out.discovered.size() >= kDiscoveryFindsMax) co_return out;
        // Copied before the pop, because the element goes away while the gap is still needed
        // across the awaits below.
        const willow::SubspaceRangeBounded gap = gaps.back();
        gaps.pop_back();
        ++out.requests;
        const auto count = co_await countIn(session, ns, capability, gap);
        if (!count) co_return out;
        if (*count == 0) continue;
        // The gap's last entry (listings run in subspace order) names a subspace inside it.
        wtp::WtpGetManyRequest request = wtp::WtpGetManyRequest::create(ns, capability);
        request.subspace = gap;
        // Skipping all but one entry lists just the last: a count of 3 skips 2. The count was
        // above zero, so the subtraction cannot wrap.
        request.skipCount = *count - 1;
        ++out.requests;
        const wtp::WtpGetManyResponse listed = co_await session.getMany(std::move(request));
        if (listed.status != wtp::WtpResponseGetManyStatus::YayEntries || listed.entries.empty()) {
            co_return out;
        }
        const willow::Id32 s = listed.entries.back().entry().subspaceId();
        // An id outside the gap would create new gaps that do not shrink, and the loop might never
        // end. Refusing it guarantees that each find splits its gap into strictly smaller pieces.
        if (lessBytes(s, gap.start) || !lessBytes(s, gap.end)) co_return out;
        out.discovered.push_back(s);
        // Finding 9 in [6, 20) leaves [6, 9) and [10, 20). The upper part is searched too, since
        // the answer is not taken as proof that nothing lies above 9.
        if (lessBytes(gap.start, s)) gaps.push_back({gap.start, s});
        if (const auto next = willow::successor_id(s); next && lessBytes(*next, gap.end)) {
            gaps.push_back({*next, gap.end});
        }
    }
}

}  // namespace

QCoro::Task<std::optional<uint64_t>> RemoteWtpSync::countRange(willow::WillowAddress address,
                                                               willow::SubspaceRange range) {
    const base::Bytes read =
        encodedCapability(co_await capability(address, willow::McAccessMode::Read));
    co_return co_await countIn(*m_context.session, address.namespaceId, read, std::move(range));
}

QCoro::Task<SubspaceDiscovery> RemoteWtpSync::discoverSubspaces(
    willow::WillowAddress address, std::vector<willow::Id32> known,
    std::optional<uint64_t> knownTotal) {
    const base::Bytes read =
        encodedCapability(co_await capability(address, willow::McAccessMode::Read));
    auto discovering =
        discoverWith(*m_context.session, address.namespaceId, read, std::move(known), knownTotal);
    co_return co_await std::move(discovering);
}

// ---- Fetching ---------------------------------------------------------------------------------

QCoro::Task<FetchedCard> RemoteWtpSync::fetchCard(ImportRun& run, willow::WillowEntry entry,
                                                  std::optional<base::Bytes> payload) {
    // The result has three shapes. No path means the entry is not a card this device can place; a
    // failure means the download should be retried; a path without an item means the card arrived
    // but could not be read, which is final for this entry.
    std::vector<std::string> path;
    try {
        path = decryptPathComponentsInApp(entry.path(), run.keys.pathKey);
    } catch (const PathCryptoException&) {
        co_return FetchedCard{};
    } catch (const FormatError&) {
        co_return FetchedCard{};
    }
    // Tested before any download, so entries of other kinds cost no request of their own here.
    if (!isLegacyCardPath(path)) co_return FetchedCard{};

    // Inline payloads skip the download and go straight to opening.
    if (!payload) {
        try {
            wtp::WtpGetRequest request = wtp::WtpGetRequest::create(
                entry.namespaceId(), entry.subspaceId(), entry.path(), run.readCapability);
            // Ties the download to the payload the entry was listed with, not to whatever the path
            // may hold by now.
            request.expectedDigest = entry.payloadDigest().bytes();
            auto fetching =
                fetchPayloadVerified(m_context.session, std::move(request), m_context.verification,
                                     {payloadSizeLimit(PayloadKind::Card)});
            payload = co_await std::move(fetching);
        } catch (const std::exception& e) {
            log(kTag, "fetch " + listText(path) + " failed: " + e.what());
            // The path is returned along with the failure so that the caller can count the
            // request.
            co_return FetchedCard{std::nullopt,
                                  wtp::describeSyncFailure(std::current_exception(), isBabFailure),
                                  std::move(path)};
        }
    }

    try {
        std::vector<uint8_t> opened = co_await fronts::openSealedPayload(
            *run.cipher, run.keys.contentKey, std::move(*payload));
        const std::string text(opened.begin(), opened.end());
        // Checked before parsing, so malformed text takes the same unreadable-card route as broken
        // JSON.
        if (const std::string fault = willow::detail::utf8_fault(text); !fault.empty()) {
            throw FormatError("card is not UTF-8: " + fault);
        }
        const Json json = Json::parse(text);
        if (!json.is_object()) throw FormatError("card is not a JSON object");
        // The first path component chooses the model: "e" is read as an edge, and any other
        // accepted card path as a node.
        if (path[0] == "e")
            co_return FetchedCard{graph::GraphEdge::fromJson(json), std::nullopt, std::move(path)};
        co_return FetchedCard{graph::GraphNode::fromJson(json), std::nullopt, std::move(path)};
    } catch (const std::exception& e) {
        log(kTag, std::string("unreadable card ") + listText(path) + ": " + e.what());
        // No failure is set, so a card that cannot be opened or parsed is remembered instead of
        // being downloaded again on every attempt.
        co_return FetchedCard{std::nullopt, std::nullopt, std::move(path)};
    }
}

void RemoteWtpSync::recordFetched(ImportRun& run, const willow::WillowEntry& entry,
                                  FetchedCard card) {
    // Comes first because unreadable cards and entries that are not cards must be remembered as
    // well. Callers pass only results without a failure.
    run.remember(entry);
    if (!card.path) {
        ++run.otherChanged;
        return;
    }
    ++run.fetched;
    if (!card.item) return;
    if (auto* node = std::get_if<graph::GraphNode>(&*card.item)) {
        run.nodes.push_back(std::move(*node));
    } else {
        run.edges.push_back(std::get<graph::GraphEdge>(std::move(*card.item)));
    }
}

QCoro::Task<void> RemoteWtpSync::fetchAttempts(ImportRun& run) {
    // Each round works through what the last one left over. After the final round toFetch holds
    // the cards that failed, which legacyImport reports.
    for (int attempt = 0; attempt < kFetchAttempts && !run.toFetch.empty(); ++attempt) {
        run.failures.clear();
        std::vector<willow::WillowEntry> retry;
        const std::vector<willow::WillowEntry> list = std::move(run.toFetch);
        // A moved-from vector has no guaranteed content, so it is emptied explicitly.
        run.toFetch.clear();
        for (size_t start = 0; start < list.size(); start += kFetchBatch) {
            if (run.sessionLost || !m_context.session->isUsable()) {
                const auto rest = static_cast<int64_t>(list.size() - start);
                retry.insert(retry.end(), list.begin() + static_cast<std::ptrdiff_t>(start),
                             list.end());
                // The whole remainder is counted and queued without being tried, so the summary
                // still accounts for every card.
                run.failures["connection lost"] += rest;
                run.sessionLost = true;
                break;
            }
            const size_t end = std::min(list.size(), start + kFetchBatch);
            // Tasks start at once, so the batch is in flight together; every one is awaited
            // before the first error passes on, as each holds a reference to the run.
            std::vector<QCoro::Task<FetchedCard>> inFlight;
            inFlight.reserve(end - start);
            for (size_t i = start; i < end; ++i) {
                inFlight.push_back(fetchCard(run, list[i], std::nullopt));
            }
            std::vector<FetchedCard> results;
            results.reserve(inFlight.size());
            std::exception_ptr firstError;
            for (auto& task : inFlight) {
                try {
                    results.push_back(co_await std::move(task));
                } catch (...) {
                    if (!firstError) firstError = std::current_exception();
                    // Keeps results aligned with list, although the rethrow below ends the run
                    // before this placeholder is read.
                    results.emplace_back();
                }
            }
            if (firstError) std::rethrow_exception(firstError);
            size_t timedOut = 0;
            for (size_t k = 0; k < results.size(); ++k) {
                FetchedCard& card = results[k];
                const willow::WillowEntry& entry = list[start + k];
                // A result without a path never got as far as a download, so it adds no request.
                if (card.path) ++run.requests;
                if (!card.failure) {
                    recordFetched(run, entry, std::move(card));
                    continue;
                }
                retry.push_back(entry);
                run.failures[*card.failure] += 1;
                if (*card.failure == "timed out") ++timedOut;
            }
            // A batch in which every card timed out is taken as a dead connection, even if the
            // session still calls itself usable. One card with any other outcome is enough to
            // carry on.
            if (timedOut == results.size() && !results.empty()) run.sessionLost = true;
            if (run.progress) {
                const auto notAttempted = static_cast<int64_t>(list.size() - end);
                // With a total of 100, of which 20 were handled earlier, a list of 80, 30 tried
                // and 2 of them failed, this reports 100 - 50 - 2 = 48: the 20 plus the 28 that
                // succeeded.
                run.progress(run.progressTotal - notAttempted - static_cast<int64_t>(retry.size()),
                             run.progressTotal);
            }
        }
        run.toFetch = std::move(retry);
        if (run.sessionLost) break;
    }
}

// ---- One subspace -----------------------------------------------------------------------------

QCoro::Task<std::optional<uint64_t>> RemoteWtpSync::syncSubspace(ImportRun& run,
                                                                 willow::Id32 subspace) {
    // The local side of the comparison is what the bridge recorded, not the manifest, so cards the
    // store already holds can still appear as remote-only and are sorted out below.
    std::vector<willow::WillowEntry> local = bridgeEntriesOf(*run.bridge, subspace);
    // Taken now because local is moved into the reconciliation, while the count is needed for the
    // result.
    const size_t localCount = local.size();

    ReconcileOptions options;
    // Inline payloads are declined only when the bridge knows nothing of this subspace although
    // the manifest has entries. Many listed entries may then match cards already held, and their
    // payloads would be wasted.
    options.wantInlinePayloads = localCount > 0 || run.manifest.entries.empty();
    options.onInline = [this, &run](const willow::WillowEntry& entry,
                                    base::Bytes payload) -> QCoro::Task<void> {
        // A digest the bridge already has needs neither opening nor recording.
        if (knowsSameDigest(*run.bridge, entry)) co_return;
        const ManifestItem* item = run.manifest.find(entry.path().textKey());
        // Same path and same digest mean the store already has this content, so it is recorded
        // without being decrypted.
        if (item != nullptr &&
            item->entry.payloadDigest().bytes() == entry.payloadDigest().bytes()) {
            run.remember(entry);
            co_return;
        }
        if (run.handled.count(bridgeEntryKey(entry)) != 0) co_return;
        FetchedCard card = co_await fetchCard(run, entry, std::move(payload));
        recordFetched(run, entry, std::move(card));
    };
    // The callback keeps references to these two, so they must live until the reconciliation has
    // been awaited.
    uint64_t lastDone = 0;
    uint64_t lastTotal = 0;
    options.onProgress = [&run, &lastDone, &lastTotal](uint64_t done,
                                                       uint64_t total) -> QCoro::Task<void> {
        lastDone = done;
        lastTotal = total;
        // Avoids reporting progress against a total of zero.
        if (run.progress && run.totalSum + total > 0) {
            run.progress(static_cast<int64_t>(run.doneSum + done),
                         static_cast<int64_t>(run.totalSum + total));
        }
        co_return;
    };

    auto reconciling =
        reconcileArea(std::move(local), run.address.namespaceId,
                      subspaceArea(willow::SubspaceRangeExact{subspace}), run.readCapability,
                      m_context.session, m_context.listing, std::move(options));
    ReconcileResult result = co_await std::move(reconciling);

    // Folded in only after the reconciliation, since the callback adds its running values to these
    // sums and would otherwise count them twice.
    run.doneSum += lastDone;
    run.totalSum += lastTotal;
    run.requests += result.requests;
    run.toForget.insert(run.toForget.end(), result.localOnly.begin(), result.localOnly.end());
    for (const willow::WillowEntry& entry : result.remoteOnly) {
        // Already dealt with by onInline.
        if (run.handled.count(bridgeEntryKey(entry)) != 0) continue;
        const ManifestItem* item = run.manifest.find(entry.path().textKey());
        if (item != nullptr &&
            item->entry.payloadDigest().bytes() == entry.payloadDigest().bytes()) {
            run.remember(entry);
        } else {
            run.toFetch.push_back(entry);
        }
    }
    if (result.truncated) {
        run.truncated = true;
        // A truncated comparison cannot give a reliable count, but the differences found so far
        // stay in the run.
        co_return std::nullopt;
    }
    // The server's count follows from the difference: 10 local entries with 3 remote-only and 1
    // local-only make 10 + 3 - 1 = 12.
    co_return localCount + result.remoteOnly.size() - result.localOnly.size();
}

// ---- The import -------------------------------------------------------------------------------

QCoro::Task<LegacyImportSummary> RemoteWtpSync::legacyImport(StorePtr store,
                                                             willow::WillowAddress address,
                                                             CountProgress progress) {
    QElapsedTimer stopwatch;
    stopwatch.start();
    ImportRun run;
    run.store = store;
    run.address = address;
    run.progress = std::move(progress);
    run.keys = co_await deriveGraphSyncKeys(*m_context.keystore, address);
    run.cipher = std::make_unique<OwnedPayloadCipher>(run.keys.contentKey.clone());
    run.readCapability =
        encodedCapability(co_await capability(address, willow::McAccessMode::Read));
    run.manifest = co_await profileSpan(m_context.spans, kManifestSpan,
                                        buildManifest(store, address, run.keys, *m_context.clock));
    run.bridge = &legacyBridgeStateFor(store);

    std::vector<willow::Id32> known = bridgeSubspaces(*run.bridge);
    // The device's own subspace is compared even if the bridge has no record of it.
    if (std::find(known.begin(), known.end(), address.subspaceId) == known.end()) {
        known.push_back(address.subspaceId);
        std::sort(known.begin(), known.end(), lessBytes);
    }

    try {
        // Once one subspace has no count, the total stays unknown, because a later count is added
        // only while the total still has a value. Counts of 40, none and 12 end as unknown, not as
        // 52.
        std::optional<uint64_t> serverTotal = 0;
        for (const willow::Id32& subspace : known) {
            const std::optional<uint64_t> count = co_await syncSubspace(run, subspace);
            if (serverTotal && count) {
                *serverTotal += *count;
            } else {
                serverTotal.reset();
            }
        }
        if (serverTotal) run.serverEntries = static_cast<int64_t>(*serverTotal);
        const std::optional<int64_t> discoveredAt = discoveredAtOf(*store);
        const bool hiddenRoots =
            m_context.session->setup() && m_context.session->setup()->offersHiddenRoots();
        const int64_t now = m_context.clock->nowMs();
        // Discovery is skipped only when a completed one is recorded, the server offers hidden
        // roots and the interval has not passed. If any of these fails, it runs.
        const bool skip = discoveredAt && hiddenRoots && now - *discoveredAt < kDiscoveryIntervalMs;
        if (!skip) {
            auto discovering = discoverWith(*m_context.session, address.namespaceId,
                                            run.readCapability, known, serverTotal);
            SubspaceDiscovery discovery = co_await std::move(discovering);
            run.requests += discovery.requests;
            for (const willow::Id32& subspace : discovery.discovered) {
                (void)co_await syncSubspace(run, subspace);
            }
            // The total covered the known subspaces alone, so finding more, or not finishing the
            // search, makes it wrong.
            if (!discovery.discovered.empty() || !discovery.complete) run.serverEntries.reset();
            if (discovery.complete) {
                // Recorded only for a complete search, so an unfinished one is repeated at the
                // next import.
                fronts::discoveredAtTable().set(store, m_context.clock->nowMs());
            } else {
                run.truncated = true;
            }
        }
    } catch (const std::exception& e) {
        // An error on a working session is passed on. With the session gone, the import continues
        // with the cards received so far, and fetchAttempts queues the rest as lost without trying
        // them.
        if (m_context.session->isUsable()) throw;
        log(kTag, std::string("import lost its session: ") + e.what());
        run.sessionLost = true;
    }

    // Computed once for all attempts: handled entries count as finished, and toFetch is the work
    // still open.
    run.progressTotal = static_cast<int64_t>(run.handled.size() + run.toFetch.size());
    if (run.progress) run.progress(static_cast<int64_t>(run.handled.size()), run.progressTotal);

    co_await fetchAttempts(run);

    // Front events and their links are never imported: every device derives its own.
    std::vector<GraphAtom> atoms;
    for (const graph::GraphNode& node : run.nodes) {
        if (node.type == graph::NodeType::FrontEvent) continue;
        std::vector<GraphAtom> of = nodeAtoms(node);
        atoms.insert(atoms.end(), std::make_move_iterator(of.begin()),
                     std::make_move_iterator(of.end()));
    }
    for (const graph::GraphEdge& edge : run.edges) {
        if (edge.type == graph::EdgeType::FrontedBy ||
            edge.type == graph::EdgeType::OccurredAfter) {
            continue;
        }
        // An edge for which edgeAtom gives nothing is left out.
        if (auto atom = edgeAtom(edge)) atoms.push_back(std::move(*atom));
    }
    run.nodes.clear();
    run.edges.clear();
    AtomOrdering ordering(run.keys);
    // Runs before the bridge is touched. If applying throws, the entries are not remembered, so
    // the next import sees them as differences again.
    const ApplyOutcome applied = co_await applyFetchedAtoms(store, std::move(atoms), ordering);

    for (const willow::WillowEntry& entry : run.toForget) {
        // Counted while the bridge still holds these entries; after forgetEntries the digest test
        // could no longer recognise them. An entry with a manifest item is a card and is not
        // counted as another kind of change.
        if (knowsSameDigest(*run.bridge, entry) &&
            run.manifest.find(entry.path().textKey()) == nullptr) {
            ++run.otherChanged;
        }
    }
    // Forgetting goes first. When an entry was replaced, its old version can be in toForget and
    // the new one in toRemember, and the new record has to survive.
    forgetEntries(store, run.toForget);
    for (const willow::WillowEntry& entry : run.toRemember) rememberEntry(*run.bridge, entry);

    LegacyImportSummary summary;
    // Whatever is still queued after the attempts, including cards never tried because the
    // connection was lost.
    summary.failed = static_cast<int64_t>(run.toFetch.size());
    summary.fetched = run.fetched;
    summary.wanted = run.fetched + summary.failed;
    summary.applied = applied.applied;
    summary.failures = std::move(run.failures);
    summary.truncated = run.truncated;
    summary.sessionLost = run.sessionLost;
    summary.otherEntriesChanged = run.otherChanged > 0;
    summary.changedNodeIds = applied.changedNodeIds;
    summary.changedEdgeIds = applied.changedEdgeIds;
    summary.requests = run.requests;
    summary.serverEntries = run.serverEntries;
    const auto flag = [](bool b) { return b ? "true" : "false"; };
    log(kTag, "Legacy import: subspaces=" + std::to_string(known.size()) + " wanted=" +
                  std::to_string(summary.wanted) + " fetched=" + std::to_string(summary.fetched) +
                  " applied=" + std::to_string(summary.applied) + " failed=" +
                  std::to_string(summary.failed) + " sessionLost=" + flag(summary.sessionLost) +
                  " truncated=" + flag(summary.truncated) +
                  " requests=" + std::to_string(summary.requests) +
                  " durationMs=" + std::to_string(stopwatch.elapsed()));
    co_return summary;
}

// ---- The push ---------------------------------------------------------------------------------

QCoro::Task<bool> RemoteWtpSync::putCard(base::Bytes writeCapability, willow::WillowEntry entry,
                                         base::Bytes payload, willow::Signature64 signature) {
    const std::string path = listText(entry.path().components());
    // Refusals and standard exceptions both become false, so one bad card does not keep the rest
    // of the batch from being sent.
    try {
        willow::AuthorisedEntry authorised(std::move(entry), signature);
        wtp::WtpPutRequest request{std::move(authorised), std::move(writeCapability), 0,
                                   std::move(payload)};
        const wtp::WtpPutResponse answer =
            co_await putPayloadChunked(m_context.session, std::move(request));
        if (answer.status == wtp::WtpResponsePutStatus::Yay) co_return true;
        log(kTag, "PUT " + path + " -> " + std::string(wtp::toText(answer.status)));
        co_return false;
    } catch (const std::exception& e) {
        log(kTag, "PUT " + path + " failed: " + e.what());
        co_return false;
    }
}

QCoro::Task<void> RemoteWtpSync::putCards(const willow::WillowAddress& address,
                                          std::vector<const ManifestItem*> items,
                                          const ReconcileResult& reconciled,
                                          const GraphSyncKeys& keys, const CountProgress& progress,
                                          base::Bytes writeCapability) {
    // Holds the timestamps of server versions that differ from ours, as remoteOnly lists just
    // those. A path missing here is stamped with the current time.
    std::unordered_map<std::string, int64_t> serverTimes;
    for (const willow::WillowEntry& remote : reconciled.remoteOnly) {
        if (remote.subspaceId() != address.subspaceId) continue;
        serverTimes[remote.path().textKey()] = remote.timestamp();
    }
    // signEntries below dereferences the cached seed, so it has to be present for this namespace.
    co_await ensureSigningSeed(address);
    const auto n = static_cast<int64_t>(items.size());
    if (n > 0 && progress) progress(0, n);

    int64_t accepted = 0;
    int64_t done = 0;
    for (size_t start = 0; start < items.size(); start += kPutBatch) {
        const size_t end = std::min(items.size(), start + kPutBatch);
        std::vector<CardToSeal> batch;
        batch.reserve(end - start);
        for (size_t i = start; i < end; ++i) {
            batch.push_back({manifestPathFor(items[i]->source), items[i]->source});
        }
        auto sealing = sealManifestItems(keys.clone(), std::move(batch), /*keepSealed=*/true);
        std::vector<SealedCard> sealed = co_await std::move(sealing);

        // Read once per batch, after sealing, so every card of the batch starts from the same
        // time.
        const int64_t now = m_context.clock->nowMicros();
        std::vector<willow::WillowEntry> stamped;
        std::vector<base::Bytes> payloads;
        std::vector<base::Bytes> messages;
        for (size_t i = start; i < end; ++i) {
            // items points into the caller's manifest, which must therefore stay alive until this
            // task ends.
            const willow::WillowEntry& e = items[i]->entry;
            const auto server = serverTimes.find(e.path().textKey());
            const std::optional<int64_t> t = pushTimestampFor(
                now, server == serverTimes.end() ? std::nullopt
                                                 : std::optional<int64_t>(server->second));
            SealedCard& s = sealed[i - start];
            // The signed entry states the manifest's length and digest, so a payload that sealed
            // differently, perhaps because the card changed in between, must not go out under it.
            if (!t || !s.sealed || s.digest.bytes() != e.payloadDigest().bytes()) {
                log(kTag, "PUT " + listText(e.path().components()) + " held back: " +
                              (!t ? "the server's timestamp is too far ahead"
                                  : "the resealed payload differs from the manifest"));
                // Skipping before any push keeps messages, stamped and payloads the same length,
                // so index k means the same card in all three. A held-back card also leaves
                // accepted below n.
                continue;
            }
            auto entry = willow::WillowEntry::create(e.namespaceId(), e.subspaceId(), e.path(), *t,
                                                     e.payloadLength(), e.payloadDigest());
            if (!entry) throw ArgumentError(entry.error().text);
            messages.push_back(entry.value().encode());
            stamped.push_back(std::move(entry).value());
            payloads.push_back(std::move(*s.sealed));
        }
        auto signatures = willow::signEntries(m_seed->view(), messages);
        if (!signatures) throw ArgumentError(signatures.error().text);

        std::vector<QCoro::Task<bool>> inFlight;
        inFlight.reserve(stamped.size());
        for (size_t k = 0; k < stamped.size(); ++k) {
            // Each task gets its own copy of the capability and entry, since the batch's puts run
            // together.
            inFlight.push_back(putCard(writeCapability, stamped[k], std::move(payloads[k]),
                                       signatures.value()[k]));
        }
        for (auto& task : inFlight) {
            if (co_await std::move(task)) ++accepted;
        }
        // Progress counts cards worked through, including refused and held-back ones; accepted
        // alone decides success.
        done += static_cast<int64_t>(end - start);
        if (progress) progress(done, n);
    }
    // With no items both are zero and nothing is thrown. Otherwise a single card not accepted
    // makes the push incomplete.
    if (accepted < n) throw IncompletePushException(accepted, n);
}

QCoro::Task<CardPushResult> RemoteWtpSync::pushCards(StorePtr store, willow::WillowAddress address,
                                                     CountProgress progress) {
    GraphSyncKeys keys = co_await deriveGraphSyncKeys(*m_context.keystore, address);
    const base::Bytes writeCapability =
        encodedCapability(co_await capability(address, willow::McAccessMode::Write));
    const base::Bytes readCapability =
        encodedCapability(co_await capability(address, willow::McAccessMode::Read));
    const SyncManifest manifest = co_await profileSpan(
        m_context.spans, kManifestSpan, buildManifest(store, address, keys, *m_context.clock));
    drop::LegacyBridgeState& bridge = legacyBridgeStateFor(store);

    std::vector<willow::WillowEntry> local = manifest.entries;
    for (const willow::WillowEntry& known : bridgeEntriesOf(bridge, address.subspaceId)) {
        // Adds what the bridge knows at paths the manifest does not cover, so the server's
        // matching entries do not show up as differences. Where both have a path, the manifest's
        // version counts.
        if (manifest.find(known.path().textKey()) == nullptr) local.push_back(known);
    }
    auto reconciling = reconcileArea(std::move(local), address.namespaceId,
                                     subspaceArea(willow::SubspaceRangeExact{address.subspaceId}),
                                     readCapability, m_context.session, m_context.listing);
    const ReconcileResult reconciled = co_await std::move(reconciling);

    std::unordered_map<std::string, const willow::WillowEntry*> remoteByPath;
    for (const willow::WillowEntry& remote : reconciled.remoteOnly) {
        // Points into reconciled, which is const and lives as long as this map.
        remoteByPath[remote.path().textKey()] = &remote;
    }
    CardPushResult result;
    std::vector<const ManifestItem*> toPush;
    for (const willow::WillowEntry& entry : reconciled.localOnly) {
        const std::string key = entry.path().textKey();
        const ManifestItem* item = manifest.find(key);
        if (item == nullptr) continue;  // what the bridge knows is never pushed
        const auto remote = remoteByPath.find(key);
        const bool serverChanged =
            remote != remoteByPath.end() && !knowsSameDigest(bridge, *remote->second);
        // Pushing over an unknown version would replace it unseen, so the card waits. After a
        // truncated listing no card is pushed, because a missing server version proves nothing.
        if (reconciled.truncated || serverChanged) {
            ++result.skipped;
            continue;
        }
        toPush.push_back(item);
    }
    co_await putCards(address, toPush, reconciled, keys, progress, writeCapability);
    // Reached only when every card was accepted, as putCards throws otherwise. After a partial
    // push none of these cards is recorded, not even the accepted ones.
    for (const ManifestItem* item : toPush) rememberEntry(bridge, item->entry);
    result.pushed = static_cast<int64_t>(toPush.size());
    co_return result;
}

QCoro::Task<std::pair<CardPushResult, int64_t>> RemoteWtpSync::pushPhase(
    StorePtr store, willow::WillowAddress address, CountProgress progress) {
    // Cards go first, and an incomplete card push throws, so the side entries are then not
    // attempted.
    const CardPushResult cards = co_await pushCards(store, address, std::move(progress));
    if (!hasSideSync()) co_return std::pair{cards, int64_t{0}};

    std::vector<willow::WillowEntry> side;
    for (const auto& sync : {m_context.images, m_context.secrets}) {
        if (!sync) continue;
        std::vector<willow::WillowEntry> entries = co_await sync->localEntries(address);
        side.insert(side.end(), entries.begin(), entries.end());
    }
    // Taken before the pushes, so an entry that changes while they run gives a different
    // fingerprint next time and is pushed then.
    const willow::RangeFingerprint fingerprint = willow::fingerprintOf(side);
    // One fingerprint covers images and secrets together: a change in either pushes both, and no
    // change skips both with an image count of 0.
    if (const auto pushed = sideEntriesPushedOf(*store); pushed && *pushed == fingerprint) {
        co_return std::pair{cards, int64_t{0}};
    }
    int64_t images = 0;
    if (m_context.images) images = co_await m_context.images->push(address);
    if (m_context.secrets) (void)co_await m_context.secrets->push(address);
    // Recorded whatever the pushes achieved: their failures show on their own records.
    sideEntriesPushedTable().set(store, fingerprint);
    co_return std::pair{cards, images};
}

}  // namespace tambrel::sync

#include "sync/remote_graph_sync.h"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrent>
#include <QtCore/QElapsedTimer>
#include <QtCore/QThreadPool>
#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>
#include <utility>
#include <vector>

// Before the graph atom headers: its PayloadKind::Atom would otherwise shadow their alias.
#include "bridge/native_client.h"
#include "core/async/next_turn.h"
#include "core/async/release_on_worker.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/heap_policy.h"
#include "core/log.h"
#include "crypto/ed25519.h"
#include "drop/verified_stream.h"
#include "graph/willow_keystore_interface.h"
#include "history/load_time_passes.h"
#include "history/member_dedupe.h"
#include "sync/graph_atom.h"
#include "sync/graph_atom_merge.h"
#include "sync/graph_projection.h"
#include "sync/graph_sync_state.h"
#include "sync/path_encryption.h"
#include "sync/payload_transfer.h"
#include "sync/range_reconciliation.h"
#include "sync/sealed_payload.h"
#include "sync/worker_result.h"
#include "sync/wtp/wtp_errors.h"
#include "sync/wtp/wtp_http_transport.h"
#include "sync/wtp/wtp_session.h"
#include "willow/entry_signing.h"
#include "willow/mc_capability.h"
#include "willow/ranges.h"

namespace tambrel::sync {

namespace {

// Frees what a phase of the pass gathered on a worker, as releaseOnWorker does, and then, when
// `large`, gives the heaps' free pages back to the system. A large pull's listing and its atom
// ordering are built on the workers, in heaps of their own: freed, their pages would stay
// resident while the next phases fill the UI thread's heap, and the pass's resident peak would
// hold both. A small pass (an edit's) leaves too little to be worth the heaps' locks.
template <typename T>
void releaseThenReturnHeap(T garbage, bool large) {
    auto held = std::make_shared<T>(std::move(garbage));
    QThreadPool::globalInstance()->start([held = std::move(held), large]() mutable {
        held.reset();
        if (large) returnFreeHeap();
    });
}

// The differences a pass's listing found at least, or the entries it fetched, for the pass to
// give the heaps' free pages back after its listing and its merge.
constexpr size_t kHeapReturnEntries = 20000;

constexpr std::string_view kTag = "RemoteGraphSync";
constexpr size_t kFetchBatch = 128;
constexpr size_t kInlineBatch = 128;
// Batches of inline payloads opened on workers at once while the listing goes on.
constexpr size_t kInlineBatchesOpening = 3;
constexpr size_t kPushKeyBatch = 128;
constexpr size_t kPutGroup = 64;
// PUTs started before the oldest is awaited: more than the transport carries at once over the
// LAN, so that its slots never run dry.
constexpr size_t kPutsRunning = 128;
// The most entries a pass makes room for at once from the server's count: a large system pulls
// in several listings (a range above a listing's cap is split), and a count beyond this only
// grows the pass's lists as entries come, as without a count.
constexpr uint64_t kPassRoomMax = 4 * kListingEntriesMax;
constexpr std::string_view kConnectionLost = "connection lost";
constexpr std::string_view kGraphRoot = ".graph";

// An envelope opens under the system's key wherever a server places it; an atom's payload does
// not name its path, so one placed at another path would merge as that path's value. It counts
// only where it was sealed (the encrypted path is the nonce context of its seal).
bool sealedForItsPath(base::ByteView envelope, base::ByteView plaintext,
                      const willow::WillowEntry& entry, const SecretBuffer& contentKey) {
    const std::string context = entry.path().textKey();
    return envelopeSealedFor(envelope, plaintext, base::as_bytes(context), contentKey);
}

bool isVerificationFailure(const std::exception& error) {
    return dynamic_cast<const drop::BabVerificationException*>(&error) != nullptr;
}

std::string reasonOf(const std::exception_ptr& error) {
    return wtp::describeSyncFailure(error, &isVerificationFailure);
}

template <typename Parts>
std::string listText(const Parts& parts) {
    std::string out = "[";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += ", ";
        out += parts[i];
    }
    return out + "]";
}

void logMisplaced(const std::vector<std::string>& path) {
    log(LogLevel::Warning, kTag,
        "held " + listText(path) + ": its payload was sealed for another path");
}

// The name of a put status ("pruned"), as the failure reasons spell it.
std::string putStatusName(wtp::WtpResponsePutStatus status) {
    const std::string_view text = wtp::toText(status);
    const size_t dot = text.find('.');
    return std::string(dot == std::string_view::npos ? text : text.substr(dot + 1));
}

void addFailures(std::map<std::string, int64_t>& into, const std::map<std::string, int64_t>& from) {
    for (const auto& [reason, count] : from) into[reason] += count;
}

// Merges what the pass recorded since the last merge and lets the decoded changes go: front
// data is held, everything else applied; the entries stay in `kept`, by item, for the
// projection and the commit after the merge. Run after each recorded batch, so that a large
// pull never holds all its decoded changes at once; the merge of one node's atoms over several
// batches gives the node the merge of all of them at once gives (each path's newest atom wins,
// against what the store holds). Nothing in the pass reads the latest changes by key: they go
// with their batch.
QCoro::Task<void> mergeRecorded(fronts::StoreRef store, fronts::GraphSyncPass& pass,
                                AtomOrdering& ordering, FetchedEntries& kept,
                                fronts::AppliedGraphChanges& applied) {
    if (pass.fetched.empty()) co_return;
    auto recorded = std::move(pass.fetched);
    pass.fetched.clear();
    auto latest = std::move(pass.latest);
    pass.latest.clear();
    std::vector<GraphAtom> collected;
    collected.reserve(recorded.size());
    UiSlice slice;
    for (auto& [entry, change] : recorded) {
        kept.add(change.path(), entry);
        if (!fronts::holdBackFrontChange(*store, pass.held, entry, change)) {
            collected.push_back(std::move(change));
        }
        if (slice.due()) co_await slice.pause();
    }
    auto applying = applyFetchedAtoms(store, std::move(collected), ordering);
    fronts::AppliedGraphChanges batch = co_await std::move(applying);
    applied.applied += batch.applied;
    applied.changedNodeIds.merge(batch.changedNodeIds);
    applied.changedEdgeIds.merge(batch.changedEdgeIds);
    releaseOnWorker(std::make_tuple(std::move(recorded), std::move(latest)));
}

// The namespace seed, once the session unlock allows signing for it.
QCoro::Task<base::SecretBytes> namespaceSigningSeed(graph::WillowKeystoreInterface& keystore,
                                                    willow::WillowAddress address) {
    co_await keystore.ensureUnlocked(address);
    const base::SecretBytes blob = co_await keystore.keyBlob(address);
    if (blob.size() != kKeyBlobSize) {
        throw graph::WillowKeystoreException("corrupt key blob");
    }
    co_return base::SecretBytes(blob.data(), kNamespaceSecretSize);
}

base::Bytes mintCapabilityWith(const base::SecretBytes& seed, const willow::WillowAddress& address,
                               willow::McAccessMode mode) {
    auto pair = crypto::Ed25519KeyPair::from_seed(base::ByteView(seed.data(), seed.size()));
    if (!pair.ok()) throw graph::WillowKeystoreException(pair.error().text);
    const willow::MessageSigner sign =
        [&pair](base::ByteView message) -> base::Result<willow::Signature64> {
        return pair->sign(message);
    };
    auto capability = willow::mintCapability(address, mode, sign);
    if (!capability.ok()) throw StateError(QString::fromStdString(capability.error().text));
    auto encoded = capability->encode();
    if (!encoded.ok()) throw StateError(QString::fromStdString(encoded.error().text));
    return std::move(*encoded);
}

// Every path whose first component is ".graph".
willow::Range3d graphArea(const willow::Id32& namespaceId) {
    std::string after(kGraphRoot);
    after.push_back('\0');
    auto root = willow::WillowPath::create({std::string(kGraphRoot)});
    auto end = willow::WillowPath::create({after});
    if (!root.ok() || !end.ok()) throw StateError(QStringLiteral("graph area path"));
    return willow::Range3d{willow::SubspaceRangeExact{namespaceId},
                           willow::PathRangeBetween{std::move(*root), std::move(*end)},
                           willow::EntryTimeRangeOpen{}};
}

PayloadVerification verificationOf(const GraphSyncContext& context) {
    return context.verification ? *context.verification : PayloadVerification{};
}

struct FetchResult {
    std::optional<GraphAtom> atom;
    std::optional<std::string> reason;
    std::exception_ptr error;            // one that must reach the caller
    std::optional<base::Bytes> payload;  // a fetched payload still to open
};

}  // namespace

// ---- The pass's machinery ---------------------------------------------------------------------

class RemoteGraphSync::Impl {
public:
    Impl(std::shared_ptr<wtp::WtpSession> session, graph::WillowKeystoreInterface& keystore,
         GraphSyncContext context)
        : m_session(std::move(session)), m_keystore(&keystore), m_context(std::move(context)) {}

    // What one pass or push works with.
    struct Keys {
        GraphSyncKeys keys;
        std::unique_ptr<OwnedPayloadCipher> cipher;
        base::Bytes readCapability;
    };

    QCoro::Task<Keys> keysFor(willow::WillowAddress address) {
        Keys out;
        out.keys = co_await deriveGraphSyncKeys(*m_keystore, address);
        out.cipher =
            std::make_unique<OwnedPayloadCipher>(out.keys.contentKey.clone(), m_context.crypto);
        const base::SecretBytes seed = co_await namespaceSigningSeed(*m_keystore, address);
        out.readCapability = mintCapabilityWith(seed, address, willow::McAccessMode::Read);
        co_return out;
    }

    QCoro::Task<GraphSyncSummary> runPass(fronts::StoreRef store, willow::WillowAddress address,
                                          GraphSyncProgress progress);
    QCoro::Task<std::optional<GraphSyncSummary>> pushDerivedChanges(fronts::StoreRef store,
                                                                    willow::WillowAddress address);
    QCoro::Task<GraphSyncSummary> pushItems(fronts::StoreRef store, willow::WillowAddress address,
                                            PushPlan plan, GraphSyncProgress progress);
    QCoro::Task<std::optional<std::string>> putEntry(const base::Bytes& writeCapability,
                                                     willow::WillowEntry entry, base::Bytes payload,
                                                     willow::Signature64 signature);
    // putEntry, counted in the trace when there is one.
    QCoro::Task<std::optional<std::string>> putCounted(const base::Bytes& writeCapability,
                                                       ProjectedEntry entry,
                                                       willow::Signature64 signature);
    // One batch of a push plan made ready to send: its projection kept to the planned paths and
    // the bound, with their signatures.
    struct PreparedPuts {
        std::vector<ProjectedEntry> kept;
        std::vector<willow::Signature64> signatures;
    };
    // Requires: the planned entries and the seed outlive the task.
    QCoro::Task<PreparedPuts> preparePuts(
        GraphSyncKeys keys, willow::Id32 namespaceId, std::vector<GraphItem> items,
        std::vector<const std::vector<willow::WillowEntry>*> itemPaths, int64_t bound,
        const base::SecretBytes& seed);
    QCoro::Task<FetchResult> fetchOne(const Keys& keys, willow::WillowEntry entry,
                                      std::optional<base::Bytes> payload);
    // Fetches in batches as the public fetchEntries does; `afterBatch`, when given, is awaited
    // after each batch is recorded.
    QCoro::Task<void> fetchEntries(const Keys& keys, std::vector<willow::WillowEntry> entries,
                                   fronts::GraphSyncPass& collector, AtomOrdering& ordering,
                                   std::function<void(uint64_t fetched)> progress,
                                   std::function<QCoro::Task<void>()> afterBatch = {});
    using Batch = std::vector<std::pair<willow::WillowEntry, std::optional<base::Bytes>>>;
    using DecodedBatch = std::pair<Batch, std::vector<FetchResult>>;
    // Decodes a batch concurrently and records each result in order.
    QCoro::Task<void> fetchBatch(const Keys& keys, Batch batch, fronts::GraphSyncPass& collector,
                                 AtomOrdering& ordering);
    // The decoding alone: the batch back with a result per entry.
    QCoro::Task<DecodedBatch> decodeBatch(const Keys& keys, Batch batch);
    // Records each result of a decoded batch in order; the first error is rethrown after the
    // others are recorded.
    static void recordBatch(DecodedBatch& decoded, fronts::GraphSyncPass& collector,
                            AtomOrdering& ordering);
    // The in-app form: paths and envelopes opened on a worker, the missing payloads fetched
    // concurrently in between. Gives the batch back with a result per entry.
    QCoro::Task<std::pair<Batch, std::vector<FetchResult>>> decodeBatchInApp(const Keys& keys,
                                                                             Batch batch);
    QCoro::Task<FetchResult> fetchPayload(const Keys& keys, willow::WillowEntry entry,
                                          std::vector<std::string> path);
    QCoro::Task<std::vector<willow::Signature64>> signAll(const base::SecretBytes& seed,
                                                          std::vector<base::Bytes> messages);

    std::shared_ptr<wtp::WtpSession> m_session;
    graph::WillowKeystoreInterface* m_keystore;
    GraphSyncContext m_context;
};

QCoro::Task<FetchResult> RemoteGraphSync::Impl::fetchOne(const Keys& keys,
                                                         willow::WillowEntry entry,
                                                         std::optional<base::Bytes> payload) {
    FetchResult out;
    try {
        auto decrypting = decryptGraphPath(m_context.crypto, entry.path(), keys.keys.pathKey);
        const std::optional<std::vector<std::string>> path = co_await std::move(decrypting);
        if (!path || path->empty()) co_return out;
        if (!payload) {
            auto fetching = fetchPayload(keys, entry, *path);
            FetchResult fetched = co_await std::move(fetching);
            if (!fetched.payload) {
                out.reason = std::move(fetched.reason);
                co_return out;
            }
            payload = std::move(fetched.payload);
        }
        base::Bytes plaintext;
        try {
            auto opening = keys.cipher->open(*payload);
            plaintext = co_await std::move(opening);
        } catch (const PayloadCipherException&) {
            co_return out;
        }
        if (!sealedForItsPath(*payload, plaintext, entry, keys.keys.contentKey)) {
            logMisplaced(*path);
            co_return out;
        }
        out.atom = parseTypedValue(*path, plaintext);
    } catch (...) {
        out.error = std::current_exception();
    }
    co_return out;
}

QCoro::Task<void> RemoteGraphSync::Impl::fetchBatch(const Keys& keys, Batch batch,
                                                    fronts::GraphSyncPass& collector,
                                                    AtomOrdering& ordering) {
    auto decoding = decodeBatch(keys, std::move(batch));
    DecodedBatch decoded = co_await std::move(decoding);
    recordBatch(decoded, collector, ordering);
}

QCoro::Task<RemoteGraphSync::Impl::DecodedBatch> RemoteGraphSync::Impl::decodeBatch(
    const Keys& keys, Batch batch) {
    std::vector<FetchResult> results;
    results.reserve(batch.size());
    if (m_context.crypto != nullptr && m_context.crypto->ready()) {
        // Tasks start at once: the whole batch is in flight before the first answer is awaited.
        std::vector<QCoro::Task<FetchResult>> running;
        running.reserve(batch.size());
        for (auto& [entry, payload] : batch) {
            running.push_back(fetchOne(keys, entry, std::move(payload)));
        }
        for (auto& task : running) results.push_back(co_await std::move(task));
    } else {
        auto decoding = decodeBatchInApp(keys, std::move(batch));
        auto decoded = co_await std::move(decoding);
        batch = std::move(decoded.first);
        results = std::move(decoded.second);
    }
    co_return DecodedBatch(std::move(batch), std::move(results));
}

void RemoteGraphSync::Impl::recordBatch(DecodedBatch& decoded, fronts::GraphSyncPass& collector,
                                        AtomOrdering& ordering) {
    Batch& batch = decoded.first;
    std::vector<FetchResult>& results = decoded.second;
    std::exception_ptr firstError;
    for (size_t i = 0; i < results.size(); ++i) {
        FetchResult& result = results[i];
        if (result.error) {
            if (!firstError) firstError = result.error;
            continue;
        }
        const willow::WillowEntry& entry = batch[i].first;
        if (result.atom) {
            ordering.remember(*result.atom, entry);
        }
        collector.applyFetched(
            entry, fronts::FetchOutcome{std::move(result.atom), std::move(result.reason)});
    }
    if (firstError) std::rethrow_exception(firstError);
}

QCoro::Task<std::pair<RemoteGraphSync::Impl::Batch, std::vector<FetchResult>>>
RemoteGraphSync::Impl::decodeBatchInApp(const Keys& keys, Batch batch) {
    // The crypto of a whole batch runs on a worker, twice: the paths first (an entry outside
    // the graph is not fetched), then, once the missing payloads are in, the envelopes.
    auto job = std::make_shared<std::pair<SecretBuffer, std::vector<willow::WillowPath>>>(
        keys.keys.pathKey.clone(), std::vector<willow::WillowPath>{});
    for (const auto& item : batch) job->second.push_back(item.first.path());
    using Paths =
        std::vector<std::pair<std::optional<std::vector<std::string>>, std::exception_ptr>>;
    auto decrypting = QtConcurrent::run([job] {
        Paths out;
        out.reserve(job->second.size());
        for (DecryptedGraphPath& path : decryptGraphPathsInApp(job->second, job->first)) {
            out.emplace_back(std::move(path.components), std::move(path.error));
        }
        return out;
    });
    Paths paths = co_await takeResultWhenDone(std::move(decrypting));

    std::vector<FetchResult> results(batch.size());
    std::vector<size_t> fetching;
    std::vector<QCoro::Task<FetchResult>> running;
    for (size_t i = 0; i < batch.size(); ++i) {
        if (paths[i].second) {
            results[i].error = paths[i].second;
        } else if (paths[i].first && !paths[i].first->empty() && !batch[i].second) {
            fetching.push_back(i);
            running.push_back(fetchPayload(keys, batch[i].first, *paths[i].first));
        }
    }
    for (size_t k = 0; k < running.size(); ++k) {
        FetchResult fetched = co_await std::move(running[k]);
        const size_t i = fetching[k];
        if (fetched.reason || fetched.error) paths[i].first.reset();  // nothing to open
        results[i] = std::move(fetched);
    }

    struct OpenJob {
        SecretBuffer contentKey;
        std::vector<std::optional<std::vector<std::string>>> paths;
        std::vector<std::optional<base::Bytes>> payloads;
        std::vector<willow::WillowEntry> entries;
    };
    struct Opened {
        std::optional<GraphAtom> atom;
        std::exception_ptr error;
        bool misplaced = false;
    };
    auto open = std::make_shared<OpenJob>();
    open->contentKey = keys.keys.contentKey.clone();
    for (size_t i = 0; i < batch.size(); ++i) {
        const bool opens =
            paths[i].first && !paths[i].first->empty() && !results[i].error && !results[i].reason;
        open->paths.push_back(opens ? std::move(paths[i].first) : std::nullopt);
        open->payloads.push_back(opens ? std::move(batch[i].second) : std::nullopt);
        if (opens && !open->payloads.back()) open->payloads.back() = std::move(results[i].payload);
        open->entries.push_back(batch[i].first);
    }
    auto opening = QtConcurrent::run([open] {
        std::vector<Opened> out(open->paths.size());
        for (size_t i = 0; i < open->paths.size(); ++i) {
            if (!open->paths[i] || !open->payloads[i]) continue;
            try {
                const base::Bytes plaintext = openPayloadEnvelopeInApp(
                    {}, *open->payloads[i], kSealedPayloadVersion, open->contentKey);
                if (!sealedForItsPath(*open->payloads[i], plaintext, open->entries[i],
                                      open->contentKey)) {
                    out[i].misplaced = true;
                    continue;
                }
                out[i].atom = parseTypedValue(*open->paths[i], plaintext);
            } catch (const PayloadCipherException&) {
            } catch (...) {
                out[i].error = std::current_exception();
            }
        }
        return out;
    });
    auto opened = co_await takeResultWhenDone(std::move(opening));
    for (size_t i = 0; i < opened.size(); ++i) {
        if (results[i].error || results[i].reason) continue;
        if (opened[i].misplaced) logMisplaced(*open->paths[i]);
        results[i].atom = std::move(opened[i].atom);
        results[i].error = opened[i].error;
    }
    co_return std::make_pair(std::move(batch), std::move(results));
}

QCoro::Task<FetchResult> RemoteGraphSync::Impl::fetchPayload(const Keys& keys,
                                                             willow::WillowEntry entry,
                                                             std::vector<std::string> path) {
    FetchResult out;
    try {
        wtp::WtpGetRequest request = wtp::WtpGetRequest::create(
            entry.namespaceId(), entry.subspaceId(), entry.path(), keys.readCapability);
        request.expectedDigest = entry.payloadDigest().bytes();
        PayloadFetchOptions options;
        options.maxPayloadBytes = payloadSizeLimit(PayloadKind::Atom);
        auto fetching =
            fetchPayloadVerified(m_session, std::move(request), verificationOf(m_context), options);
        out.payload = co_await std::move(fetching);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        log(LogLevel::Warning, kTag, "fetch " + listText(path) + " failed: " + errorMessage(error));
        out.reason = reasonOf(error);
    }
    co_return out;
}

QCoro::Task<void> RemoteGraphSync::Impl::fetchEntries(
    const Keys& keys, std::vector<willow::WillowEntry> entries, fronts::GraphSyncPass& collector,
    AtomOrdering& ordering, std::function<void(uint64_t fetched)> progress,
    std::function<QCoro::Task<void>()> afterBatch) {
    size_t next = 0;
    while (next < entries.size()) {
        if (collector.sessionLost || !m_session->isUsable()) {
            collector.sessionLost = true;
            collector.recordFailure(std::string(kConnectionLost),
                                    static_cast<int64_t>(entries.size() - next));
            co_return;
        }
        const size_t end = std::min(entries.size(), next + kFetchBatch);
        std::vector<std::pair<willow::WillowEntry, std::optional<base::Bytes>>> batch;
        batch.reserve(end - next);
        for (size_t i = next; i < end; ++i) batch.emplace_back(entries[i], std::nullopt);
        const int64_t timedOutBefore = collector.failuresByReason["timed out"];
        co_await fetchBatch(keys, std::move(batch), collector, ordering);
        if (afterBatch) {
            auto after = afterBatch();
            co_await std::move(after);
        }
        if (collector.failuresByReason["timed out"] > timedOutBefore) collector.sessionLost = true;
        next = end;
        if (progress) progress(next);
    }
    releaseOnWorker(std::move(entries));
}

QCoro::Task<std::vector<willow::Signature64>> RemoteGraphSync::Impl::signAll(
    const base::SecretBytes& seed, std::vector<base::Bytes> messages) {
    std::vector<willow::Signature64> out;
    if (messages.empty()) co_return out;
    std::string unavailable = "the native library is not ready";
    if (m_context.signer != nullptr && m_context.signer->nativeBridge() != nullptr) {
        try {
            base::Bytes joined;
            std::vector<uint32_t> lengths;
            lengths.reserve(messages.size());
            for (const base::Bytes& message : messages) {
                joined.insert(joined.end(), message.begin(), message.end());
                lengths.push_back(static_cast<uint32_t>(message.size()));
            }
            auto signing = m_context.signer->nativeSignBatch(seed, std::move(joined), lengths);
            const base::Bytes signatures = co_await std::move(signing);
            if (signatures.size() == messages.size() * 64) {
                out.resize(messages.size());
                for (size_t i = 0; i < messages.size(); ++i) {
                    std::copy_n(signatures.begin() + static_cast<std::ptrdiff_t>(i * 64), 64,
                                out[i].begin());
                }
                co_return out;
            }
            unavailable = "a short answer of " + std::to_string(signatures.size()) + " bytes for " +
                          std::to_string(messages.size()) + " signatures";
        } catch (...) {
            unavailable = errorMessage(std::current_exception());
        }
    }
    // The same signatures either way (Ed25519 is deterministic); the line tells which signer
    // did the work.
    log(LogLevel::Warning, "Sign",
        "native signing is unavailable; the in-app signer takes over: " + unavailable);
    // A copy of the seed goes to the worker, wiped there when the job ends.
    auto job = std::make_shared<std::pair<base::SecretBytes, std::vector<base::Bytes>>>(
        base::SecretBytes(seed.data(), seed.size()), std::move(messages));
    auto future = QtConcurrent::run([job] {
        return willow::signEntries(base::ByteView(job->first.data(), job->first.size()),
                                   job->second);
    });
    auto signed_ = co_await takeResultWhenDone(std::move(future));
    if (!signed_.ok()) throw StateError(QString::fromStdString(signed_.error().text));
    co_return std::move(*signed_);
}

QCoro::Task<std::optional<std::string>> RemoteGraphSync::Impl::putEntry(
    const base::Bytes& writeCapability, willow::WillowEntry entry, base::Bytes payload,
    willow::Signature64 signature) {
    const willow::WillowPath path = entry.path();
    try {
        wtp::WtpPutRequest request{willow::AuthorisedEntry(std::move(entry), signature),
                                   writeCapability, 0, std::move(payload)};
        auto putting = putPayloadChunked(m_session, std::move(request));
        const wtp::WtpPutResponse response = co_await std::move(putting);
        if (response.status == wtp::WtpResponsePutStatus::Yay) co_return std::nullopt;
        co_return "refused (" + putStatusName(response.status) + ")";
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        log(LogLevel::Warning, kTag,
            "PUT " + listText(path.components()) + " failed: " + errorMessage(error));
        co_return reasonOf(error);
    }
}

QCoro::Task<RemoteGraphSync::Impl::PreparedPuts> RemoteGraphSync::Impl::preparePuts(
    GraphSyncKeys keys, willow::Id32 namespaceId, std::vector<GraphItem> items,
    std::vector<const std::vector<willow::WillowEntry>*> itemPaths, int64_t bound,
    const base::SecretBytes& seed) {
    PreparedPuts out;
    QElapsedTimer step;
    step.start();
    auto projecting =
        projectGraphItems(std::move(keys), namespaceId, std::move(items), true, m_context.crypto);
    std::vector<std::vector<ProjectedEntry>> projected = co_await std::move(projecting);
    if (m_context.trace != nullptr) m_context.trace->projectNs += step.nsecsElapsed();
    for (size_t i = 0; i < projected.size(); ++i) {
        for (ProjectedEntry& entry : projected[i]) {
            if (entry.entry.timestamp() > bound || !entry.payload) continue;
            if (!plansPath(*itemPaths[i], entry.entry.path())) continue;
            out.kept.push_back(std::move(entry));
        }
    }
    std::vector<base::Bytes> messages;
    messages.reserve(out.kept.size());
    for (const ProjectedEntry& entry : out.kept) messages.push_back(entry.entry.encode());
    step.restart();
    auto signing = signAll(seed, std::move(messages));
    out.signatures = co_await std::move(signing);
    if (m_context.trace != nullptr) m_context.trace->signNs += step.nsecsElapsed();
    co_return out;
}

QCoro::Task<std::optional<std::string>> RemoteGraphSync::Impl::putCounted(
    const base::Bytes& writeCapability, ProjectedEntry entry, willow::Signature64 signature) {
    GraphSyncTrace* trace = m_context.trace;
    if (trace != nullptr) {
        if (trace->putSlots == 0) {
            const auto* http = dynamic_cast<const wtp::WtpHttpTransport*>(&m_session->transport());
            trace->putSlots = http != nullptr ? http->maxInFlight() : wtp::kWtpHttpConnections;
        }
        trace->notePutsOutstanding(+1);
        ++trace->puts;
    }
    QElapsedTimer sending;
    sending.start();
    auto putting =
        putEntry(writeCapability, std::move(entry.entry), std::move(*entry.payload), signature);
    // Up to here the PUT ran on this thread: building, encoding and handing its POST over.
    if (trace != nullptr) trace->putSendNs += sending.nsecsElapsed();
    std::optional<std::string> reason = co_await std::move(putting);
    if (trace != nullptr) trace->notePutsOutstanding(-1);
    co_return reason;
}

QCoro::Task<GraphSyncSummary> RemoteGraphSync::Impl::pushItems(fronts::StoreRef store,
                                                               willow::WillowAddress address,
                                                               PushPlan plan,
                                                               GraphSyncProgress progress) {
    GraphSyncSummary summary;
    if (plan.empty()) co_return summary;
    // One walk over the plan, in slices (see runPass): the paths to push and the items in order.
    int64_t remaining = 0;
    std::vector<const PushPlan::value_type*> planned;
    planned.reserve(plan.size());
    {
        UiSlice slice;
        for (const auto& entry : plan) {
            remaining += static_cast<int64_t>(entry.second.size());
            planned.push_back(&entry);
            if (slice.due()) co_await slice.pause();
        }
    }

    GraphSyncKeys keys;
    base::SecretBytes seed(0);
    base::Bytes writeCapability;
    try {
        keys = co_await deriveGraphSyncKeys(*m_keystore, address);
        seed = co_await namespaceSigningSeed(*m_keystore, address);
        writeCapability = mintCapabilityWith(seed, address, willow::McAccessMode::Write);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        log(LogLevel::Warning, kTag, "push not signed: " + errorMessage(error));
        summary.failed = remaining;
        summary.failures[reasonOf(error)] += remaining;
        summary.sessionLost = !m_session->isUsable();
        co_return summary;
    }

    const int64_t bound = futureBound(m_context.listing.clock->nowMicros());

    // The items of the batch of keys starting at `start` (missing ones skipped), taken from the
    // store on this thread, and projected and signed on workers while the batch before is sent.
    struct Pending {
        QCoro::Task<PreparedPuts> preparing;
        int64_t remainingAfter = 0;  // planned paths of the batches after this one
    };
    auto prepare = [&](size_t start) {
        const size_t end = std::min(planned.size(), start + kPushKeyBatch);
        std::vector<GraphItem> items;
        std::vector<const std::vector<willow::WillowEntry>*> itemPaths;
        for (size_t i = start; i < end; ++i) {
            const std::string& key = planned[i]->first;
            const std::string_view id = std::string_view(key).substr(2);
            if (key[0] == 'n') {
                if (const graph::GraphNode* node = store->findNode(id)) {
                    items.emplace_back(*node);
                    itemPaths.push_back(&planned[i]->second);
                }
            } else if (const graph::GraphEdge* edge = store->findEdge(id)) {
                items.emplace_back(*edge);
                itemPaths.push_back(&planned[i]->second);
            }
            remaining -= static_cast<int64_t>(planned[i]->second.size());
        }
        return Pending{preparePuts(keys.clone(), address.namespaceId, std::move(items),
                                   std::move(itemPaths), bound, seed),
                       remaining};
    };

    // PUTs in flight, oldest first. The transport sends as many at a time as its client carries
    // (over the LAN 96: eight pipelined on each of twelve connections, so that the server's
    // group commit fills one write while the last is synced) and queues the rest, so with a
    // window of them waiting its slots never run dry while entries are ready.
    std::deque<QCoro::Task<std::optional<std::string>>> running;
    int64_t attempted = 0;
    auto settleOldest = [&]() -> QCoro::Task<void> {
        auto put = std::move(running.front());
        running.pop_front();
        const std::optional<std::string> reason = co_await std::move(put);
        if (reason) {
            summary.failures[*reason] += 1;
        } else {
            ++summary.pushed;
        }
        ++attempted;
        if (progress && attempted % static_cast<int64_t>(kPutGroup) == 0) {
            progress(static_cast<uint64_t>(attempted), 0);
        }
    };
    auto drain = [&]() -> QCoro::Task<void> {
        while (!running.empty()) co_await settleOldest();
    };

    std::optional<Pending> next = prepare(0);
    for (size_t start = 0; start < planned.size(); start += kPushKeyBatch) {
        Pending current = std::move(*next);
        next.reset();
        PreparedPuts ready;
        std::exception_ptr failure;
        QElapsedTimer waiting;
        waiting.start();
        try {
            ready = co_await std::move(current.preparing);
        } catch (...) {
            failure = std::current_exception();
        }
        if (m_context.trace != nullptr) m_context.trace->waitPreparedNs += waiting.nsecsElapsed();
        if (failure) {
            // The PUTs in flight read this push's locals: they end before the failure goes on.
            co_await drain();
            std::rethrow_exception(failure);
        }
        if (start + kPushKeyBatch < planned.size()) next = prepare(start + kPushKeyBatch);

        for (size_t i = 0; i < ready.kept.size(); ++i) {
            if (!m_session->isUsable()) {
                co_await drain();
                if (next) {
                    // Its projection is of no use now; it is awaited so that nothing outlives
                    // the push, and its failure is of no interest any more.
                    auto abandoned = [](QCoro::Task<PreparedPuts> task) -> QCoro::Task<void> {
                        try {
                            (void)co_await std::move(task);
                        } catch (...) {
                        }
                    };
                    co_await abandoned(std::move(next->preparing));
                }
                const auto unsent =
                    static_cast<int64_t>(ready.kept.size() - i) + current.remainingAfter;
                summary.failures[std::string(kConnectionLost)] += unsent;
                summary.failed = (attempted - summary.pushed) + unsent;
                summary.sessionLost = true;
                if (progress) progress(static_cast<uint64_t>(attempted), 0);
                co_return summary;
            }
            if (running.size() >= kPutsRunning) co_await settleOldest();
            running.push_back(
                putCounted(writeCapability, std::move(ready.kept[i]), ready.signatures[i]));
        }
    }
    co_await drain();
    if (progress) progress(static_cast<uint64_t>(attempted), 0);
    summary.failed = attempted - summary.pushed;
    summary.sessionLost = !m_session->isUsable();
    // A large system's plan takes longer than a frame to free.
    planned.clear();
    releaseOnWorker(std::move(plan));
    co_return summary;
}

QCoro::Task<GraphSyncSummary> RemoteGraphSync::Impl::runPass(fronts::StoreRef store,
                                                             willow::WillowAddress address,
                                                             GraphSyncProgress progress) {
    GraphSyncSummary summary;
    if (!m_session->isUsable()) {
        summary.sessionLost = true;
        co_return summary;
    }
    QElapsedTimer stopwatch;
    stopwatch.start();
    // The reconciliation's listing: held from its end until the plan is made of it.
    std::optional<ReconcileResult> reconciled;
    // Willow entry order for the merge; its cache grows by an entry per fetched atom. Held by
    // pointer, so that it goes on a worker once the merge is done.
    std::unique_ptr<AtomOrdering> orderingHolder;
    // Charges the time since the last step to that step, in the trace when there is one, and
    // notes how much of the listing and of the ordering the new step starts with.
    int64_t stepStart = 0;
    auto enter = [&](const char* name) {
        GraphSyncTrace* trace = m_context.trace;
        if (trace == nullptr) return;
        const int64_t now = stopwatch.nsecsElapsed();
        if (*trace->step != '\0') trace->stepNs[trace->step] += now - stepStart;
        trace->step = name;
        stepStart = now;
        if (*name != '\0') {
            trace->stepListingHeld[name] =
                reconciled ? static_cast<int64_t>(reconciled->remoteOnly.size() +
                                                  reconciled->localOnly.size())
                           : 0;
            trace->stepOrderingHeld[name] =
                orderingHolder ? static_cast<int64_t>(orderingHolder->size()) : 0;
        }
    };

    enter("load");
    const Keys keys = co_await keysFor(address);
    const std::shared_ptr<DerivedSetState> state =
        co_await loadDerivedSets(store, address, keys.keys, m_context.crypto);
    const int64_t bound = futureBound(m_context.listing.clock->nowMicros());

    fronts::GraphSyncPass collector;
    collector.held = std::move(state->held);
    // Whatever happens below, the held entries go back to the state.
    struct HeldBack {
        fronts::GraphSyncPass& from;
        DerivedSetState& to;
        ~HeldBack() { to.held = std::move(from.held); }
    } heldBack{collector, *state};

    // The view of the last pass, brought up to date: only what changed since is indexed again,
    // and its sorted list is patched, not sorted afresh. Its records are this pass's snapshot.
    enter("view");
    if (!state->view) state->view = LocalEntryView::kept();
    std::shared_ptr<LocalEntryView> viewHolder = state->view;
    auto updating = viewHolder->update(state->current, collector.held, bound);
    co_await std::move(updating);
    const LocalEntryView& view = *viewHolder;
    const fronts::ProjectionCacheMap& snapshot = view.records();
    orderingHolder = std::make_unique<AtomOrdering>(keys.keys);
    AtomOrdering& ordering = *orderingHolder;

    // Each recorded batch is merged at once, front data held: only its entries stay, by item.
    auto fetchedHolder = std::make_unique<FetchedEntries>();
    FetchedEntries& fetched = *fetchedHolder;
    fronts::AppliedGraphChanges applied;
    // The paths fetched so far: those of the batches recorded since the last merge as they are,
    // the others as digests.
    PathDigestSet fetchedPaths;
    auto fetchedAt = [&](const willow::WillowPath& path) {
        return collector.fetchedPaths.contains(path) || fetchedPaths.contains(path);
    };
    auto keepPathDigests = [&] {
        for (const auto& path : collector.fetchedPaths) fetchedPaths.insert(path);
        collector.fetchedPaths.clear();
    };
    auto mergeNow = [&]() -> QCoro::Task<void> {
        if (m_context.trace != nullptr) {
            m_context.trace->mostChangesHeld = std::max(
                m_context.trace->mostChangesHeld, static_cast<int64_t>(collector.fetched.size()));
            m_context.trace->mostPathsHeld =
                std::max(m_context.trace->mostPathsHeld,
                         static_cast<int64_t>(collector.fetchedPaths.size()));
        }
        keepPathDigests();
        auto merging = mergeRecorded(store, collector, ordering, fetched, applied);
        co_await std::move(merging);
    };

    // ---- Reconcile, collecting inline payloads as they come. A full batch is opened on
    // workers while the listing goes on, a few batches at once; they are recorded in order.
    std::vector<std::pair<willow::WillowEntry, std::optional<base::Bytes>>> pending;
    std::deque<QCoro::Task<DecodedBatch>> opening;
    // Batches opened meanwhile are recorded one after another: the event loop gets a turn
    // between them once a slice is due.
    UiSlice recording;
    auto recordOldest = [&]() -> QCoro::Task<void> {
        if (recording.due()) co_await recording.pause();
        auto oldest = std::move(opening.front());
        opening.pop_front();
        DecodedBatch decoded = co_await std::move(oldest);
        recordBatch(decoded, collector, ordering);
        co_await mergeNow();
    };
    auto startOpening = [&] {
        if (pending.empty()) return;
        auto batch = std::move(pending);
        pending.clear();
        opening.push_back(decodeBatch(keys, std::move(batch)));
    };
    auto flush = [&]() -> QCoro::Task<void> {
        startOpening();
        while (!opening.empty()) co_await recordOldest();
    };
    ReconcileOptions options;
    options.wantInlinePayloads = true;
    options.onInline = [&](const willow::WillowEntry& entry,
                           base::Bytes payload) -> QCoro::Task<void> {
        if (!view.wants(entry) || fetchedAt(entry.path())) {
            co_return;
        }
        pending.emplace_back(entry, std::move(payload));
        if (pending.size() < kInlineBatch) co_return;
        startOpening();
        while (opening.size() > kInlineBatchesOpening) co_await recordOldest();
    };
    // The first report names what the server holds: the pass makes room at once for what it
    // may bring beyond the local entries, so that a large pull's lists and indexes do not grow
    // by copying and rehashing all they hold.
    bool roomMade = false;
    options.onProgress = [&](uint64_t done, uint64_t total) -> QCoro::Task<void> {
        if (!roomMade) {
            roomMade = true;
            const uint64_t local = view.offeredCount();
            const auto room = static_cast<size_t>(
                std::min<uint64_t>(total > local ? total - local : 0, kPassRoomMax));
            ordering.reserve(room);
            fetchedPaths.reserve(room);
            // Each item brings one entry at least.
            fetched.reserve(room);
        }
        if (progress) progress(done, total);
        co_return;
    };
    std::exception_ptr reconcileError;
    enter("reconcile");
    try {
        auto reconciling =
            reconcileSorted(view.sorted(), address.namespaceId, graphArea(address.namespaceId),
                            keys.readCapability, m_session, m_context.listing, options);
        reconciled = co_await std::move(reconciling);
        co_await flush();
    } catch (...) {
        reconcileError = std::current_exception();
    }
    // The batches still being opened when the listing failed are recorded first, as they would
    // have been had they been opened one at a time.
    while (!opening.empty()) {
        try {
            co_await recordOldest();
        } catch (...) {
            if (!reconcileError) reconcileError = std::current_exception();
        }
    }
    if (reconcileError) {
        const std::exception_ptr error = reconcileError;
        bool endsPass = !m_session->isUsable();
        try {
            std::rethrow_exception(error);
        } catch (const wtp::WtpSessionException&) {
            endsPass = true;
        } catch (const TimeoutError&) {
            endsPass = true;
        } catch (...) {
        }
        if (!endsPass) std::rethrow_exception(error);
        log(LogLevel::Warning, kTag, "reconcile ended: " + errorMessage(error));
        collector.sessionLost = true;
        reconciled.reset();
    }

    // ---- What to fetch and what to push.
    enter("plan");
    const bool largeListing =
        reconciled.has_value() &&
        reconciled->remoteOnly.size() + reconciled->localOnly.size() >= kHeapReturnEntries;
    // The listing's decoding, sets and diffs, built and freed on the workers, are gone.
    if (largeListing) QThreadPool::globalInstance()->start([] { returnFreeHeap(); });
    std::vector<willow::WillowEntry> toFetch;
    PushPlan plan;
    if (reconciled) {
        co_await NextTurn{};  // the end of reconciliation held the thread for a while
        UiSlice slice;
        for (const willow::WillowEntry& entry : reconciled->remoteOnly) {
            if (slice.due()) co_await slice.pause();
            if (fetchedAt(entry.path())) continue;
            if (view.wants(entry)) toFetch.push_back(entry);
        }
        auto planning =
            planPushesInSlices(reconciled->remoteOnly, reconciled->localOnly, view, collector.held);
        plan = co_await std::move(planning);
    }
    // The plan is made: the listing, and the fetched paths that kept its inline entries from
    // being fetched twice, go (freed on a worker: a large listing takes longer than a frame).
    const bool listed = reconciled.has_value();
    const bool truncated = listed && reconciled->truncated;
    const int64_t requests = listed ? reconciled->requests : 0;
    keepPathDigests();
    const uint64_t handled = fetchedPaths.size();
    if (listed) releaseThenReturnHeap(std::move(*reconciled), largeListing);
    reconciled.reset();
    releaseOnWorker(std::move(fetchedPaths));
    fetchedPaths = {};
    // A large plan's nodes lie apart in memory: even counting them takes longer than a frame.
    size_t planned = 0;
    {
        UiSlice slice;
        for (const auto& [key, paths] : plan) {
            planned += paths.size();
            if (slice.due()) co_await slice.pause();
        }
    }
    const uint64_t total = handled + toFetch.size() + planned;
    if (progress) progress(handled, total);

    enter("fetch");
    co_await fetchEntries(
        keys, std::move(toFetch), collector, ordering,
        [&](uint64_t done) {
            if (progress) progress(handled + done, total);
        },
        mergeNow);

    // ---- Merge what is left (batches recorded when the listing ended early).
    enter("merge");
    co_await mergeNow();
    // Nothing is merged after this: the ordering goes, and with it an entry key per atom.
    releaseThenReturnHeap(std::move(orderingHolder), fetched.size() >= kHeapReturnEntries);

    // What the merge changed is projected now, on workers while the push runs, at the revisions
    // the merge left: the next pass finds those items up to date instead of projecting them all
    // again.
    // Each step below starts on a turn of its own: the slices of one step count from that
    // step's start, so steps run back to back would hold the thread for several slices at once.
    co_await NextTurn{};
    QElapsedTimer reprojectTimer;
    reprojectTimer.start();
    auto reprojecting =
        projectMergedItems(store, address, keys.keys, m_context.crypto, *state,
                           applied.changedNodeIds, applied.changedEdgeIds, snapshot, fetched);

    // ---- Push.
    enter("push");
    co_await NextTurn{};
    const uint64_t beforePush = handled + (total - handled - planned);
    GraphSyncSummary pushed;
    std::exception_ptr pushError;
    try {
        auto pushing = pushItems(store, address, std::move(plan), [&](uint64_t done, uint64_t) {
            if (progress) progress(beforePush + done, total);
        });
        pushed = co_await std::move(pushing);
    } catch (...) {
        pushError = std::current_exception();
    }
    // The projection reads this pass's locals: it ends before any failure of the push goes on.
    enter("project merged");
    const size_t reprojected = co_await std::move(reprojecting);
    if (pushError) std::rethrow_exception(pushError);
    if (m_context.trace != nullptr) {
        m_context.trace->mergeProjectNs += reprojectTimer.nsecsElapsed();
        m_context.trace->mergeProjected += static_cast<int64_t>(reprojected);
    }

    summary.applied = applied.applied;
    summary.pushed = pushed.pushed;
    summary.failed = collector.failed + pushed.failed;
    summary.failures = collector.failuresByReason;
    std::erase_if(summary.failures, [](const auto& entry) { return entry.second == 0; });
    addFailures(summary.failures, pushed.failures);
    summary.sessionLost = collector.sessionLost || pushed.sessionLost || !m_session->isUsable();
    summary.truncated = truncated;
    // Moved, not copied: a large pull changes every item. The projection that read them ended
    // above.
    summary.changedNodeIds = std::move(applied.changedNodeIds);
    summary.changedEdgeIds = std::move(applied.changedEdgeIds);

    enter("commit");
    co_await NextTurn{};
    if (summary.isComplete()) {
        auto committing = commitCompletePass(*state, snapshot, fetched, view.mark());
        co_await std::move(committing);
    }

    log(LogLevel::Info, kTag,
        "Graph sync: local=" + std::to_string(view.offeredCount()) + " fetched=" +
            std::to_string(fetched.size()) + " applied=" + std::to_string(summary.applied) +
            " held=" + std::to_string(collector.held.count()) + " pushed=" +
            std::to_string(summary.pushed) + " failed=" + std::to_string(summary.failed) +
            " sessionLost=" + (summary.sessionLost ? "true" : "false") +
            " truncated=" + (summary.truncated ? "true" : "false") +
            " requests=" + (listed ? std::to_string(requests) : "null") +
            " durationMs=" + std::to_string(stopwatch.elapsed()));
    enter("");
    releaseOnWorker(std::make_tuple(std::move(collector.fetchedPaths), std::move(fetchedHolder),
                                    std::move(viewHolder)));
    co_return summary;
}

QCoro::Task<std::optional<GraphSyncSummary>> RemoteGraphSync::Impl::pushDerivedChanges(
    fronts::StoreRef store, willow::WillowAddress address) {
    const GraphSyncKeys keys = co_await deriveGraphSyncKeys(*m_keystore, address);
    const std::shared_ptr<DerivedSetState> state =
        co_await loadDerivedSets(store, address, keys, m_context.crypto);
    if (!state->pushed) co_return std::nullopt;
    // The dirty keys this push answers for, with the projection it pushes.
    std::vector<std::pair<std::string, std::shared_ptr<const fronts::ProjectedRecord>>> considered;
    for (const std::string& key : state->dirty) {
        const auto it = state->current.find(key);
        considered.emplace_back(key, it == state->current.end() ? nullptr : it->second);
    }
    PushPlan plan = planDerivedPushes(*state);
    auto pushing = pushItems(store, address, std::move(plan), {});
    GraphSyncSummary summary = co_await std::move(pushing);
    if (summary.failed == 0) {
        for (const auto& [key, record] : considered) {
            if (record) {
                state->pushed->insert_or_assign(key, record);
                // Apart from the mark pushed was made equal to: the next commit looks at it.
                state->pushedApart.insert(key);
            }
            state->dirty.erase(key);
        }
    }
    summary.sessionLost = summary.sessionLost || !m_session->isUsable();
    co_return summary;
}

// ---- RemoteGraphSync --------------------------------------------------------------------------

void GraphSyncTrace::notePutsOutstanding(int delta) {
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    if (outstanding > 0) {
        putBusyNs += now - lastMoveNs;
        if (outstanding < (putSlots > 0 ? putSlots : wtp::kWtpHttpConnections)) {
            pipeShortNs += now - lastMoveNs;
        }
    }
    lastMoveNs = now;
    outstanding += delta;
}

GraphSyncContext graphSyncContextOf(bridge::NativeClient& native, NativeCrypto& crypto,
                                    Clock& clock) {
    GraphSyncContext context;
    context.listing = listingContextOf(native, clock);
    context.verification =
        std::make_shared<const PayloadVerification>(payloadVerificationOf(native));
    context.crypto = &crypto;
    context.signer = &native;
    return context;
}

RemoteGraphSync::RemoteGraphSync(std::shared_ptr<wtp::WtpSession> session,
                                 graph::WillowKeystoreInterface& keystore, GraphSyncContext context)
    : m_impl(std::make_unique<Impl>(session, keystore, std::move(context))),
      m_session(std::move(session)) {}

RemoteGraphSync::~RemoteGraphSync() = default;

void RemoteGraphSync::requireHiddenRoots() const {
    const auto& setup = m_session->setup();
    if (!setup || !setup->offersHiddenRoots()) {
        throw StateError(QStringLiteral("the server does not hide .graph from other clients"));
    }
}

QCoro::Task<GraphSyncSummary> RemoteGraphSync::runPass(fronts::StoreRef store,
                                                       willow::WillowAddress address,
                                                       GraphSyncProgress progress) {
    requireHiddenRoots();
    Impl* impl = m_impl.get();
    // Held in a named local: GCC 12 mishandles temporaries awaited inside a co_return.
    auto turn = serialiseSyncWorkFor<GraphSyncSummary>(
        store, [impl, store, address, progress]() -> QCoro::Task<GraphSyncSummary> {
            return impl->runPass(store, address, progress);
        });
    GraphSyncSummary summary = co_await std::move(turn);
    co_return summary;
}

QCoro::Task<std::optional<GraphSyncSummary>> RemoteGraphSync::pushDerivedChanges(
    fronts::StoreRef store, willow::WillowAddress address) {
    requireHiddenRoots();
    Impl* impl = m_impl.get();
    auto turn = serialiseGraphSyncFor<std::optional<GraphSyncSummary>>(
        store, [impl, store, address]() -> QCoro::Task<std::optional<GraphSyncSummary>> {
            return impl->pushDerivedChanges(store, address);
        });
    std::optional<GraphSyncSummary> summary = co_await std::move(turn);
    co_return summary;
}

QCoro::Task<void> RemoteGraphSync::fetchEntries(willow::WillowAddress address,
                                                std::vector<willow::WillowEntry> entries,
                                                fronts::GraphSyncPass& collector,
                                                std::function<void(uint64_t fetched)> progress) {
    const Impl::Keys keys = co_await m_impl->keysFor(address);
    AtomOrdering ordering(keys.keys);
    co_await m_impl->fetchEntries(keys, std::move(entries), collector, ordering,
                                  std::move(progress));
}

// ---- After a pass -----------------------------------------------------------------------------

namespace {

bool isSwitchAtomType(graph::NodeType type) {
    return type == graph::NodeType::PkSwitchAtom || type == graph::NodeType::SpFrontAtom ||
           type == graph::NodeType::TambrelSwitchAtom ||
           type == graph::NodeType::AmpersandSwitchAtom;
}

}  // namespace

QCoro::Task<void> afterGraphPass(fronts::StoreRef store, willow::WillowAddress address,
                                 std::set<std::string> changedNodeIds, RemoteGraphSync* sync,
                                 uint64_t revisionBefore, fronts::DerivationContext derivation) {
    const uint64_t afterPass = store->version();
    if (revisionBefore != afterPass) {
        (void)history::migrateCustomFrontsToMembers(*store);
        (void)history::dedupeMembersByPkUuid(*store);
    }
    if (store->version() == afterPass) {
        const bool switchAtomsChanged =
            std::any_of(changedNodeIds.begin(), changedNodeIds.end(), [&](const std::string& id) {
                const graph::GraphNode* node = store->findNode(id);
                return node != nullptr && isSwitchAtomType(node->type);
            });
        if (switchAtomsChanged) {
            auto checking = fronts::checkFrontEventsStale(store, derivation);
            (void)co_await std::move(checking);
        }
        co_return;
    }
    // The repairs wrote: what they wrote goes out now, not at the next pass.
    if (sync != nullptr) {
        try {
            auto pushing = sync->pushDerivedChanges(store, address);
            (void)co_await std::move(pushing);
        } catch (...) {
            log(LogLevel::Warning, kTag,
                "push after repairs failed: " + errorMessage(std::current_exception()));
        }
    }
    auto checking = fronts::checkFrontEventsStale(store, derivation);
    (void)co_await std::move(checking);
}

QCoro::Task<std::optional<GraphSyncSummary>> graphQuickPullTurn(
    fronts::StoreRef store, willow::WillowAddress address, std::shared_ptr<wtp::WtpSession> session,
    graph::WillowKeystoreInterface& keystore, GraphSyncContext context, QuickPullHooks hooks) {
    RemoteGraphSync sync(std::move(session), keystore, std::move(context));
    auto pulling = graphQuickPullTurn(sync, std::move(store), address, std::move(hooks));
    co_return co_await std::move(pulling);
}

QCoro::Task<std::optional<GraphSyncSummary>> graphQuickPullTurn(RemoteGraphSync& sync,
                                                                fronts::StoreRef store,
                                                                willow::WillowAddress address,
                                                                QuickPullHooks hooks) {
    const uint64_t revisionBefore = store->version();
    auto passing = sync.runPass(store, address);
    GraphSyncSummary summary = co_await std::move(passing);
    const bool complete = summary.isComplete();
    if (hooks.currentStore && hooks.currentStore() != store) {
        // The address holds another store now: what this pass merged stays with the old one.
        log(LogLevel::Info, kTag, "quick pull: store replaced during the pass; no repairs");
        co_return complete ? std::optional<GraphSyncSummary>(std::move(summary)) : std::nullopt;
    }
    if (summary.applied > 0) fronts::forgetDiscoveredAt(*store);
    auto repairing = afterGraphPass(store, address, summary.changedNodeIds,
                                    complete ? &sync : nullptr, revisionBefore, hooks.derivation);
    co_await std::move(repairing);
    if (store->version() != revisionBefore && hooks.save) {
        auto saving = hooks.save(true);
        co_await std::move(saving);
    }
    co_return complete ? std::optional<GraphSyncSummary>(std::move(summary)) : std::nullopt;
}

}  // namespace tambrel::sync

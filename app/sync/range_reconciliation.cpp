#include "sync/range_reconciliation.h"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrent>
#include <atomic>
#include <cstdlib>
#include <iterator>
#include <queue>
#include <utility>

#include "core/async/release_on_worker.h"
#include "sync/worker_result.h"
#include "sync/wtp/wtp_session.h"
#include "willow/range_fingerprint.h"
#include "willow/subspace_walk.h"

namespace tambrel::sync {

namespace {

// Tasks of every reconciliation are numbered from one counter, so that equal scores are taken
// oldest first.
std::atomic<uint64_t> g_taskSequence{0};

struct RangeTask {
    willow::Range3d area;
    std::vector<willow::WillowEntry> local;
    int64_t score = 0;
    willow::RangeFingerprint localPrint;
    willow::RangeFingerprint remotePrint;
    uint64_t sequence = 0;
};

int64_t scoreOf(const willow::RangeFingerprint& local, const willow::RangeFingerprint& remote) {
    const auto difference = static_cast<int64_t>(local.count) - static_cast<int64_t>(remote.count);
    return std::llabs(difference) * 1000 + local.bitDistance(remote);
}

struct LaterFirst {
    bool operator()(const RangeTask& a, const RangeTask& b) const {
        if (a.score != b.score) return a.score < b.score;
        return a.sequence > b.sequence;
    }
};

RangeTask makeTask(willow::Range3d area, std::vector<willow::WillowEntry> local,
                   willow::RangeFingerprint localPrint, willow::RangeFingerprint remotePrint) {
    RangeTask task{std::move(area), std::move(local), scoreOf(localPrint, remotePrint),
                   localPrint,      remotePrint,      g_taskSequence.fetch_add(1)};
    return task;
}

std::vector<willow::WillowEntry> entriesIn(const willow::Range3d& range,
                                           const std::vector<willow::WillowEntry>& entries) {
    std::vector<willow::WillowEntry> out;
    for (const auto& e : entries) {
        if (willow::includes(range.subspace, e.subspaceId()) &&
            willow::includes(range.path, e.path())) {
            out.push_back(e);
        }
    }
    return out;
}

// Moves the entries of `from` to the end of `into`.
template <typename Entry>
void appendMoved(std::vector<Entry>& into, std::vector<Entry>& from) {
    if (into.empty()) {
        into = std::move(from);
        return;
    }
    into.insert(into.end(), std::make_move_iterator(from.begin()),
                std::make_move_iterator(from.end()));
}

// Sorting, filtering and diffing this many local entries would hold the UI thread for more than
// a frame's share; the work then runs on a worker. Entries are independent values, so copies
// and moves between threads are safe.
constexpr size_t kWorkerAtLeast = 2048;

template <typename Work>
QCoro::Task<std::invoke_result_t<Work>> runSized(size_t size, Work work) {
    if (size < kWorkerAtLeast) co_return work();
    auto running = QtConcurrent::run(std::move(work));
    co_return co_await takeResultWhenDone(std::move(running));
}

// Takes the top task out of the queue without copying its entries. The queue orders by score
// and sequence only, so moving the entries out before popping leaves the heap intact.
using TaskQueue = std::priority_queue<RangeTask, std::vector<RangeTask>, LaterFirst>;
RangeTask takeTop(TaskQueue& queue) {
    RangeTask task = std::move(const_cast<RangeTask&>(queue.top()));
    queue.pop();
    return task;
}

bool lopsided(uint64_t f, uint64_t g) { return 2 * f < g || 2 * g < f; }

// The paths under a prefix are exactly those from the prefix up to (not including) the prefix
// with a 0 byte added to its last component. A prefix range cannot be split at a median, so a
// large area given as a prefix would be listed whole; as the equal between range it splits.
// None when the longer component would break the path limits.
std::optional<willow::PathRange> splittablePathRange(const willow::PathRangePrefix& range) {
    if (range.prefix.empty()) return willow::PathRange{willow::PathRangeAll{}};
    std::vector<std::string> components = range.prefix.components();
    components.back().push_back('\0');
    auto end = willow::WillowPath::create(std::move(components));
    if (!end.ok()) return std::nullopt;
    return willow::PathRange{willow::PathRangeBetween{range.prefix, std::move(end).value()}};
}

void addTo(ReconcileResult& totals, ReconcileResult part, bool keepLocalOnly) {
    for (auto& e : part.remoteOnly) totals.remoteOnly.push_back(std::move(e));
    if (keepLocalOnly) {
        for (auto& e : part.localOnly) totals.localOnly.push_back(std::move(e));
    }
    totals.requests += part.requests;
    totals.truncated = totals.truncated || part.truncated;
    for (auto& [key, bytes] : part.inlinePayloads) totals.inlinePayloads[key] = std::move(bytes);
}

QCoro::Task<ReconcileResult> reconcileOneArea(std::vector<willow::WillowEntry> local,
                                              willow::Id32 namespaceId, willow::Range3d area,
                                              base::Bytes capability,
                                              std::shared_ptr<wtp::WtpSession> session,
                                              ListingContext context, ReconcileOptions options);

QCoro::Task<ReconcileResult> reconcileAcrossSubspaces(std::vector<willow::WillowEntry> local,
                                                      willow::Id32 namespaceId,
                                                      willow::Range3d area, base::Bytes capability,
                                                      std::shared_ptr<wtp::WtpSession> session,
                                                      ListingContext context,
                                                      ReconcileOptions options) {
    const willow::Id32 ownId = *options.ownSubspace;
    std::vector<willow::WillowEntry> own;
    for (auto& e : local) {
        if (e.subspaceId() == ownId) own.push_back(std::move(e));
    }
    local = {};
    willow::ProgressSum sums;
    ReconcileOptions runOptions;
    runOptions.onInline = options.onInline;
    runOptions.wantInlinePayloads = options.wantInlinePayloads;
    if (options.onProgress) {
        runOptions.onProgress = [&sums, &options](uint64_t done,
                                                  uint64_t total) -> QCoro::Task<void> {
            if (const auto sum = sums.report(done, total)) {
                co_await options.onProgress(sum->first, sum->second);
            }
        };
    }
    willow::SubspaceWalk walk(ownId, area.path);
    ReconcileResult totals = co_await reconcileOneArea(own, namespaceId, walk.own_range(),
                                                       capability, session, context, runOptions);
    sums.run_finished();
    for (auto step = walk.next(session->isUsable());
         step.kind != willow::SubspaceWalk::Step::Kind::Done;
         step = walk.next(session->isUsable())) {
        switch (step.kind) {
            case willow::SubspaceWalk::Step::Kind::QueryFingerprint: {
                const willow::RangeFingerprint print =
                    co_await queryRangeFingerprint(session, namespaceId, step.range, capability);
                ++totals.requests;
                walk.fingerprint_answered(print.count);
                break;
            }
            case willow::SubspaceWalk::Step::Kind::ListLastEntry: {
                auto request = wtp::WtpGetManyRequest::create(namespaceId, capability);
                request.subspace = step.range.subspace;
                request.path = step.range.path;
                request.skipCount = step.skipCount;
                const wtp::WtpGetManyResponse answer =
                    co_await session->getMany(std::move(request));
                ++totals.requests;
                std::vector<willow::Id32> subspaces;
                if (answer.status == wtp::WtpResponseGetManyStatus::YayEntries) {
                    for (const auto& e : answer.entries)
                        subspaces.push_back(e.entry().subspaceId());
                }
                walk.listing_answered(subspaces);
                break;
            }
            case willow::SubspaceWalk::Step::Kind::ReconcileForeign: {
                ReconcileOptions foreign = runOptions;
                foreign.alwaysStream = true;
                ReconcileResult part = co_await reconcileOneArea(
                    willow::proxy_entries(own, step.subspace), namespaceId, step.range, capability,
                    session, context, foreign);
                sums.run_finished();
                // Nothing of the device's is pushed into another subspace.
                addTo(totals, std::move(part), false);
                break;
            }
            case willow::SubspaceWalk::Step::Kind::Done:
                break;
        }
    }
    totals.truncated = totals.truncated || walk.truncated();
    co_return totals;
}

}  // namespace

QCoro::Task<ReconcileResult> reconcileArea(std::vector<willow::WillowEntry> local,
                                           willow::Id32 namespaceId, willow::Range3d area,
                                           base::Bytes capability,
                                           std::shared_ptr<wtp::WtpSession> session,
                                           ListingContext context, ReconcileOptions options) {
    if (options.ownSubspace) {
        co_return co_await reconcileAcrossSubspaces(std::move(local), namespaceId, std::move(area),
                                                    std::move(capability), std::move(session),
                                                    std::move(context), std::move(options));
    }
    co_return co_await reconcileOneArea(std::move(local), namespaceId, std::move(area),
                                        std::move(capability), std::move(session),
                                        std::move(context), std::move(options));
}

namespace {

// One area, without the walk over subspaces.
QCoro::Task<ReconcileResult> reconcileOneArea(std::vector<willow::WillowEntry> local,
                                              willow::Id32 namespaceId, willow::Range3d area,
                                              base::Bytes capability,
                                              std::shared_ptr<wtp::WtpSession> session,
                                              ListingContext context, ReconcileOptions options) {
    ReconcileResult result;
    if (const auto* prefix = std::get_if<willow::PathRangePrefix>(&area.path)) {
        if (auto splittable = splittablePathRange(*prefix)) area.path = std::move(*splittable);
    }
    // The question goes out before the local side is worked out.
    auto rootQuery = queryRangeFingerprint(session, namespaceId, area, capability);
    const size_t localCount = local.size();
    auto filtering = runSized(localCount, [area, entries = std::move(local)] {
        std::vector<willow::WillowEntry> within = entriesIn(area, entries);
        const willow::RangeFingerprint print = willow::fingerprintOf(within);
        return std::pair{std::move(within), print};
    });
    std::pair<std::vector<willow::WillowEntry>, willow::RangeFingerprint> rootSide =
        co_await std::move(filtering);
    std::vector<willow::WillowEntry> inArea = std::move(rootSide.first);
    const willow::RangeFingerprint localRoot = rootSide.second;
    const willow::RangeFingerprint remoteRoot = co_await std::move(rootQuery);
    result.requests = 1;
    if (options.onProgress) co_await options.onProgress(0, remoteRoot.count);

    TaskQueue queue;
    if (!(localRoot == remoteRoot)) {
        queue.push(makeTask(area, std::move(inArea), localRoot, remoteRoot));
    }

    uint64_t listedSoFar = 0;
    auto listRange = [&](RangeTask task) -> QCoro::Task<void> {
        const uint64_t f = task.localPrint.count;
        const uint64_t g = task.remotePrint.count;
        const bool stream = options.wantInlinePayloads && (options.alwaysStream || 2 * f < g);
        const uint64_t base = listedSoFar;
        ProgressCallback progress;
        if (options.onProgress) {
            progress = [&options, base, total = remoteRoot.count](uint64_t n) -> QCoro::Task<void> {
                co_await options.onProgress(base + n, total);
            };
        }
        RangeListing listing =
            co_await listEntriesInRange(session, namespaceId, task.area, capability, g, stream,
                                        context, progress, options.onInline);
        listedSoFar += listing.entries.size();
        result.requests += listing.requests;
        if (listing.incomplete) result.truncated = true;
        for (auto& [key, bytes] : listing.inlinePayloads) {
            result.inlinePayloads[key] = std::move(bytes);
        }
        // The lists die with the diff, on the worker when they are large.
        const size_t diffSize = task.local.size() + listing.entries.size();
        auto diffing = runSized(diffSize, [mine = std::move(task.local),
                                           listed = std::move(listing.entries)]() mutable {
            auto diff = diffEntryLists(mine, listed);
            std::vector<willow::WillowEntry>().swap(mine);
            std::vector<willow::AuthorisedEntry>().swap(listed);
            return diff;
        });
        auto diffed = co_await std::move(diffing);
        auto& remoteOnly = diffed.first;
        auto& localOnly = diffed.second;
        // Whole when the result has none yet (a large system's first listing is all of it).
        appendMoved(result.remoteOnly, remoteOnly);
        appendMoved(result.localOnly, localOnly);
    };

    bool sessionLost = false;
    while (!queue.empty() && result.requests < kReconcileRequestBudget) {
        if (!session->isUsable()) {
            result.truncated = true;
            sessionLost = true;
            break;
        }
        RangeTask task = takeTop(queue);
        const uint64_t f = task.localPrint.count;
        const uint64_t g = task.remotePrint.count;
        if (f + g <= kReconcileListAtMost || lopsided(f, g)) {
            auto listingTask = listRange(std::move(task));
            co_await std::move(listingTask);
            continue;
        }
        struct Split {
            willow::RangeHalves halves;
            std::vector<willow::WillowEntry> lowLocal;
            std::vector<willow::WillowEntry> highLocal;
            willow::RangeFingerprint lowPrint;
            willow::RangeFingerprint highPrint;
        };
        // Reads task.local only; the task lives in this frame across the wait.
        auto splitting = runSized(task.local.size(), [&task]() -> std::optional<Split> {
            std::optional<willow::RangeHalves> halves =
                willow::splitByPathMedian(task.area, task.local);
            if (!halves) halves = willow::splitBySubspaceMidpoint(task.area);
            if (!halves) return std::nullopt;
            Split out{std::move(*halves), {}, {}, {}, {}};
            out.lowLocal = entriesIn(out.halves.first, task.local);
            out.highLocal = entriesIn(out.halves.second, task.local);
            out.lowPrint = willow::fingerprintOf(out.lowLocal);
            out.highPrint = willow::fingerprintOf(out.highLocal);
            return out;
        });
        std::optional<Split> split = co_await std::move(splitting);
        if (!split) {
            auto listingTask = listRange(std::move(task));
            co_await std::move(listingTask);
            continue;
        }
        auto& halves = split->halves;
        std::vector<willow::WillowEntry>& lowLocal = split->lowLocal;
        std::vector<willow::WillowEntry>& highLocal = split->highLocal;
        const willow::RangeFingerprint lowPrint = split->lowPrint;
        const willow::RangeFingerprint highPrint = split->highPrint;
        // Both questions go out before either answer is awaited.
        auto lowQuery = queryRangeFingerprint(session, namespaceId, halves.first, capability);
        auto highQuery = queryRangeFingerprint(session, namespaceId, halves.second, capability);
        const willow::RangeFingerprint lowRemote = co_await std::move(lowQuery);
        const willow::RangeFingerprint highRemote = co_await std::move(highQuery);
        result.requests += 2;
        // Entries that changed between the requests leave counts that do not add up; the
        // parent is then listed as a whole.
        if (lowRemote.count + highRemote.count != g || lowPrint.count + highPrint.count != f) {
            auto listingTask = listRange(std::move(task));
            co_await std::move(listingTask);
            continue;
        }
        if (!(lowPrint == lowRemote)) {
            queue.push(makeTask(halves.first, std::move(lowLocal), lowPrint, lowRemote));
        }
        if (!(highPrint == highRemote)) {
            queue.push(makeTask(halves.second, std::move(highLocal), highPrint, highRemote));
        }
        // The parent's entries and a matching half's can be most of a large system's: freeing
        // them would hold this thread for longer than a frame.
        releaseOnWorker(std::make_tuple(std::move(task.local), std::move(split)));
    }
    // The budget never drops work: what is left is listed outright (unless nothing can be
    // asked any more).
    while (!sessionLost && !queue.empty()) {
        RangeTask task = takeTop(queue);
        auto listingTask = listRange(std::move(task));
        co_await std::move(listingTask);
    }
    co_return result;
}

}  // namespace

}  // namespace tambrel::sync

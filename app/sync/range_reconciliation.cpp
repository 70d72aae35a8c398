#include "sync/range_reconciliation.h"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrent>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <queue>
#include <span>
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

// Between entries of one subspace and path: by timestamp, payload digest, payload length and
// namespace. Entries equal in all of these are equal.
int compareTies(const willow::WillowEntry& a, const willow::WillowEntry& b) {
    if (a.timestamp() != b.timestamp()) return a.timestamp() < b.timestamp() ? -1 : 1;
    if (const int c = willow::compareIds(a.payloadDigest().bytes(), b.payloadDigest().bytes());
        c != 0) {
        return c;
    }
    if (a.payloadLength() != b.payloadLength())
        return a.payloadLength() < b.payloadLength() ? -1 : 1;
    return willow::compareIds(a.namespaceId(), b.namespaceId());
}

// The list's order: subspace ids bytewise, then paths (components bytewise, a path before its
// extensions), then the ties. Compared in place rather than through a flat key made for each
// entry: the keys of a large system's list (a copy of every path) took more memory at once than
// the paths themselves.
int compareEntries(const willow::WillowEntry& a, const willow::WillowEntry& b) {
    if (a.sharesBodyWith(b)) return 0;
    if (const int c = willow::compareIds(a.subspaceId(), b.subspaceId()); c != 0) return c;
    if (const int c = a.path().compareTo(b.path()); c != 0) return c;
    return compareTies(a, b);
}

bool entryBefore(const willow::WillowEntry& a, const willow::WillowEntry& b) {
    return compareEntries(a, b) < 0;
}

// Sorts by subspace and then path, in parts side by side for a large system, then merged.
void sortEntries(std::vector<willow::WillowEntry>& entries) {
    constexpr size_t kPartAtLeast = 16384;
    const size_t parts = std::clamp<size_t>(entries.size() / kPartAtLeast, 1, 4);
    std::vector<size_t> cuts;
    for (size_t k = 0; k <= parts; ++k) cuts.push_back(entries.size() * k / parts);
    auto at = [&](size_t k) { return entries.begin() + static_cast<std::ptrdiff_t>(cuts[k]); };
    std::vector<QFuture<void>> sorting;
    for (size_t k = 1; k < parts; ++k) {
        sorting.push_back(
            QtConcurrent::run([&at, k] { std::sort(at(k), at(k + 1), entryBefore); }));
    }
    std::sort(at(0), at(1), entryBefore);
    // A part not started yet runs on this thread instead.
    for (auto& part : sorting) part.waitForFinished();
    for (size_t width = 1; width < parts; width *= 2) {
        for (size_t k = 0; k + width < parts; k += 2 * width) {
            std::inplace_merge(at(k), at(k + width), at(std::min(k + 2 * width, parts)),
                               entryBefore);
        }
    }
}

std::shared_ptr<const SortedEntries> sortedLocal(std::vector<willow::WillowEntry> entries,
                                                 bool sorted) {
    if (!sorted) sortEntries(entries);
    return SortedEntries::ofSorted(std::move(entries));
}

void xorInto(willow::Id32& into, const willow::Id32& with) {
    for (size_t k = 0; k < into.size(); ++k) into[k] ^= with[k];
}

}  // namespace

std::shared_ptr<SortedEntries> SortedEntries::of(std::vector<willow::WillowEntry> entries) {
    sortEntries(entries);
    return ofSorted(std::move(entries));
}

std::shared_ptr<SortedEntries> SortedEntries::ofSorted(std::vector<willow::WillowEntry> entries) {
    auto out = std::make_shared<SortedEntries>();
    out->setChunks(std::move(entries));
    return out;
}

void SortedEntries::setChunks(std::vector<willow::WillowEntry> sorted) {
    m_chunks.clear();
    m_chunks.reserve((sorted.size() + kChunkEntries - 1) / kChunkEntries);
    for (size_t at = 0; at < sorted.size(); at += kChunkEntries) {
        auto chunk = std::make_shared<Chunk>();
        const auto from = sorted.begin() + static_cast<std::ptrdiff_t>(at);
        const auto to = sorted.begin() +
                        static_cast<std::ptrdiff_t>(std::min(sorted.size(), at + kChunkEntries));
        chunk->entries.assign(std::make_move_iterator(from), std::make_move_iterator(to));
        chunk->stale = true;
        m_chunks.push_back(std::move(chunk));
    }
    std::vector<willow::WillowEntry>().swap(sorted);
    settle();
}

size_t SortedEntries::chunkOf(size_t index) const {
    if (m_chunks.empty()) return 0;
    // The last chunk starting at or before the index; past every start, the last chunk.
    const auto after = std::upper_bound(m_starts.begin(), m_starts.end() - 1, index);
    return static_cast<size_t>(after - m_starts.begin()) - 1;
}

const willow::WillowEntry& SortedEntries::operator[](size_t index) const {
    const size_t c = chunkOf(index);
    return m_chunks[c]->entries[index - m_starts[c]];
}

willow::Id32 SortedEntries::leadingXor(size_t end) const {
    if (m_chunks.empty()) return willow::Id32{};
    const size_t c = chunkOf(end);
    willow::Id32 out = m_before[c];
    xorInto(out, m_chunks[c]->leading[end - m_starts[c]]);
    return out;
}

std::vector<willow::WillowEntry> SortedEntries::slice(size_t begin, size_t end) const {
    std::vector<willow::WillowEntry> out;
    if (begin >= end) return out;
    out.reserve(end - begin);
    (void)anyOf(begin, end, [&out](const willow::WillowEntry& entry) {
        out.push_back(entry);
        return false;
    });
    return out;
}

std::vector<willow::Id32> SortedEntries::leading() const {
    std::vector<willow::Id32> out;
    out.reserve(size() + 1);
    for (size_t i = 0; i <= size(); ++i) out.push_back(leadingXor(i));
    return out;
}

SortedEntries::Chunk& SortedEntries::own(size_t chunk) {
    if (m_chunks[chunk].use_count() > 1)
        m_chunks[chunk] = std::make_shared<Chunk>(*m_chunks[chunk]);
    m_chunks[chunk]->stale = true;
    return *m_chunks[chunk];
}

void SortedEntries::settle() {
    std::vector<std::shared_ptr<Chunk>> chunks;
    chunks.reserve(m_chunks.size());
    for (auto& chunk : m_chunks) {
        if (chunk->entries.empty()) continue;
        if (chunk->entries.size() < 2 * kChunkEntries) {
            chunks.push_back(std::move(chunk));
            continue;
        }
        // Cut into chunks of the usual length (the last one up to twice that).
        std::vector<willow::WillowEntry>& all = chunk->entries;
        for (size_t at = 0; at < all.size();) {
            const size_t left = all.size() - at;
            const size_t take = left < 2 * kChunkEntries ? left : kChunkEntries;
            auto piece = std::make_shared<Chunk>();
            const auto from = all.begin() + static_cast<std::ptrdiff_t>(at);
            piece->entries.assign(
                std::make_move_iterator(from),
                std::make_move_iterator(from + static_cast<std::ptrdiff_t>(take)));
            piece->stale = true;
            chunks.push_back(std::move(piece));
            at += take;
        }
    }
    m_chunks = std::move(chunks);
    m_starts.assign(1, 0);
    m_before.assign(1, willow::Id32{});
    m_starts.reserve(m_chunks.size() + 1);
    m_before.reserve(m_chunks.size() + 1);
    for (auto& chunk : m_chunks) {
        if (chunk->stale) {
            chunk->leading.resize(chunk->entries.size() + 1);
            chunk->leading[0] = willow::Id32{};
            for (size_t i = 0; i < chunk->entries.size(); ++i) {
                chunk->leading[i + 1] = chunk->leading[i];
                xorInto(chunk->leading[i + 1], chunk->entries[i].payloadDigest().bytes());
            }
            chunk->stale = false;
        }
        m_starts.push_back(m_starts.back() + chunk->entries.size());
        willow::Id32 next = m_before.back();
        xorInto(next, chunk->leading.back());
        m_before.push_back(next);
    }
}

bool SortedEntries::patch(std::vector<willow::WillowEntry> gone,
                          std::vector<willow::WillowEntry> added) {
    if (gone.empty() && added.empty()) return true;
    // The first place in the list not before `probe` (or after it, with `after`).
    auto placeOf = [this](const willow::WillowEntry& probe, bool after) {
        size_t low = 0;
        size_t high = size();
        while (low < high) {
            const size_t mid = low + (high - low) / 2;
            const int c = compareEntries((*this)[mid], probe);
            if (c < 0 || (after && c == 0)) {
                low = mid + 1;
            } else {
                high = mid;
            }
        }
        return low;
    };
    // Every entry to take out is found before anything changes; equal entries lie side by side,
    // so each of several equal ones takes the next place of their run.
    std::vector<size_t> out;
    out.reserve(gone.size());
    {
        std::sort(gone.begin(), gone.end(), entryBefore);
        for (size_t i = 0; i < gone.size(); ++i) {
            size_t at = (i > 0 && compareEntries(gone[i - 1], gone[i]) == 0)
                            ? out.back() + 1
                            : placeOf(gone[i], false);
            if (at >= size() || !((*this)[at] == gone[i])) return false;
            out.push_back(at);
        }
    }
    // Out from the back, so that the places before stay where they were; the table is made
    // again only once all are out.
    for (size_t k = out.size(); k-- > 0;) {
        const size_t c = chunkOf(out[k]);
        Chunk& chunk = own(c);
        chunk.entries.erase(chunk.entries.begin() +
                            static_cast<std::ptrdiff_t>(out[k] - m_starts[c]));
    }
    if (!out.empty()) settle();
    constexpr size_t kMergeAtMost = 4096;
    if (added.size() > kMergeAtMost || added.size() > size() / 8) {
        // Many new entries: sorted again with them, which is as quick as placing each.
        // Moved out of the chunks this list alone holds, copied out of shared ones.
        std::vector<willow::WillowEntry> all;
        all.reserve(size() + added.size());
        for (auto& chunk : m_chunks) {
            if (chunk.use_count() == 1) {
                std::move(chunk->entries.begin(), chunk->entries.end(), std::back_inserter(all));
            } else {
                all.insert(all.end(), chunk->entries.begin(), chunk->entries.end());
            }
        }
        all.insert(all.end(), std::make_move_iterator(added.begin()),
                   std::make_move_iterator(added.end()));
        sortEntries(all);
        setChunks(std::move(all));
        return true;
    }
    if (added.empty()) return true;
    std::sort(added.begin(), added.end(), entryBefore);
    std::vector<size_t> places;
    places.reserve(added.size());
    for (const willow::WillowEntry& entry : added) places.push_back(placeOf(entry, true));
    if (m_chunks.empty()) {
        m_chunks.push_back(std::make_shared<Chunk>());
        m_chunks.back()->leading.resize(1);
        m_starts = {0, 0};
        m_before = {willow::Id32{}, willow::Id32{}};
    }
    // From the back: each goes in at its place in the list as it was before any went in, and
    // the chunks before it (and their starts) are as they were.
    for (size_t k = added.size(); k-- > 0;) {
        const size_t c = chunkOf(places[k]);
        Chunk& chunk = own(c);
        chunk.entries.insert(
            chunk.entries.begin() + static_cast<std::ptrdiff_t>(places[k] - m_starts[c]),
            std::move(added[k]));
    }
    settle();
    return true;
}

namespace {

// A run of consecutive entries of a sorted local list.
struct LocalRun {
    std::shared_ptr<const SortedEntries> list;
    size_t begin = 0;
    size_t end = 0;

    [[nodiscard]] size_t size() const { return end - begin; }
    // The entry at a place of the list (not of the run).
    [[nodiscard]] const willow::WillowEntry& at(size_t index) const { return (*list)[index]; }
    [[nodiscard]] std::vector<willow::WillowEntry> copy() const {
        if (!list) return {};
        return list->slice(begin, end);
    }
    [[nodiscard]] willow::RangeFingerprint print() const {
        willow::RangeFingerprint out;
        out.count = size();
        if (!list) return out;
        out.xorBytes = list->leadingXor(end);
        const willow::Id32 before = list->leadingXor(begin);
        for (size_t k = 0; k < out.xorBytes.size(); ++k) out.xorBytes[k] ^= before[k];
        return out;
    }
    // The one subspace all its entries are in; null when empty or spread over several.
    [[nodiscard]] const willow::Id32* soleSubspace() const {
        if (size() == 0) return nullptr;
        const willow::Id32& first = at(begin).subspaceId();
        return first == at(end - 1).subspaceId() ? &first : nullptr;
    }
};

LocalRun wholeRun(std::shared_ptr<const SortedEntries> list) {
    const size_t size = list->size();
    return LocalRun{std::move(list), 0, size};
}

struct RangeTask {
    willow::Range3d area;
    LocalRun local;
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

RangeTask makeTask(willow::Range3d area, LocalRun local, willow::RangeFingerprint localPrint,
                   willow::RangeFingerprint remotePrint) {
    RangeTask task{std::move(area), std::move(local), scoreOf(localPrint, remotePrint),
                   localPrint,      remotePrint,      g_taskSequence.fetch_add(1)};
    return task;
}

// The entries of the run that lie in the range (by subspace and path): found by
// searches when the range or the run keeps to one subspace, else filtered into a list of their
// own.
LocalRun runWithin(const willow::Range3d& range, const LocalRun& run) {
    if (run.size() == 0) return run;
    const willow::Id32* subspace = nullptr;
    if (const auto* exact = std::get_if<willow::SubspaceRangeExact>(&range.subspace)) {
        subspace = &exact->id;
    } else if (const willow::Id32* sole = run.soleSubspace()) {
        if (!willow::includes(range.subspace, *sole))
            return LocalRun{run.list, run.begin, run.begin};
        subspace = sole;
    } else if (std::holds_alternative<willow::SubspaceRangeAny>(range.subspace) &&
               std::holds_alternative<willow::PathRangeAll>(range.path)) {
        return run;
    } else {
        std::vector<willow::WillowEntry> within;
        (void)run.list->anyOf(run.begin, run.end, [&](const willow::WillowEntry& e) {
            if (willow::includes(range.subspace, e.subspaceId()) &&
                willow::includes(range.path, e.path())) {
                within.push_back(e);
            }
            return false;
        });
        return wholeRun(sortedLocal(std::move(within), true));
    }
    // Entries before the range's subspace, or in it and before (or up to) a path bound: the
    // first place of the run where that no longer holds.
    auto bound = [&](auto pathBefore) {
        size_t low = run.begin;
        size_t high = run.end;
        while (low < high) {
            const size_t mid = low + (high - low) / 2;
            const willow::WillowEntry& e = run.at(mid);
            const int c = willow::compareIds(e.subspaceId(), *subspace);
            if (c < 0 || (c == 0 && pathBefore(e.path()))) {
                low = mid + 1;
            } else {
                high = mid;
            }
        }
        return low;
    };
    size_t low = run.begin;
    size_t high = run.begin;
    if (const auto* between = std::get_if<willow::PathRangeBetween>(&range.path)) {
        low = bound([&](const willow::WillowPath& p) { return p < between->start; });
        high = bound([&](const willow::WillowPath& p) { return p < between->end; });
    } else if (const auto* prefix = std::get_if<willow::PathRangePrefix>(&range.path)) {
        low = bound([&](const willow::WillowPath& p) { return p < prefix->prefix; });
        high = bound([&](const willow::WillowPath& p) {
            return p < prefix->prefix || prefix->prefix.is_prefix_of(p);
        });
    } else {
        low = bound([](const willow::WillowPath&) { return false; });
        high = bound([](const willow::WillowPath&) { return true; });
    }
    return LocalRun{run.list, low, std::max(low, high)};
}

// The halves of a path range (all paths, or a between range) at `mid`; none unless `mid` lies
// strictly between its bounds.
std::optional<willow::RangeHalves> splitAtPath(const willow::Range3d& range,
                                               const willow::WillowPath& mid) {
    willow::WillowPath low;
    willow::WillowPath high;
    if (std::holds_alternative<willow::PathRangeAll>(range.path)) {
        high = willow::ceiling_path();
    } else if (const auto* between = std::get_if<willow::PathRangeBetween>(&range.path)) {
        low = between->start;
        high = between->end;
    } else {
        return std::nullopt;
    }
    if (!(low < mid && mid < high)) return std::nullopt;
    willow::Range3d lower{range.subspace, willow::PathRangeBetween{std::move(low), mid},
                          willow::EntryTimeRangeOpen{}};
    willow::Range3d upper{range.subspace, willow::PathRangeBetween{mid, std::move(high)},
                          willow::EntryTimeRangeOpen{}};
    return willow::RangeHalves{std::move(lower), std::move(upper)};
}

// Whether the server shows the entries of dot paths (a first component beginning with ".") in a
// range of paths: only in one that stays inside one first component. Any other range leaves
// them out, its counts and listings alike, so the local side of such an area leaves them out
// too: counted here, they made the root's counts differ for ever, drew the splits in among
// them, and a half confined to one dot component (where the server shows them) gave counts
// that no longer added up, so that a large pull ended truncated.
bool selectsDotPaths(const willow::PathRange& range) {
    if (const auto* prefix = std::get_if<willow::PathRangePrefix>(&range)) {
        return !prefix->prefix.empty();
    }
    const auto* between = std::get_if<willow::PathRangeBetween>(&range);
    if (!between || between->start.empty()) return false;
    auto bound =
        willow::WillowPath::create({std::string(between->start[0]) + std::string(1, '\0')});
    return bound.ok() && !(*bound < between->end);
}

bool isDotPath(const willow::WillowPath& path) {
    return !path.empty() && !path[0].empty() && path[0][0] == '.';
}

// The run less the dot paths the area leaves out; the run itself when it has none to leave.
LocalRun withoutHiddenPaths(const willow::Range3d& area, LocalRun run) {
    if (selectsDotPaths(area.path)) return run;
    if (!run.list || !run.list->anyOf(run.begin, run.end, [](const willow::WillowEntry& e) {
            return isDotPath(e.path());
        })) {
        return run;
    }
    std::vector<willow::WillowEntry> shown;
    shown.reserve(run.size());
    (void)run.list->anyOf(run.begin, run.end, [&shown](const willow::WillowEntry& e) {
        if (!isDotPath(e.path())) shown.push_back(e);
        return false;
    });
    return wholeRun(sortedLocal(std::move(shown), true));
}

// splitByPathMedian over a run: on a run within one subspace the median is its middle entry, so
// the halves come without a selection.
std::optional<willow::RangeHalves> splitLocal(const willow::Range3d& range, const LocalRun& run) {
    if (run.soleSubspace() == nullptr || run.size() < 2) {
        const std::vector<willow::WillowEntry> entries = run.copy();
        return willow::splitByPathMedian(range, entries);
    }
    return splitAtPath(range, run.at(run.begin + run.size() / 2).path());
}

// Splits a range at the path of a server's entry near the middle of it in path order: a split
// needing no local entries that goes straight past paths the entries share, which halving by the
// bounds alone walks through a character at a time. The server lists in its own order, which
// need not be the order of paths: a store that orders components by their length first puts the
// entry half way through its listing near the last path of one length, so that each split took
// only a sliver off the range and a large range needed dozens of splits, each a listing of all of
// it on the server. So the count of entries before each candidate is asked, and a candidate far
// from the middle is followed by one at the place in the listing that this share suggests (the
// entries of one length lie spread over the paths in order), a few at most; the candidate
// nearest the middle is taken. The listed entries only give a place to split at and are not
// kept; an answer without a usable path leaves the split to the bounds.
struct ServerSplit {
    willow::RangeHalves halves;
    // The server's fingerprint of the lower half, when it was asked for.
    std::optional<willow::RangeFingerprint> lower;
};

QCoro::Task<std::optional<ServerSplit>> splitAtServerMiddle(
    std::shared_ptr<wtp::WtpSession> session, willow::Id32 namespaceId, willow::Range3d range,
    base::Bytes capability, uint64_t count, int64_t& requests) {
    constexpr int kMiddleProbes = 4;
    const uint64_t middle = count / 2;
    std::optional<ServerSplit> best;
    uint64_t bestDistance = std::numeric_limits<uint64_t>::max();
    uint64_t skip = middle;
    for (int probe = 0; probe < kMiddleProbes && count > 1; ++probe) {
        auto request = wtp::WtpGetManyRequest::create(namespaceId, capability);
        request.subspace = range.subspace;
        request.path = range.path;
        request.skipCount = skip;
        const wtp::WtpGetManyResponse answer = co_await session->getMany(std::move(request));
        ++requests;
        std::optional<willow::RangeHalves> halves;
        if (answer.status == wtp::WtpResponseGetManyStatus::YayEntries) {
            for (const auto& e : answer.entries) {
                if (!willow::entryInRange(range, e.entry())) continue;
                if ((halves = splitAtPath(range, e.entry().path()))) break;
            }
        }
        if (!halves) break;
        const willow::RangeFingerprint lower =
            co_await queryRangeFingerprint(session, namespaceId, halves->first, capability);
        ++requests;
        const uint64_t below = std::min(lower.count, count);
        const uint64_t distance = below > middle ? below - middle : middle - below;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = ServerSplit{std::move(*halves), lower};
        }
        // Within the middle half of the paths: each side a quarter of the range at least.
        if (4 * below >= count && 4 * below <= 3 * count) break;
        // The paths of the candidate's run of the listing are taken to run evenly from the
        // listing's start (a candidate past the middle) or up to its end (one before it).
        const auto at = static_cast<long double>(skip);
        const auto all = static_cast<long double>(count);
        const long double share = static_cast<long double>(below) / all;
        const long double place =
            share > 0.5L ? at * 0.5L / share : at + (0.5L - share) * (all - at) / (1.0L - share);
        const auto next = std::min(static_cast<uint64_t>(place), count - 1);
        if (next == skip) break;
        skip = next;
    }
    if (best) co_return best;
    if (auto halves = willow::splitByPathMidpoint(range)) {
        co_return ServerSplit{std::move(*halves), std::nullopt};
    }
    co_return std::nullopt;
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
    std::vector<std::string> components = range.prefix.components().toVector();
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

// A run of the root list is let go on this thread (the list lives on); a list of its own, which
// can be large, dies on a worker.
void letGo(LocalRun& run, const std::shared_ptr<const SortedEntries>& root) {
    if (run.list && run.list != root) releaseOnWorker(std::move(run.list));
    run = {};
}

// The split loop from the root range on: compares, splits and lists until nothing differs.
QCoro::Task<void> splitAndList(ReconcileResult& result, willow::Range3d area, LocalRun inArea,
                               willow::RangeFingerprint localRoot,
                               willow::RangeFingerprint remoteRoot, willow::Id32 namespaceId,
                               base::Bytes capability, std::shared_ptr<wtp::WtpSession> session,
                               ListingContext context, ReconcileOptions options);

// An area's path given as a prefix becomes the equal between range, which splits.
void makeSplittable(willow::Range3d& area) {
    if (const auto* prefix = std::get_if<willow::PathRangePrefix>(&area.path)) {
        if (auto splittable = splittablePathRange(*prefix)) area.path = std::move(*splittable);
    }
}

// One area, without the walk over subspaces.
QCoro::Task<ReconcileResult> reconcileOneArea(std::vector<willow::WillowEntry> local,
                                              willow::Id32 namespaceId, willow::Range3d area,
                                              base::Bytes capability,
                                              std::shared_ptr<wtp::WtpSession> session,
                                              ListingContext context, ReconcileOptions options) {
    ReconcileResult result;
    makeSplittable(area);
    // The question goes out before the local side is worked out.
    auto rootQuery = queryRangeFingerprint(session, namespaceId, area, capability);
    const size_t localCount = local.size();
    // The area's fingerprint first; the entries are sorted only when it differs.
    auto printing = runSized(localCount, [&area, &local] {
        if (!selectsDotPaths(area.path)) {
            std::erase_if(local, [](const willow::WillowEntry& e) { return isDotPath(e.path()); });
        }
        willow::RangeFingerprint print;
        for (const willow::WillowEntry& e : local) {
            if (willow::includes(area.subspace, e.subspaceId()) &&
                willow::includes(area.path, e.path())) {
                print.add(e);
            }
        }
        return print;
    });
    const willow::RangeFingerprint localRoot = co_await std::move(printing);
    const willow::RangeFingerprint remoteRoot = co_await std::move(rootQuery);
    result.requests = 1;
    if (options.onProgress) co_await options.onProgress(0, remoteRoot.count);
    if (localRoot == remoteRoot) {
        releaseOnWorker(std::move(local));
        co_return result;
    }
    auto sorting = runSized(localCount, [&area, entries = std::move(local)]() mutable {
        return runWithin(area, wholeRun(sortedLocal(std::move(entries), false)));
    });
    LocalRun inArea = co_await std::move(sorting);
    auto splitting = splitAndList(result, area, std::move(inArea), localRoot, remoteRoot,
                                  namespaceId, std::move(capability), std::move(session),
                                  std::move(context), std::move(options));
    co_await std::move(splitting);
    co_return result;
}

}  // namespace

QCoro::Task<ReconcileResult> reconcileSorted(std::shared_ptr<const SortedEntries> local,
                                             willow::Id32 namespaceId, willow::Range3d area,
                                             base::Bytes capability,
                                             std::shared_ptr<wtp::WtpSession> session,
                                             ListingContext context, ReconcileOptions options) {
    ReconcileResult result;
    makeSplittable(area);
    auto rootQuery = queryRangeFingerprint(session, namespaceId, area, capability);
    // An area of one subspace (or a list within one) is found by searches; any other is
    // filtered into a list of its own.
    LocalRun whole = wholeRun(local);
    const bool searches = std::holds_alternative<willow::SubspaceRangeExact>(area.subspace) ||
                          whole.soleSubspace() != nullptr;
    // Leaving out the dot paths looks at every entry of the run.
    const bool quick = searches && selectsDotPaths(area.path);
    auto finding = runSized(quick ? 0 : whole.size(), [&area, &whole] {
        return withoutHiddenPaths(area, runWithin(area, whole));
    });
    LocalRun inArea = co_await std::move(finding);
    whole = {};
    const willow::RangeFingerprint localRoot = inArea.print();
    const willow::RangeFingerprint remoteRoot = co_await std::move(rootQuery);
    result.requests = 1;
    if (options.onProgress) co_await options.onProgress(0, remoteRoot.count);
    if (localRoot == remoteRoot) {
        letGo(inArea, local);
        co_return result;
    }
    auto splitting = splitAndList(result, area, std::move(inArea), localRoot, remoteRoot,
                                  namespaceId, std::move(capability), std::move(session),
                                  std::move(context), std::move(options));
    co_await std::move(splitting);
    co_return result;
}

namespace {

QCoro::Task<void> splitAndList(ReconcileResult& result, willow::Range3d area, LocalRun inArea,
                               willow::RangeFingerprint localRoot,
                               willow::RangeFingerprint remoteRoot, willow::Id32 namespaceId,
                               base::Bytes capability, std::shared_ptr<wtp::WtpSession> session,
                               ListingContext context, ReconcileOptions options) {
    TaskQueue queue;
    // Every run of the reconciliation shares this list.
    std::shared_ptr<const SortedEntries> rootList = inArea.list;
    queue.push(makeTask(area, std::move(inArea), localRoot, remoteRoot));
    // A range the server counts more entries in than one listing keeps is split, never listed.
    const auto fitsOneListing = [&context](const RangeTask& task) {
        return task.remotePrint.count <= context.entriesMax;
    };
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
        // The lists die with the diff, on the worker when they are large. The differences are
        // added to what earlier listings found there too: appending behind a million entries
        // may move them all. The listings are awaited one at a time, so nothing else reads or
        // writes the result's lists meanwhile.
        const size_t diffSize = task.local.size() + listing.entries.size() +
                                result.remoteOnly.size() + result.localOnly.size();
        auto diffing =
            runSized(diffSize, [mine = std::move(task.local), listed = std::move(listing.entries),
                                remoteSoFar = std::move(result.remoteOnly),
                                localSoFar = std::move(result.localOnly)]() mutable {
                const std::vector<willow::WillowEntry> local = mine.copy();
                auto diff = diffEntryLists(local, std::move(listed));
                mine = {};
                std::vector<willow::WillowEntry>().swap(listed);
                // Whole when there are none yet (a large system's first listing is all of it).
                appendMoved(remoteSoFar, diff.first);
                appendMoved(localSoFar, diff.second);
                return std::make_pair(std::move(remoteSoFar), std::move(localSoFar));
            });
        auto found = co_await std::move(diffing);
        result.remoteOnly = std::move(found.first);
        result.localOnly = std::move(found.second);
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
        const bool fits = fitsOneListing(task);
        if (fits && (f + g <= kReconcileListAtMost || lopsided(f, g))) {
            auto listingTask = listRange(std::move(task));
            co_await std::move(listingTask);
            continue;
        }
        struct Split {
            willow::RangeHalves halves;
            LocalRun lowLocal;
            LocalRun highLocal;
        };
        // Reads task.local only; the task lives in this frame across the wait. A run within one
        // subspace splits by searches at once; another may need a selection and copies.
        const size_t splitWork = task.local.soleSubspace() != nullptr ? 0 : task.local.size();
        auto splitting = runSized(splitWork, [&task]() -> std::optional<Split> {
            std::optional<willow::RangeHalves> halves = splitLocal(task.area, task.local);
            if (!halves) halves = willow::splitBySubspaceMidpoint(task.area);
            if (!halves) return std::nullopt;
            Split out{std::move(*halves), {}, {}};
            out.lowLocal = runWithin(out.halves.first, task.local);
            out.highLocal = runWithin(out.halves.second, task.local);
            return out;
        });
        std::optional<Split> split = co_await std::move(splitting);
        // The server's count of the lower half, when the split already asked for it.
        std::optional<willow::RangeFingerprint> lowAnswered;
        if (!split && !fits) {
            auto serverSplit = splitAtServerMiddle(session, namespaceId, task.area, capability, g,
                                                   result.requests);
            std::optional<ServerSplit> found = co_await std::move(serverSplit);
            if (found) {
                lowAnswered = found->lower;
                split = Split{std::move(found->halves), {}, {}};
                // No local entries give a median here: few of them, filtered by searches or
                // from a short list.
                split->lowLocal = runWithin(split->halves.first, task.local);
                split->highLocal = runWithin(split->halves.second, task.local);
            }
        }
        if (!split && !fits) {
            // Nothing splits it (one path over very many subspaces): it is left, truncated.
            result.truncated = true;
            letGo(task.local, rootList);
            continue;
        }
        if (!split) {
            auto listingTask = listRange(std::move(task));
            co_await std::move(listingTask);
            continue;
        }
        auto& halves = split->halves;
        LocalRun& lowLocal = split->lowLocal;
        LocalRun& highLocal = split->highLocal;
        const willow::RangeFingerprint lowPrint = lowLocal.print();
        const willow::RangeFingerprint highPrint = highLocal.print();
        // Both questions go out before either answer is awaited.
        std::optional<QCoro::Task<willow::RangeFingerprint>> lowQuery;
        if (!lowAnswered) {
            lowQuery.emplace(queryRangeFingerprint(session, namespaceId, halves.first, capability));
        }
        auto highQuery = queryRangeFingerprint(session, namespaceId, halves.second, capability);
        willow::RangeFingerprint lowRemote;
        if (lowQuery) {
            lowRemote = co_await std::move(*lowQuery);
            ++result.requests;
        } else {
            lowRemote = *lowAnswered;
        }
        const willow::RangeFingerprint highRemote = co_await std::move(highQuery);
        ++result.requests;
        // Entries that changed between the requests leave counts that do not add up; the
        // parent is then listed as a whole.
        if (lowRemote.count + highRemote.count != g || lowPrint.count + highPrint.count != f) {
            if (!fits) {
                // Too large to list as a whole: left for the next reconciliation.
                result.truncated = true;
                letGo(task.local, rootList);
                letGo(lowLocal, rootList);
                letGo(highLocal, rootList);
                continue;
            }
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
        // A half's own filtered list can be large: freeing it would hold this thread for longer
        // than a frame.
        letGo(task.local, rootList);
        letGo(lowLocal, rootList);
        letGo(highLocal, rootList);
    }
    // The budget never drops work that one listing can hold: what is left is listed outright
    // (unless nothing can be asked any more).
    while (!sessionLost && !queue.empty()) {
        RangeTask task = takeTop(queue);
        if (!fitsOneListing(task)) {
            // A range too large to list is left: the reconciliation ends truncated.
            result.truncated = true;
            letGo(task.local, rootList);
            continue;
        }
        auto listingTask = listRange(std::move(task));
        co_await std::move(listingTask);
    }
    // The tasks left go first, so that the last hold on the list is the one let go here. A list
    // the caller keeps stays with it; one made for this reconciliation dies on a worker.
    while (!queue.empty()) {
        RangeTask task = takeTop(queue);
        letGo(task.local, rootList);
    }
    if (rootList && rootList.use_count() == 1) releaseOnWorker(std::move(rootList));
}

}  // namespace

}  // namespace tambrel::sync

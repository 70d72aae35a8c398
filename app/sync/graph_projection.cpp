#include "sync/graph_projection.h"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrent>
#include <QtCore/QThreadPool>
#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>

#include "core/async/next_turn.h"
#include "core/errors.h"
#include "sync/path_encryption.h"
#include "sync/worker_result.h"

namespace tambrel::sync {

namespace {

constexpr size_t kYieldEvery = 64;

base::Bytes nonceContextOf(const willow::WillowPath& encryptedPath) {
    const std::string key = encryptedPath.textKey();
    return base::Bytes(key.begin(), key.end());
}

// The atoms of one item: a node's, an edge's, none for an empty slot.
std::vector<GraphAtom> atomsOf(const GraphItem& item) {
    if (const auto* node = std::get_if<graph::GraphNode>(&item)) return nodeAtoms(*node);
    if (const auto* edge = std::get_if<graph::GraphEdge>(&item)) {
        if (auto atom = edgeAtom(*edge)) return {std::move(*atom)};
    }
    return {};
}

// A node's entries older than its marker's entry would be pruned by the marker on any Willow
// store (the marker's path is a prefix of theirs), so they are never sent.
void pruneBehindMarker(const std::vector<GraphAtom>& atoms, std::vector<ProjectedEntry>& entries) {
    std::optional<EntryOrderKey> marker;
    for (size_t i = 0; i < atoms.size(); ++i) {
        if (isDeletionMarker(atoms[i])) marker = entryOrderKeyOf(entries[i].entry);
    }
    if (!marker) return;
    std::vector<ProjectedEntry> kept;
    kept.reserve(entries.size());
    for (size_t i = 0; i < atoms.size(); ++i) {
        if (isDeletionMarker(atoms[i]) ||
            !isNewerInEntryOrder(*marker, entryOrderKeyOf(entries[i].entry))) {
            kept.push_back(std::move(entries[i]));
        }
    }
    entries = std::move(kept);
}

// The encrypted paths of one item's atoms begin alike (the root, the item's kind and id): each
// after the first holds those leading components in the first one's buffer. Only in a
// projection that is kept (one without payloads): a push's entries are sent and let go.
void shareItemPath(SealedAtom& sealed, std::optional<willow::WillowPath>& first) {
    if (sealed.payload) return;
    if (first) {
        sealed.encryptedPath = sealed.encryptedPath.sharingWith(*first);
    } else {
        first = sealed.encryptedPath;
    }
}

// Items [begin, end) of `items`, on the calling thread.
std::vector<std::vector<ProjectedEntry>> projectRange(const GraphSyncKeys& keys,
                                                      const willow::EntryIds& ids,
                                                      const std::vector<GraphItem>& items,
                                                      size_t begin, size_t end, bool keepPayloads) {
    const OwnedPayloadCipher cipher(keys.contentKey.clone());
    std::vector<std::vector<ProjectedEntry>> out;
    out.reserve(end - begin);
    for (size_t i = begin; i < end; ++i) {
        const std::vector<GraphAtom> atoms = atomsOf(items[i]);
        std::vector<ProjectedEntry> entries;
        entries.reserve(atoms.size());
        std::optional<willow::WillowPath> first;
        for (const GraphAtom& atom : atoms) {
            SealedAtom sealed = sealAtomPayloadInApp(atom, keys.pathKey, cipher, keepPayloads);
            shareItemPath(sealed, first);
            entries.push_back(entryOfSealedAtom(atom, std::move(sealed), ids));
        }
        pruneBehindMarker(atoms, entries);
        out.push_back(std::move(entries));
    }
    return out;
}

// How many workers one projection spreads over, and the fewest items one of them takes: a
// small batch stays on one worker, where starting more would cost more than it saves. At most
// half the pool, so that the UI thread, the network and other work keep cores of their own.
constexpr size_t kFewestItemsPerWorker = 32;
size_t projectionWorkers(size_t items) {
    const auto pool =
        static_cast<size_t>(std::max(2, QThreadPool::globalInstance()->maxThreadCount()));
    return std::clamp<size_t>(items / kFewestItemsPerWorker, 1, pool / 2);
}

}  // namespace

bool isNewerInEntryOrder(const EntryOrderKey& a, const EntryOrderKey& b) {
    if (a.timestamp != b.timestamp) return a.timestamp > b.timestamp;
    if (a.digest != b.digest) return a.digest > b.digest;
    return a.payloadLength > b.payloadLength;
}

EntryOrderKey entryOrderKeyOf(const willow::WillowEntry& entry) {
    return {entry.timestamp(), entry.payloadDigest(), entry.payloadLength()};
}

SealedAtom sealAtomPayloadInApp(const GraphAtom& atom, const SecretBuffer& pathKey,
                                const OwnedPayloadCipher& cipher, bool keepBytes) {
    willow::WillowPath path = encryptGraphPathInApp(atom.path(), pathKey);
    SealedDigest sealed =
        cipher.encryptWithDigestInApp(atomPayloadBytes(atom), nonceContextOf(path), keepBytes);
    return {sealed.digest, sealed.length, std::move(path), std::move(sealed.envelope)};
}

QCoro::Task<SealedAtom> sealAtomPayload(GraphAtom atom, const SecretBuffer& pathKey,
                                        const OwnedPayloadCipher& cipher, bool keepBytes) {
    auto encrypting = encryptGraphPath(cipher.native(), atom.path(), pathKey);
    willow::WillowPath path = co_await std::move(encrypting);
    auto sealing =
        cipher.encryptWithDigest(atomPayloadBytes(atom), nonceContextOf(path), keepBytes);
    SealedDigest sealed = co_await std::move(sealing);
    co_return SealedAtom{sealed.digest, sealed.length, std::move(path), std::move(sealed.envelope)};
}

ProjectedEntry entryOfSealedAtom(const GraphAtom& atom, SealedAtom sealed,
                                 const willow::EntryIds& ids) {
    auto entry =
        willow::WillowEntry::create(ids, std::move(sealed.encryptedPath), atom.timeMicros(),
                                    static_cast<int64_t>(sealed.length), sealed.digest);
    if (!entry.ok()) throw ArgumentError(entry.error().text);
    return {std::move(*entry), std::move(sealed.payload)};
}

QCoro::Task<ProjectedEntry> atomToEntry(GraphAtom atom, const SecretBuffer& pathKey,
                                        const OwnedPayloadCipher& cipher, willow::Id32 namespaceId,
                                        bool keepBytes) {
    auto sealing = sealAtomPayload(atom, pathKey, cipher, keepBytes);
    SealedAtom sealed = co_await std::move(sealing);
    co_return entryOfSealedAtom(atom, std::move(sealed),
                                willow::EntryIds(namespaceId, namespaceId));
}

QCoro::Task<std::vector<std::vector<ProjectedEntry>>> projectGraphItems(
    GraphSyncKeys keys, willow::Id32 namespaceId, std::vector<GraphItem> items, bool keepPayloads,
    NativeCrypto* native) {
    const willow::EntryIds ids(namespaceId, namespaceId);
    if (native == nullptr || !native->ready()) {
        // Copies go to the workers: nothing they touch is shared with the UI thread. Each takes
        // a run of items of its own and frees those items as it ends (thousands of items take
        // longer than a frame to free).
        struct Job {
            GraphSyncKeys keys;
            std::vector<GraphItem> items;
        };
        auto job = std::make_shared<Job>(Job{std::move(keys), std::move(items)});
        const size_t count = job->items.size();
        const size_t workers = projectionWorkers(count);
        const size_t per = (count + workers - 1) / std::max<size_t>(workers, 1);
        std::vector<QFuture<std::vector<std::vector<ProjectedEntry>>>> running;
        for (size_t begin = 0; begin < count; begin += per) {
            const size_t end = std::min(count, begin + per);
            running.push_back(QtConcurrent::run([job, ids, keepPayloads, begin, end] {
                auto projected = projectRange(job->keys, ids, job->items, begin, end, keepPayloads);
                for (size_t i = begin; i < end; ++i) job->items[i] = std::monostate{};
                return projected;
            }));
        }
        std::vector<std::vector<ProjectedEntry>> out;
        out.reserve(count);
        for (auto& future : running) {
            std::vector<std::vector<ProjectedEntry>> part =
                co_await takeResultWhenDone(std::move(future));
            std::move(part.begin(), part.end(), std::back_inserter(out));
        }
        co_return out;
    }
    const OwnedPayloadCipher cipher(keys.contentKey.clone(), native);
    std::vector<std::vector<ProjectedEntry>> out;
    out.reserve(items.size());
    size_t sealedCount = 0;
    for (const GraphItem& item : items) {
        const std::vector<GraphAtom> atoms = atomsOf(item);
        std::vector<ProjectedEntry> entries;
        entries.reserve(atoms.size());
        std::optional<willow::WillowPath> first;
        for (const GraphAtom& atom : atoms) {
            auto sealing = sealAtomPayload(atom, keys.pathKey, cipher, keepPayloads);
            SealedAtom sealed = co_await std::move(sealing);
            shareItemPath(sealed, first);
            entries.push_back(entryOfSealedAtom(atom, std::move(sealed), ids));
            if (++sealedCount % kYieldEvery == 0) co_await NextTurn{};
        }
        pruneBehindMarker(atoms, entries);
        out.push_back(std::move(entries));
    }
    co_return out;
}

}  // namespace tambrel::sync

/*
 * Writes signed drop files and checks the ones read back. The builder works window by window: it
 * renders the items, hashes and signs what is new, and encodes the records in parallel pieces that
 * are joined in item order. Windows must run in sequence, because each record's head is encoded
 * against the entry before it and new timestamps count upwards. buildSignedDrop() wraps this with
 * a cache of earlier signatures, so unchanged entries are not signed again. On the reading side,
 * entries are screened for namespace and subspace first, and their payloads are then compared with
 * their digests.
 */
#include "drop/drop_builder.h"

#include <algorithm>

#include "crypto/constant_time.h"
#include "drop/drop_errors.h"
#include "drop/drop_format.h"
#include "drop/drop_parallel.h"
#include "drop/drop_reader.h"
#include "drop/drop_walk.h"
#include "drop/drop_writer.h"
#include "william3/william3.h"
#include "willow/entry_signing.h"
#include "willow/mc_capability.h"
#include "willow/willow_entry.h"

namespace tambrel::drop {

namespace {

// Slices of these many items at least, one per core, for the batch steps.
constexpr size_t kSignSlice = 256;
constexpr size_t kDigestSlice = 4096;

}  // namespace

// signatures[i] belongs to messages[i]. Each slice writes its own range of a vector sized
// beforehand, so the slices need no lock. A failure to sign is thrown and not returned.
std::vector<willow::Signature64> signEntryMessages(const base::SecretBytes& seed,
                                                   const std::vector<base::Bytes>& messages) {
    std::vector<willow::Signature64> signatures(messages.size());
    forEachSlice(messages.size(), kSignSlice, [&](size_t begin, size_t end) {
        const std::vector<base::Bytes> slice(messages.begin() + static_cast<ptrdiff_t>(begin),
                                             messages.begin() + static_cast<ptrdiff_t>(end));
        const std::vector<willow::Signature64> part =
            valueOrThrow(willow::signEntries(seed.view(), slice));
        std::copy(part.begin(), part.end(), signatures.begin() + static_cast<ptrdiff_t>(begin));
    });
    return signatures;
}

// Converts the components to string views and passes them to the overload that takes a vector.
std::string pathListText(const willow::WillowPath& path) {
    const auto c = path.components();
    return pathListText(std::vector<std::string_view>(c.begin(), c.end()));
}

// The result has the order of the input. The views are read while the slices run, so the bytes
// behind them must stay unchanged until this returns.
std::vector<willow::PayloadDigest> batchPayloadDigests(
    const std::vector<base::ByteView>& payloads) {
    std::vector<willow::PayloadDigest> out(payloads.size());
    forEachSlice(payloads.size(), kDigestSlice, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            out[i] = willow::PayloadDigest(william3::william3_digest(payloads[i]));
        }
    });
    return out;
}

// The render callback runs inside the parallel slices, for different items at once, so it must not
// touch shared state without care. The previous and settled callbacks run between the parallel
// steps, in item order. A window or piece size of 0 is raised to 1, which keeps the loop moving
// and the divisions valid.
WindowedDropOutput buildWindowedDrop(const WindowedDropInput& input) {
    if (!input.seed || input.seed->size() != 32) throw ArgumentError("Seed must have 32 bytes");
    const size_t count = input.count;
    const size_t window = std::max<size_t>(1, input.window);
    const size_t piece = std::max<size_t>(1, input.piece);
    // All entries carry the same capability, so it is encoded once.
    const base::Bytes capability =
        valueOrThrow(willow::McCapability::namespaceWrite(input.namespaceId).encode());
    const willow::Id32 noId{};

    WindowedDropOutput output;
    output.layout.resize(count);
    std::vector<base::Bytes> pieces;
    // Rounds up: 10 items in pieces of 4 need (10 + 3) / 4 = 3 slots. Windows that are not a
    // multiple of the piece size can need more, and the vector then grows.
    pieces.reserve((count + piece - 1) / piece);
    // Counts from the start of the file, so the layout's positions include the header. The magic
    // and version written at the end must fill exactly this size.
    size_t at = format::kHeaderSize;
    int64_t t = input.startMicros;
    willow::WillowPath lastPath;  // of the item before the window
    for (size_t windowBegin = 0; windowBegin < count; windowBegin += window) {
        const size_t windowEnd = std::min(count, windowBegin + window);
        const size_t n = windowEnd - windowBegin;
        std::vector<DropWindowItem> items(n);
        forEachSlice(n, piece, [&](size_t begin, size_t end) {
            for (size_t k = begin; k < end; ++k) input.render(windowBegin + k, items[k]);
        });

        // Digests of the payloads not hashed before, in one batch.
        std::vector<willow::PayloadDigest> digests(n);
        {
            std::vector<base::ByteView> toHash;
            std::vector<size_t> hashedAt;
            toHash.reserve(n);
            hashedAt.reserve(n);
            for (size_t k = 0; k < n; ++k) {
                if (items[k].digest) {
                    // Not computed again, so a digest that render supplies must be the payload's
                    // own.
                    digests[k] = *items[k].digest;
                } else {
                    toHash.push_back(items[k].payload);
                    // Remembers where each hashed payload came from. With four items of which item
                    // 1 has a digest, this holds 0, 2, 3, and the second fresh digest goes to item
                    // 2.
                    hashedAt.push_back(k);
                }
            }
            if (!toHash.empty()) {
                const std::vector<willow::PayloadDigest> fresh = batchPayloadDigests(toHash);
                for (size_t j = 0; j < fresh.size(); ++j) digests[hashedAt[j]] = fresh[j];
            }
        }

        // Which entries keep their previous timestamp and signature, which are new: timestamps
        // in item order.
        std::vector<int64_t> timestamps(n);
        std::vector<willow::Signature64> signatures(n);
        std::vector<size_t> toSign;
        for (size_t k = 0; k < n; ++k) {
            // Asked once per item, while the item still has its path; the path is moved into the
            // entry further down.
            const DropSignatureRecord* kept =
                input.previous ? input.previous(windowBegin + k, items[k].path) : nullptr;
            // Timestamp and signature are taken over together, because the signature is made over
            // the encoded entry and would not fit one with another timestamp. A changed payload
            // has another digest and is signed anew.
            if (kept != nullptr && kept->digest == digests[k]) {
                timestamps[k] = kept->timestamp;
                signatures[k] = kept->signature;
            } else {
                // The clock advances for new entries only. With a start of 1000 and the items new,
                // kept, new, the new ones get 1000 and 1001.
                timestamps[k] = t++;
                toSign.push_back(k);
            }
        }
        std::vector<willow::WillowEntry> entries;
        entries.reserve(n);
        for (size_t k = 0; k < n; ++k) {
            // Checked before the path is moved away, since the message needs its text.
            if (!items[k].path.within_limits()) {
                throw ArgumentError("path " + items[k].path.toString() +
                                    " exceeds the path limits");
            }
            entries.push_back(valueOrThrow(willow::WillowEntry::create(
                input.namespaceId, input.subspaceId, std::move(items[k].path), timestamps[k],
                static_cast<int64_t>(items[k].payload.size()), digests[k])));
        }
        if (!toSign.empty()) {
            std::vector<base::Bytes> messages;
            messages.reserve(toSign.size());
            for (size_t k : toSign) messages.push_back(entries[k].encodeCompact());
            const std::vector<willow::Signature64> fresh = signEntryMessages(*input.seed, messages);
            // toSign translates the position in the batch back to the position in the window.
            for (size_t j = 0; j < toSign.size(); ++j) signatures[toSign[j]] = fresh[j];
            output.signedEntries += toSign.size();
        }
        if (input.settled) {
            // toSign is in ascending order, so one cursor is enough. For toSign = 0, 2 the cursor
            // steps on at k = 0, waits at k = 1 and matches again at k = 2.
            for (size_t k = 0, s = 0; k < n; ++k) {
                const bool signedNow = s < toSign.size() && toSign[s] == k;
                if (signedNow) ++s;
                input.settled(windowBegin + k,
                              DropSignatureRecord{digests[k], signatures[k], timestamps[k]},
                              signedNow);
            }
        }

        // The window's records, a piece per task; where each entry and its body start in its
        // piece.
        const size_t pieceCount = (n + piece - 1) / piece;
        std::vector<base::Bytes> written(pieceCount);
        std::vector<V4EntryExtent> extents(n);
        // Each task writes its own buffer and the extents of its own items. The entries are
        // complete by now and are only read.
        forEachSlice(pieceCount, 1, [&](size_t pieceBegin, size_t pieceEnd) {
            for (size_t p = pieceBegin; p < pieceEnd; ++p) {
                const size_t begin = p * piece;
                const size_t end = std::min(n, begin + piece);
                base::Bytes& out = written[p];
                size_t estimate = 0;
                // An estimate for the reservation; a record that needs more makes the buffer grow.
                for (size_t k = begin; k < end; ++k) estimate += items[k].payload.size() + 256;
                out.reserve(estimate);
                for (size_t k = begin; k < end; ++k) {
                    const size_t i = windowBegin + k;
                    const base::ByteView payload = items[k].payload;
                    // Counted from the start of the piece, because the sizes of the pieces before
                    // it are not known yet.
                    extents[k].start = out.size();
                    // The head depends on the entry before it, which may lie in another piece or,
                    // for k = 0, in the window before. The first entry of the file has none, so it
                    // gets noId and a path that was never set. i + 1 == count marks the file's
                    // last entry.
                    appendV4EntryHeadAfter(
                        out, v4OwnFlags(entries[k], !payload.empty()), input.namespaceId,
                        input.subspaceId, entries[k].path(), i + 1 == count,
                        i == 0 ? noId : input.namespaceId, i == 0 ? noId : input.subspaceId,
                        k == 0 ? lastPath : entries[k - 1].path());
                    extents[k].body = out.size();
                    appendV4EntryBody(out, entries[k], capability, signatures[k], payload);
                }
            }
        });
        for (size_t p = 0; p < pieceCount; ++p) {
            const size_t begin = p * piece;
            const size_t end = std::min(n, begin + piece);
            for (size_t k = begin; k < end; ++k) {
                // Turns positions in the piece into positions in the file: with at = 1000, a start
                // of 40 and a body at 70 become 1040 and 1070. The pieces must be taken in order,
                // since at grows by each one's size.
                output.layout[windowBegin + k] =
                    V4EntryExtent{at + extents[k].start, at + extents[k].body};
            }
            at += written[p].size();
            pieces.push_back(std::move(written[p]));
        }
        // A copy, because the entries are destroyed with the window. The window has at least one
        // item here, so back() is valid.
        lastPath = entries.back().path();
    }

    base::Bytes& file = output.bytes;
    // at now equals the size of the whole file, so the appends below need no further allocation.
    file.reserve(at);
    file.insert(file.end(), format::kMagic.begin(), format::kMagic.end());
    file.push_back(format::kVersion4);
    for (base::Bytes& done : pieces) {
        file.insert(file.end(), done.begin(), done.end());
        // Swapping with an empty buffer frees the piece's memory at once, which clear() would not
        // do. The file and all its pieces are thus not held in full until the end.
        base::Bytes().swap(done);
    }
    return output;
}

// Takes the input by value because rendering moves the paths out of its items. The callbacks refer
// to locals of this function, and their last call comes before buildWindowedDrop() returns.
DropBuildOutput buildSignedDrop(DropBuildInput input) {
    static const DropSignatureCache kEmpty;
    const DropSignatureCache& previous = input.previous ? *input.previous : kEmpty;
    const size_t count = input.items.size();

    DropBuildOutput output;
    output.digests.resize(count);
    std::vector<std::string> keys(count);
    std::vector<DropSignatureRecord> records(count);
    std::vector<size_t> toSign;
    size_t keysFound = 0;

    WindowedDropInput build;
    build.count = count;
    build.namespaceId = input.namespaceId;
    build.subspaceId = input.subspaceId;
    build.seed = input.seed;
    build.startMicros = input.startMicros;
    build.render = [&input](size_t i, DropWindowItem& item) {
        DropBuildItem& source = input.items[i];
        // Works because each item is rendered once; a second call would find the path gone.
        item.path = std::move(source.path);
        item.payload = source.payload;
        item.digest = source.digest;
    };
    // The previous cache by path; without one, what the caller found for the item.
    build.previous = [&](size_t i, const willow::WillowPath& path) -> const DropSignatureRecord* {
        // The key is stored now, while the path is at hand, and serves the new cache later.
        keys[i] = path.textKey();
        if (const auto hit = previous.find(keys[i]); hit != previous.end()) {
            // Counts paths found, including those whose payload has changed, because it answers
            // whether the old paths are still there.
            ++keysFound;
            return &hit->second;
        }
        // The caller's own records count only when no cache was passed. The list may be shorter
        // than the items or have gaps.
        if (!input.previous && i < input.known.size() && input.known[i]) return &*input.known[i];
        return nullptr;
    };
    build.settled = [&](size_t i, const DropSignatureRecord& record, bool signedNow) {
        output.digests[i] = record.digest;
        records[i] = record;
        // Item numbers over the whole drop, not positions within a window.
        if (signedNow) toSign.push_back(i);
    };
    WindowedDropOutput built = buildWindowedDrop(build);
    output.bytes = std::move(built.bytes);
    output.layout = std::move(built.layout);
    output.signedEntries = built.signedEntries;

    // The new cache. Unchanged: the previous one. Every previous path still present: a copy of
    // the previous one with the changed paths written over. Otherwise built afresh, so that
    // paths no longer written drop out.
    if (input.previous && toSign.empty() && keysFound == previous.size() &&
        count == previous.size()) {
        // Shares the existing cache without copying it.
        output.cache = input.previous;
    } else {
        // With a, b and c cached and a, b, c and d written, all 3 old paths are found: the cache
        // is copied, and d and any changed path are written into it. Had c been left out, only 2
        // of 3 would be found and the cache would start empty.
        auto cache = input.previous && keysFound == previous.size()
                         ? std::make_shared<DropSignatureCache>(previous)
                         : std::make_shared<DropSignatureCache>();
        // Also true for a copy of an empty cache; both cases take in all items.
        if (cache->empty()) {
            cache->reserve(count);
            for (size_t i = 0; i < count; ++i) {
                cache->insert_or_assign(std::move(keys[i]), records[i]);
            }
        } else {
            // Items not signed now already have the same record in the copy.
            for (size_t i : toSign) cache->insert_or_assign(std::move(keys[i]), records[i]);
        }
        output.cache = std::move(cache);
    }
    return output;
}

void throwNamespaceMismatch(const willow::Id32& fileNamespace, const willow::Id32& expected) {
    throw StateError(
        QString::fromStdString("Drop namespace mismatch: file=" + base::to_hex(fileNamespace) +
                               " expected=" + base::to_hex(expected)));
}

void throwSubspaceMismatch(const willow::Id32& fileSubspace, const willow::Id32& expected) {
    throw StateError(
        QString::fromStdString("Drop subspace mismatch: file=" + base::to_hex(fileSubspace) +
                               " expected=" + base::to_hex(expected)));
}

// A wrong namespace on the first entry rejects the whole drop. With a subspace given, single
// entries that differ in either id are marked and logged, and the rest go on. Without one, no
// entry is marked.
DropScreen screenDropEntries(const std::vector<DropEntry>& entries, const willow::Id32& namespaceId,
                             const std::optional<willow::Id32>& subspaceId) {
    DropScreen screen;
    if (!entries.empty() && entries.front().entry.namespaceId() != namespaceId) {
        throwNamespaceMismatch(entries.front().entry.namespaceId(), namespaceId);
    }
    // Sized before the early return, so callers can index it by entry in both cases.
    screen.foreign.assign(entries.size(), false);
    if (!subspaceId) return screen;
    size_t own = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const DropEntry& e = entries[i];
        if (e.entry.namespaceId() == namespaceId && e.entry.subspaceId() == *subspaceId) {
            ++own;
        } else {
            screen.foreign[i] = true;
            screen.logLines.emplace_back("Drop", "foreign entry " + pathListText(e.entry.path()));
        }
    }
    // Of three entries with one match, two are logged as foreign; with no match the drop as a
    // whole belongs elsewhere and is refused. An empty drop passes.
    if (!entries.empty() && own == 0) {
        throwSubspaceMismatch(entries.front().entry.subspaceId(), *subspaceId);
    }
    return screen;
}

// The caller computes the digest from the payload; this compares it with the one the entry states.
bool digestMatches(const DropEntry& entry, const willow::PayloadDigest& digest) {
    return crypto::constant_time_equal(digest.bytes(), entry.entry.payloadDigest().bytes());
}

// Entries that are foreign, have no payload or have an empty path are left out, and a wrong digest
// costs only that entry. A payload that fails the UTF-8 check stops the whole call.
VerifiedDrop verifyDropEntries(base::ByteView bytes, const willow::Id32& namespaceId,
                               const std::optional<willow::Id32>& subspaceId) {
    std::vector<DropEntry> entries = DropReader::read(bytes);
    DropScreen screen = screenDropEntries(entries, namespaceId, subspaceId);
    VerifiedDrop result;
    result.logLines = std::move(screen.logLines);

    // These pointers and views refer into entries, which must not grow or shrink from here on.
    std::vector<DropEntry*> kept;
    std::vector<base::ByteView> payloads;
    kept.reserve(entries.size());
    payloads.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        DropEntry& e = entries[i];
        if (screen.foreign[i] || !e.payload || e.entry.path().empty()) continue;
        kept.push_back(&e);
        payloads.push_back(base::as_bytes(*e.payload));
    }
    const std::vector<willow::PayloadDigest> digests = batchPayloadDigests(payloads);
    result.payloads.reserve(kept.size());
    std::vector<std::string_view> path;
    for (size_t i = 0; i < kept.size(); ++i) {
        DropEntry& e = *kept[i];
        // Comes before the text check, so a payload with a wrong digest is logged and skipped and
        // cannot raise the format error.
        if (!digestMatches(e, digests[i])) {
            result.logLines.emplace_back("Drop", "bad digest " + pathListText(e.entry.path()));
            continue;
        }
        const auto components = e.entry.path().components();
        // Reuses one vector for all entries; the views in it point into the current entry's path.
        path.assign(components.begin(), components.end());
        const std::string fault = payloadUtf8Error(path, *e.payload);
        if (!fault.empty()) throw FormatError(fault);
        // The payload is moved out only after its digest was computed from the view taken above.
        result.payloads.push_back(VerifiedPayload{e.entry.path(), std::move(*e.payload)});
    }
    return result;
}

}  // namespace tambrel::drop

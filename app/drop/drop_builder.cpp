#include "drop/drop_builder.h"

#include <algorithm>

#include "crypto/constant_time.h"
#include "drop/drop_errors.h"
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

std::string pathListText(const willow::WillowPath& path) {
    const std::vector<std::string>& c = path.components();
    return pathListText(std::vector<std::string_view>(c.begin(), c.end()));
}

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

DropBuildOutput buildSignedDrop(DropBuildInput input) {
    if (!input.seed || input.seed->size() != 32) throw ArgumentError("Seed must have 32 bytes");
    const auto capability = std::make_shared<const willow::McCapability>(
        willow::McCapability::namespaceWrite(input.namespaceId));
    const size_t count = input.items.size();

    // Digests of the payloads not hashed before, in one batch.
    DropBuildOutput output;
    output.digests.resize(count);
    std::vector<base::ByteView> toHash;
    std::vector<size_t> hashedAt;
    for (size_t i = 0; i < count; ++i) {
        if (input.items[i].digest) {
            output.digests[i] = *input.items[i].digest;
        } else {
            toHash.push_back(input.items[i].payload);
            hashedAt.push_back(i);
        }
    }
    if (!toHash.empty()) {
        const std::vector<willow::PayloadDigest> fresh = batchPayloadDigests(toHash);
        for (size_t j = 0; j < fresh.size(); ++j) output.digests[hashedAt[j]] = fresh[j];
    }

    static const DropSignatureCache kEmpty;
    const DropSignatureCache& previous = input.previous ? *input.previous : kEmpty;

    // Which entries keep their cached timestamp and signature, which are new.
    std::vector<std::string> keys(count);
    std::vector<int64_t> timestamps(count);
    std::vector<willow::Signature64> signatures(count);
    std::vector<size_t> toSign;
    size_t keysFound = 0;
    int64_t t = input.startMicros;
    for (size_t i = 0; i < count; ++i) {
        keys[i] = input.items[i].path.textKey();
        const auto hit = previous.find(keys[i]);
        if (hit != previous.end()) ++keysFound;
        const DropSignatureRecord* kept = nullptr;
        if (hit != previous.end()) {
            kept = &hit->second;
        } else if (!input.previous && i < input.known.size() && input.known[i]) {
            kept = &*input.known[i];
        }
        if (kept != nullptr && kept->digest == output.digests[i]) {
            timestamps[i] = kept->timestamp;
            signatures[i] = kept->signature;
        } else {
            timestamps[i] = t++;
            toSign.push_back(i);
        }
    }

    std::vector<willow::WillowEntry> entries;
    entries.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        DropBuildItem& item = input.items[i];
        if (!item.path.within_limits()) {
            throw ArgumentError("path " + item.path.toString() + " exceeds the path limits");
        }
        entries.push_back(valueOrThrow(willow::WillowEntry::create(
            input.namespaceId, input.subspaceId, std::move(item.path), timestamps[i],
            static_cast<int64_t>(item.payload.size()), output.digests[i])));
    }

    if (!toSign.empty()) {
        std::vector<base::Bytes> messages;
        messages.reserve(toSign.size());
        for (size_t i : toSign) messages.push_back(entries[i].encodeCompact());
        const std::vector<willow::Signature64> fresh = signEntryMessages(*input.seed, messages);
        for (size_t j = 0; j < toSign.size(); ++j) signatures[toSign[j]] = fresh[j];
    }
    output.signedEntries = toSign.size();

    // The new cache. Unchanged: the previous one. Every previous path still present: a copy of
    // the previous one with the changed paths written over. Otherwise built afresh, so that
    // paths no longer written drop out.
    if (input.previous && toSign.empty() && keysFound == previous.size() &&
        count == previous.size()) {
        output.cache = input.previous;
    } else {
        auto cache = input.previous && keysFound == previous.size()
                         ? std::make_shared<DropSignatureCache>(previous)
                         : std::make_shared<DropSignatureCache>();
        if (cache->empty()) {
            cache->reserve(count);
            for (size_t i = 0; i < count; ++i) {
                cache->insert_or_assign(
                    std::move(keys[i]),
                    DropSignatureRecord{output.digests[i], signatures[i], timestamps[i]});
            }
        } else {
            for (size_t i : toSign) {
                cache->insert_or_assign(
                    std::move(keys[i]),
                    DropSignatureRecord{output.digests[i], signatures[i], timestamps[i]});
            }
        }
        output.cache = std::move(cache);
    }

    DropV4Writer writer;
    for (size_t i = 0; i < count; ++i) {
        writer.add(DropWriterEntry{std::move(entries[i]), capability, signatures[i],
                                   input.items[i].payload});
    }
    output.bytes = writer.encode(&output.layout);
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

DropScreen screenDropEntries(const std::vector<DropEntry>& entries, const willow::Id32& namespaceId,
                             const std::optional<willow::Id32>& subspaceId) {
    DropScreen screen;
    if (!entries.empty() && entries.front().entry.namespaceId() != namespaceId) {
        throwNamespaceMismatch(entries.front().entry.namespaceId(), namespaceId);
    }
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
    if (!entries.empty() && own == 0) {
        throwSubspaceMismatch(entries.front().entry.subspaceId(), *subspaceId);
    }
    return screen;
}

bool digestMatches(const DropEntry& entry, const willow::PayloadDigest& digest) {
    return crypto::constant_time_equal(digest.bytes(), entry.entry.payloadDigest().bytes());
}

VerifiedDrop verifyDropEntries(base::ByteView bytes, const willow::Id32& namespaceId,
                               const std::optional<willow::Id32>& subspaceId) {
    std::vector<DropEntry> entries = DropReader::read(bytes);
    DropScreen screen = screenDropEntries(entries, namespaceId, subspaceId);
    VerifiedDrop result;
    result.logLines = std::move(screen.logLines);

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
        if (!digestMatches(e, digests[i])) {
            result.logLines.emplace_back("Drop", "bad digest " + pathListText(e.entry.path()));
            continue;
        }
        const std::vector<std::string>& components = e.entry.path().components();
        path.assign(components.begin(), components.end());
        const std::string fault = payloadUtf8Error(path, *e.payload);
        if (!fault.empty()) throw FormatError(fault);
        result.payloads.push_back(VerifiedPayload{e.entry.path(), std::move(*e.payload)});
    }
    return result;
}

}  // namespace tambrel::drop

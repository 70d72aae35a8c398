#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/secret_bytes.h"
#include "drop/drop_reader.h"
#include "drop/drop_writer.h"
#include "willow/payload_digest.h"
#include "willow/willow_path.h"
#include "willow/willow_types.h"

// Building a system's signed Drop from the (path, payload) items that persistence projects from
// a store, with timestamps and signatures that stay put for unchanged payloads, and the check
// that turns a Drop's bytes back into (path, payload text) pairs on load. Both are plain
// functions of their inputs, made to run on a background worker.

namespace tambrel::drop {

// What the last build of one system left for each path (key: the components joined by NUL).
struct DropSignatureRecord {
    willow::PayloadDigest digest;
    willow::Signature64 signature{};
    int64_t timestamp = 0;
};
using DropSignatureCache = std::unordered_map<std::string, DropSignatureRecord>;

struct DropBuildItem {
    willow::WillowPath path;
    // Borrowed: must outlive buildSignedDrop.
    base::ByteView payload;
    // The payload's digest when the caller already knows it (the same bytes hashed before);
    // computed in the build's batch otherwise.
    std::optional<willow::PayloadDigest> digest;
};

struct DropBuildInput {
    std::vector<DropBuildItem> items;
    willow::Id32 namespaceId{};
    willow::Id32 subspaceId{};
    // The namespace's 32-byte signing seed.
    std::shared_ptr<const base::SecretBytes> seed;
    // The cache of the previous build of this system; null or empty when none.
    std::shared_ptr<const DropSignatureCache> previous;
    // Without a previous cache: what the caller found for each item (by item index; shorter
    // than the items, or none at an index, when nothing is known). An item whose digest it
    // holds keeps its timestamp and signature, as with the cache.
    std::vector<std::optional<DropSignatureRecord>> known;
    // The build's start time, microseconds since the epoch, taken by the caller.
    int64_t startMicros = 0;
};

struct DropBuildOutput {
    base::Bytes bytes;
    std::shared_ptr<const DropSignatureCache> cache;
    // The digest of every item, in item order.
    std::vector<willow::PayloadDigest> digests;
    // How many entries were signed (those not found unchanged in the previous cache).
    size_t signedEntries = 0;
    // Where each item's entry lies in `bytes`.
    std::vector<V4EntryExtent> layout;
};

// The Drop of the items, in item order, each with the namespace-write capability of the
// namespace. An item whose path is in the previous cache with the same digest keeps its cached
// timestamp and signature; every other item gets the next timestamp from startMicros on (one
// microsecond apart, in item order) and is signed with the seed over its compact encoding. The
// new cache holds exactly the items' paths. An unchanged item list therefore gives identical
// bytes and signs nothing.
//
// When nothing changed, the new cache is the previous one (shared, not copied).
//
// Throws ArgumentError for a seed that is not 32 bytes or a path beyond the path limits.
// Thread-safe; runs on the calling thread, and builds through buildWindowedDrop.
[[nodiscard]] DropBuildOutput buildSignedDrop(DropBuildInput input);

// Items per window of a windowed build (what it holds of the items at once), and per piece of a
// window (the records one task writes).
inline constexpr size_t kDropBuildWindow = 32768;
inline constexpr size_t kDropBuildPiece = 1024;

// One item of a windowed build, as its source renders it.
struct DropWindowItem {
    willow::WillowPath path;
    // Room for a payload the source renders as text; `payload` then views it.
    std::string text;
    // The payload: `text`, or bytes the source holds until the build ends.
    base::ByteView payload;
    // As DropBuildItem::digest.
    std::optional<willow::PayloadDigest> digest;
};

struct WindowedDropInput {
    size_t count = 0;
    willow::Id32 namespaceId{};
    willow::Id32 subspaceId{};
    // The namespace's 32-byte signing seed.
    std::shared_ptr<const base::SecretBytes> seed;
    // The build's start time, microseconds since the epoch, taken by the caller.
    int64_t startMicros = 0;
    // Renders item i into a fresh DropWindowItem. Called from several threads at once, for
    // distinct items.
    std::function<void(size_t i, DropWindowItem& item)> render;
    // What the last build left for item i at `path`, or null: the item keeps that timestamp and
    // signature when its digest is the same. Called in item order on the calling thread; the
    // record need only stay valid until the next call. Unset: every item is signed.
    std::function<const DropSignatureRecord*(size_t i, const willow::WillowPath& path)> previous;
    // Told, in item order on the calling thread, each item's digest, timestamp and signature,
    // and whether it was signed in this build. Optional.
    std::function<void(size_t i, const DropSignatureRecord& record, bool signedNow)> settled;
    size_t window = kDropBuildWindow;
    size_t piece = kDropBuildPiece;
};

struct WindowedDropOutput {
    base::Bytes bytes;
    // Where each item's entry lies in `bytes`.
    std::vector<V4EntryExtent> layout;
    // How many entries were signed.
    size_t signedEntries = 0;
};

// The Drop of `count` items, in item order, built a window of items after another: each
// window's items are rendered, hashed, signed and written as entry records, then let go, so that
// rendered payloads are never all held at once; the records are kept in pieces and copied into
// the file at the end, each piece freed as soon as it is copied. The bytes are those
// DropV4Writer writes for the same entries: an item that keeps its previous record's timestamp
// and signature as buildSignedDrop tells, every other one the next timestamp from startMicros on
// (one microsecond apart, in item order) and a signature with the seed over its compact
// encoding; every entry with the namespace-write capability of the namespace.
//
// Throws ArgumentError for a seed that is not 32 bytes or a path beyond the path limits, and
// what `render` throws. Runs on the calling thread and spreads each window's work over the
// processor's cores.
[[nodiscard]] WindowedDropOutput buildWindowedDrop(const WindowedDropInput& input);

// One entry that passed the load check.
struct VerifiedPayload {
    willow::WillowPath path;
    std::string text;  // the payload, valid UTF-8
};

struct VerifiedDrop {
    std::vector<VerifiedPayload> payloads;
    // Log lines for the global sink, as (tag, message); the check runs off the UI thread and
    // leaves logging to its caller.
    std::vector<std::pair<std::string, std::string>> logLines;
};

// The load check of a Drop's bytes:
//  1. DropReader::read (its errors pass through);
//  2. the first entry's namespace id must be `namespaceId`, else StateError "Drop namespace
//     mismatch: file=" + hex + " expected=" + hex;
//  3. when `subspaceId` is given, every entry must also lie in that namespace and subspace: one
//     that does not is left out with the log line "[Drop] foreign entry " + path; when no entry
//     does, the whole file is refused with StateError "Drop subspace mismatch: file=" + hex +
//     " expected=" + hex (a file of another writer is never loaded as an empty graph);
//  4. the entries with a payload and a non-empty path are hashed in one batch; an entry whose
//     digest differs (compared in constant time) is left out with "[Drop] bad digest " + path;
//  5. a payload that matches but is not valid UTF-8 fails the whole check with FormatError.
// Paths in log lines are in list form ("[n, id]"). Thread-safe.
[[nodiscard]] VerifiedDrop verifyDropEntries(
    base::ByteView bytes, const willow::Id32& namespaceId,
    const std::optional<willow::Id32>& subspaceId = std::nullopt);

// Steps 2 and 3 of the load check (verifyDropEntries) over read entries: throws the namespace
// and subspace mismatch errors; `foreign[i]` marks an entry left out, with its log line.
struct DropScreen {
    std::vector<bool> foreign;
    std::vector<std::pair<std::string, std::string>> logLines;
};
[[nodiscard]] DropScreen screenDropEntries(const std::vector<DropEntry>& entries,
                                           const willow::Id32& namespaceId,
                                           const std::optional<willow::Id32>& subspaceId);

// The two refusals of the screen, for callers that screen entries as they walk them: the
// StateError "Drop namespace mismatch: ..." (the first entry's namespace is not `expected`) and
// "Drop subspace mismatch: ..." (no entry lies in the subspace; `fileSubspace` is the first
// entry's).
[[noreturn]] void throwNamespaceMismatch(const willow::Id32& fileNamespace,
                                         const willow::Id32& expected);
[[noreturn]] void throwSubspaceMismatch(const willow::Id32& fileSubspace,
                                        const willow::Id32& expected);

// Step 5's compare for one entry, for callers that hash in their own batches: whether `digest`
// is the entry's, compared in constant time.
[[nodiscard]] bool digestMatches(const DropEntry& entry, const willow::PayloadDigest& digest);

// pathListText (drop_walk.h) of the path's components.
[[nodiscard]] std::string pathListText(const willow::WillowPath& path);

// The signatures with the 32-byte seed over `messages`, in order, spread over the processor's
// cores for a large batch.
[[nodiscard]] std::vector<willow::Signature64> signEntryMessages(
    const base::SecretBytes& seed, const std::vector<base::Bytes>& messages);

// The unkeyed WILLIAM3 payload digests of `payloads`, in order, in one batch spread over the
// processor's cores.
[[nodiscard]] std::vector<willow::PayloadDigest> batchPayloadDigests(
    const std::vector<base::ByteView>& payloads);

}  // namespace tambrel::drop

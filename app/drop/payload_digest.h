#pragma once

#include <qcoro/qcorotask.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/bytes.h"

// WILLIAM3 digests and Bab labels for the application: payload digests of Willow entries, the
// chunk and parent labels that verified streams check, and the keyed digest of the developer
// mode's allow-list. Every operation has two paths that give identical bytes: the native
// library's crypto operations through the hooks of a ready native client, and otherwise the
// WILLIAM3 code of native/william3 linked into the application (the same code the native library
// runs, not a copy).
//
// The path is that of the PayloadDigests value the caller holds. On the native path, native
// failures reach the caller; there is no fall-back to the in-app path. Everything here may run
// on any thread; the in-app path runs on the calling thread.

namespace tambrel::drop {

// 32 bytes: a digest, or a chunk or parent label (eight 32-bit words, little-endian).
using Digest = std::array<uint8_t, 32>;

// Eight 32-bit key words: a 32-byte key read as little-endian words.
using KeyWords = std::array<uint32_t, 8>;

// The native library's entry points that the digests use, as a native client gives them once
// its library has loaded. Each may throw the bridge's errors.
struct NativeDigestHooks {
    // A synchronous crypto operation (native function 2): operation code, first and second byte
    // strings, number and flag; returns the operation's result bytes.
    std::function<base::Bytes(uint8_t op, base::ByteView first, base::ByteView second,
                              uint64_t number, bool flag)>
        cryptoSync;
    // The unkeyed digest on the native worker pool (native function 1, operation 0).
    std::function<QCoro::Task<base::Bytes>(base::Bytes data)> digest;
    // One batch digest call for a whole list (native function 9); digests in input order.
    std::function<QCoro::Task<std::vector<base::Bytes>>(std::vector<base::Bytes> items)>
        digestBatch;
};

// The digest operations on one path: in-app when made without hooks, else through the hooks of
// the native client that gave them (NativeClient::payloadDigests()), which reach that client's
// bridge only, so two clients in one process never digest through each other's library. A value,
// cheap to copy: copies share the hooks, and a call begun on one keeps them alive.
//
// Requires: the native client that gave the hooks outlives every copy and every call.
class PayloadDigests {
public:
    // The in-app path.
    PayloadDigests() = default;
    // The native path. Requires: all three hooks are set.
    explicit PayloadDigests(NativeDigestHooks hooks);

    [[nodiscard]] bool native() const { return m_hooks != nullptr; }

    // The unkeyed digest of `data` (its payload digest).
    [[nodiscard]] Digest blake3Digest(base::ByteView data) const;
    // The same off the calling thread on the native path (the native worker pool), on it
    // otherwise.
    [[nodiscard]] QCoro::Task<Digest> blake3DigestAsync(base::Bytes data) const;
    // The digests of `items`, in the same order: one native batch call, or each in turn in-app.
    [[nodiscard]] QCoro::Task<std::vector<Digest>> blake3DigestBatch(
        std::vector<base::Bytes> items) const;

    // The keyed digest of `message` under a 32-byte key. Throws ArgumentError ("key.length") for
    // a key of any other length, before any hashing on either path.
    [[nodiscard]] Digest william3KeyedDigest(base::ByteView message, base::ByteView key) const;

    // The label of one chunk of at most 1024 bytes (ArgumentError for a longer one), as the root
    // of its string or not, unkeyed or under key words.
    [[nodiscard]] Digest babChunkLabel(
        base::ByteView chunk, bool root,
        const std::optional<KeyWords>& keyWords = std::nullopt) const;

    // The label of a parent over two labels, with `length` payload bytes below it. Labels longer
    // than 32 bytes contribute their first 32; a shorter one throws StateError ("Too few
    // elements").
    [[nodiscard]] Digest babParentLabel(
        base::ByteView left, base::ByteView right, uint64_t length, bool root,
        const std::optional<KeyWords>& keyWords = std::nullopt) const;

    // The label of data[start, end): a chunk label when it is at most 1024 bytes, else the parent
    // of the part before the largest power of two below its length and the rest. Throws
    // ArgumentError when start > end or end > data.size().
    [[nodiscard]] Digest william3TreeHash(
        base::ByteView data, size_t start, size_t end, bool root,
        const std::optional<KeyWords>& keyWords = std::nullopt) const;

private:
    [[nodiscard]] Digest treeHashByLabels(base::ByteView data, bool root,
                                          const std::optional<KeyWords>& keyWords) const;

    std::shared_ptr<const NativeDigestHooks> m_hooks;  // null on the in-app path
};

// A 32-byte key as eight little-endian words. Throws ArgumentError ("key.length") for any other
// length.
[[nodiscard]] KeyWords william3KeyWords(base::ByteView key);

}  // namespace tambrel::drop

/*
 * Computes payload digests, keyed digests and tree labels, either through native hooks or with the
 * linked WILLIAM3 code. Each public operation checks its arguments first, then picks the path by
 * whether m_hooks is set, so bad input fails alike on both. Native results pass through one length
 * check before they become a Digest. Whole trees differ most: in-app the library hashes them in
 * one call, while the native path walks the tree and asks for each label separately.
 */
#include "drop/payload_digest.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <string>
#include <utility>

#include "core/errors.h"
#include "tambrel_native/api.h"
#include "william3/william3.h"

namespace tambrel::drop {

namespace {

// Crypto operation codes of the native library.
constexpr uint8_t kOpDigest = TAMBREL_OP_DIGEST;
constexpr uint8_t kOpKeyedDigest = TAMBREL_OP_DIGEST_KEYED;
constexpr uint8_t kOpChunkLabel = TAMBREL_OP_CHUNK_LABEL;
constexpr uint8_t kOpParentLabel = TAMBREL_OP_PARENT_LABEL;

// Digests, labels and keys share this length, so it serves the result check, the key check and the
// two halves of a parent block.
constexpr size_t kLabelLen = 32;

Digest toDigest(const william3::William3Digest& digest) {
    Digest out;
    std::copy(digest.begin(), digest.end(), out.begin());
    return out;
}

// A native result must be one 32-byte digest.
Digest nativeDigest(const base::Bytes& result) {
    // The copy below goes into a fixed 32-byte array: a longer result would write past its end and
    // a shorter one would leave bytes unset.
    if (result.size() != kLabelLen) {
        throw Error("the native library returned a digest of " + std::to_string(result.size()) +
                    " bytes instead of 32");
    }
    Digest out;
    std::copy(result.begin(), result.end(), out.begin());
    return out;
}

// Turns the words back into the 32 key bytes that the native operations take. An empty string
// stands for "unkeyed".
base::Bytes keyBytes(const std::optional<KeyWords>& keyWords) {
    if (!keyWords) return {};
    const william3::William3Digest bytes = william3::william3_cv_bytes(*keyWords);
    return {bytes.begin(), bytes.end()};
}

// Key words and base flags of the in-app path.
std::pair<william3::KeyWords, uint8_t> inAppKey(const std::optional<KeyWords>& keyWords) {
    // Key and flag travel together: keyed hashing needs both the caller's words and kKeyedHash,
    // unkeyed hashing the default words and no flag.
    if (keyWords) return {*keyWords, william3::kKeyedHash};
    return {william3::william3_default_key_words, 0};
}

Digest treeHashInApp(base::ByteView data, bool root, const std::optional<KeyWords>& keyWords) {
    const auto [key, flags] = inAppKey(keyWords);
    return toDigest(william3::william3_hash(william3::william3_simd_level(), data.data(),
                                            data.size(), key, flags, root));
}

// The coroutines hold their own reference to the hooks: a call may outlive the value it was
// begun on.
QCoro::Task<Digest> digestAsync(std::shared_ptr<const NativeDigestHooks> hooks, base::Bytes data) {
    const base::Bytes result = co_await hooks->digest(std::move(data));
    co_return nativeDigest(result);
}

QCoro::Task<std::vector<Digest>> digestBatch(std::shared_ptr<const NativeDigestHooks> hooks,
                                             std::vector<base::Bytes> items) {
    // Taken before the list is moved into the hook, after which its size can no longer be relied
    // on.
    const size_t count = items.size();
    const std::vector<base::Bytes> results = co_await hooks->digestBatch(std::move(items));
    // Callers match digests to items by position, so a missing or extra result must fail the whole
    // batch.
    if (results.size() != count) {
        throw Error("the native batch digest returned " + std::to_string(results.size()) +
                    " digests for " + std::to_string(count) + " items");
    }
    std::vector<Digest> digests;
    digests.reserve(count);
    for (const auto& result : results) digests.push_back(nativeDigest(result));
    co_return digests;
}

}  // namespace

PayloadDigests::PayloadDigests(NativeDigestHooks hooks)
    : m_hooks(std::make_shared<const NativeDigestHooks>(std::move(hooks))) {}

// The tree walked through the two label operations (the native path).
Digest PayloadDigests::treeHashByLabels(base::ByteView data, bool root,
                                        const std::optional<KeyWords>& keyWords) const {
    // Empty data ends here too, which keeps the size - 1 below from wrapping around.
    if (data.size() <= william3::kChunkLen) return babChunkLabel(data, root, keyWords);
    // The largest power of two strictly below the size: 3000 gives 2048, and 2048 gives
    // bit_floor(2047) = 1024. Without the - 1, 2048 bytes would split into everything and nothing.
    // The split is at least 1024, so the left part consists of full chunks.
    const size_t split = std::bit_floor(data.size() - 1);
    // Only the outermost call may carry the root flag; a root label inside the tree would change
    // the digest.
    const Digest left = treeHashByLabels(data.first(split), false, keyWords);
    const Digest right = treeHashByLabels(data.subspan(split), false, keyWords);
    return babParentLabel(left, right, data.size(), root, keyWords);
}

KeyWords william3KeyWords(base::ByteView key) {
    // william3_key_words gets a bare pointer and no length, so the size has to be settled here.
    if (key.size() != kLabelLen) {
        throw ArgumentError(
            "Invalid argument (key.length): WILLIAM3 keyed hashing requires "
            "exactly 32 bytes: " +
            std::to_string(key.size()));
    }
    return william3::william3_key_words(key.data());
}

Digest PayloadDigests::blake3Digest(base::ByteView data) const {
    if (m_hooks) return nativeDigest(m_hooks->cryptoSync(kOpDigest, data, {}, 0, true));
    return treeHashInApp(data, true, std::nullopt);
}

QCoro::Task<Digest> PayloadDigests::blake3DigestAsync(base::Bytes data) const {
    if (m_hooks) return digestAsync(m_hooks, std::move(data));
    // The digest is computed before the coroutine exists. The lambda captures nothing and takes
    // the digest by value, so the coroutine frame owns it after the temporary lambda is gone.
    return [](Digest digest) -> QCoro::Task<Digest> { co_return digest; }(blake3Digest(data));
}

QCoro::Task<std::vector<Digest>> PayloadDigests::blake3DigestBatch(
    std::vector<base::Bytes> items) const {
    if (m_hooks) return digestBatch(m_hooks, std::move(items));
    std::vector<Digest> digests;
    digests.reserve(items.size());
    for (const auto& item : items) digests.push_back(blake3Digest(item));
    // As in the single form, the finished list is a parameter and so lives in the coroutine frame.
    return [](std::vector<Digest> done) -> QCoro::Task<std::vector<Digest>> {
        co_return done;
    }(std::move(digests));
}

Digest PayloadDigests::william3KeyedDigest(base::ByteView message, base::ByteView key) const {
    // Converted even when the native path will send the raw key, because this call is also the
    // length check.
    const KeyWords keyWords = william3KeyWords(key);
    if (m_hooks) {
        return nativeDigest(m_hooks->cryptoSync(kOpKeyedDigest, message, key, 0, true));
    }
    return treeHashInApp(message, true, keyWords);
}

Digest PayloadDigests::babChunkLabel(base::ByteView chunk, bool root,
                                     const std::optional<KeyWords>& keyWords) const {
    if (chunk.size() > william3::kChunkLen) throw ArgumentError("chunk exceeds 1024 bytes");
    if (m_hooks) {
        return nativeDigest(m_hooks->cryptoSync(kOpChunkLabel, chunk, keyBytes(keyWords), 0, root));
    }
    const auto [key, flags] = inAppKey(keyWords);
    // The label depends on the bytes, the root flag and the key, not on where the chunk lies in
    // its string.
    return toDigest(william3::william3_hash_chunk(
        chunk.data(), chunk.size(), key, 0, flags, william3::kChunkStart,
        static_cast<uint8_t>(william3::kChunkEnd | (root ? william3::kRoot : 0))));
}

Digest PayloadDigests::babParentLabel(base::ByteView left, base::ByteView right, uint64_t length,
                                      bool root, const std::optional<KeyWords>& keyWords) const {
    // Guards the two fixed-length copies below, which would otherwise read past a short label.
    if (left.size() < kLabelLen || right.size() < kLabelLen) {
        throw StateError(QStringLiteral("Too few elements"));
    }
    uint8_t block[2 * kLabelLen];
    std::copy_n(left.begin(), kLabelLen, block);
    std::copy_n(right.begin(), kLabelLen, block + kLabelLen);
    if (m_hooks) {
        return nativeDigest(
            m_hooks->cryptoSync(kOpParentLabel, block, keyBytes(keyWords), length, root));
    }
    const auto [key, flags] = inAppKey(keyWords);
    // The compression works in place: cv goes in as the key words and comes out as the label. It
    // is a copy because key is const.
    william3::ChainingValue cv = key;
    william3::william3_compress(
        cv, block, static_cast<uint8_t>(sizeof block), length,
        static_cast<uint8_t>(flags | william3::kParent | (root ? william3::kRoot : 0)));
    return toDigest(william3::william3_cv_bytes(cv));
}

Digest PayloadDigests::william3TreeHash(base::ByteView data, size_t start, size_t end, bool root,
                                        const std::optional<KeyWords>& keyWords) const {
    // With start <= end <= size established, end - start cannot wrap and the subspan stays inside
    // the data. An empty range is allowed.
    if (start > end || end > data.size()) {
        throw ArgumentError("Invalid argument: range [" + std::to_string(start) + ", " +
                            std::to_string(end) + ") of " + std::to_string(data.size()) + " bytes");
    }
    const base::ByteView range = data.subspan(start, end - start);
    // One native call for each label: 3000 bytes take three chunk calls and two parent calls.
    if (m_hooks) return treeHashByLabels(range, root, keyWords);
    return treeHashInApp(range, root, keyWords);
}

}  // namespace tambrel::drop

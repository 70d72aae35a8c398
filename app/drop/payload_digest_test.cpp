/*
 * Checks WILLIAM3 digests and labels on both paths against fixed values and against each other.
 * The first fixture runs in-app: known digests, labels composed by hand into whole trees, ranges,
 * and refused arguments. The second derives from it and swaps in fake hooks that record their
 * arguments and compute real answers, so a test can inspect what crossed the boundary. Several of
 * its tests then reset m_digests to the in-app path and expect the same bytes again.
 */
#include "drop/payload_digest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/bytes.h"
#include "core/errors.h"
#include "testing/run_task.h"
#include "william3/william3.h"

namespace tambrel::drop {
namespace {

using testing::runTask;

std::string hex(const Digest& digest) { return base::to_hex(digest); }

// The period 251 does not divide 1024, so neighbouring chunks differ: the second starts with 1024
// % 251 = 20, not 0. Swapped or repeated chunks would therefore change the digest.
base::Bytes pattern(size_t n) {
    base::Bytes bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i % 251);
    return bytes;
}

base::Bytes testKey() {
    base::Bytes key(32);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i);
    return key;
}

// A view without ownership. Passing it a temporary digest works in the calls below because the
// temporary lives until the end of the full expression.
base::ByteView view(const Digest& digest) { return {digest.data(), digest.size()}; }

// The in-app path, unless a test gives m_digests hooks.
class PayloadDigestTest : public ::testing::Test {
protected:
    // Derived fixtures and tests assign a new value here to change path.
    PayloadDigests m_digests;
};

TEST_F(PayloadDigestTest, KnownDigests) {
    struct Case {
        base::Bytes input;
        const char* digest;
        const char* keyedDigest;  // key bytes 0, 1, ..., 31
    };
    // The sizes cover the tree's shapes: no bytes, part of one chunk, one byte beyond a chunk, and
    // three chunks of which the last holds 952 bytes.
    const Case cases[] = {
        {{},
         "96d34c5478458231e364767952aaea02a31d2203c66f4365692ef91f351068d2",
         "3a1dd7b6df840e7fe8fc83807f7f7b7bd162e062695c6bc86aaee96da37cd85b"},
        {base::to_bytes("abc"), "76d97491785fbca67d1444e7814552288b24a7cfa15d545928595a7e89ae21ce",
         "2331b37588fd5502fc29f023945bb5696cd3663c4ac570e6d2479fa1285de1a5"},
        {pattern(1025), "0405be835e155fed24abf76cca2fa5714c45b9e28675a793eabbd0118bb4b021",
         "9dcf4a2d2ffba1979da9618abf46b2eff2329f43a6a712c75f18841750f1aa03"},
        {pattern(3000), "8d0d0da82d499961a4374557c2ab925bd8ebd4c5f43dbde64c0f966a6501d07d",
         "978c567a034164c33326a28497e4bb6522b9c7da3fdb698105f6ddcfad39d9f9"},
    };
    const KeyWords keyWords = william3KeyWords(testKey());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.size());
        EXPECT_EQ(hex(m_digests.blake3Digest(c.input)), c.digest);
        // Over the full range and as root, the tree hash must be the plain digest; the same holds
        // below for the keyed pair.
        EXPECT_EQ(hex(m_digests.william3TreeHash(c.input, 0, c.input.size(), true)), c.digest);
        EXPECT_EQ(hex(m_digests.william3KeyedDigest(c.input, testKey())), c.keyedDigest);
        EXPECT_EQ(hex(m_digests.william3TreeHash(c.input, 0, c.input.size(), true, keyWords)),
                  c.keyedDigest);
    }
}

// The tree as the labels build it: 1025 bytes are a root parent (counter 1025) over a full
// chunk and a one-byte chunk; 3072 bytes a root parent over a 2048-byte parent and a chunk.
TEST_F(PayloadDigestTest, LabelsComposeIntoTheDigest) {
    // Both rounds build the same trees, once without a key and once with the key words passed to
    // every label.
    const std::optional<KeyWords> keys[] = {std::nullopt, william3KeyWords(testKey())};
    for (const auto& keyWords : keys) {
        const base::Bytes p1025 = pattern(1025);
        const Digest expected1025 = m_digests.william3TreeHash(p1025, 0, 1025, true, keyWords);
        // The leaves are labelled as non-root and only the parent as root, as the tree hash does
        // it. The split is bit_floor(1024) = 1024, which leaves one byte on the right.
        EXPECT_EQ(m_digests.babParentLabel(
                      view(m_digests.babChunkLabel({p1025.data(), 1024}, false, keyWords)),
                      view(m_digests.babChunkLabel({p1025.data() + 1024, 1}, false, keyWords)),
                      1025, true, keyWords),
                  expected1025);

        const base::Bytes p3072 = pattern(3072);
        // 3072 splits at bit_floor(3071) = 2048, so the left side is itself a parent over two
        // chunks. Its length is the 2048 bytes below it, not the total.
        const Digest left = m_digests.babParentLabel(
            view(m_digests.babChunkLabel({p3072.data(), 1024}, false, keyWords)),
            view(m_digests.babChunkLabel({p3072.data() + 1024, 1024}, false, keyWords)), 2048,
            false, keyWords);
        // The tree is uneven: the last chunk sits directly under the root, beside a parent.
        EXPECT_EQ(m_digests.babParentLabel(
                      view(left),
                      view(m_digests.babChunkLabel({p3072.data() + 2048, 1024}, false, keyWords)),
                      3072, true, keyWords),
                  m_digests.william3TreeHash(p3072, 0, 3072, true, keyWords));
    }
}

TEST_F(PayloadDigestTest, TreeHashOfARangeIsTheHashOfThoseBytes) {
    const base::Bytes data = pattern(5000);
    const base::Bytes middle(data.begin() + 700, data.begin() + 3800);
    // Chunks are counted from the start of the range, not of the data: the first one here is [700,
    // 1724). The range holds 3800 - 700 = 3100 bytes.
    EXPECT_EQ(m_digests.william3TreeHash(data, 700, 3800, false),
              m_digests.william3TreeHash(middle, 0, 3100, false));
    EXPECT_EQ(m_digests.william3TreeHash(data, 700, 3800, true), m_digests.blake3Digest(middle));
    // An empty range in the middle of the data is valid and gives the digest of no bytes.
    EXPECT_EQ(m_digests.william3TreeHash(data, 10, 10, true), m_digests.blake3Digest({}));
}

TEST_F(PayloadDigestTest, BadArgumentsAreRefused) {
    const base::Bytes data = pattern(2000);
    const Digest label = m_digests.babChunkLabel({data.data(), 10}, false);
    // One byte short, one byte long, and no key at all; an empty key is refused here, not taken as
    // unkeyed.
    for (size_t length : {size_t{31}, size_t{33}, size_t{0}}) {
        const base::Bytes key(length, 7);
        try {
            (void)m_digests.william3KeyedDigest(data, key);
            ADD_FAILURE() << "key of " << length << " bytes accepted";
        } catch (const ArgumentError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "Invalid argument (key.length): WILLIAM3 keyed hashing requires exactly 32 "
                      "bytes: " +
                          std::to_string(length));
        }
        // The conversion refuses the key by itself too, for callers that prepare key words for the
        // label functions.
        EXPECT_THROW((void)william3KeyWords(key), ArgumentError);
    }
    // The data holds 2000 bytes, so the view is valid and only the chunk limit of 1024 is broken.
    EXPECT_THROW((void)m_digests.babChunkLabel({data.data(), 1025}, true), ArgumentError);
    EXPECT_THROW((void)m_digests.william3TreeHash(data, 5, 4, true), ArgumentError);
    // The end is one past the 2000 bytes; an end of exactly 2000 would be accepted.
    EXPECT_THROW((void)m_digests.william3TreeHash(data, 0, 2001, true), ArgumentError);
    try {
        (void)m_digests.babParentLabel(view(label), {label.data(), 31}, 64, false);
        ADD_FAILURE() << "short label accepted";
    } catch (const StateError& error) {
        // The prefix "Bad state: " comes from StateError itself; the throwing code passes only the
        // rest.
        EXPECT_EQ(std::string(error.what()), "Bad state: Too few elements");
    }
}

TEST_F(PayloadDigestTest, LongerLabelsContributeTheirFirst32Bytes) {
    const Digest left = m_digests.blake3Digest(base::to_bytes("left"));
    const Digest right = m_digests.blake3Digest(base::to_bytes("right"));
    base::Bytes longLeft(left.begin(), left.end());
    // One extra byte after a full label; if it entered the hash, the two parents below would
    // differ.
    longLeft.push_back(0xff);
    EXPECT_EQ(m_digests.babParentLabel(longLeft, view(right), 2048, true),
              m_digests.babParentLabel(view(left), view(right), 2048, true));
}

TEST_F(PayloadDigestTest, AsyncAndBatchInApp) {
    // The repeated "abc" and the empty item show that results follow positions: equal items each
    // get their own digest.
    std::vector<base::Bytes> items = {
        {}, base::to_bytes("abc"), pattern(3000), base::to_bytes("abc")};
    const std::vector<Digest> digests = runTask(m_digests.blake3DigestBatch(items));
    ASSERT_EQ(digests.size(), items.size());
    for (size_t i = 0; i < items.size(); ++i)
        EXPECT_EQ(digests[i], m_digests.blake3Digest(items[i]));
    EXPECT_EQ(runTask(m_digests.blake3DigestAsync(pattern(1025))),
              m_digests.blake3Digest(pattern(1025)));
    // No items give an empty list, not an error.
    EXPECT_TRUE(runTask(m_digests.blake3DigestBatch({})).empty());
}

// Fake native hooks that record each call and answer as the native library's crypto
// operations do, with the same WILLIAM3 library, so both paths must agree byte for byte.
struct RecordedOp {
    uint8_t op;
    // Owned copies, because the views handed to the hook need not outlive the call while the tests
    // read the records later.
    base::Bytes first;
    base::Bytes second;
    uint64_t number;
    bool flag;
};

base::Bytes nativeOp(uint8_t op, base::ByteView first, base::ByteView second, uint64_t number,
                     bool flag) {
    namespace w3 = william3;
    // An empty second string selects the default key, mirroring how the caller marks an unkeyed
    // operation.
    const w3::KeyWords key =
        second.empty() ? w3::william3_default_key_words : w3::william3_key_words(second.data());
    const uint8_t flags = second.empty() ? 0 : w3::kKeyedHash;
    w3::William3Digest out{};
    // The codes are written as literals so that they check the constants used by the caller. A
    // code outside 0 to 3 would return 32 zero bytes.
    switch (op) {
        case 0:
            out = w3::william3_digest(first);
            break;
        case 1:
            out = w3::william3_hash(w3::william3_simd_level(), first.data(), first.size(), key,
                                    w3::kKeyedHash, true);
            break;
        case 2:
            // Literal flags stand where the in-app path passes named constants: 1 at the start,
            // and 2 at the end, or 2 + 8 = 10 for a root.
            out = w3::william3_hash_chunk(first.data(), first.size(), key, 0, flags, 1,
                                          flag ? 10 : 2);
            break;
        case 3: {
            w3::ChainingValue cv = key;
            // Reads 64 bytes, the two joined labels, and overwrites cv with the result; a root
            // adds 8 to the flag 4, giving 12.
            w3::william3_compress(cv, first.data(), 64, number, flag ? 12 : 4);
            out = w3::william3_cv_bytes(cv);
            break;
        }
    }
    return {out.begin(), out.end()};
}

// Puts the inherited m_digests on the native path before each test. The hooks capture the fixture,
// so no call may outlive it.
class NativePathTest : public PayloadDigestTest {
protected:
    void SetUp() override {
        NativeDigestHooks hooks;
        hooks.cryptoSync = [this](uint8_t op, base::ByteView first, base::ByteView second,
                                  uint64_t number, bool flag) {
            // Recorded before the failure switch is looked at, so a failing call still counts in
            // m_ops.
            m_ops.push_back(
                {op, {first.begin(), first.end()}, {second.begin(), second.end()}, number, flag});
            if (m_fail) throw Error("native failure");
            return nativeOp(op, first, second, number, flag);
        };
        // The coroutine uses the lambda's captured pointer, so the closure must outlive it; the
        // caller's shared reference to the hooks ensures that while it waits.
        hooks.digest = [this](base::Bytes data) -> QCoro::Task<base::Bytes> {
            ++m_asyncCalls;
            co_return nativeOp(0, data, {}, 0, true);
        };
        hooks.digestBatch =
            [this](std::vector<base::Bytes> items) -> QCoro::Task<std::vector<base::Bytes>> {
            // Counts calls, not items. The digests come straight from nativeOp, so batch and async
            // work leaves m_ops untouched.
            ++m_batchCalls;
            std::vector<base::Bytes> out;
            for (const auto& item : items) out.push_back(nativeOp(0, item, {}, 0, true));
            co_return out;
        };
        m_digests = PayloadDigests(std::move(hooks));
    }

    std::vector<RecordedOp> m_ops;
    int m_asyncCalls = 0;
    int m_batchCalls = 0;
    bool m_fail = false;
};

TEST_F(NativePathTest, OperationsCarryTheirArguments) {
    const base::Bytes data = pattern(100);
    const base::Bytes key = testKey();
    const KeyWords keyWords = william3KeyWords(key);

    EXPECT_EQ(hex(m_digests.blake3Digest(base::to_bytes("abc"))),
              "76d97491785fbca67d1444e7814552288b24a7cfa15d545928595a7e89ae21ce");
    EXPECT_EQ(hex(m_digests.william3KeyedDigest(base::to_bytes("abc"), key)),
              "2331b37588fd5502fc29f023945bb5696cd3663c4ac570e6d2479fa1285de1a5");
    const Digest chunk = m_digests.babChunkLabel(data, true, keyWords);
    const Digest parent = m_digests.babParentLabel(view(chunk), view(chunk), 2048, false);
    // Each of the four operations makes exactly one native call, in the order they were written.
    ASSERT_EQ(m_ops.size(), 4u);

    EXPECT_EQ(m_ops[0].op, 0);
    EXPECT_EQ(m_ops[0].first, base::to_bytes("abc"));
    EXPECT_TRUE(m_ops[0].second.empty());
    EXPECT_EQ(m_ops[0].number, 0u);
    EXPECT_TRUE(m_ops[0].flag);

    EXPECT_EQ(m_ops[1].op, 1);
    EXPECT_EQ(m_ops[1].second, key);
    EXPECT_TRUE(m_ops[1].flag);

    EXPECT_EQ(m_ops[2].op, 2);
    EXPECT_EQ(m_ops[2].first, data);
    // The operation was given key words; the hook must see the original 32 key bytes again.
    EXPECT_EQ(m_ops[2].second, key);
    EXPECT_EQ(m_ops[2].number, 0u);
    EXPECT_TRUE(m_ops[2].flag);

    EXPECT_EQ(m_ops[3].op, 3);
    // The parent's first string is both labels end to end, left then right, 64 bytes in all.
    base::Bytes both(chunk.begin(), chunk.end());
    both.insert(both.end(), chunk.begin(), chunk.end());
    EXPECT_EQ(m_ops[3].first, both);
    EXPECT_TRUE(m_ops[3].second.empty());
    // The payload length travels as the number, which the chunk operation leaves at 0.
    EXPECT_EQ(m_ops[3].number, 2048u);
    EXPECT_FALSE(m_ops[3].flag);

    // From here on the in-app path must reproduce the labels that the hooks returned.
    m_digests = PayloadDigests();
    EXPECT_EQ(m_digests.babChunkLabel(data, true, keyWords), chunk);
    EXPECT_EQ(m_digests.babParentLabel(view(chunk), view(chunk), 2048, false), parent);
}

TEST_F(NativePathTest, TreeHashGoesThroughTheLabelOperations) {
    const base::Bytes data = pattern(3000);
    const Digest native = m_digests.william3TreeHash(data, 0, data.size(), true);
    // Chunks [0, 1024), [1024, 2048) and [2048, 3000); parents 2048 and the root 3000.
    ASSERT_EQ(m_ops.size(), 5u);
    EXPECT_EQ(m_ops[0].op, 2);
    // The left subtree is finished before the right one starts, so its parent comes third, ahead
    // of the last chunk.
    EXPECT_EQ(m_ops[2].op, 3);
    EXPECT_EQ(m_ops[2].number, 2048u);
    // The rest after the split at 2048: 3000 - 2048 = 952 bytes.
    EXPECT_EQ(m_ops[3].first.size(), 952u);
    EXPECT_EQ(m_ops[4].number, 3000u);
    EXPECT_TRUE(m_ops[4].flag);
    m_digests = PayloadDigests();
    EXPECT_EQ(m_digests.william3TreeHash(data, 0, data.size(), true), native);
}

TEST_F(NativePathTest, KeyIsCheckedBeforeTheNativeCall) {
    EXPECT_THROW((void)m_digests.william3KeyedDigest(base::to_bytes("abc"), base::Bytes(31)),
                 ArgumentError);
    // No record means that the key was refused before the hook was reached.
    EXPECT_TRUE(m_ops.empty());
}

// Each value keeps its own path: a copy made on the native path stays on it, and the in-app
// value beside it never reaches the hooks.
TEST_F(NativePathTest, EachValueKeepsItsOwnPath) {
    const PayloadDigests native = m_digests;
    const PayloadDigests inApp;
    EXPECT_TRUE(native.native());
    EXPECT_FALSE(inApp.native());
    EXPECT_EQ(inApp.blake3Digest(base::to_bytes("abc")),
              native.blake3Digest(base::to_bytes("abc")));
    // Two digests were computed but only one was recorded, the one from the native copy.
    EXPECT_EQ(m_ops.size(), 1u);
}

TEST_F(NativePathTest, NativeFailuresReachTheCaller) {
    m_fail = true;
    EXPECT_THROW((void)m_digests.blake3Digest(base::to_bytes("abc")), Error);
    EXPECT_THROW((void)m_digests.babChunkLabel(base::to_bytes("abc"), true), Error);
    // One attempt for each call: a native failure is neither retried nor answered by the in-app
    // path.
    EXPECT_EQ(m_ops.size(), 2u);
}

TEST_F(NativePathTest, AsyncAndBatchUseOneNativeCallEach) {
    const std::vector<base::Bytes> items = {{}, base::to_bytes("abc"), pattern(5000)};
    const std::vector<Digest> digests = runTask(m_digests.blake3DigestBatch(items));
    EXPECT_EQ(m_batchCalls, 1);
    // The synchronous digest on the other side goes through cryptoSync, so it does not disturb the
    // async count.
    EXPECT_EQ(runTask(m_digests.blake3DigestAsync(base::to_bytes("abc"))),
              m_digests.blake3Digest(base::to_bytes("abc")));
    EXPECT_EQ(m_asyncCalls, 1);
    // Switching now makes the expected digests come from the in-app path, so the loop compares the
    // two paths instead of the hooks with themselves.
    m_digests = PayloadDigests();
    ASSERT_EQ(digests.size(), items.size());
    for (size_t i = 0; i < items.size(); ++i)
        EXPECT_EQ(digests[i], m_digests.blake3Digest(items[i]));
}

}  // namespace
}  // namespace tambrel::drop

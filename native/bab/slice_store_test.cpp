/*
 * Pins down the storage layer: area sizes, header bytes, stream layout, resume bounds, panics and
 * error texts. Stores are made in two ways: create lays out an area without content, as for a
 * receiver, while fill_from_trusted_string also writes chunks and labels, which the tests then
 * read back. Expected offsets are literal numbers, so a change in the geometry shows here even if
 * reader and writer still agree with each other. The last test depends on the order of its sizes,
 * because large areas pass from one store to the next.
 */
#include "bab/slice_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bab/bab_panic.h"
#include "bab/bab_test_util.h"
#include "bab/slice_stream_encoder.h"
#include "base/bytes.h"

namespace tambrel::bab {
namespace {

using ::testing::ThrowsMessage;

TEST(SliceStoreTest, DataAreaSizes) {
    struct Case {
        uint64_t length;
        uint64_t size;
    };
    // For 5000 bytes in 5 chunks the size is 5000 + 5 * 128 - 96 = 5544; for 1025 bytes in 2
    // chunks it is 1025 + 256 - 96 = 1185. A single chunk has no inner node, so its length is the
    // size.
    const Case cases[] = {{0, 1024},    {1, 1},       {1024, 1024},
                          {1025, 1185}, {3000, 3288}, {5000, 5544}};
    for (const auto& c : cases) {
        EXPECT_EQ(data_area_size(c.length, 0, chunk_count_for_length(c.length)), c.size)
            << c.length;
    }
}

TEST(SliceStoreTest, EmptyStringIsOneEmptyChunk) {
    MemoryBackend backend;
    auto store =
        SingleSliceStore::create(backend, william3_scheme(), Label{}, 0, 0, 1, uint64_t{0});
    EXPECT_EQ(store.chunk_count(), 1u);
    // The area keeps room for a full chunk although the only chunk holds 0 bytes.
    EXPECT_EQ(store.storage().data_size(), 1024u);
    EXPECT_EQ(store.chunk_length(0), 0u);
}

TEST(SliceStoreTest, HeaderOfAFreshReceiverStore) {
    MemoryBackend backend;
    Label digest;
    digest.fill(0xAB);
    auto store =
        SingleSliceStore::create(backend, william3_scheme(), digest, 5000, 0, 5, uint64_t{0});
    const base::ByteView header = store.storage().header();
    ASSERT_EQ(header.size(), 65u);
    EXPECT_EQ(base::to_hex(header.subspan(0, 32)), base::to_hex(digest));
    EXPECT_EQ(base::to_hex(header.subspan(32, 24)),
              "0000000000001388"    // length 5000
              "0000000000000000"    // slice start
              "0000000000000005");  // slice length
    // The leading ff marks a frontier as present, which tells node 0 apart from no frontier at
    // all; the eight bytes after it are the node number.
    EXPECT_EQ(base::to_hex(header.subspan(56)), "ff0000000000000000");
}

TEST(SliceStoreTest, HeaderOfATrustedFillEndsWithAnAbsentFrontier) {
    MemoryBackend backend;
    const base::Bytes payload = testing::pattern(1025);
    const auto store = fill_from_trusted_string(backend, william3_scheme(), payload);
    // Nine zero bytes: the flag is 00, so the number after it carries no meaning.
    EXPECT_EQ(base::to_hex(store.storage().header().subspan(56)), "000000000000000000");
    EXPECT_EQ(base::to_hex(store.storage().header().subspan(0, 32)),
              base::to_hex(testing::digest_of(payload)));
}

TEST(SliceStoreTest, InnerNodeHoldsItsChildrensLabels) {
    MemoryBackend backend;
    const base::Bytes payload = testing::pattern(5000);
    const auto store = fill_from_trusted_string(backend, william3_scheme(), payload);
    // An inner node's 64 bytes are two labels of 32, the left child's first.
    uint8_t pair[64];
    ASSERT_TRUE(store.storage().read_data(store.node_offset(1), pair).ok());
    // Node 1 covers chunks 0-3: its children cover chunks 0-1 and 2-3.
    EXPECT_EQ(base::to_hex({pair, 32}), base::to_hex(testing::range_label(payload, 0, 2)));
    EXPECT_EQ(base::to_hex({pair + 32, 32}), base::to_hex(testing::range_label(payload, 2, 2)));
}

TEST(SliceStoreTest, FiveChunkLayout) {
    MemoryBackend backend;
    const base::Bytes payload = testing::pattern(5000);
    const auto store = fill_from_trusted_string(backend, william3_scheme(), payload);
    // Nodes lie in pre-order, an inner node taking 64 bytes and a full chunk 1024. Nodes 0, 1 and
    // 2 are inner, so chunk 0 (node 3) starts at 3 * 64 = 192; node 5 is the next inner one, at
    // 192 + 2 * 1024 = 2240.
    const uint64_t nodes[] = {0, 64, 128, 192, 1216, 2240, 2304, 3328, 4352};
    for (uint64_t a = 0; a < 9; ++a) EXPECT_EQ(store.node_offset(a), nodes[a]) << a;
    const uint64_t chunks[] = {192, 1216, 2304, 3328, 4352};
    for (uint64_t i = 0; i < 5; ++i) EXPECT_EQ(store.chunk_offset(i), chunks[i]) << i;
    // The stream ends at 4352 + 904 = 5256, so the last 288 bytes of the 5544-byte area stay
    // unused.
    EXPECT_EQ(store.chunk_offset(4) + store.chunk_length(4), 5256u);
    EXPECT_EQ(store.storage().data_size(), 5544u);
}

TEST(SliceStoreTest, ChunkOffsetOutsideTheSliceStops) {
    MemoryBackend backend;
    auto store =
        SingleSliceStore::create(backend, william3_scheme(), Label{}, 5000, 2, 3, uint64_t{0});
    // The slice is chunks 2 to 4: index 5 is past the whole string, while index 1 exists in the
    // string but precedes the slice.
    EXPECT_THAT([&] { (void)store.chunk_offset(5); },
                ThrowsMessage<BabPanic>("assertion failed: chunk_index < chunk_count"));
    EXPECT_THAT([&] { (void)store.chunk_offset(1); },
                ThrowsMessage<BabPanic>("assertion failed: chunk_index >= start_offset"));
}

TEST(SliceStoreTest, SliceBounds) {
    struct Case {
        uint64_t length;
        uint64_t node;
        SliceBounds bounds;
    };
    // Bounds read first chunk, depth, steps. In the 5-chunk tree node 5 covers chunks 2 and 3 at
    // depth 2; the last chunk, 4, lies outside it and they meet only at the root, so steps is 0 +
    // 1 = 1. In the 4-chunk tree node 4 holds the last chunk, so steps equals its depth, 1.
    const Case cases[] = {
        {4096, 0, {0, 0, 0}}, {4096, 4, {2, 1, 1}}, {4096, 5, {2, 2, 2}},
        {5000, 5, {2, 2, 1}}, {5000, 8, {4, 1, 1}}, {8192, 9, {4, 2, 2}},
    };
    for (const auto& c : cases) {
        MemoryBackend backend;
        const uint64_t n = chunk_count_for_length(c.length);
        auto store = SingleSliceStore::create(backend, william3_scheme(), Label{}, c.length, 0, n,
                                              uint64_t{0});
        const SliceBounds b = bab_slice_bounds(store, c.node);
        EXPECT_EQ(b.first_chunk, c.bounds.first_chunk) << c.length << " node " << c.node;
        EXPECT_EQ(b.depth, c.bounds.depth) << c.length << " node " << c.node;
        EXPECT_EQ(b.steps, c.bounds.steps) << c.length << " node " << c.node;
        // A tree of n chunks has 2n - 1 nodes numbered from 0, so 2n - 1 is the first impossible
        // number: 7 for 4 chunks.
        EXPECT_THAT(
            [&] { (void)bab_slice_bounds(store, 2 * n - 1); },
            ThrowsMessage<BabPanic>("node_number greater than possible for the given chunk_count"));
    }
}

TEST(SliceStoreTest, CreateChecksTheSlice) {
    MemoryBackend backend;
    EXPECT_THAT(
        [&] {
            (void)SingleSliceStore::create(backend, william3_scheme(), Label{}, 0, 0, 2,
                                           uint64_t{0});
        },
        ThrowsMessage<BabPanic>("Must not `create` a SingleSliceStore with a `slice_start + "
                                "slice_length` greater than the chunk_count of the stored "
                                "string."));
    // An empty string counts as one chunk, so a slice of 1 is the largest that fits.
    EXPECT_NO_THROW(
        (void)SingleSliceStore::create(backend, william3_scheme(), Label{}, 0, 0, 1, uint64_t{0}));
}

TEST(SliceStoreTest, DeletedStorageReportsItselfAndCopiesNothing) {
    MemoryBackend backend;
    auto storage = backend.add_string(0, kHeaderAreaSize, 64);
    // Both areas now have size 0, so the calls below return an error rather than panic only
    // because the deleted state is tested before the range.
    storage->mark_deleted();
    // Non-zero filler, so that a copy of zeros into the buffer would be noticed.
    uint8_t out[4] = {7, 7, 7, 7};
    auto read = storage->read_data(0, out);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().to_text(), "StorageDeleted");
    EXPECT_EQ(out[0], 7);
    EXPECT_FALSE(storage->write_data(0, base::as_bytes("x")).ok());
    EXPECT_FALSE(storage->write_header(0, base::as_bytes("x")).ok());
}

TEST(SliceStoreTest, OutOfRangeAccessStops) {
    MemoryBackend backend;
    auto storage = backend.add_string(0, kHeaderAreaSize, 8);
    uint8_t out[9];
    EXPECT_THROW((void)storage->read_data(0, out), BabPanic);
    // Only one byte too far: 5 bytes remain from offset 60 of the 65-byte header, and 6 are
    // written.
    EXPECT_THROW((void)storage->write_header(60, base::Bytes(6)), BabPanic);
}

TEST(SliceStoreTest, ErrorTextForms) {
    EXPECT_EQ((StreamVerifyError{StreamVerifyError::Kind::VerificationError, 5, {}}).to_text(),
              "VerificationError { next_node: 5 }");
    EXPECT_EQ((StreamVerifyError{StreamVerifyError::Kind::UnexpectedEndOfStream, 0, {}}).to_text(),
              "UnexpectedEndOfStream { next_node: 0 }");
    const StorageError deleted{StorageError::Kind::StorageDeleted, {}, false};
    EXPECT_EQ(
        (StreamVerifyError{StreamVerifyError::Kind::StorageBackendError, 3, deleted}).to_text(),
        "StorageBackendError { next_node: 3, storage_error: StorageDeleted }");
    EXPECT_EQ(StreamProduceError{deleted}.to_text(), "StorageBackendError(StorageDeleted)");
    EXPECT_EQ((StorageError{StorageError::Kind::Internal, "disk gone", true}).to_text(),
              "Internal { err: disk gone, is_fatal: true }");
}

// Every data area reads as zeros when its string is added, whether it is fresh from the heap
// or the kernel or an area an earlier store of the same or a larger size filled and released:
// a store must never hand out what another one held.
TEST(SliceStoreTest, DataAreasReadAsZerosAfterEarlierStoresFilledTheirs) {
    // The last three sizes reach the 16 MiB mapping threshold. In the first round the 20 MiB area
    // is too big for the kept 16 MiB one, so it is mapped anew and replaces it; the 17 MiB store
    // then reuses it.
    const size_t sizes[] = {1,
                            1024,
                            256 * 1024 - 1,
                            256 * 1024,
                            300 * 1024,
                            5 * 1024 * 1024,
                            5 * 1024 * 1024 - 4096,
                            3 * 1024 * 1024,
                            9 * 1024 * 1024,
                            600 * 1024,
                            16 * 1024 * 1024,
                            20 * 1024 * 1024 + 3,
                            17 * 1024 * 1024};
    // The second round lets the 16 MiB store start on the larger area kept from the first.
    for (int round = 0; round < 2; ++round) {
        for (size_t size : sizes) {
            // Destroyed at the end of each pass, which releases its area before the next size asks
            // for one.
            StringStorage storage(kHeaderAreaSize, size);
            ASSERT_EQ(storage.data_size(), size);
            auto all = storage.data_view(0, size);
            ASSERT_TRUE(all.ok());
            // A step of 511 samples every 512-byte block without reading each byte; the final byte
            // is checked separately because the step can miss it.
            for (size_t i = 0; i < size; i += 511) {
                ASSERT_EQ((*all)[i], 0) << "size " << size << " byte " << i;
            }
            ASSERT_EQ((*all)[size - 1], 0) << "size " << size;
            // Fills the whole area with a non-zero byte, so anything left after release would show
            // up in a later store.
            const base::Bytes fill(size, 0xA7);
            ASSERT_TRUE(storage.write_data(0, fill).ok());
            // A fresh view is taken because the write ends the validity of the earlier one.
            auto written = storage.data_view(size - 1, 1);
            ASSERT_TRUE(written.ok());
            EXPECT_EQ((*written)[0], 0xA7);
        }
    }
}

}  // namespace
}  // namespace tambrel::bab

/*
 * Checks two ways of cutting a verifiable stream out of a payload, through a filled store and
 * straight from the bytes, against each other and against labels and streams from the testing
 * helpers. Small payloads with layouts built by hand come first, where a mismatch points at one
 * label or chunk; every range of some short payloads and a table of larger sizes follow. The tests
 * share no state, so their order does not matter. Starts and counts are in chunks of 1024 bytes,
 * lengths in bytes.
 */
#include "bab/slice_stream_encoder.h"

#include <gtest/gtest.h>

#include "bab/bab_test_util.h"
#include "base/bytes.h"

namespace tambrel::bab {
namespace {

using testing::append_label;
using testing::pattern;
using testing::range_label;

// Cuts the end at the payload's length but not the beginning, so `first` must lie within the
// payload. For 5000 bytes, two chunks from chunk 4 give bytes 4096 to 5000, 904 in all.
base::Bytes chunk_bytes(const base::Bytes& payload, uint64_t first, uint64_t count) {
    const size_t begin = first * 1024;
    const size_t end = std::min<size_t>((first + count) * 1024, payload.size());
    return {payload.begin() + static_cast<ptrdiff_t>(begin),
            payload.begin() + static_cast<ptrdiff_t>(end)};
}

// Parts must be given in stream order, which is pre-order: a node's labels come before everything
// below it.
base::Bytes concat(std::initializer_list<base::Bytes> parts) {
    base::Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

base::Bytes label_bytes(const Label& label) { return {label.begin(), label.end()}; }

TEST(SliceStreamEncoderTest, EmptyPayload) {
    MemoryBackend backend;
    const auto store = fill_from_trusted_string(backend, william3_scheme(), {});
    EXPECT_EQ(base::to_hex(store.digest()),
              "96d34c5478458231e364767952aaea02a31d2203c66f4365692ef91f351068d2");
    EXPECT_EQ(store.storage().data_size(), 1024u);
    // An empty payload still counts as one chunk, of length 0: the walk yields it, and appending
    // its bytes adds nothing.
    EXPECT_TRUE(encode_bab_slice_stream({}, 0, 1, kAllLabels).empty());
}

TEST(SliceStreamEncoderTest, OneChunkStreamIsThePayload) {
    const base::Bytes payload = pattern(1000);
    MemoryBackend backend;
    const auto store = fill_from_trusted_string(backend, william3_scheme(), payload);
    EXPECT_EQ(store.digest(), testing::digest_of(payload));
    // One chunk means no inner node, so even kAllLabels has no pair to send; the encoder copies
    // the bytes without hashing them.
    EXPECT_EQ(encode_bab_slice_stream(payload, 0, 1, kAllLabels), payload);
}

TEST(SliceStreamEncoderTest, TwoChunkLayout) {
    const base::Bytes payload = pattern(1025);
    MemoryBackend backend;
    const auto store = fill_from_trusted_string(backend, william3_scheme(), payload);
    EXPECT_EQ(store.storage().data_size(), 1185u);
    EXPECT_EQ(store.chunk_offset(0), 64u);
    EXPECT_EQ(store.chunk_offset(1), 1088u);
    EXPECT_EQ(store.digest(), testing::digest_of(payload));
    const base::Bytes full = encode_bab_slice_stream(payload, 0, 2, kAllLabels);
    EXPECT_EQ(full, concat({label_bytes(range_label(payload, 0, 1)),
                            label_bytes(range_label(payload, 1, 1)), payload}));
    // Both children of the root lie inside the range, so their labels can be computed from the
    // chunks and neither is sent.
    EXPECT_EQ(encode_bab_slice_stream(payload, 0, 2, kBoundaryLabelsOnly), payload);
}

// `name` becomes part of the test's name, so it must be unique and hold no spaces or punctuation.
// `expected` is a plain function pointer, so the lambdas given for it cannot capture.
struct ExportCase {
    const char* name;
    size_t length;
    uint64_t start, count;
    // Built from the oracle labels.
    base::Bytes (*expected)(const base::Bytes& payload);
};

class ExporterStreamTest : public ::testing::TestWithParam<ExportCase> {};

TEST_P(ExporterStreamTest, CarriesOnlyTheLabelsBesideTheRange) {
    const ExportCase& c = GetParam();
    const base::Bytes payload = pattern(c.length);
    EXPECT_EQ(encode_bab_slice_stream(payload, c.start, c.count, kBoundaryLabelsOnly),
              c.expected(payload));
}

// The two starts beyond the end meet different bounds: 5 equals the chunk count, while 2^60 also
// exceeds the largest absolute start, 2^54 - 2.
INSTANTIATE_TEST_SUITE_P(
    Examples, ExporterStreamTest,
    ::testing::Values(
        ExportCase{"FiveWhole", 5000, 0, 5, [](const base::Bytes& p) { return p; }},
        ExportCase{"FiveMiddle", 5000, 2, 2,
                   [](const base::Bytes& p) {
                       // The root splits 4 | 1 and is visited first, so the label of chunk 4,
                       // right of the range, precedes that of chunks 0-1, which belongs to the
                       // node below.
                       return concat({label_bytes(range_label(p, 4, 1)),
                                      label_bytes(range_label(p, 0, 2)), chunk_bytes(p, 2, 2)});
                   }},
        ExportCase{"FiveLast", 5000, 4, 1,
                   [](const base::Bytes& p) {
                       return concat({label_bytes(range_label(p, 0, 4)), chunk_bytes(p, 4, 1)});
                   }},
        ExportCase{"EightFromThree", 8192, 3, 3,
                   [](const base::Bytes& p) {
                       // The root has range chunks on both sides and sends nothing. Its left half
                       // sends the labels of 0-1 and 2 on the way down to chunk 3. The label of
                       // 6-7 belongs to the right half's node, which the walk reaches after chunk
                       // 3, so it stands between the chunks.
                       return concat({label_bytes(range_label(p, 0, 2)),
                                      label_bytes(range_label(p, 2, 1)), chunk_bytes(p, 3, 1),
                                      label_bytes(range_label(p, 6, 2)), chunk_bytes(p, 4, 2)});
                   }},
        ExportCase{"CountPastTheEndIsCut", 5000, 3, 10,
                   [](const base::Bytes& p) {
                       // Five chunks from start 3 leave two, so the count of 10 becomes 2.
                       return concat({label_bytes(range_label(p, 0, 2)),
                                      label_bytes(range_label(p, 2, 1)), chunk_bytes(p, 3, 2)});
                   }},
        ExportCase{"CountZero", 5000, 0, 0, [](const base::Bytes&) { return base::Bytes{}; }},
        ExportCase{"StartBeyondTheEnd", 5000, 5, 1,
                   [](const base::Bytes&) { return base::Bytes{}; }},
        ExportCase{"StartFarBeyond", 5000, uint64_t{1} << 60, 1,
                   [](const base::Bytes&) { return base::Bytes{}; }}),
    [](const ::testing::TestParamInfo<ExportCase>& p) { return p.param.name; });

TEST(SliceStreamEncoderTest, SubtreeByteCountsAreTheCounters) {
    // Node 1 of a 5000-byte string covers 4096 bytes, node 2 2048; node 8 is chunk 4.
    const base::Bytes payload = pattern(5000);
    MemoryBackend backend;
    const auto store = fill_from_trusted_string(backend, william3_scheme(), payload);
    uint8_t pair[64];
    ASSERT_TRUE(store.storage().read_data(store.node_offset(0), pair).ok());
    // This label is built from the labels of nodes 1, 2 and 5, so a wrong byte count at any of
    // them changes it.
    EXPECT_EQ(base::to_hex({pair, 32}), base::to_hex(range_label(payload, 0, 4)));
    EXPECT_EQ(base::to_hex({pair + 32, 32}), base::to_hex(range_label(payload, 4, 1)));
}

TEST(SliceStreamEncoderTest, PiecesOfTheExporter) {
    // Pieces of N = 2 chunks of a five-chunk payload: 0-1, 2-3, 4; each verifies on its own
    // (see verifiable_stream_test) and together they carry every chunk once.
    const base::Bytes payload = pattern(5000);
    size_t chunkBytesSeen = 0;
    for (uint64_t start = 0; start < 5; start += 2) {
        const auto stream = encode_bab_slice_stream(payload, start, 2, kBoundaryLabelsOnly);
        // The encoder is given 2 for the last piece as well and cuts it itself; the expected
        // stream is asked for the 1 chunk left.
        EXPECT_EQ(stream, testing::expected_stream(payload, start, std::min<uint64_t>(2, 5 - start),
                                                   kBoundaryLabelsOnly));
        chunkBytesSeen += chunk_bytes(payload, start, 2).size();
    }
    EXPECT_EQ(chunkBytesSeen, payload.size());
}

TEST(SliceStreamEncoderTest, MatchesTheOracleForEveryRangeAndParameterSet) {
    const StreamParameters params[] = {
        kAllLabels, kBoundaryLabelsOnly, {1, 1, 0, 0, 0}, {2, 0, 0, 0, 0}, {3, 2, 1, 0, 0}};
    for (size_t length : {0, 1, 1024, 1025, 3000, 7 * 1024 + 5, 13 * 1024}) {
        const base::Bytes payload = testing::random_bytes(length, static_cast<uint32_t>(length));
        const uint64_t n = chunk_count_for_length(length);
        MemoryBackend backend;
        const auto store = fill_from_trusted_string(backend, william3_scheme(), payload);
        ASSERT_EQ(store.digest(), testing::digest_of(payload)) << length;
        for (uint64_t s = 0; s < n; ++s) {
            // Ranges stop at the last chunk, so no count is cut here. Length 0 still has one
            // range, its single empty chunk.
            for (uint64_t k = 1; s + k <= n; ++k) {
                for (const auto& p : params) {
                    base::Bytes stream;
                    ASSERT_TRUE(stream_out_range(store, s, k, p, stream).ok());
                    ASSERT_EQ(stream, testing::expected_stream(payload, s, k, p))
                        << "length " << length << " range " << s << "+" << k;
                }
            }
        }
    }
}

TEST(SliceStreamEncoderTest, ProduceErrorOnDeletedStorage) {
    const base::Bytes payload = pattern(3000);
    MemoryBackend backend;
    auto store = fill_from_trusted_string(backend, william3_scheme(), payload);
    // Deleted after the fill, whose own writes would panic on a failed status. The range below
    // must not be empty, or the call would return success before reading the storage.
    store.storage().mark_deleted();
    base::Bytes sink;
    auto status = stream_out_range(store, 0, 3, kAllLabels, sink);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().to_text(), "StorageBackendError(StorageDeleted)");
}

// The direct encoder against the store it replaces, byte for byte: payload sizes at 0, 1, each
// side of the chunk boundary and of the first few powers of two chunks, an odd large one; ranges
// whole, from the middle, cut at the end, past the end and empty; every kind of parameters.
TEST(SliceStreamEncoderTest, DirectEncoderMatchesTheStoreOnATableOfSizes) {
    // The direct encoder hashes runs of 64 chunks: 65536 bytes fill one run exactly, and 65537
    // need a second for one byte. The largest size has 1025 chunks, whose odd last label is
    // carried up ten levels before it is paired.
    const size_t sizes[] = {0,     1,     1023,  1024,           1025,         2047,
                            2048,  2049,  3073,  4095,           4096,         4097,
                            65535, 65536, 65537, 100 * 1024 + 7, (1 << 20) + 1};
    struct Range {
        const char* name;
        uint64_t start;  // in chunks
        uint64_t count;  // chunks; cut at the end
    };
    // "middle" starts at chunk 3, so it is empty for payloads of up to three chunks; both encoders
    // must then append nothing.
    const Range ranges[] = {
        {"whole", 0, ~uint64_t{0}},           {"first chunk", 0, 1},
        {"from the second", 1, ~uint64_t{0}}, {"middle", 3, 5},
        {"last only", ~uint64_t{0}, 1},       {"empty", 0, 0},
        {"past the end", 1u << 30, 4},
    };
    const StreamParameters params[] = {
        kAllLabels,      kBoundaryLabelsOnly, {2, 0, 1, 0, 0},
        {3, 2, 0, 0, 0}, {1, 1, 0, 1, 0},     {1, 0, 0, 0, 1},
    };
    for (size_t size : sizes) {
        const base::Bytes payload = testing::random_bytes(size, static_cast<uint32_t>(size));
        const uint64_t c = chunk_count_for_length(size);
        for (const Range& r : ranges) {
            // An all-ones start stands for the last chunk, which depends on the size. An all-ones
            // count needs no such step, since the encoders cut it.
            const uint64_t start = r.start == ~uint64_t{0} ? c - 1 : r.start;
            for (size_t p = 0; p < std::size(params); ++p) {
                // A skip of one node never runs deeper than any chunk lies.
                const StreamParameters par = params[p];
                const base::Bytes direct = encode_bab_slice_stream(payload, start, r.count, par);
                const base::Bytes reference =
                    testing::encode_bab_slice_stream_via_store(payload, start, r.count, par);
                EXPECT_EQ(direct, reference)
                    << "size " << size << ", " << r.name << ", parameters " << p;
            }
        }
    }
}

// A keyed scheme, and one without the batch functions, take the same direct path.
TEST(SliceStreamEncoderTest, DirectEncoderMatchesTheStoreForOtherSchemes) {
    HashScheme keyed = william3_scheme();
    // Assigning a label first gives the optional a value that fill can write to. The two keys
    // differ, so mixing them up in one of the paths would change the labels.
    keyed.chunk_key = Label{};
    keyed.chunk_key->fill(0x5A);
    keyed.inner_key = Label{};
    keyed.inner_key->fill(0xA5);
    HashScheme oneByOne = william3_scheme();
    oneByOne.chunk_labels = nullptr;
    oneByOne.inner_labels = nullptr;
    for (const HashScheme* scheme : {&keyed, &oneByOne}) {
        // These are 1, 2, 10 and 69 chunks: the root-only case, one pair, an uneven tree, and two
        // hashing runs of 64 and 5.
        for (size_t size : {size_t{1}, size_t{1025}, size_t{9 * 1024 + 1}, size_t{70000}}) {
            const base::Bytes payload = testing::random_bytes(size, 77);
            const uint64_t c = chunk_count_for_length(size);
            MemoryBackend backend;
            const SingleSliceStore store = fill_from_trusted_string(backend, *scheme, payload);
            base::Bytes reference;
            ASSERT_TRUE(stream_out_range(store, 0, c, kAllLabels, reference).ok());
            // Pairs whose labels are not known yet are written later at offsets counted from the
            // sink's start, so those offsets must include these two bytes. The root's pair, met
            // before any chunk is hashed, goes to offset 2.
            base::Bytes direct = {0x01, 0x02};  // appended behind what the sink holds
            append_bab_slice_stream(*scheme, payload, 0, c, kAllLabels, direct);
            reference.insert(reference.begin(), {0x01, 0x02});
            EXPECT_EQ(direct, reference) << "size " << size;
        }
    }
}

}  // namespace
}  // namespace tambrel::bab

#include "wtp_server/payload_bab.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "bab/payload_hash_task.h"
#include "william3/william3.h"

namespace tambrel::wtp_server {
namespace {

base::Bytes patterned(size_t size, uint8_t seed) {
    base::Bytes out(size);
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>((i * 131 + seed) % 251);
    return out;
}

// The hashing task's own answer, in the producer's form.
PayloadSliceResult by_task(const base::Bytes& payload, uint64_t offset, uint64_t limit,
                           const std::array<uint8_t, 3>& options) {
    bab::PayloadSliceRequest request;
    request.payload = payload;
    request.slice_from = offset;
    request.slice_length = limit;
    request.omit_height = options[0];
    request.left_skip = options[1];
    request.right_skip = options[2];
    auto slice = bab::bab_payload_hash_task(std::move(request));
    if (!slice.ok()) return SliceRefused{slice.error().text};
    return PayloadSlice{slice->chunk_count, std::move(slice->stream)};
}

void expect_same(const PayloadSliceResult& got, const PayloadSliceResult& want) {
    ASSERT_EQ(got.index(), want.index());
    if (const auto* slice = std::get_if<PayloadSlice>(&want)) {
        EXPECT_EQ(std::get<PayloadSlice>(got).value, slice->value);
        EXPECT_EQ(std::get<PayloadSlice>(got).bytes, slice->bytes);
    } else if (const auto* refused = std::get_if<SliceRefused>(&want)) {
        EXPECT_EQ(std::get<SliceRefused>(got).reason, refused->reason);
    }
}

struct SliceCase {
    const char* name;
    size_t size;
    uint64_t offset;
    uint64_t limit;
    std::array<uint8_t, 3> options;
};

// Payloads above and below the size whose trees are kept, slices from the start, the middle and
// the end, cut at the end, with omitted heights and skips, and every refusal of the task.
constexpr SliceCase kCases[] = {
    {"SmallWhole", 3000, 0, 0, {0, 0, 0}},
    {"SmallFromSecond", 3000, 1, 0, {0, 0, 0}},
    {"SmallBeyondEnd", 3000, 3, 0, {0, 0, 0}},
    {"OneChunkLeftSkip", 100, 0, 0, {0, 1, 0}},
    {"BigFirstChunks", 300000, 0, 16, {0, 0, 0}},
    {"BigMiddle", 300000, 100, 37, {0, 0, 0}},
    {"BigMiddleSkips", 300000, 128, 64, {2, 3, 2}},
    {"BigToTheEnd", 300000, 250, 0, {0, 0, 0}},
    {"BigCutAtTheEnd", 300000, 290, 100, {1, 0, 0}},
    {"BigLastChunk", 300000, 292, 1, {0, 0, 0}},
    {"BigBeyondEnd", 300000, 293, 1, {0, 0, 0}},
    {"BigLeftSkipTooDeep", 300000, 5, 4, {0, 40, 0}},
    {"BigRightSkipTooDeep", 300000, 5, 4, {0, 0, 40}},
};

TEST(PayloadTreeCacheTest, SlicesEqualTheHashingTask) {
    auto memory = std::make_shared<HeldMemory>();
    auto trees = std::make_shared<PayloadTreeCache>(memory);
    const PayloadSliceProducer slicer = bab_payload_slicer(trees);
    // Twice over: the second round is served from the kept trees.
    for (int round = 0; round < 2; ++round) {
        for (const SliceCase& c : kCases) {
            SCOPED_TRACE(std::string(c.name) + " round " + std::to_string(round));
            const base::Bytes payload = patterned(c.size, 7);
            const auto digest = william3::william3_digest(payload);
            expect_same(slicer(digest, payload, c.offset, c.limit, c.options),
                        by_task(payload, c.offset, c.limit, c.options));
        }
    }
    // One tree for the one payload above the size kept, and the memory counts it.
    EXPECT_EQ(trees->tree_count(), 1u);
    EXPECT_GT(trees->held_bytes(), 300000u);
    EXPECT_EQ(memory->held(), trees->held_bytes());
}

TEST(PayloadTreeCacheTest, ADigestNeverServesAnotherPayloadsTree) {
    auto trees = std::make_shared<PayloadTreeCache>(std::make_shared<HeldMemory>());
    const base::Bytes first = patterned(200000, 1);
    const base::Bytes second = patterned(200000, 2);
    const std::array<uint8_t, 3> plain{0, 0, 0};
    for (const base::Bytes* payload : {&first, &second, &first}) {
        expect_same(trees->slice(william3::william3_digest(*payload), *payload, 10, 5, plain),
                    by_task(*payload, 10, 5, plain));
    }
    EXPECT_EQ(trees->tree_count(), 2u);
}

TEST(PayloadTreeCacheTest, TreesStayWithinTheCapacityAndTheHeldMemory) {
    // Room for two trees of 200,000-byte payloads, not three.
    auto memory = std::make_shared<HeldMemory>();
    auto trees = std::make_shared<PayloadTreeCache>(memory, 600000);
    const std::array<uint8_t, 3> plain{0, 0, 0};
    for (uint8_t seed = 1; seed <= 4; ++seed) {
        const base::Bytes payload = patterned(200000, seed);
        expect_same(trees->slice(william3::william3_digest(payload), payload, 0, 3, plain),
                    by_task(payload, 0, 3, plain));
        EXPECT_LE(trees->held_bytes(), 600000u);
    }
    EXPECT_EQ(trees->tree_count(), 2u);
    EXPECT_EQ(memory->held(), trees->held_bytes());

    // A held memory that needs the room for an upload takes it from the trees.
    HeldMemory::Account upload(memory, HeldMemory::Kind::Upload, [](uint64_t) {});
    {
        const HeldMemory::Lock lock = memory->lock();
        ASSERT_TRUE(upload.hold(lock, 1, memory->budget()));
    }
    EXPECT_EQ(trees->tree_count(), 0u);
    EXPECT_EQ(trees->held_bytes(), 0u);
    // Slices are still served, without keeping a tree.
    const base::Bytes payload = patterned(200000, 9);
    expect_same(trees->slice(william3::william3_digest(payload), payload, 1, 2, plain),
                by_task(payload, 1, 2, plain));
    EXPECT_EQ(trees->tree_count(), 0u);
}

}  // namespace
}  // namespace tambrel::wtp_server

/*
 * Checks a tree hash in three steps: fixed digests pin down the results, hand-built trees of
 * single compressions pin down block flags, counters and split points, and the SIMD levels are
 * then compared with the portable one. The small helpers at the top build inputs, the fixed key
 * and parent nodes for the tests below them. Levels the processor lacks are skipped where a test
 * would run their code directly. The SIMD level is process-wide state, so the test that overrides
 * it puts it back before it ends.
 */
#include "william3/william3.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "william3/multi_lane.h"

namespace tambrel::william3 {
namespace {

constexpr SimdLevel kAllLevels[] = {SimdLevel::Portable, SimdLevel::Sse41, SimdLevel::Avx2};

std::string hex(const William3Digest& digest) { return base::to_hex(digest); }

// Byte i is i mod 251: no period that lines up with blocks or chunks.
base::Bytes pattern(size_t n) {
    base::Bytes bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i % 251);
    return bytes;
}

// A fixed seed gives the same bytes on each run, since the output sequence of std::mt19937 is
// fixed by the standard, so a failing length can be reproduced.
base::Bytes random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    base::Bytes bytes(n);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    return bytes;
}

// Relies on the enum values rising with capability: a processor whose detected level is Avx2 also
// runs Sse41 and Portable.
bool level_runs(SimdLevel level) {
    return static_cast<uint8_t>(level) <= static_cast<uint8_t>(william3_detect_simd_level());
}

// Key bytes 0 to 31, the key behind the keyedDigest column, so changing it invalidates those
// digests.
KeyWords test_key() {
    uint8_t key[32];
    for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i);
    return william3_key_words(key);
}

// Flags are 0 here, so the starting key words are the default ones and no keyed flag is mixed in.
// With root false the result is an inner chaining value rather than a digest.
William3Digest unkeyed(SimdLevel level, const base::Bytes& bytes, bool root = true) {
    return william3_hash(level, bytes.data(), bytes.size(), william3_default_key_words, 0, root);
}

// Builds one parent node by hand. The block is the left child's 32 bytes followed by the right
// child's, so swapping the two changes the result. Compression starts from the key words, not from
// a child, and works in place on a copy so that the caller's key stays intact. The callers pass
// the number of input bytes under the node as the counter.
William3Digest parent_of(const William3Digest& left, const William3Digest& right,
                         const KeyWords& key, uint64_t counter, uint8_t flags) {
    uint8_t block[64];
    std::copy(left.begin(), left.end(), block);
    std::copy(right.begin(), right.end(), block + 32);
    ChainingValue cv = key;
    william3_compress(cv, block, 64, counter, flags);
    return william3_cv_bytes(cv);
}

TEST(William3Test, StartingConstantBytesAreLittleEndianWords) {
    // In little-endian order the first four bytes, 3b 63 8f c8, stand for the word 0xc88f633b.
    EXPECT_EQ(hex(william3_cv_bytes(william3_default_key_words)),
              "3b638fc8f2fb68418325a36b4718ffb07de457ac301393a845466a79eea3286b");
}

struct KnownAnswer {
    size_t length;
    const char* unkeyedDigest;
    const char* keyedDigest;  // key bytes 0, 1, ..., 31
};

// The unkeyed digests of the empty string, "abc", and 1025 and 3000 bytes of i mod 251; the
// keyed ones come from an independent implementation written from the same definition.
constexpr KnownAnswer kKnownAnswers[] = {
    {0, "96d34c5478458231e364767952aaea02a31d2203c66f4365692ef91f351068d2",
     "3a1dd7b6df840e7fe8fc83807f7f7b7bd162e062695c6bc86aaee96da37cd85b"},
    {3, "76d97491785fbca67d1444e7814552288b24a7cfa15d545928595a7e89ae21ce",
     "2331b37588fd5502fc29f023945bb5696cd3663c4ac570e6d2479fa1285de1a5"},
    {1025, "0405be835e155fed24abf76cca2fa5714c45b9e28675a793eabbd0118bb4b021",
     "9dcf4a2d2ffba1979da9618abf46b2eff2329f43a6a712c75f18841750f1aa03"},
    {3000, "8d0d0da82d499961a4374557c2ab925bd8ebd4c5f43dbde64c0f966a6501d07d",
     "978c567a034164c33326a28497e4bb6522b9c7da3fdb698105f6ddcfad39d9f9"},
};

base::Bytes known_answer_input(size_t length) {
    // Length 3 is reserved for "abc", so a table row of that length cannot describe three pattern
    // bytes.
    return length == 3 ? base::to_bytes("abc") : pattern(length);
}

TEST(William3Test, KnownAnswersAtEveryLevel) {
    for (const auto& c : kKnownAnswers) {
        const base::Bytes input = known_answer_input(c.length);
        // This call names no level and goes through the process-wide one. The loop below then
        // names each level explicitly, so a wrong digest can be pinned to one implementation.
        EXPECT_EQ(hex(william3_digest(input)), c.unkeyedDigest) << "length " << c.length;
        for (SimdLevel level : kAllLevels) {
            if (!level_runs(level)) continue;
            SCOPED_TRACE(testing::Message() << "length " << c.length << " level " << int(level));
            EXPECT_EQ(hex(unkeyed(level, input)), c.unkeyedDigest);
            EXPECT_EQ(
                hex(william3_hash(level, input.data(), input.size(), test_key(), kKeyedHash, true)),
                c.keyedDigest);
        }
    }
}

TEST(William3Test, EmptyStringIsOneEmptyBlockWithFlags11) {
    const uint8_t zeros[64] = {};
    ChainingValue cv = william3_default_key_words;
    // 11 is 1 (chunk start) + 2 (chunk end) + 8 (root): with no input, the single block is first,
    // last and root at once. Its length is 0 although 64 zero bytes are passed, and the expected
    // side shows that a null pointer is accepted with length 0.
    william3_compress(cv, zeros, 0, 0, 11);
    EXPECT_EQ(william3_cv_bytes(cv), william3_digest(nullptr, 0));
}

TEST(William3Test, ChunkFlagsGoOnFirstAndLastBlocks) {
    struct Case {
        size_t length;
        std::vector<uint8_t> blockFlags;  // unkeyed root chunk
    };
    // The first block carries 1, the last 2 + 8 = 10, and those between carry 0. A length of 65
    // makes blocks of 64 and 1 bytes, hence {1, 10}; 64 still fits one block, which takes 11. The
    // number of flags must equal the number of blocks, because the loop below takes its block
    // count from it.
    const Case cases[] = {
        {1, {11}},
        {64, {11}},
        {65, {1, 10}},
        {129, {1, 0, 10}},
        {1024, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10}},
    };
    for (const auto& c : cases) {
        const base::Bytes input = pattern(c.length);
        const std::vector<uint8_t>& flags = c.blockFlags;
        ChainingValue cv = william3_default_key_words;
        for (size_t b = 0; b < flags.size(); ++b) {
            uint8_t block[64] = {};
            // For length 65 the second block gets min(64, 65 - 64) = 1 byte. The rest of the block
            // stays zero, and the true length is handed to the compression separately.
            const size_t len = std::min<size_t>(64, c.length - 64 * b);
            std::copy_n(input.begin() + 64 * b, len, block);
            william3_compress(cv, block, static_cast<uint8_t>(len), 0, flags[b]);
        }
        EXPECT_EQ(william3_cv_bytes(cv), william3_digest(input)) << "length " << c.length;
    }
}

TEST(William3Test, LongerStringsSplitAtTheLargestPowerOfTwoBelowTheLength) {
    struct Case {
        size_t length;
        size_t left;
    };
    // The left part is strictly shorter than the whole, so 2048 splits at 1024 and 4096 at 2048
    // rather than at themselves. 3000 splits into 2048 and 952, and 4097 leaves a right part of a
    // single byte.
    const Case cases[] = {{1025, 1024}, {2048, 1024}, {3000, 2048}, {3072, 2048},
                          {4096, 2048}, {4097, 4096}, {8193, 8192}};
    const KeyWords key = test_key();
    for (const auto& c : cases) {
        const base::Bytes input = pattern(c.length);
        const uint8_t* p = input.data();
        const size_t right = c.length - c.left;
        // Keyed: chunks and parents alike carry flag 16, a root parent 4 + 8 + 16.
        EXPECT_EQ(
            william3_hash(SimdLevel::Portable, p, c.length, key, kKeyedHash, true),
            parent_of(william3_hash(SimdLevel::Portable, p, c.left, key, kKeyedHash, false),
                      william3_hash(SimdLevel::Portable, p + c.left, right, key, kKeyedHash, false),
                      key, c.length, 28))
            << "length " << c.length;
        // The same split for a node that is itself inner: its flags are the parent flag 4 alone,
        // without root or keyed. The children are hashed with root false in both checks, since the
        // root flag belongs to the topmost node.
        EXPECT_EQ(unkeyed(SimdLevel::Portable, input, false),
                  parent_of(william3_hash(SimdLevel::Portable, p, c.left,
                                          william3_default_key_words, 0, false),
                            william3_hash(SimdLevel::Portable, p + c.left, right,
                                          william3_default_key_words, 0, false),
                            william3_default_key_words, c.length, 4))
            << "length " << c.length;
    }
}

TEST(William3Test, EqualChunksAtDifferentPositionsHaveEqualChainingValues) {
    const base::Bytes chunk = random_bytes(1024, 7);
    base::Bytes twice = chunk;
    twice.insert(twice.end(), chunk.begin(), chunk.end());
    // The chunk is hashed with counter 0, start flag 1 and end flag 2, and its value serves as
    // both children. That works because a chunk's position does not enter its chaining value;
    // position shows up only in the order within the parent. The parent takes counter 2048 and
    // flags 4 + 8 = 12.
    const William3Digest cv =
        william3_hash_chunk(chunk.data(), 1024, william3_default_key_words, 0, 0, 1, 2);
    EXPECT_EQ(william3_digest(twice), parent_of(cv, cv, william3_default_key_words, 2048, 12));
}

// Every level, keyed and unkeyed, root and not, equals the portable result.
TEST(William3Test, EveryLevelEqualsPortableForEveryLength) {
    // Besides block and chunk edges, 65537 is 64 full chunks plus one byte and (1 << 20) + 1 is
    // 1024 full chunks plus one. The shorter inputs are prefixes of one buffer, which has to be as
    // long as the largest entry.
    const size_t lengths[] = {0,    1,    63,   64,   65,   1023, 1024,  1025,
                              2048, 3000, 3072, 4096, 4097, 8193, 65537, (1 << 20) + 1};
    const KeyWords keys[] = {william3_default_key_words, test_key()};
    // Indexed by keyed in step with keys, so the test key goes with the keyed flag and the default
    // words with 0.
    const uint8_t flags[] = {0, kKeyedHash};
    const base::Bytes input = random_bytes((1 << 20) + 1, 42);
    for (size_t length : lengths) {
        for (int keyed = 0; keyed < 2; ++keyed) {
            for (bool root : {true, false}) {
                const William3Digest expected = william3_hash(
                    SimdLevel::Portable, input.data(), length, keys[keyed], flags[keyed], root);
                for (SimdLevel level : {SimdLevel::Sse41, SimdLevel::Avx2}) {
                    if (!level_runs(level)) continue;
                    EXPECT_EQ(
                        william3_hash(level, input.data(), length, keys[keyed], flags[keyed], root),
                        expected)
                        << "length " << length << " level " << int(level) << " keyed " << keyed
                        << " root " << root;
                }
            }
        }
    }
}

// Lengths around every chunk count up to 40 and a spread of larger ones, where the multi-lane
// tree has odd nodes at different heights.
TEST(William3Test, EveryLevelEqualsPortableAroundChunkBoundaries) {
    std::vector<size_t> lengths;
    for (size_t chunks = 1; chunks <= 40; ++chunks) {
        for (size_t delta : {size_t{0}, size_t{1}, size_t{1023}}) {
            // With one chunk this gives 1025, 1024 and 2: one byte over, exactly full, and two
            // bytes into the last chunk. The smallest value is 2, so the unsigned subtraction
            // cannot wrap.
            lengths.push_back(chunks * 1024 + 1 - delta);
        }
    }
    std::mt19937 rng(5);
    // The modulus must not exceed the size of the input buffer below, because the lengths are used
    // on it without another check.
    for (int i = 0; i < 40; ++i) lengths.push_back(rng() % 300000);
    const base::Bytes input = random_bytes(300000, 43);
    for (size_t length : lengths) {
        const William3Digest expected = william3_hash(SimdLevel::Portable, input.data(), length,
                                                      william3_default_key_words, 0, true);
        for (SimdLevel level : {SimdLevel::Sse41, SimdLevel::Avx2}) {
            if (!level_runs(level)) continue;
            EXPECT_EQ(
                william3_hash(level, input.data(), length, william3_default_key_words, 0, true),
                expected)
                << "length " << length << " level " << int(level);
        }
    }
}

TEST(William3Test, MergeCvsFoldsChunkChainingValuesLikeTheTree) {
    const base::Bytes input = random_bytes(40 * 1024, 11);
    const KeyWords key = test_key();
    for (size_t length : {1, 1024, 1025, 2048, 3000, 5121, 8192, 9000, 40 * 1024}) {
        std::vector<William3Digest> cvs;
        // Cuts the input as the tree does. Length 5121 gives six values, the last from 5121 - 5120
        // = 1 byte. The chunks are keyed but carry no root flag, as the root choice is left to the
        // merge.
        for (size_t offset = 0; offset < length || cvs.empty(); offset += 1024) {
            cvs.push_back(william3_hash_chunk(input.data() + offset,
                                              std::min<size_t>(1024, length - offset), key, 0,
                                              kKeyedHash, 1, 2));
        }
        for (bool root : {true, false}) {
            const William3Digest expected =
                william3_hash(SimdLevel::Portable, input.data(), length, key, kKeyedHash, root);
            // With root false a lone chunk is still checked: merging one value has to hand that
            // value back.
            if (length <= 1024 && root) continue;  // a lone root chunk carries flag 8 itself
            EXPECT_EQ(william3_merge_cvs(cvs.data(), cvs.size(), length, key, kKeyedHash, root),
                      expected)
                << "length " << length << " root " << root;
        }
    }
}

TEST(William3Test, DigestUsesTheProcessLevelAndMatchesPortable) {
    const base::Bytes input = random_bytes(100000, 3);
    EXPECT_EQ(william3_digest(input), unkeyed(SimdLevel::Portable, input));
}

TEST(William3Test, LevelAboveTheProcessorRunsAsTheProcessorsLevel) {
    const base::Bytes input = random_bytes(20000, 4);
    // Deliberately has no level_runs guard. On a processor without AVX2 the request must fall back
    // instead of executing missing instructions; where AVX2 exists this is an ordinary comparison
    // with portable.
    EXPECT_EQ(unkeyed(SimdLevel::Avx2, input), unkeyed(SimdLevel::Portable, input));
}

TEST(SimdLevelTest, ProcessLevelIsStableAndWithinTheProcessor) {
    const SimdLevel level = william3_simd_level();
    EXPECT_EQ(william3_simd_level(), level);
    // At most, not equal, because the process level can be set below what the processor offers.
    EXPECT_LE(static_cast<int>(level), static_cast<int>(william3_detect_simd_level()));
}

TEST(SimdLevelTest, OverrideRefusesLevelsTheProcessorLacks) {
    // Saved because the override outlives this test, and other tests read the process-wide level.
    // The loop uses EXPECT, which does not return on failure, so the restoring call at the end is
    // still reached.
    const SimdLevel before = william3_simd_level();
    for (SimdLevel level : kAllLevels) {
        EXPECT_EQ(william3_override_simd_level_for_testing(level), level_runs(level));
        if (level_runs(level)) {
            EXPECT_EQ(william3_simd_level(), level);
        }
    }
    ASSERT_TRUE(william3_override_simd_level_for_testing(before));
}

// Multi-lane calls against the portable chunk step, lane by lane.
class MultiLaneTest : public testing::TestWithParam<SimdLevel> {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running. The lane functions are called
        // directly, with no fallback, so running them on a lesser processor would execute
        // instructions it does not have.
        if (!level_runs(GetParam())) GTEST_SKIP() << "processor lacks this level";
    }
    // Any level but Avx2 goes to the SSE4.1 function, which is enough because the suite is
    // instantiated with just these two. A further level would need its own branch.
    void compress(const ChunkInput* inputs, size_t n, const KeyWords& key, uint8_t* out) {
        if (GetParam() == SimdLevel::Avx2) {
            william3_compress_avx2(inputs, n, key.data(), out);
        } else {
            william3_compress_sse41(inputs, n, key.data(), out);
        }
    }
    void expect_lanes_match(const std::vector<ChunkInput>& inputs, const KeyWords& key) {
        std::vector<William3Digest> out(inputs.size());
        // The lanes write into one contiguous run of 32-byte digests, lane i at offset 32 * i. The
        // inputs must not be empty, since out[0] needs an element.
        compress(inputs.data(), inputs.size(), key, out[0].data());
        for (size_t i = 0; i < inputs.size(); ++i) {
            const ChunkInput& in = inputs[i];
            EXPECT_EQ(out[i], william3_hash_chunk(in.bytes, in.length, key, in.counter, in.flags,
                                                  in.start_flags, in.end_flags))
                << "lane " << i << " of " << inputs.size() << " length " << in.length;
        }
    }
};

TEST_P(MultiLaneTest, LanesOfDifferentLengthsCountersAndFlags) {
    const size_t lanes = lane_count(GetParam());
    const base::Bytes data = random_bytes(8 * 1024, 21);
    std::mt19937 rng(22);
    const size_t lengths[] = {0, 1, 63, 64, 65, 127, 128, 500, 960, 1023, 1024};
    for (int round = 0; round < 200; ++round) {
        // Gives 1 up to the full lane count, so partly filled calls are covered too.
        const size_t n = 1 + rng() % lanes;
        std::vector<ChunkInput> inputs(n);
        for (size_t i = 0; i < n; ++i) {
            const size_t length = lengths[rng() % std::size(lengths)];
            // Each lane reads its own 1024-byte slice, so data has room for eight lanes. The start
            // and end flags are drawn at random, including combinations that hashing a string
            // never makes: a lane must agree with the portable step on whatever flags it is given.
            inputs[i] = {data.data() + 1024 * i,
                         length,
                         (uint64_t{rng()} << 32) | rng(),  // above 2^32 most of the time
                         static_cast<uint8_t>(rng() % 2 ? 0 : kKeyedHash),
                         static_cast<uint8_t>(rng() % 2),
                         static_cast<uint8_t>(rng() % 16)};
        }
        expect_lanes_match(inputs, round % 2 ? test_key() : william3_default_key_words);
    }
}

// Runs of whole chunks and layers of parents: every lane of one shape, each with its own bytes
// and counter, for every lane count.
TEST_P(MultiLaneTest, LanesOfOneShapeWithTheirOwnCounters) {
    const size_t lanes = lane_count(GetParam());
    const base::Bytes data = random_bytes(8 * 1024, 26);
    struct Shape {
        size_t length;
        uint8_t flags, startFlags, endFlags;
    };
    // Whole chunks, plain and as a keyed root, then parents, which are one 64-byte block with no
    // start flag. The last shape is three blocks, 192 / 64, so its middle block carries neither
    // start nor end flag.
    const Shape shapes[] = {{1024, 0, kChunkStart, kChunkEnd},
                            {1024, kKeyedHash, kChunkStart, kChunkEnd | kRoot},
                            {64, kParent, 0, 0},
                            {64, kParent, 0, kRoot},
                            {192, 0, kChunkStart, kChunkEnd}};
    for (const auto& shape : shapes) {
        for (size_t n = 1; n <= lanes; ++n) {
            std::vector<ChunkInput> inputs;
            for (size_t i = 0; i < n; ++i) {
                // Lane i has 2 * i in the high half of the counter and i in the low half; lane 1
                // gets 2^33 + 1. Swapped halves or a counter shared between lanes would therefore
                // change a result.
                inputs.push_back({data.data() + 1024 * i, shape.length, (uint64_t{i} << 33) + i,
                                  shape.flags, shape.startFlags, shape.endFlags});
            }
            expect_lanes_match(inputs,
                               shape.flags & kKeyedHash ? test_key() : william3_default_key_words);
        }
    }
}

TEST_P(MultiLaneTest, EmptyLaneWithNullBytesAndFullLanes) {
    const size_t lanes = lane_count(GetParam());
    const base::Bytes data = random_bytes(8 * 1024, 23);
    std::vector<ChunkInput> inputs;
    for (size_t i = 0; i < lanes; ++i) {
        inputs.push_back({data.data() + 1024 * i, 1024, 0, 0, kChunkStart, kChunkEnd});
    }
    expect_lanes_match(inputs, william3_default_key_words);
    // One lane in the middle becomes empty while its neighbours keep 16 blocks each. Its null
    // pointer must not be read, and its early end must not disturb the other lanes.
    inputs[lanes / 2] = {nullptr, 0, 0, 0, kChunkStart, kChunkEnd | kRoot};
    expect_lanes_match(inputs, william3_default_key_words);
}

TEST(LoneChunkTest, Sse41SingleBlockPathMatchesPortable) {
    if (!level_runs(SimdLevel::Sse41)) GTEST_SKIP() << "processor lacks SSE4.1";
    const base::Bytes data = random_bytes(1024, 24);
    std::mt19937 rng(25);
    for (int round = 0; round < 300; ++round) {
        // Lengths run from 0 to 1024, both ends included, so the empty and the full chunk can
        // occur. The function is called directly, which is why the level is checked first.
        const ChunkInput in{data.data(),
                            rng() % 1025,
                            (uint64_t{rng()} << 32) | rng(),
                            static_cast<uint8_t>(rng() % 32),
                            static_cast<uint8_t>(rng() % 16),
                            static_cast<uint8_t>(rng() % 16)};
        const KeyWords key = round % 2 ? test_key() : william3_default_key_words;
        William3Digest out;
        detail::hash_chunk_sse41(in, key.data(), out.data());
        EXPECT_EQ(out, william3_hash_chunk(in.bytes, in.length, key, in.counter, in.flags,
                                           in.start_flags, in.end_flags))
            << "length " << in.length;
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, MultiLaneTest, testing::Values(SimdLevel::Sse41, SimdLevel::Avx2),
                         [](const testing::TestParamInfo<SimdLevel>& param) {
                             // Without this naming function the cases would be numbered. The names
                             // have to be unique and free of punctuation for the test framework to
                             // accept them.
                             return param.param == SimdLevel::Avx2 ? std::string("Avx2")
                                                                   : std::string("Sse41");
                         });

}  // namespace
}  // namespace tambrel::william3

#include "wtp_server/staged_uploads.h"

#include <gtest/gtest.h>

#include <string>

namespace tambrel::wtp_server {
namespace {

using Outcome = StagedUploads::Outcome;

base::Bytes key_of(int i) { return base::to_bytes("entry-" + std::to_string(i)); }

TEST(StagedUploadsTest, ChunkSequences) {
    const base::Bytes payload = base::to_bytes("0123456789");
    auto piece = [&](size_t from, size_t to) {
        return base::ByteView(payload).subspan(from, to - from);
    };
    struct Step {
        size_t from;
        size_t to;
        base::Bytes override;  // bytes to send instead of the payload's
        Outcome outcome;
        uint64_t stagedAfter;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"one chunk", {{0, 10, {}, Outcome::Complete, 0}}},
        {"overlap equal", {{0, 6, {}, Outcome::Incomplete, 6}, {4, 10, {}, Outcome::Complete, 0}}},
        {"overlap different",
         {{0, 6, {}, Outcome::Incomplete, 6},
          {4, 10, base::to_bytes("XX6789"), Outcome::Refused, 6},
          {6, 10, {}, Outcome::Complete, 0}}},
        {"resend", {{0, 4, {}, Outcome::Incomplete, 4}, {0, 4, {}, Outcome::Incomplete, 4}}},
        {"resend inside", {{0, 6, {}, Outcome::Incomplete, 6}, {2, 3, {}, Outcome::Incomplete, 6}}},
        {"gap", {{0, 4, {}, Outcome::Incomplete, 4}, {5, 10, {}, Outcome::Refused, 4}}},
        {"first offset not 0", {{3, 10, {}, Outcome::Refused, 0}}},
        {"adjacent", {{0, 5, {}, Outcome::Incomplete, 5}, {5, 10, {}, Outcome::Complete, 0}}},
    };
    for (const Case& c : cases) {
        StagedUploads uploads;
        for (const Step& s : c.steps) {
            const base::ByteView chunk = s.override.empty() ? piece(s.from, s.to) : s.override;
            auto result = uploads.stage(key_of(0), payload.size(), s.from, chunk);
            EXPECT_EQ(result.outcome, s.outcome) << c.name << " at " << s.from;
            EXPECT_EQ(uploads.staged_bytes(), s.stagedAfter) << c.name << " at " << s.from;
            if (result.outcome == Outcome::Complete) {
                EXPECT_EQ(result.payload, payload) << c.name;
                EXPECT_EQ(uploads.upload_count(), 0u) << c.name;
            }
        }
    }
}

TEST(StagedUploadsTest, EmptyPayloadCompletesAtOnce) {
    StagedUploads uploads;
    auto result = uploads.stage(key_of(0), 0, 0, {});
    EXPECT_EQ(result.outcome, Outcome::Complete);
    EXPECT_TRUE(result.payload.empty());
    EXPECT_EQ(uploads.upload_count(), 0u);
}

TEST(StagedUploadsTest, AtMost64Uploads) {
    StagedUploads uploads;
    const base::Bytes one{1};
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(uploads.stage(key_of(i), 2, 0, one).outcome, Outcome::Incomplete);
    }
    EXPECT_EQ(uploads.stage(key_of(64), 2, 0, one).outcome, Outcome::Refused);
    EXPECT_EQ(uploads.upload_count(), 64u);
    // Staged uploads still take their further chunks, and one that completes makes room.
    EXPECT_EQ(uploads.stage(key_of(3), 2, 1, one).outcome, Outcome::Complete);
    EXPECT_EQ(uploads.stage(key_of(64), 2, 0, one).outcome, Outcome::Incomplete);
}

TEST(StagedUploadsTest, StagedBytesPerSessionAreBounded) {
    StagedUploads uploads;
    const base::Bytes big(40u << 20, 1);
    const base::Bytes more(30u << 20, 2);
    EXPECT_EQ(uploads.stage(key_of(0), kMaxPutPayloadLength, 0, big).outcome, Outcome::Incomplete);
    EXPECT_EQ(uploads.stage(key_of(1), more.size(), 0, more).outcome, Outcome::Refused);
    // The refused upload stays, with no bytes; the staged total is unchanged.
    EXPECT_EQ(uploads.staged_length(key_of(1)), 0u);
    EXPECT_EQ(uploads.staged_bytes(), big.size());
    // What fits is accepted up to the limit exactly.
    const base::Bytes rest(kMaxStagedBytes - big.size(), 3);
    EXPECT_EQ(uploads.stage(key_of(2), rest.size() + 1, 0, rest).outcome, Outcome::Incomplete);
    EXPECT_EQ(uploads.staged_bytes(), kMaxStagedBytes);
}

base::Bytes patterned(size_t n) {
    base::Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 31 + i / 251);
    return out;
}

// Prefixes are kept in blocks: overlaps and appends that cross block boundaries.
TEST(StagedUploadsTest, ChunksAcrossBlocks) {
    const base::Bytes payload = patterned(3 * kStagedBlockSize + 5);
    auto piece = [&](size_t from, size_t to) {
        return base::ByteView(payload).subspan(from, to - from);
    };
    StagedUploads uploads;
    EXPECT_EQ(uploads.stage(key_of(0), payload.size(), 0, piece(0, 100000)).outcome,
              Outcome::Incomplete);
    // An overlap from the first block into the second that differs in the second.
    base::Bytes wrong(piece(60000, 150000).begin(), piece(60000, 150000).end());
    wrong[kStagedBlockSize + 1 - 60000] ^= 1;
    EXPECT_EQ(uploads.stage(key_of(0), payload.size(), 60000, wrong).outcome, Outcome::Refused);
    EXPECT_EQ(uploads.staged_length(key_of(0)), 100000u);
    EXPECT_EQ(uploads.stage(key_of(0), payload.size(), 60000, piece(60000, 150000)).outcome,
              Outcome::Incomplete);
    auto done = uploads.stage(key_of(0), payload.size(), 150000, piece(150000, payload.size()));
    ASSERT_EQ(done.outcome, Outcome::Complete);
    EXPECT_EQ(done.payload, payload);
    EXPECT_EQ(uploads.staged_bytes(), 0u);
}

// Sessions count their uploads in the server's one held memory: a new upload that needs room
// evicts the least recently extended one, whichever session it belongs to.
TEST(StagedUploadsTest, UploadsOfAllSessionsShareTheHeldMemory) {
    auto memory = std::make_shared<HeldMemory>(300000);
    StagedUploads first(memory);
    StagedUploads second(memory);
    const base::Bytes payload = patterned(200000);
    const base::ByteView head = base::ByteView(payload).first(100000);
    EXPECT_EQ(first.stage(key_of(1), payload.size(), 0, head).outcome, Outcome::Incomplete);
    EXPECT_EQ(second.stage(key_of(2), payload.size(), 0, head).outcome, Outcome::Incomplete);
    // Two blocks each; a third session's first block does not fit beside them.
    StagedUploads third(memory);
    EXPECT_EQ(third.stage(key_of(3), 50000, 0, base::Bytes(50000, 3)).outcome, Outcome::Complete);
    EXPECT_LE(memory->peak_held(), memory->budget());
    EXPECT_EQ(first.upload_count(), 0u);
    EXPECT_EQ(first.staged_bytes(), 0u);
    // Its sender's next chunk finds no upload and must start again; the other one goes on.
    EXPECT_EQ(
        first.stage(key_of(1), payload.size(), 100000, base::ByteView(payload).subspan(100000))
            .outcome,
        Outcome::Refused);
    auto done =
        second.stage(key_of(2), payload.size(), 100000, base::ByteView(payload).subspan(100000));
    ASSERT_EQ(done.outcome, Outcome::Complete);
    EXPECT_EQ(done.payload, payload);
    EXPECT_LE(memory->held(), memory->budget());
}

TEST(StagedUploadsTest, NoRoomLeavesTheStagedBytes) {
    auto memory = std::make_shared<HeldMemory>(100000);
    StagedUploads uploads(memory);
    const base::Bytes payload = patterned(2 * kStagedBlockSize);
    const base::ByteView block = base::ByteView(payload).first(kStagedBlockSize);
    EXPECT_EQ(uploads.stage(key_of(0), payload.size(), 0, block).outcome, Outcome::Incomplete);
    // The next byte needs a second block, which the budget cannot hold beside the first.
    EXPECT_EQ(uploads
                  .stage(key_of(0), payload.size(), kStagedBlockSize,
                         base::ByteView(payload).subspan(kStagedBlockSize))
                  .outcome,
              Outcome::NoRoom);
    EXPECT_EQ(uploads.staged_bytes(), kStagedBlockSize);
    EXPECT_EQ(uploads.staged_length(key_of(0)), kStagedBlockSize);
    // A resend of staged bytes needs no room.
    EXPECT_EQ(uploads.stage(key_of(0), payload.size(), 0, block).outcome, Outcome::Incomplete);
    EXPECT_LE(memory->peak_held(), memory->budget());
}

}  // namespace
}  // namespace tambrel::wtp_server

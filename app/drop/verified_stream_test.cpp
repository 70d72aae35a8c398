/*
 * Pins the sizes, errors and resume rules of the Bab stream wrappers by encoding a patterned
 * payload, feeding the stream back and comparing bytes. The encoder supplies the input for the
 * readers, so most cases are round trips, while fixed byte counts hold the layout itself in place.
 */
#include "drop/verified_stream.h"

#include <gtest/gtest.h>

#include "william3/william3.h"

namespace tambrel::drop {
namespace {

// Since 251 does not divide 1024, neighbouring chunks differ: chunk 0 starts with 0 and chunk 1
// with 1024 % 251 = 20.
base::Bytes pattern(size_t n) {
    base::Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i % 251);
    return b;
}

BabDigest digestOf(const base::Bytes& b) { return william3::william3_digest(b); }

TEST(VerifiedStreamTest, EmptyPayloadStreamIsEmptyAndVerifies) {
    const base::Bytes empty;
    // A payload of 0 bytes still counts as one chunk, so a slice length of 1 is accepted and
    // completes on no input.
    EXPECT_TRUE(encodeBabSlice(empty, 0, 1, {}).empty());
    const BabSlice slice = readBabSlice(digestOf(empty), 0, 1, 0, {}, {});
    EXPECT_TRUE(slice.bytes.empty());
    EXPECT_EQ(slice.streamBytesRead, 0u);
}

TEST(VerifiedStreamTest, TwoChunkStreams) {
    const base::Bytes payload = pattern(1025);
    // 1025 payload bytes plus one pair of 32-byte labels make 1089.
    EXPECT_EQ(encodeBabSlice(payload, 0, 2, {0, 0}).size(), 1089u);
    EXPECT_EQ(encodeBabSlice(payload, 0, 2, {64, 0}), payload);
}

TEST(VerifiedStreamTest, ThreeChunksLastOnly) {
    const base::Bytes payload = pattern(3000);
    const auto stream = encodeBabSlice(payload, 2, 1, {64, 0});
    // The left label of the root covers chunks 0 and 1, which this reader never sees, so its 32
    // bytes must stay; the last chunk holds 952 bytes.
    EXPECT_EQ(stream.size(), 32u + (3000 - 2048));
    const BabSlice slice = readBabSlice(digestOf(payload), 3000, 1, 2, stream, {64, 0});
    EXPECT_EQ(slice.bytes, base::Bytes(payload.begin() + 2048, payload.end()));
    EXPECT_EQ(slice.streamBytesRead, stream.size());
}

TEST(VerifiedStreamTest, ErrorsAreTheApplicationsExceptions) {
    const base::Bytes payload = pattern(3000);
    const BabDigest digest = digestOf(payload);
    EXPECT_THROW(PayloadSliceState(digest, 3000, 0, 0), ArgumentError);
    EXPECT_THROW(PayloadSliceState(digest, 3000, 2, 2), ArgumentError);
    auto stream = encodeBabSlice(payload, 0, 3, {});
    EXPECT_THROW((void)readBabSlice(digest, 3000, 3, 0, base::ByteView(stream).first(100), {}),
                 FormatError);
    // Bytes 0 to 63 are the root's labels, so byte 70 lies in the labels of node 1: the root
    // verifies and node 1 does not.
    stream[70] ^= 1;
    try {
        (void)readBabSlice(digest, 3000, 3, 0, stream, {});
        FAIL() << "no exception";
    } catch (const BabVerificationException& e) {
        EXPECT_STREQ(e.what(), "BabVerificationException: stream invalid (next node 1)");
        EXPECT_EQ(e.nextNode(), 1u);
    }
    PayloadSliceState done(digest, 3000, 3, 0);
    (void)done.append(encodeBabSlice(payload, 0, 3, {}), {});
    EXPECT_THROW((void)done.append({}, {}), StateError);
}

TEST(VerifiedStreamTest, ReceiverResumesFromItsFrontier) {
    const base::Bytes payload = pattern(16 * 1024);
    BabPayloadReceiver receiver(digestOf(payload), payload.size());
    EXPECT_EQ(receiver.chunkCount(), 16u);
    receiver.append(encodeBabSlice(payload, 0, 6, {}), 0);
    ASSERT_EQ(receiver.frontier(), 6u);
    EXPECT_FALSE(receiver.readAll());
    const BabStreamOptions resume = babResumeOptions(16, 6);
    // Chunks 5 and 6 part at the third node down: 0-15, 0-7, then 4-7.
    EXPECT_EQ(resume.leftSkip, 3);
    EXPECT_EQ(resume.leftSkip, frontierSkipDepth(16, 5, 6));
    EXPECT_THROW(receiver.append({}, 5), StateError);
    receiver.append(encodeBabSlice(payload, 6, 10, resume), 6);
    EXPECT_FALSE(receiver.frontier());
    EXPECT_EQ(receiver.readAll(), payload);
}

TEST(VerifiedStreamTest, ReceiverHandsThePayloadOverOnceVerified) {
    const base::Bytes payload = pattern(5000);
    BabPayloadReceiver receiver(digestOf(payload), payload.size());
    receiver.append(encodeBabSlice(payload, 0, 2, {}), 0);
    EXPECT_FALSE(receiver.takeAll());
    receiver.append(encodeBabSlice(payload, 2, 3, babResumeOptions(5, 2)), 2);
    EXPECT_EQ(receiver.takeAll(), payload);
    EXPECT_THROW((void)receiver.takeAll(), StateError);
    EXPECT_THROW((void)receiver.readAll(), StateError);
    EXPECT_FALSE(receiver.frontier());
}

TEST(VerifiedStreamTest, ReadVerifiedMissingChunk) {
    const base::Bytes payload = pattern(5000);
    PayloadSliceState state(digestOf(payload), 5000, 5, 0);
    // Three label pairs precede chunk 0 of 5, so the cut falls exactly at the end of that chunk.
    EXPECT_TRUE(state.readVerified(100).empty());
    (void)state.append(base::ByteView(encodeBabSlice(payload, 0, 5, {})).first(64 * 3 + 1024), {});
    EXPECT_EQ(state.nextUnverifiedChunk(), 1u);
    EXPECT_EQ(state.readVerified(5000), base::Bytes(payload.begin(), payload.begin() + 1024));
}

}  // namespace
}  // namespace tambrel::drop

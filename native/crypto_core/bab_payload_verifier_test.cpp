#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "bab/slice_stream_encoder.h"
#include "bab/verifiable_stream.h"
#include "base/coding.h"
#include "crypto_core/receiver_table.h"
#include "testing/release_watch/released_bytes_watch.h"
#include "testing/test_util.h"
#include "william3/william3.h"

namespace tambrel::crypto_core {
namespace {

base::Bytes payload_of(size_t n) {
    base::Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i % 251);
    return b;
}

uint64_t chunks_of(size_t n) { return n == 0 ? 1 : (n + 1023) / 1024; }

TEST(BabPayloadVerifier, VerifiesAWholeDownloadFedInTwoReplies) {
    for (size_t length : {size_t{0}, size_t{1}, size_t{1024}, size_t{3000}, size_t{9000}}) {
        const base::Bytes payload = payload_of(length);
        const auto digest = william3::william3_digest(payload);
        auto verifier = make_bab_payload_verifier(digest, length);
        ASSERT_OK(verifier);
        const uint64_t chunks = chunks_of(length);
        const base::Bytes full =
            bab::encode_bab_slice_stream(payload, 0, chunks, bab::bab_resume_parameters(chunks, 0));
        // The first reply stops in the middle of the stream; the second resumes at the frontier.
        const size_t cut = full.size() / 2;
        ASSERT_OK((*verifier)->feed(base::ByteView(full).first(cut)));
        if (!(*verifier)->is_complete()) {
            const uint64_t frontier = (*verifier)->committed_frontier();
            const base::Bytes rest = bab::encode_bab_slice_stream(
                payload, frontier, chunks - frontier, bab::bab_resume_parameters(chunks, frontier));
            ASSERT_OK((*verifier)->feed(rest));
        }
        ASSERT_TRUE((*verifier)->is_complete()) << length;
        auto read = (*verifier)->payload();
        ASSERT_OK(read);
        EXPECT_EQ(base::Bytes(read->begin(), read->end()), payload) << length;
    }
}

// Closing a receiver frees the payload its verifier kept where it verified it; the bytes are
// wiped first.
TEST(BabPayloadVerifier, ClosingAReceiverWipesThePayloadItVerified) {
    const base::Bytes payload = payload_of(9000);
    const auto digest = william3::william3_digest(payload);
    ReceiverTable table(make_bab_payload_verifier);
    const auto id = table.open(digest, payload.size());
    ASSERT_OK(id);
    const uint64_t receiver = base::decode_fixed64_le(id->data());
    base::Bytes command(8, 0);
    const base::Bytes stream =
        bab::encode_bab_slice_stream(payload, 0, 9, bab::bab_resume_parameters(9, 0));
    command.insert(command.end(), stream.begin(), stream.end());
    ASSERT_OK(table.feed(receiver, command));
    auto framed = table.take_framed(receiver);
    ASSERT_OK(framed);
    ASSERT_TRUE(std::equal(payload.begin(), payload.end(), framed->begin() + kTakeFrameRoom));
    tambrel::testing::ReleasedBytesWatch watch(framed->data(), framed->size());
    ASSERT_OK(table.close(receiver));
    ASSERT_TRUE(watch.released());
    EXPECT_TRUE(watch.released_wiped());
}

TEST(BabPayloadVerifier, TamperedStreamFailsAndKeepsWhatVerified) {
    const base::Bytes payload = payload_of(5000);
    const auto digest = william3::william3_digest(payload);
    auto verifier = make_bab_payload_verifier(digest, payload.size());
    ASSERT_OK(verifier);
    base::Bytes stream =
        bab::encode_bab_slice_stream(payload, 0, 5, bab::bab_resume_parameters(5, 0));
    stream[stream.size() - 10] ^= 1;  // inside the last chunk
    const base::Status status = (*verifier)->feed(stream);
    EXPECT_FALSE(status.ok());
    EXPECT_NE(status.error().text.find("VerificationError"), std::string::npos)
        << status.error().text;
    EXPECT_FALSE((*verifier)->is_complete());
    EXPECT_EQ((*verifier)->committed_frontier(), 4u);
}

base::Bytes feed_command(uint64_t resume, base::ByteView stream) {
    base::Bytes out;
    base::put_fixed64_le(out, resume);
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

// Feeds the receiver `id` of `table` the stream of `payload` from its frontier on, in replies of
// at most `chunksPerReply` chunks, and returns the last answer.
base::Bytes feed_all(ReceiverTable& table, uint64_t id, const base::Bytes& payload,
                     uint64_t chunksPerReply) {
    const uint64_t chunks = chunks_of(payload.size());
    uint64_t frontier = 0;
    base::Bytes answer;
    while (frontier < chunks) {
        const base::Bytes reply = bab::encode_bab_slice_stream(
            payload, frontier, chunksPerReply, bab::bab_resume_parameters(chunks, frontier));
        auto fed = table.feed(id, feed_command(frontier, reply));
        if (!fed.ok()) return {};
        answer = *fed;
        frontier = base::decode_fixed64_le(answer.data());
    }
    return answer;
}

// Takes through the real verifier: the payload comes out whole behind the frame room asked for,
// as often as asked, for payloads of one byte, one chunk, a length that is not a whole number of
// chunks and many chunks, fed in replies of several sizes.
TEST(BabPayloadVerifier, TakeGivesThePayloadBehindItsFrameRoom) {
    struct Case {
        size_t length;
        uint64_t chunksPerReply;
        size_t frameRoom;
    };
    const Case cases[] = {
        {1, 1, 5},
        {1024, 1, 5},
        {1025, 1, 0},
        {9000, 4, 5},
        {300 * 1024, 64, 5},
        {300 * 1024 + 17, 300, 5},
        {300 * 1024 + 17, 7, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.length << " bytes, " << c.chunksPerReply
                                          << " chunks a reply, room " << c.frameRoom);
        const base::Bytes payload = payload_of(c.length);
        const auto digest = william3::william3_digest(payload);
        ReceiverTable table(make_bab_payload_verifier);
        ASSERT_OK(table.open(digest, c.length));
        EXPECT_EQ(base::to_hex(feed_all(table, 1, payload, c.chunksPerReply)), "ffffffffffffffff");
        base::Bytes expected(c.frameRoom, 0);
        expected.insert(expected.end(), payload.begin(), payload.end());
        for (int take = 0; take < 2; ++take) {
            auto taken = table.take(1, c.frameRoom);
            ASSERT_OK(taken);
            EXPECT_EQ(*taken, expected) << "take " << take;
        }
        auto plain = table.take(1);
        ASSERT_OK(plain);
        EXPECT_EQ(*plain, payload);
        // A framed take lends the payload out where it verified, behind the room the verifier
        // keeps for the frame; what is written there leaves the payload as it was.
        base::Bytes framedExpected(kTakeFrameRoom, 0);
        framedExpected.insert(framedExpected.end(), payload.begin(), payload.end());
        auto lent = table.take_framed(1);
        ASSERT_OK(lent);
        EXPECT_TRUE(base::Bytes(lent->begin(), lent->end()) == framedExpected);
        std::fill_n(lent->begin(), kTakeFrameRoom, uint8_t{0xEE});
        auto again = table.take_framed(1);
        ASSERT_OK(again);
        EXPECT_EQ(again->data(), lent->data());
        EXPECT_EQ(again->size(), framedExpected.size());
        auto plainAgain = table.take(1);
        ASSERT_OK(plainAgain);
        EXPECT_EQ(*plainAgain, payload);
    }
}

// A chunk in the middle that does not verify fails its reply; the chunks before it stay, the
// ones after it are never held, and nothing can be taken. A reply cut short commits only its
// whole chunks.
TEST(BabPayloadVerifier, ACorruptedMiddleChunkFailsAndNothingPastItIsTaken) {
    const base::Bytes payload = payload_of(20 * 1024 + 300);
    const uint64_t chunks = chunks_of(payload.size());
    const auto digest = william3::william3_digest(payload);
    ReceiverTable table(make_bab_payload_verifier);
    ASSERT_OK(table.open(digest, payload.size()));

    const base::Bytes whole =
        bab::encode_bab_slice_stream(payload, 0, chunks, bab::bab_resume_parameters(chunks, 0));
    auto cut = table.feed(1, feed_command(0, base::ByteView(whole).first(whole.size() / 3)));
    ASSERT_OK(cut);
    const uint64_t reached = base::decode_fixed64_le(cut->data());
    EXPECT_GT(reached, 0u);
    EXPECT_LT(reached, chunks);
    EXPECT_EQ(table.take(1, 5).error().text, "payload is incomplete");
    EXPECT_EQ(table.take_framed(1).error().text, "payload is incomplete");

    // The rest, with one byte of chunk 12 flipped.
    base::Bytes corrupted(payload);
    corrupted[12 * 1024 + 100] ^= 0x40;
    const base::Bytes rest = bab::encode_bab_slice_stream(
        corrupted, reached, chunks - reached, bab::bab_resume_parameters(chunks, reached));
    auto failed = table.feed(1, feed_command(reached, rest));
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(failed.error().text.find("Bab verification failed: "), std::string::npos)
        << failed.error().text;
    EXPECT_EQ(table.take(1, 5).error().text, "payload is incomplete");
    EXPECT_EQ(table.take_framed(1).error().text, "payload is incomplete");
    // Verification stands at or before the corrupted chunk (an empty feed is accepted only at
    // the frontier, and tells it): the good stream from there completes the payload.
    std::optional<uint64_t> frontier;
    for (uint64_t at = 0; at < chunks && !frontier; ++at) {
        auto probe = table.feed(1, feed_command(at, {}));
        if (probe.ok()) frontier = base::decode_fixed64_le(probe->data());
    }
    ASSERT_TRUE(frontier.has_value());
    EXPECT_GE(*frontier, reached);
    EXPECT_LE(*frontier, 12u);
    const base::Bytes retry = bab::encode_bab_slice_stream(
        payload, *frontier, chunks - *frontier, bab::bab_resume_parameters(chunks, *frontier));
    auto resumed = table.feed(1, feed_command(*frontier, retry));
    ASSERT_OK(resumed);
    EXPECT_EQ(base::to_hex(*resumed), "ffffffffffffffff");
    auto taken = table.take(1);
    ASSERT_OK(taken);
    EXPECT_EQ(*taken, payload);
}

}  // namespace
}  // namespace tambrel::crypto_core

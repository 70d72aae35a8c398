/*
 * Drives a receiver table with fake payload verifiers and compares its answers as hex or error
 * text; numbers read as little-endian bytes, so id 2 is "0200000000000000". The fixture registers
 * two payloads by digest, and its tests open receivers, feed them stream bytes behind a resume
 * chunk and take the payload. The last two tests use tables from other threads and tell by the
 * registry's count of live verifiers when receivers were released.
 */
#include "crypto_core/receiver_table.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "crypto_core/crypto_core_test_util.h"
#include "crypto_core/fake_payload_verifier_test_util.h"
#include "testing/release_watch/released_bytes_watch.h"
#include "testing/test_util.h"

namespace tambrel::crypto_core {
namespace {

using testing::concat;
using testing::digest_named;
using testing::error_text;
using testing::hex;
using testing::pattern;
using testing::value_of;

// Puts the resume chunk in front of the stream as 8 little-endian bytes. The caller keeps the two
// in step: resume 2 goes with payload bytes from 2 * 1024 = 2048 on.
base::Bytes feed_command(uint64_t resume, base::ByteView stream) {
    base::Bytes out;
    base::put_fixed64_le(out, resume);
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

class ReceiverTableTest : public ::testing::Test {
protected:
    // m_registry is declared before m_table, whose factory comes from it, and so outlives it. The
    // payloads are added after the factory was taken, so the factory has to see later additions.
    ReceiverTableTest() {
        m_registry.add(digest_named(1), pattern(3000));
        m_registry.add(digest_named(2), {});
    }

    base::Bytes digest(uint8_t tag) {
        const auto d = digest_named(tag);
        return base::Bytes(d.begin(), d.end());
    }

    testing::FakeVerifierRegistry m_registry;
    ReceiverTable m_table{m_registry.factory()};
};

// A refused open uses up no id: after the 31-byte digest the next open still gets 1. Opening the
// same digest twice gives two receivers.
TEST_F(ReceiverTableTest, IdsCountUpFromOne) {
    EXPECT_EQ(error_text(m_table.open(pattern(31), 3000)), "digest must be 32 bytes");
    EXPECT_EQ(base::to_hex(value_of(m_table.open(digest(1), 3000))), "0100000000000000");
    EXPECT_EQ(base::to_hex(value_of(m_table.open(digest(1), 3000))), "0200000000000000");
    EXPECT_EQ(m_table.size(), 2u);
}

TEST_F(ReceiverTableTest, WholeDownloadInPieces) {
    // 3000 bytes make three chunks: 1024, 1024 and 952 bytes.
    const base::Bytes payload = pattern(3000);
    ASSERT_TRUE(m_table.open(digest(1), 3000).ok());
    // Resuming anywhere but the frontier is refused.
    EXPECT_EQ(error_text(m_table.feed(1, feed_command(1, {}))),
              "resume does not match committed frontier");
    EXPECT_EQ(error_text(m_table.feed(1, hex("00000000000000"))), "short receiver command");
    // Stopping inside the first chunk commits nothing.
    EXPECT_EQ(base::to_hex(
                  value_of(m_table.feed(1, feed_command(0, base::ByteView(payload).first(1000))))),
              "0000000000000000");
    EXPECT_EQ(error_text(m_table.take(1)), "payload is incomplete");
    // 2500 bytes hold two whole chunks (2048 bytes) and 452 bytes of the third, which are not
    // committed. The frontier is 2, and the next feed sends those 452 bytes again, starting from
    // 2048.
    EXPECT_EQ(base::to_hex(
                  value_of(m_table.feed(1, feed_command(0, base::ByteView(payload).first(2500))))),
              "0200000000000000");
    EXPECT_EQ(base::to_hex(value_of(
                  m_table.feed(1, feed_command(2, base::ByteView(payload).subspan(2048))))),
              "ffffffffffffffff");
    // A complete receiver takes only take and close.
    EXPECT_EQ(error_text(m_table.feed(1, feed_command(3, {}))),
              "resume does not match committed frontier");
    EXPECT_EQ(value_of(m_table.take(1)), payload);
    EXPECT_EQ(value_of(m_table.take(1)), payload);
}

// A verifier that keeps no room in front of its payload gets it framed as a copy, which stays
// lent until the next framed take; the errors are those of take.
TEST_F(ReceiverTableTest, FramedTakeOfAVerifierWithoutRoomIsACopy) {
    const base::Bytes payload = pattern(3000);
    // Turns the span into text at once, because the next command on the table ends its validity.
    auto framed_text = [&](uint64_t id) -> std::string {
        auto framed = m_table.take_framed(id);
        return framed.ok() ? base::to_hex(*framed) : framed.error().text;
    };
    EXPECT_EQ(framed_text(1), "unknown receiver");
    ASSERT_TRUE(m_table.open(digest(1), 3000).ok());
    ASSERT_TRUE(m_table.open(digest(2), 0).ok());
    EXPECT_EQ(base::to_hex(
                  value_of(m_table.feed(1, feed_command(0, base::ByteView(payload).first(2048))))),
              "0200000000000000");
    EXPECT_EQ(framed_text(1), "payload is incomplete");
    EXPECT_EQ(base::to_hex(value_of(
                  m_table.feed(1, feed_command(2, base::ByteView(payload).subspan(2048))))),
              "ffffffffffffffff");
    EXPECT_EQ(base::to_hex(value_of(m_table.feed(2, feed_command(0, {})))), "ffffffffffffffff");
    const std::string expected = base::to_hex(concat({base::Bytes(kTakeFrameRoom, 0), payload}));
    EXPECT_EQ(framed_text(1), expected);
    EXPECT_EQ(framed_text(1), expected);
    EXPECT_EQ(framed_text(2), base::to_hex(base::Bytes(kTakeFrameRoom, 0)));
    EXPECT_EQ(value_of(m_table.take(1)), payload);
    ASSERT_TRUE(m_table.close(1).ok());
    EXPECT_EQ(framed_text(1), "unknown receiver");
}

// The framed copy holds the payload in the clear: it is wiped before it is freed, whether the
// next framed take replaces it, a close drops it or the table ends.
TEST_F(ReceiverTableTest, TheFramedCopyIsWipedBeforeItIsFreed) {
    enum class End { NextTake, Close, TableEnds };
    const base::Bytes payload = pattern(3000);
    for (const End end : {End::NextTake, End::Close, End::TableEnds}) {
        SCOPED_TRACE(static_cast<int>(end));
        // Each round has a new table, so its receiver has id 1; the pointer lets the last case end
        // the table early.
        auto table = std::make_unique<ReceiverTable>(m_registry.factory());
        ASSERT_TRUE(table->open(digest(1), 3000).ok());
        ASSERT_EQ(base::to_hex(value_of(table->feed(1, feed_command(0, payload)))),
                  "ffffffffffffffff");
        auto framed = table->take_framed(1);
        ASSERT_OK(framed);
        ASSERT_EQ(framed->size(), kTakeFrameRoom + payload.size());
        // The watch is set on the copy's memory before the step that frees it; after that step
        // `framed` points to freed memory and must not be read.
        tambrel::testing::ReleasedBytesWatch watch(framed->data(), framed->size());
        switch (end) {
            case End::NextTake:
                ASSERT_OK(table->take_framed(1));
                break;
            case End::Close:
                ASSERT_TRUE(table->close(1).ok());
                break;
            case End::TableEnds:
                table.reset();
                break;
        }
        ASSERT_TRUE(watch.released());
        EXPECT_TRUE(watch.released_wiped());
    }
}

TEST_F(ReceiverTableTest, EmptyPayloadIsOneChunk) {
    ASSERT_TRUE(m_table.open(digest(2), 0).ok());
    EXPECT_EQ(base::to_hex(value_of(m_table.feed(1, feed_command(0, {})))), "ffffffffffffffff");
    EXPECT_EQ(value_of(m_table.take(1)), base::Bytes{});
}

TEST_F(ReceiverTableTest, VerificationFailureKeepsWhatVerified) {
    base::Bytes stream = pattern(3000);
    // Byte 1500 lies in the second chunk (1024 to 2047): chunk 0 verifies, and the error names
    // node 1.
    stream[1500] ^= 1;
    ASSERT_TRUE(m_table.open(digest(1), 3000).ok());
    EXPECT_EQ(error_text(m_table.feed(1, feed_command(0, stream))),
              "Bab verification failed: VerificationError { next_node: 1 }");
    // An empty feed at the frontier commits nothing and so reads it back: chunk 0 stayed
    // committed.
    EXPECT_EQ(base::to_hex(value_of(m_table.feed(1, feed_command(1, {})))), "0100000000000000");
}

TEST_F(ReceiverTableTest, CloseAndUnknownIds) {
    EXPECT_EQ(error_text(m_table.feed(7, feed_command(0, {}))), "unknown receiver");
    EXPECT_EQ(error_text(m_table.take(7)), "unknown receiver");
    EXPECT_EQ(value_of(m_table.close(7)), base::Bytes{});
    ASSERT_TRUE(m_table.open(digest(1), 3000).ok());
    EXPECT_EQ(value_of(m_table.close(1)), base::Bytes{});
    EXPECT_EQ(error_text(m_table.feed(1, feed_command(0, {}))), "unknown receiver");
    EXPECT_EQ(error_text(m_table.take(1)), "unknown receiver");
    // Ids are not reused.
    EXPECT_EQ(base::to_hex(value_of(m_table.open(digest(1), 3000))), "0200000000000000");
}

TEST_F(ReceiverTableTest, IdsRunOut) {
    // With UINT64_MAX - 1 as the last id one id is left, UINT64_MAX, whose bytes are eight FF. The
    // next open fails rather than wrap round to 0.
    ReceiverTable table(m_registry.factory(), UINT64_MAX - 1);
    EXPECT_EQ(base::to_hex(value_of(table.open(digest(1), 3000))), "ffffffffffffffff");
    EXPECT_EQ(error_text(table.open(digest(1), 3000)), "receiver id exhausted");
}

TEST_F(ReceiverTableTest, PayloadsThatCouldNotCrossTheBridgeAreRefused) {
    // 2^40 is far above kMaxReceiverPayloadLength, which is just under 2^31; the refused open
    // leaves no receiver behind.
    EXPECT_EQ(error_text(m_table.open(digest(1), uint64_t{1} << 40)),
              "payload too large for a receiver");
    EXPECT_EQ(m_table.size(), 0u);
}

TEST_F(ReceiverTableTest, VerifierFailureIsPassedOn) {
    // Digest 9 is not registered, so the factory fails, and its text comes back with no prefix.
    EXPECT_EQ(error_text(m_table.open(digest(9), 10)), "no such payload");
}

// The synchronous calls keep a table per calling thread. What a thread opened goes with the
// thread, and a later thread (which the system may give the same id) starts with ids from 1.
TEST(ThreadReceiverTablesTest, AThreadsReceiversEndWithTheThread) {
    testing::FakeVerifierRegistry registry;
    registry.add(digest_named(1), pattern(3000));
    ThreadReceiverTables tables(registry.factory());
    const auto d = digest_named(1);
    const base::Bytes digest(d.begin(), d.end());
    // The second thread gets id 1 again, which shows that it did not find the first one's table.
    for (int round = 0; round < 2; ++round) {
        std::thread([&] {
            EXPECT_EQ(base::to_hex(value_of(tables.for_calling_thread().open(digest, 3000))),
                      "0100000000000000");
            EXPECT_EQ(registry.live_verifiers(), 1);
        }).join();
        // join returns only once the thread has ended and its thread-local objects are destroyed,
        // so the count is settled.
        EXPECT_EQ(registry.live_verifiers(), 0) << "round " << round;
    }
}

// An owner may go while a thread it served still runs; the thread's end then has nothing left
// to release.
TEST(ThreadReceiverTablesTest, AnOwnerMayGoBeforeItsThreads) {
    testing::FakeVerifierRegistry registry;
    registry.add(digest_named(1), pattern(3000));
    const auto d = digest_named(1);
    const base::Bytes digest(d.begin(), d.end());
    // The optional lets this thread end the owner while the other still runs. The two promises fix
    // the order: open, the owner's end, the thread's end.
    std::optional<ThreadReceiverTables> tables(std::in_place, registry.factory());
    std::promise<void> opened;
    std::promise<void> ownerGone;
    std::thread thread([&] {
        // EXPECT and not ASSERT: a failed ASSERT would return from the lambda before set_value,
        // and the main thread would wait on `opened` for ever.
        EXPECT_TRUE(tables->for_calling_thread().open(digest, 3000).ok());
        opened.set_value();
        ownerGone.get_future().wait();
    });
    opened.get_future().wait();
    tables.reset();
    EXPECT_EQ(registry.live_verifiers(), 0);
    ownerGone.set_value();
    thread.join();
    EXPECT_EQ(registry.live_verifiers(), 0);
}

}  // namespace
}  // namespace tambrel::crypto_core

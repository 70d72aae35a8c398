#include "crypto_core/crypto_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "crypto_core/crypto_core_test_util.h"
#include "crypto_core/fake_payload_verifier_test_util.h"
#include "william3/william3_pool.h"

namespace tambrel::crypto_core {
namespace {

using testing::digest_named;
using testing::error_text;
using testing::pattern;
using testing::value_of;

CryptoRequest request(CryptoOp op, base::Bytes a, uint64_t g = 0) {
    return CryptoRequest(op, std::move(a), {}, g, false);
}

base::Bytes digest_bytes(uint8_t tag) {
    const auto d = digest_named(tag);
    return base::Bytes(d.begin(), d.end());
}

// Threads of this process named "tambrel-crypto".
int crypto_threads() {
    int n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name == "tambrel-crypto") ++n;
    }
    return n;
}

base::Bytes feed_from(uint64_t resume, base::ByteView stream) {
    base::Bytes out;
    base::put_fixed64_le(out, resume);
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

// Every test gets its own worker; the receiver tables use the fake verifier.
class CryptoWorkerTest : public ::testing::Test {
protected:
    CryptoWorkerTest() { m_registry.add(digest_named(1), pattern(2000)); }
    ~CryptoWorkerTest() override { m_registry.set_gate_open(true); }

    uint64_t open_receiver(CryptoWorker& worker) {
        auto opened = worker.call(request(CryptoOp::ReceiverOpen, digest_bytes(1), 2000));
        return base::decode_fixed64_le(value_of(opened).data());
    }

    testing::FakeVerifierRegistry m_registry;
    william3::LazyWilliam3Pool m_pool{1};
};

TEST_F(CryptoWorkerTest, OtherCodesNeverStartTheWorker) {
    CryptoWorker worker(m_pool, m_registry.factory());
    EXPECT_EQ(value_of(worker.call(request(CryptoOp::Sha256, testing::bytes_of("abc")))).size(),
              32u);
    EXPECT_EQ(error_text(worker.call(request(static_cast<CryptoOp>(200), {}))),
              "unknown crypto operation");
    EXPECT_FALSE(worker.started());
}

TEST_F(CryptoWorkerTest, ReceiversAreSharedByEveryCallingThread) {
    CryptoWorker worker(m_pool, m_registry.factory());
    const uint64_t id = open_receiver(worker);
    EXPECT_TRUE(worker.started());
    EXPECT_GE(crypto_threads(), 1);  // this worker's thread, named
    // Fed from another thread, the receiver is found: both ran on the worker thread.
    auto fed = std::async(std::launch::async, [&] {
        return worker.call(request(CryptoOp::ReceiverFeed, feed_from(0, pattern(2000)), id));
    });
    EXPECT_EQ(base::to_hex(value_of(fed.get())), "ffffffffffffffff");
    EXPECT_EQ(value_of(worker.call(request(CryptoOp::ReceiverTake, {}, id))), pattern(2000));
}

TEST_F(CryptoWorkerTest, TheCallersOwnTableIsAnotherTable) {
    CryptoWorker worker(m_pool, m_registry.factory());
    // Opened directly on this thread's table, as the synchronous export does.
    ReceiverTable callers(m_registry.factory());
    const CryptoState here{&callers, &m_pool};
    auto opened =
        run_crypto_operation(CryptoOp::ReceiverOpen, digest_bytes(1), {}, 2000, false, here);
    const uint64_t id = base::decode_fixed64_le(value_of(opened).data());
    EXPECT_EQ(error_text(worker.call(request(CryptoOp::ReceiverFeed, feed_from(0, {}), id))),
              "unknown receiver");
    (void)run_crypto_operation(CryptoOp::ReceiverClose, {}, {}, id, false, here);
}

// Two owners, two workers: a receiver one of them opened is unknown to the other.
TEST_F(CryptoWorkerTest, TwoWorkersShareNoReceivers) {
    CryptoWorker first(m_pool, m_registry.factory());
    CryptoWorker second(m_pool, m_registry.factory());
    const uint64_t id = open_receiver(first);
    EXPECT_EQ(error_text(second.call(request(CryptoOp::ReceiverFeed, feed_from(0, {}), id))),
              "unknown receiver");
    EXPECT_EQ(
        base::to_hex(value_of(first.call(request(CryptoOp::ReceiverFeed, feed_from(0, {}), id)))),
        "0000000000000000");
}

TEST_F(CryptoWorkerTest, FullQueueMakesSendersWait) {
    CryptoWorker worker(m_pool, m_registry.factory(), 4);
    const uint64_t id = open_receiver(worker);
    m_registry.set_gate_open(false);

    // One feed holds the worker; then the queue fills and the next sender waits.
    constexpr int kSenders = 6;
    std::vector<std::future<CryptoResult>> results;
    results.push_back(std::async(std::launch::async, [&] {
        return worker.call(request(CryptoOp::ReceiverFeed, feed_from(0, {}), id));
    }));
    while (m_registry.feeds_started() < 1) std::this_thread::yield();
    for (int i = 1; i < kSenders; ++i) {
        results.push_back(std::async(std::launch::async, [&] {
            return worker.call(request(CryptoOp::ReceiverFeed, feed_from(0, {}), id));
        }));
    }
    while (worker.queued_for_testing() < 4) std::this_thread::yield();
    EXPECT_EQ(worker.queued_for_testing(), 4u);  // the sixth sender waits for room

    m_registry.set_gate_open(true);
    for (auto& r : results) EXPECT_EQ(base::to_hex(value_of(r.get())), "0000000000000000");
    EXPECT_EQ(m_registry.feeds_started(), kSenders);
}

TEST_F(CryptoWorkerTest, AFaultEndsTheWorkerForGood) {
    CryptoWorker worker(m_pool, m_registry.factory());
    const uint64_t id = open_receiver(worker);
    m_registry.set_throw_on_feed(true);
    EXPECT_EQ(error_text(worker.call(request(CryptoOp::ReceiverFeed, feed_from(0, {}), id))),
              "crypto worker stopped");
    m_registry.set_throw_on_feed(false);
    EXPECT_EQ(error_text(worker.call(request(CryptoOp::ReceiverTake, {}, id))),
              "crypto worker stopped");
    EXPECT_EQ(error_text(worker.call(request(CryptoOp::ReceiverOpen, digest_bytes(1), 2000))),
              "crypto worker stopped");
    // Codes outside the receiver family still run.
    EXPECT_TRUE(worker.call(request(CryptoOp::Sha256, {})).ok());
}

// The answers of posted commands, in the order they arrived.
struct PostedAnswers {
    std::mutex mutex;
    std::vector<std::pair<int, CryptoResult>> answers;

    CryptoWorker::Done answer(int tag) {
        return [this, tag](CryptoResult result) {
            std::lock_guard lock(mutex);
            answers.emplace_back(tag, std::move(result));
        };
    }
    // A framed take's bytes are copied as they arrive: they are lent only for the call.
    CryptoWorker::FramedDone framed(int tag) {
        return [this, tag](base::Result<std::span<uint8_t>> result) {
            std::lock_guard lock(mutex);
            if (result.ok()) {
                answers.emplace_back(tag, base::Bytes(result->begin(), result->end()));
            } else {
                answers.emplace_back(tag, std::move(result).error());
            }
        };
    }
    size_t size() {
        std::lock_guard lock(mutex);
        return answers.size();
    }
};

// Posted commands run in the order they were posted, each answered once with what call() would
// have given: a receiver fed a chunk at a time from its frontier completes, and its payload is
// taken whole.
TEST_F(CryptoWorkerTest, PostedCommandsRunInOrderAndAnswerOnce) {
    PostedAnswers posted;
    {
        CryptoWorker worker(m_pool, m_registry.factory());
        const uint64_t id = open_receiver(worker);
        const base::Bytes payload = pattern(2000);
        std::vector<CryptoRequest> requests;
        requests.push_back(
            request(CryptoOp::ReceiverFeed, feed_from(0, base::ByteView(payload).first(1024)), id));
        requests.push_back(request(CryptoOp::ReceiverFeed,
                                   feed_from(1, base::ByteView(payload).subspan(1024)), id));
        requests.push_back(request(CryptoOp::ReceiverTake, {}, id));
        requests.push_back(request(CryptoOp::ReceiverFeed, feed_from(2, {}), id));
        for (size_t i = 0; i < requests.size(); ++i) {
            worker.post(std::move(requests[i]), posted.answer(static_cast<int>(i)));
        }
        // Destroying the worker waits for every posted answer.
    }
    ASSERT_EQ(posted.size(), 4u);
    for (size_t i = 0; i < posted.answers.size(); ++i) {
        EXPECT_EQ(posted.answers[i].first, static_cast<int>(i));
    }
    EXPECT_EQ(base::to_hex(value_of(posted.answers[0].second)), "0100000000000000");
    EXPECT_EQ(base::to_hex(value_of(posted.answers[1].second)), "ffffffffffffffff");
    EXPECT_EQ(value_of(posted.answers[2].second), pattern(2000));
    EXPECT_EQ(error_text(posted.answers[3].second), "resume does not match committed frontier");
}

// Framed takes queue with the other posted commands and answer in their place: before the
// last chunk, after it (the payload behind its frame room), after the close. A fault answers
// the framed take queued behind it, and later ones at once, with "crypto worker stopped".
TEST_F(CryptoWorkerTest, FramedTakesAnswerInPostOrderAndMeetAStoppedWorker) {
    PostedAnswers posted;
    base::Bytes framedPayload(kTakeFrameRoom, 0);
    const base::Bytes payload = pattern(2000);
    framedPayload.insert(framedPayload.end(), payload.begin(), payload.end());
    {
        CryptoWorker worker(m_pool, m_registry.factory());
        const uint64_t id = open_receiver(worker);
        worker.post(
            request(CryptoOp::ReceiverFeed, feed_from(0, base::ByteView(payload).first(1024)), id),
            posted.answer(0));
        worker.post_framed_take(id, posted.framed(1));
        worker.post(request(CryptoOp::ReceiverFeed,
                            feed_from(1, base::ByteView(payload).subspan(1024)), id),
                    posted.answer(2));
        worker.post_framed_take(id, posted.framed(3));
        worker.post_framed_take(id, posted.framed(4));
        worker.post(request(CryptoOp::ReceiverClose, {}, id), posted.answer(5));
        worker.post_framed_take(id, posted.framed(6));

        const uint64_t second = open_receiver(worker);
        m_registry.set_gate_open(false);
        worker.post(request(CryptoOp::ReceiverFeed, feed_from(0, {}), second), posted.answer(7));
        while (m_registry.feeds_started() < 3) std::this_thread::yield();
        worker.post_framed_take(second, posted.framed(8));
        m_registry.set_throw_on_feed(true);
        m_registry.set_gate_open(true);
        while (posted.size() < 9) std::this_thread::yield();
        worker.post_framed_take(second, posted.framed(9));
        EXPECT_EQ(posted.size(), 10u);  // answered on this thread, at once
    }
    ASSERT_EQ(posted.size(), 10u);
    for (size_t i = 0; i < posted.answers.size(); ++i) {
        EXPECT_EQ(posted.answers[i].first, static_cast<int>(i));
    }
    EXPECT_EQ(error_text(posted.answers[1].second), "payload is incomplete");
    EXPECT_EQ(base::to_hex(value_of(posted.answers[2].second)), "ffffffffffffffff");
    EXPECT_EQ(value_of(posted.answers[3].second), framedPayload);
    EXPECT_EQ(value_of(posted.answers[4].second), framedPayload);
    EXPECT_EQ(error_text(posted.answers[6].second), "unknown receiver");
    for (size_t i = 7; i < 10; ++i) {
        EXPECT_EQ(error_text(posted.answers[i].second), "crypto worker stopped") << i;
    }
}

// A full queue takes posts all the same, behind what it holds and in the order they came,
// while a sender that calls waits for room and runs after them; a fault answers every posted
// command still queued, and later posts at once, with "crypto worker stopped".
TEST_F(CryptoWorkerTest, PostsPassAFullQueueInOrderAndMeetAStoppedWorker) {
    PostedAnswers posted;
    CryptoWorker worker(m_pool, m_registry.factory(), 2);
    const uint64_t id = open_receiver(worker);
    m_registry.set_gate_open(false);
    worker.post(request(CryptoOp::ReceiverFeed, feed_from(0, {}), id), posted.answer(0));
    while (m_registry.feeds_started() < 1) std::this_thread::yield();
    for (int tag = 1; tag <= 4; ++tag) {
        worker.post(request(CryptoOp::ReceiverFeed, feed_from(0, {}), id), posted.answer(tag));
    }
    EXPECT_EQ(worker.queued_for_testing(), 4u);  // twice the capacity
    auto called = std::async(std::launch::async, [&] {
        auto result = worker.call(request(CryptoOp::ReceiverFeed, feed_from(0, {}), id));
        return std::make_pair(std::move(result), posted.size());
    });
    EXPECT_EQ(called.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    EXPECT_EQ(posted.size(), 0u);
    m_registry.set_gate_open(true);
    auto [calledResult, postedBefore] = called.get();
    EXPECT_EQ(base::to_hex(value_of(calledResult)), "0000000000000000");
    EXPECT_EQ(postedBefore, 5u);
    ASSERT_EQ(posted.size(), 5u);
    for (size_t i = 0; i < posted.answers.size(); ++i) {
        EXPECT_EQ(posted.answers[i].first, static_cast<int>(i));
        EXPECT_EQ(base::to_hex(value_of(posted.answers[i].second)), "0000000000000000") << i;
    }

    // A fault in the held feed: it and the posts behind it learn that the worker stopped.
    m_registry.set_gate_open(false);
    for (int tag = 10; tag <= 12; ++tag) {
        worker.post(request(CryptoOp::ReceiverFeed, feed_from(0, {}), id), posted.answer(tag));
        if (tag == 10) {
            while (m_registry.feeds_started() < 7) std::this_thread::yield();
        }
    }
    m_registry.set_throw_on_feed(true);
    m_registry.set_gate_open(true);
    while (posted.size() < 8) std::this_thread::yield();
    for (size_t i = 5; i < 8; ++i) {
        EXPECT_EQ(posted.answers[i].first, static_cast<int>(i + 5));
        EXPECT_EQ(error_text(posted.answers[i].second), "crypto worker stopped") << i;
    }
    worker.post(request(CryptoOp::ReceiverTake, {}, id), posted.answer(20));
    ASSERT_EQ(posted.size(), 9u);
    EXPECT_EQ(posted.answers[8].first, 20);
    EXPECT_EQ(error_text(posted.answers[8].second), "crypto worker stopped");
}

}  // namespace
}  // namespace tambrel::crypto_core

#include "crypto_core/crypto_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "crypto_core/crypto_core_test_util.h"
#include "crypto_core/fake_payload_verifier.h"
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

}  // namespace
}  // namespace tambrel::crypto_core

#include "william3/william3_pool.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testing/test_util.h"

namespace tambrel::william3 {
namespace {

base::Bytes random_bytes(size_t n, std::mt19937& rng) {
    base::Bytes bytes(n);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    return bytes;
}

William3Digest serial_digest(const base::Bytes& bytes) {
    return william3_hash(SimdLevel::Portable, bytes.data(), bytes.size(),
                         william3_default_key_words, 0, true);
}

TEST(BatchDigestTest, RandomStringsComeBackInInputOrder) {
    std::mt19937 rng(1);
    std::vector<base::Bytes> inputs;
    for (int i = 0; i < 300; ++i) {
        // Mostly one chunk or less, some longer, a few repeats of earlier strings.
        const size_t length = i % 10 == 9 ? 1025 + rng() % 9000 : rng() % 1025;
        if (i % 17 == 16) {
            inputs.push_back(inputs[rng() % inputs.size()]);
        } else {
            inputs.push_back(random_bytes(length, rng));
        }
    }
    inputs.push_back(inputs.front());
    LazyWilliam3Pool pool(kBatchDigestWorkers);
    auto digests = batch_digest(pool, inputs);
    ASSERT_OK(digests);
    ASSERT_EQ(digests->size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        EXPECT_EQ((*digests)[i], serial_digest(inputs[i])) << "input " << i;
    }
}

TEST(BatchDigestTest, EdgeCases) {
    struct Case {
        const char* name;
        std::vector<size_t> lengths;
    };
    const Case cases[] = {
        {"empty list", {}},
        {"one empty string", {0}},
        {"one chunk and one byte more", {1024, 1025}},
        {"long job between short ones", {10, 5000, 20, 30, 1024, 70000, 0}},
    };
    std::mt19937 rng(2);
    LazyWilliam3Pool pool(kBatchDigestWorkers);
    for (const auto& c : cases) {
        std::vector<base::Bytes> inputs;
        for (size_t length : c.lengths) inputs.push_back(random_bytes(length, rng));
        auto digests = batch_digest(pool, inputs);
        ASSERT_OK(digests);
        ASSERT_EQ(digests->size(), inputs.size()) << c.name;
        for (size_t i = 0; i < inputs.size(); ++i) {
            EXPECT_EQ((*digests)[i], serial_digest(inputs[i])) << c.name << " input " << i;
        }
    }
}

// Batches above the in-place limit are cut into runs for the workers; the cuts must neither
// drop nor repeat an input nor move a digest.
TEST(BatchDigestTest, LargeBatchesSpreadOverWorkersKeepTheirOrder) {
    struct Case {
        const char* name;
        std::vector<size_t> lengths;
    };
    std::vector<size_t> manyMedium(60, 16 * 1024);
    std::vector<size_t> oneHugeFirst = {3 << 20, 5, 6, 1024, 1025};
    std::vector<size_t> hugeLast = {100, 200, 300, 2 << 20};
    std::vector<size_t> manyShortAndLong;
    for (int i = 0; i < 2000; ++i) manyShortAndLong.push_back(i % 100 == 0 ? 40000 : i % 1025);
    const Case cases[] = {
        {"many medium", manyMedium},   {"one huge first", oneHugeFirst},
        {"huge last", hugeLast},       {"many short and some long", manyShortAndLong},
        {"one huge alone", {1 << 20}},
    };
    std::mt19937 rng(11);
    LazyWilliam3Pool pool(kBatchDigestWorkers);
    for (const auto& c : cases) {
        std::vector<base::Bytes> inputs;
        for (size_t length : c.lengths) inputs.push_back(random_bytes(length, rng));
        auto digests = batch_digest(pool, inputs);
        ASSERT_OK(digests);
        ASSERT_EQ(digests->size(), inputs.size()) << c.name;
        for (size_t i = 0; i < inputs.size(); ++i) {
            EXPECT_EQ((*digests)[i], serial_digest(inputs[i])) << c.name << " input " << i;
        }
    }
}

// An empty batch gives an empty list and still starts the pool.
TEST(BatchDigestTest, AnEmptyBatchStartsThePool) {
    LazyWilliam3Pool pool(1);
    auto digests = batch_digest(pool, std::span<const base::ByteView>());
    ASSERT_OK(digests);
    EXPECT_TRUE(digests->empty());
    EXPECT_TRUE(pool.started());
}

TEST(BatchDigestTest, LazyPoolsStartOnFirstUseAndAreKept) {
    LazyWilliam3Pool batch(kBatchDigestWorkers);
    EXPECT_FALSE(batch.started());
    auto started = batch.get();
    ASSERT_OK(started);
    EXPECT_TRUE(batch.started());
    ASSERT_EQ((*started)->workers().size(), 2u);
    auto again = batch.get();
    ASSERT_OK(again);
    EXPECT_EQ(*again, *started);

    LazyWilliam3Pool perThread(0);
    auto payload = perThread.get();
    ASSERT_OK(payload);
    EXPECT_EQ((*payload)->workers().size(),
              std::max<size_t>(1, std::thread::hardware_concurrency()));
}

TEST(BatchDigestTest, EachOwnerHasAPoolOfItsOwn) {
    LazyWilliam3Pool first(1);
    LazyWilliam3Pool second(1);
    auto a = first.get();
    auto b = second.get();
    ASSERT_OK(a);
    ASSERT_OK(b);
    EXPECT_NE(*a, *b);
}

// Pools run at the level their workers read when they start; each level packs short jobs
// differently and must still give every submitter its own digest.
class PoolLevelTest : public testing::TestWithParam<SimdLevel> {
protected:
    void SetUp() override {
        m_before = william3_simd_level();
        if (!william3_override_simd_level_for_testing(GetParam())) {
            GTEST_SKIP() << "processor lacks this level";
        }
    }
    void TearDown() override { ASSERT_TRUE(william3_override_simd_level_for_testing(m_before)); }

private:
    SimdLevel m_before = SimdLevel::Portable;
};

TEST_P(PoolLevelTest, MixedJobsFromSeveralSubmitters) {
    auto pool = spawn_william3_pool(3);
    ASSERT_OK(pool);
    constexpr int kSubmitters = 4;
    std::vector<std::vector<base::Bytes>> inputs(kSubmitters);
    std::vector<std::vector<William3Digest>> results(kSubmitters);
    for (int t = 0; t < kSubmitters; ++t) {
        std::mt19937 rng(100 + t);
        for (int i = 0; i < 60; ++i) {
            const size_t length = i % 7 == 3 ? 1025 + rng() % 20000 : rng() % 1025;
            inputs[t].push_back(random_bytes(length, rng));
        }
    }
    std::vector<std::thread> submitters;
    for (int t = 0; t < kSubmitters; ++t) {
        submitters.emplace_back([&, t] {
            std::vector<William3PoolJob> jobs;
            for (const auto& input : inputs[t]) jobs.push_back(william3_pool_submit(**pool, input));
            for (auto& job : jobs) results[t].push_back(william3_pool_join(std::move(job)));
        });
    }
    for (auto& submitter : submitters) submitter.join();
    for (int t = 0; t < kSubmitters; ++t) {
        ASSERT_EQ(results[t].size(), inputs[t].size());
        for (size_t i = 0; i < inputs[t].size(); ++i) {
            EXPECT_EQ(results[t][i], serial_digest(inputs[t][i]))
                << "submitter " << t << " job " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, PoolLevelTest,
                         testing::Values(SimdLevel::Portable, SimdLevel::Sse41, SimdLevel::Avx2),
                         [](const testing::TestParamInfo<SimdLevel>& param) {
                             return std::to_string(static_cast<int>(param.param));
                         });

TEST(William3PoolTest, CountZeroStartsOneNamedWorkerPerHardwareThread) {
    auto pool = spawn_william3_pool(0);
    ASSERT_OK(pool);
    const auto& workers = (*pool)->workers();
    ASSERT_EQ(workers.size(), std::max<size_t>(1, std::thread::hardware_concurrency()));
    for (size_t i = 0; i < workers.size(); ++i) {
        EXPECT_EQ(workers[i].name, "bab-w3-pool-" + std::to_string(i));
        char osName[16] = {};
        ASSERT_EQ(pthread_getname_np(workers[i].thread, osName, sizeof osName), 0);
        EXPECT_EQ(std::string(osName), workers[i].name);
    }
}

TEST(William3PoolTest, DestroyingAPoolFinishesQueuedJobsFirst) {
    std::vector<William3PoolJob> jobs;
    const base::Bytes input(50000, 0x33);
    {
        auto pool = spawn_william3_pool(2);
        ASSERT_OK(pool);
        for (int i = 0; i < 20; ++i) jobs.push_back(william3_pool_submit(**pool, input));
    }
    for (auto& job : jobs) EXPECT_EQ(william3_pool_join(std::move(job)), serial_digest(input));
}

// Short jobs queued as a backlog (the case that wakes workers) and never joined before the pool
// goes: the pool's destructor hashes them all, the digests outlive it.
TEST(William3PoolTest, DestroyingAPoolFinishesAQueuedBacklogOfShortJobs) {
    std::mt19937 rng(7);
    std::vector<base::Bytes> inputs;
    for (int i = 0; i < 200; ++i) inputs.push_back(random_bytes(rng() % 1025, rng));
    std::vector<William3PoolJob> jobs;
    {
        auto pool = spawn_william3_pool(3);
        ASSERT_OK(pool);
        for (const auto& input : inputs) jobs.push_back(william3_pool_submit(**pool, input));
    }
    for (size_t i = 0; i < jobs.size(); ++i) {
        EXPECT_EQ(william3_pool_join(std::move(jobs[i])), serial_digest(inputs[i])) << i;
    }
}

// A job borrows its bytes until it is joined or its handle dies. Each buffer here is its own
// allocation, freed right after its handle is gone, while the workers still run: a worker that
// read a job's bytes after its handle was destroyed would read freed memory (the sanitizer build
// reports it; the digests of the jobs that are joined afterwards show the pool kept working).
TEST(William3PoolTest, DroppedHandlesReleaseTheirBorrowedBytes) {
    auto pool = spawn_william3_pool(2);
    ASSERT_OK(pool);
    std::mt19937 rng(8);
    for (int round = 0; round < 20; ++round) {
        std::vector<std::unique_ptr<base::Bytes>> buffers;
        std::vector<William3PoolJob> jobs;
        for (int i = 0; i < 24; ++i) {
            // Long jobs wake workers at once, short ones pile up behind them.
            const size_t length = i % 3 == 0 ? 20000 + rng() % 50000 : rng() % 1025;
            buffers.push_back(std::make_unique<base::Bytes>(random_bytes(length, rng)));
            jobs.push_back(william3_pool_submit(**pool, *buffers.back()));
        }
        // Every other job is dropped, in reverse order, and its bytes overwritten and freed.
        for (size_t i = jobs.size(); i-- > 0;) {
            if (i % 2 == 1) continue;
            jobs[i] = William3PoolJob();
            EXPECT_FALSE(jobs[i].valid());
            std::fill(buffers[i]->begin(), buffers[i]->end(), uint8_t{0xEE});
            buffers[i].reset();
        }
        for (size_t i = 1; i < jobs.size(); i += 2) {
            EXPECT_EQ(william3_pool_join(std::move(jobs[i])), serial_digest(*buffers[i]))
                << "round " << round << " job " << i;
        }
    }
}

// Stack unwinding between submit and join destroys the handles; the borrowed bytes may go right
// after, and the pool serves the next jobs.
TEST(William3PoolTest, AnExceptionBetweenSubmitAndJoinLeavesThePoolUsable) {
    auto pool = spawn_william3_pool(2);
    ASSERT_OK(pool);
    std::mt19937 rng(9);
    for (int round = 0; round < 10; ++round) {
        auto buffers = std::make_unique<std::vector<base::Bytes>>();
        for (int i = 0; i < 16; ++i) buffers->push_back(random_bytes(i * 4000, rng));
        try {
            std::vector<William3PoolJob> jobs;
            for (const auto& buffer : *buffers)
                jobs.push_back(william3_pool_submit(**pool, buffer));
            throw std::runtime_error("caller failed");
        } catch (const std::runtime_error&) {
        }
        buffers.reset();
    }
    const base::Bytes after = random_bytes(3000, rng);
    EXPECT_EQ(william3_pool_join(william3_pool_submit(**pool, after)), serial_digest(after));
}

// Moving a handle moves the job; assigning over a handle releases the job it held.
TEST(William3PoolTest, HandlesMoveTheirJobs) {
    auto pool = spawn_william3_pool(1);
    ASSERT_OK(pool);
    const base::Bytes a(700, 0x11);
    const base::Bytes b(90000, 0x22);
    William3PoolJob first = william3_pool_submit(**pool, a);
    William3PoolJob moved(std::move(first));
    EXPECT_FALSE(first.valid());  // NOLINT(bugprone-use-after-move): the moved-from state
    ASSERT_TRUE(moved.valid());
    William3PoolJob second = william3_pool_submit(**pool, b);
    second = william3_pool_submit(**pool, a);
    EXPECT_EQ(william3_pool_join(std::move(second)), serial_digest(a));
    EXPECT_EQ(william3_pool_join(std::move(moved)), serial_digest(a));
}

// The in-place digests of a list against the one-by-one reference at every level, around the
// chunk boundary and past it, with runs of short strings broken by long ones.
TEST(DigestEachTest, MatchesEachStringAloneAtEveryLevel) {
    const size_t lengths[] = {0,    1,    63,   64,   65, 1023, 1024, 1025, 2047,
                              2048, 2049, 4096, 7000, 0,  1,    1024, 1024, 1 << 20};
    std::mt19937 rng(10);
    std::vector<base::Bytes> inputs;
    // More short strings than one multi-lane run takes, then the table.
    for (int i = 0; i < 150; ++i) inputs.push_back(random_bytes(rng() % 1025, rng));
    for (size_t length : lengths) inputs.push_back(random_bytes(length, rng));
    std::vector<base::ByteView> views(inputs.begin(), inputs.end());
    for (SimdLevel level : {SimdLevel::Portable, SimdLevel::Sse41, SimdLevel::Avx2}) {
        if (static_cast<int>(level) > static_cast<int>(william3_detect_simd_level())) continue;
        std::vector<William3Digest> out(views.size());
        digest_each(level, views, out.data());
        for (size_t i = 0; i < views.size(); ++i) {
            EXPECT_EQ(out[i], serial_digest(inputs[i]))
                << "level " << static_cast<int>(level) << " input " << i;
        }
    }
}

}  // namespace
}  // namespace tambrel::william3

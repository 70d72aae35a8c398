#include "william3/william3_pool.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <random>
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
            std::vector<std::shared_ptr<DigestSlot>> slots;
            for (const auto& input : inputs[t])
                slots.push_back(william3_pool_submit(**pool, input));
            for (auto& slot : slots) results[t].push_back(william3_pool_join(std::move(slot)));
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
    std::vector<std::shared_ptr<DigestSlot>> slots;
    const base::Bytes input(50000, 0x33);
    {
        auto pool = spawn_william3_pool(2);
        ASSERT_OK(pool);
        for (int i = 0; i < 20; ++i) slots.push_back(william3_pool_submit(**pool, input));
    }
    for (auto& slot : slots) EXPECT_EQ(william3_pool_join(std::move(slot)), serial_digest(input));
}

}  // namespace
}  // namespace tambrel::william3

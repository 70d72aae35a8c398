// The driver of the replay tests: each fuzz target's entry function run once over every seed of
// its corpus, in name order, as libFuzzer runs them first. A seed the target refuses aborts the
// program (the targets' checks stop hard), which fails that target's test; so does a corpus
// folder that is missing or empty.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using EntryFunction = int (*)(const uint8_t*, size_t);
using InitFunction = int (*)(int*, char***);

// Initialisation is optional for a target: a weak reference is null when it defines none.
#define TAMBREL_REPLAY_TARGET(name, corpus)                             \
    extern "C" int tambrel_replay_##name##_one(const uint8_t*, size_t); \
    extern "C" __attribute__((weak)) int tambrel_replay_##name##_init(int*, char***);
#include "replay_targets.inc"
#undef TAMBREL_REPLAY_TARGET

namespace {

struct Target {
    const char* name;
    EntryFunction run;
    InitFunction init;
    const char* corpus;
};

const Target kTargets[] = {
#define TAMBREL_REPLAY_TARGET(name, corpus) \
    {#name, tambrel_replay_##name##_one, tambrel_replay_##name##_init, corpus},
#include "replay_targets.inc"
#undef TAMBREL_REPLAY_TARGET
};

std::vector<std::filesystem::path> seedsIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> out;
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
        if (item.is_regular_file()) out.push_back(item.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string bytesOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FuzzReplay : public testing::TestWithParam<Target> {};

TEST_P(FuzzReplay, EverySeedRunsClean) {
    const Target& target = GetParam();
    if (target.init != nullptr) {
        int argc = 1;
        char name[] = "fuzz_replay";
        char* args[] = {name, nullptr};
        char** argv = args;
        ASSERT_EQ(target.init(&argc, &argv), 0);
    }
    const std::vector<std::filesystem::path> seeds = seedsIn(target.corpus);
    ASSERT_FALSE(seeds.empty()) << "no seeds in " << target.corpus;
    for (const std::filesystem::path& seed : seeds) {
        SCOPED_TRACE(seed.string());
        const std::string bytes = bytesOf(seed);
        EXPECT_EQ(target.run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, testing::ValuesIn(kTargets),
                         [](const testing::TestParamInfo<Target>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace

#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "devmode/synth/catalogue.h"

namespace tambrel::synth {

// The xoshiro128** generator over four 32-bit words. The members of a system made from a seed
// colour come from it, so its draws are fixed on every platform.
class SeededRandom {
public:
    SeededRandom(uint32_t s0, uint32_t s1, uint32_t s2, uint32_t s3) : m_s{s0, s1, s2, s3} {}

    uint32_t next();
    // An integer in [0, bound) without modulo bias (bounds up to 2^32). ArgumentError
    // "max must be > 0" for a bound of 0 or less.
    uint32_t nextInt(int64_t bound);
    // A real in [0, 1) from 53 bits of two draws.
    double nextDouble();

    [[nodiscard]] const std::array<uint32_t, 4>& state() const { return m_s; }

private:
    std::array<uint32_t, 4> m_s;
};

// Derives an independent 32-bit word from a seed word and an ASCII label.
[[nodiscard]] uint32_t hashSeed32(uint32_t seed, std::string_view label);
// A generator whose four words are the label hashes "xoshiro-s0" to "xoshiro-s3" of the word;
// all four zero would stall it, so s0 becomes 1 then.
[[nodiscard]] SeededRandom seedRandomFromWord(uint32_t word);

// Reorders in place: for n from the length down to 2, swaps place n - 1 with nextInt(n).
template <typename T>
void shuffleInPlace(std::vector<T>& items, SeededRandom& random) {
    for (size_t n = items.size(); n >= 2; --n) {
        const uint32_t k = random.nextInt(static_cast<int64_t>(n));
        std::swap(items[n - 1], items[k]);
    }
}

// The texts one theme draws members' words from.
struct ThemeVocabulary {
    std::vector<std::string_view> palette;  // six hex digits each, no "#"
    std::vector<std::string_view> templates;
    std::vector<std::string_view> flavours;
    std::vector<std::string_view> tags;
};
[[nodiscard]] const ThemeVocabulary& themeVocabulary(GenerationTheme theme);

// The seven pronoun texts and the thirteen name suffix slots, in draw order.
[[nodiscard]] const std::vector<std::string_view>& generatedPronouns();
[[nodiscard]] const std::vector<std::string_view>& generatedNameSuffixes();

// Up to 256 member property maps, in member order.
using MemberBatch = std::vector<Json>;

// The members of a system made from one seed colour: the same seed and theme always give the
// same tag list and the same members in the same order. The members come in batches so that a
// caller can hand the event loop a turn between them.
class MemberStreamGenerator {
public:
    static constexpr int kMemberCount = 8192;
    static constexpr int kBatchSize = 256;

    // seed: the 24-bit RGB value of the seed colour (red in bits 16 to 23).
    MemberStreamGenerator(uint32_t seed, GenerationTheme theme, std::string systemNodeId,
                          int memberCount = kMemberCount, int batchSize = kBatchSize);

    [[nodiscard]] uint32_t seed() const { return m_seed; }
    [[nodiscard]] GenerationTheme theme() const { return m_theme; }
    [[nodiscard]] int memberCount() const { return m_count; }

    // 12 to 18 tags of the theme's vocabulary, worked out on first use and fixed after.
    [[nodiscard]] const std::vector<std::string>& systemTags();

    // system node id, "-", the seed in 8 hex digits, "-", the index in (at least) 4 hex digits.
    [[nodiscard]] std::string memberIdFor(int index) const;

    // One member, drawing from `random` in a fixed order.
    [[nodiscard]] Json memberAt(int index, SeededRandom& random, const RarityPools& pools,
                                const std::vector<std::string>& allNames,
                                const std::vector<std::string>& tags) const;

    // A single-use pass over the members, batch by batch.
    class Stream {
    public:
        // The next batch (never empty), or none once every member was given or after cancel.
        std::optional<MemberBatch> next();
        void cancel() { m_cancelled = true; }
        [[nodiscard]] bool done() const { return m_cancelled || m_start >= m_owner->m_count; }

    private:
        friend class MemberStreamGenerator;
        explicit Stream(MemberStreamGenerator& owner);

        MemberStreamGenerator* m_owner;
        SeededRandom m_random;
        RarityPools m_pools;
        std::vector<std::string> m_all;
        std::vector<std::string> m_tags;
        int m_start = 0;
        bool m_cancelled = false;
    };
    // The generator must outlive the stream.
    [[nodiscard]] Stream streamMemberBatches();

private:
    uint32_t m_seed;
    GenerationTheme m_theme;
    std::string m_systemNodeId;
    int m_count;
    int m_batch;
    std::optional<std::vector<std::string>> m_tags;
};

}  // namespace tambrel::synth

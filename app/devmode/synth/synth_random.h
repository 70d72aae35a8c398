#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace tambrel::synth {

// One seeded random stream: a 64-bit multiply-with-carry state. Every draw of a generator goes
// through the operations below, so the same seed gives the same draws on every platform.
class SynthStream {
public:
    static constexpr uint64_t kMultiplier = 0xFFFFDA61ull;

    // The state is mixed from the 32-bit seed; every seed has its own fixed sequence.
    explicit SynthStream(uint32_t seed);
    // A stream at a given state.
    [[nodiscard]] static SynthStream atState(uint64_t state) {
        SynthStream stream(0);
        stream.m_state = state;
        return stream;
    }

    // Steps once; the new low word.
    uint32_t step();
    // An integer in [0, bound). Throws ArgumentError for a bound below 1 or above 2^32.
    uint32_t nextInt(uint64_t bound);
    // A real in [0, 1) from 53 random bits.
    double nextDouble();

    [[nodiscard]] uint64_t state() const { return m_state; }

private:
    uint64_t m_state;
};

// The places, in draw order, of up to `count` items drawn without replacement from a list of
// `size`: each draw takes nextInt of what is left, and later items move down one place. Only the
// drawn places are kept, so a draw from a long list costs nothing per item of the list.
std::vector<size_t> drawPlacesWithoutReplacement(SynthStream& stream, size_t size, size_t count);

// Shuffles in place, from the last place down to the second.
template <typename T>
void shuffleInPlace(SynthStream& stream, std::vector<T>& items) {
    for (size_t k = items.size(); k >= 2; --k) {
        const uint32_t j = stream.nextInt(k);
        std::swap(items[k - 1], items[j]);
    }
}

// One item of a non-empty list.
template <typename T>
const T& pickOne(SynthStream& stream, const std::vector<T>& items) {
    return items[stream.nextInt(items.size())];
}

// The 32-bit seed of the stream named `key`: FNV-1a of the key's bytes, started from the seed.
[[nodiscard]] uint32_t streamSeed(uint32_t seed, std::string_view key);
// 32-bit FNV-1a over the UTF-16 code units of a UTF-8 text.
[[nodiscard]] uint32_t synthHash(std::string_view text);
// synthHash in eight lower-case hex digits.
[[nodiscard]] std::string hashHex8(std::string_view text);

// One part of a generated id: a text or an integer (written in decimal).
struct IdPart {
    IdPart(std::string_view t) : text(t) {}
    IdPart(const std::string& t) : text(t) {}
    IdPart(const char* t) : text(t) {}
    IdPart(int64_t n) : text(std::to_string(n)) {}
    IdPart(int n) : text(std::to_string(n)) {}
    IdPart(size_t n) : text(std::to_string(n)) {}
    std::string text;
};
// prefix + "_" + hashHex8 of the parts joined with "|".
[[nodiscard]] std::string synthId(std::string_view prefix, std::initializer_list<IdPart> parts);
// "touhou:" + hex of synthHash(name + "|" + colour), unpadded.
[[nodiscard]] std::string synthAvatarToken(std::string_view name, std::string_view colour);

// A PluralKit UUID of 16 random bytes: 32 hex digits, cut 8-4-4-4-12 with dashes when asked.
[[nodiscard]] std::string randomPkUuid(SynthStream& members, bool dashed);
// A PluralKit short id of 5 (a quarter of the time) or 6 letters and digits.
[[nodiscard]] std::string randomPkShortId(SynthStream& members);

// The labels from the root to the member's first tag, joined with " / " (at most 8, the lowest
// ones kept); empty without tag ids.
[[nodiscard]] std::string tagPath(const Json& tagIds, const Json& tags);

// Where the forge page's picture puts a member: x, y and tint in [0, 1].
struct SynthProgressDot {
    double x = 0;
    double y = 0;
    double tint = 0;
    bool operator==(const SynthProgressDot&) const = default;
};
[[nodiscard]] SynthProgressDot memberProgressDot(const Json& member, size_t index);

}  // namespace tambrel::synth

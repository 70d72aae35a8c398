/*
 * Builds ids, paths, entries and areas, from fixed input through the free functions or at random
 * through RandomWillow. The path and entry builders unwrap create() with value(), so they are for
 * input it accepts. RandomWillow draws everything from one seeded generator, so each draw moves
 * the state later calls see, and a seed repeats its values only when the calls come in the same
 * order. Its larger values are put together from smaller ones: component() feeds path(), which
 * feeds entry() and area_inside().
 */
#pragma once

// Shared helpers of the willow tests and fuzz targets (not part of the library's interface).

#include <sodium.h>

#include <cstdint>
#include <initializer_list>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "willow/ranges.h"
#include "willow/willow_entry.h"
#include "willow/willow_path.h"
#include "willow/willow_types.h"

namespace tambrel::willow::testing {

// The Ed25519 public key of a 32-byte seed: the id a namespace or subspace seed stands for.
inline Id32 public_key_for_seed(base::ByteView seed) {
    // sodium_init() gives 1 when the library is already set up, so only a negative result is a
    // failure and repeated calls are fine.
    if (seed.size() != crypto_sign_SEEDBYTES || sodium_init() < 0) {
        throw std::invalid_argument("a key seed has 32 bytes");
    }
    Id32 publicKey{};
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(publicKey.data(), secretKey, seed.data());
    // The key pair call always writes the secret half too; sodium_memzero wipes it, as the
    // compiler may drop a plain memset of a dying array.
    sodium_memzero(secretKey, sizeof secretKey);
    return publicKey;
}

inline Id32 id_of(uint8_t fill) {
    Id32 id{};
    id.fill(fill);
    return id;
}

// 31 zero bytes and then `last`.
inline Id32 id_ending(uint8_t last) {
    Id32 id{};
    id[31] = last;
    return id;
}

// Requires: well-formed UTF-8 components (a literal in a test).
inline WillowPath path_of(std::initializer_list<std::string> components) {
    return WillowPath::create(std::vector<std::string>(components)).value();
}

inline base::Bytes hex(std::string_view text) {
    base::Bytes out;
    std::string digits;
    for (char c : text) {
        // Spaces only group the digits: "0a ff" becomes "0aff".
        if (c != ' ') digits.push_back(c);
    }
    (void)base::from_hex(digits, out);
    return out;
}

inline base::Bytes concat(std::initializer_list<base::ByteView> parts) {
    base::Bytes out;
    for (auto part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

inline WillowEntry entry_of(const Id32& ns, const Id32& ss, WillowPath path, int64_t timestamp,
                            int64_t length, const Id32& digest) {
    return WillowEntry::create(ns, ss, std::move(path), timestamp, length, PayloadDigest(digest))
        .value();
}

// Random values for the round-trip properties: components of every length class, empty ones,
// and non-ASCII text (two-, three- and four-byte sequences, U+FFFF).
class RandomWillow {
public:
    explicit RandomWillow(uint32_t seed) : m_rng(seed) {}

    // Uniform over 0 to n - 1. For n = 0 the bound wraps, so the draw covers all 64-bit values.
    uint64_t below(uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(m_rng); }
    int64_t any_int64() {
        return static_cast<int64_t>(std::uniform_int_distribution<uint64_t>()(m_rng));
    }

    Id32 id() {
        Id32 out{};
        for (auto& b : out) b = static_cast<uint8_t>(below(256));
        return out;
    }
    Signature64 signature() {
        Signature64 out{};
        for (auto& b : out) b = static_cast<uint8_t>(below(256));
        return out;
    }

    std::string component() {
        static const std::vector<std::string> fragments = {
            "a", "z", "0", "/", ".", " ", "\xC3\xA9", "\xE6\xBC\xA2", "\xF0\x9F\x98\x80",
            "\xEF\xBF\xBF", std::string(1, '\0'), "graph", "n"};
        std::string out;
        uint64_t kind = below(10);
        // One kind in ten is empty, seven have 0 to 5 fragments and two have 200 to 599. The
        // longest fragment has 5 bytes, so a component has at most 2995, within
        // kMaxPathComponentLength. Whole fragments keep the text well-formed, which path() relies
        // on.
        size_t n = kind == 0 ? 0 : (kind < 8 ? below(6) : 200 + below(400));
        for (size_t i = 0; i < n; ++i) out += fragments[below(fragments.size())];
        return out;
    }

    WillowPath path(size_t maxComponents = 6) {
        std::vector<std::string> components;
        size_t n = below(maxComponents + 1);
        for (size_t i = 0; i < n; ++i) components.push_back(component());
        return WillowPath::create(std::move(components)).value();
    }

    WillowEntry entry() {
        int64_t length = static_cast<int64_t>(below(3) == 0 ? below(300) : below(1ull << 62));
        return entry_of(id(), id(), path(), any_int64(), length, id());
    }

    // An area inside `outer`, with the time range narrowed at random.
    AreaBounds area_inside(const AreaBounds& outer) {
        AreaBounds inner = outer;
        if (!outer.subspace && below(2) == 0) inner.subspace = id();
        WillowPath extra = path(3);
        inner.path = outer.path.concat(extra);
        // Unsigned subtraction holds even a span too wide for int64_t. For an outer range of 10 to
        // 20 the span is 10; an offset of 4 gives start 14, then rest 6 and an end from 14 to 20.
        uint64_t span = outer.end ? static_cast<uint64_t>(*outer.end) - static_cast<uint64_t>(outer.start)
                                  : (1ull << 56);
        uint64_t offset = span == 0 ? 0 : below(span + 1);
        inner.start = static_cast<int64_t>(static_cast<uint64_t>(outer.start) + offset);
        // Only an open outer range can leave the inner one open; a closed one always bounds it.
        if (below(3) == 0 && !outer.end) {
            inner.end.reset();
        } else {
            uint64_t rest = outer.end ? static_cast<uint64_t>(*outer.end) -
                                            static_cast<uint64_t>(inner.start)
                                      : (1ull << 56);
            inner.end = static_cast<int64_t>(static_cast<uint64_t>(inner.start) +
                                             (rest == 0 ? 0 : below(rest + 1)));
        }
        return inner;
    }

    AreaBounds area() {
        AreaBounds outer = AreaBounds::full();
        // A start below 2^40 leaves room for the two steps of up to 2^56 that area_inside() adds
        // to an open range.
        outer.start = static_cast<int64_t>(below(1ull << 40));
        return area_inside(outer);
    }

private:
    std::mt19937_64 m_rng;
};

}  // namespace tambrel::willow::testing

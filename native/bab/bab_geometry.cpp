#include "bab/bab_geometry.h"

#include <bit>

#include "bab/bab_panic.h"

namespace tambrel::bab {

namespace {

constexpr uint64_t kTopBit = uint64_t{1} << 63;

// The smallest power of two >= d, for 2 <= d <= 2^63.
uint64_t next_power_of_two(uint64_t d) { return std::bit_ceil(d); }

// Nodes of the left subtree of a subtree of d chunks (0 when d < 2).
uint64_t left_nodes(uint64_t d) { return d < 2 ? 0 : next_power_of_two(d) - 1; }
// Chunks of the left subtree of a subtree of d chunks (0 when d < 2).
uint64_t left_chunks(uint64_t d) { return d < 2 ? 0 : next_power_of_two(d) / 2; }

}  // namespace

uint8_t level_count(uint64_t n) {
    if (n < 2) return 1;
    if (n > kTopBit) bab_panic("argument of integer logarithm must be positive");
    return static_cast<uint8_t>(std::countr_zero(next_power_of_two(n)) + 1);
}

uint8_t node_depth(uint64_t a, uint64_t n) {
    uint64_t d = n;
    uint8_t k = 0;
    // A node outside the tree reaches d < 2 with a != 0; its answer is meaningless, but the walk
    // must still end.
    while (a != 0 && d >= 2) {
        const uint64_t f = left_nodes(d);
        if (a <= f) {
            a -= 1;
            d = left_chunks(d);
        } else {
            a -= f + 1;
            d -= left_chunks(d);
        }
        ++k;
    }
    return k;
}

uint8_t node_height(uint64_t a, uint64_t n) {
    uint64_t d = n;
    uint8_t k = 0;
    while (d >= 2) {
        const uint64_t f = left_nodes(d);
        if (a == 0) {
            ++k;
            d = left_chunks(d);
        } else if (a <= f) {
            a -= 1;
            d = left_chunks(d);
        } else {
            a -= f + 1;
            d -= left_chunks(d);
        }
    }
    return k;
}

uint64_t node_of_chunk(uint64_t chunk_index, uint64_t chunk_count) {
    if (chunk_index >= chunk_count) bab_panic("assertion failed: chunk_index < chunk_count");
    uint64_t v = 0;
    uint64_t d = chunk_count;
    uint64_t i = chunk_index;
    while (d != 1) {
        const uint64_t p = next_power_of_two(d);
        const uint64_t l = p / 2;
        if (i < l) {
            v += 1;
            d = l;
        } else {
            v += p;
            i -= l;
            d -= l;
        }
    }
    return v;
}

uint64_t node_first_chunk(uint64_t node_number, uint64_t chunk_count) {
    if (chunk_count == 0 ? node_number != 0 : node_number > 2 * chunk_count - 2) {
        bab_panic("node_number greater than possible for the given chunk_count");
    }
    uint64_t a = node_number;
    uint64_t first = 0;
    uint64_t d = chunk_count;
    while (a != 0) {
        const uint64_t f = left_nodes(d);
        if (a <= f) {
            a -= 1;
            d = left_chunks(d);
        } else {
            a -= f + 1;
            first += left_chunks(d);
            d -= left_chunks(d);
        }
    }
    return first;
}

uint8_t descent_steps(uint64_t a, uint64_t b, uint64_t n) {
    uint64_t d = n;
    uint8_t k = 0;
    // b is carried as a position relative to the current subtree's root; for a leaf before a it
    // wraps around, which only makes it fail the next left-subtree test, as it should.
    while (a != 0 && d >= 2) {
        const uint64_t f = left_nodes(d);
        if (a <= f) {
            if (b < 1 || b > f) return static_cast<uint8_t>(k + 1);
            a -= 1;
            b -= 1;
            d = left_chunks(d);
        } else {
            a -= f + 1;
            b -= f + 1;
            d -= left_chunks(d);
        }
        ++k;
    }
    return k;
}

uint64_t stream_length_from(uint64_t d, uint64_t s) {
    // Only one half can need recursion: when s lies in the left half the right half is whole,
    // else the left half is empty. So this is a loop over one path.
    uint64_t total = 0;
    while (true) {
        if (s >= d) return total;
        if (s == 0) return total + 1088 * d - 64;
        const uint64_t half = d / 2;
        total += 64;
        if (s < half) {
            total += 1088 * half - 64;  // the right half from its start
        } else {
            s -= half;
        }
        d = half;
    }
}

uint64_t node_offset(uint64_t a, uint64_t n, uint64_t start_offset) {
    uint64_t pos = 0;
    uint64_t d = n;
    uint64_t s = start_offset;
    while (a != 0 && s < d && d >= 2) {
        const uint64_t f = left_nodes(d);
        if (a <= f) {
            pos += 64;
            a -= 1;
            d = left_chunks(d);
        } else {
            const uint64_t l = left_chunks(d);
            pos += 64 + stream_length_from(l, s);
            a -= f + 1;
            s = s > l ? s - l : 0;
            d -= l;
        }
    }
    return pos;
}

uint64_t chunk_offset(uint64_t chunk_index, uint64_t n, uint64_t start_offset) {
    uint64_t pos = 0;
    uint64_t d = n;
    uint64_t i = chunk_index;
    uint64_t s = start_offset;
    while (i >= s && d > 1) {
        const uint64_t l = left_chunks(d);
        if (i < l) {
            pos += 64;
            d = l;
        } else {
            pos += 64 + stream_length_from(l, s);
            i -= l;
            d -= l;
            s = s > l ? s - l : 0;
        }
    }
    return pos;
}

uint64_t subtree_byte_length(uint64_t node_number, uint64_t length) {
    if (node_number == 0 || length <= kChunkSize) return length;
    uint64_t len = length;
    uint64_t m = node_number;
    while (true) {
        const uint64_t k = chunk_count_for_length(len);
        const uint64_t p = k < 2 ? 1 : next_power_of_two(k);
        const uint64_t leftBytes = k < 2 ? 0 : p / 2 * kChunkSize;
        const uint64_t leftNodeCount = k < 2 ? 0 : p - 1;
        if (m > leftNodeCount) {
            len -= leftBytes;
            m -= leftNodeCount + 1;
        } else {
            len = leftBytes;
            m -= 1;
        }
        if (m == 0 || len <= kChunkSize) return len;
    }
}

uint8_t frontier_skip_depth(uint64_t chunk_count, uint64_t a, uint64_t b) {
    uint8_t depth = 1;
    uint64_t m = chunk_count;
    while (m >= 2) {
        const uint64_t left = left_chunks(m);
        if (b >= left) {
            if (a < left) return depth;
            a -= left;
            b -= left;
            m -= left;
        } else {
            m = left;
        }
        ++depth;
    }
    return depth;
}

}  // namespace tambrel::bab

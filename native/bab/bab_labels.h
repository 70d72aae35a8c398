#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// The label functions of a Bab store: how a chunk's label and an inner node's label are
// computed. A store's hash scheme is a pair of them with an optional 32-byte key each.

namespace tambrel::bab {

using Label = std::array<uint8_t, 32>;

// One chunk whose label is wanted (bytes borrowed for the call; 0 to 1024 of them).
struct ChunkToLabel {
    const uint8_t* bytes = nullptr;
    size_t length = 0;
};

// One inner node whose label is wanted: its label pair (64 bytes, borrowed for the call), the
// string bytes below it and whether it is the root.
struct PairToLabel {
    const uint8_t* pair = nullptr;
    uint64_t byte_count = 0;
    bool root = false;
};

struct HashScheme {
    // Label of one chunk; `root` is set when the chunk is the whole string.
    void (*chunk_label)(const uint8_t* bytes, size_t length, bool root, const Label* key,
                        Label& out) = nullptr;
    // Label of an inner node from its children's labels and the string bytes below it; `root`
    // is set for node 0.
    void (*inner_label)(const Label& left, const Label& right, uint64_t byte_count, bool root,
                        const Label* key, Label& out) = nullptr;
    // Labels of several chunks none of which is the whole string, as chunk_label would give
    // them one by one; may be null. Lets a scheme hash chunks side by side.
    void (*chunk_labels)(const ChunkToLabel* chunks, size_t count, const Label* key,
                         Label* out) = nullptr;
    // Labels of several inner nodes, as inner_label would give them one by one; may be null.
    void (*inner_labels)(const PairToLabel* pairs, size_t count, const Label* key,
                         Label* out) = nullptr;
    std::optional<Label> chunk_key;
    std::optional<Label> inner_key;
};

// WILLIAM3: a chunk label is william3_hash_chunk with counter 0, flags 16 with a key (else 0
// and the starting constant), start flags 1, end flags 2 (10 at the root); an inner label is
// william3_compress of the key words (or the starting constant) over left ‖ right, block length
// 64, the byte count as counter, flags 4 (12 at the root), never the keyed flag.
void bab_chunk_label(const uint8_t* bytes, size_t length, bool root, const Label* key, Label& out);
void bab_inner_label(const Label& left, const Label& right, uint64_t byte_count, bool root,
                     const Label* key, Label& out);

// The WILLIAM3 scheme with both keys absent, as every store of this system uses.
[[nodiscard]] HashScheme william3_scheme();

// Overwrites a label that is about to be released.
inline void wipe_label(Label& label) {
    label.fill(0);
    __asm__ __volatile__("" : : "r"(label.data()) : "memory");
}

// Overwrites bytes that are about to be released (verified chunks are payload bytes).
inline void wipe_bytes(std::span<uint8_t> bytes) {
    if (bytes.empty()) return;
    std::fill(bytes.begin(), bytes.end(), uint8_t{0});
    __asm__ __volatile__("" : : "r"(bytes.data()) : "memory");
}

}  // namespace tambrel::bab

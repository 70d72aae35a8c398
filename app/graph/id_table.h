#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace tambrel::graph::detail {

// An open-addressing index from text keys to positions in the caller's own array, which holds
// the keys. A store of a large system looks ids up for every record it writes or merges; a
// node-based hash map costs several cache misses per lookup there, this one about one.
//
// Entries are never removed (the store never forgets a record); clear() empties it.
class IdTable {
public:
    static constexpr uint32_t kNone = UINT32_MAX;

    [[nodiscard]] static uint64_t hashOf(std::string_view key) {
        return std::hash<std::string_view>()(key);
    }

    // The position stored for key, or kNone. keyAt(position) gives the key kept there.
    template <typename KeyAt>
    [[nodiscard]] uint32_t find(std::string_view key, uint64_t hash, const KeyAt& keyAt) const {
        if (m_slots.empty()) return kNone;
        const size_t mask = m_slots.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = m_slots[i];
            if (slot.index == kNone) return kNone;
            if (slot.hash == hash && keyAt(slot.index) == key) return slot.index;
        }
    }

    // Asks the memory for the slot a lookup of this hash starts at, ahead of the lookup. The
    // address is worked out as a number, without a test: GCC drops a prefetch that stands
    // under a branch. For an empty table it is an arbitrary address, which a prefetch may name
    // (it never faults).
    void prefetch(uint64_t hash) const {
        const auto base = reinterpret_cast<uintptr_t>(m_slots.data());
        const uint64_t slot = hash & (m_slots.size() - 1);
        __builtin_prefetch(reinterpret_cast<const void*>(base + slot * sizeof(Slot)));
    }

    // Requires: the key is not in the table.
    void insert(uint64_t hash, uint32_t index) {
        if ((m_count + 1) * 10 > m_slots.size() * 7) grow((m_count + 1) * 2);
        place(hash, index);
        ++m_count;
    }

    void reserve(size_t count) {
        if (count * 10 > m_slots.size() * 7) grow(count * 2);
    }

    void clear() {
        m_slots.clear();
        m_count = 0;
    }

    [[nodiscard]] size_t size() const { return m_count; }

private:
    struct Slot {
        uint64_t hash = 0;
        uint32_t index = kNone;
    };

    void place(uint64_t hash, uint32_t index) {
        const size_t mask = m_slots.size() - 1;
        size_t i = hash & mask;
        while (m_slots[i].index != kNone) i = (i + 1) & mask;
        m_slots[i] = Slot{hash, index};
    }

    void grow(size_t atLeast) {
        size_t capacity = 16;
        while (capacity < atLeast) capacity *= 2;
        if (capacity <= m_slots.size()) return;
        std::vector<Slot> old = std::move(m_slots);
        m_slots.assign(capacity, Slot{});
        for (const Slot& slot : old) {
            if (slot.index != kNone) place(slot.hash, slot.index);
        }
    }

    std::vector<Slot> m_slots;
    size_t m_count = 0;
};

}  // namespace tambrel::graph::detail

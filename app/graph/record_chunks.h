#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tambrel::graph::detail {

inline constexpr size_t kRecordChunkShift = 10;
inline constexpr size_t kRecordChunkSize = size_t{1} << kRecordChunkShift;  // 1024 slots
inline constexpr size_t kRecordChunkMask = kRecordChunkSize - 1;

// One run of up to kRecordChunkSize consecutive slots. A chunk that more than one owner holds is
// never changed again, so any thread may read it; the owner that wants to write clones it first.
//
// A chunk also caches a sum over its slots that readers ask for (sum()), and each slot's part of
// it: after a write, only the parts of the slots written since are computed again. The cache is
// the one thing that changes in a shared chunk; a lock keeps it consistent.
template <typename T>
struct RecordChunk {
    static constexpr int64_t kNoEstimate = -1;

    RecordChunk() { items.reserve(kRecordChunkSize); }
    // A clone keeps the parts the original knows; its sum starts unknown.
    RecordChunk(const RecordChunk& other) {
        items.reserve(kRecordChunkSize);
        items.insert(items.end(), other.items.begin(), other.items.end());
        const std::lock_guard<std::mutex> lock(other.m_lock);
        m_parts = other.m_parts;
    }
    RecordChunk& operator=(const RecordChunk&) = delete;

    // The sum of part(slot) over the slots, from the kept parts where known. Requires: part
    // gives values >= 0 and the same value for the same slot every time.
    template <typename Part>
    [[nodiscard]] int64_t sum(const Part& part) const {
        int64_t total = estimate.load(std::memory_order_acquire);
        if (total != kNoEstimate) return total;
        const std::lock_guard<std::mutex> lock(m_lock);
        total = estimate.load(std::memory_order_relaxed);
        if (total != kNoEstimate) return total;
        m_parts.resize(items.size(), kNoEstimate);
        total = 0;
        for (size_t i = 0; i < items.size(); ++i) {
            if (m_parts[i] == kNoEstimate) m_parts[i] = part(items[i]);
            total += m_parts[i];
        }
        estimate.store(total, std::memory_order_release);
        return total;
    }

    // Forgets the sum, and the part of slot i when i names one. Requires: nobody else holds the
    // chunk.
    void forget(size_t i) {
        estimate.store(kNoEstimate, std::memory_order_relaxed);
        if (i < m_parts.size()) m_parts[i] = kNoEstimate;
    }

    std::vector<T> items;
    // The cached sum, kNoEstimate while unknown.
    mutable std::atomic<int64_t> estimate{kNoEstimate};

private:
    mutable std::mutex m_lock;
    mutable std::vector<int64_t> m_parts;  // per slot; kNoEstimate where unknown
};

// A vector of slots kept in chunks shared copy-on-write: copying it copies one pointer per chunk
// and the copies share every chunk until one of them writes to it. Reads go through
// operator[] and const iteration; writes through mut(), push_back() and clear().
//
// Not thread-safe itself (one owner thread writes), but the chunks it hands out through chunks()
// may be read from any thread while the owner goes on writing: a write never touches a chunk
// that anyone else holds.
template <typename T>
class ChunkedVec {
public:
    using Chunk = RecordChunk<T>;
    using value_type = T;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = const T&;

        const_iterator() = default;
        const_iterator(const std::shared_ptr<Chunk>* chunk, size_t offset)
            : m_chunk(chunk), m_offset(offset) {}
        reference operator*() const { return (*m_chunk)->items[m_offset]; }
        pointer operator->() const { return &(*m_chunk)->items[m_offset]; }
        const_iterator& operator++() {
            if (++m_offset == kRecordChunkSize) {
                ++m_chunk;
                m_offset = 0;
            }
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator old = *this;
            ++*this;
            return old;
        }
        bool operator==(const const_iterator& other) const {
            return m_chunk == other.m_chunk && m_offset == other.m_offset;
        }
        bool operator!=(const const_iterator& other) const { return !(*this == other); }

    private:
        const std::shared_ptr<Chunk>* m_chunk = nullptr;
        size_t m_offset = 0;
    };

    [[nodiscard]] size_t size() const { return m_size; }
    [[nodiscard]] bool empty() const { return m_size == 0; }

    const T& operator[](size_t i) const {
        return m_chunks[i >> kRecordChunkShift]->items[i & kRecordChunkMask];
    }

    // The slot for writing; clones its chunk first when another owner shares it.
    T& mut(size_t i) {
        Chunk& chunk = own(i >> kRecordChunkShift);
        chunk.forget(i & kRecordChunkMask);
        return chunk.items[i & kRecordChunkMask];
    }

    // The slot for a write that leaves what the slot adds to its chunk's sum as it is (the same
    // record held another way); clones its chunk first when another owner shares it.
    T& mutKeepingPart(size_t i) { return own(i >> kRecordChunkShift).items[i & kRecordChunkMask]; }

    void push_back(T value) {
        if ((m_size & kRecordChunkMask) == 0) {
            m_chunks.push_back(std::make_shared<Chunk>());
        }
        own(m_chunks.size() - 1).items.push_back(std::move(value));
        ++m_size;
    }

    // Makes room in the chunk list for this many slots (the chunks themselves come full-sized).
    void reserve(size_t count) {
        m_chunks.reserve((count + kRecordChunkSize - 1) >> kRecordChunkShift);
    }

    void clear() {
        m_chunks.clear();
        m_size = 0;
    }

    // The chunks that hold `count` slots.
    [[nodiscard]] static size_t chunksFor(size_t count) {
        return (count + kRecordChunkSize - 1) >> kRecordChunkShift;
    }

    // Filling an empty vector chunk by chunk, the chunks on any threads: startFill(count) makes
    // it `count` slots long, then fillChunk(c, make) must run once for every chunk c below
    // chunksFor(count), giving slot i the value make(i). Nothing else may read or write the
    // vector until every chunk is filled. Requires: empty().
    void startFill(size_t count) {
        m_chunks.resize(chunksFor(count));
        m_size = count;
    }
    template <typename Make>
    void fillChunk(size_t c, const Make& make) {
        auto chunk = std::make_shared<Chunk>();
        const size_t begin = c << kRecordChunkShift;
        const size_t end = std::min(m_size, begin + kRecordChunkSize);
        for (size_t i = begin; i < end; ++i) chunk->items.push_back(make(i));
        m_chunks[c] = std::move(chunk);
    }

    [[nodiscard]] const_iterator begin() const { return {m_chunks.data(), 0}; }
    [[nodiscard]] const_iterator end() const {
        // The position after the last slot: the start of the chunk after a full last chunk.
        const size_t full = m_size >> kRecordChunkShift;
        return {m_chunks.data() + full, m_size & kRecordChunkMask};
    }

    [[nodiscard]] const std::vector<std::shared_ptr<Chunk>>& chunks() const { return m_chunks; }

private:
    Chunk& own(size_t c) {
        std::shared_ptr<Chunk>& chunk = m_chunks[c];
        if (chunk.use_count() != 1) {
            chunk = std::make_shared<Chunk>(*chunk);
        } else {
            // The last other owner let go on another thread: its reads happen before our write.
            std::atomic_thread_fence(std::memory_order_acquire);
            chunk->forget(kRecordChunkSize);
        }
        return *chunk;
    }

    std::vector<std::shared_ptr<Chunk>> m_chunks;
    size_t m_size = 0;
};

}  // namespace tambrel::graph::detail

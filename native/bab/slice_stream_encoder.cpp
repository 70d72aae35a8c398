#include "bab/slice_stream_encoder.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bab/bab_geometry.h"
#include "bab/bab_panic.h"
#include "bab/huge_pages.h"

namespace tambrel::bab {

namespace {

constexpr uint64_t kMaxAbsoluteStart = (uint64_t{1} << 54) - 2;

// Chunk labels computed a batch at a time, so a scheme that can hash chunks side by side does.
class ChunkLabelCache {
public:
    ChunkLabelCache(const HashScheme& scheme, base::ByteView payload, uint64_t chunkCount)
        : m_scheme(scheme), m_payload(payload), m_chunkCount(chunkCount) {}
    ~ChunkLabelCache() {
        for (auto& label : m_labels) wipe_label(label);
    }

    const Label& label(uint64_t chunk) {
        if (chunk < m_base || chunk >= m_base + m_labels.size()) fill(chunk);
        return m_labels[chunk - m_base];
    }

private:
    static constexpr uint64_t kBatch = 64;

    void fill(uint64_t chunk) {
        const uint64_t n = std::min(kBatch, m_chunkCount - chunk);
        m_base = chunk;
        m_labels.assign(n, Label{});
        const Label* key = m_scheme.chunk_key ? &*m_scheme.chunk_key : nullptr;
        const bool root = m_chunkCount == 1;
        if (m_scheme.chunk_labels && !root) {
            ChunkToLabel inputs[kBatch];
            for (uint64_t i = 0; i < n; ++i) inputs[i] = chunk_bytes(chunk + i);
            m_scheme.chunk_labels(inputs, n, key, m_labels.data());
            return;
        }
        for (uint64_t i = 0; i < n; ++i) {
            const ChunkToLabel c = chunk_bytes(chunk + i);
            m_scheme.chunk_label(c.bytes, c.length, root, key, m_labels[i]);
        }
    }

    ChunkToLabel chunk_bytes(uint64_t chunk) const {
        const uint64_t offset = chunk * kChunkSize;
        return {m_payload.data() + offset,
                static_cast<size_t>(chunk_length(chunk, m_chunkCount, m_payload.size()))};
    }

    const HashScheme& m_scheme;
    base::ByteView m_payload;
    uint64_t m_chunkCount;
    uint64_t m_base = 0;
    std::vector<Label> m_labels;
};

struct PendingNode {
    uint64_t node = 0;
    bool hasLeft = false;
    Label left{};
};

// The labels of every node of a string's tree, level by level: level 0 holds the chunk labels,
// level k + 1 the labels of the pairs of level k, an odd last label carried up unchanged. That
// is the tree's own shape (each left subtree complete), so the label of the node of height h
// whose subtree starts at chunk f is level h's entry f / 2^h, and the right child of a node of
// height h is level h - 1's entry beside its left child's, whatever the right child's own
// height.
//
// Filled chunk run by chunk run, in order: each run's chunk labels are hashed side by side, then
// every label above them whose two children are known. Chaining values: overwritten with zeros
// when released.
class TreeLabels {
public:
    TreeLabels(const HashScheme& scheme, base::ByteView payload, uint64_t chunkCount)
        : m_scheme(scheme),
          m_payload(payload),
          m_chunkCount(chunkCount),
          m_chunkKey(scheme.chunk_key ? &*scheme.chunk_key : nullptr),
          m_innerKey(scheme.inner_key ? &*scheme.inner_key : nullptr) {
        uint64_t total = 0;
        for (uint64_t m = chunkCount;; m = (m + 1) / 2) {
            m_starts.push_back(total);
            m_counts.push_back(m);
            total += m;
            if (m == 1) break;
        }
        m_ready.assign(m_counts.size(), 0);
        m_labels.resize(static_cast<size_t>(total));
    }

    ~TreeLabels() {
        for (auto& label : m_labels) wipe_label(label);
    }
    TreeLabels(const TreeLabels&) = delete;
    TreeLabels& operator=(const TreeLabels&) = delete;

    // Hashes the next run of up to kRun chunks and the labels it completes above.
    // Requires: chunks_done() < the chunk count.
    void hash_next_run() {
        const uint64_t first = m_ready[0];
        const uint64_t n = std::min(kRun, m_chunkCount - first);
        Label* out = m_labels.data() + first;
        if (m_chunkCount == 1) {
            m_scheme.chunk_label(m_payload.data(), m_payload.size(), true, m_chunkKey, out[0]);
            m_ready[0] = 1;
            return;
        }
        ChunkToLabel inputs[kRun];
        for (uint64_t i = 0; i < n; ++i) {
            const uint64_t chunk = first + i;
            inputs[i] = {m_payload.data() + chunk * kChunkSize,
                         static_cast<size_t>(chunk_length(chunk, m_chunkCount, m_payload.size()))};
        }
        if (m_scheme.chunk_labels) {
            m_scheme.chunk_labels(inputs, n, m_chunkKey, out);
        } else {
            for (uint64_t i = 0; i < n; ++i) {
                m_scheme.chunk_label(inputs[i].bytes, inputs[i].length, false, m_chunkKey, out[i]);
            }
        }
        m_ready[0] += n;
        for (size_t k = 1; k < m_counts.size(); ++k) complete_level(k);
    }

    [[nodiscard]] uint64_t chunks_done() const { return m_ready[0]; }

    // The label of the node of height `height` whose subtree starts at chunk `first`, or null
    // while it is not known yet.
    [[nodiscard]] const Label* find(uint8_t height, uint64_t first) const {
        const uint64_t index = first >> height;
        if (index >= m_ready[height]) return nullptr;
        return &m_labels[static_cast<size_t>(m_starts[height] + index)];
    }

    static constexpr uint64_t kRun = 64;

private:
    // Every label of level k whose children at level k - 1 are known.
    void complete_level(size_t k) {
        const Label* below = m_labels.data() + m_starts[k - 1];
        Label* here = m_labels.data() + m_starts[k];
        const uint64_t belowCount = m_counts[k - 1];
        const uint64_t belowReady = m_ready[k - 1];
        const uint64_t pairsReady = belowReady / 2;
        const bool root = belowCount == 2;
        const uint64_t span = kChunkSize << k;
        const uint64_t length = m_payload.size();
        PairToLabel pairs[kRun];
        for (uint64_t first = m_ready[k]; first < pairsReady;) {
            const uint64_t n = std::min(kRun, pairsReady - first);
            for (uint64_t i = 0; i < n; ++i) {
                const uint64_t j = first + i;
                pairs[i] = {below[2 * j].data(), std::min(span, length - j * span), root};
            }
            if (m_scheme.inner_labels) {
                m_scheme.inner_labels(pairs, n, m_innerKey, here + first);
            } else {
                for (uint64_t i = 0; i < n; ++i) {
                    const uint64_t j = first + i;
                    m_scheme.inner_label(below[2 * j], below[2 * j + 1], pairs[i].byte_count, root,
                                         m_innerKey, here[j]);
                }
            }
            first += n;
            m_ready[k] = first;
        }
        if (belowReady == belowCount && belowCount % 2 == 1 && m_ready[k] == belowCount / 2) {
            here[m_ready[k]] = below[belowCount - 1];
            ++m_ready[k];
        }
    }

    const HashScheme& m_scheme;
    base::ByteView m_payload;
    uint64_t m_chunkCount;
    const Label* m_chunkKey;
    const Label* m_innerKey;
    std::vector<uint64_t> m_starts;  // index of each level's first label
    std::vector<uint64_t> m_counts;  // labels of each level
    std::vector<uint64_t> m_ready;   // labels of each level known so far, from its start
    std::vector<Label> m_labels;
};

void append(base::Bytes& out, const uint8_t* bytes, size_t length) {
    out.insert(out.end(), bytes, bytes + length);
}

// Room for `more` bytes beyond the end, growing at least geometrically, so that many small
// appends to one sink stay linear.
void reserve_more(base::Bytes& out, uint64_t more) {
    const size_t wanted = out.size() + static_cast<size_t>(more);
    if (wanted > out.capacity()) out.reserve(std::max(wanted, 2 * out.capacity()));
    // Large streams ask for huge pages for the room not yet written.
    advise_huge_pages(out.data() + out.size(), static_cast<size_t>(more));
}

// An upper bound of the bytes the walk of `count` chunks from `first` sends: the chunks, and at
// most one label pair per node visited (count - 1 inside the range, one per level on the paths).
uint64_t stream_bound(uint64_t first, uint64_t count, uint64_t chunkCount, uint64_t length) {
    const uint64_t last = first + count - 1;
    const uint64_t chunkBytes = (count - 1) * kChunkSize + chunk_length(last, chunkCount, length);
    return chunkBytes + kPairSize * (count + 2 * uint64_t{level_count(chunkCount)});
}

void must_succeed(const StorageStatus& status) {
    // The backend was made for this operation alone; nothing can have deleted it.
    if (!status.ok()) bab_panic("internal error: entered unreachable code");
}

}  // namespace

SingleSliceStore fill_from_trusted_string(MemoryBackend& backend, const HashScheme& scheme,
                                          base::ByteView payload) {
    const uint64_t length = payload.size();
    const uint64_t c = chunk_count_for_length(length);
    auto storage = backend.add_string(0, kHeaderAreaSize, data_area_size(length, 0, c));
    SingleSliceStore store(storage, scheme, Label{}, length, 0, c, std::nullopt);

    const Label* innerKey = scheme.inner_key ? &*scheme.inner_key : nullptr;
    ChunkLabelCache labels(scheme, payload, c);
    std::vector<PendingNode> pending;
    pending.reserve(level_count(c));
    Label current{};
    uint64_t consumed = 0;
    bool done = false;

    StreamWalk walk(0, c, c, kAllLabels);
    while (!done) {
        const StreamItem item = walk.next_item();
        if (item.kind == StreamItem::Kind::End)
            bab_panic("internal error: entered unreachable code");
        if (item.kind == StreamItem::Kind::Node) {
            pending.push_back({item.node_number, false, {}});
            continue;
        }
        const uint64_t take = std::min<uint64_t>(length - consumed, kChunkSize);
        if (take != store.chunk_length(item.chunk_index)) {
            bab_panic("producer must emit the expected number of bytes");
        }
        must_succeed(storage->write_data(store.chunk_offset(item.chunk_index),
                                         payload.subspan(consumed, take)));
        consumed += take;
        current = labels.label(item.chunk_index);

        while (!pending.empty()) {
            PendingNode record = pending.back();
            pending.pop_back();
            if (!record.hasLeft) {
                record.hasLeft = true;
                record.left = current;
                pending.push_back(record);
                break;
            }
            Label parent;
            scheme.inner_label(record.left, current, subtree_byte_length(record.node, length),
                               record.node == 0, innerKey, parent);
            const uint64_t offset = store.node_offset(record.node);
            must_succeed(storage->write_data(offset, record.left));
            must_succeed(storage->write_data(offset + 32, current));
            wipe_label(record.left);
            current = parent;
        }
        if (pending.empty()) done = true;
    }
    store.set_digest(current);
    wipe_label(current);
    must_succeed(store.write_header_fields());
    return store;
}

BabStatus<StreamProduceError> stream_out_range(const SingleSliceStore& store, uint64_t start,
                                               uint64_t count, const StreamParameters& params,
                                               base::Bytes& sink) {
    if (count == 0) return {};
    const uint64_t s = store.slice_start() + start;
    if (s < start || s > kMaxAbsoluteStart) return {};
    uint64_t available = 0;
    if (const auto& frontier = store.verified_frontier()) {
        const uint64_t verified =
            bab_slice_bounds(store, *frontier).first_chunk - store.slice_start();
        if (verified <= start) return {};
        available = verified - start;
    } else {
        if (store.slice_length() <= start) return {};
        available = store.slice_length() - start;
    }
    const uint64_t n = std::min(count, available);

    const StringStorage& storage = store.storage();
    reserve_more(sink,
                 std::min<uint64_t>(stream_bound(s, n, store.chunk_count(), store.string_length()),
                                    storage.data_size()));
    StreamWalk walk(s, n, store.chunk_count(), params);
    while (true) {
        const StreamItem item = walk.next_item();
        if (item.kind == StreamItem::Kind::End) return {};
        if (item.kind == StreamItem::Kind::Chunk) {
            auto bytes = storage.data_view(store.chunk_offset(item.chunk_index),
                                           store.chunk_length(item.chunk_index));
            if (!bytes.ok()) return StreamProduceError{bytes.error()};
            sink.insert(sink.end(), bytes->begin(), bytes->end());
            continue;
        }
        if (item.skip_node) continue;
        auto pair = storage.data_view(store.node_offset(item.node_number), kPairSize);
        if (!pair.ok()) return StreamProduceError{pair.error()};
        if (!item.skip_left) sink.insert(sink.end(), pair->begin(), pair->begin() + 32);
        if (!item.skip_right) sink.insert(sink.end(), pair->begin() + 32, pair->end());
    }
}

void append_bab_slice_stream(const HashScheme& scheme, base::ByteView payload, uint64_t start,
                             uint64_t count, const StreamParameters& params, base::Bytes& sink) {
    // The same range and cuts as stream_out_range of a store filled from the payload.
    const uint64_t c = chunk_count_for_length(payload.size());
    if (count == 0 || start > kMaxAbsoluteStart || start >= c) return;
    const uint64_t n = std::min(count, c - start);
    // The whole string's full stream is every byte and one pair per inner node.
    const bool whole = start == 0 && n == c && params == kAllLabels;
    reserve_more(sink, whole ? payload.size() + kPairSize * (c - 1)
                             : stream_bound(start, n, c, payload.size()));
    StreamWalk walk(start, n, c, params);
    if (c == 1) {
        // A single chunk is its own stream: no labels.
        const StreamItem item = walk.next_item();
        if (item.kind == StreamItem::Kind::Chunk) append(sink, payload.data(), payload.size());
        return;
    }
    // Each run of chunks is hashed and then, while its bytes are still in the cache, the walk
    // is followed up to the run's end, copying its chunks out. A label pair not known yet (a node
    // whose right subtree reaches beyond the hashed chunks) is left as room and written when
    // the walk is done.
    TreeLabels labels(scheme, payload, c);
    struct Deferred {
        size_t offset;
        uint8_t below;
        uint64_t first;
        bool left;
        bool right;
    };
    std::vector<Deferred> deferred;
    StreamItem item = walk.next_item();
    while (item.kind != StreamItem::Kind::End) {
        if (item.kind == StreamItem::Kind::Chunk) {
            while (labels.chunks_done() <= item.chunk_index) labels.hash_next_run();
            append(sink, payload.data() + item.chunk_index * kChunkSize,
                   static_cast<size_t>(chunk_length(item.chunk_index, c, payload.size())));
        } else if (!item.skip_node && (!item.skip_left || !item.skip_right)) {
            const uint8_t below = static_cast<uint8_t>(item.height - 1);
            const uint64_t rightFirst = item.first_chunk + (uint64_t{1} << below);
            const Label* left = labels.find(below, item.first_chunk);
            const Label* right = labels.find(below, rightFirst);
            if (left && right) {
                if (!item.skip_left) append(sink, left->data(), kLabelSize);
                if (!item.skip_right) append(sink, right->data(), kLabelSize);
            } else {
                deferred.push_back(
                    {sink.size(), below, item.first_chunk, !item.skip_left, !item.skip_right});
                sink.resize(sink.size() + (item.skip_left ? 0 : kLabelSize) +
                            (item.skip_right ? 0 : kLabelSize));
            }
        }
        item = walk.next_item();
    }
    while (labels.chunks_done() < c) labels.hash_next_run();
    for (const Deferred& d : deferred) {
        uint8_t* at = sink.data() + d.offset;
        if (d.left) {
            std::memcpy(at, labels.find(d.below, d.first)->data(), kLabelSize);
            at += kLabelSize;
        }
        if (d.right) {
            const uint64_t rightFirst = d.first + (uint64_t{1} << d.below);
            std::memcpy(at, labels.find(d.below, rightFirst)->data(), kLabelSize);
        }
    }
}

base::Bytes encode_bab_slice_stream(base::ByteView payload, uint64_t start, uint64_t count,
                                    const StreamParameters& params) {
    base::Bytes out;
    append_bab_slice_stream(william3_scheme(), payload, start, count, params, out);
    return out;
}

}  // namespace tambrel::bab

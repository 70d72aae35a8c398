#include "bab/slice_stream_encoder.h"

#include <algorithm>
#include <vector>

#include "bab/bab_geometry.h"
#include "bab/bab_panic.h"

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

base::Bytes encode_bab_slice_stream(base::ByteView payload, uint64_t start, uint64_t count,
                                    const StreamParameters& params) {
    MemoryBackend backend;
    const SingleSliceStore store = fill_from_trusted_string(backend, william3_scheme(), payload);
    base::Bytes out;
    auto status = stream_out_range(store, start, count, params, out);
    if (!status.ok()) {
        bab_panic("emitting from an in-memory backend is infallible: " + status.error().to_text());
    }
    return out;
}

}  // namespace tambrel::bab

#include "wtp_server/payload_bab.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "bab/bab_geometry.h"
#include "bab/bab_labels.h"
#include "bab/bab_panic.h"
#include "bab/payload_hash_task.h"
#include "bab/slice_store.h"
#include "bab/slice_stream_encoder.h"

namespace tambrel::wtp_server {

namespace {

uint8_t chunk_depth(uint64_t chunk, uint64_t chunkCount) {
    return bab::node_depth(bab::node_of_chunk(chunk, chunkCount), chunkCount);
}

// The request checks of the hashing task, in its order and with its texts, so that a slice
// served from a kept tree is refused exactly when the task would refuse it. On success, the
// number of chunks the slice covers.
std::variant<uint64_t, SliceRefused> check_slice(uint64_t length, uint64_t offset, uint64_t limit,
                                                 const std::array<uint8_t, 3>& options) {
    const uint64_t c = bab::chunk_count_for_length(length);
    if (offset >= c) return SliceRefused{bab::kSliceFromBeyondEnd};
    const uint64_t left = c - offset;
    const uint64_t k = limit == 0 ? left : std::min(limit, left);
    if (c == 1) {
        if (options[1] != 0) return SliceRefused{bab::kLeftSkipTooDeep};
        if (options[2] != 0) return SliceRefused{bab::kRightSkipTooDeep};
    } else {
        if (options[1] > chunk_depth(offset, c)) return SliceRefused{bab::kLeftSkipTooDeep};
        if (options[2] > chunk_depth(offset + k - 1, c)) {
            return SliceRefused{bab::kRightSkipTooDeep};
        }
    }
    return k;
}

// The slice straight from the task, for payloads whose trees are not kept.
PayloadSliceResult slice_by_task(base::ByteView payload, uint64_t offset, uint64_t limit,
                                 const std::array<uint8_t, 3>& options) {
    bab::PayloadSliceRequest request;
    request.payload.assign(payload.begin(), payload.end());
    request.slice_from = offset;
    request.slice_length = limit;
    request.omit_height = options[0];
    request.left_skip = options[1];
    request.right_skip = options[2];
    auto slice = bab::bab_payload_hash_task(std::move(request));
    if (!slice.ok()) {
        // The task refuses a request only with an invalid argument; anything else is a
        // failure of the task itself.
        if (slice.error().code == base::ErrorCode::InvalidArgument) {
            return SliceRefused{slice.error().text};
        }
        return std::move(slice).error();
    }
    return PayloadSlice{slice->chunk_count, std::move(slice->stream)};
}

}  // namespace

// One payload's tree: its chunks and the label pairs of its inner nodes, filled from the
// payload (trusted: the store checked it against its digest).
struct PayloadTreeCache::Tree {
    willow::Id32 digest{};
    uint64_t length = 0;
    bab::MemoryBackend backend;
    std::optional<bab::SingleSliceStore> store;
    std::mutex streamMutex;  // one walk of the store at a time

    [[nodiscard]] size_t bytes() const {
        return store->storage().data_size() + bab::kHeaderAreaSize + kHeldItemOverhead;
    }
};

PayloadTreeCache::PayloadTreeCache(std::shared_ptr<HeldMemory> memory, size_t capacity)
    : m_memory(std::move(memory)),
      m_capacity(capacity),
      m_account(m_memory, HeldMemory::Kind::Cache, [this](uint64_t key) {
          // The memory has uncounted the item already; only our own bookkeeping is left.
          auto found = m_trees.find(key);
          if (found == m_trees.end()) return;
          m_bytes -= found->second.tree->bytes();
          m_order.erase(found->second.order);
          m_trees.erase(found);
      }) {}

PayloadTreeCache::~PayloadTreeCache() = default;

void PayloadTreeCache::drop(uint64_t key) {
    auto found = m_trees.find(key);
    if (found == m_trees.end()) return;
    m_bytes -= found->second.tree->bytes();
    m_order.erase(found->second.order);
    m_trees.erase(found);
}

size_t PayloadTreeCache::tree_count() const {
    const HeldMemory::Lock lock = m_memory->lock();
    return m_trees.size();
}

size_t PayloadTreeCache::held_bytes() const {
    const HeldMemory::Lock lock = m_memory->lock();
    return m_bytes;
}

PayloadSliceResult PayloadTreeCache::slice(const willow::Id32& digest, base::ByteView payload,
                                           uint64_t offset, uint64_t limit,
                                           const std::array<uint8_t, 3>& options) {
    if (payload.size() < kMinCachedPayload) return slice_by_task(payload, offset, limit, options);
    // Refusals need no tree.
    const auto checked = check_slice(payload.size(), offset, limit, options);
    if (const auto* refused = std::get_if<SliceRefused>(&checked)) return *refused;
    const uint64_t count = std::get<uint64_t>(checked);

    std::shared_ptr<Tree> tree;
    {
        const HeldMemory::Lock lock = m_memory->lock();
        for (auto& [key, held] : m_trees) {
            if (held.tree->digest == digest && held.tree->length == payload.size()) {
                tree = held.tree;
                m_order.splice(m_order.end(), m_order, held.order);
                (void)m_account.hold(lock, key, tree->bytes());  // now the newest cache item
                break;
            }
        }
    }
    if (!tree) {
        tree = std::make_shared<Tree>();
        tree->digest = digest;
        tree->length = payload.size();
        tree->store.emplace(
            bab::fill_from_trusted_string(tree->backend, bab::william3_scheme(), payload));
        const size_t bytes = tree->bytes();
        if (bytes <= m_capacity) {
            const HeldMemory::Lock lock = m_memory->lock();
            // Another request may have kept the same tree meanwhile; one copy is enough.
            const bool kept = std::any_of(m_trees.begin(), m_trees.end(), [&](const auto& held) {
                return held.second.tree->digest == digest &&
                       held.second.tree->length == payload.size();
            });
            while (!kept && m_bytes + bytes > m_capacity && !m_order.empty()) {
                const uint64_t oldest = m_order.front();
                m_account.release(lock, oldest);
                drop(oldest);
            }
            const uint64_t key = m_nextKey++;
            if (!kept && m_account.hold(lock, key, bytes)) {
                m_order.push_back(key);
                m_trees.emplace(key, Held{tree, std::prev(m_order.end())});
                m_bytes += bytes;
            }
        }
    }

    PayloadSlice out;
    out.value = count;
    const bab::StreamParameters params{1, options[0], 0, options[1], options[2]};
    std::lock_guard streamLock(tree->streamMutex);
    auto status = bab::stream_out_range(*tree->store, offset, count, params, out.bytes);
    if (!status.ok()) {
        return base::Error::internal(
            "payload slice task failed: emitting from an in-memory "
            "backend is infallible: " +
            status.error().to_text());
    }
    return out;
}

PayloadSliceProducer bab_payload_slicer(std::shared_ptr<PayloadTreeCache> trees) {
    if (!trees) trees = std::make_shared<PayloadTreeCache>(std::make_shared<HeldMemory>());
    return [trees = std::move(trees)](const willow::Id32& digest, base::ByteView payload,
                                      uint64_t offset, uint64_t limit,
                                      const std::array<uint8_t, 3>& options) -> PayloadSliceResult {
        try {
            return trees->slice(digest, payload, offset, limit, options);
        } catch (const bab::BabPanic& panic) {
            return base::Error::internal(std::string("payload slice task failed: ") + panic.what());
        }
    };
}

}  // namespace tambrel::wtp_server

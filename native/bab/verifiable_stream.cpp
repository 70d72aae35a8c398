#include "bab/verifiable_stream.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "bab/bab_geometry.h"
#include "bab/bab_panic.h"
#include "bab/huge_pages.h"

namespace tambrel::bab {

namespace {

// Held pairs past which the ones behind the frontier are dropped: well above a tree's depth.
constexpr size_t kHeldBeforePruning = 256;

}  // namespace

// How one feed checks its stream.
//
// The walk yields the items in stream order; each item is checked against what its parent
// expects of it, kept on a stack as the walk descends:
// - a label the parent's pair carried (or the digest, for the root; or the stored pair of a
//   node the stream skipped, which verified earlier);
// - "deliver": the parent left the child's label out, so the child's label is computed from
//   the data below it and handed up to the parent, which waits as a reconstruction step.
// A step completes when its missing labels are delivered; its own label is then computed and
// checked against (or delivered to) what its parent expects, and so on up.
//
// Items are pending until every check they depend on has passed: while any step is open, a
// match may be against a label of a pair that is itself still unchecked. Once no step is open,
// everything pending descends from a checked label and is committed to the store. With every
// label sent (omit height 0) nothing is ever pending for long: each chunk commits as it is read.
class VerifiableStream::Feed {
public:
    Feed(VerifiableStream& owner, base::ByteView stream, const StreamParameters& params,
         uint64_t first, uint64_t count)
        : m_owner(owner),
          m_store(owner.m_store),
          m_stream(stream),
          m_walk(first, count, owner.m_store.chunk_count(), params),
          m_position(owner.m_store.verified_frontier()) {
        const HashScheme& scheme = m_store.scheme();
        m_chunkKey = scheme.chunk_key ? &*scheme.chunk_key : nullptr;
        m_innerKey = scheme.inner_key ? &*scheme.inner_key : nullptr;
        const size_t depth = level_count(m_store.chunk_count()) + 2u;
        m_expects.reserve(2 * depth);
        m_steps.reserve(depth);
        m_pending.reserve(2 * depth);
        m_expects.push_back({m_store.digest(), false});
    }

    ~Feed() {
        for (auto& e : m_expects) wipe_label(e.label);
        for (auto& label : m_chunkCache.labels) wipe_label(label);
        for (auto& label : m_pairCache.labels) wipe_label(label);
    }

    BabResult<FeedOutcome, StreamVerifyError> run() {
        while (true) {
            const StreamItem item = m_walk.next_item();
            if (item.kind == StreamItem::Kind::End) break;
            bool ok = true;
            if (item.kind == StreamItem::Kind::Chunk) {
                if (!read_chunk(item, ok)) break;
            } else if (item.skip_node) {
                ok = pass_skipped(item);
            } else {
                if (!read_node(item, ok)) break;
            }
            if (!ok) return finish(false);
            if (m_storageError) return finish(false);
        }
        return finish(true);
    }

private:
    // The label first: it is copied on every push and pop, and a label stored at an odd offset
    // behind the flag is read back slower than it was written.
    struct Expect {
        Label label{};
        bool deliver = false;
    };
    struct Step {
        size_t pending = 0;  // index of the node's pending record
        bool hasLeft = false;
        bool hasRight = false;
        Label left{};
        Label right{};
        uint64_t byteCount = 0;
        bool root = false;
        Expect parent;
    };
    struct Pending {
        bool isChunk = false;
        uint64_t offset = 0;  // of the content in the data area
        uint64_t node = 0;
        base::ByteView bytes;  // chunk bytes, borrowed from the stream
        Label left{};
        Label right{};
        uint64_t endChunk = 0;  // of an inner node: one past its subtree's last chunk
        uint64_t chunk = 0;     // of a chunk: its index
    };

    // Where an item's content lies in the data area (the full stream from the slice start).
    // From the range's first chunk on, the walk visits the nodes in the order of that stream and
    // each takes its whole size there, so the offset simply runs on; the nodes of the descent
    // before it are looked up.
    uint64_t layout_offset(const StreamItem& item) {
        uint64_t offset = 0;
        uint64_t size = kPairSize;
        if (item.kind == StreamItem::Kind::Chunk) {
            size = m_store.chunk_length(item.chunk_index);
            offset = m_layoutNext ? *m_layoutNext : m_store.chunk_offset(item.chunk_index);
        } else {
            offset = m_layoutNext ? *m_layoutNext : m_store.node_offset(item.node_number);
            if (!m_layoutNext) return offset;
        }
        m_layoutNext = offset + size;
        return offset;
    }

    // The string bytes below an inner node: a subtree off the tree's right edge is complete
    // (2^height chunks), one on it runs to the end of the string.
    uint64_t byte_count(const StreamItem& item) const {
        const uint64_t length = m_store.string_length();
        const uint64_t rest = length - item.first_chunk * kChunkSize;
        if (item.height >= 54) return subtree_byte_length(item.node_number, length);
        return std::min<uint64_t>(kChunkSize << item.height, rest);
    }

    Expect pop_expect() {
        // The walk pairs every item with exactly one expectation; an empty stack would be a
        // fault of this class, never of the stream.
        if (m_expects.empty()) bab_panic("verifiable stream: no expectation for an item");
        Expect e = m_expects.back();
        m_expects.pop_back();
        return e;
    }

    // Returns false when the stream ended inside the chunk.
    bool read_chunk(const StreamItem& item, bool& ok) {
        const uint64_t length = m_store.chunk_length(item.chunk_index);
        if (m_stream.size() - m_read < length) return false;
        const base::ByteView bytes = m_stream.subspan(m_read, length);
        m_read += length;
        const Expect expect = pop_expect();
        Label label = chunk_label(item, bytes);
        m_pending.push_back(
            {true, layout_offset(item), item.node_number, bytes, {}, {}, 0, item.chunk_index});
        ok = resolve(label, expect);
        wipe_label(label);
        return true;
    }

    // A node the stream leaves out because the reader holds it: its stored pair stands in.
    bool pass_skipped(const StreamItem& item) {
        (void)pop_expect();
        const uint64_t offset = layout_offset(item);
        if (!m_owner.node_verified(item.node_number)) return false;
        Expect right{};
        Expect left{};
        if (m_owner.m_inPlace) {
            // Every node a feed may skip is held (see m_held); a missing one is refused.
            const HeldPair* held = m_owner.held_pair(item.node_number);
            if (!held) return false;
            left.label = held->left;
            right.label = held->right;
        } else {
            auto pair = m_store.storage().data_view(offset, kPairSize);
            if (!pair.ok()) {
                m_storageError = pair.error();
                return true;
            }
            std::memcpy(left.label.data(), pair->data(), 32);
            std::memcpy(right.label.data(), pair->data() + 32, 32);
        }
        if (item.right_in_range) m_expects.push_back(right);
        if (item.left_in_range) m_expects.push_back(left);
        if (m_steps.empty()) m_position = m_walk.next_node();
        return true;
    }

    // Returns false when the stream ended inside the node's labels.
    bool read_node(const StreamItem& item, bool& ok) {
        if (read_whole_subtree(item, ok)) return true;
        if (m_stream.size() - m_read < item.label_bytes()) return false;
        Label left{};
        Label right{};
        if (!item.skip_left) {
            std::memcpy(left.data(), m_stream.data() + m_read, 32);
            m_read += 32;
        }
        if (!item.skip_right) {
            std::memcpy(right.data(), m_stream.data() + m_read, 32);
            m_read += 32;
        }
        const Expect expect = pop_expect();
        // The left child comes first, so its expectation goes on top.
        if (item.right_in_range) m_expects.push_back({right, item.skip_right});
        if (item.left_in_range) m_expects.push_back({left, item.skip_left});

        const bool root = item.node_number == 0;
        const uint64_t endChunk =
            item.first_chunk + (byte_count(item) + kChunkSize - 1) / kChunkSize;
        m_pending.push_back(
            {false, layout_offset(item), item.node_number, {}, left, right, endChunk});
        if (item.skip_left || item.skip_right) {
            m_steps.push_back({m_pending.size() - 1, !item.skip_left, !item.skip_right, left, right,
                               byte_count(item), root, expect});
            return true;
        }
        Label label = pair_label(item, m_stream.data() + m_read - 64);
        ok = resolve(label, expect);
        wipe_label(label);
        return true;
    }

    // A node below which the stream carries no label at all (every one left out for the reader
    // to compute) and all of whose chunks are in the stream: its subtree is hashed level by
    // level, many labels side by side, instead of node by node, and its label goes to what
    // expects the node's, as the last of the node-by-node steps would hand it on. The same
    // labels, pending records and commits as that path; in place only (a copying decoder keeps
    // every pair in its store). Returns false, having changed nothing, for any other node.
    bool read_whole_subtree(const StreamItem& item, bool& ok) {
        const HashScheme& scheme = m_store.scheme();
        if (!m_owner.m_inPlace || !scheme.chunk_labels || !scheme.inner_labels) return false;
        if (!whole_subtree_node(item, item.height + 1u) || item.height >= 54) return false;
        const uint8_t height = item.height;
        const uint64_t first = item.first_chunk;
        const uint64_t bytes = byte_count(item);
        const uint64_t chunks = (bytes + kChunkSize - 1) / kChunkSize;
        if (chunks < kMinWholeSubtreeChunks || chunks > kMaxWholeSubtreeChunks ||
            m_stream.size() - m_read < bytes || first % (uint64_t{1} << height) != 0) {
            return false;
        }
        // The subtree's items, as the walk yields them: every chunk in order, every inner node
        // with both labels left out.
        struct Member {
            bool isChunk = false;
            uint8_t height = 0;
            uint64_t node = 0;
            uint64_t first = 0;  // chunk: its index
            uint64_t at = 0;     // chunk: where it starts in the stream
        };
        std::vector<Member> members;
        members.reserve(static_cast<size_t>(2 * chunks));
        StreamWalk ahead = m_walk;
        uint64_t next = first;
        uint64_t pos = m_read;
        while (next < first + chunks) {
            const StreamItem it = ahead.next_item();
            if (it.kind == StreamItem::Kind::Chunk) {
                if (it.chunk_index != next) return false;
                members.push_back({true, 0, it.node_number, next, pos});
                pos += m_store.chunk_length(next);
                ++next;
            } else if (it.kind == StreamItem::Kind::Node && whole_subtree_node(it, height) &&
                       it.first_chunk >= first && it.first_chunk < first + chunks) {
                members.push_back({false, it.height, it.node_number, it.first_chunk, 0});
            } else {
                return false;
            }
        }
        // n chunks hang below n - 1 inner nodes, the subtree's own one of them.
        if (members.size() != 2 * chunks - 2 || pos - m_read != bytes) return false;

        // Level k holds the labels of the subtree's level k (level 0 its chunks); an odd last
        // label is carried up unchanged, as the tree is shaped (see TreeLabels in the encoder).
        std::vector<uint64_t> starts;
        std::vector<uint64_t> counts;
        uint64_t total = 0;
        for (uint64_t m = chunks;; m = (m + 1) / 2) {
            starts.push_back(total);
            counts.push_back(m);
            total += m;
            if (m == 1) break;
        }
        if (counts.size() != height + 1u) return false;
        std::vector<Label> labels(static_cast<size_t>(total));
        constexpr size_t kBatch = 64;
        {
            ChunkToLabel inputs[kBatch];
            size_t n = 0;
            uint64_t done = 0;
            for (const Member& member : members) {
                if (!member.isChunk) continue;
                inputs[n++] = {m_stream.data() + member.at,
                               static_cast<size_t>(m_store.chunk_length(member.first))};
                if (n == kBatch) {
                    scheme.chunk_labels(inputs, n, m_chunkKey, labels.data() + done);
                    done += n;
                    n = 0;
                }
            }
            if (n > 0) scheme.chunk_labels(inputs, n, m_chunkKey, labels.data() + done);
        }
        const uint64_t length = m_store.string_length();
        for (size_t k = 1; k < counts.size(); ++k) {
            const Label* below = labels.data() + starts[k - 1];
            Label* here = labels.data() + starts[k];
            const uint64_t pairsHere = counts[k - 1] / 2;
            const uint64_t span = kChunkSize << k;
            const uint64_t base = first >> k;
            const bool root = k == height && item.node_number == 0;
            PairToLabel pairs[kBatch];
            for (uint64_t j0 = 0; j0 < pairsHere; j0 += kBatch) {
                const uint64_t n = std::min<uint64_t>(kBatch, pairsHere - j0);
                for (uint64_t i = 0; i < n; ++i) {
                    const uint64_t j = j0 + i;
                    pairs[i] = {below[2 * j].data(), std::min(span, length - (base + j) * span),
                                root};
                }
                scheme.inner_labels(pairs, static_cast<size_t>(n), m_innerKey, here + j0);
            }
            if (counts[k - 1] % 2 == 1) here[pairsHere] = below[counts[k - 1] - 1];
        }

        // The records the node-by-node path leaves pending: the node, then its subtree's items.
        auto pairOf = [&](uint8_t h, uint64_t f, Pending& record) {
            const uint64_t index = (f >> (h - 1)) - (first >> (h - 1));
            const Label* level = labels.data() + starts[h - 1];
            record.left = level[index];
            record.right = level[index + 1];
        };
        auto innerRecord = [&](uint64_t node, uint8_t h, uint64_t f) {
            Pending record{false, 0, node, {}, {}, {}, 0, 0};
            const uint64_t rest = length - f * kChunkSize;
            const uint64_t below = std::min<uint64_t>(kChunkSize << h, rest);
            record.endChunk = f + (below + kChunkSize - 1) / kChunkSize;
            pairOf(h, f, record);
            m_pending.push_back(record);
            wipe_label(record.left);
            wipe_label(record.right);
        };
        const Expect expect = pop_expect();
        innerRecord(item.node_number, height, first);
        for (const Member& member : members) {
            if (member.isChunk) {
                const base::ByteView chunk =
                    m_stream.subspan(member.at, m_store.chunk_length(member.first));
                m_pending.push_back({true, 0, member.node, chunk, {}, {}, 0, member.first});
            } else {
                innerRecord(member.node, member.height, member.first);
            }
        }
        m_read = pos;
        m_walk = ahead;
        Label label = labels[starts[height]];
        for (Label& l : labels) wipe_label(l);
        ok = resolve(label, expect);
        wipe_label(label);
        return true;
    }

    // A node inside a subtree of height `below` whose labels are all left out and in range.
    static bool whole_subtree_node(const StreamItem& it, unsigned below) {
        return !it.skip_node && it.skip_left && it.skip_right && it.left_in_range &&
               it.right_in_range && it.height > 0 && it.height < below;
    }

    // Smaller subtrees go node by node: hashing them together gains little. Larger ones go node
    // by node down to subtrees of this size, so that the scratch space stays small (about 150
    // bytes a chunk) and the few nodes above cost next to nothing.
    static constexpr uint64_t kMinWholeSubtreeChunks = 32;
    static constexpr uint64_t kMaxWholeSubtreeChunks = 4096;

    // Hands a computed label to what expects it, up through every step it completes.
    bool resolve(const Label& computed, const Expect& expected) {
        Label label = computed;
        Expect expect = expected;
        while (expect.deliver) {
            if (m_steps.empty()) bab_panic("verifiable stream: a label with nowhere to go");
            Step& step = m_steps.back();
            Pending& record = m_pending[step.pending];
            if (!step.hasLeft) {
                step.left = label;
                step.hasLeft = true;
                record.left = label;
                if (!step.hasRight) {  // the right child delivers later
                    wipe_label(label);
                    return true;
                }
            } else {
                step.right = label;
                step.hasRight = true;
                record.right = label;
            }
            Step done = step;
            m_steps.pop_back();
            m_store.scheme().inner_label(done.left, done.right, done.byteCount, done.root,
                                         m_innerKey, label);
            expect = done.parent;
            wipe_label(done.left);
            wipe_label(done.right);
        }
        const bool match = label == expect.label;
        wipe_label(label);
        if (!match) return false;
        if (m_steps.empty()) commit();
        return true;
    }

    void commit() {
        if (m_owner.m_inPlace) {
            // The chunks stay where they are in the caller's stream (a collecting decoder copies
            // them out in slice order); only the pairs are kept.
            m_position = m_walk.next_node();
            std::optional<uint64_t> frontier;  // found only when pairs are to be dropped
            for (Pending& p : m_pending) {
                if (p.isChunk && m_owner.m_collect &&
                    p.chunk == m_store.slice_start() + m_owner.m_collectedChunks) {
                    m_owner.m_collected.insert(m_owner.m_collected.end(), p.bytes.begin(),
                                               p.bytes.end());
                    ++m_owner.m_collectedChunks;
                }
                if (!p.isChunk) {
                    if (m_owner.m_held.size() >= kHeldBeforePruning) {
                        if (!frontier) frontier = m_owner.frontier_chunk_of(m_position);
                        m_owner.drop_held_pairs_behind(*frontier);
                    }
                    m_owner.m_held.push_back({p.node, p.endChunk, p.left, p.right});
                    wipe_label(p.left);
                    wipe_label(p.right);
                }
                m_owner.mark_verified(p.node);
            }
            m_pending.clear();
            return;
        }
        StringStorage& storage = m_store.storage();
        for (Pending& p : m_pending) {
            StorageStatus status;
            if (p.isChunk) {
                status = storage.write_data(p.offset, p.bytes);
            } else {
                status = storage.write_data(p.offset, p.left);
                if (status.ok()) status = storage.write_data(p.offset + 32, p.right);
                wipe_label(p.left);
                wipe_label(p.right);
            }
            if (!status.ok()) {
                // What is not written is dropped with the rest.
                m_storageError = status.error();
                m_pending.clear();
                return;
            }
            m_owner.mark_verified(p.node);
        }
        m_pending.clear();
        m_position = m_walk.next_node();
    }

    // Labels computed ahead, a batch at a time, in walk order.
    struct LaneCache {
        uint64_t nodes[16]{};
        Label labels[16]{};
        size_t count = 0;
        size_t next = 0;

        bool take(uint64_t node, Label& out) {
            if (next >= count || nodes[next] != node) return false;
            out = labels[next++];
            return true;
        }
    };

    // The labels of chunks and of nodes whose two labels the stream carries are computed in
    // batches, so a scheme that can hash side by side does: the first time an item is not in
    // the caches, the walk is followed ahead (on a copy) over the items whose bytes are already
    // in the stream, and the next chunks and label pairs are hashed together.
    Label chunk_label(const StreamItem& item, base::ByteView bytes) {
        const HashScheme& scheme = m_store.scheme();
        Label out;
        const bool root = m_store.chunk_count() == 1;
        if (root || !scheme.chunk_labels || !scheme.inner_labels) {
            scheme.chunk_label(bytes.data(), bytes.size(), root, m_chunkKey, out);
            return out;
        }
        if (!m_chunkCache.take(item.node_number, out)) {
            refill_chunk_cache(item, bytes.data());
            (void)m_chunkCache.take(item.node_number, out);
        }
        return out;
    }

    Label pair_label(const StreamItem& item, const uint8_t* pair) {
        const HashScheme& scheme = m_store.scheme();
        Label out;
        // The root is hashed on its own: its flags differ from every other node's, and a batch
        // whose lanes all have one shape is hashed faster.
        if (!scheme.chunk_labels || !scheme.inner_labels || item.node_number == 0) {
            Label left;
            Label right;
            std::memcpy(left.data(), pair, 32);
            std::memcpy(right.data(), pair + 32, 32);
            scheme.inner_label(left, right, byte_count(item), item.node_number == 0, m_innerKey,
                               out);
            return out;
        }
        if (!m_pairCache.take(item.node_number, out)) {
            refill_pair_cache(item, pair);
            (void)m_pairCache.take(item.node_number, out);
        }
        return out;
    }

    // `item` was just read whole; its bytes start at `bytes`. Each cache is refilled on its own
    // miss only: refilling both at once would hash again the labels the other still held.
    void refill_chunk_cache(const StreamItem& item, const uint8_t* bytes) {
        ChunkToLabel chunks[kLanes];
        size_t count = 0;
        auto add = [&](const StreamItem& it, const uint8_t* at) {
            m_chunkCache.nodes[count] = it.node_number;
            chunks[count++] = {at, static_cast<size_t>(m_store.chunk_length(it.chunk_index))};
        };
        add(item, bytes);
        StreamWalk ahead = m_walk;
        uint64_t pos = m_read;
        for (int steps = 0; steps < 4 * static_cast<int>(kLanes) && count < kLanes; ++steps) {
            const StreamItem next = ahead.next_item();
            if (next.kind == StreamItem::Kind::End) break;
            const uint64_t len = next.kind == StreamItem::Kind::Chunk
                                     ? m_store.chunk_length(next.chunk_index)
                                     : next.label_bytes();
            if (m_stream.size() - pos < len) break;
            if (next.kind == StreamItem::Kind::Chunk) add(next, m_stream.data() + pos);
            pos += len;
        }
        m_store.scheme().chunk_labels(chunks, count, m_chunkKey, m_chunkCache.labels);
        m_chunkCache.count = count;
        m_chunkCache.next = 0;
    }

    void refill_pair_cache(const StreamItem& item, const uint8_t* bytes) {
        PairToLabel pairs[kLanes];
        size_t count = 0;
        auto add = [&](const StreamItem& it, const uint8_t* at) {
            m_pairCache.nodes[count] = it.node_number;
            pairs[count++] = {at, byte_count(it), it.node_number == 0};
        };
        add(item, bytes);
        StreamWalk ahead = m_walk;
        uint64_t pos = m_read;
        for (int steps = 0; steps < 4 * static_cast<int>(kLanes) && count < kLanes; ++steps) {
            const StreamItem next = ahead.next_item();
            if (next.kind == StreamItem::Kind::End) break;
            if (next.kind == StreamItem::Kind::Chunk) {
                const uint64_t len = m_store.chunk_length(next.chunk_index);
                if (m_stream.size() - pos < len) break;
                pos += len;
                continue;
            }
            if (m_stream.size() - pos < next.label_bytes()) break;
            if (!next.skip_node && !next.skip_left && !next.skip_right && next.node_number != 0) {
                add(next, m_stream.data() + pos);
            }
            pos += next.label_bytes();
        }
        m_store.scheme().inner_labels(pairs, count, m_innerKey, m_pairCache.labels);
        m_pairCache.count = count;
        m_pairCache.next = 0;
    }

    BabResult<FeedOutcome, StreamVerifyError> finish(bool ok) {
        // Never move back behind chunks that are already verified.
        std::optional<uint64_t> position = m_position;
        if (position && m_owner.frontier_chunk_of(position) <
                            m_owner.frontier_chunk_of(m_store.verified_frontier())) {
            position = m_store.verified_frontier();
        }
        m_store.set_verified_frontier(position);
        const uint64_t reported = position.value_or(0);
        if (m_storageError) {
            return StreamVerifyError{StreamVerifyError::Kind::StorageBackendError, reported,
                                     m_storageError};
        }
        if (!ok) return StreamVerifyError{StreamVerifyError::Kind::VerificationError, reported, {}};
        return FeedOutcome{m_read, !position.has_value()};
    }

    static constexpr size_t kLanes = 16;

    VerifiableStream& m_owner;
    SingleSliceStore& m_store;
    base::ByteView m_stream;
    StreamWalk m_walk;
    std::optional<uint64_t> m_position;  // the next node after the last commit
    uint64_t m_read = 0;
    const Label* m_chunkKey = nullptr;
    const Label* m_innerKey = nullptr;
    std::vector<Expect> m_expects;
    std::vector<Step> m_steps;
    std::vector<Pending> m_pending;
    std::optional<StorageError> m_storageError;
    std::optional<uint64_t> m_layoutNext;
    LaneCache m_chunkCache;
    LaneCache m_pairCache;
};

VerifiableStream::VerifiableStream(std::unique_ptr<MemoryBackend> backend, SingleSliceStore store,
                                   Mode mode, size_t front_room)
    : m_backend(std::move(backend)),
      m_store(std::move(store)),
      m_verified((2 * m_store.chunk_count() - 1 + 63) / 64, 0),
      m_inPlace(mode != Mode::Copying),
      m_collect(mode == Mode::Collecting),
      m_frontRoom(m_collect ? front_room : 0) {
    if (m_inPlace) m_held.reserve(kHeldBeforePruning);
    // Only reserved: pages are touched as chunks verify.
    if (m_collect) {
        m_collected.reserve(m_frontRoom + static_cast<size_t>(slice_byte_length()));
        advise_huge_pages(m_collected.data(), m_collected.capacity());
        m_collected.resize(m_frontRoom);
    }
}

VerifiableStream::~VerifiableStream() { wipe_kept(); }

VerifiableStream& VerifiableStream::operator=(VerifiableStream&& other) noexcept {
    if (this == &other) return *this;
    // What this stream kept goes with the assignment: it is wiped before it is freed.
    wipe_kept();
    m_backend = std::move(other.m_backend);
    m_store = std::move(other.m_store);
    m_verified = std::move(other.m_verified);
    m_inPlace = other.m_inPlace;
    m_held = std::move(other.m_held);
    m_collect = other.m_collect;
    m_frontRoom = other.m_frontRoom;
    m_collected = std::move(other.m_collected);
    m_collectedChunks = other.m_collectedChunks;
    m_taken = other.m_taken;
    return *this;
}

void VerifiableStream::wipe_kept() {
    for (HeldPair& held : m_held) {
        wipe_label(held.left);
        wipe_label(held.right);
    }
    // The collected chunks are the payload in the clear; a buffer handed out by take_verified
    // is no longer here and is its taker's to wipe.
    wipe_bytes(m_collected);
}

void VerifiableStream::drop_held_pairs_behind(uint64_t frontier_chunk) {
    // Pairs of subtrees wholly behind the frontier are never skipped again. What is left past
    // the kept ones (dropped pairs and stale copies of kept ones) is wiped.
    size_t kept = 0;
    for (size_t i = 0; i < m_held.size(); ++i) {
        if (m_held[i].end_chunk <= frontier_chunk) continue;
        if (kept != i) m_held[kept] = m_held[i];
        ++kept;
    }
    for (size_t i = kept; i < m_held.size(); ++i) {
        wipe_label(m_held[i].left);
        wipe_label(m_held[i].right);
    }
    m_held.resize(kept);
}

const VerifiableStream::HeldPair* VerifiableStream::held_pair(uint64_t node) const {
    for (auto it = m_held.rbegin(); it != m_held.rend(); ++it) {
        if (it->node == node) return &*it;
    }
    return nullptr;
}

base::Result<VerifiableStream> VerifiableStream::create(const Label& digest, uint64_t length,
                                                        uint64_t slice_start, uint64_t slice_length,
                                                        HashScheme scheme) {
    return make(digest, length, slice_start, slice_length, std::move(scheme), Mode::Copying);
}

base::Result<VerifiableStream> VerifiableStream::create_in_place(const Label& digest,
                                                                 uint64_t length,
                                                                 uint64_t slice_start,
                                                                 uint64_t slice_length,
                                                                 HashScheme scheme) {
    return make(digest, length, slice_start, slice_length, std::move(scheme), Mode::InPlace);
}

base::Result<VerifiableStream> VerifiableStream::create_collecting(const Label& digest,
                                                                   uint64_t length,
                                                                   uint64_t slice_start,
                                                                   uint64_t slice_length,
                                                                   HashScheme scheme) {
    return make(digest, length, slice_start, slice_length, std::move(scheme), Mode::Collecting);
}

base::Result<VerifiableStream> VerifiableStream::create_collecting_framed(
    const Label& digest, uint64_t length, uint64_t slice_start, uint64_t slice_length,
    size_t front_room, HashScheme scheme) {
    return make(digest, length, slice_start, slice_length, std::move(scheme), Mode::Collecting,
                front_room);
}

base::Result<VerifiableStream> VerifiableStream::make(const Label& digest, uint64_t length,
                                                      uint64_t slice_start, uint64_t slice_length,
                                                      HashScheme scheme, Mode mode,
                                                      size_t front_room) {
    if (length > kMaxVerifiedPayloadLength) {
        return base::Error::invalid_argument("payload too large to verify");
    }
    if (slice_length == 0) return base::Error::invalid_argument("sliceLength must not be zero");
    const uint64_t c = chunk_count_for_length(length);
    if (slice_start > c || slice_length > c - slice_start) {
        return base::Error::invalid_argument("slice exceeds the chunk count");
    }
    auto backend = std::make_unique<MemoryBackend>();
    if (mode == Mode::Copying) {
        SingleSliceStore store = SingleSliceStore::create(
            *backend, std::move(scheme), digest, length, slice_start, slice_length, uint64_t{0});
        return VerifiableStream(std::move(backend), std::move(store), mode, 0);
    }
    // No data area: the chunks stay in the caller's streams.
    SingleSliceStore store(backend->add_string(0, kHeaderAreaSize, 0), std::move(scheme), digest,
                           length, slice_start, slice_length, uint64_t{0});
    if (!store.write_header_fields().ok()) bab_panic("internal error: entered unreachable code");
    return VerifiableStream(std::move(backend), std::move(store), mode, front_room);
}

uint64_t VerifiableStream::frontier_chunk_of(const std::optional<uint64_t>& node) const {
    if (!node) return m_store.slice_start() + m_store.slice_length();
    return std::max(m_store.slice_start(), node_first_chunk(*node, m_store.chunk_count()));
}

std::optional<uint64_t> VerifiableStream::next_unverified_chunk() const {
    if (is_complete()) return std::nullopt;
    return frontier_chunk_of(m_store.verified_frontier());
}

uint64_t VerifiableStream::committed_frontier() const {
    return frontier_chunk_of(m_store.verified_frontier());
}

bool VerifiableStream::chunk_verified(uint64_t chunk_index) const {
    if (chunk_index >= m_store.chunk_count() || chunk_index < m_store.slice_start()) return false;
    return node_verified(node_of_chunk(chunk_index, m_store.chunk_count()));
}

BabResult<VerifiableStream::FeedOutcome, StreamVerifyError> VerifiableStream::feed(
    base::ByteView stream, const StreamParameters& params) {
    if (is_complete()) return FeedOutcome{0, true};
    const uint64_t first = *next_unverified_chunk();
    const uint64_t end = m_store.slice_start() + m_store.slice_length();
    Feed feed(*this, stream, params, first, end - first);
    return feed.run();
}

uint64_t VerifiableStream::slice_byte_length() const {
    const uint64_t start = m_store.slice_start();
    const uint64_t end = start + m_store.slice_length();
    return end == m_store.chunk_count() ? m_store.string_length() - start * kChunkSize
                                        : m_store.slice_length() * kChunkSize;
}

base::Result<base::Bytes> VerifiableStream::read_verified(uint64_t max_bytes) const {
    if (in_place()) return base::Error::invalid_argument("verified bytes are not kept in place");
    if (m_taken) return base::Error::invalid_argument("verified bytes already taken");
    const uint64_t start = m_store.slice_start();
    const uint64_t available =
        is_complete() ? slice_byte_length() : (*next_unverified_chunk() - start) * kChunkSize;
    const uint64_t want = std::min(max_bytes, available);
    if (m_collect) {
        if (want > m_collected.size() - m_frontRoom) {
            return base::Error::internal("verified byte range missing chunk " +
                                         std::to_string(start + m_collectedChunks));
        }
        const auto first = m_collected.begin() + static_cast<ptrdiff_t>(m_frontRoom);
        base::Bytes out;
        out.reserve(static_cast<size_t>(want) + kReadFrameRoom);
        advise_huge_pages(out.data(), out.capacity());
        out.insert(out.end(), first, first + static_cast<ptrdiff_t>(want));
        return out;
    }
    base::Bytes out;
    out.reserve(static_cast<size_t>(want) + kReadFrameRoom);
    for (uint64_t chunk = start; out.size() < want; ++chunk) {
        if (!chunk_verified(chunk)) {
            return base::Error::internal("verified byte range missing chunk " +
                                         std::to_string(chunk));
        }
        const uint64_t take = std::min(m_store.chunk_length(chunk), want - out.size());
        auto bytes = m_store.storage().data_view(m_store.chunk_offset(chunk), take);
        if (!bytes.ok()) {
            return base::Error::internal("StorageError(" + bytes.error().to_text() + ")");
        }
        out.insert(out.end(), bytes->begin(), bytes->end());
    }
    return out;
}

base::Result<base::Bytes> VerifiableStream::take_verified() {
    if (in_place()) return base::Error::invalid_argument("verified bytes are not kept in place");
    if (m_taken) return base::Error::invalid_argument("verified bytes already taken");
    if (!is_complete()) return base::Error::invalid_argument("slice is incomplete");
    if (!m_collect) {
        auto bytes = read_verified(UINT64_MAX);
        if (bytes.ok()) m_taken = true;
        return bytes;
    }
    auto framed = framed_verified();
    if (!framed.ok()) return std::move(framed).error();
    m_taken = true;
    return std::exchange(m_collected, base::Bytes{});
}

base::Result<std::span<uint8_t>> VerifiableStream::framed_verified() {
    if (in_place()) return base::Error::invalid_argument("verified bytes are not kept in place");
    if (!m_collect) return base::Error::invalid_argument("verified bytes are not collected");
    if (m_taken) return base::Error::invalid_argument("verified bytes already taken");
    if (!is_complete()) return base::Error::invalid_argument("slice is incomplete");
    // Complete means every chunk of the slice was committed, and a collecting stream appends
    // each one in slice order as it commits, so the buffer is exactly the room and the slice.
    if (m_collected.size() - m_frontRoom != slice_byte_length()) {
        return base::Error::internal("verified byte range missing chunk " +
                                     std::to_string(m_store.slice_start() + m_collectedChunks));
    }
    return std::span<uint8_t>(m_collected);
}

StreamParameters bab_resume_parameters(uint64_t chunk_count, uint64_t frontier) {
    StreamParameters params = kAllLabels;
    if (frontier > 0 && frontier < chunk_count) {
        params.left_skip = frontier_skip_depth(chunk_count, frontier - 1, frontier);
    }
    return params;
}

base::Result<BabPayloadReceiver> BabPayloadReceiver::create(const Label& digest, uint64_t length,
                                                            size_t front_room) {
    auto stream = VerifiableStream::create_collecting_framed(
        digest, length, 0, chunk_count_for_length(length), front_room);
    if (!stream.ok()) return std::move(stream).error();
    return BabPayloadReceiver(std::move(stream).value());
}

StreamParameters BabPayloadReceiver::resume_parameters() const {
    return bab_resume_parameters(chunk_count(), committed_frontier());
}

BabResult<VerifiableStream::FeedOutcome, StreamVerifyError> BabPayloadReceiver::feed(
    base::ByteView stream) {
    return m_stream.feed(stream, resume_parameters());
}

base::Result<base::Bytes> BabPayloadReceiver::read_payload() const {
    if (!is_complete()) return base::Error::invalid_argument("payload is incomplete");
    return m_stream.read_verified(length());
}

base::Result<base::Bytes> BabPayloadReceiver::take_payload() {
    if (!is_complete()) return base::Error::invalid_argument("payload is incomplete");
    return m_stream.take_verified();
}

base::Result<std::span<uint8_t>> BabPayloadReceiver::framed_payload() {
    if (!is_complete()) return base::Error::invalid_argument("payload is incomplete");
    return m_stream.framed_verified();
}

}  // namespace tambrel::bab

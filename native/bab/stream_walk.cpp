#include "bab/stream_walk.h"

#include <algorithm>
#include <bit>
#include <string>

#include "bab/bab_geometry.h"
#include "bab/bab_panic.h"

namespace tambrel::bab {

bool DescentCursor::advance() {
    if (chunks < 2) bab_panic("a descent cursor cannot step below a leaf");
    const uint64_t l = std::bit_ceil(chunks) / 2;
    if (target < l) {
        node += 1;
        chunks = l;
        return true;
    }
    node += 2 * l;
    target -= l;
    chunks -= l;
    return false;
}

StreamWalk::StreamWalk(uint64_t first, uint64_t count, uint64_t chunk_count,
                       StreamParameters params)
    : m_a{first, chunk_count, 0},
      m_b{first + count - 1, chunk_count, 0},
      m_first(first),
      m_count(count),
      m_chunkCount(chunk_count),
      m_params(params) {
    if (m_params.level_modulus == 0) m_params.level_modulus = 1;
}

StreamItem StreamWalk::next_item() {
    switch (m_phase) {
        case 0:
            return phase_zero();
        case 1:
            return phase_one();
        default:
            return StreamItem{};
    }
}

uint8_t StreamWalk::current_height() {
    const int known = m_knownHeight;
    m_knownHeight = -1;
    if (known >= 0) return static_cast<uint8_t>(known);
    if (m_phase == 1 && m_chunksYielded > 0) {
        // The node after a leaf in pre-order is the right child of the deepest ancestor whose left
        // subtree ended with that leaf. That left subtree is complete and ends where this one
        // starts, so it holds as many chunks as the lowest set bit of the start; the right one
        // holds as many or the rest of the string. This runs once per chunk, so it must not walk
        // down from the root as node_height does.
        const uint64_t f = m_currentFirstChunk;
        const uint64_t chunks = std::min(f & (~f + 1), m_chunkCount - f);
        return chunks <= 1 ? 0 : static_cast<uint8_t>(std::bit_width(chunks - 1));
    }
    return node_height(m_current, m_chunkCount);
}

StreamItem StreamWalk::phase_zero() {
    const uint64_t v = m_current;
    const uint8_t h = current_height();
    StreamItem item;
    item.kind = StreamItem::Kind::Node;
    item.node_number = v;
    item.first_chunk = m_first - m_a.target;
    item.height = h;
    item.right_in_range = true;

    if (v == m_nextPathNode) {
        // Also on the path to the last chunk.
        if (m_params.right_skip > 0) {
            --m_params.right_skip;
            item.skip_node = true;
        }
        if (h > 0) {
            const bool wentLeft = m_b.advance();
            m_nextPathNode = m_b.node;
            item.right_in_range = !wentLeft;
        }
    }
    if (m_params.left_skip > 0) {
        --m_params.left_skip;
        item.skip_node = true;
    }
    if (m_a.chunks == 1) {
        // The string is a single chunk.
        m_phase = 2;
        StreamItem chunk;
        chunk.kind = StreamItem::Kind::Chunk;
        return chunk;
    }
    item.left_in_range = m_a.advance();
    const uint8_t t = m_params.omit_height;
    item.skip_left =
        item.left_in_range && (h % m_params.level_modulus != m_params.level_remainder || h <= t);
    item.skip_right = item.right_in_range && h <= t;

    if (m_a.chunks >= 2) {
        m_current = m_a.node;
        if (item.left_in_range) m_knownHeight = h - 1;
        return item;
    }
    // Cursor A stands on the first chunk's leaf: every left skip must be used up by now.
    if (m_params.left_skip != 0) {
        bab_panic("assertion `left == right` failed\n  left: " +
                  std::to_string(m_params.left_skip) + "\n right: 0");
    }
    m_phase = 1;
    m_current = m_a.node;
    m_currentFirstChunk = m_first;
    m_a = m_b;
    m_chunksYielded = 0;
    return item;
}

StreamItem StreamWalk::phase_one() {
    const uint64_t v = m_current;
    const uint8_t h = current_height();
    bool skipNode = false;
    bool rightInRange = true;
    if (v == m_nextPathNode) {
        if (m_params.right_skip > 0) {
            --m_params.right_skip;
            skipNode = true;
        }
        if (h > 0) {
            const bool wentLeft = m_a.advance();
            m_nextPathNode = m_a.node;
            rightInRange = !wentLeft;
        }
    }
    StreamItem item;
    item.node_number = v;
    item.first_chunk = m_currentFirstChunk;
    if (h == 0) {
        ++m_chunksYielded;
        if (m_chunksYielded == m_count) {
            m_phase = 2;
        } else {
            m_current = v + 1;
        }
        item.kind = StreamItem::Kind::Chunk;
        item.chunk_index = m_first + m_chunksYielded - 1;
        m_currentFirstChunk = item.chunk_index + 1;
        return item;
    }
    const uint8_t t = m_params.omit_height;
    item.kind = StreamItem::Kind::Node;
    item.height = h;
    item.skip_node = skipNode;
    item.skip_left = h % m_params.level_modulus != m_params.level_remainder || h <= t;
    item.skip_right = rightInRange && h <= t;
    item.left_in_range = true;
    item.right_in_range = rightInRange;
    m_current = v + 1;
    m_knownHeight = h - 1;
    return item;
}

}  // namespace tambrel::bab

#include "lan_server/drop_v4_encoder.h"

#include <algorithm>

#include "bab/slice_stream_encoder.h"
#include "bab/stream_walk.h"
#include "base/coding.h"
#include "lan_server/drop_v4_format.h"

namespace tambrel::lan_server {

namespace {

// Bytes of the shortest body that holds a value that does not fit its tag.
int body_width(uint64_t value) {
    if (value <= 0xFF) return 1;
    if (value <= 0xFFFF) return 2;
    if (value <= 0xFFFFFFFFull) return 4;
    return 8;
}

uint64_t tag_capacity(int width) { return (uint64_t{1} << width) - 4; }

void write_big_endian(base::Bytes& out, uint64_t value, int bytes) {
    switch (bytes) {
        case 1:
            out.push_back(static_cast<uint8_t>(value));
            break;
        case 2:
            base::put_fixed16_be(out, static_cast<uint16_t>(value));
            break;
        case 4:
            base::put_fixed32_be(out, static_cast<uint32_t>(value));
            break;
        default:
            base::put_fixed64_be(out, value);
            break;
    }
}

size_t shared_prefix(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

}  // namespace

uint8_t compact_u64_tag(uint64_t value, int width) {
    const uint64_t capacity = tag_capacity(width);
    if (value < capacity) return static_cast<uint8_t>(value);
    switch (body_width(value)) {
        case 1:
            return static_cast<uint8_t>(capacity);
        case 2:
            return static_cast<uint8_t>(capacity + 1);
        case 4:
            return static_cast<uint8_t>(capacity + 2);
        default:
            return static_cast<uint8_t>(capacity + 3);
    }
}

void write_compact_u64_body(base::Bytes& out, uint64_t value, int width) {
    if (value < tag_capacity(width)) return;
    write_big_endian(out, value, body_width(value));
}

void write_compact_u64(base::Bytes& out, uint64_t value) {
    out.push_back(compact_u64_tag(value, 8));
    write_compact_u64_body(out, value, 8);
}

base::Bytes DropV4Encoder::encode(const DropV4EntryInput& entry) {
    namespace f = drop_v4;
    const std::vector<std::string>& path = *entry.path;
    const bool withPayload = entry.payload.has_value() && !entry.payload->empty();

    base::Bytes out;
    // The fixed part is about 200 bytes besides the token and the path (each component with a
    // length of at most 9 bytes); a payload section adds its stream: every payload byte and one
    // label pair per inner node.
    size_t pathBytes = 0;
    for (const auto& component : path) pathBytes += component.size() + 9;
    size_t streamBytes = 0;
    if (withPayload) {
        const size_t chunks = (entry.payload->size() + f::kChunkSize - 1) / f::kChunkSize;
        streamBytes = entry.payload->size() + 64 * (chunks - 1);
    }
    out.reserve(256 + entry.token.size() + pathBytes + streamBytes);

    // The timestamp's width tag is a width-2 CompactU64 tag: every value has a body.
    const int timestampBytes = body_width(entry.timestamp);
    const uint8_t timestampTag = compact_u64_tag(entry.timestamp, 2);
    uint8_t flags = withPayload ? f::kPayloadFormBabSlice : f::kPayloadFormNone;
    flags |= static_cast<uint8_t>(timestampTag << f::kTimestampTagShift);
    if (entry.final) flags |= f::kFlagFinal;
    const bool newNamespace = entry.namespaceId != m_namespace;
    const bool newSubspace = entry.subspaceId != m_subspace;
    if (newNamespace) flags |= f::kFlagNamespace;
    if (newSubspace) flags |= f::kFlagSubspace;
    out.push_back(flags);
    if (newNamespace) out.insert(out.end(), entry.namespaceId.begin(), entry.namespaceId.end());
    if (newSubspace) out.insert(out.end(), entry.subspaceId.begin(), entry.subspaceId.end());

    const size_t shared = shared_prefix(m_path, path);
    write_compact_u64(out, shared);
    uint64_t suffixBytes = 0;
    for (size_t i = shared; i < path.size(); ++i) suffixBytes += path[i].size();
    const uint64_t suffixCount = path.size() - shared;
    out.push_back(static_cast<uint8_t>((compact_u64_tag(suffixBytes, 4) << 4) |
                                       compact_u64_tag(suffixCount, 4)));
    write_compact_u64_body(out, suffixBytes, 4);
    write_compact_u64_body(out, suffixCount, 4);
    for (size_t i = shared; i < path.size(); ++i) {
        // The last component's length follows from the total.
        if (i + 1 < path.size()) write_compact_u64(out, path[i].size());
        out.insert(out.end(), path[i].begin(), path[i].end());
    }

    write_big_endian(out, entry.timestamp, timestampBytes);
    write_compact_u64(out, entry.payloadLength);
    out.insert(out.end(), entry.payloadDigest.begin(), entry.payloadDigest.end());
    out.push_back(f::kTokenKindWhole);
    write_compact_u64(out, entry.token.size());
    out.insert(out.end(), entry.token.begin(), entry.token.end());
    out.insert(out.end(), entry.signature.begin(), entry.signature.end());

    if (withPayload) {
        const uint64_t chunks = (entry.payload->size() + f::kChunkSize - 1) / f::kChunkSize;
        out.push_back(f::kSliceMarkerSingle);
        write_compact_u64(out, 0);
        write_compact_u64(out, chunks);
        // Every label of the walk: the reader verifies a slice without grouping (height 0).
        // Written straight behind the fixed part, into the room reserved above.
        bab::append_bab_slice_stream(bab::william3_scheme(), *entry.payload, 0, chunks,
                                     bab::kAllLabels, out);
    }

    m_namespace = entry.namespaceId;
    m_subspace = entry.subspaceId;
    m_path = path;
    return out;
}

}  // namespace tambrel::lan_server

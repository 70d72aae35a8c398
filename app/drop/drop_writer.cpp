#include "drop/drop_writer.h"

#include <algorithm>
#include <optional>
#include <string>

#include "bab/bab_geometry.h"
#include "bab/bab_labels.h"
#include "bab/slice_stream_encoder.h"
#include "bab/stream_walk.h"
#include "drop/drop_errors.h"
#include "drop/drop_format.h"
#include "willow/willow_codec.h"

namespace tambrel::drop {

base::Bytes wholePayloadStream(base::ByteView payload) {
    // One chunk is a single leaf: its stream carries no label, only the bytes.
    if (payload.size() <= format::kChunkSize) return {payload.begin(), payload.end()};
    return bab::encode_bab_slice_stream(payload, 0, bab::chunk_count_for_length(payload.size()),
                                        bab::kAllLabels);
}

void DropV4Writer::add(DropWriterEntry entry) {
    const auto length = static_cast<uint64_t>(entry.entry.payloadLength());
    if (entry.payload.size() != length) {
        throw ArgumentError("Drop entry payload (" + std::to_string(entry.payload.size()) +
                            " bytes) must match payloadLength (" + std::to_string(length) + ")");
    }
    if (!entry.capability) throw ArgumentError("Drop entry without a capability");
    m_entries.push_back(std::move(entry));
}

base::Bytes DropV4Writer::encode() const {
    // Room for every payload and a generous record head, so the buffer is not copied as it grows.
    size_t estimate = format::kHeaderSize;
    for (const auto& item : m_entries) estimate += item.payload.size() + 256;
    base::Bytes out;
    out.reserve(estimate);
    out.insert(out.end(), format::kMagic.begin(), format::kMagic.end());
    out.push_back(format::kVersion4);

    willow::Id32 ns{};
    willow::Id32 ss{};
    willow::WillowPath previousPath;
    const willow::McCapability* lastCapability = nullptr;
    base::Bytes capabilityBytes;

    for (size_t i = 0; i < m_entries.size(); ++i) {
        const DropWriterEntry& item = m_entries[i];
        const willow::WillowEntry& entry = item.entry;
        const bool newNamespace = entry.namespaceId() != ns;
        const bool newSubspace = entry.subspaceId() != ss;
        const willow::CompactU64 timestamp =
            willow::compact_u64(static_cast<uint64_t>(entry.timestamp()), 2);
        const bool hasPayload = !item.payload.empty();

        uint8_t flags = static_cast<uint8_t>(timestamp.tag << format::kV4TimestampShift);
        if (i + 1 == m_entries.size()) flags |= format::kV4Last;
        if (newNamespace) flags |= format::kV4Namespace;
        if (newSubspace) flags |= format::kV4Subspace;
        flags |= hasPayload ? format::kFormSlices : format::kFormNone;
        out.push_back(flags);
        if (newNamespace)
            out.insert(out.end(), entry.namespaceId().begin(), entry.namespaceId().end());
        if (newSubspace)
            out.insert(out.end(), entry.subspaceId().begin(), entry.subspaceId().end());
        willow::append_relative_path(out, entry.path(), previousPath);
        out.insert(out.end(), timestamp.body.begin(), timestamp.body.end());
        willow::append_compact_u64_byte(out, static_cast<uint64_t>(entry.payloadLength()));
        const auto& digest = entry.payloadDigest().bytes();
        out.insert(out.end(), digest.begin(), digest.end());

        out.push_back(format::kAuthCapability);
        if (item.capability.get() != lastCapability) {
            capabilityBytes = valueOrThrow(item.capability->encode());
            lastCapability = item.capability.get();
        }
        willow::append_compact_u64_byte(out, capabilityBytes.size());
        out.insert(out.end(), capabilityBytes.begin(), capabilityBytes.end());
        out.insert(out.end(), item.signature.begin(), item.signature.end());

        if (hasPayload) {
            out.push_back(0);  // k-grouping
            willow::append_compact_u64_byte(out, 0);
            willow::append_compact_u64_byte(out, bab::chunk_count_for_length(item.payload.size()));
            if (item.payload.size() <= format::kChunkSize) {
                out.insert(out.end(), item.payload.begin(), item.payload.end());
            } else {
                bab::append_bab_slice_stream(bab::william3_scheme(), item.payload, 0,
                                             bab::chunk_count_for_length(item.payload.size()),
                                             bab::kAllLabels, out);
            }
        }

        ns = entry.namespaceId();
        ss = entry.subspaceId();
        previousPath = entry.path();
    }
    return out;
}

}  // namespace tambrel::drop

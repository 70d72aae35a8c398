/*
 * Serialises a list of signed entries into one version-4 Drop and can read a few fields back out
 * of an entry body. DropV4Writer::add checks and stores entries, and encode then writes the magic,
 * the version and one record per entry in the order they were added. Each record is a head,
 * written relative to the previous entry's ids and path, followed by a body that depends on the
 * entry alone. The timestamp is split between the two: its tag sits in the flags byte of the head
 * and its bytes open the body, so both parts must come from the same entry.
 */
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

void DropV4Writer::add(DropWriterEntry entry) {
    // A negative payloadLength turns into a huge unsigned number here, so it fails the size check
    // as well. Both checks run before the push, so a rejected entry leaves the list as it was, and
    // encode can use the capability without testing for null.
    const auto length = static_cast<uint64_t>(entry.entry.payloadLength());
    if (entry.payload.size() != length) {
        throw ArgumentError("Drop entry payload (" + std::to_string(entry.payload.size()) +
                            " bytes) must match payloadLength (" + std::to_string(length) + ")");
    }
    if (!entry.capability) throw ArgumentError("Drop entry without a capability");
    m_entries.push_back(std::move(entry));
}

namespace {

// Reads a big-endian number of `width` bytes at `pos`, moving past it.
uint64_t readBigEndian(base::ByteView bytes, size_t& pos, int width) {
    uint64_t value = 0;
    // The first byte ends up most significant: bytes 01 2C with width 2 give 1, then 1 * 256 + 44
    // = 300. The caller guarantees that `width` bytes remain.
    for (int i = 0; i < width; ++i) value = (value << 8) | bytes[pos++];
    return value;
}

// The value of a CompactU64 at `pos` of `tagWidth` whose tag is `tag`, moving past its body.
uint64_t readCompactBody(base::ByteView bytes, size_t& pos, uint64_t tag, int tagWidth) {
    const int width = valueOrThrow(willow::compactU64Width(tag, tagWidth));
    // Width 0 means the tag is itself the value, so no body bytes follow and `pos` stays put.
    if (width == 0) return tag;
    return readBigEndian(bytes, pos, width);
}

}  // namespace

uint8_t v4OwnFlags(const willow::WillowEntry& entry, bool hasPayload) {
    const willow::CompactU64 timestamp =
        willow::compact_u64(static_cast<uint64_t>(entry.timestamp()), 2);
    // Only the two-bit tag goes in here; appendV4EntryBody computes the same CompactU64 again and
    // writes its body. `hasPayload` must agree with the payload passed there, since the form bits
    // announce whether slice data follows.
    return static_cast<uint8_t>((timestamp.tag << format::kV4TimestampShift) |
                                (hasPayload ? format::kFormSlices : format::kFormNone));
}

void appendV4EntryHead(base::Bytes& out, uint8_t ownFlags, const willow::Id32& namespaceId,
                       const willow::Id32& subspaceId, const willow::WillowPath& path, bool first,
                       bool last, const willow::WillowPath& previousPath) {
    // Every entry this writer is given after the first may carry other ids; a file of one
    // system's entries names them once.
    uint8_t flags = ownFlags & kV4OwnFlags;
    if (last) flags |= format::kV4Last;
    if (first) flags |= format::kV4Namespace | format::kV4Subspace;
    out.push_back(flags);
    // Ids are not compared here: with `first` false, the caller vouches that both equal the
    // previous entry's.
    if (first) {
        out.insert(out.end(), namespaceId.begin(), namespaceId.end());
        out.insert(out.end(), subspaceId.begin(), subspaceId.end());
    }
    willow::append_relative_path(out, path, previousPath);
}

void appendV4EntryHeadAfter(base::Bytes& out, uint8_t ownFlags, const willow::Id32& namespaceId,
                            const willow::Id32& subspaceId, const willow::WillowPath& path,
                            bool last, const willow::Id32& previousNamespace,
                            const willow::Id32& previousSubspace,
                            const willow::WillowPath& previousPath) {
    // The same two booleans set the flag bits and decide which ids are written, so the bits always
    // match the bytes that follow. Changing only the subspace, for example, adds one id, not two.
    const bool newNamespace = namespaceId != previousNamespace;
    const bool newSubspace = subspaceId != previousSubspace;
    uint8_t flags = ownFlags & kV4OwnFlags;
    if (last) flags |= format::kV4Last;
    if (newNamespace) flags |= format::kV4Namespace;
    if (newSubspace) flags |= format::kV4Subspace;
    out.push_back(flags);
    if (newNamespace) out.insert(out.end(), namespaceId.begin(), namespaceId.end());
    if (newSubspace) out.insert(out.end(), subspaceId.begin(), subspaceId.end());
    willow::append_relative_path(out, path, previousPath);
}

void appendV4EntryBody(base::Bytes& out, const willow::WillowEntry& entry,
                       const base::Bytes& capability, const willow::Signature64& signature,
                       base::ByteView payload) {
    const willow::CompactU64 timestamp =
        willow::compact_u64(static_cast<uint64_t>(entry.timestamp()), 2);
    out.insert(out.end(), timestamp.body.begin(), timestamp.body.end());
    // The length precedes the digest, and readV4EntryBody walks the fields in this same order, so
    // a change here needs the same change there.
    willow::append_compact_u64_byte(out, static_cast<uint64_t>(entry.payloadLength()));
    const auto& digest = entry.payloadDigest().bytes();
    out.insert(out.end(), digest.begin(), digest.end());

    out.push_back(format::kAuthCapability);
    willow::append_compact_u64_byte(out, capability.size());
    out.insert(out.end(), capability.begin(), capability.end());
    out.insert(out.end(), signature.begin(), signature.end());

    // An empty payload adds nothing after the signature. Otherwise a single slice covers the whole
    // payload: grouping 0, first chunk 0, then the number of chunks.
    if (!payload.empty()) {
        out.push_back(0);  // k-grouping
        willow::append_compact_u64_byte(out, 0);
        willow::append_compact_u64_byte(out, bab::chunk_count_for_length(payload.size()));
        // A payload that fits in one chunk is stored as plain bytes. One byte more than kChunkSize
        // and it goes through the slice stream encoder, which gets the full chunk range.
        if (payload.size() <= format::kChunkSize) {
            out.insert(out.end(), payload.begin(), payload.end());
        } else {
            bab::append_bab_slice_stream(bab::william3_scheme(), payload, 0,
                                         bab::chunk_count_for_length(payload.size()),
                                         bab::kAllLabels, out);
        }
    }
}

V4EntryBody readV4EntryBody(uint8_t flags, base::ByteView body) {
    V4EntryBody out;
    size_t pos = 0;
    // Undoes the shift of v4OwnFlags; without this tag the width of the timestamp at the start of
    // the body is unknown.
    const uint64_t tag = (flags >> format::kV4TimestampShift) & 0x03;
    out.timestamp = static_cast<int64_t>(readCompactBody(body, pos, tag, 2));
    const uint8_t lengthTag = body[pos++];
    (void)readCompactBody(body, pos, lengthTag, 8);
    std::copy_n(body.begin() + static_cast<ptrdiff_t>(pos), out.digest.size(), out.digest.begin());
    pos += out.digest.size();
    ++pos;  // auth kind
    const uint8_t capabilityTag = body[pos++];
    // The call first moves `pos` past the length's own bytes and returns the length, which is then
    // added to skip the capability. This relies on the right side of += being evaluated before
    // `pos` is read, as C++17 guarantees.
    pos += readCompactBody(body, pos, capabilityTag, 8);
    std::copy_n(body.begin() + static_cast<ptrdiff_t>(pos), out.signature.size(),
                out.signature.begin());
    return out;
}

base::Bytes DropV4Writer::encode(std::vector<V4EntryExtent>* layout) const {
    // Room for every payload and a generous record head, so the buffer is not copied as it grows.
    size_t estimate = format::kHeaderSize;
    for (const auto& item : m_entries) estimate += item.payload.size() + 256;
    base::Bytes out;
    out.reserve(estimate);
    out.insert(out.end(), format::kMagic.begin(), format::kMagic.end());
    out.push_back(format::kVersion4);
    // Sized up front so that the loop can assign by index. If a capability fails to encode, the
    // exception leaves the layout only partly filled.
    if (layout) layout->resize(m_entries.size());

    willow::Id32 ns{};
    willow::Id32 ss{};
    const willow::WillowPath emptyPath;
    // Points at the path inside the stored entry instead of copying it; m_entries does not change
    // during this const call, so the pointer stays valid.
    const willow::WillowPath* previousPath = &emptyPath;
    const willow::McCapability* lastCapability = nullptr;
    base::Bytes capabilityBytes;

    for (size_t i = 0; i < m_entries.size(); ++i) {
        const DropWriterEntry& item = m_entries[i];
        const willow::WillowEntry& entry = item.entry;
        const size_t start = out.size();
        appendV4EntryHeadAfter(out, v4OwnFlags(entry, !item.payload.empty()), entry.namespaceId(),
                               entry.subspaceId(), entry.path(), i + 1 == m_entries.size(), ns,
                               ss, *previousPath);
        // Taken between head and body, so `body` is the first byte after the relative path. The
        // record ends where the next one starts, or at the end of the output.
        if (layout) (*layout)[i] = V4EntryExtent{start, out.size()};
        // Compares object identity, not content, and remembers only the last one: capabilities in
        // the order A, A, B, A are encoded three times. Grouping entries by capability saves work
        // but does not change what is written for each entry.
        if (item.capability.get() != lastCapability) {
            capabilityBytes = valueOrThrow(item.capability->encode());
            lastCapability = item.capability.get();
        }
        appendV4EntryBody(out, entry, capabilityBytes, item.signature, item.payload);

        ns = entry.namespaceId();
        ss = entry.subspaceId();
        previousPath = &entry.path();
    }
    return out;
}

}  // namespace tambrel::drop

#pragma once

#include <memory>
#include <vector>

#include "base/bytes.h"
#include "willow/mc_capability.h"
#include "willow/willow_entry.h"
#include "willow/willow_types.h"

namespace tambrel::drop {

// One entry for the writer. The payload is borrowed: it must outlive DropV4Writer::encode().
// The capability is shared, as every entry of a file usually carries the same one (it is encoded
// once per distinct object).
struct DropWriterEntry {
    willow::WillowEntry entry;
    std::shared_ptr<const willow::McCapability> capability;
    willow::Signature64 signature{};
    base::ByteView payload;
};

// Where one entry lies in a version-4 Drop: its record from `start`, its body from `body` (both
// offsets in the file). The head (flags, namespace and subspace ids, relative path) depends on
// the entries around it; the body (timestamp to payload) on the entry alone, so an entry that
// moves keeps its body bytes and only its head is written anew.
struct V4EntryExtent {
    uint64_t start = 0;
    uint64_t body = 0;
};

// The flags bits that describe the entry itself (timestamp tag, payload form), as opposed to its
// place in the file.
inline constexpr uint8_t kV4OwnFlags = 0x0F;

// The head of an entry: flags (`ownFlags` with the last-entry, namespace and subspace bits of its
// place), the ids when they differ from the previous entry's (`first`: always), and the path
// relative to `previousPath`.
void appendV4EntryHead(base::Bytes& out, uint8_t ownFlags, const willow::Id32& namespaceId,
                       const willow::Id32& subspaceId, const willow::WillowPath& path, bool first,
                       bool last, const willow::WillowPath& previousPath);
// The head of an entry after one with the ids `previousNamespace` and `previousSubspace` (before
// a file's first entry: 32 zero bytes each): flags with the bits of the ids that differ from
// those, then those ids, then the path relative to `previousPath`.
void appendV4EntryHeadAfter(base::Bytes& out, uint8_t ownFlags, const willow::Id32& namespaceId,
                            const willow::Id32& subspaceId, const willow::WillowPath& path,
                            bool last, const willow::Id32& previousNamespace,
                            const willow::Id32& previousSubspace,
                            const willow::WillowPath& previousPath);
// The flags bits kV4OwnFlags of an entry.
[[nodiscard]] uint8_t v4OwnFlags(const willow::WillowEntry& entry, bool hasPayload);
// The body of an entry with the capability's encoding.
void appendV4EntryBody(base::Bytes& out, const willow::WillowEntry& entry,
                       const base::Bytes& capability, const willow::Signature64& signature,
                       base::ByteView payload);
// Timestamp, digest and signature of an entry body appendV4EntryBody wrote, given the flags byte
// of its entry. Requires: a body this writer wrote.
struct V4EntryBody {
    int64_t timestamp = 0;
    willow::Id32 digest{};
    willow::Signature64 signature{};
};
[[nodiscard]] V4EntryBody readV4EntryBody(uint8_t flags, base::ByteView body);

// Writes a version-4 Drop: "W25D", 4, then one record per entry in order (see drop_format.h).
// Per entry it sets the namespace and subspace bits when the id differs from the previous
// entry's (the first compares with 32 zero bytes), the last-entry bit on the last one, the
// shortest width-2 tag for the timestamp, and payload form 3 with one slice of every chunk
// (k-grouping 0, first chunk 0) for a non-empty payload, form 0 for an empty one.
//
// Not thread-safe; one writer belongs to one caller.
class DropV4Writer {
public:
    // Throws ArgumentError "Drop entry payload (" + n + " bytes) must match payloadLength (" +
    // m + ")" when the payload's size differs from the entry's length, and for a missing
    // capability.
    void add(DropWriterEntry entry);
    [[nodiscard]] size_t size() const { return m_entries.size(); }

    // The Drop bytes. Throws ArgumentError when a capability cannot be encoded. With `layout`,
    // also where each entry lies in them.
    [[nodiscard]] base::Bytes encode(std::vector<V4EntryExtent>* layout = nullptr) const;

private:
    std::vector<DropWriterEntry> m_entries;
};

}  // namespace tambrel::drop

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

    // The Drop bytes. Throws ArgumentError when a capability cannot be encoded.
    [[nodiscard]] base::Bytes encode() const;

private:
    std::vector<DropWriterEntry> m_entries;
};

// The Bab stream of every chunk of `payload` with every label (what a form-3 slice and a form-2
// stream carry). A payload of one chunk is its own stream.
[[nodiscard]] base::Bytes wholePayloadStream(base::ByteView payload);

}  // namespace tambrel::drop

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "willow/willow_entry.h"
#include "willow/willow_types.h"

namespace tambrel::drop {

// One decoded entry of a Drop.
struct DropEntry {
    willow::WillowEntry entry;
    willow::Signature64 signature{};
    // The payload bytes when the entry carries any. For the chunked forms these are the chunk
    // bytes as carried; they are not hashed here.
    std::optional<std::string> payload;
    // The first payload chunk carried: 0 unless a partial slice was carried.
    uint64_t firstChunk = 0;
};

// Reads a whole Drop of version 2, 3 or 4 (see drop_format.h) into its entries, in file order.
//
// The reader checks the structure only: header, flags, CompactU64 tags, paths and their limits,
// auth kinds, the length of every Bab stream. It does not verify signatures or capabilities and
// does not hash payloads; a whole payload's digest is checked by the caller in batches
// (verifyDropEntries, or the chunks of a graph load).
//
// Throws, for the whole read:
//   DropHeaderException  fewer than 5 bytes, a bad magic, an unknown version;
//   StateError           the data ends inside a field ("Buffer underflow ..."), a skip past
//                        the end ("Cannot skip ...");
//   FormatError          a bad CompactU64 tag or path, marker bit, unknown auth flag, slice
//                        k-grouping, a Bab stream that ends early, bad UTF-8 in a path;
//   UnsupportedOperationError  relative auth tokens (version 4), sparse payloads (version 3);
//   ArgumentError        a value out of its domain (a slice of no chunks or past the payload).
// Pure and thread-safe.
class DropReader {
public:
    [[nodiscard]] static std::vector<DropEntry> read(base::ByteView bytes);
};

}  // namespace tambrel::drop

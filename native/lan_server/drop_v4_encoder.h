#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "willow/willow_types.h"

namespace tambrel::lan_server {

// CompactU64 of tag width `width` (2, 4 or 8): the tag of `value`, and its big-endian body
// (nothing when the value sits in the tag). Narrow tags are packed into header bytes by the
// caller.
// Requires: width is 2, 4 or 8.
[[nodiscard]] uint8_t compact_u64_tag(uint64_t value, int width);
void write_compact_u64_body(base::Bytes& out, uint64_t value, int width);
// Width 8: the tag byte, then the body.
void write_compact_u64(base::Bytes& out, uint64_t value);

// One entry to write, with its authorisation and optional payload. The views are borrowed for
// the call.
struct DropV4EntryInput {
    willow::Id32 namespaceId{};
    willow::Id32 subspaceId{};
    const std::vector<std::string>* path = nullptr;  // never null
    uint64_t timestamp = 0;
    uint64_t payloadLength = 0;
    willow::Id32 payloadDigest{};
    base::ByteView token;
    willow::Signature64 signature{};
    // The payload bytes (exactly payloadLength of them) or none.
    std::optional<base::ByteView> payload;
    // No entry follows in this dripdrop.
    bool final = false;
};

// The state that runs through one sequence of drop v4 entries: every entry is written relative
// to the one before it (a repeated namespace or subspace id is left out, only the part of the
// path that differs is written). A fresh encoder stands for "no entry yet": all-zero ids and the
// empty path. Its state after an entry depends on that entry alone, so a reader that decoded the
// same entries holds the same values.
//
// A plain value, owned by one dripdrop; not shared between threads while in use.
class DropV4Encoder {
public:
    // The bytes of one entry (layout in drop_v4_format.h); the encoder then holds this entry's
    // ids and path. Cannot fail. A payload section (a Bab slice of every chunk) is written when
    // a non-empty payload is given.
    [[nodiscard]] base::Bytes encode(const DropV4EntryInput& entry);

    [[nodiscard]] const std::vector<std::string>& previous_path() const { return m_path; }
    [[nodiscard]] const willow::Id32& previous_namespace() const { return m_namespace; }
    [[nodiscard]] const willow::Id32& previous_subspace() const { return m_subspace; }

private:
    std::vector<std::string> m_path;
    willow::Id32 m_namespace{};
    willow::Id32 m_subspace{};
};

// The encoder's operation under the name the dripdrop uses for it.
[[nodiscard]] inline base::Bytes encode_drop_v4_entry(DropV4Encoder& encoder,
                                                      const DropV4EntryInput& entry) {
    return encoder.encode(entry);
}

}  // namespace tambrel::lan_server

#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "wtp_server/held_memory.h"

namespace tambrel::wtp_server {

// Limits of the payloads one session may stage while their chunks arrive.
inline constexpr uint64_t kMaxPutPayloadLength = 67108864;  // 64 MiB, inclusive
inline constexpr uint64_t kMaxStagedBytes = 67108864;       // per session
inline constexpr size_t kMaxStagedUploads = 64;             // per session
inline constexpr size_t kStagedBlockSize = 65536;

// The payload prefixes one session has received so far, keyed by the entry encoding that the
// put's signature covers (so a different timestamp, length or digest is a different upload).
// Every value is a prefix of its payload; the total of their lengths never exceeds
// kMaxStagedBytes and there are never more than kMaxStagedUploads keys.
//
// The prefixes are also counted in a HeldMemory shared with the server's other sessions, which
// may evict an upload to make room for a newer one elsewhere: its next chunk then finds no
// upload, and its sender starts again at offset 0. A prefix is kept in blocks of up to
// kStagedBlockSize bytes, so that growing it never copies what is staged, and it is counted at
// what those blocks hold, never more than the payload's length.
//
// Thread-safe: the memory's lock guards the uploads and the total; it is held only inside
// stage() and the accessors, never while a completed payload is put together, hashed or stored.
class StagedUploads {
public:
    // NoRoom: the server's held memory cannot take the chunk's bytes, even by evicting.
    enum class Outcome { Refused, NoRoom, Incomplete, Complete };

    struct Result {
        Outcome outcome = Outcome::Refused;
        // The whole payload, when the chunk completed it; the upload has then left the map.
        base::Bytes payload;
    };

    // Counted in a held memory of its own (kHeldMemoryBudget).
    StagedUploads();
    // Requires: memory is not null.
    explicit StagedUploads(std::shared_ptr<HeldMemory> memory);
    StagedUploads(const StagedUploads&) = delete;
    StagedUploads& operator=(const StagedUploads&) = delete;

    // Adds one chunk (`offset` and its bytes) to the upload `key` of a payload of
    // `payloadLength` bytes. Refused: a new upload while kMaxStagedUploads are staged or whose
    // first chunk does not start at 0; a gap after the staged bytes; overlapping bytes that
    // differ from the staged ones; new bytes that would pass kMaxStagedBytes. NoRoom: new bytes
    // (or a new upload) that the held memory cannot take. A refused chunk changes no staged byte
    // (an upload created for it stays, empty).
    // Requires: offset + chunk.size() <= payloadLength.
    [[nodiscard]] Result stage(const base::Bytes& key, uint64_t payloadLength, uint64_t offset,
                               base::ByteView chunk);

    [[nodiscard]] uint64_t staged_bytes() const;
    [[nodiscard]] size_t upload_count() const;
    // The staged length of an upload, none when it is not staged.
    [[nodiscard]] std::optional<uint64_t> staged_length(const base::Bytes& key) const;

private:
    struct Upload {
        uint64_t serial;  // its key in the held memory
        uint64_t payloadLength;
        uint64_t size = 0;
        // All full (kStagedBlockSize bytes) but the last.
        std::vector<base::Bytes> blocks;
    };

    void drop_evicted(uint64_t serial);

    std::map<base::Bytes, Upload> m_uploads;  // guarded by the held memory's lock
    uint64_t m_stagedBytes = 0;               // guarded by the held memory's lock
    uint64_t m_nextSerial = 0;                // guarded by the held memory's lock
    // Last, so that it is destroyed first: its eviction callback touches the uploads.
    HeldMemory::Account m_account;
};

}  // namespace tambrel::wtp_server

#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "base/bytes.h"

namespace tambrel::wtp_server {

// Limits of the payloads one session may stage while their chunks arrive.
inline constexpr uint64_t kMaxPutPayloadLength = 67108864;  // 64 MiB, inclusive
inline constexpr uint64_t kMaxStagedBytes = 67108864;       // per session
inline constexpr size_t kMaxStagedUploads = 64;             // per session

// The payload prefixes one session has received so far, keyed by the entry encoding that the
// put's signature covers (so a different timestamp, length or digest is a different upload).
// Every value is a prefix of its payload; the total of their lengths never exceeds
// kMaxStagedBytes and there are never more than kMaxStagedUploads keys.
//
// Thread-safe: one mutex guards the map and the total; it is held only inside stage(), never
// while a completed payload is hashed or stored.
class StagedUploads {
public:
    enum class Outcome { Refused, Incomplete, Complete };

    struct Result {
        Outcome outcome = Outcome::Refused;
        // The whole payload, when the chunk completed it; the upload has then left the map.
        base::Bytes payload;
    };

    // Adds one chunk (`offset` and its bytes) to the upload `key` of a payload of
    // `payloadLength` bytes. Refused: a new upload while kMaxStagedUploads are staged or whose
    // first chunk does not start at 0; a gap after the staged bytes; overlapping bytes that
    // differ from the staged ones; new bytes that would pass kMaxStagedBytes. A refused chunk
    // changes no staged byte (an upload created for it stays, empty).
    // Requires: offset + chunk.size() <= payloadLength.
    [[nodiscard]] Result stage(const base::Bytes& key, uint64_t payloadLength, uint64_t offset,
                               base::ByteView chunk);

    [[nodiscard]] uint64_t stagedBytes() const;
    [[nodiscard]] size_t uploadCount() const;
    // The staged length of an upload, none when it is not staged.
    [[nodiscard]] std::optional<uint64_t> stagedLength(const base::Bytes& key) const;

private:
    mutable std::mutex m_mutex;
    std::map<base::Bytes, base::Bytes> m_uploads;  // guarded by m_mutex
    uint64_t m_stagedBytes = 0;                    // guarded by m_mutex
};

}  // namespace tambrel::wtp_server

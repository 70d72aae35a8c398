#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "willow_store/entry_store.h"

namespace tambrel::willow_store {

// One log line as read, before the token rule. `checksummed` is true when the line carried a
// "crc32c" that matched it.
struct DiskRecord {
    Id32 ns{};
    Id32 ss{};
    std::vector<std::string> path;
    uint64_t timestamp = 0;
    uint64_t payload_length = 0;
    Digest32 payload_digest{};
    std::optional<base::Bytes> auth_token;  // none: missing or null
    base::Bytes payload;
    std::optional<base::Bytes> capability;  // none: missing
    bool checksummed = false;
    // Where the "payload" value lies in the line: its '[' and the bytes up to its ']'.
    size_t payload_text_offset = 0;
    size_t payload_text_length = 0;
};

// Reads one line (without its line feed; a carriage return at its end is dropped) in any of the
// accepted forms of entry_log_format.h. A line whose "crc32c" does not match fails. The error
// (a corruption) names the first fault.
[[nodiscard]] base::Result<DiskRecord> parse_disk_record(std::string_view line);

// The bytes of one byte array as the log writes it ("[b,b,…]", JSON white space allowed), and
// nothing after it; a corruption names the first fault.
[[nodiscard]] base::Result<base::Bytes> parse_byte_array(std::string_view text);

// The one buffer every empty payload the store holds shares.
[[nodiscard]] const std::shared_ptr<const base::Bytes>& shared_empty_payload();

// One shared buffer for each distinct capability seen: nearly every line of a log carries one of
// a few capabilities, so the entries read from it share those few buffers, as copies of one put
// entry do; the store goes on with the pool of its replay for the entries put after it. Holds at
// most kMaxCapabilities buffers; a capability beyond them gets its own.
// Not thread-safe: one replay, then the store under its log mutex, uses it.
class CapabilityPool {
public:
    static constexpr size_t kMaxCapabilities = 4096;

    // The pooled buffer holding `bytes`, taking `bytes` when they are new.
    [[nodiscard]] std::shared_ptr<const base::Bytes> intern(base::Bytes bytes);
    // The pooled buffer holding the same bytes as `buffer`, else `buffer` itself (pooled when
    // there is room). Requires: `buffer` is not null.
    [[nodiscard]] std::shared_ptr<const base::Bytes> intern(
        std::shared_ptr<const base::Bytes> buffer);

private:
    // Keyed by a view of the pooled buffer's own bytes.
    std::unordered_map<std::string_view, std::shared_ptr<const base::Bytes>> m_buffers;
};

// The stored entry a record stands for. The token is "auth_token" when it holds exactly 64
// bytes; else, when the payload holds 64 bytes or more, its first 64 bytes (the rest being the
// payload); else 64 zero bytes. The payload is kept only when its size is the payload length
// and its WILLIAM3 digest the payload digest; otherwise the entry has no payload. The
// capability is kept when it holds 1 to kMaxCapabilityLength bytes; otherwise (missing, as in
// lines written before the store kept it, or out of bounds) the entry has none; a kept one comes
// from `capabilities` when given. Requires: the path is within the store's limits (the caller
// checks StorePath::within_limits).
[[nodiscard]] StoredEntry stored_entry_from_record(DiskRecord record,
                                                   CapabilityPool* capabilities = nullptr);

// True when `payload` (null: none) is what the entry names: payload_length bytes with the
// payload digest.
[[nodiscard]] bool payload_matches(const base::Bytes& payload, uint64_t payloadLength,
                                   const Digest32& payloadDigest);

// Nothing but Unicode white space (the empty line included). Requires: valid UTF-8 to count
// characters beyond ASCII; a malformed byte is not white space.
[[nodiscard]] bool is_blank_line(std::string_view line);

[[nodiscard]] bool is_valid_utf8(std::string_view text);

}  // namespace tambrel::willow_store

#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "willow/mc_capability.h"
#include "willow/willow_path.h"
#include "willow/willow_types.h"
#include "wtp_server/codec_error.h"

namespace tambrel::wtp_server {

// What the server requires of the Meadowcap capability a request carries before serving it:
// that it decodes, has the access mode the request needs, is valid (its signatures), names the
// key this session proved as its receiver, and belongs to the request's namespace; and, for a
// concrete entry, that its granted area includes the entry. Callers only test whether a check
// failed: every code leads to the same refusal.
//
// Stateless, synchronous and thread-safe; nothing is awaited, the bytes are all in memory.

enum class CapabilityCheckError : uint8_t {
    Invalid = 0,         // does not decode, wrong access mode, or not valid
    WrongReceiver = 1,   // its receiver is not the session's receiver
    WrongNamespace = 2,  // its namespace is not the request's
};

// "CapabilityCheckError.invalid" and so on.
[[nodiscard]] std::string_view to_text(CapabilityCheckError error);

template <typename T>
using CapabilityResult = Outcome<T, CapabilityCheckError>;

// The capabilities one session has found valid, by a digest of their exact encoding. Whether a
// capability is valid (its signatures) depends on its bytes alone, so the same bytes need no
// second check: a peer that lists or puts many times under one capability pays for its
// signatures once. Only valid capabilities are remembered; the receiver and namespace checks,
// which depend on the request, are made every time. Holds the kSlots most recently used
// (32 bytes each, whatever the capability's size).
//
// Thread-safety: safe to use from several threads at once.
class VerifiedCapabilities {
public:
    static constexpr size_t kSlots = 8;

    [[nodiscard]] bool contains(base::ByteView encoding) const;
    void remember(base::ByteView encoding);
    // How often contains() answered true: how many signature checks were saved.
    [[nodiscard]] uint64_t hits() const;

private:
    using Digest = std::array<uint8_t, 32>;
    [[nodiscard]] static Digest digest_of(base::ByteView encoding);

    mutable std::mutex m_mutex;
    struct Slot {
        Digest digest{};
        uint64_t used = 0;
    };
    mutable std::vector<Slot> m_slots;  // guarded by m_mutex
    mutable uint64_t m_uses = 0;        // guarded by m_mutex
    mutable uint64_t m_hits = 0;        // guarded by m_mutex
};

// Decodes a read capability (bytes after its encoding are ignored) and checks, in this order:
// decodes and is read access, is valid (Invalid); receiver (WrongReceiver); namespace
// (WrongNamespace). With `verified`, a capability found there is not checked for validity
// again, and one that proves valid is remembered there.
[[nodiscard]] CapabilityResult<willow::McCapability> check_read_capability(
    base::ByteView capability, const willow::Id32& receiver, const willow::Id32& namespaceId,
    VerifiedCapabilities* verified = nullptr);

// Decodes a write capability: decodes, is write access, is valid; otherwise Invalid.
[[nodiscard]] CapabilityResult<willow::McCapability> decode_write_capability(
    base::ByteView capability, VerifiedCapabilities* verified = nullptr);

// decode_write_capability, then the receiver and namespace checks of check_read_capability.
[[nodiscard]] CapabilityResult<willow::McCapability> check_write_capability(
    base::ByteView capability, const willow::Id32& receiver, const willow::Id32& namespaceId,
    VerifiedCapabilities* verified = nullptr);

// True when the capability's granted area includes the entry at (subspace, path, timestamp):
// with delegations the last delegation's area; without, every entry for an owned capability and
// the entries of the user key's subspace for a communal one. False for a path beyond the Willow
// path limits and for a timestamp the Willow data model cannot hold (above 2^63 - 1), whose
// one-microsecond area cannot be formed. The namespace is not compared here.
[[nodiscard]] bool capability_grants_entry(const willow::McCapability& capability,
                                           const willow::Id32& subspaceId,
                                           const willow::WillowPath& path, uint64_t timestamp);

// True when the granted area could include some entry at (subspace, path): the area's subspace
// and path allow them, whatever the time range says. Lets a reader be refused before the store
// is asked about a place it may not read.
[[nodiscard]] bool capability_grants_place(const willow::McCapability& capability,
                                           const willow::Id32& subspaceId,
                                           const willow::WillowPath& path);

// The leading bytes of `capability` that its encoding takes (what the checks above decode; bytes
// after it are no part of it), or none when it does not decode. Points into `capability`.
[[nodiscard]] std::optional<base::ByteView> capability_encoding(base::ByteView capability);

// The Meadowcap encoding of the communal write capability of (namespace, user key) without
// delegations: 0x40, the namespace id, the user key (65 bytes).
[[nodiscard]] base::Bytes encode_communal_capability(const willow::Id32& namespaceId,
                                                     const willow::Id32& userKey);

}  // namespace tambrel::wtp_server

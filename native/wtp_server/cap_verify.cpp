/*
 * Decides whether the capability bytes sent with a request may be used for it, and what a decoded
 * capability grants. Both request checks run decode_with_mode first and hand its result to
 * check_holder, so a failure in decoding, mode or validity is reported before a mismatch of
 * receiver or namespace. The caller may pass a VerifiedCapabilities to skip the validity step for
 * bytes already found valid. The grant functions take a capability that is already decoded and do
 * not check its validity themselves.
 */
#include "wtp_server/cap_verify.h"

#include <sodium.h>

#include <algorithm>
#include <limits>

#include "willow/byte_reader.h"
#include "willow/ranges.h"

namespace tambrel::wtp_server {

namespace {

// The mode is compared before the memory is asked, because that memory holds read and write
// capabilities alike: a remembered write capability must not pass for a read.
CapabilityResult<willow::McCapability> decode_with_mode(base::ByteView bytes,
                                                        willow::McAccessMode mode,
                                                        VerifiedCapabilities* verified) {
    willow::ByteReader reader(bytes);
    auto capability = willow::readCapability(reader);
    if (!capability.ok()) return CapabilityCheckError::Invalid;
    if (capability->accessMode() != mode) return CapabilityCheckError::Invalid;
    // Only the bytes the reader consumed are looked up and remembered, so one capability followed
    // by different trailing bytes finds the same slot.
    const base::ByteView encoding = bytes.first(reader.position());
    if (verified && verified->contains(encoding)) return std::move(capability).value();
    if (!capability->is_valid()) return CapabilityCheckError::Invalid;
    // Must stay after is_valid(): whatever is remembered here skips that check on later calls.
    if (verified) verified->remember(encoding);
    return std::move(capability).value();
}

// Passes an earlier error on unchanged. A capability wrong in both receiver and namespace gives
// WrongReceiver.
CapabilityResult<willow::McCapability> check_holder(CapabilityResult<willow::McCapability> decoded,
                                                    const willow::Id32& receiver,
                                                    const willow::Id32& namespaceId) {
    if (!decoded.ok()) return decoded;
    if (decoded->receiver() != receiver) return CapabilityCheckError::WrongReceiver;
    if (decoded->grantedNamespace() != namespaceId) return CapabilityCheckError::WrongNamespace;
    return decoded;
}

}  // namespace

VerifiedCapabilities::Digest VerifiedCapabilities::digest_of(base::ByteView encoding) {
    Digest digest{};
    crypto_generichash(digest.data(), digest.size(), encoding.data(), encoding.size(), nullptr, 0);
    return digest;
}

bool VerifiedCapabilities::contains(base::ByteView encoding) const {
    // Hashed before the lock is taken, so threads do not wait for each other's hashing.
    const Digest digest = digest_of(encoding);
    std::lock_guard lock(m_mutex);
    for (Slot& slot : m_slots) {
        if (slot.digest == digest) {
            // A hit renews the slot's stamp, which makes eviction follow last use and not
            // insertion. This is why the slots are mutable in a const method.
            slot.used = ++m_uses;
            ++m_hits;
            return true;
        }
    }
    return false;
}

void VerifiedCapabilities::remember(base::ByteView encoding) {
    const Digest digest = digest_of(encoding);
    std::lock_guard lock(m_mutex);
    // Two threads can both miss in contains() and then both remember the same bytes; without this
    // search one capability would take two slots.
    for (Slot& slot : m_slots) {
        if (slot.digest == digest) {
            slot.used = ++m_uses;
            return;
        }
    }
    if (m_slots.size() < kSlots) {
        m_slots.push_back(Slot{digest, ++m_uses});
        return;
    }
    // Stamps come from one counter raised under the lock, so the smallest marks the least recently
    // used slot. With stamps 1 to 8, a hit on the first makes it 9, and the next new digest
    // replaces the slot stamped 2 and gets 10.
    auto oldest = std::min_element(m_slots.begin(), m_slots.end(),
                                   [](const Slot& a, const Slot& b) { return a.used < b.used; });
    *oldest = Slot{digest, ++m_uses};
}

uint64_t VerifiedCapabilities::hits() const {
    std::lock_guard lock(m_mutex);
    return m_hits;
}

std::string_view to_text(CapabilityCheckError error) {
    switch (error) {
        case CapabilityCheckError::Invalid:
            return "CapabilityCheckError.invalid";
        case CapabilityCheckError::WrongReceiver:
            return "CapabilityCheckError.wrongReceiver";
        case CapabilityCheckError::WrongNamespace:
            return "CapabilityCheckError.wrongNamespace";
    }
    // Reached only for a value outside the enumerators.
    return "CapabilityCheckError.invalid";
}

CapabilityResult<willow::McCapability> check_read_capability(base::ByteView capability,
                                                             const willow::Id32& receiver,
                                                             const willow::Id32& namespaceId,
                                                             VerifiedCapabilities* verified) {
    return check_holder(decode_with_mode(capability, willow::McAccessMode::Read, verified),
                        receiver, namespaceId);
}

CapabilityResult<willow::McCapability> decode_write_capability(base::ByteView capability,
                                                               VerifiedCapabilities* verified) {
    return decode_with_mode(capability, willow::McAccessMode::Write, verified);
}

CapabilityResult<willow::McCapability> check_write_capability(base::ByteView capability,
                                                              const willow::Id32& receiver,
                                                              const willow::Id32& namespaceId,
                                                              VerifiedCapabilities* verified) {
    return check_holder(decode_write_capability(capability, verified), receiver, namespaceId);
}

bool capability_grants_entry(const willow::McCapability& capability, const willow::Id32& subspaceId,
                             const willow::WillowPath& path, uint64_t timestamp) {
    // Tested before the cast below, which would turn 2^63 into a negative time.
    if (timestamp > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    return capability.grants_entry(subspaceId, path, static_cast<int64_t>(timestamp));
}

bool capability_grants_place(const willow::McCapability& capability, const willow::Id32& subspaceId,
                             const willow::WillowPath& path) {
    // Comes first so that it also binds an owned capability without delegations, which otherwise
    // accepts any path.
    if (!path.within_limits()) return false;
    if (capability.delegations().empty()) {
        return capability.is_owned() || subspaceId == capability.userKey();
    }
    // In a valid Meadowcap chain each delegation's area lies within the one before, so the last
    // one alone decides.
    const willow::AreaBounds area =
        willow::AreaBounds::fromArea(capability.delegations().back().area);
    // An area without a subspace skips this comparison and so admits any subspace.
    if (area.subspace && *area.subspace != subspaceId) return false;
    if (!area.path.is_prefix_of(path)) return false;
    // An empty time range grants no entry anywhere.
    return !area.end || area.start < *area.end;
}

std::optional<base::ByteView> capability_encoding(base::ByteView capability) {
    willow::ByteReader reader(capability);
    // Decoding only: a result says where the encoding ends, not that its signatures or mode were
    // checked.
    if (!willow::readCapability(reader).ok()) return std::nullopt;
    return capability.first(reader.position());
}

// Needs no signing key: the encoding is the leading byte and the two ids, 1 + 32 + 32 bytes, with
// no signature in it.
base::Bytes encode_communal_capability(const willow::Id32& namespaceId,
                                       const willow::Id32& userKey) {
    willow::WillowArea area;
    area.subspace = willow::SubspaceRangeExact{userKey};
    auto capability =
        willow::McCapability::create(namespaceId, willow::McAccessMode::Write, area, userKey);
    // Both ids are 32 bytes and there are no delegations, so neither step can fail.
    auto bytes = capability->encode();
    return std::move(bytes).value();
}

}  // namespace tambrel::wtp_server

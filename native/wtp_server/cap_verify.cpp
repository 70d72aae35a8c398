#include "wtp_server/cap_verify.h"

#include <limits>

#include "willow/byte_reader.h"
#include "willow/ranges.h"

namespace tambrel::wtp_server {

namespace {

CapabilityResult<willow::McCapability> decode_with_mode(base::ByteView bytes,
                                                        willow::McAccessMode mode) {
    willow::ByteReader reader(bytes);
    auto capability = willow::readCapability(reader);
    if (!capability.ok()) return CapabilityCheckError::Invalid;
    if (capability->accessMode() != mode) return CapabilityCheckError::Invalid;
    if (!capability->is_valid()) return CapabilityCheckError::Invalid;
    return std::move(capability).value();
}

CapabilityResult<willow::McCapability> check_holder(CapabilityResult<willow::McCapability> decoded,
                                                    const willow::Id32& receiver,
                                                    const willow::Id32& namespaceId) {
    if (!decoded.ok()) return decoded;
    if (decoded->receiver() != receiver) return CapabilityCheckError::WrongReceiver;
    if (decoded->grantedNamespace() != namespaceId) return CapabilityCheckError::WrongNamespace;
    return decoded;
}

}  // namespace

std::string_view to_text(CapabilityCheckError error) {
    switch (error) {
        case CapabilityCheckError::Invalid:
            return "CapabilityCheckError.invalid";
        case CapabilityCheckError::WrongReceiver:
            return "CapabilityCheckError.wrongReceiver";
        case CapabilityCheckError::WrongNamespace:
            return "CapabilityCheckError.wrongNamespace";
    }
    return "CapabilityCheckError.invalid";
}

CapabilityResult<willow::McCapability> check_read_capability(base::ByteView capability,
                                                             const willow::Id32& receiver,
                                                             const willow::Id32& namespaceId) {
    return check_holder(decode_with_mode(capability, willow::McAccessMode::Read), receiver,
                        namespaceId);
}

CapabilityResult<willow::McCapability> decode_write_capability(base::ByteView capability) {
    return decode_with_mode(capability, willow::McAccessMode::Write);
}

CapabilityResult<willow::McCapability> check_write_capability(base::ByteView capability,
                                                              const willow::Id32& receiver,
                                                              const willow::Id32& namespaceId) {
    return check_holder(decode_write_capability(capability), receiver, namespaceId);
}

bool capability_grants_entry(const willow::McCapability& capability, const willow::Id32& subspaceId,
                             const willow::WillowPath& path, uint64_t timestamp) {
    if (timestamp > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    return capability.grants_entry(subspaceId, path, static_cast<int64_t>(timestamp));
}

bool capability_grants_place(const willow::McCapability& capability, const willow::Id32& subspaceId,
                             const willow::WillowPath& path) {
    if (!path.within_limits()) return false;
    if (capability.delegations().empty()) {
        return capability.is_owned() || subspaceId == capability.userKey();
    }
    const willow::AreaBounds area =
        willow::AreaBounds::fromArea(capability.delegations().back().area);
    if (area.subspace && *area.subspace != subspaceId) return false;
    if (!area.path.is_prefix_of(path)) return false;
    // An empty time range grants no entry anywhere.
    return !area.end || area.start < *area.end;
}

std::optional<base::ByteView> capability_encoding(base::ByteView capability) {
    willow::ByteReader reader(capability);
    if (!willow::readCapability(reader).ok()) return std::nullopt;
    return capability.first(reader.position());
}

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

#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "willow/willow_address.h"

namespace tambrel::graph {

using willow::WillowAddress;

// The address as the active and viewed address providers yield it. Two values are equal when
// their addresses are, so a provider that recomputes the same address does not wake dependants.
struct SystemId {
    WillowAddress address;

    // "SystemId(" + first 8 hex digits of the namespace id + ")".
    [[nodiscard]] std::string toString() const;
    bool operator==(const SystemId&) const = default;
};

// Each byte as two lower-case hex digits.
[[nodiscard]] std::string bytesToHex(const std::vector<uint8_t>& bytes);
// The strict decoder of namespace folder names: ⌊n/2⌋ bytes, a trailing odd character ignored;
// a pair that is not a hex number throws FormatError.
[[nodiscard]] std::vector<uint8_t> hexToBytes(std::string_view text);

// The first 8 hex digits of the namespace id.
[[nodiscard]] std::string shortAddressLabel(const WillowAddress& address);

// The name-based (version 5, SHA-1) UUID in the URL namespace of "tambrel:system/" + namespace
// hex, in its 8-4-4-4-12 lower-case text form.
[[nodiscard]] std::string systemUuidFor(const WillowAddress& address);

}  // namespace tambrel::graph

template <>
struct std::hash<tambrel::graph::SystemId> {
    size_t operator()(const tambrel::graph::SystemId& id) const noexcept {
        return id.address.hash();
    }
};

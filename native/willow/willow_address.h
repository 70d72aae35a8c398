#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/bytes.h"
#include "base/result.h"

namespace tambrel::willow {

// The address of one plural system: a Willow namespace id and the subspace id of the writer
// within it. It keys every per-system map, lock, setting and file name, in `app` and in the
// native library alike.
//
// The namespace is owned when the lowest bit of its id's last byte is set, communal otherwise;
// ownership is always derived from the id, never stored.
//
// A plain value: copyable, comparable, hashable; thread-safe as any const value is.
struct WillowAddress {
    std::array<uint8_t, 32> namespaceId{};
    std::array<uint8_t, 32> subspaceId{};

    // Copies both ids. Fails with an invalid-argument error "namespaceId must be 32 bytes (got
    // N)" or "subspaceId must be 32 bytes (got N)"; the namespace id is checked first.
    [[nodiscard]] static base::Result<WillowAddress> create(base::ByteView namespaceId,
                                                            base::ByteView subspaceId);

    [[nodiscard]] bool isOwned() const { return (namespaceId[31] & 1) != 0; }

    // "<nsHex>:<ssHex>:o" for an owned namespace, "…:c" for a communal one; lower-case hex.
    [[nodiscard]] std::string key() const;

    // The inverse of key(): exactly three ':'-separated parts, two hex ids of 32 bytes each
    // (either letter case) and "o" or "c". Anything else gives std::nullopt. The flag is checked
    // for form only: ownership of the result always follows the namespace id.
    [[nodiscard]] static std::optional<WillowAddress> parseKey(std::string_view text);

    // 64 lower-case hex digits of the namespace id: folder names and per-namespace settings.
    [[nodiscard]] std::string namespace_hex() const;
    // The first 8 hex digits of the namespace id, for log lines.
    [[nodiscard]] std::string short_label() const;
    // "WillowAddress(" + short_label() + "/o" or "/c" + ")".
    [[nodiscard]] std::string toString() const;
    // {"namespaceId": hex, "subspaceId": hex, "isOwned": bool}, in this order.
    [[nodiscard]] nlohmann::ordered_json toJson() const;

    // FNV-1a (32 bits) over the namespace id's bytes and then the subspace id's.
    [[nodiscard]] uint32_t hash() const;

    // Each id is compared over all of its bytes, without an early exit inside an id.
    friend bool operator==(const WillowAddress& a, const WillowAddress& b);
    // Namespace id first, then subspace id, unsigned bytes; for ordered maps.
    friend std::strong_ordering operator<=>(const WillowAddress& a, const WillowAddress& b);
};

}  // namespace tambrel::willow

template <>
struct std::hash<tambrel::willow::WillowAddress> {
    size_t operator()(const tambrel::willow::WillowAddress& address) const noexcept {
        return address.hash();
    }
};

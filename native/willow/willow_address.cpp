/*
 * Builds, prints, parses, hashes and orders a pair of 32-byte ids. Input from outside enters
 * through create() as raw bytes or parseKey() as text, and both settle the lengths before an
 * address exists. The text forms take their ownership mark from isOwned(), so it follows the
 * namespace id.
 */
#include "willow/willow_address.h"

#include <algorithm>
#include <vector>

#include "base/constant_time.h"

namespace tambrel::willow {

namespace {

// Every byte is visited: the time taken does not depend on where ids differ.
bool same_bytes(const std::array<uint8_t, 32>& a, const std::array<uint8_t, 32>& b) {
    return base::constant_time_equal(a, b);
}

std::optional<std::array<uint8_t, 32>> parse_id(std::string_view hex) {
    base::Bytes bytes;
    if (!base::from_hex(hex, bytes) || bytes.size() != 32) return std::nullopt;
    std::array<uint8_t, 32> id{};
    std::copy(bytes.begin(), bytes.end(), id.begin());
    return id;
}

}  // namespace

base::Result<WillowAddress> WillowAddress::create(base::ByteView namespaceId,
                                                  base::ByteView subspaceId) {
    // std::copy below writes as many bytes as the source holds, so both lengths must be settled
    // first; a 33-byte id would run past its array.
    if (namespaceId.size() != 32) {
        return base::Error::invalid_argument("namespaceId must be 32 bytes (got " +
                                             std::to_string(namespaceId.size()) + ")");
    }
    if (subspaceId.size() != 32) {
        return base::Error::invalid_argument("subspaceId must be 32 bytes (got " +
                                             std::to_string(subspaceId.size()) + ")");
    }
    WillowAddress address;
    std::copy(namespaceId.begin(), namespaceId.end(), address.namespaceId.begin());
    std::copy(subspaceId.begin(), subspaceId.end(), address.subspaceId.begin());
    return address;
}

std::string WillowAddress::key() const {
    return base::to_hex(namespaceId) + ":" + base::to_hex(subspaceId) + (isOwned() ? ":o" : ":c");
}

std::optional<WillowAddress> WillowAddress::parseKey(std::string_view text) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        // Empty pieces are kept: "a::o" splits into three parts and is then turned down by the id
        // checks.
        size_t colon = text.find(':', start);
        if (colon == std::string_view::npos) {
            parts.push_back(text.substr(start));
            break;
        }
        parts.push_back(text.substr(start, colon - start));
        start = colon + 1;
        // A fourth part already rules the text out, so a text with many colons is not split to its
        // end.
        if (parts.size() > 3) return std::nullopt;
    }
    if (parts.size() != 3) return std::nullopt;
    auto ns = parse_id(parts[0]);
    auto ss = parse_id(parts[1]);
    if (!ns || !ss) return std::nullopt;
    // The mark is not compared with the id: a key ending in ":c" whose namespace id ends in 01
    // parses, and key() on the result ends in ":o".
    if (parts[2] != "o" && parts[2] != "c") return std::nullopt;
    return WillowAddress{*ns, *ss};
}

std::string WillowAddress::namespace_hex() const { return base::to_hex(namespaceId); }

std::string WillowAddress::short_label() const { return namespace_hex().substr(0, 8); }

std::string WillowAddress::toString() const {
    return "WillowAddress(" + short_label() + (isOwned() ? "/o)" : "/c)");
}

nlohmann::ordered_json WillowAddress::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["namespaceId"] = base::to_hex(namespaceId);
    json["subspaceId"] = base::to_hex(subspaceId);
    json["isOwned"] = isOwned();
    return json;
}

uint32_t WillowAddress::hash() const {
    // Unsigned arithmetic wraps modulo 2^32, which the hash relies on. Both ids have a fixed
    // length, so no separator is needed between them.
    uint32_t h = 2166136261u;
    for (uint8_t b : namespaceId) h = (h ^ b) * 16777619u;
    for (uint8_t b : subspaceId) h = (h ^ b) * 16777619u;
    return h;
}

bool operator==(const WillowAddress& a, const WillowAddress& b) {
    if (!same_bytes(a.namespaceId, b.namespaceId)) return false;
    return same_bytes(a.subspaceId, b.subspaceId);
}

std::strong_ordering operator<=>(const WillowAddress& a, const WillowAddress& b) {
    // Arrays compare from index 0 as uint8_t, so 0x80 sorts above 0x7f; the subspace id counts
    // only when the namespace ids are equal.
    if (auto c = a.namespaceId <=> b.namespaceId; c != 0) return c;
    return a.subspaceId <=> b.subspaceId;
}

}  // namespace tambrel::willow

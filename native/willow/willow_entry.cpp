#include "willow/willow_entry.h"

#include <algorithm>

#include "willow/codec_error.h"
#include "willow/willow_codec.h"

namespace tambrel::willow {

namespace {

constexpr uint32_t kHashMask = (1u << 30) - 1;

uint32_t step(uint32_t h, uint32_t unit) { return (h * 31 + unit) & kHashMask; }

uint32_t entryKeyHash(const WillowEntry& entry) {
    uint32_t h = 0;
    for (uint8_t b : entry.subspaceId()) h = step(h, b);
    const auto& components = entry.path().components();
    for (size_t i = 0; i < components.size(); ++i) {
        // The hash of the NUL separator between components.
        if (i > 0) h = step(h, 0);
        detail::for_each_utf16_unit(components[i], [&](uint16_t unit) { h = step(h, unit); });
    }
    return h;
}

void append_id(base::Bytes& out, const Id32& id) { out.insert(out.end(), id.begin(), id.end()); }

}  // namespace

base::Result<WillowEntry> WillowEntry::create(base::ByteView namespaceId,
                                              base::ByteView subspaceId, WillowPath path,
                                              int64_t timestamp, int64_t payloadLength,
                                              PayloadDigest payloadDigest) {
    if (namespaceId.size() != 32) return argument_error("namespaceId must be 32 bytes");
    if (subspaceId.size() != 32) return argument_error("subspaceId must be 32 bytes");
    if (payloadLength < 0) return argument_error("payloadLength must be non-negative");
    WillowEntry entry;
    std::copy(namespaceId.begin(), namespaceId.end(), entry.m_namespaceId.begin());
    std::copy(subspaceId.begin(), subspaceId.end(), entry.m_subspaceId.begin());
    entry.m_path = std::move(path);
    entry.m_timestamp = timestamp;
    entry.m_payloadLength = payloadLength;
    entry.m_payloadDigest = payloadDigest;
    return entry;
}

WillowEntry WillowEntry::with_subspace(const Id32& subspaceId) const {
    WillowEntry copy = *this;
    copy.m_subspaceId = subspaceId;
    return copy;
}

base::Bytes WillowEntry::encode() const {
    base::Bytes out;
    append_id(out, m_namespaceId);
    append_id(out, m_subspaceId);
    append_var_path(out, m_path);
    base::Bytes ts = u64LE(static_cast<uint64_t>(m_timestamp));
    out.insert(out.end(), ts.begin(), ts.end());
    base::Bytes len = u64LE(static_cast<uint64_t>(m_payloadLength));
    out.insert(out.end(), len.begin(), len.end());
    append_id(out, m_payloadDigest.bytes());
    return out;
}

base::Bytes WillowEntry::encodeCompact() const {
    base::Bytes out;
    append_id(out, m_namespaceId);
    append_id(out, m_subspaceId);
    append_compact_path(out, m_path);
    append_compact_u64_byte(out, static_cast<uint64_t>(m_timestamp));
    append_compact_u64_byte(out, static_cast<uint64_t>(m_payloadLength));
    append_id(out, m_payloadDigest.bytes());
    return out;
}

std::string WillowEntry::toString() const {
    return "WillowEntry(ns=" + base::to_hex(m_namespaceId).substr(0, 16) +
           "\u2026 path=" + m_path.toString() + " ts=" + std::to_string(m_timestamp) + ")";
}

nlohmann::ordered_json WillowEntry::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["namespaceId"] = base::to_hex(m_namespaceId);
    json["subspaceId"] = base::to_hex(m_subspaceId);
    json["path"] = m_path.text();
    json["timestamp"] = m_timestamp;
    json["payloadLength"] = m_payloadLength;
    json["payloadDigest"] = m_payloadDigest.toHex();
    return json;
}

base::Result<AuthorisedEntry> AuthorisedEntry::create(WillowEntry entry, base::ByteView token) {
    if (token.size() != 64) return argument_error("authorizationToken must be 64 bytes");
    Signature64 copy{};
    std::copy(token.begin(), token.end(), copy.begin());
    return AuthorisedEntry(std::move(entry), copy);
}

base::Bytes AuthorisedEntry::encode() const {
    base::Bytes out = m_entry.encode();
    out.insert(out.end(), m_token.begin(), m_token.end());
    return out;
}

nlohmann::ordered_json AuthorisedEntry::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["entry"] = m_entry.toJson();
    json["authorizationToken"] = base::to_hex(m_token);
    return json;
}

EntryKey::EntryKey(WillowEntry e) : entry(std::move(e)), hash(entryKeyHash(entry)) {}

bool operator==(const EntryKey& a, const EntryKey& b) {
    return a.hash == b.hash && a.entry.subspaceId() == b.entry.subspaceId() &&
           a.entry.path().textKey() == b.entry.path().textKey();
}

EntryVersionKey::EntryVersionKey(WillowEntry e) : entry(std::move(e)) {
    uint32_t h = entryKeyHash(entry);
    for (uint8_t b : entry.payloadDigest().bytes()) h = step(h, b);
    hash = h;
}

bool operator==(const EntryVersionKey& a, const EntryVersionKey& b) {
    return a.hash == b.hash && a.entry.payloadDigest() == b.entry.payloadDigest() &&
           a.entry.subspaceId() == b.entry.subspaceId() &&
           a.entry.path().textKey() == b.entry.path().textKey();
}

}  // namespace tambrel::willow

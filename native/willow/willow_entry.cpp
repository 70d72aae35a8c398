/*
 * Builds entries, writes their two byte layouts and JSON, and supplies the keys that identify
 * entries in lookups. The create functions validate sizes and the payload length, then place the
 * fields in a shared body, so a changed entry is made by copying that body. encode() and
 * encodeCompact() rely on the codec's append functions, and AuthorisedEntry adds its token to the
 * former. EntryKey and EntryVersionKey compute their hash once at construction and use it as a
 * quick first test in equality.
 */
#include "willow/willow_entry.h"

#include <algorithm>

#include "willow/codec_error.h"
#include "willow/willow_codec.h"

namespace tambrel::willow {

namespace {

constexpr uint32_t kHashMask = (1u << 30) - 1;

// h * 31 may pass 32 bits, but unsigned wrap-around loses nothing that the 30-bit mask would have
// kept.
uint32_t step(uint32_t h, uint32_t unit) { return (h * 31 + unit) & kHashMask; }

// Covers subspace and path but not the namespace, matching what EntryKey compares. Equal keys must
// hash alike, so a field added here has to be added to both key comparisons too.
uint32_t entryKeyHash(const WillowEntry& entry) {
    uint32_t h = 0;
    for (uint8_t b : entry.subspaceId()) h = step(h, b);
    const auto& components = entry.path().components();
    // The separator makes component boundaries count. Starting from h = 0, "ab" gives 97 * 31 + 98
    // = 3105, while "a", "b" gives (97 * 31 + 0) * 31 + 98 = 93315.
    for (size_t i = 0; i < components.size(); ++i) {
        // The hash of the NUL separator between components.
        if (i > 0) h = step(h, 0);
        detail::for_each_utf16_unit(components[i], [&](uint16_t unit) { h = step(h, unit); });
    }
    return h;
}

void append_id(base::Bytes& out, const Id32& id) { out.insert(out.end(), id.begin(), id.end()); }

}  // namespace

EntryIds::EntryIds(const Id32& namespaceId, const Id32& subspaceId)
    : m_pair(std::make_shared<const Pair>(Pair{namespaceId, subspaceId})) {}

base::Result<EntryIds> EntryIds::create(base::ByteView namespaceId, base::ByteView subspaceId) {
    // Both sizes are checked before copying, as std::copy into the 32-byte arrays does no bounds
    // check of its own.
    if (namespaceId.size() != 32) return argument_error("namespaceId must be 32 bytes");
    if (subspaceId.size() != 32) return argument_error("subspaceId must be 32 bytes");
    Id32 ns{};
    Id32 ss{};
    std::copy(namespaceId.begin(), namespaceId.end(), ns.begin());
    std::copy(subspaceId.begin(), subspaceId.end(), ss.begin());
    return EntryIds(ns, ss);
}

const EntryIds::Pair& EntryIds::zeroPair() {
    static const Pair zero;
    return zero;
}

// Checks and copies the raw ids, then leaves the rest to the overload below, so a bad id is
// reported ahead of a negative payload length.
base::Result<WillowEntry> WillowEntry::create(base::ByteView namespaceId,
                                              base::ByteView subspaceId, WillowPath path,
                                              int64_t timestamp, int64_t payloadLength,
                                              PayloadDigest payloadDigest) {
    base::Result<EntryIds> ids = EntryIds::create(namespaceId, subspaceId);
    if (!ids) return std::move(ids).error();
    return create(std::move(ids).value(), std::move(path), timestamp, payloadLength, payloadDigest);
}

base::Result<WillowEntry> WillowEntry::create(EntryIds ids, WillowPath path, int64_t timestamp,
                                              int64_t payloadLength, PayloadDigest payloadDigest) {
    // Zero is a valid length. The timestamp has no such check and may be negative.
    if (payloadLength < 0) return argument_error("payloadLength must be non-negative");
    auto body = std::make_shared<Body>();
    body->ids = std::move(ids);
    body->path = std::move(path);
    body->timestamp = timestamp;
    body->payloadLength = payloadLength;
    body->payloadDigest = payloadDigest;
    return WillowEntry(std::move(body));
}

const WillowEntry::Body& WillowEntry::emptyBody() {
    // Built on the first call, with thread-safe initialisation, so the returned reference does not
    // depend on any entry's lifetime.
    static const Body empty;
    return empty;
}

bool operator==(const WillowEntry& a, const WillowEntry& b) {
    // Entries that share a body are settled by the pointer comparison, without looking at the
    // fields.
    return a.m_body == b.m_body || a.body() == b.body();
}

WillowEntry WillowEntry::with_subspace(const Id32& subspaceId) const {
    // Works on a copy, because other entries may share the current body and must not see the new
    // subspace.
    auto copy = std::make_shared<Body>(body());
    copy->ids = copy->ids.reusedFor(namespaceId(), subspaceId);
    return WillowEntry(std::move(copy));
}

base::Bytes WillowEntry::encode() const {
    base::Bytes out;
    append_id(out, namespaceId());
    append_id(out, subspaceId());
    append_var_path(out, path());
    // The cast keeps the bit pattern, so a timestamp of -1 is written as eight ff bytes.
    base::Bytes ts = u64LE(static_cast<uint64_t>(timestamp()));
    out.insert(out.end(), ts.begin(), ts.end());
    base::Bytes len = u64LE(static_cast<uint64_t>(payloadLength()));
    out.insert(out.end(), len.begin(), len.end());
    append_id(out, payloadDigest().bytes());
    return out;
}

base::Bytes WillowEntry::encodeCompact() const {
    base::Bytes out;
    append_id(out, namespaceId());
    append_id(out, subspaceId());
    append_compact_path(out, path());
    // Values up to 251 take one byte. A negative timestamp becomes a huge unsigned number and
    // takes nine, the tag ff and eight body bytes.
    append_compact_u64_byte(out, static_cast<uint64_t>(timestamp()));
    append_compact_u64_byte(out, static_cast<uint64_t>(payloadLength()));
    append_id(out, payloadDigest().bytes());
    return out;
}

std::string WillowEntry::toString() const {
    // Sixteen hex digits show the first 8 of the 32 namespace bytes; the ellipsis marks the cut.
    return "WillowEntry(ns=" + base::to_hex(namespaceId()).substr(0, 16) +
           "\u2026 path=" + path().toString() + " ts=" + std::to_string(timestamp()) + ")";
}

nlohmann::ordered_json WillowEntry::toJson() const {
    // ordered_json keeps insertion order, so the order of these assignments is the order of the
    // fields in the output.
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["namespaceId"] = base::to_hex(namespaceId());
    json["subspaceId"] = base::to_hex(subspaceId());
    json["path"] = path().text();
    json["timestamp"] = timestamp();
    json["payloadLength"] = payloadLength();
    json["payloadDigest"] = payloadDigest().toHex();
    return json;
}

base::Result<AuthorisedEntry> AuthorisedEntry::create(WillowEntry entry, base::ByteView token) {
    // The exact size is needed for the copy below, which fills a fixed 64-byte array.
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

// The hash is taken from the member, since e has already been moved from. This needs entry to be
// declared before hash, as members are initialised in declaration order.
EntryKey::EntryKey(WillowEntry e) : entry(std::move(e)), hash(entryKeyHash(entry)) {}

bool operator==(const EntryKey& a, const EntryKey& b) {
    // Different hashes rule out equality cheaply, but equal ones may collide, so the fields are
    // still compared. Timestamp and payload play no part: two versions at the same subspace and
    // path are the same key.
    return a.hash == b.hash && a.entry.subspaceId() == b.entry.subspaceId() &&
           a.entry.path().textKey() == b.entry.path().textKey();
}

EntryVersionKey::EntryVersionKey(WillowEntry e) : entry(std::move(e)) {
    uint32_t h = entryKeyHash(entry);
    // Continues the EntryKey hash over the digest, so entries at one path with different payloads
    // count as different keys.
    for (uint8_t b : entry.payloadDigest().bytes()) h = step(h, b);
    hash = h;
}

bool operator==(const EntryVersionKey& a, const EntryVersionKey& b) {
    // Two entries that differ just in timestamp or payload length still compare equal here.
    return a.hash == b.hash && a.entry.payloadDigest() == b.entry.payloadDigest() &&
           a.entry.subspaceId() == b.entry.subspaceId() &&
           a.entry.path().textKey() == b.entry.path().textKey();
}

}  // namespace tambrel::willow

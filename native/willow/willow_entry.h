#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/bytes.h"
#include "base/result.h"
#include "willow/payload_digest.h"
#include "willow/willow_path.h"
#include "willow/willow_types.h"

namespace tambrel::willow {

// The namespace id and subspace id of an entry, held once for the many entries that share them:
// the entries of one listing, one projection or one store mostly name the same pair, so an entry
// holds a pointer to the pair rather than 64 bytes of its own. An immutable value; copies share
// one pair, which is never changed once made, so sharing it across threads is safe. A
// default-made (or moved-from) value reads as two zero ids.
class EntryIds {
public:
    EntryIds() = default;
    EntryIds(const Id32& namespaceId, const Id32& subspaceId);

    // Fails with an argument error "namespaceId must be 32 bytes" or "subspaceId must be 32
    // bytes", checked in this order.
    [[nodiscard]] static base::Result<EntryIds> create(base::ByteView namespaceId,
                                                       base::ByteView subspaceId);

    [[nodiscard]] const Id32& namespaceId() const { return pair().namespaceId; }
    [[nodiscard]] const Id32& subspaceId() const { return pair().subspaceId; }

    // Whether these are the two ids given: cheap enough to ask before making a new pair.
    [[nodiscard]] bool holds(const Id32& namespaceId, const Id32& subspaceId) const {
        return pair().namespaceId == namespaceId && pair().subspaceId == subspaceId;
    }
    // These ids when they are the two given, else a new pair of them: how a reader of many
    // entries keeps one pair for each run of entries that share it.
    [[nodiscard]] EntryIds reusedFor(const Id32& namespaceId, const Id32& subspaceId) const {
        return holds(namespaceId, subspaceId) ? *this : EntryIds(namespaceId, subspaceId);
    }

    // Whether the two share one pair: equal, and cheap to ask.
    [[nodiscard]] bool sharesPairWith(const EntryIds& other) const {
        return m_pair == other.m_pair;
    }

    friend bool operator==(const EntryIds& a, const EntryIds& b) {
        return a.m_pair == b.m_pair ||
               (a.namespaceId() == b.namespaceId() && a.subspaceId() == b.subspaceId());
    }

private:
    struct Pair {
        Id32 namespaceId{};
        Id32 subspaceId{};
    };
    [[nodiscard]] static const Pair& zeroPair();
    [[nodiscard]] const Pair& pair() const { return m_pair ? *m_pair : zeroPair(); }

    std::shared_ptr<const Pair> m_pair;
};

// One Willow entry: where a payload lives (namespace, subspace, path), when it was written
// (microseconds since the Unix epoch) and which payload it names (length and digest).
// An immutable value. Copies share one body (the path and its components, and a pointer to the
// ids, which many bodies share), so that the many lists a sync pass keeps of the same entries
// (sorted, listed, planned, fetched) cost a pointer each rather than a copy of every path. The body
// is never changed once made; sharing it across threads is safe. A moved-from entry reads as the
// empty entry (zero ids, empty path).
class WillowEntry {
public:
    // Checks, in this order, each an argument error: "namespaceId must be 32 bytes",
    // "subspaceId must be 32 bytes", "payloadLength must be non-negative". Any timestamp is
    // accepted, negative ones included.
    [[nodiscard]] static base::Result<WillowEntry> create(base::ByteView namespaceId,
                                                          base::ByteView subspaceId,
                                                          WillowPath path, int64_t timestamp,
                                                          int64_t payloadLength,
                                                          PayloadDigest payloadDigest);
    // The same with ids already held, shared with the other entries that hold them. Fails only
    // with "payloadLength must be non-negative".
    [[nodiscard]] static base::Result<WillowEntry> create(EntryIds ids, WillowPath path,
                                                          int64_t timestamp, int64_t payloadLength,
                                                          PayloadDigest payloadDigest);

    [[nodiscard]] const Id32& namespaceId() const { return body().ids.namespaceId(); }
    [[nodiscard]] const Id32& subspaceId() const { return body().ids.subspaceId(); }
    // Both ids, to make further entries that share them.
    [[nodiscard]] const EntryIds& ids() const { return body().ids; }
    [[nodiscard]] const WillowPath& path() const { return body().path; }
    [[nodiscard]] int64_t timestamp() const { return body().timestamp; }
    [[nodiscard]] int64_t payloadLength() const { return body().payloadLength; }
    [[nodiscard]] const PayloadDigest& payloadDigest() const { return body().payloadDigest; }

    // The entry's wire bytes: namespace id, subspace id, VarU64 path, timestamp and payload
    // length as 8-byte little-endian, payload digest. These are the bytes a WTP token signs.
    [[nodiscard]] base::Bytes encode() const;
    // The compact encoding: namespace id, subspace id, compact path, timestamp and payload
    // length as width-8 CompactU64, payload digest. The bytes a Drop record's signature signs.
    [[nodiscard]] base::Bytes encodeCompact() const;

    // "WillowEntry(ns=" + 16 hex digits + "… path=" + path.toString() + " ts=" + timestamp + ")".
    [[nodiscard]] std::string toString() const;
    // {"namespaceId", "subspaceId", "path", "timestamp", "payloadLength", "payloadDigest"}.
    [[nodiscard]] nlohmann::ordered_json toJson() const;

    // Field by field; copies of one entry are equal without a look at their fields.
    friend bool operator==(const WillowEntry& a, const WillowEntry& b);

    // The same entry in another subspace.
    [[nodiscard]] WillowEntry with_subspace(const Id32& subspaceId) const;

    // Whether the two share one body (one is a copy of the other): equal, and cheap to ask.
    [[nodiscard]] bool sharesBodyWith(const WillowEntry& other) const {
        return m_body == other.m_body;
    }

private:
    struct Body {
        EntryIds ids;
        WillowPath path;
        int64_t timestamp = 0;
        int64_t payloadLength = 0;
        PayloadDigest payloadDigest;
        friend bool operator==(const Body&, const Body&) = default;
    };
    explicit WillowEntry(std::shared_ptr<const Body> body) : m_body(std::move(body)) {}
    [[nodiscard]] static const Body& emptyBody();
    [[nodiscard]] const Body& body() const { return m_body ? *m_body : emptyBody(); }

    // Never null but when moved from.
    std::shared_ptr<const Body> m_body;
};

// An entry with its 64-byte authorisation token: the Ed25519 signature over the entry's wire
// bytes. An immutable value.
class AuthorisedEntry {
public:
    AuthorisedEntry(WillowEntry entry, const Signature64& token)
        : m_entry(std::move(entry)), m_token(token) {}

    // Fails with an argument error "authorizationToken must be 64 bytes".
    [[nodiscard]] static base::Result<AuthorisedEntry> create(WillowEntry entry,
                                                              base::ByteView token);

    [[nodiscard]] const WillowEntry& entry() const { return m_entry; }
    [[nodiscard]] const Signature64& authorizationToken() const { return m_token; }

    // The entry's wire bytes followed by the token.
    [[nodiscard]] base::Bytes encode() const;
    // {"entry": entry JSON, "authorizationToken": hex}.
    [[nodiscard]] nlohmann::ordered_json toJson() const;

    friend bool operator==(const AuthorisedEntry&, const AuthorisedEntry&) = default;

private:
    WillowEntry m_entry;
    Signature64 m_token{};
};

// Identity of an entry by subspace and path, for hash sets that deduplicate listings. Paths
// count as equal when their NUL-joined texts are equal, so (a, b) and the one component
// "a\0b" are the same key, as are the empty path and the path of one empty component.
struct EntryKey {
    explicit EntryKey(WillowEntry e);

    WillowEntry entry;
    // 30 bits: h = h * 31 + unit over the subspace bytes, then over each component's UTF-16
    // code units with one 0 unit between components.
    uint32_t hash = 0;

    friend bool operator==(const EntryKey& a, const EntryKey& b);
};

// Identity of an entry by subspace, path and payload digest.
struct EntryVersionKey {
    explicit EntryVersionKey(WillowEntry e);

    WillowEntry entry;
    // The EntryKey hash continued over the payload digest's bytes.
    uint32_t hash = 0;

    friend bool operator==(const EntryVersionKey& a, const EntryVersionKey& b);
};

}  // namespace tambrel::willow

template <>
struct std::hash<tambrel::willow::EntryKey> {
    size_t operator()(const tambrel::willow::EntryKey& key) const noexcept { return key.hash; }
};
template <>
struct std::hash<tambrel::willow::EntryVersionKey> {
    size_t operator()(const tambrel::willow::EntryVersionKey& key) const noexcept {
        return key.hash;
    }
};

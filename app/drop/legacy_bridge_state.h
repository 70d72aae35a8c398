#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "graph/drop_store_table.h"
#include "graph/in_memory_graph_store.h"
#include "willow/willow_entry.h"
#include "willow/willow_types.h"

// The legacy bridge state: for each subspace of a store, the Willow entries (path, payload
// digest, payload length) the device knows the server holds. The graph file keeps it beside the
// graph, one entry ["m", "legacyBridge", scope key] per scope, so that it survives a restart.
//
// Stored form of one scope: the standard base64 text (with "=" padding), as ASCII bytes, of
//   varint 1 (format version)
//   varint length + subspace id bytes
//   varint N, then N strings (varint byte length + UTF-8): the distinct path components, in
//   order of first use
//   varint M, then M entries: varint component count k, k varint string indices, the 32-byte
//   payload digest, varint payload length
// Varints are unsigned LEB128 (7 bits a byte, low group first). Nothing follows the last entry.
// Timestamps and the namespace id are not stored: a reader rebuilds each entry with the store's
// namespace id, the scope's subspace id and timestamp 0.

namespace tambrel::drop {

inline constexpr uint64_t kLegacyBridgeFormatVersion = 1;

// Appends bytes and unsigned LEB128 varints.
class VarintWriter {
public:
    void appendBytes(base::ByteView bytes) {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    }
    void appendVarint(uint64_t value);
    // The varint length, then the bytes.
    void appendLengthPrefixed(base::ByteView bytes);
    [[nodiscard]] base::Bytes takeBytes() { return std::move(m_bytes); }

private:
    base::Bytes m_bytes;
};

// One subspace's entries, by path key (components joined by NUL), in the order they were put.
class LegacyBridgeScope {
public:
    explicit LegacyBridgeScope(const willow::Id32& subspaceId) : m_subspaceId(subspaceId) {}

    [[nodiscard]] const willow::Id32& subspaceId() const { return m_subspaceId; }
    [[nodiscard]] const std::vector<willow::WillowEntry>& entries() const { return m_entries; }
    [[nodiscard]] const willow::WillowEntry* find(std::string_view pathKey) const;
    // Puts the entry under its path key (keeping the key's place when it is there already) and
    // drops the cached encoding.
    void put(willow::WillowEntry entry);

    // The stored form, once asked for; dropped by every change.
    [[nodiscard]] const std::optional<std::string>& cachedEncoding() const { return m_cached; }
    void setCachedEncoding(std::string encoding) { m_cached = std::move(encoding); }

private:
    willow::Id32 m_subspaceId;
    std::vector<willow::WillowEntry> m_entries;
    std::unordered_map<std::string, size_t> m_index;
    std::optional<std::string> m_cached;
};

// The scopes of one store by scope key, in insertion order, and a revision raised by every
// change.
class LegacyBridgeState {
public:
    [[nodiscard]] const std::vector<std::pair<std::string, LegacyBridgeScope>>& scopes() const {
        return m_scopes;
    }
    [[nodiscard]] LegacyBridgeScope* find(std::string_view scopeKey);
    // Puts the scope under its key (keeping the key's place) and raises the revision.
    void put(LegacyBridgeScope scope);
    [[nodiscard]] uint64_t revision() const { return m_revision; }
    void bump() { ++m_revision; }

    // (stored form, scope key) of every scope in key order of insertion; encodes the scopes
    // without a cached encoding and caches the result.
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> encodeScopes();

private:
    std::vector<std::pair<std::string, LegacyBridgeScope>> m_scopes;
    uint64_t m_revision = 0;
};

// The URL-safe base64 text of the subspace id, without "=".
[[nodiscard]] std::string legacyBridgeScopeKey(const willow::Id32& subspaceId);

// The stored form of one scope (base64 text).
[[nodiscard]] std::string encodeLegacyBridgeScope(const LegacyBridgeScope& scope);

// The scope of a stored form, with `namespaceId` on every entry; none for a format version other
// than 1. Throws FormatError "truncated legacy bridge state", "bad legacy bridge index",
// "trailing legacy bridge bytes", or for text that is not base64 or strings that are not UTF-8,
// and ArgumentError for a subspace id that is not 32 bytes.
[[nodiscard]] std::optional<LegacyBridgeScope> parseLegacyBridgeState(
    std::string_view text, const willow::Id32& namespaceId);

// The per-store table "legacy bridge state" (held by each store; UI thread only).
[[nodiscard]] const StoreTable<LegacyBridgeState>& legacyBridgeStates();

// (stored form, scope key) of every scope of the store's state; empty when it has none.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> encodeLegacyBridgeScopes(
    const graph::InMemoryGraphStore& store);

// Parses the text and, when it gives a scope with entries, puts it into the store's state (made
// when missing) with the text as its cached encoding and raises the revision. Throws as
// parseLegacyBridgeState.
void restoreLegacyBridgeState(const std::shared_ptr<const graph::InMemoryGraphStore>& store,
                              std::string_view text, const willow::Id32& namespaceId);

}  // namespace tambrel::drop

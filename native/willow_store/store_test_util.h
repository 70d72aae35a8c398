#pragma once

#include <string>
#include <vector>

#include "base/bytes.h"
#include "william3/william3.h"
#include "willow_store/entry_store.h"

namespace tambrel::willow_store::testing {

inline Id32 id(uint8_t tag) {
    Id32 out{};
    out.fill(tag);
    return out;
}

inline Digest32 digest_of(const base::Bytes& payload) { return william3::william3_digest(payload); }

// An entry of namespace `ns` and subspace `ss` whose payload is `payload`, with a token made
// from its timestamp and no capability.
inline StoredEntry entry(uint8_t ns, uint8_t ss, std::vector<std::string> path, uint64_t timestamp,
                         std::string payload = "payload") {
    StoredEntry e;
    e.namespace_id = id(ns);
    e.subspace_id = id(ss);
    e.path = StorePath(std::move(path));
    e.timestamp = timestamp;
    auto bytes = std::make_shared<const base::Bytes>(base::to_bytes(payload));
    e.payload_length = bytes->size();
    e.payload_digest = digest_of(*bytes);
    e.payload = std::move(bytes);
    for (size_t i = 0; i < e.auth_token.size(); ++i) {
        e.auth_token[i] = static_cast<uint8_t>(timestamp + i);
    }
    return e;
}

// The bytes 0, 1, 2, … (mod 256), `n` of them: a stand-in for an encoded capability.
inline std::shared_ptr<const base::Bytes> capability_bytes(size_t n) {
    base::Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i);
    return std::make_shared<const base::Bytes>(std::move(out));
}

// An entry whose digest is chosen, without payload bytes (for ordering tests).
inline StoredEntry bare(uint8_t ns, uint8_t ss, std::vector<std::string> path, uint64_t timestamp,
                        uint8_t digestTag, uint64_t payloadLength) {
    StoredEntry e;
    e.namespace_id = id(ns);
    e.subspace_id = id(ss);
    e.path = StorePath(std::move(path));
    e.timestamp = timestamp;
    e.payload_digest = id(digestTag);
    e.payload_length = payloadLength;
    return e;
}

// Everything that identifies what the store holds for an entry, for comparisons.
inline std::string describe(const StoredEntry& e) {
    std::string out = base::to_hex(e.namespace_id).substr(0, 4) + "/" +
                      base::to_hex(e.subspace_id).substr(0, 4) + "/";
    for (const auto& c : e.path.components()) out += "[" + base::to_hex(base::as_bytes(c)) + "]";
    out += " t=" + std::to_string(e.timestamp) + " len=" + std::to_string(e.payload_length) +
           " d=" + base::to_hex(e.payload_digest).substr(0, 8) +
           " tok=" + base::to_hex(e.auth_token).substr(0, 8) +
           " payload=" + (e.payload ? base::to_hex(*e.payload) : std::string("none")) +
           " cap=" + (e.capability ? base::to_hex(*e.capability) : std::string("none"));
    return out;
}

// `entries` as listed by `store`, each with the payload the store's log holds for it read back
// into memory (an entry whose read fails keeps no payload, and says so).
inline std::vector<StoredEntry> with_payloads(EntryStore& store, std::vector<StoredEntry> entries) {
    for (StoredEntry& e : entries) {
        if (!e.payload_on_disk.held()) continue;
        auto read = store.read_payload(e.payload_length, e.payload_on_disk);
        e.payload = read.ok() ? std::move(*read) : nullptr;
        e.payload_on_disk = {};
    }
    return entries;
}

inline std::vector<std::string> describe_all(const std::vector<StoredEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(describe(e));
    return out;
}

// The index key of an entry, built whole: namespace id (32 bytes), subspace id (32 bytes), then
// for each path component its length as u16 big-endian and its bytes. The index compares
// entries in this order without building it; the tests build it to check that order.
inline std::string build_index_key(const Id32& namespaceId, const Id32& subspaceId,
                                   const StorePath& path) {
    std::string key(reinterpret_cast<const char*>(namespaceId.data()), namespaceId.size());
    key.append(reinterpret_cast<const char*>(subspaceId.data()), subspaceId.size());
    for (const auto& component : path.components()) {
        key.push_back(static_cast<char>((component.size() >> 8) & 0xFF));
        key.push_back(static_cast<char>(component.size() & 0xFF));
        key.append(component);
    }
    return key;
}

// The path order key of an entry, built whole: namespace id, subspace id, then each path
// component with every 0x00 byte written as 0x00 0xFF and ended by 0x00 0x01.
inline std::string build_path_order_key(const Id32& namespaceId, const Id32& subspaceId,
                                        const std::vector<std::string>& components) {
    std::string key(reinterpret_cast<const char*>(namespaceId.data()), namespaceId.size());
    key.append(reinterpret_cast<const char*>(subspaceId.data()), subspaceId.size());
    for (const std::string& component : components) {
        for (const char c : component) {
            key.push_back(c);
            if (c == '\0') key.push_back('\xFF');
        }
        key.push_back('\0');
        key.push_back('\x01');
    }
    return key;
}

}  // namespace tambrel::willow_store::testing

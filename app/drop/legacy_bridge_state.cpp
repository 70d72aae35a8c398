/*
 * Keeps a list of Willow entries per subspace and converts each such scope to and from base64 text
 * over a compact varint layout. The scopes live in a LegacyBridgeState attached to a graph store.
 * Encoding walks them and reuses a scope's cached text where there is one; restoring parses a
 * text, attaches it as that cache and puts the scope into the store's state. Putting an entry into
 * a scope clears the cache, so the text is rebuilt at the next encoding. Namespace and timestamp
 * are not part of the text: the caller supplies the namespace on parsing, and timestamps come back
 * as 0.
 */
#include "drop/legacy_bridge_state.h"

#include <QtCore/QByteArray>

#include <algorithm>

#include "core/errors.h"
#include "drop/drop_errors.h"
#include "willow/willow_path.h"

namespace tambrel::drop {

namespace {

[[noreturn]] void truncated() { throw FormatError("truncated legacy bridge state"); }

// Reads the stored binary form; every read checks what is left first.
class VarintReader {
public:
    explicit VarintReader(base::ByteView bytes) : m_bytes(bytes) {}

    uint64_t varint() {
        uint64_t value = 0;
        // Seven bits per byte, lowest group first, with the top bit meaning that more follow: AC
        // 02 gives 0x2C + (2 << 7) = 300. The loop allows ten bytes; if the tenth still asks for
        // more, the number is rejected.
        for (int shift = 0; shift < 64; shift += 7) {
            if (m_pos >= m_bytes.size()) truncated();
            const uint8_t byte = m_bytes[m_pos++];
            value |= static_cast<uint64_t>(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0) return value;
        }
        throw FormatError("legacy bridge varint too long");
    }
    base::ByteView bytes(uint64_t n) {
        // Compares with what is left rather than adding `n` to m_pos, because a huge `n` from the
        // input could wrap the sum. m_pos never passes the end, so the subtraction cannot wrap.
        // The returned view borrows the input bytes.
        if (n > m_bytes.size() - m_pos) truncated();
        const base::ByteView view = m_bytes.subspan(m_pos, static_cast<size_t>(n));
        m_pos += static_cast<size_t>(n);
        return view;
    }
    [[nodiscard]] bool atEnd() const { return m_pos == m_bytes.size(); }
    [[nodiscard]] size_t remaining() const { return m_bytes.size() - m_pos; }

private:
    base::ByteView m_bytes;
    size_t m_pos = 0;
};

}  // namespace

// ---- VarintWriter -------------------------------------------------------------------------------

void VarintWriter::appendVarint(uint64_t value) {
    // Emits the low seven bits while more remain: 300 becomes AC, then 02. Zero skips the loop and
    // still takes one byte.
    while (value >= 0x80) {
        m_bytes.push_back(static_cast<uint8_t>(value | 0x80));
        value >>= 7;
    }
    m_bytes.push_back(static_cast<uint8_t>(value));
}

void VarintWriter::appendLengthPrefixed(base::ByteView bytes) {
    appendVarint(bytes.size());
    appendBytes(bytes);
}

// ---- Scope and state ----------------------------------------------------------------------------

const willow::WillowEntry* LegacyBridgeScope::find(std::string_view pathKey) const {
    // Returns null for an unknown path. A later put with the same key overwrites the entry behind
    // the returned pointer.
    const auto it = m_index.find(std::string(pathKey));
    return it == m_index.end() ? nullptr : &m_entries[it->second];
}

void LegacyBridgeScope::put(willow::WillowEntry entry) {
    // The key is taken before the entry is moved from.
    std::string key = entry.path().textKey();
    const auto it = m_index.find(key);
    if (it != m_index.end()) {
        // Replacing keeps the entry's position, so m_index stays correct and the encoding order
        // remains that of first insertion.
        m_entries[it->second] = std::move(entry);
    } else {
        // The current size is the position the entry is about to get, so it has to be read before
        // the push.
        m_index.emplace(std::move(key), m_entries.size());
        m_entries.push_back(std::move(entry));
    }
    // The cached text describes the old entries; keeping it would make encodeScopes return stale
    // data.
    m_cached.reset();
}

LegacyBridgeScope* LegacyBridgeState::find(std::string_view scopeKey) {
    for (auto& [key, scope] : m_scopes) {
        if (key == scopeKey) return &scope;
    }
    return nullptr;
}

void LegacyBridgeState::put(LegacyBridgeScope scope) {
    std::string key = legacyBridgeScopeKey(scope.subspaceId());
    // A scope for a known subspace is replaced as a whole, not merged: entries found only in the
    // old one are gone. This also keeps each key unique in m_scopes, which the linear search in
    // find relies on.
    if (LegacyBridgeScope* existing = find(key)) {
        *existing = std::move(scope);
    } else {
        m_scopes.emplace_back(std::move(key), std::move(scope));
    }
    bump();
}

std::vector<std::pair<std::string, std::string>> LegacyBridgeState::encodeScopes() {
    std::vector<std::pair<std::string, std::string>> out;
    out.reserve(m_scopes.size());
    for (auto& [key, scope] : m_scopes) {
        // Fills the cache on first use, which is why this method is not const. The pairs hold the
        // text first and the scope key second, the reverse of m_scopes.
        if (!scope.cachedEncoding()) scope.setCachedEncoding(encodeLegacyBridgeScope(scope));
        out.emplace_back(*scope.cachedEncoding(), key);
    }
    return out;
}

// ---- Encoding -----------------------------------------------------------------------------------

std::string legacyBridgeScopeKey(const willow::Id32& subspaceId) {
    const QByteArray raw(reinterpret_cast<const char*>(subspaceId.data()),
                         static_cast<qsizetype>(subspaceId.size()));
    // The URL-safe alphabet without padding turns the 32 bytes into 43 characters.
    return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        .toStdString();
}

std::string encodeLegacyBridgeScope(const LegacyBridgeScope& scope) {
    // Two buffers are needed because the string table comes first in the output but is complete
    // only after every path has been walked. Paths a/b and a/c give the table a, b, c and the
    // component lists 2 0 1 and 2 0 2, each led by its count.
    VarintWriter strings;
    VarintWriter entries;
    std::unordered_map<std::string, uint64_t> indexOf;
    entries.appendVarint(scope.entries().size());
    for (const willow::WillowEntry& entry : scope.entries()) {
        const auto& components = entry.path().components();
        entries.appendVarint(components.size());
        for (std::string_view component : components) {
            // The size is read before the insertion, so a new component gets the next free index,
            // which equals its position in the table. A known one keeps its index and adds no
            // string.
            auto [it, added] = indexOf.emplace(std::string(component), indexOf.size());
            if (added) strings.appendLengthPrefixed(base::as_bytes(component));
            entries.appendVarint(it->second);
        }
        // Written without a length prefix, as the parser takes exactly 32 bytes.
        entries.appendBytes(entry.payloadDigest().bytes());
        entries.appendVarint(static_cast<uint64_t>(entry.payloadLength()));
    }

    VarintWriter out;
    // The version leads so that the parser can turn down another layout before reading any more of
    // it.
    out.appendVarint(kLegacyBridgeFormatVersion);
    out.appendLengthPrefixed(scope.subspaceId());
    out.appendVarint(indexOf.size());
    out.appendBytes(strings.takeBytes());
    out.appendBytes(entries.takeBytes());
    const base::Bytes binary = out.takeBytes();
    const QByteArray raw(reinterpret_cast<const char*>(binary.data()),
                         static_cast<qsizetype>(binary.size()));
    return raw.toBase64(QByteArray::Base64Encoding).toStdString();
}

std::optional<LegacyBridgeScope> parseLegacyBridgeState(std::string_view text,
                                                        const willow::Id32& namespaceId) {
    // Without the abort flag Qt skips characters outside the alphabet, and damaged text could
    // decode to different bytes instead of failing.
    const auto decoded = QByteArray::fromBase64Encoding(
        QByteArray(text.data(), static_cast<qsizetype>(text.size())),
        QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) throw FormatError("legacy bridge state is not base64");
    const QByteArray& binary = decoded.decoded;
    VarintReader r(base::ByteView(reinterpret_cast<const uint8_t*>(binary.constData()),
                                  static_cast<size_t>(binary.size())));

    // Another version is not an error: the caller gets no scope. Malformed content throws instead.
    if (r.varint() != kLegacyBridgeFormatVersion) return std::nullopt;
    const base::ByteView subspace = r.bytes(r.varint());
    // The stored length is checked because the copy below fills a fixed array of 32 bytes.
    if (subspace.size() != 32) throw ArgumentError("subspaceId must be 32 bytes");
    willow::Id32 subspaceId{};
    std::copy(subspace.begin(), subspace.end(), subspaceId.begin());

    // No reservation by the counts the bytes claim: every string and entry takes at least one
    // byte, so the lists never outgrow the input.
    const uint64_t stringCount = r.varint();
    std::vector<std::string> strings;
    for (uint64_t i = 0; i < stringCount; ++i) {
        const base::ByteView bytes = r.bytes(r.varint());
        std::string component(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        const std::string fault = willow::detail::utf8_fault(component);
        if (!fault.empty()) throw FormatError("legacy bridge string is not UTF-8: " + fault);
        strings.push_back(std::move(component));
    }

    LegacyBridgeScope scope(subspaceId);
    const uint64_t entryCount = r.varint();
    for (uint64_t i = 0; i < entryCount; ++i) {
        const uint64_t componentCount = r.varint();
        std::vector<std::string> components;
        for (uint64_t c = 0; c < componentCount; ++c) {
            const uint64_t index = r.varint();
            // Valid indexes run from 0 to the table size minus one: with three strings, 3 is
            // rejected. The check also comes before the narrowing to size_t.
            if (index >= strings.size()) throw FormatError("bad legacy bridge index");
            components.push_back(strings[static_cast<size_t>(index)]);
        }
        const base::ByteView digestBytes = r.bytes(32);
        const uint64_t length = r.varint();
        willow::WillowPath path = valueOrThrow(willow::WillowPath::create(std::move(components)));
        const willow::PayloadDigest digest =
            valueOrThrow(willow::PayloadDigest::create(digestBytes));
        // Entries go through put, so two with the same path key collapse into one, the later
        // winning, and the scope may hold fewer than `entryCount`. It also leaves the cache empty,
        // so a caller that wants the source text cached must set it after parsing.
        scope.put(valueOrThrow(willow::WillowEntry::create(
            namespaceId, subspaceId, std::move(path), 0, static_cast<int64_t>(length), digest)));
    }
    // Leftover bytes mean that the counts and the content disagree, so the whole text is refused.
    if (!r.atEnd()) throw FormatError("trailing legacy bridge bytes");
    return scope;
}

// ---- Per-store state ----------------------------------------------------------------------------

namespace {
const StoreTable<LegacyBridgeState> kLegacyBridgeStates("legacy bridge state");
}  // namespace

const StoreTable<LegacyBridgeState>& legacyBridgeStates() { return kLegacyBridgeStates; }

std::vector<std::pair<std::string, std::string>> encodeLegacyBridgeScopes(
    const graph::InMemoryGraphStore& store) {
    LegacyBridgeState* state = legacyBridgeStates().find(store);
    // A store without state gives an empty list, and asking does not create one.
    if (state == nullptr) return {};
    return state->encodeScopes();
}

void restoreLegacyBridgeState(const std::shared_ptr<const graph::InMemoryGraphStore>& store,
                              std::string_view text, const willow::Id32& namespaceId) {
    // Parsing comes before any access to the table, so text that throws leaves the store's state
    // untouched. An unknown version or a scope without entries also returns before a state is
    // created.
    std::optional<LegacyBridgeScope> scope = parseLegacyBridgeState(text, namespaceId);
    if (!scope || scope->entries().empty()) return;
    // Keeps the text exactly as it was read, so the next encoding returns it unchanged until an
    // entry is put into the scope. It must be set before the scope is moved into the state.
    scope->setCachedEncoding(std::string(text));
    LegacyBridgeState& state = legacyBridgeStates().getOrCreate(store);
    state.put(std::move(*scope));
}

}  // namespace tambrel::drop

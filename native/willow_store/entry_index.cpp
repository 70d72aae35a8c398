#include "willow_store/entry_index.h"

#include <mutex>
#include <optional>
#include <variant>

namespace tambrel::willow_store {

namespace {

bool starts_with(std::string_view key, std::string_view prefix) {
    return key.size() >= prefix.size() && key.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::string build_index_key(const Id32& namespaceId, const Id32& subspaceId,
                            const StorePath& path) {
    size_t size = 64;
    for (const auto& component : path.components()) size += 2 + component.size();
    std::string key;
    key.reserve(size);
    key.append(reinterpret_cast<const char*>(namespaceId.data()), namespaceId.size());
    key.append(reinterpret_cast<const char*>(subspaceId.data()), subspaceId.size());
    for (const auto& component : path.components()) {
        key.push_back(static_cast<char>((component.size() >> 8) & 0xFF));
        key.push_back(static_cast<char>(component.size() & 0xFF));
        key.append(component);
    }
    return key;
}

namespace {

void append_path_order(std::string& key, const std::vector<std::string>& components) {
    for (const std::string& component : components) {
        for (const char c : component) {
            key.push_back(c);
            if (c == '\0') key.push_back('\xFF');
        }
        key.push_back('\0');
        key.push_back('\x01');
    }
}

std::string path_order_key_of(const StoredEntry& entry) {
    return build_path_order_key(entry.namespace_id, entry.subspace_id, entry.path.components());
}

// The least 64-byte prefix after every key that starts with `prefix`, or none when `prefix` is
// the last one.
std::optional<std::string> next_prefix(std::string prefix) {
    for (size_t i = prefix.size(); i-- > 0;) {
        auto& byte = reinterpret_cast<unsigned char&>(prefix[i]);
        if (byte != 0xFF) {
            ++byte;
            return prefix;
        }
        byte = 0;
    }
    return std::nullopt;
}

}  // namespace

std::string build_path_order_key(const Id32& namespaceId, const Id32& subspaceId,
                                 const std::vector<std::string>& components) {
    size_t size = 64;
    for (const auto& component : components) size += 2 + component.size();
    std::string key;
    key.reserve(size);
    key.append(reinterpret_cast<const char*>(namespaceId.data()), namespaceId.size());
    key.append(reinterpret_cast<const char*>(subspaceId.data()), subspaceId.size());
    append_path_order(key, components);
    return key;
}

PutOutcome EntryIndex::decide_locked(const StoredEntry& entry, const std::string& key) const {
    if (auto it = m_entries.find(key); it != m_entries.end() && !is_newer_than(entry, it->second)) {
        // The very same entry, held without its payload, takes the payload when it comes:
        // otherwise a payload that follows its entry would be acknowledged and lost.
        const StoredEntry& held = it->second;
        const bool fillsPayload =
            !held.has_payload() && entry.has_payload() && !is_newer_than(held, entry);
        if (!fillsPayload) return PutOutcome::Obsolete;
    }
    // The keys of the proper prefixes of the path are prefixes of the key itself: 64 bytes for
    // the empty path, then one component (2 + its length) more at a time. Shortest first.
    size_t length = 64;
    for (size_t i = 0; i < entry.path.size(); ++i) {
        auto it = m_entries.find(std::string_view(key).substr(0, length));
        if (it != m_entries.end() && is_newer_than(it->second, entry)) return PutOutcome::Obsolete;
        length += 2 + entry.path[i].size();
    }
    return PutOutcome::Stored;
}

PutOutcome EntryIndex::decide(const StoredEntry& entry) const {
    const std::string key = build_index_key(entry.namespace_id, entry.subspace_id, entry.path);
    std::shared_lock lock(m_mutex);
    return decide_locked(entry, key);
}

PutOutcome EntryIndex::insert(StoredEntry entry) {
    std::string key = build_index_key(entry.namespace_id, entry.subspace_id, entry.path);
    std::unique_lock lock(m_mutex);
    if (decide_locked(entry, key) == PutOutcome::Obsolete) return PutOutcome::Obsolete;

    // Victims: the stored entries at extensions of the path (keys that start with this key)
    // that the new entry is newer than. Equal or newer ones stay.
    auto it = m_entries.upper_bound(key);
    while (it != m_entries.end() && starts_with(it->first, key)) {
        if (is_newer_than(entry, it->second)) {
            m_byPath.erase(path_order_key_of(it->second));
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
    std::string pathKey = path_order_key_of(entry);
    auto [stored, added] = m_entries.insert_or_assign(std::move(key), std::move(entry));
    // A replaced entry keeps its node, and with it its place in the path order.
    if (added) m_byPath.emplace(std::move(pathKey), &stored->second);
    return PutOutcome::Stored;
}

std::optional<StoredEntry> EntryIndex::lookup(const Id32& namespaceId, const Id32& subspaceId,
                                              const StorePath& path) const {
    if (!path.within_limits()) return std::nullopt;
    const std::string key = build_index_key(namespaceId, subspaceId, path);
    std::shared_lock lock(m_mutex);
    auto it = m_entries.find(key);
    if (it == m_entries.end()) return std::nullopt;
    return it->second;
}

std::vector<StoredEntry> EntryIndex::collect_range(std::string_view prefix) const {
    const std::string owned(prefix);
    std::vector<StoredEntry> out;
    out.reserve(4);
    std::shared_lock lock(m_mutex);
    for (auto it = m_entries.lower_bound(owned);
         it != m_entries.end() && starts_with(it->first, owned); ++it) {
        out.push_back(it->second);
    }
    return out;
}

size_t EntryIndex::visit_range(std::string_view prefix,
                               const std::function<void(const StoredEntry&)>& visit) const {
    size_t visited = 0;
    std::shared_lock lock(m_mutex);
    for (auto it = m_entries.lower_bound(prefix);
         it != m_entries.end() && starts_with(it->first, prefix); ++it) {
        visit(it->second);
        ++visited;
    }
    return visited;
}

size_t EntryIndex::visit_path_range(std::string_view prefix, const willow::PathRange& range,
                                    const std::function<void(const StoredEntry&)>& visit) const {
    if (std::holds_alternative<willow::PathRangeAll>(range)) return visit_range(prefix, visit);
    const auto* between = std::get_if<willow::PathRangeBetween>(&range);
    const auto* pathPrefix = std::get_if<willow::PathRangePrefix>(&range);
    std::string low;
    std::string high;
    if (between) {
        append_path_order(low, between->start.components());
        append_path_order(high, between->end.components());
    } else {
        append_path_order(low, pathPrefix->prefix.components());
    }

    size_t visited = 0;
    std::shared_lock lock(m_mutex);
    // One subspace at a time: its run of the range, then on to the next subspace.
    std::string subspace;
    if (prefix.size() >= 64) {
        subspace = std::string(prefix.substr(0, 64));
    } else {
        auto first = m_byPath.lower_bound(prefix);
        if (first == m_byPath.end() || !starts_with(first->first, prefix)) return 0;
        subspace = first->first.substr(0, 64);
    }
    std::string bound;
    for (;;) {
        auto it = m_byPath.lower_bound(subspace + low);
        if (between) bound = subspace + high;
        const std::string& runPrefix = between ? subspace : (bound = subspace + low);
        for (; it != m_byPath.end() && starts_with(it->first, runPrefix) &&
               (!between || it->first < bound);
             ++it) {
            if (!starts_with(it->first, prefix)) break;
            visit(*it->second);
            ++visited;
        }
        if (prefix.size() >= 64) break;
        auto next = next_prefix(subspace);
        if (!next) break;
        auto after = m_byPath.lower_bound(*next);
        if (after == m_byPath.end() || !starts_with(after->first, prefix)) break;
        subspace = after->first.substr(0, 64);
    }
    return visited;
}

std::vector<StoredEntry> EntryIndex::all() const {
    std::shared_lock lock(m_mutex);
    std::vector<StoredEntry> out;
    out.reserve(m_entries.size());
    for (const auto& [key, entry] : m_entries) out.push_back(entry);
    return out;
}

size_t EntryIndex::size() const {
    std::shared_lock lock(m_mutex);
    return m_entries.size();
}

}  // namespace tambrel::willow_store

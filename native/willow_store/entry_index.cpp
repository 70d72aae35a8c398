#include "willow_store/entry_index.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>
#include <variant>

#include "willow/willow_path.h"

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

// Whether a summary may count the entry as it stands: every component UTF-8 text and a
// timestamp a message can carry.
bool is_regular(const StoredEntry& entry) {
    if (entry.timestamp > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    return std::all_of(entry.path.components().begin(), entry.path.components().end(),
                       [](const std::string& c) { return willow::detail::utf8_fault(c).empty(); });
}

bool has_dot_path(const StoredEntry& entry) {
    return !entry.path.empty() && !entry.path[0].empty() && entry.path[0][0] == '.';
}

// The least key after every key that starts with `prefix`; none when there is none (`prefix`
// is empty or all 0xFF bytes).
std::optional<std::string> after_prefix(std::string prefix) {
    while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xFF) prefix.pop_back();
    if (prefix.empty()) return std::nullopt;
    prefix.back() = static_cast<char>(static_cast<unsigned char>(prefix.back()) + 1);
    return prefix;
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
            const auto node = m_byPath.find(path_order_key_of(it->second));
            remove_from_runs(node);
            m_byPath.erase(node);
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
    ++m_generation;
    std::string pathKey = path_order_key_of(entry);
    if (auto held = m_entries.find(key); held != m_entries.end()) {
        // A replaced entry keeps its node, and with it its place in the path order; its run's
        // sums take the new value.
        const auto node = m_byPath.find(pathKey);
        remove_from_runs(node);
        held->second = std::move(entry);
        add_to_runs(node);
        return PutOutcome::Stored;
    }
    const auto stored = m_entries.emplace(std::move(key), std::move(entry)).first;
    add_to_runs(m_byPath.emplace(std::move(pathKey), &stored->second).first);
    return PutOutcome::Stored;
}

void EntryIndex::Sums::add(const Sums& other) {
    count += other.count;
    lengthLow += other.lengthLow;
    lengthHigh += other.lengthHigh + (lengthLow < other.lengthLow ? 1 : 0);
    for (size_t i = 0; i < digests.size(); ++i) digests[i] ^= other.digests[i];
    irregular += other.irregular;
}

void EntryIndex::Sums::add(const StoredEntry& entry, bool regular) {
    if (!regular) {
        ++irregular;
        return;
    }
    ++count;
    lengthLow += entry.payload_length;
    if (lengthLow < entry.payload_length) ++lengthHigh;
    for (size_t i = 0; i < digests.size(); ++i) digests[i] ^= entry.payload_digest[i];
}

void EntryIndex::Sums::remove(const StoredEntry& entry, bool regular) {
    if (!regular) {
        --irregular;
        return;
    }
    --count;
    if (lengthLow < entry.payload_length) --lengthHigh;
    lengthLow -= entry.payload_length;
    for (size_t i = 0; i < digests.size(); ++i) digests[i] ^= entry.payload_digest[i];
}

size_t EntryIndex::run_reaching(std::string_view key) const {
    const auto it = std::partition_point(m_runs.begin(), m_runs.end(), [&](const Run& run) {
        return std::string_view(run.nodes.back()->first) < key;
    });
    return static_cast<size_t>(it - m_runs.begin());
}

namespace {

template <typename Node>
bool node_before(const Node& node, std::string_view key) {
    return std::string_view(node->first) < key;
}

}  // namespace

void EntryIndex::add_to_runs(PathOrder::const_iterator node) {
    const std::string_view key = node->first;
    const size_t r = m_runs.empty() ? 0 : std::min(run_reaching(key), m_runs.size() - 1);
    if (m_runs.empty()) m_runs.emplace_back();
    Run& run = m_runs[r];
    run.nodes.insert(std::lower_bound(run.nodes.begin(), run.nodes.end(), key,
                                      node_before<PathOrder::const_iterator>),
                     node);
    const StoredEntry& entry = *node->second;
    const bool regular = is_regular(entry);
    run.all.add(entry, regular);
    if (!has_dot_path(entry)) run.withoutDots.add(entry, regular);
    if (run.nodes.size() <= 2 * kRunLength) return;

    // A full run splits in two, each half's sums counted afresh.
    Run upper;
    const auto middle = run.nodes.begin() + static_cast<std::ptrdiff_t>(kRunLength);
    upper.nodes.assign(middle, run.nodes.end());
    run.nodes.erase(middle, run.nodes.end());
    for (Run* half : {&run, &upper}) {
        half->all = {};
        half->withoutDots = {};
        for (const auto& n : half->nodes) {
            const bool plain = is_regular(*n->second);
            half->all.add(*n->second, plain);
            if (!has_dot_path(*n->second)) half->withoutDots.add(*n->second, plain);
        }
    }
    m_runs.insert(m_runs.begin() + static_cast<std::ptrdiff_t>(r + 1), std::move(upper));
}

void EntryIndex::remove_from_runs(PathOrder::const_iterator node) {
    const std::string_view key = node->first;
    const size_t r = run_reaching(key);
    if (r == m_runs.size()) return;
    Run& run = m_runs[r];
    const auto at = std::lower_bound(run.nodes.begin(), run.nodes.end(), key,
                                     node_before<PathOrder::const_iterator>);
    if (at == run.nodes.end() || *at != node) return;
    run.nodes.erase(at);
    const StoredEntry& entry = *node->second;
    const bool regular = is_regular(entry);
    run.all.remove(entry, regular);
    if (!has_dot_path(entry)) run.withoutDots.remove(entry, regular);
    if (run.nodes.empty()) m_runs.erase(m_runs.begin() + static_cast<std::ptrdiff_t>(r));
}

std::optional<AreaSummary> EntryIndex::summarize_path_range(std::string_view subspacePrefix,
                                                            const willow::PathRange& range,
                                                            bool withDotPaths) const {
    std::string low(subspacePrefix);
    std::optional<std::string> high;
    if (const auto* between = std::get_if<willow::PathRangeBetween>(&range)) {
        high = low;
        append_path_order(low, between->start.components());
        append_path_order(*high, between->end.components());
    } else {
        if (const auto* prefix = std::get_if<willow::PathRangePrefix>(&range)) {
            append_path_order(low, prefix->prefix.components());
        }
        high = after_prefix(low);
    }

    Sums total;
    std::shared_lock lock(m_mutex);
    for (size_t r = run_reaching(low); r < m_runs.size(); ++r) {
        const Run& run = m_runs[r];
        const std::string& first = run.nodes.front()->first;
        if (high && first >= *high) break;
        if (first >= low && (!high || run.nodes.back()->first < *high)) {
            total.add(withDotPaths ? run.all : run.withoutDots);
            continue;
        }
        for (const auto& node : run.nodes) {
            if (node->first < low) continue;
            if (high && node->first >= *high) break;
            const StoredEntry& entry = *node->second;
            if (!withDotPaths && has_dot_path(entry)) continue;
            total.add(entry, is_regular(entry));
        }
    }
    if (total.irregular > 0) return std::nullopt;
    AreaSummary out;
    out.count = total.count;
    out.total_payload_length =
        total.lengthHigh > 0 ? std::numeric_limits<uint64_t>::max() : total.lengthLow;
    out.fingerprint = total.digests;
    return out;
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

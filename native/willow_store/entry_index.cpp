#include "willow_store/entry_index.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <variant>

#include "willow/willow_path.h"

namespace tambrel::willow_store {

namespace {

template <typename Components>
void append_path_order(std::string& key, const Components& components) {
    for (std::string_view component : components) {
        for (const char c : component) {
            key.push_back(c);
            if (c == '\0') key.push_back('\xFF');
        }
        key.push_back('\0');
        key.push_back('\x01');
    }
}

// Whether a summary may count the entry as it stands: every component UTF-8 text and a
// timestamp a message can carry.
bool is_regular(const StoredEntry& entry) {
    if (entry.timestamp > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    for (const std::string_view component : entry.path) {
        if (!willow::detail::utf8_fault(component).empty()) return false;
    }
    return true;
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

namespace {

std::string_view bytes_of(const Id32& id) {
    return {reinterpret_cast<const char*>(id.data()), id.size()};
}

// Compares a key given whole with the key of an entry, fed to it piece by piece in order, so
// that the entry's key is never built: the index compares with the bytes its entries hold.
class KeyMatch {
public:
    explicit KeyMatch(std::string_view key) : m_key(key) {}

    // Takes the next piece of the entry's key; false once the order is decided, when no more
    // pieces are needed.
    bool feed(std::string_view piece) {
        const size_t n = std::min(piece.size(), m_key.size() - m_pos);
        if (n > 0) {
            if (const int c = std::memcmp(piece.data(), m_key.data() + m_pos, n); c != 0) {
                m_order = c < 0 ? -1 : 1;
                return false;
            }
            m_pos += n;
        }
        if (n < piece.size()) {
            // The given key ends inside the entry's: a proper prefix of it.
            m_order = 1;
            m_keyIsPrefix = true;
            return false;
        }
        return true;
    }

    // Once every piece went in (or feed answered false): the sign of the entry's key compared
    // with the given one, and whether the given key is a prefix of the entry's (or equal).
    [[nodiscard]] int order() const {
        if (m_order != 0) return m_order;
        return m_pos < m_key.size() ? -1 : 0;
    }
    [[nodiscard]] bool key_is_prefix() const { return m_keyIsPrefix || order() == 0; }

private:
    std::string_view m_key;
    size_t m_pos = 0;
    int m_order = 0;
    bool m_keyIsPrefix = false;
};

// The pieces of the index key of `entry`, until `match` has decided.
void feed_index_key(const StoredEntry& entry, KeyMatch& match) {
    if (!match.feed(bytes_of(entry.namespace_id)) || !match.feed(bytes_of(entry.subspace_id))) {
        return;
    }
    for (const std::string_view component : entry.path) {
        const char length[2] = {static_cast<char>((component.size() >> 8) & 0xFF),
                                static_cast<char>(component.size() & 0xFF)};
        if (!match.feed({length, 2}) || !match.feed(component)) return;
    }
}

// The pieces of the path order key of `entry`, until `match` has decided.
void feed_path_order_key(const StoredEntry& entry, KeyMatch& match) {
    if (!match.feed(bytes_of(entry.namespace_id)) || !match.feed(bytes_of(entry.subspace_id))) {
        return;
    }
    static constexpr char kEscape[1] = {'\xFF'};
    static constexpr char kEnd[2] = {'\0', '\x01'};
    for (const std::string_view component : entry.path) {
        std::string_view rest = component;
        for (size_t zero = rest.find('\0'); zero != std::string_view::npos;
             zero = rest.find('\0')) {
            if (!match.feed(rest.substr(0, zero + 1)) || !match.feed({kEscape, 1})) return;
            rest.remove_prefix(zero + 1);
        }
        if (!match.feed(rest) || !match.feed({kEnd, 2})) return;
    }
}

int compare_index_key(const StoredEntry& entry, std::string_view key) {
    KeyMatch match(key);
    feed_index_key(entry, match);
    return match.order();
}

bool index_key_starts_with(const StoredEntry& entry, std::string_view prefix) {
    if (prefix.empty()) return true;
    if (prefix.size() <= 64) {
        // Within the ids, as listings ask: no need to walk the path.
        const size_t inNamespace = std::min<size_t>(prefix.size(), 32);
        return std::memcmp(entry.namespace_id.data(), prefix.data(), inNamespace) == 0 &&
               std::memcmp(entry.subspace_id.data(), prefix.data() + inNamespace,
                           prefix.size() - inNamespace) == 0;
    }
    KeyMatch match(prefix);
    feed_index_key(entry, match);
    return match.key_is_prefix();
}

int compare_path_order_key(const StoredEntry& entry, std::string_view key) {
    KeyMatch match(key);
    feed_path_order_key(entry, match);
    return match.order();
}

bool path_order_key_starts_with(const StoredEntry& entry, std::string_view prefix) {
    KeyMatch match(prefix);
    feed_path_order_key(entry, match);
    return match.key_is_prefix();
}

// Whether the path of `entry` is the path of `place` or an extension of it, in its subspace.
template <typename Place>
bool extends(const StoredEntry& entry, const Place& place) {
    return entry.namespace_id == place.namespace_id && entry.subspace_id == place.subspace_id &&
           entry.path.same_first(place.path, place.count);
}

// The namespace and subspace id of `entry`: the first 64 bytes of both of its keys.
std::string subspace_prefix_of(const StoredEntry& entry) {
    std::string out(bytes_of(entry.namespace_id));
    out.append(bytes_of(entry.subspace_id));
    return out;
}

// Sign of id `a` against id `b`, bytewise as memcmp; eight bytes at a time, read big-endian so
// that words compare as their bytes do. Ids of one namespace share all their bytes, so most
// comparisons in the index read both ids whole.
int compare_ids(const Id32& a, const Id32& b) {
    for (size_t i = 0; i < a.size(); i += 8) {
        uint64_t x = 0;
        uint64_t y = 0;
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (x == y) continue;
        if constexpr (std::endian::native == std::endian::little) {
            x = __builtin_bswap64(x);
            y = __builtin_bswap64(y);
        }
        return x < y ? -1 : 1;
    }
    return 0;
}

// Sign of the namespace and subspace ids of `a` against those of `b`.
int compare_subspaces(const StoredEntry& a, const StoredEntry& b) {
    if (const int c = compare_ids(a.namespace_id, b.namespace_id); c != 0) return c;
    return compare_ids(a.subspace_id, b.subspace_id);
}

}  // namespace

namespace {

// Keys with u16 lengths before their components compare component by component, each first by
// length, then by bytes; a path before its extensions. Compares the first `countA` components of
// `a` with the first `countB` of `b`.
bool index_order_less(const Id32& nsA, const Id32& ssA, const StorePath& a, size_t countA,
                      const Id32& nsB, const Id32& ssB, const StorePath& b, size_t countB) {
    if (const int c = compare_ids(nsA, nsB); c != 0) return c < 0;
    if (const int c = compare_ids(ssA, ssB); c != 0) return c < 0;
    const size_t common = std::min(countA, countB);
    for (size_t i = 0; i < common; ++i) {
        const std::string_view x = a[i];
        const std::string_view y = b[i];
        if (x.size() != y.size()) return x.size() < y.size();
        if (const int c = x.compare(y); c != 0) return c < 0;
    }
    return countA < countB;
}

}  // namespace

bool EntryIndex::IndexOrder::operator()(const Held& a, const Held& b) const {
    return index_order_less(a.entry.namespace_id, a.entry.subspace_id, a.entry.path,
                            a.entry.path.size(), b.entry.namespace_id, b.entry.subspace_id,
                            b.entry.path, b.entry.path.size());
}

bool EntryIndex::IndexOrder::operator()(const Held& a, const Place& b) const {
    return index_order_less(a.entry.namespace_id, a.entry.subspace_id, a.entry.path,
                            a.entry.path.size(), b.namespace_id, b.subspace_id, b.path, b.count);
}

bool EntryIndex::IndexOrder::operator()(const Place& a, const Held& b) const {
    return index_order_less(a.namespace_id, a.subspace_id, a.path, a.count, b.entry.namespace_id,
                            b.entry.subspace_id, b.entry.path, b.entry.path.size());
}

bool EntryIndex::IndexOrder::operator()(const Held& a, std::string_view key) const {
    return compare_index_key(a.entry, key) < 0;
}

bool EntryIndex::IndexOrder::operator()(std::string_view key, const Held& b) const {
    return compare_index_key(b.entry, key) > 0;
}

// Escaped components ended by 0x00 0x01 compare as the components themselves, bytewise.
bool EntryIndex::PathOrderLess::operator()(const StoredEntry* a, const StoredEntry* b) const {
    if (const int c = compare_subspaces(*a, *b); c != 0) return c < 0;
    const size_t common = std::min(a->path.size(), b->path.size());
    for (size_t i = 0; i < common; ++i) {
        if (const int c = a->path[i].compare(b->path[i]); c != 0) return c < 0;
    }
    return a->path.size() < b->path.size();
}

bool EntryIndex::PathOrderLess::operator()(const StoredEntry* a, std::string_view key) const {
    return compare_path_order_key(*a, key) < 0;
}

bool EntryIndex::PathOrderLess::operator()(std::string_view key, const StoredEntry* b) const {
    return compare_path_order_key(*b, key) > 0;
}

PutOutcome EntryIndex::decide_locked(const StoredEntry& entry) const {
    const StorePath& path = entry.path;
    const Place place{entry.namespace_id, entry.subspace_id, path, path.size()};
    if (auto it = m_entries.find(place);
        it != m_entries.end() && !is_newer_than(entry, it->entry)) {
        // The very same entry, held without its payload, takes the payload when it comes:
        // otherwise a payload that follows its entry would be acknowledged and lost.
        const StoredEntry& held = it->entry;
        const bool fillsPayload =
            !held.has_payload() && entry.has_payload() && !is_newer_than(held, entry);
        if (!fillsPayload) return PutOutcome::Obsolete;
    }
    // The proper prefixes of the path, shortest first.
    for (size_t i = 0; i < path.size(); ++i) {
        auto it = m_entries.find(Place{entry.namespace_id, entry.subspace_id, path, i});
        if (it != m_entries.end() && is_newer_than(it->entry, entry)) return PutOutcome::Obsolete;
    }
    return PutOutcome::Stored;
}

PutOutcome EntryIndex::decide(const StoredEntry& entry) const {
    std::shared_lock lock(m_mutex);
    return decide_locked(entry);
}

PutOutcome EntryIndex::insert(StoredEntry entry) {
    std::unique_lock lock(m_mutex);
    return insert_locked(std::move(entry));
}

std::vector<PutOutcome> EntryIndex::insert_all(std::vector<StoredEntry> entries) {
    std::vector<PutOutcome> outcomes;
    outcomes.reserve(entries.size());
    std::unique_lock lock(m_mutex);
    for (StoredEntry& entry : entries) outcomes.push_back(insert_locked(std::move(entry)));
    return outcomes;
}

PutOutcome EntryIndex::insert_locked(StoredEntry entry) {
    if (decide_locked(entry) == PutOutcome::Obsolete) return PutOutcome::Obsolete;

    // Victims: the stored entries at extensions of the path (keys that start with this key)
    // that the new entry is newer than. Equal or newer ones stay.
    // Used only before the entry moves into the index below.
    const StorePath& path = entry.path;
    const Place place{entry.namespace_id, entry.subspace_id, path, path.size()};
    auto it = m_entries.upper_bound(place);
    while (it != m_entries.end() && extends(it->entry, place)) {
        if (is_newer_than(entry, it->entry)) {
            const auto node = m_byPath.find(&it->entry);
            remove_from_runs(node);
            m_byPath.erase(node);
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
    ++m_generation;
    if (auto held = m_entries.find(place); held != m_entries.end()) {
        // A replaced entry keeps its node, and with it its place in the path order; its run's
        // sums take the new value.
        const auto node = m_byPath.find(&held->entry);
        remove_from_runs(node);
        held->entry = std::move(entry);
        add_to_runs(node);
        return PutOutcome::Stored;
    }
    const auto stored = m_entries.insert(Held{std::move(entry)}).first;
    add_to_runs(m_byPath.insert(&stored->entry).first);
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
        return compare_path_order_key(**run.nodes.back(), key) < 0;
    });
    return static_cast<size_t>(it - m_runs.begin());
}

size_t EntryIndex::run_reaching(const StoredEntry& entry) const {
    const auto it = std::partition_point(m_runs.begin(), m_runs.end(), [&](const Run& run) {
        return PathOrderLess{}(*run.nodes.back(), &entry);
    });
    return static_cast<size_t>(it - m_runs.begin());
}

namespace {

// Path order between the entries of two path-order nodes.
template <typename Node, typename Less>
auto node_before(Less less) {
    return [less](const Node& a, const Node& b) { return less(*a, *b); };
}

}  // namespace

void EntryIndex::add_to_runs(PathOrder::const_iterator node) {
    const StoredEntry& entry = **node;
    const size_t r = m_runs.empty() ? 0 : std::min(run_reaching(entry), m_runs.size() - 1);
    if (m_runs.empty()) m_runs.emplace_back();
    Run& run = m_runs[r];
    run.nodes.insert(std::lower_bound(run.nodes.begin(), run.nodes.end(), node,
                                      node_before<PathOrder::const_iterator>(PathOrderLess{})),
                     node);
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
            const bool plain = is_regular(**n);
            half->all.add(**n, plain);
            if (!has_dot_path(**n)) half->withoutDots.add(**n, plain);
        }
    }
    m_runs.insert(m_runs.begin() + static_cast<std::ptrdiff_t>(r + 1), std::move(upper));
}

void EntryIndex::remove_from_runs(PathOrder::const_iterator node) {
    const StoredEntry& entry = **node;
    const size_t r = run_reaching(entry);
    if (r == m_runs.size()) return;
    Run& run = m_runs[r];
    const auto at = std::lower_bound(run.nodes.begin(), run.nodes.end(), node,
                                     node_before<PathOrder::const_iterator>(PathOrderLess{}));
    if (at == run.nodes.end() || *at != node) return;
    run.nodes.erase(at);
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
        const StoredEntry& first = **run.nodes.front();
        if (high && compare_path_order_key(first, *high) >= 0) break;
        if (compare_path_order_key(first, low) >= 0 &&
            (!high || compare_path_order_key(**run.nodes.back(), *high) < 0)) {
            total.add(withDotPaths ? run.all : run.withoutDots);
            continue;
        }
        for (const auto& node : run.nodes) {
            const StoredEntry& entry = **node;
            if (compare_path_order_key(entry, low) < 0) continue;
            if (high && compare_path_order_key(entry, *high) >= 0) break;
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
    std::shared_lock lock(m_mutex);
    auto it = m_entries.find(Place{namespaceId, subspaceId, path, path.size()});
    if (it == m_entries.end()) return std::nullopt;
    return it->entry;
}

std::vector<StoredEntry> EntryIndex::collect_range(std::string_view prefix) const {
    const std::string owned(prefix);
    std::vector<StoredEntry> out;
    out.reserve(4);
    std::shared_lock lock(m_mutex);
    for (auto it = m_entries.lower_bound(owned);
         it != m_entries.end() && index_key_starts_with(it->entry, owned); ++it) {
        out.push_back(it->entry);
    }
    return out;
}

size_t EntryIndex::visit_range(std::string_view prefix,
                               const std::function<void(const StoredEntry&)>& visit) const {
    size_t visited = 0;
    std::shared_lock lock(m_mutex);
    for (auto it = m_entries.lower_bound(prefix);
         it != m_entries.end() && index_key_starts_with(it->entry, prefix); ++it) {
        visit(it->entry);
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
        if (first == m_byPath.end() || !path_order_key_starts_with(**first, prefix)) return 0;
        subspace = subspace_prefix_of(**first);
    }
    std::string bound;
    for (;;) {
        auto it = m_byPath.lower_bound(subspace + low);
        if (between) bound = subspace + high;
        const std::string& runPrefix = between ? subspace : (bound = subspace + low);
        for (; it != m_byPath.end() && path_order_key_starts_with(**it, runPrefix) &&
               (!between || compare_path_order_key(**it, bound) < 0);
             ++it) {
            if (!path_order_key_starts_with(**it, prefix)) break;
            visit(**it);
            ++visited;
        }
        if (prefix.size() >= 64) break;
        auto next = next_prefix(subspace);
        if (!next) break;
        auto after = m_byPath.lower_bound(*next);
        if (after == m_byPath.end() || !path_order_key_starts_with(**after, prefix)) break;
        subspace = subspace_prefix_of(**after);
    }
    return visited;
}

std::vector<StoredEntry> EntryIndex::all() const {
    std::shared_lock lock(m_mutex);
    std::vector<StoredEntry> out;
    out.reserve(m_entries.size());
    for (const Held& held : m_entries) out.push_back(held.entry);
    return out;
}

size_t EntryIndex::size() const {
    std::shared_lock lock(m_mutex);
    return m_entries.size();
}

}  // namespace tambrel::willow_store

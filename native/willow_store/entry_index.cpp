#include "willow_store/entry_index.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <variant>

#include "willow/willow_path.h"
#include "willow_store/entry_log_reader.h"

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
bool is_regular(uint64_t timestamp, const StorePath& path) {
    if (timestamp > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    for (const std::string_view component : path) {
        if (!willow::detail::utf8_fault(component).empty()) return false;
    }
    return true;
}

bool has_dot_path(const StorePath& path) {
    return !path.empty() && !path[0].empty() && path[0][0] == '.';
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
// that the entry's key is never built: the index compares with the bytes its records hold.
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

// What the key functions read of an entry: its ids and its path.
struct KeyOf {
    const Id32& namespace_id;
    const Id32& subspace_id;
    const StorePath& path;
};

// The pieces of the index key of an entry, until `match` has decided.
void feed_index_key(const KeyOf& entry, KeyMatch& match) {
    if (!match.feed(bytes_of(entry.namespace_id)) || !match.feed(bytes_of(entry.subspace_id))) {
        return;
    }
    for (const std::string_view component : entry.path) {
        const char length[2] = {static_cast<char>((component.size() >> 8) & 0xFF),
                                static_cast<char>(component.size() & 0xFF)};
        if (!match.feed({length, 2}) || !match.feed(component)) return;
    }
}

// The pieces of the path order key of an entry, until `match` has decided.
void feed_path_order_key(const KeyOf& entry, KeyMatch& match) {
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

int compare_index_key(const KeyOf& entry, std::string_view key) {
    KeyMatch match(key);
    feed_index_key(entry, match);
    return match.order();
}

bool index_key_starts_with(const KeyOf& entry, std::string_view prefix) {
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

int compare_path_order_key(const KeyOf& entry, std::string_view key) {
    KeyMatch match(key);
    feed_path_order_key(entry, match);
    return match.order();
}

bool path_order_key_starts_with(const KeyOf& entry, std::string_view prefix) {
    KeyMatch match(prefix);
    feed_path_order_key(entry, match);
    return match.key_is_prefix();
}

// The namespace and subspace id of an entry: the first 64 bytes of both of its keys.
std::string subspace_prefix_of(const KeyOf& entry) {
    std::string out(bytes_of(entry.namespace_id));
    out.append(bytes_of(entry.subspace_id));
    return out;
}

// Sign of id `a` against id `b`, bytewise as memcmp; eight bytes at a time, read big-endian so
// that the words compare as the bytes do.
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

// Keys with u16 lengths before their components compare component by component, each first by
// length, then by bytes; a path before its extensions. Compares the first `countA` components of
// `a` with the first `countB` of `b`, whose subspaces compare as `subspaces` (a sign).
int compare_index_paths(int subspaces, const StorePath& a, size_t countA, const StorePath& b,
                        size_t countB) {
    if (subspaces != 0) return subspaces;
    const size_t common = std::min(countA, countB);
    for (size_t i = std::min(common, a.known_common(b)); i < common; ++i) {
        const std::string_view x = a[i];
        const std::string_view y = b[i];
        if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
        if (const int c = x.compare(y); c != 0) return c < 0 ? -1 : 1;
    }
    return countA < countB ? -1 : (countA > countB ? 1 : 0);
}

// Escaped components ended by 0x00 0x01 compare as the components themselves, bytewise.
int compare_path_order(int subspaces, const StorePath& a, const StorePath& b) {
    if (subspaces != 0) return subspaces;
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = a.known_common(b); i < common; ++i) {
        if (const int c = a[i].compare(b[i]); c != 0) return c < 0 ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// The newer-than order (is_newer_than) on the fields it reads.
bool newer(uint64_t timestampA, const Digest32& digestA, uint64_t lengthA, uint64_t timestampB,
           const Digest32& digestB, uint64_t lengthB) {
    if (timestampA != timestampB) return timestampA > timestampB;
    if (int c = std::memcmp(digestA.data(), digestB.data(), 32); c != 0) return c > 0;
    return lengthA > lengthB;
}

}  // namespace

EntryIndex::Record::~Record() {
    // What the index holds per entry beside its path's own buffer and a pointer in each order.
    static_assert(sizeof(Record) <= 152);
    // volatile so the clearing of a value that is about to die is not optimised away.
    volatile uint8_t* digest = payload_digest.data();
    for (size_t i = 0; i < payload_digest.size(); ++i) digest[i] = 0;
}

namespace {

// The record's key as the key functions read it.
template <typename Record>
KeyOf key_of(const Record& r) {
    return {r.subspace->namespace_id, r.subspace->subspace_id, r.path};
}

// Sign of the subspace of record `r` against (namespaceId, subspaceId); records of one subspace
// share its ids, so most comparisons end at the pointer.
template <typename Record>
int compare_subspace(const Record& r, const Id32& namespaceId, const Id32& subspaceId) {
    if (const int c = compare_ids(r.subspace->namespace_id, namespaceId); c != 0) return c;
    return compare_ids(r.subspace->subspace_id, subspaceId);
}

template <typename A, typename B>
int compare_subspaces(const A& a, const B& b) {
    if (a.subspace == b.subspace) return 0;
    return compare_subspace(a, b.subspace->namespace_id, b.subspace->subspace_id);
}

}  // namespace

// Blocks ------------------------------------------------------------------------------------

template <typename Item>
template <typename Before>
typename EntryIndex::Blocks<Item>::Pos EntryIndex::Blocks<Item>::first_not(Before before) const {
    const auto block = std::partition_point(m_blocks.begin(), m_blocks.end(),
                                            [&](const Block& b) { return before(b.last); });
    if (block == m_blocks.end()) return {m_blocks.size(), 0};
    const auto at = std::partition_point(block->items.begin(), block->items.end(),
                                         [&](const Item& item) { return before(*item); });
    return {static_cast<size_t>(block - m_blocks.begin()),
            static_cast<size_t>(at - block->items.begin())};
}

template <typename Item>
void EntryIndex::Blocks<Item>::recount(Block& block) const {
    block.all = {};
    block.withoutDots = {};
    if (!m_keepSums) return;
    for (const Item& item : block.items) {
        block.all.add(*item);
        if (!item->dot_path) block.withoutDots.add(*item);
    }
}

template <typename Item>
void EntryIndex::Blocks<Item>::make_room(std::vector<Item>& items, size_t count) {
    if (items.capacity() >= count) return;
    // reserve() allocates exactly what it is asked for.
    items.reserve(std::min(std::max(count, items.capacity() + kBlockGrowth), kBlockCapacity));
}

template <typename Item>
bool EntryIndex::Blocks<Item>::grew_for(std::vector<Item>& items, size_t count) noexcept {
    // Joining blocks only saves memory: without the memory to do it, the blocks stay apart and
    // the record that left is gone all the same.
    try {
        make_room(items, count);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

template <typename Item>
void EntryIndex::Blocks<Item>::insert(Pos at, Item item) {
    if (m_blocks.empty()) {
        m_blocks.emplace_back();
        at = {0, 0};
    } else if (at.block >= m_blocks.size()) {
        at = {m_blocks.size() - 1, m_blocks.back().items.size()};
    }
    // Whatever allocates comes first, so that a failure leaves the order as it was.
    if (m_blocks[at.block].items.size() < 2 * kBlockLength) {
        Block& block = m_blocks[at.block];
        make_room(block.items, block.items.size() + 1);
        if (m_keepSums) {
            block.all.add(*item);
            if (!item->dot_path) block.withoutDots.add(*item);
        }
        block.items.insert(block.items.begin() + static_cast<std::ptrdiff_t>(at.at), item);
        block.last = {block.items.back()->subspace, block.items.back()->path};
        ++m_size;
        return;
    }

    // A full block splits in two, with the new item in its place, each half in a vector with
    // the room to grow by kBlockGrowth and its sums counted afresh.
    if (m_blocks.size() == m_blocks.capacity()) m_blocks.reserve(2 * m_blocks.size());
    Block& block = m_blocks[at.block];
    const size_t total = block.items.size() + 1;
    Block upper;
    std::vector<Item> lower;
    lower.reserve(kBlockLength + kBlockGrowth);
    upper.items.reserve(total - kBlockLength + kBlockGrowth);
    for (size_t i = 0; i < total; ++i) {
        const Item next = i < at.at ? block.items[i] : (i == at.at ? item : block.items[i - 1]);
        (i < kBlockLength ? lower : upper.items).push_back(next);
    }
    block.items = std::move(lower);
    block.last = {block.items.back()->subspace, block.items.back()->path};
    upper.last = {upper.items.back()->subspace, upper.items.back()->path};
    recount(block);
    recount(upper);
    m_blocks.insert(m_blocks.begin() + static_cast<std::ptrdiff_t>(at.block + 1), std::move(upper));
    ++m_size;
}

template <typename Item>
typename EntryIndex::Blocks<Item>::Pos EntryIndex::Blocks<Item>::erase(Pos at, Item* taken) {
    Block& block = m_blocks[at.block];
    const auto it = block.items.begin() + static_cast<std::ptrdiff_t>(at.at);
    if (m_keepSums) {
        block.all.remove(**it);
        if (!(*it)->dot_path) block.withoutDots.remove(**it);
    }
    if (taken) *taken = *it;
    block.items.erase(it);
    --m_size;
    if (block.items.empty()) {
        m_blocks.erase(m_blocks.begin() + static_cast<std::ptrdiff_t>(at.block));
        return {at.block, 0};
    }
    // A block left small joins the next one, so that many removals leave few blocks of a
    // handful of records (a block costs its vector and its sums).
    if (block.items.size() < kBlockLength / 4 && at.block + 1 < m_blocks.size() &&
        block.items.size() + m_blocks[at.block + 1].items.size() <= 2 * kBlockLength &&
        grew_for(block.items, block.items.size() + m_blocks[at.block + 1].items.size())) {
        Block& after = m_blocks[at.block + 1];
        std::move(after.items.begin(), after.items.end(), std::back_inserter(block.items));
        block.all.add(after.all);
        block.withoutDots.add(after.withoutDots);
        block.last = after.last;
        m_blocks.erase(m_blocks.begin() + static_cast<std::ptrdiff_t>(at.block + 1));
        return at;
    }
    block.last = {block.items.back()->subspace, block.items.back()->path};
    return at.at < block.items.size() ? at : Pos{at.block + 1, 0};
}

template <typename Item>
void EntryIndex::Blocks<Item>::unsum(Pos at) {
    if (!m_keepSums) return;
    Block& block = m_blocks[at.block];
    const Record& r = *block.items[at.at];
    block.all.remove(r);
    if (!r.dot_path) block.withoutDots.remove(r);
}

template <typename Item>
void EntryIndex::Blocks<Item>::resum(Pos at) {
    if (!m_keepSums) return;
    Block& block = m_blocks[at.block];
    const Record& r = *block.items[at.at];
    block.all.add(r);
    if (!r.dot_path) block.withoutDots.add(r);
}

// Sums --------------------------------------------------------------------------------------

void EntryIndex::Sums::add(const Sums& other) {
    count += other.count;
    lengthLow += other.lengthLow;
    lengthHigh += other.lengthHigh + (lengthLow < other.lengthLow ? 1 : 0);
    for (size_t i = 0; i < digests.size(); ++i) digests[i] ^= other.digests[i];
    irregular += other.irregular;
}

void EntryIndex::Sums::add(const Record& record) {
    if (!record.regular) {
        ++irregular;
        return;
    }
    ++count;
    lengthLow += record.payload_length;
    if (lengthLow < record.payload_length) ++lengthHigh;
    for (size_t i = 0; i < digests.size(); ++i) digests[i] ^= record.payload_digest[i];
}

void EntryIndex::Sums::remove(const Record& record) {
    if (!record.regular) {
        --irregular;
        return;
    }
    --count;
    if (lengthLow < record.payload_length) --lengthHigh;
    lengthLow -= record.payload_length;
    for (size_t i = 0; i < digests.size(); ++i) digests[i] ^= record.payload_digest[i];
}

// Record slabs ------------------------------------------------------------------------------

EntryIndex::Record* EntryIndex::RecordSlabs::make() {
    if (m_withRoom.empty()) {
        auto slab = std::make_unique<Slab>();
        slab->cells = std::make_unique<Slot[]>(kSlabRecords);
        for (size_t i = kSlabRecords; i-- > 0;) {
            slab->cells[i].next = slab->free;
            slab->free = &slab->cells[i];
        }
        // Room for every slab in m_withRoom, so that destroy() never allocates.
        if (m_withRoom.capacity() < m_slabs.size() + 1) {
            m_withRoom.reserve(std::max(2 * m_withRoom.capacity(), m_slabs.size() + 1));
        }
        const auto place =
            std::upper_bound(m_slabs.begin(), m_slabs.end(), slab->cells.get(),
                             [](const Slot* cells, const std::unique_ptr<Slab>& s) {
                                 return std::less<const Slot*>()(cells, s->cells.get());
                             });
        m_withRoom.push_back(m_slabs.insert(place, std::move(slab))->get());
    }
    Slab& slab = *m_withRoom.back();
    Slot* const slot = slab.free;
    slab.free = slot->next;
    if (++slab.used == kSlabRecords) m_withRoom.pop_back();
    return new (&slot->record) Record();
}

void EntryIndex::RecordSlabs::destroy(Record* record) {
    Slot* const slot = reinterpret_cast<Slot*>(record);
    record->~Record();
    const auto at = slab_of(slot);
    Slab& slab = **at;
    if (slab.used-- == kSlabRecords) m_withRoom.push_back(&slab);
    slot->next = slab.free;
    slab.free = slot;
    // An empty slab goes once another one has room, so that a record made and dropped over and
    // over at the edge of a slab does not take a slab from the heap and give it back each time.
    if (slab.used == 0 && m_withRoom.size() > 1) {
        std::erase(m_withRoom, &slab);
        m_slabs.erase(at);
    }
}

std::vector<std::unique_ptr<EntryIndex::RecordSlabs::Slab>>::iterator
EntryIndex::RecordSlabs::slab_of(const Slot* slot) {
    // The last slab whose cells start at or before `slot`.
    const auto after = std::upper_bound(
        m_slabs.begin(), m_slabs.end(), slot,
        [](const Slot* s, const std::unique_ptr<Slab>& slab) {
            return std::less<const Slot*>()(s, slab->cells.get());
        });
    return std::prev(after);
}

// Tables ------------------------------------------------------------------------------------

size_t EntryIndex::SubspaceKeyHash::operator()(const SubspaceKey& key) const {
    // Ids are keys and digests, spread evenly already: a few of their words, mixed, will do.
    uint64_t words[8];
    std::memcpy(words, key.data(), sizeof words);
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (const uint64_t w : words) h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
    return static_cast<size_t>(h ^ (h >> 31));
}

const EntryIndex::Subspace* EntryIndex::hold_subspace(const Id32& namespaceId,
                                                      const Id32& subspaceId) {
    std::array<uint8_t, 64> key;
    std::copy(namespaceId.begin(), namespaceId.end(), key.begin());
    std::copy(subspaceId.begin(), subspaceId.end(), key.begin() + 32);
    auto [it, added] = m_subspaces.try_emplace(key);
    if (added) {
        it->second.namespace_id = namespaceId;
        it->second.subspace_id = subspaceId;
    }
    ++it->second.holders;
    return &it->second;
}

void EntryIndex::release_subspace(const Subspace* subspace) {
    std::array<uint8_t, 64> key;
    std::copy(subspace->namespace_id.begin(), subspace->namespace_id.end(), key.begin());
    std::copy(subspace->subspace_id.begin(), subspace->subspace_id.end(), key.begin() + 32);
    const auto it = m_subspaces.find(key);
    if (it != m_subspaces.end() && --it->second.holders == 0) m_subspaces.erase(it);
}

uint32_t EntryIndex::hold_capability(std::shared_ptr<const base::Bytes> bytes) {
    if (!bytes) return 0;
    // By buffer, not by bytes: the file store hands in one buffer for each capability it holds,
    // so the records of one capability share a slot without its bytes being hashed.
    if (const auto it = m_capabilityOf.find(bytes.get()); it != m_capabilityOf.end()) {
        ++m_capabilities[it->second - 1].holders;
        return it->second;
    }
    uint32_t handle = 0;
    if (!m_freeCapabilities.empty()) {
        handle = m_freeCapabilities.back();
        m_freeCapabilities.pop_back();
    } else {
        m_capabilities.emplace_back();
        handle = static_cast<uint32_t>(m_capabilities.size());
    }
    m_capabilityOf.emplace(bytes.get(), handle);
    m_capabilities[handle - 1] = {std::move(bytes), 1};
    return handle;
}

void EntryIndex::release_capability(uint32_t capability) {
    if (capability == 0) return;
    Capability& held = m_capabilities[capability - 1];
    if (--held.holders > 0) return;
    m_capabilityOf.erase(held.bytes.get());
    held.bytes.reset();
    m_freeCapabilities.push_back(capability);
}

void EntryIndex::take_fields(Record& record, StoredEntry&& entry) {
    // A replacement is at the same path: the record keeps its own, which may share a prefix.
    if (record.path.empty()) record.path = std::move(entry.path);
    record.timestamp = entry.timestamp;
    record.payload_length = entry.payload_length;
    record.payload_digest = entry.payload_digest;
    if (record.payload == PayloadInMemory::Held) m_payloads.erase(&record);
    if (!entry.payload) {
        record.payload = PayloadInMemory::None;
    } else if (entry.payload->empty()) {
        record.payload = PayloadInMemory::Empty;
    } else {
        record.payload = PayloadInMemory::Held;
        m_payloads.insert_or_assign(&record, std::move(entry.payload));
    }
    record.payload_on_disk = entry.payload_on_disk;
    record.auth_token = entry.auth_token;
    const uint32_t before = record.capability;
    record.capability = hold_capability(std::move(entry.capability));
    release_capability(before);
    record.regular = is_regular(record.timestamp, record.path);
    record.dot_path = has_dot_path(record.path);
}

void EntryIndex::fill(StoredEntry& out, const Record& record) const {
    out.namespace_id = record.subspace->namespace_id;
    out.subspace_id = record.subspace->subspace_id;
    out.path = record.path;
    out.timestamp = record.timestamp;
    out.payload_length = record.payload_length;
    out.payload_digest = record.payload_digest;
    switch (record.payload) {
        case PayloadInMemory::None:
            out.payload.reset();
            break;
        case PayloadInMemory::Empty:
            out.payload = shared_empty_payload();
            break;
        case PayloadInMemory::Held:
            out.payload = m_payloads.at(&record);
            break;
    }
    out.payload_on_disk = record.payload_on_disk;
    out.auth_token = record.auth_token;
    const std::shared_ptr<const base::Bytes>* capability =
        record.capability == 0 ? nullptr : &m_capabilities[record.capability - 1].bytes;
    if (!capability) {
        out.capability.reset();
    } else if (out.capability != *capability) {
        out.capability = *capability;
    }
}

StoredEntry EntryIndex::entry_of(const Record& record) const {
    StoredEntry out;
    fill(out, record);
    return out;
}

// The index ------------------------------------------------------------------------------------

void EntryIndex::share_prefix(Record& record, ByKey::Pos place) const {
    // A short path is copied whole, whatever its neighbours hold.
    if (record.path.total_length() + 4 * record.path.size() < kLeastSharedPrefix) return;
    // Neighbours in the index order share the longest leading components with the new path
    // that any record does: compare the one before the place and the one at it.
    const StorePath* best = nullptr;
    size_t bestCount = 0;
    const auto consider = [&](const Record& other) {
        const size_t count = other.path.common_components(record.path);
        if (count > bestCount) {
            best = &other.path;
            bestCount = count;
        }
    };
    if (!m_byKey.is_end(place)) consider(m_byKey[place]);
    if (place.at > 0) {
        consider(m_byKey[{place.block, place.at - 1}]);
    } else if (place.block > 0) {
        consider(m_byKey[{place.block - 1, m_byKey.blocks()[place.block - 1].items.size() - 1}]);
    }
    if (!best) return;
    // A shared prefix costs the holder's address in place of its bytes and their ends.
    uint64_t sharedBytes = 0;
    for (size_t i = 0; i < bestCount; ++i) sharedBytes += record.path[i].size();
    if (sharedBytes + 4 * bestCount < kLeastSharedPrefix) return;
    record.path = StorePath::sharing_prefix(*best, bestCount, record.path);
}

const EntryIndex::Subspace* EntryIndex::held_subspace(const Id32& namespaceId,
                                                      const Id32& subspaceId) const {
    std::array<uint8_t, 64> key;
    std::copy(namespaceId.begin(), namespaceId.end(), key.begin());
    std::copy(subspaceId.begin(), subspaceId.end(), key.begin() + 32);
    const auto it = m_subspaces.find(key);
    return it == m_subspaces.end() ? nullptr : &it->second;
}

namespace {

// Sign of the subspace of record `r` against the held subspace `target`: equal at the pointer,
// as the records near a place in the index order mostly are.
template <typename Record, typename Subspace>
int compare_to_held(const Record& r, const Subspace& target) {
    if (r.subspace == &target) return 0;
    return compare_subspace(r, target.namespace_id, target.subspace_id);
}

}  // namespace

const EntryIndex::Record* EntryIndex::find_locked(const Subspace& subspace, const StorePath& path,
                                                  size_t count) const {
    const auto at = m_byKey.first_not([&](const auto& r) {
        return compare_index_paths(compare_to_held(r, subspace), r.path, r.path.size(), path,
                                   count) < 0;
    });
    if (m_byKey.is_end(at)) return nullptr;
    const Record& r = m_byKey[at];
    if (r.subspace != &subspace ||
        compare_index_paths(0, r.path, r.path.size(), path, count) != 0) {
        return nullptr;
    }
    return &r;
}

EntryIndex::ByPath::Pos EntryIndex::path_place(const Record& record) const {
    auto at = m_byPath.first_not([&](const auto& r) {
        return compare_path_order(compare_subspaces(r, record), r.path, record.path) < 0;
    });
    // Paths of one subspace are distinct, so the first record not before it is the record.
    return at;
}

uint64_t EntryIndex::add_watcher(DisplacedEntry displaced) {
    std::unique_lock lock(m_mutex);
    m_watchers.emplace_back(++m_lastWatcher, std::move(displaced));
    return m_lastWatcher;
}

void EntryIndex::remove_watcher(uint64_t watcher) {
    std::unique_lock lock(m_mutex);
    std::erase_if(m_watchers, [&](const auto& held) { return held.first == watcher; });
}

void EntryIndex::tell_displaced(const Record& record) const {
    if (m_watchers.empty()) return;
    const StoredEntry entry = entry_of(record);
    for (const auto& [number, displaced] : m_watchers) displaced(entry);
}

EntryIndex::ByKey::Pos EntryIndex::drop(ByKey::Pos at) {
    const Record& record = m_byKey[at];
    tell_displaced(record);
    (void)m_byPath.erase(path_place(record));
    Record* taken = nullptr;
    const ByKey::Pos next = m_byKey.erase(at, &taken);
    release_capability(taken->capability);
    if (taken->payload == PayloadInMemory::Held) m_payloads.erase(taken);
    release_subspace(taken->subspace);
    m_records.destroy(taken);
    return next;
}

PutOutcome EntryIndex::decide_locked(const StoredEntry& entry) const {
    // Nothing held in the subspace: nothing to be obsolete by.
    const Subspace* subspace = held_subspace(entry.namespace_id, entry.subspace_id);
    if (!subspace) return PutOutcome::Stored;
    const StorePath& path = entry.path;
    if (const Record* held = find_locked(*subspace, path, path.size());
        held && !newer(entry.timestamp, entry.payload_digest, entry.payload_length, held->timestamp,
                       held->payload_digest, held->payload_length)) {
        // The very same entry, held without its payload, takes the payload when it comes:
        // otherwise a payload that follows its entry would be acknowledged and lost.
        const bool heldHasPayload =
            held->payload != PayloadInMemory::None || held->payload_on_disk.held();
        const bool fillsPayload =
            !heldHasPayload && entry.has_payload() &&
            !newer(held->timestamp, held->payload_digest, held->payload_length, entry.timestamp,
                   entry.payload_digest, entry.payload_length);
        if (!fillsPayload) return PutOutcome::Obsolete;
    }
    // The proper prefixes of the path, shortest first.
    for (size_t i = 0; i < path.size(); ++i) {
        const Record* prefix = find_locked(*subspace, path, i);
        if (prefix && newer(prefix->timestamp, prefix->payload_digest, prefix->payload_length,
                            entry.timestamp, entry.payload_digest, entry.payload_length)) {
            return PutOutcome::Obsolete;
        }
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

    const StorePath& path = entry.path;
    const size_t count = path.size();
    // The new record's hold on its subspace, taken first so that the victims cannot take the
    // subspace with them; given back when an entry is replaced instead.
    const Subspace* subspace = hold_subspace(entry.namespace_id, entry.subspace_id);
    // Victims: the stored entries at extensions of the path (keys that start with this key) that
    // the new entry is newer than, all after its own place. Equal or newer ones stay.
    auto it = m_byKey.first_not([&](const auto& r) {
        return compare_index_paths(compare_to_held(r, *subspace), r.path, r.path.size(), path,
                                   count) <= 0;
    });
    while (!m_byKey.is_end(it)) {
        const Record& r = m_byKey[it];
        if (r.subspace != subspace || !r.path.same_first(path, count)) break;
        if (newer(entry.timestamp, entry.payload_digest, entry.payload_length, r.timestamp,
                  r.payload_digest, r.payload_length)) {
            it = drop(it);
        } else {
            it = m_byKey.next(it);
        }
    }
    ++m_generation;
    if (const Record* held = find_locked(*subspace, path, count)) {
        // A replaced entry keeps its record, and with it its place in both orders; its path
        // block's sums take the new value.
        tell_displaced(*held);
        const auto place = path_place(*held);
        m_byPath.unsum(place);
        take_fields(const_cast<Record&>(*held), std::move(entry));
        m_byPath.resum(place);
        release_subspace(subspace);
        return PutOutcome::Stored;
    }
    Record* const record = m_records.make();
    record->subspace = subspace;
    bool inPathOrder = false;
    try {
        take_fields(*record, std::move(entry));
        const Record& r = *record;
        const auto keyPlace = m_byKey.first_not([&](const auto& other) {
            return compare_index_paths(compare_to_held(other, *subspace), other.path,
                                       other.path.size(), r.path, r.path.size()) < 0;
        });
        share_prefix(*record, keyPlace);
        const auto pathPlace = m_byPath.first_not([&](const auto& other) {
            return compare_path_order(compare_to_held(other, *subspace), other.path, r.path) < 0;
        });
        m_byPath.insert(pathPlace, record);
        inPathOrder = true;
        m_byKey.insert(keyPlace, record);
    } catch (...) {
        // Out of memory: the index stays as it was but for the entries this one pruned.
        if (inPathOrder) (void)m_byPath.erase(path_place(*record));
        release_capability(record->capability);
        if (record->payload == PayloadInMemory::Held) m_payloads.erase(record);
        release_subspace(subspace);
        m_records.destroy(record);
        throw;
    }
    return PutOutcome::Stored;
}

EntryIndex::~EntryIndex() {
    for (auto at = m_byKey.begin(); !m_byKey.is_end(at); at = m_byKey.next(at)) {
        m_records.destroy(m_byKey.blocks()[at.block].items[at.at]);
    }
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
    const auto& blocks = m_byPath.blocks();
    const auto start = m_byPath.first_not(
        [&](const auto& r) { return compare_path_order_key(key_of(r), low) < 0; });
    for (size_t b = start.block; b < blocks.size(); ++b) {
        const auto& block = blocks[b];
        const Record& first = *block.items.front();
        if (high && compare_path_order_key(key_of(first), *high) >= 0) break;
        if (compare_path_order_key(key_of(first), low) >= 0 &&
            (!high || compare_path_order_key(key_of(block.last), *high) < 0)) {
            total.add(withDotPaths ? block.all : block.withoutDots);
            continue;
        }
        for (const Record* r : block.items) {
            if (compare_path_order_key(key_of(*r), low) < 0) continue;
            if (high && compare_path_order_key(key_of(*r), *high) >= 0) break;
            if (!withDotPaths && r->dot_path) continue;
            total.add(*r);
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
    const Subspace* subspace = held_subspace(namespaceId, subspaceId);
    const Record* found = subspace ? find_locked(*subspace, path, path.size()) : nullptr;
    if (!found) return std::nullopt;
    return entry_of(*found);
}

std::vector<StoredEntry> EntryIndex::collect_range(std::string_view prefix) const {
    std::vector<StoredEntry> out;
    out.reserve(4);
    std::shared_lock lock(m_mutex);
    for (auto it = m_byKey.first_not(
             [&](const auto& r) { return compare_index_key(key_of(r), prefix) < 0; });
         !m_byKey.is_end(it) && index_key_starts_with(key_of(m_byKey[it]), prefix);
         it = m_byKey.next(it)) {
        fill(out.emplace_back(), m_byKey[it]);
    }
    return out;
}

size_t EntryIndex::visit_range(std::string_view prefix,
                               const std::function<void(const StoredEntry&)>& visit) const {
    size_t visited = 0;
    StoredEntry scratch;
    std::shared_lock lock(m_mutex);
    for (auto it = m_byKey.first_not(
             [&](const auto& r) { return compare_index_key(key_of(r), prefix) < 0; });
         !m_byKey.is_end(it) && index_key_starts_with(key_of(m_byKey[it]), prefix);
         it = m_byKey.next(it)) {
        fill(scratch, m_byKey[it]);
        visit(scratch);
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
    StoredEntry scratch;
    std::shared_lock lock(m_mutex);
    const auto firstAt = [&](std::string_view key) {
        return m_byPath.first_not(
            [&](const auto& r) { return compare_path_order_key(key_of(r), key) < 0; });
    };
    // One subspace at a time: its run of the range, then on to the next subspace.
    std::string subspace;
    if (prefix.size() >= 64) {
        subspace = std::string(prefix.substr(0, 64));
    } else {
        const auto first = firstAt(prefix);
        if (m_byPath.is_end(first) ||
            !path_order_key_starts_with(key_of(m_byPath[first]), prefix)) {
            return 0;
        }
        subspace = subspace_prefix_of(key_of(m_byPath[first]));
    }
    std::string bound;
    for (;;) {
        auto it = firstAt(subspace + low);
        if (between) bound = subspace + high;
        const std::string& runPrefix = between ? subspace : (bound = subspace + low);
        for (; !m_byPath.is_end(it); it = m_byPath.next(it)) {
            const KeyOf key = key_of(m_byPath[it]);
            if (!path_order_key_starts_with(key, runPrefix) ||
                (between && compare_path_order_key(key, bound) >= 0)) {
                break;
            }
            if (!path_order_key_starts_with(key, prefix)) break;
            fill(scratch, m_byPath[it]);
            visit(scratch);
            ++visited;
        }
        if (prefix.size() >= 64) break;
        auto next = next_prefix(subspace);
        if (!next) break;
        const auto after = firstAt(*next);
        if (m_byPath.is_end(after) ||
            !path_order_key_starts_with(key_of(m_byPath[after]), prefix)) {
            break;
        }
        subspace = subspace_prefix_of(key_of(m_byPath[after]));
    }
    return visited;
}

std::vector<StoredEntry> EntryIndex::all() const {
    std::shared_lock lock(m_mutex);
    std::vector<StoredEntry> out;
    out.reserve(m_byKey.size());
    for (auto it = m_byKey.begin(); !m_byKey.is_end(it); it = m_byKey.next(it)) {
        out.push_back(entry_of(m_byKey[it]));
    }
    return out;
}

size_t EntryIndex::size() const {
    std::shared_lock lock(m_mutex);
    return m_byKey.size();
}

}  // namespace tambrel::willow_store

#include "willow_store/entry_store.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace tambrel::willow_store {

namespace {

// The words before the ends of a buffer's own components: three, and two more for the address
// of the holder of its shared leading components.
size_t header_words(bool shared) { return shared ? 5 : 3; }

// The number of words of a buffer of `own` components of its own and `bytes` bytes of them.
size_t buffer_words(bool shared, size_t own, size_t bytes) {
    return header_words(shared) + own + (bytes + sizeof(uint32_t) - 1) / sizeof(uint32_t);
}

// Lays out StorePath's buffer, with one holder: `shared` leading components read from `holder`
// (already held for this buffer), then `components` of its own; null when there are none.
template <typename Components>
uint32_t* flatten(const Components& components, uint32_t* holder = nullptr, size_t shared = 0) {
    const size_t own = components.size();
    if (own == 0 && shared == 0) return nullptr;
    size_t bytes = 0;
    for (const auto& component : components) bytes += component.size();
    // Word sizes hold every path within the limits; a longer one (refused by within_limits)
    // still needs lengths that fit, so the count of components and bytes is checked here.
    if (own + shared > UINT32_MAX / 2 || bytes > UINT32_MAX / 2) {
        throw std::length_error("path too long");
    }
    const size_t words = buffer_words(shared != 0, own, bytes);
    uint32_t* buffer = std::allocator<uint32_t>().allocate(words);
    buffer[words - 1] = 0;  // the padding after the bytes
    buffer[0] = 1;
    buffer[1] = static_cast<uint32_t>(own + shared);
    buffer[2] = static_cast<uint32_t>(shared);
    if (shared != 0) std::memcpy(buffer + 3, &holder, sizeof holder);
    uint32_t* ends = buffer + header_words(shared != 0);
    char* out = reinterpret_cast<char*>(ends + own);
    uint32_t end = 0;
    size_t i = 0;
    for (const auto& component : components) {
        if (!component.empty()) std::memcpy(out + end, component.data(), component.size());
        end += static_cast<uint32_t>(component.size());
        ends[i] = end;
        ++i;
    }
    return buffer;
}

// The byte length of a buffer's own components.
uint32_t own_bytes(const uint32_t* words, const uint32_t* ends) {
    const size_t own = words[1] - words[2];
    return own == 0 ? 0 : ends[own - 1];
}

}  // namespace

StorePath::StorePath(const std::vector<std::string>& components) : m_words(flatten(components)) {}

StorePath::StorePath(std::span<const std::string_view> components) : m_words(flatten(components)) {}

void StorePath::release() noexcept {
    // A buffer that goes releases its hold on the buffer it reads its leading components from.
    uint32_t* words = std::exchange(m_words, nullptr);
    while (words) {
        if (std::atomic_ref<uint32_t>(words[kHolders]).fetch_sub(1, std::memory_order_acq_rel) !=
            1) {
            return;
        }
        const bool shared = words[kShared] != 0;
        uint32_t* holder = shared ? holder_of(words) : nullptr;
        const size_t own = words[kCount] - words[kShared];
        std::allocator<uint32_t>().deallocate(
            words, buffer_words(shared, own, own_bytes(words, ends_of(words))));
        words = holder;
    }
}

uint64_t StorePath::length_of_first(const uint32_t* words, size_t count) {
    uint64_t length = 0;
    while (count > 0) {
        const size_t shared = words[kShared];
        if (count > shared) {
            length += ends_of(words)[count - shared - 1];
            if (shared == 0) break;
            count = shared;
        }
        words = holder_of(words);
    }
    return length;
}

StorePath StorePath::sharing_prefix(const StorePath& holder, size_t count, const StorePath& path) {
    if (count == 0 || !holder.m_words) return path;
    // The buffer that holds the components itself, so that no chain of holders grows longer
    // than the path has components.
    uint32_t* words = holder.m_words;
    while (words[kShared] >= count) words = holder_of(words);
    std::vector<std::string_view> own;
    own.reserve(path.size() - count);
    for (size_t i = count; i < path.size(); ++i) own.push_back(path[i]);
    std::atomic_ref<uint32_t>(words[kHolders]).fetch_add(1, std::memory_order_relaxed);
    StorePath out;
    try {
        out.m_words = flatten(own, words, count);
    } catch (...) {
        StorePath undo;
        undo.m_words = words;
        throw;
    }
    return out;
}

StorePath store_path_of(const willow::WillowPath& path) {
    const willow::WillowPath::Components components = path.components();
    std::vector<std::string_view> views(components.begin(), components.end());
    return StorePath(std::span<const std::string_view>(views));
}

std::vector<std::string> StorePath::components() const {
    std::vector<std::string> out;
    out.reserve(size());
    for (std::string_view component : *this) out.emplace_back(component);
    return out;
}

uint64_t StorePath::total_length() const {
    if (!m_words) return 0;
    if (m_words[kShared] == 0) return own_bytes(m_words, ends_of(m_words));
    return length_of_first(m_words, size());
}

bool StorePath::within_limits() const {
    const size_t count = size();
    if (count > kMaxPathComponents) return false;
    if (m_words && m_words[kShared] == 0) {
        // A flat buffer: the components' lengths are the steps between their ends.
        const uint32_t* ends = ends_of(m_words);
        uint32_t begin = 0;
        for (size_t i = 0; i < count; ++i) {
            if (ends[i] - begin > kMaxPathComponentLength) return false;
            begin = ends[i];
        }
    } else {
        for (std::string_view component : *this) {
            if (component.size() > kMaxPathComponentLength) return false;
        }
    }
    return total_length() <= kMaxPathTotalLength;
}

size_t StorePath::known_common_shared(const StorePath& other) const {
    // Walk each path's holders down to the first buffer both read from.
    const uint32_t* a = m_words;
    const uint32_t* b = other.m_words;
    size_t upToA = size();
    size_t upToB = other.size();
    while (a != b) {
        if (a[kShared] == 0 && b[kShared] == 0) return 0;
        if (a[kShared] >= b[kShared]) {
            upToA = a[kShared];
            a = holder_of(a);
        } else {
            upToB = b[kShared];
            b = holder_of(b);
        }
    }
    return std::min(upToA, upToB);
}

size_t StorePath::common_components(const StorePath& other) const {
    const size_t most = std::min(size(), other.size());
    size_t i = known_common(other);
    while (i < most && (*this)[i] == other[i]) ++i;
    return i;
}

bool StorePath::same_first(const StorePath& other, size_t count) const {
    if (count > size() || count > other.size()) return false;
    if (count == 0 || m_words == other.m_words) return true;
    if (m_words[kShared] == 0 && other.m_words[kShared] == 0) {
        // Equal ends of the first `count` components and equal bytes up to the last of those
        // ends: then each component is the same.
        const uint32_t* ends = ends_of(m_words);
        if (std::memcmp(ends, ends_of(other.m_words), sizeof(uint32_t) * count) != 0) {
            return false;
        }
        const size_t length = ends[count - 1];
        return length == 0 || std::memcmp(bytes_of(m_words), bytes_of(other.m_words), length) == 0;
    }
    for (size_t i = known_common(other); i < count; ++i) {
        if ((*this)[i] != other[i]) return false;
    }
    return true;
}

StoredEntry::~StoredEntry() {
    // volatile so the clearing of a value that is about to die is not optimised away.
    volatile uint8_t* digest = payload_digest.data();
    for (size_t i = 0; i < payload_digest.size(); ++i) digest[i] = 0;
}

bool is_newer_than(const StoredEntry& a, const StoredEntry& b) {
    if (a.timestamp != b.timestamp) return a.timestamp > b.timestamp;
    if (int c = std::memcmp(a.payload_digest.data(), b.payload_digest.data(), 32); c != 0) {
        return c > 0;
    }
    return a.payload_length > b.payload_length;
}

std::string StoreError::to_text() const {
    switch (m_kind) {
        case Kind::NotFound:
            return "entry not found";
        case Kind::CapabilityDenied:
            return "capability denied: " + m_detail;
        case Kind::InvalidPath:
            return "path invalid: " + m_detail;
        case Kind::Serialization:
            return "serialization error: " + m_detail;
        case Kind::Storage:
            return "storage error: " + m_detail;
        case Kind::Blob:
            return "blob error: " + m_detail;
    }
    return m_detail;
}

std::string StoreError::debug_text() const {
    switch (m_kind) {
        case Kind::NotFound:
            return "NotFound";
        case Kind::CapabilityDenied:
            return "CapabilityDenied(" + m_detail + ")";
        case Kind::InvalidPath:
            return "InvalidPath(" + m_detail + ")";
        case Kind::Serialization:
            return "Serialization(" + m_detail + ")";
        case Kind::Storage:
            return "Storage(" + m_detail + ")";
        case Kind::Blob:
            return "Blob(" + m_detail + ")";
    }
    return m_detail;
}

void EntryStore::put_entry_async(StoredEntry entry, PutDone done) {
    std::optional<StoreResult<PutOutcome>> answer;
    try {
        answer = put_entry(std::move(entry));
    } catch (const std::exception& e) {
        answer = StoreError::storage(std::string("persist: append: ") + e.what());
    }
    done(std::move(*answer));
}

StoreResult<std::shared_ptr<const base::Bytes>> EntryStore::read_payload(uint64_t,
                                                                          const PayloadOnDisk&) {
    return StoreError::not_found();
}

StoreResult<size_t> EntryStore::visit_entries(
    const Id32& namespaceId, const std::optional<Id32>& subspaceId,
    const std::function<void(const StoredEntry&)>& visit) {
    auto listed =
        subspaceId ? list_subspace(namespaceId, *subspaceId) : list_namespace(namespaceId);
    if (!listed.ok()) return std::move(listed).error();
    for (const StoredEntry& entry : *listed) visit(entry);
    return listed->size();
}

StoreResult<size_t> EntryStore::visit_path_range(
    const Id32& namespaceId, const std::optional<Id32>& subspaceId, const willow::PathRange&,
    const std::function<void(const StoredEntry&)>& visit) {
    return visit_entries(namespaceId, subspaceId, visit);
}

}  // namespace tambrel::willow_store

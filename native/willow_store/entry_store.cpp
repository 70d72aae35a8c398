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

// The number of words of a buffer of `count` components and `bytes` bytes of them.
size_t buffer_words(size_t count, size_t bytes) {
    return 2 + count + (bytes + sizeof(uint32_t) - 1) / sizeof(uint32_t);
}

// Lays the components out as StorePath's buffer does, with one holder; null when there are none.
template <typename Components>
uint32_t* flatten(const Components& components) {
    if (components.empty()) return nullptr;
    const size_t count = components.size();
    size_t bytes = 0;
    for (const auto& component : components) bytes += component.size();
    // Word sizes hold every path within the limits; a longer one (refused by within_limits)
    // still needs lengths that fit, so the count of components and bytes is checked here.
    if (count > UINT32_MAX / 2 || bytes > UINT32_MAX / 2) throw std::length_error("path too long");
    const size_t words = buffer_words(count, bytes);
    uint32_t* buffer = std::allocator<uint32_t>().allocate(words);
    buffer[words - 1] = 0;  // the padding after the bytes
    buffer[0] = 1;
    buffer[1] = static_cast<uint32_t>(count);
    char* out = reinterpret_cast<char*>(buffer + 2 + count);
    uint32_t end = 0;
    size_t i = 0;
    for (const auto& component : components) {
        if (!component.empty()) std::memcpy(out + end, component.data(), component.size());
        end += static_cast<uint32_t>(component.size());
        buffer[2 + i] = end;
        ++i;
    }
    return buffer;
}

}  // namespace

StorePath::StorePath(const std::vector<std::string>& components) : m_words(flatten(components)) {}

StorePath::StorePath(std::span<const std::string_view> components) : m_words(flatten(components)) {}

void StorePath::release() noexcept {
    if (!m_words) return;
    if (std::atomic_ref<uint32_t>(m_words[kHolders]).fetch_sub(1, std::memory_order_acq_rel) == 1) {
        std::allocator<uint32_t>().deallocate(m_words, buffer_words(size(), total_length()));
    }
    m_words = nullptr;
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
    const size_t count = size();
    return count == 0 ? 0 : m_words[kEnds + count - 1];
}

bool StorePath::within_limits() const {
    const size_t count = size();
    if (count > kMaxPathComponents) return false;
    uint32_t begin = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t end = m_words[kEnds + i];
        if (end - begin > kMaxPathComponentLength) return false;
        begin = end;
    }
    return total_length() <= kMaxPathTotalLength;
}

bool StorePath::same_first(const StorePath& other, size_t count) const {
    if (count > size() || count > other.size()) return false;
    if (count == 0 || m_words == other.m_words) return true;
    // Equal ends of the first `count` components and equal bytes up to the last of those ends:
    // then each component is the same.
    if (std::memcmp(m_words + kEnds, other.m_words + kEnds, sizeof(uint32_t) * count) != 0) {
        return false;
    }
    const size_t length = m_words[kEnds + count - 1];
    return length == 0 || std::memcmp(bytes(), other.bytes(), length) == 0;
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

#include "willow_store/entry_store.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace tambrel::willow_store {

namespace {

const std::shared_ptr<const std::vector<std::string>>& empty_components() {
    static const auto empty = std::make_shared<const std::vector<std::string>>();
    return empty;
}

}  // namespace

StorePath::StorePath() : m_components(empty_components()) {}

StorePath::StorePath(std::vector<std::string> components)
    : m_components(components.empty()
                       ? empty_components()
                       : std::make_shared<const std::vector<std::string>>(std::move(components))) {}

bool StorePath::within_limits() const {
    if (m_components->size() > kMaxPathComponents) return false;
    uint64_t total = 0;
    for (const auto& component : *m_components) {
        if (component.size() > kMaxPathComponentLength) return false;
        total += component.size();
    }
    return total <= kMaxPathTotalLength;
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

#include "bab/slice_store.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "bab/bab_geometry.h"
#include "bab/bab_panic.h"
#include "bab/huge_pages.h"
#include "base/coding.h"

namespace tambrel::bab {

namespace {

void wipe(base::Bytes& bytes) {
    if (bytes.empty()) return;
    std::memset(bytes.data(), 0, bytes.size());
    __asm__ __volatile__("" : : "r"(bytes.data()) : "memory");
}

// Data areas from this size on are mappings of their own; smaller ones share the heap, whose
// freed blocks come back without page faults (calloc zeroes them in one pass, which costs less
// than faulting them in for areas of this size).
constexpr size_t kMapThreshold = 16 * 1024 * 1024;

StorageError deleted_error() { return StorageError{StorageError::Kind::StorageDeleted, {}, false}; }

// One released large area kept for the next store, so that a run of downloads of large
// payloads does not fault in, zero and unmap every area anew. Kept zeroed: it is overwritten with
// zeros when released and then marked lazily free, so the kernel may take its pages back under
// memory pressure (a page taken back reads as zeros again). Only areas up to kMaxKeptArea are
// kept, and one is reused only for a store of at least half its size. The lock guards a few
// words; stores are made on several threads (the crypto worker, download receivers).
constexpr size_t kMaxKeptArea = 64 * 1024 * 1024;

struct KeptArea {
    std::mutex mutex;
    void* area = nullptr;  // guarded by mutex
    size_t size = 0;       // guarded by mutex
};

KeptArea& kept_area() {
    static KeptArea kept;
    return kept;
}

void* take_kept_area(size_t size, size_t& keptSize) {
    KeptArea& kept = kept_area();
    std::lock_guard lock(kept.mutex);
    if (!kept.area || kept.size < size || kept.size / 2 > size) return nullptr;
    void* area = kept.area;
    keptSize = kept.size;
    kept.area = nullptr;
    kept.size = 0;
    return area;
}

// Takes an area released by a store: kept when it is no larger than kMaxKeptArea and larger
// than the one kept so far (the larger an area, the more a fresh one costs), which is unmapped;
// else unmapped itself. Requires: the area reads as zeros.
void keep_or_unmap(void* area, size_t size) {
    void* drop = area;
    size_t dropSize = size;
    if (size <= kMaxKeptArea) {
        KeptArea& kept = kept_area();
        std::lock_guard lock(kept.mutex);
        if (kept.size < size) {
            drop = kept.area;
            dropSize = kept.size;
            kept.area = area;
            kept.size = size;
        }
    }
    if (drop) munmap(drop, dropSize);
}

void* map_area(size_t size) {
    void* area = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) return nullptr;
    advise_huge_pages(area, size);
    return area;
}

}  // namespace

StringStorage::StringStorage(size_t headerSize, size_t dataSize)
    : m_header(headerSize, 0), m_dataSize(dataSize) {
    if (dataSize == 0) return;
    if (dataSize >= kMapThreshold) {
        // A kept area may be larger than the store: the store uses its first dataSize bytes
        // and hands the whole area back.
        size_t keptSize = 0;
        void* area = take_kept_area(dataSize, keptSize);
        if (!area) {
            area = map_area(dataSize);
            keptSize = dataSize;
        }
        if (area) {
            m_data = static_cast<uint8_t*>(area);
            m_mappedSize = keptSize;
            return;
        }
    }
    m_data = static_cast<uint8_t*>(std::calloc(dataSize, 1));
    if (!m_data) throw std::bad_alloc();
}

StringStorage::~StringStorage() {
    wipe(m_header);
    release_data();
}

void StringStorage::release_data() {
    if (!m_data) return;
    // Only the bytes this store could have written need the zeros.
    std::memset(m_data, 0, m_dataSize);
    __asm__ __volatile__("" : : "r"(m_data) : "memory");
    if (m_mappedSize > 0) {
        (void)madvise(m_data, m_mappedSize, MADV_FREE);
        keep_or_unmap(m_data, m_mappedSize);
    } else {
        std::free(m_data);
    }
    m_data = nullptr;
    m_dataSize = 0;
    m_mappedSize = 0;
}

void StringStorage::check_range(size_t areaSize, uint64_t offset, uint64_t length) const {
    if (offset > areaSize || length > areaSize - offset) {
        bab_panic("range end index " + std::to_string(offset + length) +
                  " out of range for slice of length " + std::to_string(areaSize));
    }
}

StorageStatus StringStorage::write_header(uint64_t offset, base::ByteView bytes) {
    if (m_deleted) return deleted_error();
    check_range(m_header.size(), offset, bytes.size());
    std::copy(bytes.begin(), bytes.end(), m_header.begin() + static_cast<ptrdiff_t>(offset));
    return {};
}

StorageStatus StringStorage::write_data(uint64_t offset, base::ByteView bytes) {
    if (m_deleted) return deleted_error();
    check_range(m_dataSize, offset, bytes.size());
    if (!bytes.empty()) std::memcpy(m_data + offset, bytes.data(), bytes.size());
    return {};
}

StorageStatus StringStorage::read_data(uint64_t offset, std::span<uint8_t> out) const {
    if (m_deleted) return deleted_error();
    check_range(m_dataSize, offset, out.size());
    if (!out.empty()) std::memcpy(out.data(), m_data + offset, out.size());
    return {};
}

BabResult<base::ByteView, StorageError> StringStorage::data_view(uint64_t offset,
                                                                 uint64_t length) const {
    if (m_deleted) return deleted_error();
    check_range(m_dataSize, offset, length);
    return base::ByteView(m_data + offset, length);
}

void StringStorage::mark_deleted() {
    wipe(m_header);
    release_data();
    m_header = {};
    m_deleted = true;
}

std::shared_ptr<StringStorage> MemoryBackend::add_string(uint8_t key, size_t headerSize,
                                                         uint64_t dataSize) {
    auto storage = std::make_shared<StringStorage>(headerSize, static_cast<size_t>(dataSize));
    m_strings[key] = storage;
    return storage;
}

uint64_t data_area_size(uint64_t length, uint64_t slice_start, uint64_t slice_length) {
    const uint64_t c = chunk_count_for_length(length);
    if (length == 0) return kChunkSize;
    if (slice_length == 0) return 0;
    const uint64_t last = slice_start + slice_length - 1;
    // The stream from slice_start ends with the slice's last chunk.
    const uint64_t exact = chunk_offset(last, c, slice_start) + chunk_length(last, c, length);
    if (slice_start != 0) return exact;
    uint64_t chunkBytes = std::min(length, slice_length * kChunkSize);
    if (c == 1) return std::max(exact, chunkBytes);
    const uint64_t levels = level_count(c) - level_count(slice_length);
    return std::max(exact, chunkBytes + (slice_length + levels) * 128 - 96);
}

SingleSliceStore::SingleSliceStore(std::shared_ptr<StringStorage> storage, HashScheme scheme,
                                   const Label& digest, uint64_t length, uint64_t slice_start,
                                   uint64_t slice_length, std::optional<uint64_t> verified_frontier)
    : m_storage(std::move(storage)),
      m_scheme(std::move(scheme)),
      m_digest(digest),
      m_length(length),
      m_sliceStart(slice_start),
      m_sliceLength(slice_length),
      m_chunkCount(chunk_count_for_length(length)),
      m_verifiedFrontier(verified_frontier) {}

SingleSliceStore SingleSliceStore::create(MemoryBackend& backend, HashScheme scheme,
                                          const Label& digest, uint64_t length,
                                          uint64_t slice_start, uint64_t slice_length,
                                          std::optional<uint64_t> verified_frontier) {
    const uint64_t c = chunk_count_for_length(length);
    const bool fits = slice_start <= c && slice_length <= c - slice_start;
    if (!fits) {
        bab_panic(
            "Must not `create` a SingleSliceStore with a `slice_start + slice_length` greater "
            "than the chunk_count of the stored string.");
    }
    auto storage =
        backend.add_string(0, kHeaderAreaSize, data_area_size(length, slice_start, slice_length));
    SingleSliceStore store(std::move(storage), std::move(scheme), digest, length, slice_start,
                           slice_length, verified_frontier);
    if (!store.write_header_fields().ok()) bab_panic("internal error: entered unreachable code");
    return store;
}

uint64_t SingleSliceStore::chunk_offset(uint64_t chunk_index) const {
    if (chunk_index >= m_chunkCount) bab_panic("assertion failed: chunk_index < chunk_count");
    if (chunk_index < m_sliceStart) bab_panic("assertion failed: chunk_index >= start_offset");
    return bab::chunk_offset(chunk_index, m_chunkCount, m_sliceStart);
}

uint64_t SingleSliceStore::node_offset(uint64_t node_number) const {
    return bab::node_offset(node_number, m_chunkCount, m_sliceStart);
}

uint64_t SingleSliceStore::chunk_length(uint64_t chunk_index) const {
    return bab::chunk_length(chunk_index, m_chunkCount, m_length);
}

StorageStatus SingleSliceStore::write_header_fields() {
    base::Bytes field;
    auto write = [&](uint64_t offset) { return m_storage->write_header(offset, field); };
    field.assign(m_digest.begin(), m_digest.end());
    if (auto st = write(0); !st.ok()) return st;
    field.clear();
    base::put_fixed64_be(field, m_length);
    if (auto st = write(32); !st.ok()) return st;
    field.clear();
    base::put_fixed64_be(field, m_sliceStart);
    if (auto st = write(40); !st.ok()) return st;
    field.clear();
    base::put_fixed64_be(field, m_sliceLength);
    if (auto st = write(48); !st.ok()) return st;
    field.assign(1, m_verifiedFrontier ? 0xFF : 0x00);
    base::put_fixed64_be(field, m_verifiedFrontier.value_or(0));
    return write(56);
}

SliceBounds bab_slice_bounds(const SingleSliceStore& store, uint64_t node_number) {
    const uint64_t n = store.chunk_count();
    uint64_t first = node_first_chunk(node_number, n);  // stops on an impossible node number
    first = std::max(first, store.slice_start());
    SliceBounds bounds;
    bounds.first_chunk = first;
    bounds.depth = node_depth(node_number, n);
    const uint64_t lastChunk =
        store.slice_start() + std::max<uint64_t>(store.slice_length(), 1) - 1;
    bounds.steps = descent_steps(node_number, node_of_chunk(lastChunk, n), n);
    return bounds;
}

}  // namespace tambrel::bab

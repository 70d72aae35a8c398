#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "base/bytes.h"
#include "willow/ranges.h"
#include "willow/willow_types.h"

// The entry store of the LAN sync server: every Willow entry the server accepted, with its
// 64-byte authorisation token (the namespace key's signature), the write capability it was put
// under and (when it has them) its payload bytes.
//
// One interface serves every caller. The server's own texts name its operations in two ways;
// both map onto the methods below:
//
//   EntryStore method   insert/lookup wording            session wording
//   -----------------   ------------------------------   ---------------------
//   put_entry           write_disk_record                store_put_entry
//   fetch_entry         store_lookup_entry               store_fetch_entry
//   list_namespace      list_namespace_entries           store_list_namespace
//   list_subspace       list_subspace_entries            store_list_subspace
//   range_direct        unsupported_listing              store_range_direct
//   area_summary        unsupported_lookup (NotFound)    store_area_summary
//   persist_store_log   persist_store_log                persist_store_log
//                       (opening the file-backed store, willow_store/file_store.h)
//
// range_direct and area_summary are hooks a store may answer to save the caller a listing. The
// file-backed store never answers range_direct (nullopt at once); it answers area_summary from
// the sums it keeps along its path order, unless the range holds an entry a listing may leave
// out for its form (then nullopt). "unsupported_lookup" answered NotFound where area_summary
// answers nullopt; both mean "no answer, list instead".

namespace tambrel::willow_store {

using Id32 = willow::Id32;
using Digest32 = std::array<uint8_t, 32>;
using Token64 = willow::Signature64;

// Limits of the paths the store holds (the Willow'25 path limits). A put or a log line whose
// path breaks one of them is refused.
inline constexpr size_t kMaxPathComponents = 4096;
inline constexpr size_t kMaxPathComponentLength = 4096;
inline constexpr uint64_t kMaxPathTotalLength = 16777216;

// The largest write capability the store keeps with an entry. A peer chooses the capability it
// puts under, so its size needs a bound; 16 KiB holds a long chain of delegations and still
// leaves room for the entry in a dripdrop frame.
inline constexpr size_t kMaxCapabilityLength = 16384;

// A path: its components as byte strings (any bytes; empty components allowed), held as one
// flat buffer shared by copies of a stored entry: the number of components, where each one ends,
// then all their bytes back to back. The index holds one of these per entry, so a path costs one
// allocation of its own bytes and a few words, not a vector and a string per component.
// Components are read as views into the buffer; they live as long as some copy of the path does.
//
// A path may instead read its leading components from another path's buffer, which it then holds
// (sharing_prefix): the many entries of one item share their item's leading components, and
// each of them holds only its own tail. Such a path equals, compares and reads as the flat one.
//
// An immutable value; copies share the buffer, counting its holders (copies may be made and
// dropped on several threads at once, as with a shared_ptr).
class StorePath {
public:
    StorePath() = default;  // the empty path
    explicit StorePath(const std::vector<std::string>& components);
    explicit StorePath(std::span<const std::string_view> components);
    StorePath(const StorePath& other) noexcept : m_words(other.m_words) { retain(); }
    StorePath(StorePath&& other) noexcept : m_words(std::exchange(other.m_words, nullptr)) {}
    StorePath& operator=(const StorePath& other) noexcept {
        StorePath copy(other);
        std::swap(m_words, copy.m_words);
        return *this;
    }
    StorePath& operator=(StorePath&& other) noexcept {
        StorePath moved(std::move(other));
        std::swap(m_words, moved.m_words);
        return *this;
    }
    ~StorePath() { release(); }

    [[nodiscard]] size_t size() const { return m_words ? m_words[kCount] : 0; }
    [[nodiscard]] bool empty() const { return size() == 0; }
    // Requires: i < size().
    [[nodiscard]] std::string_view operator[](size_t i) const {
        const uint32_t* words = m_words;
        while (i < words[kShared]) words = holder_of(words);
        const size_t own = i - words[kShared];
        const uint32_t* ends = ends_of(words);
        const size_t begin = own == 0 ? 0 : ends[own - 1];
        return {bytes_of(words) + begin, ends[own] - begin};
    }

    // The components in order, as views into the buffer.
    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;
        Iterator() = default;
        Iterator(const StorePath* path, size_t index) : m_path(path), m_index(index) {}
        std::string_view operator*() const { return (*m_path)[m_index]; }
        Iterator& operator++() {
            ++m_index;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++m_index;
            return before;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) {
            return a.m_index == b.m_index;
        }

    private:
        const StorePath* m_path = nullptr;
        size_t m_index = 0;
    };
    [[nodiscard]] Iterator begin() const { return {this, 0}; }
    [[nodiscard]] Iterator end() const { return {this, size()}; }

    // A copy of the components, for callers that need them as strings.
    [[nodiscard]] std::vector<std::string> components() const;
    // Sum of the components' byte lengths.
    [[nodiscard]] uint64_t total_length() const;

    // At most kMaxPathComponents components of at most kMaxPathComponentLength bytes, at most
    // kMaxPathTotalLength bytes in all.
    [[nodiscard]] bool within_limits() const;

    // Whether the first `count` components of this path equal the first `count` of `other`;
    // false when either has fewer.
    [[nodiscard]] bool same_first(const StorePath& other, size_t count) const;
    // Whether this path is `other` or a prefix of it.
    [[nodiscard]] bool is_prefix_of(const StorePath& other) const {
        return size() <= other.size() && same_first(other, size());
    }

    // How many leading components this path and `other` have in common.
    [[nodiscard]] size_t common_components(const StorePath& other) const;
    // How many leading components are known equal without reading them: all of them for copies
    // of one path, those read from one buffer for paths that share a prefix, else 0. At most
    // the smaller size.
    [[nodiscard]] size_t known_common(const StorePath& other) const {
        if (!m_words || !other.m_words) return 0;
        if (m_words == other.m_words) return size();
        if (m_words[kShared] == 0 && other.m_words[kShared] == 0) return 0;
        return known_common_shared(other);
    }
    // A path equal to `path` whose first `count` components are read from the buffer of
    // `holder` (or one it reads them from), which it holds for as long as it lives. Requires:
    // holder.same_first(path, count).
    [[nodiscard]] static StorePath sharing_prefix(const StorePath& holder, size_t count,
                                                  const StorePath& path);
    // Whether the path reads leading components from another path's buffer.
    [[nodiscard]] bool shares_prefix() const { return m_words && m_words[kShared] != 0; }

    friend bool operator==(const StorePath& a, const StorePath& b) {
        return a.size() == b.size() && a.same_first(b, a.size());
    }

private:
    // The buffer's words: the count of holders, the count of components, how many leading
    // components are read from a holder's buffer (0: none), then, when there are such, the
    // holder's buffer address (two words), then the end offset of each of the buffer's own
    // components in the bytes that follow the words.
    static constexpr size_t kHolders = 0;
    static constexpr size_t kCount = 1;
    static constexpr size_t kShared = 2;
    static constexpr size_t kHolder = 3;

    [[nodiscard]] static uint32_t* holder_of(const uint32_t* words) {
        uint32_t* holder = nullptr;
        std::memcpy(&holder, words + kHolder, sizeof holder);
        return holder;
    }
    [[nodiscard]] static const uint32_t* ends_of(const uint32_t* words) {
        return words + (words[kShared] == 0 ? kHolder : kHolder + 2);
    }
    [[nodiscard]] static const char* bytes_of(const uint32_t* words) {
        return reinterpret_cast<const char*>(ends_of(words) + (words[kCount] - words[kShared]));
    }
    // known_common() of paths in different buffers, one of which shares a prefix.
    [[nodiscard]] size_t known_common_shared(const StorePath& other) const;
    // The byte length of the first `count` components of the path `words` holds.
    [[nodiscard]] static uint64_t length_of_first(const uint32_t* words, size_t count);
    void retain() const noexcept {
        if (!m_words) return;
        std::atomic_ref<uint32_t>(m_words[kHolders]).fetch_add(1, std::memory_order_relaxed);
    }
    void release() noexcept;

    // Null for the empty path.
    uint32_t* m_words = nullptr;
};

// The stored form of a Willow path: its components' bytes, copied once into the buffer.
[[nodiscard]] StorePath store_path_of(const willow::WillowPath& path);

// Where the store's log holds a payload it does not keep in memory: the text of its byte array,
// from its '[' to its ']', and a check value of the bytes, so that a read that finds other
// bytes there (a file cut short or written over) is refused rather than served.
struct PayloadOnDisk {
    uint64_t offset = 0;       // of the '[' in the log file
    uint32_t text_length = 0;  // 0: not on disk
    uint32_t checksum = 0;     // CRC-32C of the payload bytes

    [[nodiscard]] bool held() const { return text_length != 0; }
};

// What the store holds for one entry: the Willow entry (the first six fields), its token and
// its payload (in memory, or where the store's log holds it). Copies share the path and payload
// buffers.
struct StoredEntry {
    Id32 namespace_id{};
    Id32 subspace_id{};
    StorePath path;
    uint64_t timestamp = 0;  // microseconds
    uint64_t payload_length = 0;
    Digest32 payload_digest{};
    // The payload bytes, or null when the store does not hold them in memory: it holds them in
    // its log instead (payload_on_disk; read them with EntryStore::read_payload), or not at all
    // (an entry put without its payload, or one whose logged payload did not match its length
    // and digest). Never null for a held empty payload.
    std::shared_ptr<const base::Bytes> payload;
    PayloadOnDisk payload_on_disk;
    Token64 auth_token{};
    // The encoded Meadowcap write capability the entry was put under (at most
    // kMaxCapabilityLength bytes), or null when it is not known: entries logged before the store
    // kept it. Shared by copies.
    std::shared_ptr<const base::Bytes> capability;

    StoredEntry() = default;
    StoredEntry(const StoredEntry&) = default;
    StoredEntry(StoredEntry&&) noexcept = default;
    StoredEntry& operator=(const StoredEntry&) = default;
    StoredEntry& operator=(StoredEntry&&) noexcept = default;
    // The digest is overwritten with zeros when a stored value is released.
    ~StoredEntry();

    // Whether the store holds the payload bytes, in memory or in its log.
    [[nodiscard]] bool has_payload() const { return payload != nullptr || payload_on_disk.held(); }
};

// True when `a` is newer than `b`: a greater timestamp; on equal timestamps a greater payload
// digest (unsigned bytes, first byte first); on equal digests a greater payload length.
[[nodiscard]] bool is_newer_than(const StoredEntry& a, const StoredEntry& b);

// The error of every store operation. Display forms: "entry not found", "capability denied: ",
// "path invalid: ", "serialization error: ", "storage error: ", "blob error: " followed by the
// detail. Debug forms: the variant name, then the detail in parentheses ("Storage(persist: …)").
// The file-backed store reports every log failure as Storage with a detail starting "persist: ".
class StoreError {
public:
    enum class Kind { NotFound, CapabilityDenied, InvalidPath, Serialization, Storage, Blob };

    static StoreError not_found() { return StoreError(Kind::NotFound, {}); }
    static StoreError capability_denied(std::string detail) {
        return StoreError(Kind::CapabilityDenied, std::move(detail));
    }
    static StoreError invalid_path(std::string detail) {
        return StoreError(Kind::InvalidPath, std::move(detail));
    }
    static StoreError serialization(std::string detail) {
        return StoreError(Kind::Serialization, std::move(detail));
    }
    static StoreError storage(std::string detail) {
        return StoreError(Kind::Storage, std::move(detail));
    }
    static StoreError blob(std::string detail) { return StoreError(Kind::Blob, std::move(detail)); }

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const std::string& detail() const { return m_detail; }
    [[nodiscard]] std::string to_text() const;
    [[nodiscard]] std::string debug_text() const;

    friend bool operator==(const StoreError&, const StoreError&) = default;

private:
    StoreError(Kind kind, std::string detail) : m_kind(kind), m_detail(std::move(detail)) {}

    Kind m_kind;
    std::string m_detail;
};

// A value or a StoreError.
template <typename T>
using StoreResult = base::Expected<T, StoreError>;

// The answer of put_entry. Obsolete: an entry already stored (at the same place, or at a prefix
// of its path in the same subspace) is newer than it or equal to it; nothing changed.
enum class PutOutcome { Stored, Obsolete };

// What a direct range answer or an area summary covers: one subspace of one namespace, a path
// range, and whether that range selects dot paths (paths whose first component starts with ".").
struct ReadScope {
    Id32 namespace_id{};
    Id32 subspace_id{};
    willow::PathRange path_range;
    bool selects_dot_paths = false;
};

struct AreaSummary {
    uint64_t count = 0;
    uint64_t total_payload_length = 0;  // saturating
    Digest32 fingerprint{};             // XOR of the payload digests
};

// The answer of a put_entry_async, called once.
using PutDone = std::function<void(StoreResult<PutOutcome>)>;

// Told of a stored entry, as it was, just before a put replaces it or prunes it.
using DisplacedEntry = std::function<void(const StoredEntry&)>;

// A watch of displaced entries (EntryStore::watch_displaced); dropping it ends the watch.
class DisplacedWatch {
public:
    virtual ~DisplacedWatch() = default;
};

// The store as the WTP sessions use it. Shared by reference counting (std::shared_ptr) between
// the server's session table and every running session; it lives as long as its last holder.
//
// Thread-safety: every method may be called from several threads at once. Listings and lookups
// never wait for the log: they take the index's read lock only. put_entry serialises with other
// puts and blocks on file I/O (it makes the log line durable before it answers), so call it
// from a thread that may block, never from a network handler directly. put_entry_async may
// block as well (its thread may be the one that writes, or wait for a write that decides the
// put), but never merely for its own answer.
class EntryStore {
public:
    virtual ~EntryStore() = default;

    // Stores `entry` unless a stored entry makes it obsolete (the newer-than order and prefix
    // pruning: older entries at extensions of its path in the same subspace are removed). The
    // same entry stored earlier without its payload bytes takes them from a later put that
    // brings them (Stored). A Stored answer means the entry is durable. Failures: InvalidPath when
    // the path breaks the limits; CapabilityDenied when the capability is longer than
    // kMaxCapabilityLength; Blob when a given payload's size or WILLIAM3 digest does not
    // match the entry; Storage ("persist: append: …", "persist: flush: …") when the log cannot be
    // written, in which case nothing changed and a retry may succeed.
    [[nodiscard]] virtual StoreResult<PutOutcome> put_entry(StoredEntry entry) = 0;

    // put_entry, answered through `done` instead of the return value, so that the caller's
    // thread need not wait for the disk. `done` is called exactly once with what put_entry would
    // answer, on the calling thread (perhaps before this returns) or on the thread that makes
    // the entry durable; it is never called with a lock of the store held. Requires: `done`
    // does not throw, does not wait and puts nothing into the store itself. The default calls
    // put_entry and then `done`; a failure to run it (out of memory) is a Storage answer.
    virtual void put_entry_async(StoredEntry entry, PutDone done);

    // The stored entry at exactly (namespace, subspace, path), payload included (in memory,
    // never only on disk), or nullopt.
    [[nodiscard]] virtual StoreResult<std::optional<StoredEntry>> fetch_entry(
        const Id32& namespaceId, const Id32& subspaceId, const StorePath& path) = 0;

    // The stored entry at exactly (namespace, subspace, path) as a listing gives it (its payload
    // perhaps only where the store's log holds it), or nullopt: a lookup that reads no payload.
    // The default is fetch_entry.
    [[nodiscard]] virtual StoreResult<std::optional<StoredEntry>> lookup_entry(
        const Id32& namespaceId, const Id32& subspaceId, const StorePath& path) {
        return fetch_entry(namespaceId, subspaceId, path);
    }

    // Every stored entry of the namespace (or of one subspace of it), in index order: by
    // subspace id bytes, then by path with a path before its extensions and sibling components
    // ordered by length first, then bytes (["b"] before ["aa"]). Payload handles are included
    // (shared, not copied), or where the store's log holds the payloads (read_payload). An
    // empty namespace gives an empty list.
    [[nodiscard]] virtual StoreResult<std::vector<StoredEntry>> list_namespace(
        const Id32& namespaceId) = 0;
    [[nodiscard]] virtual StoreResult<std::vector<StoredEntry>> list_subspace(
        const Id32& namespaceId, const Id32& subspaceId) = 0;

    // Calls `visit` with each entry list_namespace (no subspace given) or list_subspace would
    // list, in the same order, and answers how many it visited; a summary needs no copies of
    // them. The default lists and visits the copies; a store that can visits its entries in
    // place, under its read lock. Requires: `visit` keeps no reference and calls no method of
    // the store.
    [[nodiscard]] virtual StoreResult<size_t> visit_entries(
        const Id32& namespaceId, const std::optional<Id32>& subspaceId,
        const std::function<void(const StoredEntry&)>& visit);

    // Calls `visit` with at least every entry visit_entries would visit whose path lies in
    // `pathRange`, each once, in an order of the store's choosing, and answers how many it
    // visited; callers still test each entry against their ranges. The default visits them all
    // (visit_entries); a store that keeps its entries in path order as well reads only the runs
    // of that order the range covers. Same requirements as visit_entries.
    [[nodiscard]] virtual StoreResult<size_t> visit_path_range(
        const Id32& namespaceId, const std::optional<Id32>& subspaceId,
        const willow::PathRange& pathRange,
        const std::function<void(const StoredEntry&)>& visit);

    // The payload bytes of an entry this store gave out (`payloadLength` bytes, where
    // `onDisk` says): read from the store's log and checked against the entry's check value.
    // Failures: Storage ("persist: read payload: …") when the log cannot be read or no longer
    // holds those bytes there (a file cut short, a damaged one); NotFound from a store that keeps
    // no payloads on disk (the default). Never bytes other than the ones that were stored.
    [[nodiscard]] virtual StoreResult<std::shared_ptr<const base::Bytes>> read_payload(
        uint64_t payloadLength, const PayloadOnDisk& onDisk);

    // A number that moves whenever what the store holds changes, so that a caller may keep what
    // it read (a sorted listing to page through) while it stays the same; none when the store
    // keeps no such number (callers then read afresh every time).
    [[nodiscard]] virtual std::optional<uint64_t> generation() const { return std::nullopt; }

    // Calls `displaced` with every stored entry a put replaces or prunes, as it was, before the
    // change can be read, for as long as the answer lives; null when the store does not tell
    // (the default). A listing that keeps only the places of its entries learns from it what it
    // must keep of those that change. Requires: `displaced` is quick, does not throw, keeps no
    // reference and calls no method of the store (it runs on a putting thread with the store's
    // write lock held); the answer does not outlive the store.
    [[nodiscard]] virtual std::unique_ptr<DisplacedWatch> watch_displaced(DisplacedEntry displaced) {
        (void)displaced;
        return nullptr;
    }

    // Hooks; nullopt means "no answer, list instead".
    [[nodiscard]] virtual StoreResult<std::optional<std::vector<StoredEntry>>> range_direct(
        const ReadScope& scope) = 0;
    [[nodiscard]] virtual StoreResult<std::optional<AreaSummary>> area_summary(
        const ReadScope& scope) = 0;
};

}  // namespace tambrel::willow_store

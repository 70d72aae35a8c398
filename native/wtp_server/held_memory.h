#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace tambrel::wtp_server {

// What one server keeps for all its peers together between their requests. It holds four
// payloads of the largest size a put may carry while they are staged, with the replay caches
// evicted to make room; a busy LAN peer needs far less, and a hostile one gets no more.
// On top of that it keeps the fixed state of a full table of HTTP sessions (4,096 of 4 KiB).
inline constexpr size_t kHeldMemoryBudget = 268435456 + 16777216;  // 272 MiB
// Counted on top of every held item's bytes: its container node, buffer headers and the
// allocator's bookkeeping, so that many tiny items cannot hide behind their sizes.
inline constexpr size_t kHeldItemOverhead = 128;

// The memory a server keeps on behalf of its peers between their requests — the HTTP replay
// caches, the dripdrop request records and the staged upload prefixes of every session — counted
// against one budget. When an item needs room the budget lacks, older items are evicted:
// cached items (cheap to lose: a retried request simply runs again) oldest first, then, to make
// room for an upload only, other uploads, least recently extended first (their sender must
// start again at offset 0). An item that does not fit even so is refused, and nothing is
// evicted for it. held() is never above budget().
//
// Items are kept by holders (a session's reply cache, its staged uploads), each through an
// Account. The memory's one mutex guards its count and also the data of every holder's items:
// a holder reads and changes that data only under the lock, because an eviction made for
// another session drops it, through the holder's callback, under the same lock. Nothing else
// is locked while it is held, and the callbacks lock nothing.
//
// Thread-safe. Shared (std::shared_ptr) by whoever made it and every account in it.
class HeldMemory {
public:
    // Cache items are evicted before any upload, and only uploads may evict uploads.
    enum class Kind { Cache, Upload };
    using Lock = std::unique_lock<std::mutex>;
    class Account;

    explicit HeldMemory(size_t budget = kHeldMemoryBudget);
    HeldMemory(const HeldMemory&) = delete;
    HeldMemory& operator=(const HeldMemory&) = delete;

    [[nodiscard]] size_t budget() const { return m_budget; }
    // The bytes counted now, the most ever counted at once, and how many items were evicted.
    [[nodiscard]] size_t held() const;
    [[nodiscard]] size_t peak_held() const;
    [[nodiscard]] uint64_t evictions() const;

    [[nodiscard]] Lock lock() { return Lock(m_mutex); }

    // Counts `bytes` that are never evicted (what a held session keeps before it caches or
    // stages anything), evicting cached items, oldest first, to make room. False, with nothing
    // evicted, when the uploads and other reserved bytes leave no room.
    [[nodiscard]] bool reserve(const Lock& lock, size_t bytes);
    // Stops counting bytes reserve() counted.
    void unreserve(const Lock& lock, size_t bytes);

private:
    struct Item {
        Account* account;
        uint64_t key;
        size_t bytes;
    };
    using Order = std::list<Item>;

    Order& order_of(Kind kind) { return kind == Kind::Cache ? m_cache : m_uploads; }
    size_t& held_of(Kind kind) { return kind == Kind::Cache ? m_heldCache : m_heldUploads; }
    // Evicts until an item of `kind`, now counted with `current` bytes (`self`, null for a new
    // one), fits with `bytes`. False, with nothing evicted, when it cannot.
    bool make_room(const Item* self, Kind kind, size_t current, size_t bytes);
    void evict(Order& order, Order::iterator victim);

    const size_t m_budget;
    mutable std::mutex m_mutex;
    Order m_cache;             // oldest first; guarded by m_mutex
    Order m_uploads;           // least recently extended first; guarded by m_mutex
    size_t m_heldCache = 0;    // guarded by m_mutex
    size_t m_heldUploads = 0;  // guarded by m_mutex
    size_t m_reserved = 0;     // guarded by m_mutex
    size_t m_peak = 0;         // guarded by m_mutex
    uint64_t m_evictions = 0;  // guarded by m_mutex
};

// One holder's items in a HeldMemory, by the holder's own keys. When the memory evicts an item,
// it uncounts it and then calls `evict` with its key, under the memory's lock: the callback drops
// the item's data and nothing else. Destroying the account uncounts every item it still holds,
// without callbacks; a holder declares its account after the data the callback touches, so that
// the account goes first.
//
// Every call but the constructor and destructor requires the memory's lock (the Lock argument,
// from lock()).
class HeldMemory::Account {
public:
    Account(std::shared_ptr<HeldMemory> memory, Kind kind, std::function<void(uint64_t)> evict);
    ~Account();
    Account(const Account&) = delete;
    Account& operator=(const Account&) = delete;

    [[nodiscard]] Lock lock() const { return m_memory->lock(); }

    // Counts `bytes` for the item `key`, new or already held, evicting older items as needed;
    // the item becomes the newest of its kind. False when it cannot fit: nothing is evicted and
    // the item stays counted as it was.
    [[nodiscard]] bool hold(const Lock& lock, uint64_t key, size_t bytes);
    // Stops counting the item; a key not held is ignored.
    void release(const Lock& lock, uint64_t key);

private:
    friend class HeldMemory;
    std::shared_ptr<HeldMemory> m_memory;
    Kind m_kind;
    std::function<void(uint64_t)> m_evict;
    std::unordered_map<uint64_t, Order::iterator> m_items;  // guarded by the memory's lock
};

}  // namespace tambrel::wtp_server

/*
 * Keeps the byte counts and eviction order behind one budget shared by many accounts.
 * Account::hold and reserve both go through make_room, which first checks that enough could be
 * freed, then evicts from the front of the lists until the new size fits. Each list node is also
 * reached from its account's key map, so list, map and count have to change together under the one
 * mutex.
 */
#include "wtp_server/held_memory.h"

#include <algorithm>
#include <cassert>
#include <iterator>
#include <utility>

namespace tambrel::wtp_server {

HeldMemory::HeldMemory(size_t budget) : m_budget(budget) {}

size_t HeldMemory::held() const {
    std::lock_guard lock(m_mutex);
    return m_heldCache + m_heldUploads + m_reserved;
}

size_t HeldMemory::peak_held() const {
    std::lock_guard lock(m_mutex);
    return m_peak;
}

uint64_t HeldMemory::evictions() const {
    std::lock_guard lock(m_mutex);
    return m_evictions;
}

bool HeldMemory::make_room(const Item* self, Kind kind, size_t current, size_t bytes) {
    // Also keeps m_budget - bytes below from wrapping around, as the sizes are unsigned.
    if (bytes > m_budget) return false;
    // Decide first whether evicting everything it may evict would do: a refused item must not
    // have cost anyone their items.
    const size_t held = m_heldCache + m_heldUploads + m_reserved;
    const size_t others = held - current;
    size_t evictable = m_heldCache + (kind == Kind::Upload ? m_heldUploads : 0);
    if (self != nullptr) evictable -= current;
    // With a budget of 100, 30 cached, 50 in uploads and 10 reserved, a new upload of 60 passes:
    // 90 - 80 = 10 is within 40. A new cache item of 60 is refused, since 90 - 30 = 60 is not.
    if (others - evictable > m_budget - bytes) return false;

    auto firstOther = [self](Order& order) {
        auto it = order.begin();
        // Checking the front alone is enough to skip self: whatever follows it is another item.
        if (it != order.end() && &*it == self) ++it;
        return it;
    };
    while (m_heldCache + m_heldUploads + m_reserved - current > m_budget - bytes) {
        if (auto victim = firstOther(m_cache); victim != m_cache.end()) {
            evict(m_cache, victim);
            continue;
        }
        // The check above leaves only uploads here, and only for an upload.
        auto victim = firstOther(m_uploads);
        assert(kind == Kind::Upload && victim != m_uploads.end());
        if (victim == m_uploads.end()) return false;
        evict(m_uploads, victim);
    }
    return true;
}

void HeldMemory::evict(Order& order, Order::iterator victim) {
    // Copied because the erase below destroys the node, while the key is still needed for the
    // callback.
    const Item item = *victim;
    held_of(item.account->m_kind) -= item.bytes;
    item.account->m_items.erase(item.key);
    order.erase(victim);
    ++m_evictions;
    item.account->m_evict(item.key);
}

bool HeldMemory::reserve(const Lock& lock, size_t bytes) {
    assert(lock.owns_lock() && lock.mutex() == &m_mutex);
    (void)lock;
    // Kind::Cache with no item limits eviction to cached items, so uploads survive a reservation.
    if (!make_room(nullptr, Kind::Cache, 0, bytes)) return false;
    m_reserved += bytes;
    m_peak = std::max(m_peak, m_heldCache + m_heldUploads + m_reserved);
    return true;
}

void HeldMemory::unreserve(const Lock& lock, size_t bytes) {
    assert(lock.owns_lock() && lock.mutex() == &m_mutex);
    (void)lock;
    assert(bytes <= m_reserved);
    m_reserved -= std::min(bytes, m_reserved);
}

HeldMemory::Account::Account(std::shared_ptr<HeldMemory> memory, Kind kind,
                             std::function<void(uint64_t)> evict)
    : m_memory(std::move(memory)), m_kind(kind), m_evict(std::move(evict)) {}

HeldMemory::Account::~Account() {
    // Takes the mutex itself, so the destroying thread must not already hold the lock. m_memory is
    // let go only after this body, which keeps the mutex alive until it is unlocked.
    std::lock_guard lock(m_memory->m_mutex);
    Order& order = m_memory->order_of(m_kind);
    for (const auto& [key, it] : m_items) {
        m_memory->held_of(m_kind) -= it->bytes;
        order.erase(it);
    }
}

bool HeldMemory::Account::hold(const Lock& lock, uint64_t key, size_t bytes) {
    assert(lock.owns_lock() && lock.mutex() == &m_memory->m_mutex);
    (void)lock;
    HeldMemory& memory = *m_memory;
    Order& order = memory.order_of(m_kind);
    auto found = m_items.find(key);
    // make_room compares this address with the front of the list, which works because std::list
    // never moves its nodes.
    const Item* self = found == m_items.end() ? nullptr : &*found->second;
    const size_t current = self == nullptr ? 0 : self->bytes;
    if (!memory.make_room(self, m_kind, current, bytes)) return false;

    // Evictions may have dropped other items of this account; this one stays.
    found = m_items.find(key);
    if (found == m_items.end()) {
        order.push_back(Item{this, key, bytes});
        m_items.emplace(key, std::prev(order.end()));
    } else {
        found->second->bytes = bytes;
        // splice relinks the node without copying it, so the iterator stored in m_items stays
        // valid.
        order.splice(order.end(), order, found->second);
    }
    size_t& held = memory.held_of(m_kind);
    // Replaces the old size with the new one; current is 0 for a new item.
    held = held - current + bytes;
    memory.m_peak =
        std::max(memory.m_peak, memory.m_heldCache + memory.m_heldUploads + memory.m_reserved);
    return true;
}

void HeldMemory::Account::release(const Lock& lock, uint64_t key) {
    assert(lock.owns_lock() && lock.mutex() == &m_memory->m_mutex);
    (void)lock;
    auto found = m_items.find(key);
    if (found == m_items.end()) return;
    m_memory->held_of(m_kind) -= found->second->bytes;
    m_memory->order_of(m_kind).erase(found->second);
    m_items.erase(found);
}

}  // namespace tambrel::wtp_server

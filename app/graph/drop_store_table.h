#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "graph/in_memory_graph_store.h"

namespace tambrel::drop {

// A table of transient state kept beside loaded stores (the payload cache of the Drop writer,
// the legacy bridge state, the front-event fingerprint, ...): one value per store object, which
// goes away with its store. The store is held weakly, so an entry never keeps a store alive, and
// a new store that happens to be allocated where a dead one was never sees the dead one's entry.
//
// Entries are added for stores owned by a std::shared_ptr; lookups take the store itself. Dead
// entries are dropped when met and swept now and then as the table grows.
//
// UI thread only, as the stores are.
template <typename T>
class StoreTable {
public:
    using Store = graph::InMemoryGraphStore;

    explicit StoreTable(std::string name) : m_name(std::move(name)) {}
    StoreTable(const StoreTable&) = delete;
    StoreTable& operator=(const StoreTable&) = delete;

    [[nodiscard]] const std::string& name() const { return m_name; }

    // The store's value, or null.
    [[nodiscard]] T* find(const Store& store) {
        const auto it = m_slots.find(&store);
        if (it == m_slots.end()) return nullptr;
        if (it->second.owner.expired()) {
            m_slots.erase(it);
            return nullptr;
        }
        return &it->second.value;
    }

    // The store's value, made with T{} when it has none.
    T& getOrCreate(const std::shared_ptr<const Store>& store) {
        if (T* value = find(*store)) return *value;
        return insert(store, T{});
    }

    void set(const std::shared_ptr<const Store>& store, T value) {
        if (T* existing = find(*store)) {
            *existing = std::move(value);
            return;
        }
        insert(store, std::move(value));
    }

    void erase(const Store& store) { m_slots.erase(&store); }

    // Entries whose store is still alive.
    [[nodiscard]] size_t size() {
        sweep();
        return m_slots.size();
    }

private:
    struct Slot {
        std::weak_ptr<const Store> owner;
        T value;
    };

    T& insert(const std::shared_ptr<const Store>& store, T value) {
        if (m_slots.size() >= m_sweepAt) {
            sweep();
            m_sweepAt = 2 * m_slots.size() + 16;
        }
        auto [it, inserted] = m_slots.insert_or_assign(store.get(), Slot{store, std::move(value)});
        (void)inserted;
        return it->second.value;
    }

    void sweep() {
        for (auto it = m_slots.begin(); it != m_slots.end();) {
            it = it->second.owner.expired() ? m_slots.erase(it) : std::next(it);
        }
    }

    std::string m_name;
    std::unordered_map<const Store*, Slot> m_slots;
    size_t m_sweepAt = 16;
};

}  // namespace tambrel::drop

#pragma once

#include <memory>
#include <string>
#include <utility>

#include "graph/in_memory_graph_store.h"

namespace tambrel::drop {

// A table of transient state kept beside loaded stores (the payload cache of the Drop writer,
// the legacy bridge state, the front-event fingerprint, ...): one value per store object, held by
// the store itself (InMemoryGraphStore::sideValues), so it goes away with its store, and whoever
// holds another store (another container's, a copy) never sees it. The table object holds
// nothing but its identity and name: declare it once as a constant.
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
    [[nodiscard]] T* find(const Store& store) const {
        return static_cast<T*>(store.sideValues().find(this));
    }

    // The store's value, made with T{} when it has none.
    T& getOrCreate(const std::shared_ptr<const Store>& store) const {
        if (T* value = find(*store)) return *value;
        return insert(*store, T{});
    }

    void set(const std::shared_ptr<const Store>& store, T value) const {
        if (T* existing = find(*store)) {
            *existing = std::move(value);
            return;
        }
        insert(*store, std::move(value));
    }

    // As set, for a store known by reference (the value still goes with the store object).
    void set(const Store& store, T value) const {
        if (T* existing = find(store)) {
            *existing = std::move(value);
            return;
        }
        insert(store, std::move(value));
    }

    void erase(const Store& store) const { store.sideValues().erase(this); }

private:
    T& insert(const Store& store, T value) const {
        auto held = std::make_shared<T>(std::move(value));
        T& ref = *held;
        store.sideValues().put(this, std::move(held));
        return ref;
    }

    std::string m_name;
};

}  // namespace tambrel::drop

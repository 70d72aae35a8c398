#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tambrel::images {

// A set of texts that remembers the order of first insertion (the index writes it in that order).
class OrderedTextSet {
public:
    [[nodiscard]] bool contains(const std::string& value) const { return m_index.count(value); }
    // Answers whether the value was new.
    bool insert(const std::string& value);
    // Answers whether the value was there.
    bool erase(const std::string& value);
    [[nodiscard]] bool empty() const { return m_items.empty(); }
    [[nodiscard]] size_t size() const { return m_items.size(); }
    [[nodiscard]] const std::vector<std::string>& items() const { return m_items; }
    void clear();

    friend bool operator==(const OrderedTextSet& a, const OrderedTextSet& b) {
        return a.m_items == b.m_items;
    }

private:
    std::vector<std::string> m_items;
    std::unordered_map<std::string, size_t> m_index;
};

// A map from text to integer that remembers the order of first insertion.
class OrderedTimeMap {
public:
    [[nodiscard]] const int64_t* find(const std::string& key) const;
    void set(const std::string& key, int64_t value);
    // Sets the value when the key is absent or its value is lower; never lowers it.
    void raise(const std::string& key, int64_t value);
    [[nodiscard]] bool empty() const { return m_items.empty(); }
    [[nodiscard]] const std::vector<std::pair<std::string, int64_t>>& items() const {
        return m_items;
    }
    void clear();

    friend bool operator==(const OrderedTimeMap& a, const OrderedTimeMap& b) {
        return a.m_items == b.m_items;
    }

private:
    std::vector<std::pair<std::string, int64_t>> m_items;
    std::unordered_map<std::string, size_t> m_index;
};

// What the mirror between devices tracks for one store: which slots (id, owner, role) and which
// whole pictures changed here, were removed, and the newest entry time seen for each.
struct ImageMirrorState {
    OrderedTextSet dirty;
    OrderedTextSet deleted;
    OrderedTimeMap at;
    OrderedTextSet slotDirty;
    OrderedTextSet slotDeleted;
    OrderedTimeMap slotAt;

    [[nodiscard]] bool empty() const {
        return dirty.empty() && deleted.empty() && at.empty() && slotDirty.empty() &&
               slotDeleted.empty() && slotAt.empty();
    }
    void clear();

    friend bool operator==(const ImageMirrorState&, const ImageMirrorState&) = default;
};

}  // namespace tambrel::images

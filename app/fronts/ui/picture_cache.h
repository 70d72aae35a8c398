#pragma once

// Pictures kept by key within a budget of bytes: once the pictures held pass the budget, the least
// recently used go until a quarter of the budget is free again. The picture just made or asked for
// is never the one that goes, so the reference find() or insert() hands out stays valid until the
// next insert(); callers draw it at once. UI thread only.

#include <QtGui/QImage>
#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace tambrel::fronts::ui {

template <typename Key>
class PictureCache {
public:
    explicit PictureCache(qsizetype budget) : m_budget(budget) {}

    // The picture of `key`, or null; counts as a use.
    [[nodiscard]] const QImage* find(const Key& key) {
        const auto it = m_items.find(key);
        if (it == m_items.end()) return nullptr;
        it->second.used = ++m_uses;
        return &it->second.image;
    }
    [[nodiscard]] bool contains(const Key& key) const { return m_items.count(key) != 0; }

    // Keeps `image` for `key` (replacing what it held) and returns it.
    const QImage& insert(Key key, QImage image) {
        const qsizetype bytes = image.sizeInBytes();
        auto [it, added] = m_items.try_emplace(std::move(key));
        if (!added) m_bytes -= it->second.image.sizeInBytes();
        it->second.image = std::move(image);
        it->second.used = ++m_uses;
        m_bytes += bytes;
        if (m_bytes > m_budget) shrink(it);
        return it->second.image;
    }

    void clear() {
        m_items.clear();
        m_bytes = 0;
    }

    [[nodiscard]] size_t size() const { return m_items.size(); }
    [[nodiscard]] qsizetype bytes() const { return m_bytes; }
    [[nodiscard]] qsizetype budget() const { return m_budget; }

private:
    struct Held {
        QImage image;
        uint64_t used = 0;
    };
    using Items = std::map<Key, Held>;

    // Drops the least recently used pictures, `keep` aside, until three quarters of the budget
    // are held: a quarter at once, so that a chart scrolled across many members sorts its
    // pictures once in a while rather than on every new one.
    void shrink(typename Items::iterator keep) {
        std::vector<typename Items::iterator> order;
        order.reserve(m_items.size());
        for (auto it = m_items.begin(); it != m_items.end(); ++it) {
            if (it != keep) order.push_back(it);
        }
        std::sort(order.begin(), order.end(),
                  [](const auto& a, const auto& b) { return a->second.used < b->second.used; });
        const qsizetype target = m_budget - m_budget / 4;
        for (const auto& it : order) {
            if (m_bytes <= target) break;
            m_bytes -= it->second.image.sizeInBytes();
            m_items.erase(it);
        }
    }

    Items m_items;
    qsizetype m_budget;
    qsizetype m_bytes = 0;
    uint64_t m_uses = 0;
};

}  // namespace tambrel::fronts::ui

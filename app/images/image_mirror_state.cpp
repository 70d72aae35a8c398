#include "images/image_mirror_state.h"

#include <algorithm>

namespace tambrel::images {

bool OrderedTextSet::insert(const std::string& value) {
    if (m_index.count(value)) return false;
    m_index.emplace(value, m_items.size());
    m_items.push_back(value);
    return true;
}

bool OrderedTextSet::erase(const std::string& value) {
    auto it = m_index.find(value);
    if (it == m_index.end()) return false;
    const size_t at = it->second;
    m_index.erase(it);
    m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(at));
    for (size_t i = at; i < m_items.size(); ++i) m_index[m_items[i]] = i;
    return true;
}

void OrderedTextSet::clear() {
    m_items.clear();
    m_index.clear();
}

const int64_t* OrderedTimeMap::find(const std::string& key) const {
    auto it = m_index.find(key);
    return it == m_index.end() ? nullptr : &m_items[it->second].second;
}

void OrderedTimeMap::set(const std::string& key, int64_t value) {
    auto it = m_index.find(key);
    if (it != m_index.end()) {
        m_items[it->second].second = value;
        return;
    }
    m_index.emplace(key, m_items.size());
    m_items.emplace_back(key, value);
}

void OrderedTimeMap::raise(const std::string& key, int64_t value) {
    const int64_t* current = find(key);
    if (current == nullptr || *current < value) set(key, value);
}

void OrderedTimeMap::clear() {
    m_items.clear();
    m_index.clear();
}

void ImageMirrorState::clear() {
    dirty.clear();
    deleted.clear();
    at.clear();
    slotDirty.clear();
    slotDeleted.clear();
    slotAt.clear();
}

}  // namespace tambrel::images

#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace tambrel::graph::detail {

// A vector that keeps its first N elements inline: the per-record scratch lists of the stamping
// and merge rules are short, and allocating them for every record of a large graph would cost
// more than the rules themselves. T must be default-constructible and copyable.
template <typename T, size_t N>
class SmallVec {
public:
    void push_back(T value) {
        if (m_heap.empty() && m_size < N) {
            m_inline[m_size++] = std::move(value);
            return;
        }
        if (m_heap.empty()) {
            m_heap.reserve(N * 2);
            for (size_t i = 0; i < m_size; ++i) m_heap.push_back(std::move(m_inline[i]));
        }
        m_heap.push_back(std::move(value));
        ++m_size;
    }
    // Appends a default element and gives it to be filled in place.
    T& emplace_back() {
        if (m_heap.empty() && m_size < N) {
            m_inline[m_size] = T{};
            return m_inline[m_size++];
        }
        push_back(T{});
        return back();
    }
    [[nodiscard]] size_t size() const { return m_size; }
    [[nodiscard]] bool empty() const { return m_size == 0; }
    T* begin() { return m_heap.empty() ? m_inline.data() : m_heap.data(); }
    T* end() { return begin() + m_size; }
    const T* begin() const { return m_heap.empty() ? m_inline.data() : m_heap.data(); }
    const T* end() const { return begin() + m_size; }
    T& operator[](size_t i) { return begin()[i]; }
    const T& operator[](size_t i) const { return begin()[i]; }
    T& back() { return begin()[m_size - 1]; }
    // Removes the first element equal to value, keeping the order of the others.
    void eraseValue(const T& value) {
        T* data = begin();
        for (size_t i = 0; i < m_size; ++i) {
            if (!(data[i] == value)) continue;
            for (size_t j = i + 1; j < m_size; ++j) data[j - 1] = std::move(data[j]);
            --m_size;
            if (!m_heap.empty()) m_heap.pop_back();
            return;
        }
    }

private:
    std::array<T, N> m_inline{};
    std::vector<T> m_heap;
    size_t m_size = 0;
};

}  // namespace tambrel::graph::detail

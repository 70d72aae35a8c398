#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace tambrel::willow {

class ByteReader;

// The path limits: what the compact path reader accepts from a peer, and what a capability can
// grant.
inline constexpr int64_t kMaxPathComponents = 4096;
inline constexpr int64_t kMaxPathTotalLength = 16777216;
inline constexpr int64_t kMaxPathComponentLength = 4096;

// A Willow path: an ordered list of text components, each held as its UTF-8 bytes. The list and
// any component may be empty. Every WillowPath holds well-formed UTF-8 (checked by create() and
// by the decoders), so every path can be encoded and the byte order of the components is their
// code-point order.
//
// The components live in one buffer: a reference count, the component count, the end offset of
// each component, then the bytes of all of them back to back. A path of several long
// components (an encrypted one) costs one allocation instead of one per component and one for
// the list. A path may take its leading components from another path's buffer instead (the
// head), holding only the rest itself: prefix(), concat() and sharingWith() make such paths
// when the leading components are most of that buffer, so that the many paths of one item or
// of one listing, which share their long leading components, hold them once. A head is always
// a buffer of its own components alone, so every component is found in one step. An immutable
// value: copies share the buffer, which is never changed once made, so sharing it across
// threads is safe.
class WillowPath {
    struct Rep;

public:
    // The components as a read-only random-access range of texts. It refers to the path's
    // buffer and stays valid as long as the path it came from.
    class Components {
    public:
        class iterator {
        public:
            using iterator_category = std::random_access_iterator_tag;
            using iterator_concept = std::random_access_iterator_tag;
            using value_type = std::string_view;
            using difference_type = std::ptrdiff_t;
            using reference = std::string_view;
            using pointer = void;

            iterator() = default;
            std::string_view operator*() const { return m_rep->component(m_index); }
            std::string_view operator[](difference_type n) const {
                return m_rep->component(shifted(n));
            }
            iterator& operator++() {
                ++m_index;
                return *this;
            }
            iterator operator++(int) {
                iterator old = *this;
                ++m_index;
                return old;
            }
            iterator& operator--() {
                --m_index;
                return *this;
            }
            iterator operator--(int) {
                iterator old = *this;
                --m_index;
                return old;
            }
            iterator& operator+=(difference_type n) {
                m_index = shifted(n);
                return *this;
            }
            iterator& operator-=(difference_type n) {
                m_index = shifted(-n);
                return *this;
            }
            friend iterator operator+(iterator it, difference_type n) { return it += n; }
            friend iterator operator+(difference_type n, iterator it) { return it += n; }
            friend iterator operator-(iterator it, difference_type n) { return it -= n; }
            friend difference_type operator-(const iterator& a, const iterator& b) {
                return static_cast<difference_type>(a.m_index) -
                       static_cast<difference_type>(b.m_index);
            }
            friend bool operator==(const iterator& a, const iterator& b) {
                return a.m_index == b.m_index;
            }
            friend auto operator<=>(const iterator& a, const iterator& b) {
                return a.m_index <=> b.m_index;
            }

        private:
            friend class Components;
            iterator(const Rep* rep, size_t index) : m_rep(rep), m_index(index) {}
            [[nodiscard]] size_t shifted(difference_type n) const {
                return static_cast<size_t>(static_cast<difference_type>(m_index) + n);
            }
            const Rep* m_rep = nullptr;
            size_t m_index = 0;
        };
        using const_iterator = iterator;
        using value_type = std::string_view;
        using size_type = size_t;

        [[nodiscard]] size_t size() const { return m_rep ? m_rep->count : 0; }
        [[nodiscard]] bool empty() const { return size() == 0; }
        [[nodiscard]] std::string_view operator[](size_t index) const { return at(index); }
        [[nodiscard]] std::string_view front() const { return at(0); }
        [[nodiscard]] std::string_view back() const { return at(size() - 1); }
        // Iterators, like the texts they give, stay valid as long as the path.
        [[nodiscard]] iterator begin() const { return iterator(m_rep, 0); }
        [[nodiscard]] iterator end() const { return iterator(m_rep, size()); }
        // A copy of each component.
        [[nodiscard]] std::vector<std::string> toVector() const;

        friend bool operator==(const Components& a, const Components& b);
        friend bool operator==(const Components& a, const std::vector<std::string>& b);

    private:
        friend class WillowPath;
        explicit Components(const Rep* rep) : m_rep(rep) {}
        [[nodiscard]] std::string_view at(size_t index) const { return m_rep->component(index); }
        const Rep* m_rep = nullptr;
    };

    // The empty path.
    WillowPath() = default;
    WillowPath(const WillowPath& other) noexcept : m_rep(other.m_rep) { retain(); }
    WillowPath(WillowPath&& other) noexcept : m_rep(std::exchange(other.m_rep, nullptr)) {}
    WillowPath& operator=(const WillowPath& other) noexcept {
        WillowPath copy(other);
        std::swap(m_rep, copy.m_rep);
        return *this;
    }
    WillowPath& operator=(WillowPath&& other) noexcept {
        WillowPath taken(std::move(other));
        std::swap(m_rep, taken.m_rep);
        return *this;
    }
    ~WillowPath() { release(); }

    // Fails with a format error "path component " + index + " is not encodable as UTF-8: " +
    // reason when a component is not well-formed UTF-8.
    [[nodiscard]] static base::Result<WillowPath> create(std::vector<std::string> components);

    [[nodiscard]] Components components() const { return Components(m_rep); }
    [[nodiscard]] size_t size() const { return m_rep ? m_rep->count : 0; }
    [[nodiscard]] bool empty() const { return size() == 0; }
    [[nodiscard]] std::string_view operator[](size_t index) const {
        return m_rep->component(index);
    }
    // Sum of the components' UTF-8 byte lengths.
    [[nodiscard]] uint64_t total_length() const { return m_rep ? m_rep->totalLength() : 0; }

    // At most kMaxPathComponents components of at most kMaxPathComponentLength bytes each, and
    // at most kMaxPathTotalLength bytes in all.
    [[nodiscard]] bool within_limits() const;

    // The components joined by "/", no leading "/"; "" for the empty path.
    [[nodiscard]] std::string text() const;
    // "/" + text().
    [[nodiscard]] std::string toString() const;
    // The components joined by NUL: the key of per-path maps and caches.
    [[nodiscard]] std::string textKey() const;

    // The first min(n, size()) components.
    [[nodiscard]] WillowPath prefix(size_t n) const;
    // The same path, its leading components in common with `other` held in other's buffer when
    // they are most of it; this path itself when they are not.
    [[nodiscard]] WillowPath sharingWith(const WillowPath& other) const;
    // Whether this path's leading components are held in the buffer that holds other's.
    [[nodiscard]] bool sharesHeadWith(const WillowPath& other) const {
        return m_rep != nullptr && m_rep->head != nullptr && other.m_rep != nullptr &&
               (m_rep->head == other.m_rep || m_rep->head == other.m_rep->head);
    }
    // The components from index `start` on (none when start >= size()).
    [[nodiscard]] WillowPath suffix(size_t start) const;
    // This path's components followed by the suffix's.
    [[nodiscard]] WillowPath concat(const WillowPath& suffix) const;

    // True when this path has no more components than `other` and each equals the component of
    // `other` at the same place (the path itself included).
    [[nodiscard]] bool is_prefix_of(const WillowPath& other) const;

    // Component by component in code-point order; a proper prefix is smaller.
    [[nodiscard]] int compareTo(const WillowPath& other) const;
    // Component by component.
    friend bool operator==(const WillowPath& a, const WillowPath& b);
    friend std::strong_ordering operator<=>(const WillowPath& a, const WillowPath& b) {
        int c = a.compareTo(b);
        return c < 0 ? std::strong_ordering::less
                     : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
    }

private:
    // One allocation: this header, the end offsets of the components held here, then their
    // bytes. The first `headCount` components are the first ones of `head` (a buffer with no
    // head of its own, kept alive by this one), `headLength` bytes in all; the others are held
    // here. Never empty: the path of no components holds no buffer.
    struct Rep {
        mutable std::atomic<uint32_t> refs;
        uint32_t count;  // every component, the head's included
        uint32_t headCount;
        uint32_t headLength;
        const Rep* head;

        [[nodiscard]] uint32_t ownCount() const { return count - headCount; }
        [[nodiscard]] const uint32_t* ends() const {
            return reinterpret_cast<const uint32_t*>(this + 1);
        }
        [[nodiscard]] const char* bytes() const {
            return reinterpret_cast<const char*>(ends() + ownCount());
        }
        [[nodiscard]] uint32_t ownLength() const {
            return ownCount() == 0 ? 0 : ends()[ownCount() - 1];
        }
        [[nodiscard]] uint32_t totalLength() const { return headLength + ownLength(); }
        // The bytes of the first n components of a buffer with no head.
        [[nodiscard]] uint32_t leadingLength(size_t n) const { return n == 0 ? 0 : ends()[n - 1]; }
        [[nodiscard]] std::string_view component(size_t index) const {
            if (index < headCount) return head->component(index);
            index -= headCount;
            const uint32_t start = index == 0 ? 0 : ends()[index - 1];
            return {bytes() + start, ends()[index] - start};
        }
    };
    static_assert(sizeof(Rep) % alignof(uint32_t) == 0);

    // The path of the given components, taken as checked; none when `count` is 0.
    [[nodiscard]] static WillowPath fromParts(const std::string_view* parts, size_t count);
    // The first `headCount` components of `head` (a buffer with no head), then the parts; the
    // parts alone when there is no head or headCount is 0.
    [[nodiscard]] static WillowPath withHead(const Rep* head, size_t headCount,
                                             const std::string_view* parts, size_t count);
    // This path's first n components (n <= size()) as the path of them: a head to share and
    // how many of its components to take, then those that follow in no head (copied).
    [[nodiscard]] WillowPath leading(size_t n, const std::string_view* more,
                                     size_t moreCount) const;
    static void releaseRep(const Rep* rep) noexcept;
    friend class ByteReader;

    void retain() const {
        if (m_rep) m_rep->refs.fetch_add(1, std::memory_order_relaxed);
    }
    void release() noexcept {
        releaseRep(m_rep);
        m_rep = nullptr;
    }

    Rep* m_rep = nullptr;
};

// Code-point order of two texts. For well-formed UTF-8 this is the order of the unsigned bytes;
// the result is negative, zero or positive.
[[nodiscard]] int compareCodePoints(std::string_view a, std::string_view b);

namespace detail {

// Empty when `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF); otherwise a short description of the first fault.
[[nodiscard]] std::string utf8_fault(std::string_view text);

// Calls `sink` with each UTF-16 code unit of the text's code points; a malformed byte counts as
// U+FFFD.
template <typename Sink>
void for_each_utf16_unit(std::string_view text, Sink&& sink);

// Decodes the code point at `i` and advances `i`; malformed input gives U+FFFD and advances one.
uint32_t decode_code_point(std::string_view text, size_t& i);

template <typename Sink>
void for_each_utf16_unit(std::string_view text, Sink&& sink) {
    size_t i = 0;
    while (i < text.size()) {
        uint32_t cp = decode_code_point(text, i);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            sink(static_cast<uint16_t>(0xD800 + (cp >> 10)));
            sink(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            sink(static_cast<uint16_t>(cp));
        }
    }
}

}  // namespace detail

}  // namespace tambrel::willow

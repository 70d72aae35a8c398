#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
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
// An immutable value; copies are independent.
class WillowPath {
public:
    // The empty path.
    WillowPath() = default;

    // Fails with a format error "path component " + index + " is not encodable as UTF-8: " +
    // reason when a component is not well-formed UTF-8.
    [[nodiscard]] static base::Result<WillowPath> create(std::vector<std::string> components);

    [[nodiscard]] const std::vector<std::string>& components() const { return m_components; }
    [[nodiscard]] size_t size() const { return m_components.size(); }
    [[nodiscard]] bool empty() const { return m_components.empty(); }
    [[nodiscard]] const std::string& operator[](size_t index) const { return m_components[index]; }
    // Sum of the components' UTF-8 byte lengths.
    [[nodiscard]] uint64_t total_length() const;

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
    // The components from index `start` on (none when start >= size()).
    [[nodiscard]] WillowPath suffix(size_t start) const;
    // This path's components followed by the suffix's.
    [[nodiscard]] WillowPath concat(const WillowPath& suffix) const;

    // True when this path has no more components than `other` and each equals the component of
    // `other` at the same place (the path itself included).
    [[nodiscard]] bool is_prefix_of(const WillowPath& other) const;

    // Component by component in code-point order; a proper prefix is smaller.
    [[nodiscard]] int compareTo(const WillowPath& other) const;
    friend bool operator==(const WillowPath&, const WillowPath&) = default;
    friend std::strong_ordering operator<=>(const WillowPath& a, const WillowPath& b) {
        int c = a.compareTo(b);
        return c < 0 ? std::strong_ordering::less
                     : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
    }

private:
    explicit WillowPath(std::vector<std::string> components)
        : m_components(std::move(components)) {}
    friend class ByteReader;

    std::vector<std::string> m_components;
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

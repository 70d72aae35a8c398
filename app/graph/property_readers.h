#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace tambrel::graph {

// Typed reads of stored properties for the record readers. A missing key and a null value both
// read as none; a value of another JSON type throws GraphTypeError naming the key, so a record
// is either read whole or not at all.

[[nodiscard]] std::optional<std::string> readOptionalText(const Json& props, std::string_view key);
[[nodiscard]] std::optional<int64_t> readOptionalInt(const Json& props, std::string_view key);
[[nodiscard]] std::optional<bool> readOptionalBool(const Json& props, std::string_view key);
// A copy of the map under key; none when missing or null.
[[nodiscard]] std::optional<Json> readOptionalMap(const Json& props, std::string_view key);

// Text, or "" when missing; a non-empty text, or none when missing or empty.
[[nodiscard]] std::string readText(const Json& props, std::string_view key);
[[nodiscard]] std::optional<std::string> readNonEmptyText(const Json& props, std::string_view key);

// The same reads of a value already looked up (null when the key is missing); `key` only names
// it in the error.
[[nodiscard]] std::optional<std::string> readOptionalTextValue(const Json* value,
                                                               std::string_view key);
[[nodiscard]] std::optional<int64_t> readOptionalIntValue(const Json* value, std::string_view key);
[[nodiscard]] std::optional<bool> readOptionalBoolValue(const Json* value, std::string_view key);
[[nodiscard]] std::optional<std::string> readNonEmptyTextValue(const Json* value,
                                                               std::string_view key);

// A fixed list of keys (none empty, at most 255) with a small hash table over them, built at
// compile time, so that each key of a map is matched with one hash and mostly one comparison.
template <size_t N>
class KeySet {
public:
    static_assert(N < 255);
    static constexpr size_t kNone = N;

    consteval explicit KeySet(const std::array<std::string_view, N>& keys) : m_keys(keys) {
        m_heads.fill(0);
        m_next.fill(0);
        for (size_t i = 0; i < N; ++i) {
            if (keys[i].empty()) throw "an empty key";
            const size_t b = bucketOf(keys[i]);
            m_next[i] = m_heads[b];
            m_heads[b] = static_cast<uint8_t>(i + 1);
        }
    }

    // The index of `key` in the list, or kNone.
    [[nodiscard]] constexpr size_t indexOf(std::string_view key) const {
        if (key.empty()) return kNone;
        for (uint8_t at = m_heads[bucketOf(key)]; at != 0; at = m_next[at - 1]) {
            const std::string_view candidate = m_keys[at - 1];
            if (candidate.size() == key.size() &&
                std::char_traits<char>::compare(candidate.data(), key.data(), key.size()) == 0) {
                return at - 1;
            }
        }
        return kNone;
    }

private:
    static constexpr size_t bucketOf(std::string_view key) {
        return (key.size() * 31 + static_cast<unsigned char>(key[0]) * 7 +
                static_cast<unsigned char>(key[key.size() - 1]) * 3 +
                static_cast<unsigned char>(key[key.size() / 2])) &
               255;
    }

    std::array<std::string_view, N> m_keys;
    std::array<uint8_t, 256> m_heads{};
    std::array<uint8_t, N> m_next{};
};

// The values of a fixed set of keys in a map, found in one pass over the map: a reader that
// looks up dozens of keys would otherwise walk the whole map (stamps included) once per key.
// slot(i) is what findKey(props, keys[i]) gives: the first entry of that key, or null.
template <size_t N>
class KeySlots {
public:
    KeySlots(const Json& props, const KeySet<N>& keys) {
        m_values.fill(nullptr);
        if (!props.is_object()) return;
        for (const auto& entry : props.get_ref<const Json::object_t&>()) {
            const size_t i = keys.indexOf(entry.first);
            if (i != KeySet<N>::kNone && m_values[i] == nullptr) m_values[i] = &entry.second;
        }
    }
    [[nodiscard]] const Json* slot(size_t i) const { return m_values[i]; }

private:
    std::array<const Json*, N> m_values;
};

// The index of `key` in `keys`, at compile time (a key missing from the list does not compile).
template <size_t N>
consteval size_t slotOf(const std::array<std::string_view, N>& keys, std::string_view key) {
    for (size_t i = 0; i < N; ++i) {
        if (keys[i] == key) return i;
    }
    throw "key missing from the slot list";
}

// Throws GraphTypeError: "<key>" holds <type>, expected <expected>.
[[noreturn]] void throwWrongType(std::string_view key, const Json& value,
                                 std::string_view expected);

}  // namespace tambrel::graph

#include "graph/json_document.h"

#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

namespace tambrel::graph {

namespace {

namespace dom = simdjson::dom;

unsigned sketchBitOf(std::string_view key) {
    if (key.empty()) return 0;
    const auto first = static_cast<unsigned char>(key.front());
    const auto last = static_cast<unsigned char>(key.back());
    return (static_cast<unsigned>(key.size()) * 7u + first * 3u + last) & 63u;
}

// Builds the value of one element, or none when parseJson would read it differently.
std::optional<Json> valueOf(dom::element element) {
    switch (element.type()) {
        case dom::element_type::OBJECT: {
            const dom::object object(element);
            Json out = Json::object();
            auto& entries = out.get_ref<Json::object_t&>();
            entries.reserve(object.size());
            // A key is looked for among the earlier ones only when one of them may be the same
            // (by a 64-bit sketch of length and end characters): most objects hold no repeated
            // key, and looking each key up costs the square of the object's size.
            uint64_t sketch = 0;
            for (const dom::key_value_pair field : object) {
                std::optional<Json> value = valueOf(field.value);
                if (!value) return std::nullopt;
                const std::string_view key = field.key;
                const uint64_t bit = uint64_t{1} << sketchBitOf(key);
                if ((sketch & bit) != 0) {
                    const auto same = std::find_if(entries.begin(), entries.end(),
                                                   [key](const auto& e) { return e.first == key; });
                    if (same != entries.end()) {
                        same->second = std::move(*value);  // the last value, in the first place
                        continue;
                    }
                }
                sketch |= bit;
                entries.emplace_back(std::string(key), std::move(*value));
            }
            return out;
        }
        case dom::element_type::ARRAY: {
            const dom::array array(element);
            Json out = Json::array();
            auto& items = out.get_ref<Json::array_t&>();
            items.reserve(array.size());
            for (const dom::element item : array) {
                std::optional<Json> value = valueOf(item);
                if (!value) return std::nullopt;
                items.push_back(std::move(*value));
            }
            return out;
        }
        case dom::element_type::STRING:
            return Json(std::string(std::string_view(element)));
        case dom::element_type::INT64: {
            const int64_t v = int64_t(element);
            // The other parser keeps every non-negative integer unsigned.
            if (v >= 0) return Json(static_cast<uint64_t>(v));
            return Json(v);
        }
        case dom::element_type::UINT64:
            return Json(uint64_t(element));
        case dom::element_type::DOUBLE: {
            const double v = double(element);
            // "-0" is an integer there and "-0.0" a double; here both are -0.0.
            if (v == 0 && std::signbit(v)) return std::nullopt;
            return Json(v);
        }
        case dom::element_type::BOOL:
            return Json(bool(element));
        case dom::element_type::NULL_VALUE:
            return Json(nullptr);
    }
    return std::nullopt;
}

// Whether the text may hold the integer -0, which the other parser keeps signed and apart from
// 0 (unsigned) while the fast one reads both alike. A match inside a string only costs speed.
bool mayHoldNegativeZero(std::string_view text) {
    for (size_t at = text.find("-0"); at != std::string_view::npos; at = text.find("-0", at + 1)) {
        const size_t after = at + 2;
        if (after == text.size()) return true;
        switch (text[after]) {
            case ',':
            case ']':
            case '}':
            case ' ':
            case '\t':
            case '\r':
            case '\n':
                return true;
            default:
                break;
        }
    }
    return false;
}

}  // namespace

Json parseJsonDocument(std::string_view text, size_t maxDepth) {
    // A leading byte-order mark, a NUL byte, an oversized text or a possible -0: the other parser
    // decides.
    if (!text.empty() && text.find('\0') == std::string_view::npos &&
        static_cast<unsigned char>(text.front()) != 0xEF && text.size() < (size_t(1) << 32) &&
        !mayHoldNegativeZero(text)) {
        dom::parser parser;
        if (parser.allocate(text.size(), maxDepth) == simdjson::SUCCESS) {
            dom::element root;
            if (parser.parse(text.data(), text.size()).get(root) == simdjson::SUCCESS) {
                if (std::optional<Json> value = valueOf(root)) return std::move(*value);
            }
        }
    }
    return parseJson(text, maxDepth);
}

}  // namespace tambrel::graph

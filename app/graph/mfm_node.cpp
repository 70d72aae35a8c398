/*
 * Compares, prints and hashes MfmNode trees, recursing into each child. Equality compares
 * attribute values through two helpers that call each other for nested maps, while the hash takes
 * only the types, the attribute keys and the counts. A change to what counts as equal must
 * therefore keep equal trees on the same hash.
 */
#include "graph/mfm_node.h"

#include "graph/json_value.h"

namespace tambrel::graph {
namespace {

bool valueEquals(const Json& a, const Json& b);
bool propsEqual(const Json::object_t& a, const Json::object_t& b);

bool numberEquals(const Json& a, const Json& b) {
    if (a.is_number_float() || b.is_number_float()) {
        return a.get<double>() == b.get<double>();
    }
    // Two integers: compared exactly, also where one is above the signed range.
    if (a.is_number_unsigned() != b.is_number_unsigned()) {
        const Json& u = a.is_number_unsigned() ? a : b;
        const Json& s = a.is_number_unsigned() ? b : a;
        const int64_t signedValue = s.get<int64_t>();
        // The sign is tested before the cast: -1 turned into uint64_t would equal
        // 18446744073709551615.
        return signedValue >= 0 && static_cast<uint64_t>(signedValue) == u.get<uint64_t>();
    }
    return a == b;
}

bool valueEquals(const Json& a, const Json& b) {
    // Numbers go first because Json stores signed, unsigned and floating values as different
    // types, and the type check below would part 1 from 1.0.
    if (a.is_number() && b.is_number()) return numberEquals(a, b);
    if (a.type() != b.type()) return false;
    if (a.is_object()) {
        return propsEqual(a.get_ref<const Json::object_t&>(), b.get_ref<const Json::object_t&>());
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            if (!valueEquals(a[i], b[i])) return false;
        }
        return true;
    }
    return a == b;
}

bool propsEqual(const Json::object_t& a, const Json::object_t& b) {
    if (a.size() != b.size()) return false;
    // Both maps are walked in step, and the size check above keeps ib from running past the end of
    // b. The same keys in another order are unequal.
    auto ib = b.begin();
    for (const auto& [key, value] : a) {
        if (key != ib->first || !valueEquals(value, ib->second)) return false;
        ++ib;
    }
    return true;
}

void replaceLineBreaks(std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    text = std::move(out);
}

void hashCombine(size_t& seed, size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace

bool MfmNode::operator==(const MfmNode& other) const {
    if (type != other.type) return false;
    // Presence must agree first, since the next line reads *other.props whenever props is set.
    if (props.has_value() != other.props.has_value()) return false;
    if (props && !propsEqual(*props, *other.props)) return false;
    if (children.has_value() != other.children.has_value()) return false;
    return !children || *children == *other.children;
}

std::string MfmNode::toString() const {
    std::string out = type + " (props: ";
    if (props) {
        std::string entries = "(";
        bool first = true;
        for (const auto& [key, value] : *props) {
            if (!first) entries += ", ";
            first = false;
            entries += "MapEntry(" + key + ": " + textForm(value) + ")";
        }
        entries += ")";
        // Runs on the joined entries, so breaks in keys are replaced too. A break in the type is
        // kept, and each child has already treated its own entries.
        replaceLineBreaks(entries);
        out += entries;
    }
    out += ", children: ";
    if (children) {
        out += "[";
        for (size_t i = 0; i < children->size(); ++i) {
            if (i > 0) out += ", ";
            out += (*children)[i].toString();
        }
        out += "]";
    }
    out += ")";
    return out;
}

}  // namespace tambrel::graph

size_t std::hash<tambrel::graph::MfmNode>::operator()(
    const tambrel::graph::MfmNode& node) const noexcept {
    size_t seed = std::hash<std::string>()(node.type);
    if (node.props) {
        // The extra 1 makes an empty map mix in 1, where an absent map mixes in nothing.
        tambrel::graph::hashCombine(seed, node.props->size() + 1);
        for (const auto& entry : *node.props) {
            // Only the key is hashed: values such as 1 and 1.0 count as equal, so hashing them
            // would first need one common form.
            tambrel::graph::hashCombine(seed, std::hash<std::string>()(entry.first));
        }
    }
    if (node.children) {
        tambrel::graph::hashCombine(seed, node.children->size() + 1);
        for (const auto& child : *node.children) {
            tambrel::graph::hashCombine(seed, (*this)(child));
        }
    }
    return seed;
}

#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tambrel::graph {

// A PluralKit id in its canonical form: a short id (5 or 6 lower-case letters and digits) or a
// UUID (32 lower-case hex digits dashed 8-4-4-4-12). Equal when the compact forms are equal.
struct PkId {
    enum class Kind { ShortId, Uuid };
    std::string value;
    Kind kind = Kind::ShortId;

    // The value without dashes.
    [[nodiscard]] std::string compact() const;
    bool operator==(const PkId& other) const { return compact() == other.compact(); }
};

// Trims and lower-cases the text; a short id or (with every "-" removed) 32 hex digits give the
// canonical id; anything else, and none, give none.
[[nodiscard]] std::optional<PkId> pkIdParse(std::optional<std::string_view> text);

}  // namespace tambrel::graph

#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tambrel::graph {

// The two shapes of a PluralKit id a user types or a store keeps.
enum class PkIdKind { ShortId, Uuid };

// A PluralKit id in its canonical form: a short id (5 or 6 lower-case letters and digits) or a
// UUID (32 lower-case hex digits dashed 8-4-4-4-12).
struct ParsedPkId {
    std::string value;
    PkIdKind kind = PkIdKind::ShortId;

    // The value without dashes.
    [[nodiscard]] std::string compact() const;
    bool operator==(const ParsedPkId& other) const { return compact() == other.compact(); }
};

// Trims and lower-cases the text; a short id or (with every "-" removed) 32 hex digits give the
// canonical id; anything else, and none, give none.
[[nodiscard]] std::optional<ParsedPkId> pkIdParse(std::optional<std::string_view> text);

// The value of pkIdParse, or none.
[[nodiscard]] std::optional<std::string> normalizePkIdString(std::optional<std::string_view> text);

// The id of a record PluralKit sent (a system, member or group), exactly as received ("" when
// the record had none). Ids compare by their compact form: lower case, dashes removed.
class PkId {
public:
    PkId() = default;
    explicit PkId(std::string received) : m_received(std::move(received)) {}

    [[nodiscard]] const std::string& received() const { return m_received; }
    [[nodiscard]] std::string compact() const;
    // The compact form, a six-character one shown as "abc-def".
    [[nodiscard]] std::string display() const;
    [[nodiscard]] bool empty() const { return m_received.empty(); }

    friend bool operator==(const PkId& a, const PkId& b) { return a.compact() == b.compact(); }

private:
    std::string m_received;
};

// Lower case, every "-" removed.
[[nodiscard]] std::string compactPkId(std::string_view id);

}  // namespace tambrel::graph

template <>
struct std::hash<tambrel::graph::PkId> {
    size_t operator()(const tambrel::graph::PkId& id) const noexcept {
        return std::hash<std::string>{}(id.compact());
    }
};

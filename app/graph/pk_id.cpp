/*
 * Turns typed or received PluralKit ids into comparable text. Parsing trims and lower-cases the
 * input, tries the short form, then the UUID form, and gives none when neither fits. PkId takes
 * its text unparsed: its compact form just drops dashes and folds case.
 */
#include "graph/pk_id.h"

namespace tambrel::graph {
namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::string ParsedPkId::compact() const {
    std::string out;
    for (char c : value) {
        // No case folding here: a value made by pkIdParse is already lower case.
        if (c != '-') out += c;
    }
    return out;
}

std::string compactPkId(std::string_view id) {
    std::string out;
    out.reserve(id.size());
    for (char c : id) {
        if (c == '-') continue;
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return out;
}

std::string PkId::compact() const { return compactPkId(m_received); }

std::string PkId::display() const {
    std::string out = compact();
    // Six characters become two halves, "abcdef" to "abc-def"; other lengths, five included, stay
    // undashed.
    if (out.size() == 6) out.insert(3, 1, '-');
    return out;
}

std::optional<std::string> normalizePkIdString(std::optional<std::string_view> text) {
    auto parsed = pkIdParse(text);
    if (!parsed) return std::nullopt;
    return std::move(parsed->value);
}

std::optional<ParsedPkId> pkIdParse(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    std::string_view t = *text;
    while (!t.empty() && isSpace(t.front())) t.remove_prefix(1);
    while (!t.empty() && isSpace(t.back())) t.remove_suffix(1);
    std::string lower(t);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (lower.size() == 5 || lower.size() == 6) {
        bool ok = true;
        for (char c : lower) ok = ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
        // A five- or six-character text that fails here ends as none below, as it cannot hold 32
        // hex digits.
        if (ok) return ParsedPkId{lower, PkIdKind::ShortId};
    }
    std::string hex;
    for (char c : lower) {
        if (c != '-') hex += c;
    }
    if (hex.size() != 32) return std::nullopt;
    for (char c : hex) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    }
    // The cuts at 8, 12, 16 and 20 leave the last 12 digits for the final group.
    std::string dashed = hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
                         hex.substr(16, 4) + "-" + hex.substr(20);
    return ParsedPkId{dashed, PkIdKind::Uuid};
}

}  // namespace tambrel::graph

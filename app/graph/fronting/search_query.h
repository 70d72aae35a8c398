#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tambrel::fronting {

// The kinds of the home screen's preview sections, in order, with their outlined icons.
enum class HomeSectionKind { FrontDeck, Tags, Journals, Spaces };
// "stacked cards", "price tag", "open book", "speech bubbles".
[[nodiscard]] std::string_view iconOf(HomeSectionKind kind);
// "Tags", "Journals", "Spaces" (none for the deck, which has its own section: "").
[[nodiscard]] std::string_view labelOf(HomeSectionKind kind);
// count + " tags" / " entries" / " spaces"; the deck's count + " cards".
[[nodiscard]] std::string countTextOf(HomeSectionKind kind, size_t count);

// One node of a parsed search query: a term, NOT of one child, AND or OR of children.
struct SearchQuery {
    enum class Kind { Term, Not, And, Or };
    Kind kind = Kind::Term;
    std::string term;
    std::vector<SearchQuery> children;

    // Term: the lower-cased text holds the lower-cased term as a plain substring (an empty term
    // matches everything). NOT, AND and OR as in logic, children tried in order.
    [[nodiscard]] bool matches(std::string_view text) const;
};

}  // namespace tambrel::fronting

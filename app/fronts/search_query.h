#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tambrel::fronts {

// One node of a parsed search query: a term (a word or a quoted phrase), NOT of one child, AND or
// OR of an ordered list of children. The search palette asks each node whether one text per
// candidate matches.
struct SearchQuery {
    enum class Kind { Term, Not, And, Or };
    Kind kind = Kind::Term;
    std::string term;
    std::vector<SearchQuery> children;

    // Term: an empty term matches every text; otherwise the text, lower-cased, must hold the
    // term, lower-cased, as a plain substring (no word boundaries, no wildcards). NOT: the child
    // does not match (a NOT without a child matches everything). AND: every child matches, tried
    // in order up to the first that does not. OR: some child matches, tried in order up to the
    // first that does.
    [[nodiscard]] bool matches(std::string_view text) const;
};

}  // namespace tambrel::fronts

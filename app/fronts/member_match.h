#pragma once

// The member picker's search: how well a member matches a query, and the members to show for a
// query in the order to show them.

#include <string>
#include <string_view>
#include <vector>

#include "graph/member.h"

namespace tambrel::fronts {

// The members of a list to show for a query, over members lower-cased once, for a list searched
// at every keystroke. Requires: the members outlive the index.
class MemberSearchIndex {
public:
    explicit MemberSearchIndex(const std::vector<graph::Member>& members);

    // Positions in the given list to show for `query`. A blank query lists the members that are
    // not archived and then the archived ones, each in their given order. Otherwise members
    // scoring 0 are left out and the rest are ordered by score, highest first, equal scores in
    // their given order.
    [[nodiscard]] std::vector<size_t> rank(std::string_view query) const;
    [[nodiscard]] const std::vector<graph::Member>& members() const { return *m_members; }

    // One member's texts lower-cased, and its score for a trimmed, lower-cased, non-blank query:
    // 4 when the name or display name equals it, 3 when one starts with it, 2 when one contains
    // it, 1 when the pronouns contain it, 0 for no match.
    struct Folded {
        std::string name;
        std::string displayName;  // empty when absent
        bool hasDisplayName = false;
        std::string pronouns;
    };
    [[nodiscard]] static Folded fold(const graph::Member& member);
    [[nodiscard]] static int score(const Folded& member, std::string_view q);

private:
    const std::vector<graph::Member>* m_members;
    std::vector<Folded> m_folded;
};

}  // namespace tambrel::fronts

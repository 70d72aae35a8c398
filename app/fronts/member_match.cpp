/*
 * Lower-cases the members' texts once, when the index is built, so that a search lower-cases only
 * its query and compares it with the kept copies. Copies and members share positions, which holds
 * only while the list is left unchanged after the index is built. A blank query is answered from
 * the archived flags alone; a query with text ignores them and goes by score.
 */
#include "fronts/member_match.h"

#include <algorithm>

#include "fronts/member_queries.h"

namespace tambrel::fronts {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Returns a view into the caller's text, empty when the text is all blanks.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool contains(std::string_view text, std::string_view q) {
    return text.find(q) != std::string_view::npos;
}

}  // namespace

MemberSearchIndex::MemberSearchIndex(const std::vector<graph::Member>& members)
    : m_members(&members) {
    m_folded.reserve(members.size());
    for (const auto& member : members) m_folded.push_back(fold(member));
}

MemberSearchIndex::Folded MemberSearchIndex::fold(const graph::Member& member) {
    Folded f;
    f.name = lowerCased(member.name);
    if (member.displayName) {
        f.hasDisplayName = true;
        f.displayName = lowerCased(*member.displayName);
    }
    // Absent pronouns stay empty and need no flag, as a non-empty query is not found in an empty
    // text.
    if (member.pronouns) f.pronouns = lowerCased(*member.pronouns);
    return f;
}

// The tests run from strongest to weakest, so the first hit is the member's best score.
int MemberSearchIndex::score(const Folded& m, std::string_view q) {
    // An empty query would otherwise count as the start of every name.
    if (q.empty()) return 1;
    if (m.name == q || (m.hasDisplayName && m.displayName == q)) return 4;
    if (m.name.starts_with(q) || (m.hasDisplayName && m.displayName.starts_with(q))) return 3;
    if (contains(m.name, q) || (m.hasDisplayName && contains(m.displayName, q))) return 2;
    if (contains(m.pronouns, q)) return 1;
    return 0;
}

std::vector<size_t> MemberSearchIndex::rank(std::string_view query) const {
    const std::vector<graph::Member>& members = *m_members;
    std::vector<size_t> out;
    const std::string_view raw = trimmed(query);
    if (raw.empty()) {
        out.reserve(members.size());
        for (size_t i = 0; i < members.size(); ++i) {
            if (!members[i].archived) out.push_back(i);
        }
        for (size_t i = 0; i < members.size(); ++i) {
            if (members[i].archived) out.push_back(i);
        }
        return out;
    }
    const std::string q = lowerCased(raw);
    // One bucket per score keeps equal scores in their given order without a sort.
    std::vector<size_t> buckets[4];
    for (size_t i = 0; i < m_folded.size(); ++i) {
        const int s = score(m_folded[i], q);
        // Score 4 goes to bucket 0 and score 1 to bucket 3; score 0 would index past the last
        // bucket, hence the check.
        if (s > 0) buckets[4 - s].push_back(i);
    }
    size_t total = 0;
    for (const auto& bucket : buckets) total += bucket.size();
    out.reserve(total);
    for (const auto& bucket : buckets) out.insert(out.end(), bucket.begin(), bucket.end());
    return out;
}

}  // namespace tambrel::fronts

/*
 * Works out which local member each pulled PluralKit member probably corresponds to, and what to
 * do by default. The plan first looks for a local member that already carries the same PluralKit
 * id; failing that, it ranks the unlinked ones by name through an index built once for the whole
 * run. The best matches and at most one suggestion go into each resolution, from which the default
 * decisions are derived. The decision key is built by one shared function, so the import can find
 * each decision again.
 */
#include "pluralkit/pull/pk_member_resolution.h"

#include <QtCore/QString>
#include <algorithm>
#include <cstdint>
#include <set>
#include <unordered_map>

#include "core/text.h"
#include "graph/pk_id.h"
#include "import/import_values.h"

namespace tambrel::pluralkit {

namespace {

using importing::textAt;
using importing::textOr;

constexpr std::string_view kSameName = "same name";
constexpr std::string_view kContains = "one name contains the other";
constexpr std::string_view kOneToken = "shares a strong name token";
constexpr std::string_view kManyTokens = "shares multiple name tokens";

// Names up to this many bytes have every substring indexed, so "the candidate's name contains
// the PluralKit name" is one lookup; longer ones (rare) are searched one by one.
constexpr size_t kIndexedNameBytes = 48;

// The views point into the argument, which must outlive them. Sorting and removing repeats makes
// the result a set, so "anna b anna" counts as two tokens.
std::vector<std::string_view> tokensOf(std::string_view normalized) {
    std::vector<std::string_view> tokens;
    size_t start = 0;
    while (start < normalized.size()) {
        size_t end = normalized.find(' ', start);
        if (end == std::string_view::npos) end = normalized.size();
        if (end > start) tokens.push_back(normalized.substr(start, end - start));
        start = end + 1;
    }
    std::sort(tokens.begin(), tokens.end());
    tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
    return tokens;
}

// 64 plus 18 × shared ÷ the larger token count, rounded half away from zero.
int tokenScore(size_t shared, size_t tokensA, size_t tokensB) {
    // Adding most to the numerator and dividing by twice most rounds in integers: 1 shared of 3
    // gives (36 + 3) / 6 = 6, so 70. All tokens shared gives 82, below the 84 for containment. The
    // caller has at least one shared token, so most is not zero.
    const size_t most = std::max(tokensA, tokensB);
    return 64 + static_cast<int>((36 * shared + most) / (2 * most));
}

std::string_view tokenReason(size_t shared) { return shared == 1 ? kOneToken : kManyTokens; }

// An empty string would count as contained in anything; rank and the index both turn empty names
// away beforehand.
bool contains(std::string_view a, std::string_view b) {
    return a.find(b) != std::string_view::npos || b.find(a) != std::string_view::npos;
}

// A PluralKit id of nothing but blanks counts as no link.
bool isUnlinked(const MemberCandidate& candidate) {
    return !candidate.pkId || trimmedAscii(*candidate.pkId).empty();
}

// Text that does not parse as a PluralKit id is still usable as a trimmed key. An empty result
// means no link.
std::string candidatePkKey(const MemberCandidate& candidate) {
    if (!candidate.pkId) return {};
    if (auto parsed = graph::pkIdParse(*candidate.pkId)) return parsed->value;
    return trimmedAscii(*candidate.pkId);
}

// Small integer ids for texts, so the inner loops compare numbers.
class Interner {
public:
    // The size is read before the insertion, so ids run 0, 1, 2 without gaps and can index a
    // vector directly.
    int idOf(std::string_view text) {
        auto [it, added] = m_ids.try_emplace(std::string(text), static_cast<int>(m_ids.size()));
        return it->second;
    }
    // Does not add unknown text, so looking up PluralKit names leaves the index unchanged.
    [[nodiscard]] int find(std::string_view text) const {
        auto it = m_ids.find(std::string(text));
        return it == m_ids.end() ? -1 : it->second;
    }

private:
    std::unordered_map<std::string, int> m_ids;
};

// What the ranking needs of one candidate. index refers to the full candidate list, whereas the
// maps of MatchIndex hold positions in the shorter m_prepared.
struct Prepared {
    size_t index = 0;  // into the candidate list
    std::string name;  // normalised
    size_t tokenCount = 0;
    int pronouns = -1;  // interned normalised pronouns; -1 when empty
    // Position in label order, compared as a number to break ties between equal scores.
    size_t labelRank = 0;
    std::string label;
};

// The unlinked candidates with every index the ranking needs. Not copied: its maps key on views
// into its own names.
class MatchIndex {
public:
    // The views in a copy would still refer to the names of the source object.
    MatchIndex(const MatchIndex&) = delete;
    MatchIndex& operator=(const MatchIndex&) = delete;

    explicit MatchIndex(const std::vector<MemberCandidate>& candidates) {
        for (size_t i = 0; i < candidates.size(); ++i) {
            const MemberCandidate& c = candidates[i];
            if (!isUnlinked(c)) continue;
            Prepared p;
            p.index = i;
            p.name = normalizeMemberName(c.name);
            // A candidate whose name normalises to nothing could match by no rule here, so it is
            // not indexed.
            if (p.name.empty()) continue;
            const std::string pronouns = normalizeMemberName(c.pronouns.value_or(""));
            p.pronouns = pronouns.empty() ? -1 : m_pronouns.idOf(pronouns);
            p.label = c.label();
            m_prepared.push_back(std::move(p));
        }
        std::vector<size_t> order(m_prepared.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        // Ranks an index list instead of sorting m_prepared, which stays in candidate order. Equal
        // labels keep that order as well.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return m_prepared[a].label < m_prepared[b].label;
        });
        for (size_t rank = 0; rank < order.size(); ++rank) m_prepared[order[rank]].labelRank = rank;

        // The maps below key on views into m_prepared's names, which stay put from here on.
        for (size_t p = 0; p < m_prepared.size(); ++p) {
            // Short strings can be stored inside the string object itself, so growing or
            // reordering m_prepared after this point could leave the map keys dangling.
            const std::string_view name = m_prepared[p].name;
            m_byName[name].push_back(p);
            const auto tokens = tokensOf(name);
            m_prepared[p].tokenCount = tokens.size();
            for (std::string_view token : tokens) {
                const int id = m_tokens.idOf(token);
                // Token ids are consecutive, so a new token extends the vector by one slot.
                if (static_cast<size_t>(id) >= m_byToken.size()) m_byToken.resize(id + 1);
                m_byToken[id].push_back(p);
            }
            if (name.size() > kIndexedNameBytes) {
                m_long.push_back(p);
                continue;
            }
            // A name of n bytes has n(n + 1) / 2 substrings, 1176 at the 48-byte limit, which is
            // why longer names are kept out of this map.
            for (size_t start = 0; start < name.size(); ++start) {
                for (size_t length = 1; start + length <= name.size(); ++length) {
                    auto& list = m_bySubstring[name.substr(start, length)];
                    // Candidates are handled in ascending order, so a repeat of p can only be the
                    // last item. Without the check "anna" would be listed twice under "a".
                    if (list.empty() || list.back() != p) list.push_back(p);
                }
            }
        }
        m_shared.assign(m_prepared.size(), 0);
        m_flags.assign(m_prepared.size(), 0);
    }

    // The best matches for one PluralKit name, at most kMaxPkMemberMatches.
    std::vector<PkMemberMatch> rank(std::string_view pkName, std::string_view pkPronouns) {
        const std::string a = normalizeMemberName(pkName);
        if (a.empty() || m_prepared.empty()) return {};
        const std::string pronounText = normalizeMemberName(pkPronouns);
        // Neither -2 (no pronouns given) nor the -1 for pronouns no candidate has may equal a
        // candidate's value, so missing pronouns never earn the bonus.
        const int pronouns = pronounText.empty() ? -2 : m_pronouns.find(pronounText);
        m_touched.clear();
        auto touch = [&](size_t p, uint8_t flag) {
            // A candidate is listed on its first hit only, so this test must precede any change to
            // its count or flags.
            if (m_shared[p] == 0 && m_flags[p] == 0) m_touched.push_back(p);
            m_flags[p] |= flag;
        };
        const auto tokens = tokensOf(a);
        for (std::string_view token : tokens) {
            const int id = m_tokens.find(token);
            if (id < 0) continue;
            for (size_t p : m_byToken[id]) {
                if (m_shared[p] == 0 && m_flags[p] == 0) m_touched.push_back(p);
                // Both token lists are free of repeats, so this counts distinct shared tokens.
                ++m_shared[p];
            }
        }
        if (auto it = m_byName.find(a); it != m_byName.end()) {
            for (size_t p : it->second) touch(p, kEqual);
        }
        // The candidate's name contains the PluralKit name.
        if (auto it = m_bySubstring.find(a); it != m_bySubstring.end()) {
            for (size_t p : it->second) touch(p, kContainsFlag);
        }
        // Checks both directions, so long candidates need no further look below.
        for (size_t p : m_long) {
            if (contains(a, m_prepared[p].name)) touch(p, kContainsFlag);
        }
        // The PluralKit name contains the candidate's name.
        if (a.size() <= kIndexedNameBytes) {
            // Looks each substring of the name up as a whole candidate name. The cost depends on
            // the length of this name, not on the number of candidates.
            for (size_t start = 0; start < a.size(); ++start) {
                for (size_t length = 1; start + length <= a.size(); ++length) {
                    auto it = m_byName.find(std::string_view(a).substr(start, length));
                    if (it == m_byName.end()) continue;
                    for (size_t p : it->second) touch(p, kContainsFlag);
                }
            }
        } else {
            // Too many substrings for a long name, so the short candidate names are searched for
            // in it instead.
            for (size_t p = 0; p < m_prepared.size(); ++p) {
                if (m_prepared[p].name.size() <= kIndexedNameBytes &&
                    a.find(m_prepared[p].name) != std::string::npos) {
                    touch(p, kContainsFlag);
                }
            }
        }

        struct Scored {
            int score;
            size_t rank;
            size_t p;
            std::string_view reason;
        };
        std::vector<Scored> scored;
        scored.reserve(m_touched.size());
        for (size_t p : m_touched) {
            const Prepared& c = m_prepared[p];
            int score = 0;
            std::string_view reason;
            // The strongest evidence decides alone: "anna" against "anna lee" scores 84 for
            // containment, not 73 for one shared token of two.
            if (m_flags[p] & kEqual) {
                score = 100;
                reason = kSameName;
            } else if (m_flags[p] & kContainsFlag) {
                score = 84;
                reason = kContains;
            } else {
                score = tokenScore(m_shared[p], tokens.size(), c.tokenCount);
                reason = tokenReason(m_shared[p]);
            }
            // Matching pronouns turn 84 into 87, and an equal name stays at 100.
            if (c.pronouns >= 0 && c.pronouns == pronouns) score = std::min(100, score + 3);
            // Clears the scratch for the next call before the threshold is applied, so candidates
            // that score too low are reset as well. Resetting just the touched ones avoids a pass
            // over all candidates.
            m_shared[p] = 0;
            m_flags[p] = 0;
            if (score >= kMinPkMatchScore) scored.push_back({score, c.labelRank, p, reason});
        }
        // Label ranks are unique, so no two entries tie and the result is the same each time
        // although partial_sort is not stable.
        auto better = [](const Scored& x, const Scored& y) {
            return x.score != y.score ? x.score > y.score : x.rank < y.rank;
        };
        const size_t kept = std::min(kMaxPkMemberMatches, scored.size());
        std::partial_sort(scored.begin(), scored.begin() + static_cast<ptrdiff_t>(kept),
                          scored.end(), better);
        std::vector<PkMemberMatch> matches;
        matches.reserve(kept);
        for (size_t i = 0; i < kept; ++i) {
            const Prepared& c = m_prepared[scored[i].p];
            // Uses the position in the full candidate list; the position in m_prepared would give
            // another member's id once any candidate had been left out.
            matches.push_back({m_candidateIds[c.index], c.label, std::string(scored[i].reason)});
        }
        return matches;
    }

    // The one unlinked candidate with exactly this normalised name, if there is exactly one.
    [[nodiscard]] std::optional<size_t> uniqueByName(std::string_view pkName) const {
        const std::string a = normalizeMemberName(pkName);
        if (a.empty()) return std::nullopt;
        auto it = m_byName.find(a);
        if (it == m_byName.end() || it->second.size() != 1) return std::nullopt;
        return m_prepared[it->second.front()].index;
    }

    // Expects one id per candidate, in the order given to the constructor.
    void setCandidateIds(std::vector<std::string> ids) { m_candidateIds = std::move(ids); }

private:
    static constexpr uint8_t kEqual = 1;
    static constexpr uint8_t kContainsFlag = 2;

    std::vector<Prepared> m_prepared;
    std::vector<std::string> m_candidateIds;
    Interner m_tokens;
    Interner m_pronouns;
    std::vector<std::vector<size_t>> m_byToken;
    std::unordered_map<std::string_view, std::vector<size_t>> m_byName;
    std::unordered_map<std::string_view, std::vector<size_t>> m_bySubstring;
    std::vector<size_t> m_long;
    // This and m_flags have one slot per prepared candidate and are all zero between calls to
    // rank.
    std::vector<uint16_t> m_shared;
    std::vector<uint8_t> m_flags;
    std::vector<size_t> m_touched;
};

}  // namespace

// simplified() trims the ends and turns each run of whitespace into one space, so "  Anna\t Lee "
// becomes "anna lee". tokensOf relies on that by splitting at spaces alone.
std::string normalizeMemberName(std::string_view text) {
    return toUtf8(toQString(text).toLower().simplified());
}

// Name "A" with display name "Ay" gives "Ay (A)"; a blank or identical display name gives just
// "A".
std::string MemberCandidate::label() const {
    const std::string trimmedName = toUtf8(toQString(name).trimmed());
    if (displayName) {
        const std::string trimmedDisplay = toUtf8(toQString(*displayName).trimmed());
        if (!trimmedDisplay.empty() && trimmedDisplay != trimmedName) {
            return trimmedDisplay + " (" + trimmedName + ")";
        }
    }
    return trimmedName;
}

namespace {

MemberCandidate candidateFromMap(std::string id, const Json& map) {
    MemberCandidate c;
    c.id = std::move(id);
    c.name = textOr(map, "name");
    c.displayName = textAt(map, "displayName");
    c.pronouns = textAt(map, "pronouns");
    c.pkId = textAt(map, "pkId");
    c.avatarUrl = textAt(map, "avatarUrl");
    c.localAvatarPath = textAt(map, "localAvatarPath");
    c.desc = textAt(map, "desc");
    c.color = textAt(map, "color");
    return c;
}

}  // namespace

MemberCandidate memberCandidateFromNode(const graph::GraphNode& node) {
    return candidateFromMap(node.id, node.properties.json());
}

// Prefers the short id and falls back to the UUID. Planning and import must both use it, or a
// stored decision would not be found.
std::string pkMemberKey(std::string_view pkId, std::string_view pkUuid) {
    return std::string(pkId.empty() ? pkUuid : pkId);
}

// Handles members in their given order, which also decides who gets a contested suggestion.
// Members with an exact link are not ranked at all.
PkMemberResolutionPlan planPkMemberResolution(std::vector<MemberCandidate> candidates,
                                              const std::vector<PkMember>& members,
                                              std::string_view pkSystemId) {
    std::unordered_map<std::string, size_t> byPkId;
    for (size_t i = 0; i < candidates.size(); ++i) {
        std::string key = candidatePkKey(candidates[i]);
        // If several candidates hold the same PluralKit id, the first in the list is used.
        if (!key.empty()) byPkId.try_emplace(std::move(key), i);
    }
    MatchIndex index(candidates);
    {
        std::vector<std::string> ids;
        ids.reserve(candidates.size());
        for (const MemberCandidate& c : candidates) ids.push_back(c.id);
        index.setCandidateIds(std::move(ids));
    }

    PkMemberResolutionPlan plan;
    plan.pkSystemId = graph::compactPkId(pkSystemId);
    plan.resolutions.reserve(members.size());
    std::set<std::string, std::less<>> suggested;
    for (const PkMember& member : members) {
        PkMemberResolution r;
        r.pkId = member.id.compact();
        // Without a UUID the short id takes its place.
        r.pkUuid = member.uuid.empty() ? r.pkId : member.uuid;
        r.name = member.name;
        r.displayName = member.displayName;
        r.pronouns = member.pronouns;
        r.avatarUrl = member.avatarUrl;
        r.description = member.description;
        r.color = member.color;

        std::optional<size_t> exact;
        if (!r.pkId.empty()) {
            if (auto it = byPkId.find(r.pkId); it != byPkId.end()) exact = it->second;
        }
        if (!exact) {
            // A candidate's stored link may be a UUID, so that form is tried when the short id
            // finds nothing.
            if (auto parsed = graph::pkIdParse(member.uuid)) {
                if (auto it = byPkId.find(parsed->value); it != byPkId.end()) exact = it->second;
            }
        }
        if (exact) {
            r.exactLocalId = candidates[*exact].id;
        } else {
            r.matches = index.rank(member.name, member.pronouns.value_or(""));
            auto unique = index.uniqueByName(member.name);
            // The insertion fails if this candidate was already suggested, so of two PluralKit
            // members named "Sam" just the first gets the suggestion; the second still lists its
            // matches.
            if (unique && suggested.insert(candidates[*unique].id).second) {
                r.suggestedLocalId = candidates[*unique].id;
            }
        }
        plan.resolutions.push_back(std::move(r));
    }
    // Moved last because exact and unique are positions in this list and were read through it in
    // the loop.
    plan.candidates = std::move(candidates);
    return plan;
}

// An exact link comes before a name suggestion, and creation is the fallback. The import reads
// localMemberId for LinkExisting alone; for LinkExact it finds the local member again by UUID or
// short id.
PkMemberDecision defaultPkMemberDecision(const PkMemberResolution& resolution) {
    PkMemberDecision d;
    d.key = pkMemberKey(resolution.pkId, resolution.pkUuid);
    if (resolution.exactLocalId) {
        d.action = PkMemberResolutionAction::LinkExact;
        d.localMemberId = resolution.exactLocalId;
    } else if (resolution.suggestedLocalId) {
        d.action = PkMemberResolutionAction::LinkExisting;
        d.localMemberId = resolution.suggestedLocalId;
    } else {
        d.action = PkMemberResolutionAction::CreateLocal;
    }
    return d;
}

PkMemberDecisions defaultPkMemberDecisions(const PkMemberResolutionPlan& plan) {
    PkMemberDecisions decisions;
    for (const PkMemberResolution& r : plan.resolutions) {
        PkMemberDecision d = defaultPkMemberDecision(r);
        // Copied out first because d itself is moved in the next call. For a repeated key the
        // later resolution wins.
        std::string key = d.key;
        decisions.insert_or_assign(std::move(key), std::move(d));
    }
    return decisions;
}

// A suggested link still calls for review, since a name match is evidence and not proof. A member
// with neither link nor matches has nothing to choose between.
bool pkMemberNeedsReview(const PkMemberResolution& resolution) {
    return !resolution.exactLocalId && !resolution.matches.empty();
}

}  // namespace tambrel::pluralkit

#pragma once

// Pairing PluralKit members with local members before a full pull merges them. Certain pairs
// (the local member already carries the PluralKit id) link on their own; a single unlinked local
// member of the same name is proposed; up to five name-similar unlinked members are ranked for
// the review to offer. Pure computation over values already fetched: no network, no storage.
// Any thread.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "graph/graph_node.h"
#include "pluralkit/pk_records.h"

namespace tambrel::pluralkit {

// One local member as the matcher sees it.
struct MemberCandidate {
    std::string id;  // "" when built from an import map without "_id"
    std::string name;
    std::optional<std::string> displayName;
    std::optional<std::string> pronouns;
    std::optional<std::string> pkId;
    std::optional<std::string> avatarUrl;
    std::optional<std::string> localAvatarPath;
    std::optional<std::string> desc;
    std::optional<std::string> color;

    // "<display name> (<name>)" when the trimmed display name is not empty and differs from the
    // trimmed name; otherwise the trimmed name.
    [[nodiscard]] std::string label() const;
};

struct PkMemberMatch {
    std::string localMemberId;
    std::string label;
    std::string reason;

    [[nodiscard]] bool operator==(const PkMemberMatch&) const = default;
};

struct PkMemberResolution {
    std::string pkId;    // lower case, dashes removed
    std::string pkUuid;  // as sent; the pkId when PluralKit sent none
    std::string name;
    std::optional<std::string> displayName;
    std::optional<std::string> pronouns;
    std::optional<std::string> avatarUrl;
    std::optional<std::string> description;
    std::optional<std::string> color;
    std::optional<std::string> exactLocalId;
    std::optional<std::string> suggestedLocalId;
    std::vector<PkMemberMatch> matches;  // at most 5, best first; empty with an exact id
};

struct PkMemberResolutionPlan {
    std::vector<PkMemberResolution> resolutions;  // in the order of the PluralKit members
    std::vector<MemberCandidate> candidates;
    std::string pkSystemId;  // compact
};

struct PkMemberDecision {
    std::string key;
    PkMemberResolutionAction action = PkMemberResolutionAction::CreateLocal;
    std::optional<std::string> localMemberId;  // for LinkExact and LinkExisting

    [[nodiscard]] bool operator==(const PkMemberDecision&) const = default;
};

using PkMemberDecisions = std::map<std::string, PkMemberDecision, std::less<>>;

inline constexpr size_t kMaxPkMemberMatches = 5;
inline constexpr int kMinPkMatchScore = 60;

// Trimmed, lower-cased, every run of white space one space.
[[nodiscard]] std::string normalizeMemberName(std::string_view text);

[[nodiscard]] MemberCandidate memberCandidateFromNode(const graph::GraphNode& node);

// The pkId when it is not empty, else the pkUuid.
[[nodiscard]] std::string pkMemberKey(std::string_view pkId, std::string_view pkUuid);

// The name score of a candidate for a PluralKit name: 100 for the same name, 84 when one
// contains the other, 64 to 82 for shared words; 3 more (at most 100) for equal pronouns; none
// when either name is empty or they share nothing. The plan computes it for every unlinked
// candidate that can score at all, through one index over the candidates:
// Runs in time about linear in the members and candidates plus the pairs that share a word, so
// a pull of thousands of members on each side stays well under a frame budget per thousand.
[[nodiscard]] PkMemberResolutionPlan planPkMemberResolution(std::vector<MemberCandidate> candidates,
                                                            const std::vector<PkMember>& members,
                                                            std::string_view pkSystemId);

// LinkExact with the exact id; else LinkExisting with the suggestion; else CreateLocal.
[[nodiscard]] PkMemberDecision defaultPkMemberDecision(const PkMemberResolution& resolution);
[[nodiscard]] PkMemberDecisions defaultPkMemberDecisions(const PkMemberResolutionPlan& plan);

// No exact link, and at least one match to choose from.
[[nodiscard]] bool pkMemberNeedsReview(const PkMemberResolution& resolution);

}  // namespace tambrel::pluralkit

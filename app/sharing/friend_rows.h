#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "graph/member.h"
#include "journal/journal_records.h"
#include "sharing/friends_store.h"
#include "sharing/privacy_audiences.h"

namespace tambrel::graph {
class InMemoryGraphStore;
}

// The rows a system shares with one friend, per category, and the rules of who sees what. Every
// builder is a pure function of its inputs: the same inputs give the same rows in the same order.
// Times in rows are milliseconds since the epoch.

namespace tambrel::sharing {

// The system's own profile, from its first system node.
struct SharedProfile {
    std::string name;
    std::optional<std::string> avatarUrl;
    std::optional<std::string> bannerUrl;
    std::optional<std::string> cardArtUrl;
    std::optional<std::string> pronouns;
    std::optional<std::string> description;
    std::optional<std::string> accent;
};

// What the front row is made of: the start and status of the first live event, and the members
// of all live events (each once, in the order met).
struct FrontInputs {
    std::optional<int64_t> sinceMs;
    std::optional<std::string> status;
    std::vector<graph::Member> fronters;
};

// What the space rows are made of.
struct SpaceInputs {
    std::vector<journal::Space> spaces;
    std::map<std::string, std::vector<journal::SpaceMessage>> messagesBySpace;
    std::string ownSubspaceHex;
    std::vector<FriendRecord> activeFriends;  // in the store's order
    std::vector<PrivacyAudience> audiences;
};

// The profile of the store's first system node; none without one. Throws FormatError when one
// of its texts holds another kind of value.
[[nodiscard]] std::optional<SharedProfile> sharedProfileOf(const graph::InMemoryGraphStore& store);
// The live front events in store order, read into the front inputs; unreadable events fail as
// the event reader does.
[[nodiscard]] FrontInputs frontInputsOf(const graph::InMemoryGraphStore& store,
                                        const std::vector<graph::Member>& members);
[[nodiscard]] std::vector<graph::Member> membersOf(const graph::InMemoryGraphStore& store);
[[nodiscard]] std::vector<journal::Space> spacesOf(const graph::InMemoryGraphStore& store);
// Every space gets a list, possibly empty; messages in store order.
[[nodiscard]] std::map<std::string, std::vector<journal::SpaceMessage>> messagesBySpaceOf(
    const graph::InMemoryGraphStore& store, const std::vector<journal::Space>& spaces);

// Not archived, not a template, and in the audience's id among the member's buckets.
[[nodiscard]] bool audienceIncludesMember(const PrivacyAudience& audience,
                                          const graph::Member& member);
// Some bucket, not archived, not a template.
[[nodiscard]] bool isSharedMember(const graph::Member& member);
[[nodiscard]] bool canFriendSeeSpace(const journal::Space& space, const std::string& friendId,
                                     const std::string& audienceId,
                                     const std::string& friendSubspaceHex);
[[nodiscard]] bool canJoin(const journal::Space& space, const std::string& friendId);

// The system's own subspace first, then each active friend that may see and take part in the
// space, sorted.
[[nodiscard]] std::vector<std::string> spaceParticipants(const journal::Space& space,
                                                         const SpaceInputs& inputs);

[[nodiscard]] BucketRow buildProfileRow(const SharedProfile& profile);
[[nodiscard]] BucketRow buildFrontRow(const FrontInputs& front, const PrivacyAudience& audience);
[[nodiscard]] std::vector<BucketRow> buildMemberRows(const std::vector<graph::Member>& members,
                                                     const PrivacyAudience& audience);
[[nodiscard]] std::vector<BucketRow> buildSpaceRows(const SpaceInputs& inputs,
                                                    const PrivacyAudience& audience,
                                                    const FriendRecord& friendRecord);

// The builder one category operation calls for each friend.
using RowBuilder =
    std::function<std::vector<BucketRow>(const PrivacyAudience&, const FriendRecord&)>;

}  // namespace tambrel::sharing

/*
 * Turns the contents of a graph store into the rows one friend may read, each a category, a row id
 * and a JSON body. Readers first copy the profile, members, fronts, spaces and messages out of the
 * store; the row builders then work on those copies alone and never touch the store. Visibility is
 * decided in between by small predicates on a member or space, which the builders apply before
 * they write anything. The readers do not filter by audience, so their results must not be shared
 * without passing through the builders.
 */
#include "sharing/friend_rows.h"

#include <algorithm>
#include <set>

#include "core/errors.h"
#include "graph/front_event.h"
#include "graph/in_memory_graph_store.h"
#include "graph/instant.h"
#include "graph/text_order.h"
#include "members/member_edit_form.h"

namespace tambrel::sharing {

namespace {

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// A text property: none when absent or null; FormatError for another kind.
std::optional<std::string> optionalText(const graph::GraphNode& node, std::string_view key) {
    const Json* value = node.properties.find(key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    if (!value->is_string()) {
        throw FormatError("The system's \"" + std::string(key) + "\" is not a text.");
    }
    return value->get<std::string>();
}

// An absent value leaves the key out instead of writing null. An empty text counts as set and is
// written as "".
void putWhenSet(Json& data, const char* key, const std::optional<std::string>& value) {
    if (value) data[key] = *value;
}

// The profile avatar wins whenever it is set, even if it is empty; the plain avatar is used only
// when there is none.
std::optional<std::string> avatarOf(const graph::Member& member) {
    if (member.profileAvatarUrl) return member.profileAvatarUrl;
    return member.avatarUrl;
}

}  // namespace

// Gives nothing when the store has no system node, which callers can tell apart from a system
// without a name: that one gets the name "". A property of the wrong kind ends the call with a
// FormatError.
std::optional<SharedProfile> sharedProfileOf(const graph::InMemoryGraphStore& store) {
    const std::optional<graph::GraphNode> node = store.systemNode();
    if (!node) return std::nullopt;
    SharedProfile profile;
    profile.name = optionalText(*node, "username").value_or("");
    profile.avatarUrl = optionalText(*node, "avatarUrl");
    profile.bannerUrl = optionalText(*node, "bannerUrl");
    profile.cardArtUrl = optionalText(*node, "cardArtUrl");
    profile.pronouns = optionalText(*node, "pronouns");
    profile.description = optionalText(*node, "desc");
    profile.accent = optionalText(*node, "color");
    return profile;
}

// Archived members and templates are included here; the audience checks drop them later.
std::vector<graph::Member> membersOf(const graph::InMemoryGraphStore& store) {
    std::vector<graph::Member> members;
    store.forEachNodeOfType(graph::NodeType::Member, [&](const graph::GraphNode& node) {
        members.push_back(graph::memberFromNode(node));
    });
    return members;
}

// Works in two passes: collect the ids from live events, then pick the matching members. With live
// events {a, b} and {b, c} the set holds a, b, c, so b appears once. The fronters follow the order
// of `members`, and an id without a member there is dropped.
FrontInputs frontInputsOf(const graph::InMemoryGraphStore& store,
                          const std::vector<graph::Member>& members) {
    FrontInputs front;
    std::set<std::string> fronting;
    bool first = true;
    // A long history holds hundreds of thousands of events and few live ones: each is read in
    // place first, and only the live ones are built (failing as building any would).
    store.forEachNodeOfType(graph::NodeType::FrontEvent, [&](const graph::GraphNode& node) {
        // The empty callback discards the member ids, as only the live flag matters at this point.
        if (!graph::readFrontEventMembers(node, [](std::string_view) {}).isLive) return;
        const graph::FrontEvent event = graph::frontEventFromNode(node);
        // Start and status come from the first live event the store visits, which need not be the
        // earliest one. Later live events add only their members.
        if (first) {
            front.sinceMs = graph::epochMsOf(event.start);
            front.status = event.customStatus;
            first = false;
        }
        fronting.insert(event.memberIds.begin(), event.memberIds.end());
    });
    for (const graph::Member& member : members) {
        if (fronting.contains(member.id)) front.fronters.push_back(member);
    }
    return front;
}

std::vector<journal::Space> spacesOf(const graph::InMemoryGraphStore& store) {
    std::vector<journal::Space> spaces;
    store.forEachNodeOfType(graph::NodeType::Space, [&](const graph::GraphNode& node) {
        spaces.push_back(journal::parseSpace(node));
    });
    return spaces;
}

std::map<std::string, std::vector<journal::SpaceMessage>> messagesBySpaceOf(
    const graph::InMemoryGraphStore& store, const std::vector<journal::Space>& spaces) {
    std::map<std::string, std::vector<journal::SpaceMessage>> out;
    // Creates an empty list per space, so a space without messages still has an entry. These keys
    // then serve as the filter for the messages below.
    for (const journal::Space& space : spaces) out[space.id];
    store.forEachNodeOfType(graph::NodeType::SpaceMessage, [&](const graph::GraphNode& node) {
        const Json* spaceId = node.properties.find("spaceId");
        const std::string id =
            spaceId != nullptr && spaceId->is_string() ? spaceId->get<std::string>() : "";
        // Uses `find` because indexing would create an entry for an unknown space. A message whose
        // space is not in `spaces` is skipped before it is parsed.
        const auto it = out.find(id);
        if (it != out.end()) it->second.push_back(journal::parseSpaceMessage(node, id));
    });
    return out;
}

// A list of audiences, once present, replaces the `friendVisible` flag entirely. A member with the
// list {"x"} is shown to audience "x" but not to the general friends audience, even with the flag
// on, and an empty list hides the member from everyone. Without a list, the flag opens the member
// to the friends audience only.
bool audienceIncludesMember(const PrivacyAudience& audience, const graph::Member& member) {
    if (member.archived || member.isTemplate) return false;
    if (member.privacyBucketIds) return contains(*member.privacyBucketIds, audience.id);
    return member.friendVisible && audience.id == kFriendsAudienceId;
}

// Asks the same without naming an audience: one entry in the list is enough. A member accepted by
// `audienceIncludesMember` passes here too.
bool isSharedMember(const graph::Member& member) {
    if (member.archived || member.isTemplate) return false;
    if (member.privacyBucketIds) return !member.privacyBucketIds->empty();
    return member.friendVisible;
}

bool canFriendSeeSpace(const journal::Space& space, const std::string& friendId,
                       const std::string& audienceId, const std::string& friendSubspaceHex) {
    using journal::SpaceVisibility;
    // A space owned by a friend is decided here alone: its owner and its participants see it, and
    // the visibility and audience settings below are not consulted.
    if (space.ownerFriendId) {
        return *space.ownerFriendId == friendId ||
               contains(space.participantSubspaceHexes, friendSubspaceHex);
    }
    // Comes before the invitation check, so an invitation does not open a local space that is not
    // shared with friends.
    if (space.visibility == SpaceVisibility::Local && !space.sharedWithFriends) return false;
    // For a private space, or one that does not list the audience, a personal invitation is the
    // only way in. An empty audience list therefore means invited friends only, not everybody.
    if (space.visibility == SpaceVisibility::Private ||
        !contains(space.privacyBucketIds, audienceId)) {
        return contains(space.invitedFriendIds, friendId);
    }
    return true;
}

// Only hangouts restrict joining, and an invitation counts as much as an approval. Whether the
// friend can see the space is not checked, so `canFriendSeeSpace` has to be asked first.
bool canJoin(const journal::Space& space, const std::string& friendId) {
    if (space.visibility == journal::SpaceVisibility::Hangout &&
        !contains(space.invitedFriendIds, friendId)) {
        return contains(space.approvedFriendIds, friendId);
    }
    return true;
}

std::vector<std::string> spaceParticipants(const journal::Space& space,
                                           const SpaceInputs& inputs) {
    std::vector<std::string> out{inputs.ownSubspaceHex};
    for (const FriendRecord& f : inputs.activeFriends) {
        // A friend without a bucket of their own is treated as part of the general friends
        // audience.
        const std::string audienceId =
            f.privacyBucketId.value_or(std::string(kFriendsAudienceId));
        if (!canFriendSeeSpace(space, f.id, audienceId, f.subspaceHex)) continue;
        if (space.visibility == journal::SpaceVisibility::Hangout &&
            !contains(space.invitedFriendIds, f.id) && !contains(space.approvedFriendIds, f.id)) {
            continue;
        }
        // Leaves out a friend whose bucket id matches no known audience, even one who is invited.
        // Friends without a bucket skip this check.
        if (f.privacyBucketId &&
            std::none_of(inputs.audiences.begin(), inputs.audiences.end(),
                         [&](const PrivacyAudience& a) { return a.id == *f.privacyBucketId; })) {
            continue;
        }
        out.push_back(f.subspaceHex);
    }
    // Sorting makes the list independent of the order of the friends. The system's own id, added
    // first, moves to its sorted place as well.
    std::sort(out.begin(), out.end(), graph::TextLess{});
    return out;
}

// The name is written even when empty. The fixed row id "self" means that a newer profile takes
// the same id instead of adding a second row.
BucketRow buildProfileRow(const SharedProfile& profile) {
    Json data = Json::object();
    data["name"] = profile.name;
    putWhenSet(data, "avatarUrl", profile.avatarUrl);
    putWhenSet(data, "bannerUrl", profile.bannerUrl);
    putWhenSet(data, "cardArtUrl", profile.cardArtUrl);
    putWhenSet(data, "pronouns", profile.pronouns);
    putWhenSet(data, "description", profile.description);
    putWhenSet(data, "accent", profile.accent);
    return BucketRow{PrivacyBucket::profile, "self", std::move(data)};
}

BucketRow buildFrontRow(const FrontInputs& front, const PrivacyAudience& audience) {
    Json data = Json::object();
    if (front.sinceMs) data["since"] = *front.sinceMs;
    // Unlike the optional texts elsewhere, an empty status is left out as well.
    if (front.status && !front.status->empty()) data["status"] = *front.status;
    // Holds pointers into `front.fronters` to avoid copying members; they stay valid because that
    // vector is not changed here.
    std::vector<const graph::Member*> shown;
    for (const graph::Member& member : front.fronters) {
        if (audienceIncludesMember(audience, member) && isSharedMember(member)) {
            shown.push_back(&member);
        }
    }
    // Ordering by id gives the same JSON for the same fronters, whatever order the store delivered
    // them in.
    std::sort(shown.begin(), shown.end(),
              [](const graph::Member* a, const graph::Member* b) {
                  return graph::textLess(a->id, b->id);
              });
    Json fronters = Json::array();
    for (const graph::Member* member : shown) {
        Json entry = Json::object();
        entry["id"] = member->id;
        entry["name"] = member->shownName();
        putWhenSet(entry, "avatarUrl", avatarOf(*member));
        putWhenSet(entry, "pronouns", member->pronouns);
        fronters.push_back(std::move(entry));
    }
    // Written even when nobody is shown, so the row then carries an empty array rather than no
    // key.
    data["fronters"] = std::move(fronters);
    return BucketRow{PrivacyBucket::front, "now", std::move(data)};
}

std::vector<BucketRow> buildMemberRows(const std::vector<graph::Member>& members,
                                       const PrivacyAudience& audience) {
    std::vector<BucketRow> rows;
    for (const graph::Member& member : members) {
        if (!audienceIncludesMember(audience, member) || !isSharedMember(member)) continue;
        Json data = Json::object();
        data["name"] = member.shownName();
        putWhenSet(data, "pronouns", member.pronouns);
        putWhenSet(data, "description", member.desc);
        putWhenSet(data, "avatarUrl", avatarOf(member));
        putWhenSet(data, "bannerUrl", member.bannerUrl);
        putWhenSet(data, "cardArtUrl", member.cardArtUrl);
        data["accent"] = members::memberColorText(member.color);
        // Is false in each row built here, since the filter above has already dropped archived
        // members.
        data["archived"] = member.archived;
        rows.push_back(BucketRow{PrivacyBucket::member, member.id, std::move(data)});
    }
    return rows;
}

// Emits each visible space followed directly by its messages. `audience` should be the one
// `friendRecord` belongs to, because visibility is tested with both.
std::vector<BucketRow> buildSpaceRows(const SpaceInputs& inputs, const PrivacyAudience& audience,
                                      const FriendRecord& friendRecord) {
    std::vector<BucketRow> rows;
    for (const journal::Space& space : inputs.spaces) {
        if (!canFriendSeeSpace(space, friendRecord.id, audience.id, friendRecord.subspaceHex)) {
            continue;
        }
        const bool joinable = canJoin(space, friendRecord.id);
        Json data = Json::object();
        data["title"] = space.title;
        data["kind"] = std::string(journal::nameOf(space.kind));
        data["visibility"] = std::string(journal::nameOf(space.visibility));
        data["canJoin"] = joinable;
        data["createdAt"] = graph::epochMsOf(space.createdAt);
        data["participants"] = spaceParticipants(space, inputs);
        // The prefixes keep spaces and messages apart within one category: message "m7" of space
        // "s1" gets "msg:s1:m7", the space itself "space:s1".
        rows.push_back(BucketRow{PrivacyBucket::space, "space:" + space.id, std::move(data)});
        // A friend who sees a hangout but may not join still gets the space row, with `canJoin`
        // false, and none of its messages.
        if (!joinable) continue;
        const auto messages = inputs.messagesBySpace.find(space.id);
        if (messages == inputs.messagesBySpace.end()) continue;
        for (const journal::SpaceMessage& message : messages->second) {
            Json m = Json::object();
            m["spaceId"] = space.id;
            m["body"] = message.body.toJson();
            m["createdAt"] = graph::epochMsOf(message.createdAt);
            m["updatedAt"] = graph::epochMsOf(message.updatedAt);
            putWhenSet(m, "authorMemberId", message.authorMemberId);
            putWhenSet(m, "replyToId", message.replyToId);
            rows.push_back(BucketRow{PrivacyBucket::space, "msg:" + space.id + ":" + message.id,
                                     std::move(m)});
        }
    }
    return rows;
}

}  // namespace tambrel::sharing

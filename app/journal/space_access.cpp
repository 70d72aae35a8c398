/*
 * Carries a space's entry permissions from its record into a draft and from the draft back into
 * the node's JSON. The sheet's edits change the draft in memory and touch no store;
 * saveSpaceAccess is the one function here that writes, and it checks again that the space may be
 * changed. The sections are worked out from the draft for display and have no effect on what is
 * saved. The last part supplies the sharing object used when no other is installed.
 */
#include "journal/space_access.h"

#include <algorithm>

#include "graph/in_memory_graph_store.h"
#include "graph/json_value.h"

namespace tambrel::journal {

namespace {

// Erases the first match only, which is enough because the draft's lists hold no id twice.
void toggle(std::vector<std::string>& ids, const std::string& id) {
    const auto it = std::find(ids.begin(), ids.end(), id);
    if (it == ids.end()) {
        ids.push_back(id);
    } else {
        ids.erase(it);
    }
}

void addOnce(std::vector<std::string>& ids, const std::string& id) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

// The first occurrence keeps its place: b2, b1, b2 becomes b2, b1. Without this, toggling off a
// doubled id would leave its second copy behind.
std::vector<std::string> unique(const std::vector<std::string>& ids) {
    std::vector<std::string> out;
    for (const std::string& id : ids) addOnce(out, id);
    return out;
}

}  // namespace

// The values are matched to the fields by position, and the three id lists share one type, so a
// changed order would still compile and mix the lists up.
SpaceAccessDraft SpaceAccessDraft::fromSpace(const Space& space) {
    return SpaceAccessDraft{space.visibility, unique(space.privacyBucketIds),
                            unique(space.invitedFriendIds), unique(space.approvedFriendIds),
                            space.knockRequests};
}

void SpaceAccessDraft::toggleBucket(const std::string& id) { toggle(bucketIds, id); }

void SpaceAccessDraft::toggleInvite(const std::string& id) { toggle(invitedFriendIds, id); }

// Repeating the call changes nothing: the id is already listed, and erasing an absent knock has no
// effect. A friend who never knocked can be approved too.
void SpaceAccessDraft::approveKnock(const std::string& friendId) {
    addOnce(approvedFriendIds, friendId);
    knockRequests.erase(friendId);
}

void SpaceAccessDraft::dismissKnock(const std::string& friendId) { knockRequests.erase(friendId); }

// The friend's earlier knock does not come back.
void SpaceAccessDraft::removeApproval(const std::string& friendId) {
    std::erase(approvedFriendIds, friendId);
}

SpaceAccessSections accessSectionsFor(const SpaceAccessDraft& draft) {
    const SpaceVisibility v = draft.visibility;
    SpaceAccessSections s;
    s.buckets = v == SpaceVisibility::Public || v == SpaceVisibility::Hangout;
    s.invites = v != SpaceVisibility::Local;
    s.knocks = v == SpaceVisibility::Hangout && !draft.knockRequests.empty();
    s.approved = v == SpaceVisibility::Hangout && !draft.approvedFriendIds.empty();
    return s;
}

Json spaceAccessProperties(const Json& properties, const SpaceAccessDraft& draft) {
    // Starting from a copy keeps properties the draft knows nothing about, such as the title.
    Json props = properties;
    props["visibility"] = std::string(nameOf(draft.visibility));
    props["sharedWithFriends"] = draft.visibility != SpaceVisibility::Local;
    props["privacyBucketIds"] = draft.bucketIds;
    props["invitedFriendIds"] = draft.invitedFriendIds;
    props["approvedFriendIds"] = draft.approvedFriendIds;
    // The object is built afresh, so dismissed knocks disappear from the node, and a draft without
    // knocks writes an empty object.
    Json knocks = Json::object();
    for (const auto& [friendId, at] : draft.knockRequests) knocks[friendId] = at;
    props["knockRequests"] = std::move(knocks);
    return props;
}

// The id and the draft are taken by value because the coroutine may suspend during the save, when
// a caller's own copies might be gone.
QCoro::Task<void> saveSpaceAccess(systems::SyncScope scope, bool editable, std::string spaceId,
                                  SpaceAccessDraft draft) {
    systems::StoreRef store = scope.activeStore();
    if (!editable || !store) throw SpaceAccessRefused();
    const std::optional<graph::GraphNode> node = store->nodeById(spaceId);
    if (!node || node->type != graph::NodeType::Space) throw SpaceAccessRefused();
    const Json& props = node->properties.json();
    // A null owner counts as no owner, so such a space may be changed.
    if (const Json* owner = graph::findKey(props, "ownerFriendId"); owner && !owner->is_null()) {
        throw SpaceAccessRefused();
    }
    // Built on the node as it is in the store now, not as it was when the draft was made, so other
    // properties changed in the meantime are kept.
    store->upsertNode(node->withData(spaceAccessProperties(props, draft)));
    // The store already holds the new node when the save starts; a failed save reaches the caller
    // through the await.
    auto saving = scope.saveStore(store);
    co_await std::move(saving);
}

QCoro::Task<void> SpaceSharing::republish() { co_return; }

// Creates the base class itself, so those who read the provider get an object to call rather than
// a null pointer.
const state::Provider<std::shared_ptr<SpaceSharing>> spaceSharingProvider{
    "spaceSharingProvider", [](state::Ref&) { return std::make_shared<SpaceSharing>(); }};

}  // namespace tambrel::journal

#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/state/state_container.h"
#include "graph/graph_node.h"
#include "graph/member.h"
#include "sharing/friends_store.h"
#include "systems/system_registry_entry.h"

namespace tambrel::graph {
class InMemoryGraphStore;
}
namespace tambrel::systems {
class SyncScope;
class SystemRegistry;
}  // namespace tambrel::systems

// Privacy buckets: named permission lists of one system, stored as privacyBucket nodes of its
// graph. A bucket grants categories to the friends placed in it; members name the buckets they
// belong to in their own "privacyBucketIds".

namespace tambrel::sharing {

struct PrivacyAudience {
    std::string id;
    std::string name;
    std::set<PrivacyBucket> categories;  // never link
    std::vector<std::string> friendSubspaces;

    bool operator==(const PrivacyAudience&) const = default;
};

inline constexpr std::string_view kFriendsAudienceId = "friends";
inline constexpr std::string_view kAudienceIdPrefix = "privacy_";

// "friends", "Friends", profile, front and member: stands in for a missing "friends" node.
[[nodiscard]] PrivacyAudience defaultFriendsAudience();

// Reads a bucket node leniently: a missing or wrongly typed "name" reads "Privacy bucket",
// "friendSubspaces" keeps its texts, "categories" keeps the names of categories other than link.
[[nodiscard]] PrivacyAudience audienceFromNode(const graph::GraphNode& node);
// The node of an audience: exactly "name", "friendSubspaces" and "categories" (names sorted).
[[nodiscard]] graph::GraphNode audienceNode(const PrivacyAudience& audience);

// The audiences of a store: the default "friends" first unless a node of that id exists (hidden
// or not), then every node whose "hidden" is not true, in store order. Only the default for none.
[[nodiscard]] std::vector<PrivacyAudience> audiencesOf(const graph::InMemoryGraphStore* store);
// The audiences of the store the registry has loaded for the address.
[[nodiscard]] std::vector<PrivacyAudience> loadAudiences(const systems::SystemRegistry& registry,
                                                         const willow::WillowAddress& address);

// "privacy_" and a random version 4 UUID in lower-case hex.
[[nodiscard]] std::string newAudienceId();

// The member's buckets in their stored order: its "privacyBucketIds", else "friends" for a
// friend-visible member, else none.
[[nodiscard]] std::vector<std::string> orderedBucketsOfMember(const graph::Member& member);

// The registry entry of an address, for the edit check of the writes below.
using EntryLookup =
    std::function<std::optional<systems::SystemRegistryEntry>(const willow::WillowAddress&)>;

// Upserts the audience's node in the scope's store and saves it at once. Throws StateError
// "Open an editable system of your own to change privacy buckets." when the scope has no store
// or address, or the system is not editable. Save failures pass on.
[[nodiscard]] QCoro::Task<bool> writeAudienceNode(systems::SyncScope scope, EntryLookup entries,
                                                  PrivacyAudience audience);
// Sets "privacyBucketIds" and "friendVisible" of each listed member node (missing ones and nodes
// of another type are skipped), then saves the store at once (also with nothing to change).
// Throws StateError "Open an editable system of your own to change member sharing." as above.
[[nodiscard]] QCoro::Task<bool> writeMemberBuckets(
    systems::SyncScope scope, EntryLookup entries,
    std::map<std::string, std::vector<std::string>> buckets);

// The audiences of the viewed system, recomputed after every saved graph change and every
// registry change.
extern const state::AsyncProvider<std::vector<PrivacyAudience>> privacyAudiencesProvider;

}  // namespace tambrel::sharing

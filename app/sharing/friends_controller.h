#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QFuture>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/state/state_container.h"
#include "sharing/friend_rows.h"
#include "sharing/friends_service.h"
#include "sharing/privacy_audiences.h"
#include "systems/system_registry_entry.h"

namespace tambrel {
class Clock;
}

namespace tambrel::sharing {

// A sharing operation that cannot start (no service, no active system); its text is the message.
class FriendsError : public Error {
    TAMBREL_ERROR_CLASS(FriendsError)
public:
    using Error::Error;
};

inline constexpr std::string_view kRemovalsNodeId = "privacy_friend_removals";

// The fingerprint of what one friend may read: SHA-256 of the compact JSON {"recipient",
// "spaces", "audience", "categories" (sorted names), "members" (sorted ids)}, in lower-case hex.
// A new fingerprint moves the friend to a fresh set of entries.
struct ScopeSpace {
    std::string id;
    bool canJoin = true;
};
[[nodiscard]] std::string audienceScope(const std::string& recipientSubspaceHex,
                                        const std::vector<ScopeSpace>& spaces,
                                        const std::string& audienceId,
                                        const std::set<PrivacyBucket>& categories,
                                        std::vector<std::string> memberIds);

// Pushes the active system's shared data to every active friend: per friend, the audience that
// applies, the categories it may read, a regrant by sealed link message when that changed (after
// withdrawing what the old grant covered), and the rows that changed since the last upload.
// Category operations run one after another through one queue, across all callers; each re-reads
// the active system and the friend after every wait before it writes.
//
// Requires: the parts' lookups stay callable and the clock outlives the controller. UI thread.
class FriendsController : public std::enable_shared_from_this<FriendsController> {
public:
    struct Parts {
        // The service of the active system (none without server or store); may throw.
        std::function<std::shared_ptr<FriendsService>()> service;
        std::function<std::optional<willow::WillowAddress>()> activeAddress;
        // The loaded store of an address (none when not loaded).
        std::function<systems::StoreRef(const willow::WillowAddress&)> storeFor;
        std::function<std::shared_ptr<FriendsPrefsStore>()> friendsStore;
        const Clock* clock = nullptr;  // none: the system clock
    };

    [[nodiscard]] static std::shared_ptr<FriendsController> create(Parts parts);

    // Profile, members, front, then spaces, each waited for. Throws FriendsError without a
    // service or an active system, StateError "Open your own system before sharing." without a
    // loaded store; failures of a category stop the rest and pass on.
    [[nodiscard]] QCoro::Task<void> shareWithFriends();

    // Each queues its category and answers whether anything was uploaded to any friend.
    [[nodiscard]] QCoro::Task<bool> publishProfile(SharedProfile profile);
    [[nodiscard]] QCoro::Task<bool> publishMembers(std::vector<graph::Member> members);
    [[nodiscard]] QCoro::Task<bool> publishFront(FrontInputs front);
    [[nodiscard]] QCoro::Task<bool> publishSpaces(
        std::map<std::string, std::vector<journal::SpaceMessage>> messagesBySpace,
        std::vector<journal::Space> spaces);

    // One category for every friend now, outside the queue. `perFriend` says whether the rows
    // depend on the friend beyond its audience (else they are built once per audience).
    [[nodiscard]] QCoro::Task<bool> publishCategory(PrivacyBucket category, RowBuilder build,
                                                    bool perFriend);

    static constexpr std::string_view kLogTag = "FriendsController";

private:
    explicit FriendsController(Parts parts) : m_parts(std::move(parts)) {}

    [[nodiscard]] QCoro::Task<bool> enqueue(PrivacyBucket category, RowBuilder build,
                                            bool perFriend);
    [[nodiscard]] const Clock& clock() const;
    [[nodiscard]] std::shared_ptr<const std::vector<graph::Member>> membersOfStore(
        const systems::StoreRef& store);
    [[nodiscard]] QCoro::Task<bool> enqueueMembers(
        std::shared_ptr<const std::vector<graph::Member>> members);

    Parts m_parts;
    QFuture<void> m_last;  // the last queued operation's end
    // The members read from a store at a version, reused while the store is unchanged.
    std::weak_ptr<graph::InMemoryGraphStore> m_membersStore;
    uint64_t m_membersVersion = 0;
    std::shared_ptr<const std::vector<graph::Member>> m_members;
};

// The controller over the container's providers, made once per container.
extern const state::Provider<std::shared_ptr<FriendsController>> friendsControllerProvider;

}  // namespace tambrel::sharing

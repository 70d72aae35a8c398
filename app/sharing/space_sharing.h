#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <vector>

#include "core/state/state_container.h"
#include "journal/space_access.h"
#include "sharing/friends_controller.h"
#include "sharing/friends_store.h"
#include "sharing/privacy_audiences.h"

// What the space access sheet reads of sharing with friends: the privacy audiences and active
// friends of the active system, and the republish that follows a saved space.

namespace tambrel::sharing {

// The friends whose state is active, in their order.
[[nodiscard]] std::vector<FriendRecord> activeFriendsOf(const std::vector<FriendRecord>& friends);

// The sharing the access sheet reads, over lookups of the active system: its audiences (the
// default "friends" one included), its friends (only the active ones are listed) and the
// friends controller that republishes. A lookup that fails passes its failure on (the sheet
// says that the lists could not be read); so does the republish, as SpaceSharingFailed.
//
// Requires: the lookups stay callable while the object lives. UI thread only.
class FriendsSpaceSharing final : public journal::SpaceSharing {
public:
    struct Parts {
        std::function<std::vector<PrivacyAudience>()> audiences;
        std::function<std::vector<FriendRecord>()> friends;
        std::function<std::shared_ptr<FriendsController>()> controller;
    };
    explicit FriendsSpaceSharing(Parts parts) : m_parts(std::move(parts)) {}

    [[nodiscard]] bool available() const override { return true; }
    [[nodiscard]] std::vector<journal::SharingAudience> privacyAudiences() const override;
    [[nodiscard]] std::vector<journal::SharingFriend> activeFriends() const override;
    // Everything the system shares, pushed again to its friends (profile, members, front,
    // spaces). Every failure is logged and thrown as SpaceSharingFailed with the sentence a
    // person reads: the controller's own ("Open your own system before sharing.", "Friends
    // need an active system and a configured sync server.", ...), or one that says the server
    // could not be reached, or that something went wrong.
    [[nodiscard]] QCoro::Task<void> republish() override;

    static constexpr std::string_view kLogTag = "SpaceSharing";

private:
    Parts m_parts;
};

// Installs the sharing above in place of the sheet's "not available" default: the audiences of
// the active system's loaded store, the friends of its namespace in the friends store, and
// friendsControllerProvider. Start-up passes it to the root container.
[[nodiscard]] state::Override spaceSharingOverride();

}  // namespace tambrel::sharing

#pragma once

// Who may see and enter a space of the user's own system: the draft the access sheet edits, the
// sections it shows for each visibility, the write of the space node, and what the sheet reads
// of the system's sharing (privacy audiences, active friends, republishing).

#include <qcoro/qcorotask.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/state/state_container.h"
#include "journal/journal_records.h"
#include "systems/sync_notifier.h"

namespace tambrel::journal {

// A space that is not the user's to change: a friend's space, a system that is not edited here,
// or a node that is gone.
class SpaceAccessRefused : public Error {
    TAMBREL_ERROR_CLASS(SpaceAccessRefused)
public:
    SpaceAccessRefused() : Error("Only the space owner can change entry permissions.") {}
};

// A republish of what the system shares that did not go through. Its reason is the sentence a
// person reads after "Saved permissions may still need to reach friends: "; the technical
// detail was logged where the failure happened.
class SpaceSharingFailed : public Error {
    TAMBREL_ERROR_CLASS(SpaceSharingFailed)
public:
    using Error::Error;
};

// What the access sheet edits, set up from the space. Id lists keep their order; an id is
// added at the end and never twice.
struct SpaceAccessDraft {
    SpaceVisibility visibility = SpaceVisibility::Local;
    std::vector<std::string> bucketIds;
    std::vector<std::string> invitedFriendIds;
    std::vector<std::string> approvedFriendIds;
    std::map<std::string, int64_t> knockRequests;

    [[nodiscard]] static SpaceAccessDraft fromSpace(const Space& space);
    void toggleBucket(const std::string& id);
    void toggleInvite(const std::string& id);
    // Approves the friend (into the approved ids) and takes its knock away.
    void approveKnock(const std::string& friendId);
    void dismissKnock(const std::string& friendId);
    void removeApproval(const std::string& friendId);
    bool operator==(const SpaceAccessDraft&) const = default;
};

// The sections the sheet shows under the visibility radios. Hidden sections keep their values.
struct SpaceAccessSections {
    bool buckets = false;   // "Visible to these privacy buckets"
    bool invites = false;   // "Invited friends can enter directly"
    bool knocks = false;    // "Knocks"
    bool approved = false;  // "Approved entry"
    bool operator==(const SpaceAccessSections&) const = default;
};
[[nodiscard]] SpaceAccessSections accessSectionsFor(const SpaceAccessDraft& draft);

// The properties of the space node after the save: a copy with "visibility" (its name),
// "sharedWithFriends" (true unless local), "privacyBucketIds", "invitedFriendIds",
// "approvedFriendIds" (lists) and "knockRequests" (an object) set.
[[nodiscard]] Json spaceAccessProperties(const Json& properties, const SpaceAccessDraft& draft);

// Writes the draft into the space node of the scope's system and saves the store; not an undo
// step. SpaceAccessRefused, with nothing written, unless the system is editable here
// (`editable`), the node is a live space and it has no "ownerFriendId". Save failures pass on.
[[nodiscard]] QCoro::Task<void> saveSpaceAccess(systems::SyncScope scope, bool editable,
                                                std::string spaceId, SpaceAccessDraft draft);

// Whether a space is one the user may open the access sheet for: its system is editable here
// and it is not a friend's space.
[[nodiscard]] inline bool spaceAccessOffered(bool systemEditable, const Space& space) {
    return systemEditable && !space.ownerFriendId.has_value();
}

// ---- What the sheet reads of the system's sharing ----------------------------------------------

struct SharingAudience {
    std::string id;
    std::string name;
    bool operator==(const SharingAudience&) const = default;
};

struct SharingFriend {
    std::string id;
    std::string label;
    bool operator==(const SharingFriend&) const = default;
};

// The privacy audiences and active friends of the viewed system and the republish of what it
// shares. Start-up installs the sharing room's through spaceSharingProvider; the default, for a
// process that installs none, is not available: no audiences, no friends, and a republish that
// does nothing.
class SpaceSharing {
public:
    virtual ~SpaceSharing() = default;
    // False while friends and privacy buckets cannot be reached at all on this device.
    [[nodiscard]] virtual bool available() const { return false; }
    [[nodiscard]] virtual std::vector<SharingAudience> privacyAudiences() const { return {}; }
    // The friends in the active state, in their order.
    [[nodiscard]] virtual std::vector<SharingFriend> activeFriends() const { return {}; }
    // Republishes what the system shares with friends. A failure the sheet shows is a
    // SpaceSharingFailed.
    [[nodiscard]] virtual QCoro::Task<void> republish();
};

extern const state::Provider<std::shared_ptr<SpaceSharing>> spaceSharingProvider;

}  // namespace tambrel::journal

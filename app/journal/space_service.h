#pragma once

// Writing spaces, their messages and polls. One service per sync notifier, built by the
// container's factory of spaceServiceSlot.

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/state/state_container.h"
#include "fronts/front_service.h"
#include "graph/provenance_atoms.h"
#include "journal/journal_records.h"
#include "systems/sync_notifier.h"

namespace tambrel {
class Clock;
}

namespace tambrel::graph {
class InMemoryGraphStore;
}

namespace tambrel::journal {

// A reply whose target is itself a reply: replies are one level deep. reason() is the sentence
// to show; toText() is "ReplyDepthExceeded: " + it.
class ReplyDepthExceeded : public Error {
    TAMBREL_ERROR_CLASS(ReplyDepthExceeded)
public:
    explicit ReplyDepthExceeded(const std::string& message) : Error(message) {}
    [[nodiscard]] QString toText() const {
        return QStringLiteral("ReplyDepthExceeded: ") + reason();
    }
};

// Switches the front to the members: source, time (none: now) and event id (none: a fresh one).
using FrontSwitch = std::function<QCoro::Task<void>(
    std::vector<std::string> memberIds, graph::AtomProvenance source, std::optional<int64_t> timeMs,
    std::optional<std::string> eventId)>;

// The event id a closed fronter-picker poll switches the front with: "fe_poll_" + message id.
// Two devices that both close the poll thus write one switch, which the graph merge joins.
[[nodiscard]] std::string pollFrontEventId(std::string_view messageId);

// Each operation works on the target's store at the time of the call and runs as one undoable
// step that ends with a save of the store.
//
// Requires: target and clock outlive the service and every task it returns. UI thread only.
class SpaceService {
public:
    SpaceService(fronts::FrontTarget& target, const Clock& clock, FrontSwitch frontSwitch)
        : m_target(&target), m_clock(&clock), m_frontSwitch(std::move(frontSwitch)) {}

    // A chat space "spc_" + now ms with the title, as the step "create space". StateError "No
    // active graph store, cannot create space." without a store.
    [[nodiscard]] QCoro::Task<std::string> createSpace(std::string title);
    // Deletes the space with every message it reaches, as the step "delete space". Does nothing
    // without a store or when the id names no live space.
    [[nodiscard]] QCoro::Task<void> deleteSpace(std::string spaceId);

    // Posts "smsg_" + space id + "_" + now ms with a text body, its hasMessage, authoredBy and
    // replyTo edges, and touches the space, as the step "post message". Refused before anything
    // is written: StateError "No active graph store, cannot post message." without a store;
    // ArgumentError "Space <id> not found." for a space that is not live; ArgumentError "Reply
    // target <id> not found." for a target that is not a live message; ReplyDepthExceeded for a
    // target that is itself a reply.
    [[nodiscard]] QCoro::Task<std::string> postSpaceMessage(
        std::vector<std::string> attachments, std::optional<std::string> authorMemberId,
        std::string markdown, std::optional<std::string> replyToId, std::string spaceId);
    // Tombstones every edge at the message, deletes it and takes it out of its space's pinned
    // list, as the step "delete message". Nothing for an id that is not a live message.
    [[nodiscard]] QCoro::Task<void> deleteSpaceMessage(std::string messageId);
    // Flips the message's "pinned" and keeps the space's "pinnedMessageIds" in step, as the step
    // "toggle pin". Nothing unless the message and its space are live.
    [[nodiscard]] QCoro::Task<void> toggleMessagePin(std::string messageId);

    // Posts a poll message (no authoredBy edge, no reply, no attachments) as the step "post
    // poll". Refused like postSpaceMessage, with "No active graph store, cannot post poll.".
    [[nodiscard]] QCoro::Task<std::string> postPoll(std::optional<std::string> authorMemberId,
                                                    Poll poll, std::string spaceId);
    // Records the voter's vote for the option as the step "vote": in a single-choice poll the
    // voter's other votes go. A vote already there, a closed poll or a message that is not a poll
    // changes and saves nothing.
    [[nodiscard]] QCoro::Task<void> voteInPoll(std::string messageId, std::string optionId,
                                               std::string voterMemberId);
    // Marks the poll closed as the step "close poll"; a fronter-picker poll with winners then
    // switches the front to the winners' members that are live members of this system (the
    // first one only unless multi-select) with the event id pollFrontEventId. Nothing for a
    // closed poll or a message that is not a poll. A poll body that is not readable throws.
    [[nodiscard]] QCoro::Task<void> closePoll(std::string messageId);
    // Closes every open poll of the space whose closing time has come, each its own step.
    [[nodiscard]] QCoro::Task<void> closeExpiredPolls(std::string spaceId);

private:
    [[nodiscard]] int64_t nowMs() const;
    // A message id no record of the store holds, tombstones included, and none this service
    // handed out before (posts whose steps have not run yet).
    [[nodiscard]] std::string newMessageId(const graph::InMemoryGraphStore& store,
                                           const std::string& spaceId, int64_t atMs);
    fronts::FrontTarget* m_target;
    const Clock* m_clock;
    FrontSwitch m_frontSwitch;
    int64_t m_lastMessageStamp = 0;
};

// The members a closed poll puts in front, in option order: the memberRef of each winning option
// (most votes, at least one) for which `isMember` holds; only the first unless multi-select.
// Empty for a poll that is not a fronter picker.
[[nodiscard]] std::vector<std::string> pollWinnerMembers(
    const Poll& poll, const std::map<std::string, int>& voteCounts,
    const std::function<bool(const std::string&)>& isMember);

// True when the count is the highest count and that is above 0.
[[nodiscard]] inline bool isPollWinner(int optionCount, int highestCount) {
    return highestCount > 0 && optionCount == highestCount;
}

inline const systems::NotifierServiceSlot<SpaceService> spaceServiceSlot{"spaceService"};

// The factory override: each notifier gets one SpaceService over its default scope and the
// container's clock, switching fronts through the notifier's front service.
[[nodiscard]] state::Override spaceServiceFactoryOverride();

}  // namespace tambrel::journal

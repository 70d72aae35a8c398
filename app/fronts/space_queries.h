#pragma once

// The spaces of the viewed system: one space by id and the messages of a space in time order,
// read from space and spaceMessage nodes.
//
// The records here are the minimal readers these queries need until the journal and spaces
// module provides its own (message bodies stay the stored JSON object here).

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/state/state_container.h"
#include "graph/graph_node.h"
#include "graph/in_memory_graph_store.h"
#include "graph/instant.h"
#include "systems/graph_version.h"
#include "systems/system_session.h"

namespace tambrel::fronts {

enum class SpaceKind { Chat, JournalLike };
enum class SpaceVisibility { Local, Public, Hangout, Private };

// A space read from a space node. Equal when every field is equal.
struct Space {
    std::string id;
    std::string title;
    SpaceKind kind = SpaceKind::Chat;
    graph::Instant createdAt{};
    graph::Instant updatedAt{};
    std::vector<std::string> tagIds;
    std::vector<std::string> memberIds;
    bool sharedWithFriends = false;
    SpaceVisibility visibility = SpaceVisibility::Local;
    std::vector<std::string> privacyBucketIds{"friends"};
    std::vector<std::string> invitedFriendIds;
    std::vector<std::string> approvedFriendIds;
    std::map<std::string, int64_t> knockRequests;
    std::optional<std::string> ownerFriendId;
    std::vector<std::string> participantSubspaceHexes;
    std::optional<std::string> legacyTitle;

    bool operator==(const Space&) const = default;
};

// A message of a space, with the id of the space it was reached from.
struct SpaceMessage {
    std::string id;
    std::string spaceId;
    Json body;  // the decoded body object
    graph::Instant createdAt{};
    graph::Instant updatedAt{};
    std::optional<std::string> authorMemberId;
    std::optional<std::string> replyToId;
    std::vector<std::string> attachments;
    bool pinned = false;

    bool operator==(const SpaceMessage&) const = default;
};

// Ids joined by "||": a missing or empty text is no id; otherwise split at every "||" with no
// cleaning (a trailing separator gives an empty last id).
[[nodiscard]] std::vector<std::string> splitIdList(std::string_view text);

// The readers are typed: a property of another type than the record states throws
// GraphTypeError, a time beyond ±8,640,000,000,000,000 ms ArgumentError, and a message body
// that is not the text of a JSON object FormatError.
[[nodiscard]] Space parseSpace(const graph::GraphNode& node);
[[nodiscard]] SpaceMessage parseSpaceMessage(const graph::GraphNode& node,
                                             std::string_view spaceId);

// The live space node of that id, read; none when missing or of another kind.
[[nodiscard]] std::optional<Space> spaceById(const graph::InMemoryGraphStore& store,
                                             std::string_view id);
// The messages reached by the space's live hasMessage edges (targets that exist and are message
// nodes), oldest first; equal times keep edge order.
[[nodiscard]] std::vector<SpaceMessage> spaceMessages(const graph::InMemoryGraphStore& store,
                                                      std::string_view spaceId);

// ---- Providers ------------------------------------------------------------------------------

QCoro::Task<std::optional<Space>> buildSpaceById(state::Ref ref, std::string id);
QCoro::Task<std::vector<SpaceMessage>> buildSpaceMessages(state::Ref ref, std::string id);

extern const state::AsyncProviderFamily<std::optional<Space>, std::string> spaceByIdProvider;

extern const state::AsyncProviderFamily<std::vector<SpaceMessage>, std::string>
    spaceMessagesProvider;

}  // namespace tambrel::fronts

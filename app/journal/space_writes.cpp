/*
 * Builds the edge ids and node properties for space messages and applies them to a store handed in
 * by the caller. writeMessage and deleteSpaceWithMessages change that store, while
 * touchSpaceAfterPost returns properties that the caller has to write back.
 */
#include "journal/space_writes.h"

#include <algorithm>

#include "graph/property_readers.h"

namespace tambrel::journal {

using graph::EdgeType;
using graph::NodeType;

// The id depends on its arguments alone, so the same pair names the same edge each time. The other
// id functions below work alike.
std::string hasMessageEdgeId(std::string_view spaceId, std::string_view messageId) {
    return "edge_hasmsg_" + std::string(spaceId) + "_" + std::string(messageId);
}

std::string authoredByEdgeId(std::string_view messageId, std::string_view memberId) {
    return "edge_authored_" + std::string(messageId) + "_" + std::string(memberId);
}

std::string replyToEdgeId(std::string_view messageId, std::string_view targetId) {
    return "edge_reply_" + std::string(messageId) + "_" + std::string(targetId);
}

std::string voteEdgeId(std::string_view messageId, std::string_view voterId,
                       std::string_view optionId) {
    return "edge_vote_" + std::string(messageId) + "_" + std::string(voterId) + "_" +
           std::string(optionId);
}

void writeMessage(graph::InMemoryGraphStore& store, const NewMessage& message, int64_t seq) {
    Json props = Json::object();
    props["spaceId"] = message.spaceId;
    props["body"] = message.body.toStoredText();
    props["createdAt"] = message.atMs;
    props["updatedAt"] = message.atMs;
    // Without an author or a reply target the key is left out, not stored as null, so readers can
    // test for its presence.
    if (message.authorMemberId) props["authorMemberId"] = *message.authorMemberId;
    if (message.replyToId) props["replyToId"] = *message.replyToId;
    props["attachments"] = joinIdList(message.attachments);
    props["pinned"] = false;
    store.upsertNode(graph::GraphNode(message.id, NodeType::SpaceMessage, std::move(props)));
    store.upsertEdge(graph::GraphEdge(hasMessageEdgeId(message.spaceId, message.id),
                                      message.spaceId, message.id, EdgeType::HasMessage,
                                      Json{{"seq", seq}}));
}

void deleteSpaceWithMessages(graph::InMemoryGraphStore& store, std::string_view spaceId) {
    // Messages go first: they are found through the space's live edges, which deleting the space
    // node would tombstone.
    for (const graph::GraphEdge& edge :
         graph::listEdgesFrom(store, spaceId, EdgeType::HasMessage)) {
        store.deleteNode(edge.to);
    }
    store.deleteNode(spaceId);
}

Json touchSpaceAfterPost(const graph::GraphNode& space, int64_t atMs,
                         const std::optional<std::string>& authorId) {
    Json props = space.properties.json();
    props["updatedAt"] = atMs;
    if (authorId) {
        std::vector<std::string> members;
        for (std::string& id :
             splitIdList(graph::readOptionalText(props, "memberIds").value_or(""))) {
            if (!id.empty() && std::find(members.begin(), members.end(), id) == members.end()) {
                members.push_back(std::move(id));
            }
        }
        // The cleaned list is stored only when the author is new. With "ann||ann", a post by cy
        // gives "ann||cy", while a post by ann leaves the text as it was.
        if (std::find(members.begin(), members.end(), *authorId) == members.end()) {
            members.push_back(*authorId);
            props["memberIds"] = joinIdList(members);
        }
    }
    return props;
}

}  // namespace tambrel::journal

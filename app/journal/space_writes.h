#pragma once

// The graph writes the journal and space services share: the message node of a post, the edge
// ids, and the removal of a space with its messages.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/in_memory_graph_store.h"
#include "journal/journal_records.h"

namespace tambrel::journal {

// "edge_hasmsg_" + space id + "_" + message id; "edge_authored_" + message id + "_" + member id;
// "edge_reply_" + message id + "_" + target id; "edge_vote_" + message + "_" + voter + "_" +
// option.
[[nodiscard]] std::string hasMessageEdgeId(std::string_view spaceId, std::string_view messageId);
[[nodiscard]] std::string authoredByEdgeId(std::string_view messageId, std::string_view memberId);
[[nodiscard]] std::string replyToEdgeId(std::string_view messageId, std::string_view targetId);
[[nodiscard]] std::string voteEdgeId(std::string_view messageId, std::string_view voterId,
                                     std::string_view optionId);

// What a new message node holds.
struct NewMessage {
    std::string id;
    std::string spaceId;
    MessageBody body;
    int64_t atMs = 0;
    std::optional<std::string> authorMemberId;
    std::optional<std::string> replyToId;
    std::vector<std::string> attachments;
};

// Writes the message node (spaceId, body, createdAt, updatedAt, the optional author and reply
// target, attachments, pinned false, in that order) and its hasMessage edge with {"seq": seq}.
void writeMessage(graph::InMemoryGraphStore& store, const NewMessage& message, int64_t seq);

// Deletes every node at the end of a live hasMessage edge from the space, then the space node;
// each deletion tombstones the edges at that node as well.
void deleteSpaceWithMessages(graph::InMemoryGraphStore& store, std::string_view spaceId);

// The space's properties after a post at `atMs`: "updatedAt" set, and the author appended to
// "memberIds" (split at "||", empty parts dropped, repeats merged) when it was not there yet.
[[nodiscard]] Json touchSpaceAfterPost(const graph::GraphNode& space, int64_t atMs,
                                       const std::optional<std::string>& authorId);

}  // namespace tambrel::journal

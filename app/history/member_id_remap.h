#pragma once

// Rewriting references to members that a merge removed: every function takes an id map from a
// removed member id to the id of the member that replaces it. Whatever answers "none" (an empty
// optional) found nothing to change, so the caller writes nothing: a pass over a whole store
// then touches only the records that named a removed member. An empty map changes nothing.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "graph/graph_node.h"

namespace tambrel::graph {
class InMemoryGraphStore;
}

namespace tambrel::history {

// Removed member id -> surviving member id.
using MemberIdMap = std::map<std::string, std::string>;

// The in-app member links the rewrite recognises, as a regular expression (case-sensitive,
// single-line): group 1 is the link up to and including "/members/", group 2 the member id.
inline constexpr std::string_view memberLinkPattern =
    R"((tambrel://[^/\s()<>\[\]]*/members/)([A-Za-z0-9_-]+))";

// The node with every member reference it holds rewritten: the kind's own id fields (front
// members, custom-front members, switch-atom payloads, headspace tiles, mentions, content fields)
// and then in-app member links in any value. None when nothing changed.
[[nodiscard]] std::optional<graph::GraphNode> remapMemberRefs(const graph::GraphNode& node,
                                                              const MemberIdMap& idMap);

// The node with the member ids in its content fields rewritten: a message's author and poll
// options, a field atom's value for the fields "memberIds", "authorMemberId" and "body", and the
// "||"-joined "memberIds" of journal entries and spaces. Only text properties are read. None when
// nothing changed.
[[nodiscard]] std::optional<graph::GraphNode> remapMemberRefsInContent(const graph::GraphNode& node,
                                                                       const MemberIdMap& idMap);

// The value with every in-app member link (memberLinkPattern) to a removed member pointing at
// its survivor, in a text or at any depth of maps and lists. None when no link was rewritten.
[[nodiscard]] std::optional<Json> remapMemberLinks(const Json& value, const MemberIdMap& idMap);

// A "||"-joined id list with each removed id replaced. None when no id was replaced or the text
// is empty.
[[nodiscard]] std::optional<std::string> remapJoinedIds(std::string_view text,
                                                        const MemberIdMap& idMap);

// A "||"-joined id list with only the first occurrence of each id kept. None when no id repeats
// or the text is empty.
[[nodiscard]] std::optional<std::string> dedupeJoinedIds(std::string_view text);

// The texts of a list (other items are dropped) with each removed id replaced, each resulting id
// kept once, at its first place. A value that is not a list gives the empty list.
[[nodiscard]] std::vector<std::string> remapIdList(const Json& list, const MemberIdMap& idMap);

// True when some text of the list is a removed id.
[[nodiscard]] bool anyIdRemapped(const Json& list, const MemberIdMap& idMap);

// A message body (JSON text) with its poll options' "memberRef" rewritten. None when the body
// holds no "memberRef", is not a JSON map with a "poll" map holding an "options" list, or
// nothing changed.
[[nodiscard]] std::optional<std::string> remapPollMemberRefs(std::string_view body,
                                                             const MemberIdMap& idMap);

// Gives every live edge at a removed member a copy at the survivor (type, ends mapped, the id
// with the old ends replaced or "_merged" appended, user fields only), in edge id order, unless
// its ends would meet, an edge of that type between those ends exists already or was made
// before, or it would give a node a second primary tag. Old edges stay as they are: deleting
// the removed members takes them.
void rewireEdges(graph::InMemoryGraphStore& store, const MemberIdMap& idMap);

}  // namespace tambrel::history

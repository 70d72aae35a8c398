/*
 * Reads space and message nodes into typed records and offers them to the app through two provider
 * families. The parse functions take each property through the typed graph readers and fill in
 * defaults for absent ones. The query functions find the nodes in a store, check their type and
 * pass them to the parsers. The build functions run those queries on the viewed store and give an
 * empty result when there is none. Nothing here changes the store or keeps state between calls.
 */
#include "fronts/space_queries.h"

#include <algorithm>

#include "core/errors.h"
#include "core/json.h"
#include "graph/json_value.h"
#include "graph/property_readers.h"

namespace tambrel::fronts {

using graph::GraphNode;
using graph::Instant;

namespace {

// Inclusive on both sides: exactly this many milliseconds before or after the epoch is still read,
// and one more is refused.
inline constexpr int64_t kMaxTimeMs = 8'640'000'000'000'000;

// An absent time comes back as none rather than as the epoch, so that each caller can choose its
// own fallback.
std::optional<Instant> readTime(const Json& p, std::string_view key) {
    const auto ms = graph::readOptionalInt(p, key);
    if (!ms) return std::nullopt;
    // Checked before the conversion, so instantFromEpochMs gets only values in range. Two
    // comparisons avoid negating the value, which overflows for the smallest 64-bit integer.
    if (*ms > kMaxTimeMs || *ms < -kMaxTimeMs) {
        throw ArgumentError("millisecondsSinceEpoch out of range: " + std::to_string(*ms));
    }
    return graph::instantFromEpochMs(*ms);
}

std::vector<std::string> readIdList(const Json& p, std::string_view key) {
    const auto text = graph::readOptionalText(p, key);
    return text ? splitIdList(*text) : std::vector<std::string>{};
}

// Missing and null both give none, while a stored empty array gives an empty list; parseSpace
// relies on that difference for privacyBucketIds. One item that is not text refuses the whole
// list.
std::optional<std::vector<std::string>> readTextList(const Json& p, std::string_view key) {
    const Json* v = graph::findKey(p, key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    if (!v->is_array()) graph::throwWrongType(key, *v, "list");
    std::vector<std::string> out;
    for (const Json& item : *v) {
        if (!item.is_string()) graph::throwWrongType(key, item, "text");
        out.push_back(item.get<std::string>());
    }
    return out;
}

// Names match exactly, including case. An unknown name gives none instead of an error, which lets
// parseSpace fall back to the sharing flag.
std::optional<SpaceVisibility> visibilityNamed(std::string_view name) {
    if (name == "local") return SpaceVisibility::Local;
    if (name == "public") return SpaceVisibility::Public;
    if (name == "hangout") return SpaceVisibility::Hangout;
    if (name == "private") return SpaceVisibility::Private;
    return std::nullopt;
}

}  // namespace

std::vector<std::string> splitIdList(std::string_view text) {
    std::vector<std::string> out;
    // Without this return the loop would find no separator and add one empty id.
    if (text.empty()) return out;
    size_t from = 0;
    while (true) {
        const size_t at = text.find("||", from);
        if (at == std::string_view::npos) {
            out.emplace_back(text.substr(from));
            return out;
        }
        out.emplace_back(text.substr(from, at - from));
        // Steps over both bars. For "a||" this makes 3, the length of the text, where find gives
        // npos and substr gives an empty last id instead of throwing. For "a|||b" the ids are "a"
        // and "|b".
        from = at + 2;
    }
}

Space parseSpace(const GraphNode& node) {
    const Json& p = node.properties.json();
    Space s;
    s.id = node.id;
    s.title = graph::readOptionalText(p, "title").value_or("");
    // Any text other than "journalLike", or none at all, makes a chat.
    s.kind = graph::readOptionalText(p, "kind") == std::optional<std::string>("journalLike")
                 ? SpaceKind::JournalLike
                 : SpaceKind::Chat;
    s.createdAt = readTime(p, "createdAt").value_or(Instant{});
    // Must follow the read of createdAt, which stands in when no update time is stored.
    s.updatedAt = readTime(p, "updatedAt").value_or(s.createdAt);
    s.tagIds = readIdList(p, "tagIds");
    s.memberIds = readIdList(p, "memberIds");
    s.sharedWithFriends = graph::readOptionalBool(p, "sharedWithFriends").value_or(false);
    const auto visibility = graph::readOptionalText(p, "visibility");
    const auto named = visibility ? visibilityNamed(*visibility) : std::nullopt;
    const Json* shared = graph::findKey(p, "sharedWithFriends");
    const bool sharedExactlyTrue = shared != nullptr && shared->is_boolean() && shared->get<bool>();
    // A recognised name wins over the flag: "private" with sharing on stays Private. With an
    // unknown name such as "secret", sharing on gives Public and sharing off gives Local.
    s.visibility =
        named.value_or(sharedExactlyTrue ? SpaceVisibility::Public : SpaceVisibility::Local);
    // Assigned only when a list is stored, so a missing one keeps the record's default of
    // "friends", while a stored empty list clears it.
    if (auto buckets = readTextList(p, "privacyBucketIds"))
        s.privacyBucketIds = std::move(*buckets);
    s.invitedFriendIds = readTextList(p, "invitedFriendIds").value_or(std::vector<std::string>{});
    s.approvedFriendIds = readTextList(p, "approvedFriendIds").value_or(std::vector<std::string>{});
    if (const Json* knocks = graph::findKey(p, "knockRequests"); knocks && !knocks->is_null()) {
        if (!knocks->is_object()) graph::throwWrongType("knockRequests", *knocks, "map");
        // Keys are friend ids. A single value that is not an integer refuses the whole space, and
        // the error names knockRequests rather than the friend.
        for (const auto& [friendId, at] : knocks->items()) {
            if (!graph::isInteger(at)) graph::throwWrongType("knockRequests", at, "integer");
            s.knockRequests.emplace(friendId, at.get<int64_t>());
        }
    }
    s.ownerFriendId = graph::readOptionalText(p, "ownerFriendId");
    s.participantSubspaceHexes =
        readTextList(p, "participantSubspaceHexes").value_or(std::vector<std::string>{});
    s.legacyTitle = graph::readOptionalText(p, "legacyTitle");
    return s;
}

// The space id is the caller's; a spaceId property on the node is not read.
SpaceMessage parseSpaceMessage(const GraphNode& node, std::string_view spaceId) {
    const Json& p = node.properties.json();
    SpaceMessage m;
    m.id = node.id;
    m.spaceId = std::string(spaceId);
    if (const auto body = graph::readOptionalText(p, "body")) {
        Json decoded;
        try {
            decoded = parseJson(*body);
        } catch (const FormatError&) {
            decoded = Json();  // refused below, like any other body that is not a map
        }
        // Text that does not parse and valid JSON of another shape, such as [1], both end here
        // with the same error.
        if (!decoded.is_object()) {
            throw FormatError(QStringLiteral("message body is not a JSON object"));
        }
        m.body = std::move(decoded);
    } else {
        // Each inner pair starts with a string, so the braces build an object with two keys, not
        // an array.
        m.body = Json{{"kind", "text"}, {"markdown", ""}};
    }
    m.createdAt = readTime(p, "createdAt").value_or(Instant{});
    m.updatedAt = readTime(p, "updatedAt").value_or(m.createdAt);
    m.authorMemberId = graph::readOptionalText(p, "authorMemberId");
    m.replyToId = graph::readOptionalText(p, "replyToId");
    m.attachments = readIdList(p, "attachments");
    m.pinned = graph::readOptionalBool(p, "pinned").value_or(false);
    return m;
}

std::optional<Space> spaceById(const graph::InMemoryGraphStore& store, std::string_view id) {
    const auto node = store.nodeById(id);
    if (!node || node->type != graph::NodeType::Space) return std::nullopt;
    return parseSpace(*node);
}

// A message that cannot be parsed is not skipped: its exception leaves this function and no list
// is returned.
std::vector<SpaceMessage> spaceMessages(const graph::InMemoryGraphStore& store,
                                        std::string_view spaceId) {
    std::vector<SpaceMessage> out;
    for (const graph::GraphEdge& edge :
         graph::listEdgesFrom(store, spaceId, graph::EdgeType::HasMessage)) {
        const auto node = store.nodeById(edge.to);
        if (!node || node->type != graph::NodeType::SpaceMessage) continue;
        out.push_back(parseSpaceMessage(*node, spaceId));
    }
    // Stability matters for messages without createdAt: they share the default instant and would
    // otherwise change places freely.
    std::stable_sort(out.begin(), out.end(), [](const SpaceMessage& a, const SpaceMessage& b) {
        return a.createdAt < b.createdAt;
    });
    return out;
}

// The id is taken by value because a coroutine keeps its own copy of such a parameter, while a
// reference could outlive the caller's string.
QCoro::Task<std::optional<Space>> buildSpaceById(state::Ref ref, std::string id) {
    // The value is not used; watching it has the result built again when the version changes, even
    // if the store handle stays the same.
    ref.watch(systems::graphVersionProvider);
    const systems::StoreRef store = ref.watch(systems::viewStoreProvider);
    if (!store) co_return std::optional<Space>{};
    co_return spaceById(*store, id);
}

QCoro::Task<std::vector<SpaceMessage>> buildSpaceMessages(state::Ref ref, std::string id) {
    ref.watch(systems::graphVersionProvider);
    const systems::StoreRef store = ref.watch(systems::viewStoreProvider);
    if (!store) co_return std::vector<SpaceMessage>{};
    co_return spaceMessages(*store, id);
}

const state::AsyncProviderFamily<std::optional<Space>, std::string> spaceByIdProvider{
    "spaceByIdProvider",
    buildSpaceById,
    {.dependencies = state::dependsOn({&systems::viewStoreProvider})}};

const state::AsyncProviderFamily<std::vector<SpaceMessage>, std::string> spaceMessagesProvider{
    "spaceMessagesProvider",
    buildSpaceMessages,
    {.dependencies = state::dependsOn({&systems::viewStoreProvider})}};

}  // namespace tambrel::fronts

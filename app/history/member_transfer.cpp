/*
 * Copies a member node from one in-memory graph store into another as a fresh record. References
 * are translated by comparing trimmed, lower-cased text rather than node ids: mentions go by name
 * and pronouns, tags by label. The synchronous part checks the source, builds the new properties,
 * writes the node and then adds its edges and front history. The coroutine around it obtains both
 * stores, runs that part inside an undo step and saves the target; the source store is only read.
 */
#include "history/member_transfer.h"

#include <QtCore/QString>
#include <vector>

#include "core/errors.h"
#include "graph/card_ref.h"
#include "graph/json_value.h"
#include "graph/member_copy.h"
#include "history/undo_recording.h"
#include "systems/system_registry_entry.h"

namespace tambrel::history {

namespace {

using graph::EdgeType;
using graph::GraphEdge;
using graph::GraphNode;
using graph::InMemoryGraphStore;
using graph::NodeType;
using systems::StoreRef;

// Whether the copy can start: a live member node (a template, when asked for one).
bool copyable(const InMemoryGraphStore& source, const std::string& memberId, bool asTemplate) {
    const auto member = source.nodeById(memberId);
    if (!member || member->type != NodeType::Member) return false;
    if (!asTemplate) return true;
    const Json& properties = member->properties.json();
    // The flag has to be a JSON boolean: a missing "isTemplate", or the text "true", counts as no
    // template.
    const auto it = properties.find("isTemplate");
    return it != properties.end() && it->is_boolean() && it->get<bool>();
}

// Names and labels are matched trimmed and lower-cased (Unicode case folding of Qt).
std::string folded(std::string_view text) {
    // The length is passed along because a string_view need not end in a null character. " Bo "
    // becomes "bo".
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
        .trimmed()
        .toLower()
        .toStdString();
}

// A missing key and a blank text both give the empty string, so a member without pronouns matches
// one whose pronouns are "".
std::string foldedText(const Json& properties, std::string_view key) {
    const auto text = graph::textAt(properties, key);
    return text ? folded(*text) : std::string();
}

// The target's live member with the same name and pronouns as the source's member `id`.
std::optional<std::string> matchingMember(const InMemoryGraphStore& source,
                                          const InMemoryGraphStore& target, const std::string& id) {
    const auto member = source.nodeById(id);
    if (!member || member->type != NodeType::Member) return std::nullopt;
    const std::string name = foldedText(member->properties.json(), "name");
    const std::string pronouns = foldedText(member->properties.json(), "pronouns");
    // The first candidate in the store's order wins when several members share both name and
    // pronouns.
    for (const auto& candidate : target.nodesOfType(NodeType::Member)) {
        if (foldedText(candidate.properties.json(), "name") == name &&
            foldedText(candidate.properties.json(), "pronouns") == pronouns) {
            return candidate.id;
        }
    }
    return std::nullopt;
}

// Mentions of members of the source system point at the target's member of the same name and
// pronouns; other texts stay; anything but text is dropped. None when nothing is left.
std::optional<Json> repointMentions(const Json& mentions, const InMemoryGraphStore& source,
                                    const InMemoryGraphStore& target) {
    const std::optional<std::string> sourceIdentity = graph::systemIdentityOf(source);
    Json kept = Json::array();
    for (const auto& element : mentions) {
        if (!element.is_string()) continue;
        const std::string text = element.get<std::string>();
        const auto link = graph::parseCardLink(text);
        // A link belongs to the source system when it names no system or names the source's own
        // identity. If that identity is unknown, only links without a system qualify; a link to
        // any other system keeps its text.
        if (link && link->kind == graph::CardKind::Member &&
            (link->system.empty() || (sourceIdentity && link->system == *sourceIdentity))) {
            if (auto match = matchingMember(source, target, link->id)) {
                kept.push_back(graph::CardRef{"", graph::CardKind::Member, *match}.toUri());
                continue;
            }
        }
        kept.push_back(text);
    }
    if (kept.empty()) return std::nullopt;
    return kept;
}

// The target's tag whose lower-cased label equals that of the source's tag `tagId`.
std::optional<std::string> matchingTag(const InMemoryGraphStore& source,
                                       const InMemoryGraphStore& target, const std::string& tagId) {
    const auto tag = source.nodeById(tagId);
    if (!tag) return std::nullopt;
    const std::string label = foldedText(tag->properties.json(), "label");
    for (const auto& candidate : target.nodesOfType(NodeType::Tag)) {
        if (foldedText(candidate.properties.json(), "label") == label) return candidate.id;
    }
    return std::nullopt;
}

// Bookkeeping of the source system's sync and conflict review: the copy starts with none, so no
// incoming value, turned-down value or pending write-back of the source follows it.
constexpr std::string_view kDroppedOnCopy[] = {"pkUuid",
                                               "pkTruncated",
                                               "pkFieldConflicts",
                                               "fieldConflicts",
                                               "dismissedConflicts",
                                               "localEdits",
                                               "pending_writeback",
                                               "last_synced_at_millis",
                                               "origin_system_id"};
// Erased only when copying as a template; an ordinary copy keeps these ids.
constexpr std::string_view kDroppedFromTemplateCopy[] = {"tqAlterId", "tqAlterIds"};

}  // namespace

// Every check that can refuse the copy runs before the first write, so a none result leaves the
// target untouched. After that the node is written first and the edges and fronts follow, all
// using the new id. A tag without a counterpart is skipped and does not fail the copy.
std::optional<std::string> copyMemberInto(const MemberService& service,
                                          const InMemoryGraphStore& source,
                                          InMemoryGraphStore& target, const std::string& memberId,
                                          bool asTemplate) {
    if (!copyable(source, memberId, asTemplate)) return std::nullopt;
    const auto member = source.nodeById(memberId);
    const Json& original = member->properties.json();
    const auto& calls = service.callbacks();

    // A new record: the source's stamps and bookkeeping (every "__" key) stay with the source.
    Json properties = Json::object();
    for (auto it = original.begin(); it != original.end(); ++it) {
        // Both tests must pass: a key such as "__origin" is left behind by its prefix, while
        // "desc" comes along.
        if (graph::isUserField(it.key()) && !std::string_view(it.key()).starts_with("__")) {
            properties[it.key()] = it.value();
        }
    }
    const std::string newId = calls.newMemberId();
    // These assignments come after the loop so that they overwrite the values just copied from the
    // source; an archived member therefore arrives unarchived.
    properties["tambrelId"] = calls.newUuidV4();
    properties["archived"] = false;
    properties["localAvatarPath"] = "";
    properties["pkId"] = "";
    // These keys are removed altogether, unlike "pkId" above, which stays present with an empty
    // value.
    for (std::string_view key : kDroppedOnCopy) graph::eraseKey(properties, key);
    if (asTemplate) {
        properties["isTemplate"] = false;
        for (std::string_view key : kDroppedFromTemplateCopy) graph::eraseKey(properties, key);
    }
    // The key survives only with a non-empty array. A value that is no array, or a list such as
    // [5] from which nothing is kept, removes "mentions" instead of leaving an empty list.
    if (const auto it = properties.find("mentions"); it != properties.end()) {
        auto mentions = it->is_array() ? repointMentions(*it, source, target) : std::nullopt;
        if (mentions) {
            *it = std::move(*mentions);
        } else {
            graph::eraseKey(properties, "mentions");
        }
    }
    target.upsertNode(GraphNode(newId, NodeType::Member, std::move(properties)));

    // A target without a system node still receives the member, just without a HasMember edge.
    if (const auto system = systems::systemNodeOf(target)) {
        // Edge ids are derived from both ends: system node "sys" gives "edge_hm_sys_" followed by
        // the new member's id.
        target.upsertEdge(GraphEdge("edge_hm_" + system->id + "_" + newId, system->id, newId,
                                    EdgeType::HasMember));
    }
    for (const auto& edge : source.liveEdgesFrom(memberId, EdgeType::TaggedWith)) {
        // Two source tags labelled "Core" and "core " find the same target tag and so yield the
        // same edge id, which makes them one edge in the target.
        if (auto tag = matchingTag(source, target, edge.to)) {
            target.upsertEdge(
                GraphEdge("edge_tag_" + newId + "_" + *tag, newId, *tag, EdgeType::TaggedWith));
        }
    }
    for (const auto& edge : source.liveEdgesFrom(memberId, EdgeType::PrimaryTag)) {
        if (auto tag = matchingTag(source, target, edge.to)) {
            target.upsertEdge(GraphEdge("edge_primary_tag_" + newId + "_" + *tag, newId, *tag,
                                        EdgeType::PrimaryTag));
        }
    }

    // Front history is optional: it is skipped unless both callbacks are set. The id and UUID
    // callbacks above are called without such a test, so a service must provide them.
    if (!asTemplate && calls.frontSources && calls.rewriteFrontMemberIds) {
        std::vector<GraphNode> fronts;
        for (auto& node : calls.frontSources(source)) {
            // Only events that mention the copied member are taken, so the rest of the source's
            // front history stays where it is.
            if (graph::nodeReferencesMember(node, memberId)) fronts.push_back(std::move(node));
        }
        if (!fronts.empty()) {
            calls.rewriteFrontMemberIds(fronts, target, false,
                                        std::map<std::string, std::string>{{memberId, newId}});
        }
    }
    return newId;
}

// The service, id and addresses are taken by value because a coroutine can outlive its caller's
// arguments; `calls` stays valid because the frame holds the service.
QCoro::Task<std::optional<std::string>> copyMemberToSystem(std::shared_ptr<MemberService> service,
                                                           std::string memberId,
                                                           WillowAddress source,
                                                           WillowAddress target, bool asTemplate) {
    const auto& calls = service->callbacks();
    StoreRef from = calls.storeFor(source);
    auto loading = systems::storeToWrite(calls, target);
    StoreRef into = co_await std::move(loading);
    // Checked before the undo step is started, so a copy that cannot happen leaves no "copy
    // member" entry behind. copyMemberInto repeats the member check because it can also be called
    // directly.
    if (!from || !into || !copyable(*from, memberId, asTemplate)) co_return std::nullopt;
    // The captures are copies, so both stores and the service stay alive while the save is
    // awaited.
    auto operation = [service, from, into, memberId, target,
                      asTemplate]() -> QCoro::Task<std::optional<std::string>> {
        auto copied = copyMemberInto(*service, *from, *into, memberId, asTemplate);
        if (!copied) co_return std::nullopt;
        // The save is reached only after a successful copy, and only the target is saved.
        auto save = service->scope().saveStore(into, target);
        co_await std::move(save);
        co_return copied;
    };
    auto step = recordUndoStep<std::optional<std::string>>(std::move(operation), {source, target},
                                                           "copy member", service->scope().ref());
    co_return co_await std::move(step);
}

}  // namespace tambrel::history

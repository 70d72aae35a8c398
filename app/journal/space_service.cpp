/*
 * Changes spaces, messages and polls kept as nodes and edges of a graph store. An operation takes
 * the active store, checks the nodes it needs, then hands runUndoable one step coroutine holding
 * its writes and the save. Without a store, the operations that return a new id throw, while the
 * others return with nothing written. A poll is text in its message's body and votes are edges
 * from message to member, so closing one counts edges, rewrites the body and may then call the
 * injected front switch. The factory at the end ties a service to the front target it points at.
 */
#include "journal/space_service.h"

#include <algorithm>

#include "core/clock.h"
#include "fronts/sync_scope_front_target.h"
#include "graph/json_value.h"
#include "graph/property_readers.h"
#include "journal/space_writes.h"
#include "systems/clock_provider.h"

namespace tambrel::journal {

using graph::EdgeType;
using graph::GraphNode;
using graph::InMemoryGraphStore;
using graph::NodeType;
using systems::StoreRef;

namespace {

// The type check keeps an id of another kind of node from being treated as a space, message or
// member. The result is held by value, so editing its properties changes nothing in the store
// until a caller upserts a new node.
std::optional<GraphNode> liveNodeOf(const InMemoryGraphStore& store, std::string_view id,
                                    NodeType type) {
    auto node = store.nodeById(id);
    if (!node || node->type != type) return std::nullopt;
    return node;
}

std::string rawBody(const GraphNode& message) {
    return graph::readOptionalText(message.properties.json(), "body").value_or("");
}

// The poll of a message whose stored body passes the poll test; none for any other message.
// A body that passes the test but cannot be read throws the decoder's or reader's error.
std::optional<Poll> storedPoll(const GraphNode& message) {
    const std::string body = rawBody(message);
    // This test comes before the parse so that ordinary message text, which need not be JSON,
    // gives no poll instead of a parse error.
    if (!isStoredPollBody(body)) return std::nullopt;
    const Json decoded = parseJson(body);
    const Json* poll = decoded.is_object() ? graph::findKey(decoded, "poll") : nullptr;
    if (!poll || !poll->is_object()) {
        throw FormatError(QStringLiteral("poll message ") + QString::fromStdString(message.id) +
                          QStringLiteral(" holds no poll object"));
    }
    return parsePoll(*poll);
}

// A vote without a text option id gives none; both callers then skip the edge, so it neither
// counts towards a result nor gets replaced by a later vote.
std::optional<std::string> optionIdOf(const graph::GraphEdge& edge) {
    const Json* option = graph::findKey(edge.properties.json(), "optionId");
    if (!option || !option->is_string()) return std::nullopt;
    return option->get<std::string>();
}

// For operations that must return an id: with no store there is nothing truthful to return, so
// they throw. The action completes the sentence of the error.
StoreRef requireStore(fronts::FrontTarget& target, const char* action) {
    StoreRef store = target.activeStore();
    if (!store) {
        throw StateError(
            QStringLiteral("No active graph store, cannot %1.").arg(QString::fromLatin1(action)));
    }
    return store;
}

void requireSpace(const InMemoryGraphStore& store, const std::string& spaceId) {
    if (!liveNodeOf(store, spaceId, NodeType::Space)) {
        throw ArgumentError("Space " + spaceId + " not found.");
    }
}

}  // namespace

std::string pollFrontEventId(std::string_view messageId) {
    return "fe_poll_" + std::string(messageId);
}

// Say m1's option has 2 votes, m2's has 2 and m3's has 1. The highest count is 2, so a
// multi-select poll gives m1 and m2, and a single-choice poll gives m1, the earlier option.
std::vector<std::string> pollWinnerMembers(
    const Poll& poll, const std::map<std::string, int>& voteCounts,
    const std::function<bool(const std::string&)>& isMember) {
    std::vector<std::string> taken;
    if (poll.kind != PollKind::FronterPicker) return taken;
    // Starting at 0 covers a poll without votes: the highest count stays 0, isPollWinner then
    // refuses every option and the result is empty.
    int highest = 0;
    for (const auto& [option, count] : voteCounts) highest = std::max(highest, count);
    for (const PollOption& option : poll.options) {
        const auto it = voteCounts.find(option.id);
        const int count = it == voteCounts.end() ? 0 : it->second;
        if (!isPollWinner(count, highest)) continue;
        // Unusable options are skipped before the single-choice break below. If m1 and m2 tie and
        // m1 fails isMember, a single-choice poll still yields m2 rather than nobody.
        if (!option.memberRef || option.memberRef->empty() || !isMember(*option.memberRef))
            continue;
        // Two tied options may name the same member; the member is listed once, at the place of
        // the first of them.
        if (std::find(taken.begin(), taken.end(), *option.memberRef) != taken.end()) continue;
        taken.push_back(*option.memberRef);
        if (!poll.multiSelect) break;
    }
    return taken;
}

// Integer division drops the part below a millisecond: 1,999 microseconds give 1. Ids and stored
// times in this service all use this unit.
int64_t SpaceService::nowMs() const { return m_clock->nowMicros() / 1000; }

QCoro::Task<std::string> SpaceService::createSpace(std::string title) {
    StoreRef store = requireStore(*m_target, "create space");
    const int64_t n = nowMs();
    const std::string spaceId = "spc_" + std::to_string(n);
    // A lambda coroutine reads its captures from the lambda object, not from its own frame.
    // Keeping step as a named local of this coroutine keeps them alive while the undoable run is
    // awaited. The captures are values or pointers and leave out the service itself; the same
    // shape recurs in the operations below.
    auto step = [store, n, spaceId, title, target = m_target]() -> QCoro::Task<void> {
        Json props = Json::object();
        props["title"] = title;
        props["kind"] = std::string(nameOf(SpaceKind::Chat));
        props["createdAt"] = n;
        props["updatedAt"] = n;
        props["tagIds"] = "";
        props["memberIds"] = "";
        props["pinnedMessageIds"] = "";
        store->upsertNode(GraphNode(spaceId, NodeType::Space, std::move(props)));
        // Saving inside the step makes the save part of what runUndoable runs, so the caller's
        // await does not finish between the change in memory and its save.
        auto save = target->saveStore(store);
        co_await std::move(save);
    };
    auto undoable = m_target->runUndoable(step, "create space");
    co_await std::move(undoable);
    std::string created = spaceId;
    co_return created;
}

QCoro::Task<void> SpaceService::deleteSpace(std::string spaceId) {
    // The store is held in a local and captured by the step, so the check and the deletion work on
    // the same store even if the active one changes in between.
    StoreRef store = m_target->activeStore();
    // Only a live space: any other id would delete whatever node it names.
    if (!store || !liveNodeOf(*store, spaceId, NodeType::Space)) co_return;
    auto step = [store, spaceId, target = m_target]() -> QCoro::Task<void> {
        deleteSpaceWithMessages(*store, spaceId);
        auto save = target->saveStore(store);
        co_await std::move(save);
    };
    auto undoable = m_target->runUndoable(step, "delete space");
    co_await std::move(undoable);
}

QCoro::Task<std::string> SpaceService::postSpaceMessage(std::vector<std::string> attachments,
                                                        std::optional<std::string> authorMemberId,
                                                        std::string markdown,
                                                        std::optional<std::string> replyToId,
                                                        std::string spaceId) {
    StoreRef store = requireStore(*m_target, "post message");
    requireSpace(*store, spaceId);
    if (replyToId) {
        const auto target = liveNodeOf(*store, *replyToId, NodeType::SpaceMessage);
        if (!target) throw ArgumentError("Reply target " + *replyToId + " not found.");
        // Looking one level up is enough: a message that is a reply carries this property and is
        // refused as a target. If B replies to A, a reply to A is accepted and a reply to B
        // throws.
        if (graph::readOptionalText(target->properties.json(), "replyToId")) {
            throw ReplyDepthExceeded(
                "Replies are one level deep, cannot reply to a reply (target message " +
                *replyToId + " is itself a reply).");
        }
    }
    NewMessage message;
    message.atMs = nowMs();
    // The id is settled before the step is built, so the node, its edges and the returned value
    // all agree, and the stamp is already reserved should another post begin before this step
    // runs.
    message.id = newMessageId(*store, spaceId, message.atMs);
    message.spaceId = spaceId;
    message.body = MessageBody::ofText(std::move(markdown));
    message.authorMemberId = std::move(authorMemberId);
    message.replyToId = std::move(replyToId);
    message.attachments = std::move(attachments);
    // The message is copied into the step, which leaves the local one intact for the id returned
    // at the end.
    auto step = [store, message, target = m_target]() -> QCoro::Task<void> {
        writeMessage(*store, message, message.atMs);
        if (message.authorMemberId) {
            store->upsertEdge(
                graph::GraphEdge(authoredByEdgeId(message.id, *message.authorMemberId), message.id,
                                 *message.authorMemberId, EdgeType::AuthoredBy, Json::object()));
        }
        if (message.replyToId) {
            store->upsertEdge(graph::GraphEdge(replyToEdgeId(message.id, *message.replyToId),
                                               message.id, *message.replyToId, EdgeType::ReplyTo,
                                               Json::object()));
        }
        // The space is read again here rather than carried over from the earlier check, so that
        // the update builds on its properties as they are when the step runs. If the space is no
        // longer live by then, this update is skipped.
        if (auto space = liveNodeOf(*store, message.spaceId, NodeType::Space)) {
            store->upsertNode(
                GraphNode(space->id, NodeType::Space,
                          touchSpaceAfterPost(*space, message.atMs, message.authorMemberId)));
        }
        auto save = target->saveStore(store);
        co_await std::move(save);
    };
    auto undoable = m_target->runUndoable(step, "post message");
    co_await std::move(undoable);
    std::string posted = message.id;
    co_return posted;
}

// With a last stamp of 1000, a post at 1000 starts from 1001; if the store already holds that id,
// it gets 1002, and the next post starts from 1003 at the earliest. A clock that steps back
// therefore cannot bring back an earlier stamp. The last stamp is shared by all spaces of this
// service, so the number in an id can run ahead of the message's atMs.
std::string SpaceService::newMessageId(const InMemoryGraphStore& store, const std::string& spaceId,
                                       int64_t atMs) {
    // "smsg_<space>_<ms>" names a message by the millisecond it was posted. Two posts in one
    // millisecond, or one whose id a deleted message still holds, take the next free stamp, so
    // a post never overwrites another message or brings a deleted one back.
    int64_t stamp = std::max(atMs, m_lastMessageStamp + 1);
    std::string id = "smsg_" + spaceId + "_" + std::to_string(stamp);
    // findNode is used here instead of liveNodeOf because a deleted record must block its id too.
    while (store.findNode(id) != nullptr) {
        ++stamp;
        id = "smsg_" + spaceId + "_" + std::to_string(stamp);
    }
    // Stored after the search, so it holds the stamp really handed out, including any steps taken
    // past occupied ids.
    m_lastMessageStamp = stamp;
    return id;
}

QCoro::Task<void> SpaceService::deleteSpaceMessage(std::string messageId) {
    StoreRef store = m_target->activeStore();
    if (!store) co_return;
    const auto message = liveNodeOf(*store, messageId, NodeType::SpaceMessage);
    if (!message) co_return;
    const auto spaceId = graph::readOptionalText(message->properties.json(), "spaceId");
    auto step = [store, messageId, spaceId, target = m_target]() -> QCoro::Task<void> {
        // Both directions are needed: the author, vote and own reply edges start at the message,
        // while the space's hasMessage edge and the edges of replies to it end there.
        store->deleteEdgesWhere([&messageId](const graph::GraphEdge& e) {
            return e.from == messageId || e.to == messageId;
        });
        store->deleteNode(messageId);
        if (spaceId) {
            if (auto space = liveNodeOf(*store, *spaceId, NodeType::Space)) {
                Json props = space->properties.json();
                auto pinned =
                    splitIdList(graph::readOptionalText(props, "pinnedMessageIds").value_or(""));
                const auto before = pinned.size();
                std::erase(pinned, messageId);
                // The space is written back only if the id was in the list, so deleting an
                // unpinned message leaves the space node untouched.
                if (pinned.size() != before) {
                    props["pinnedMessageIds"] = joinIdList(pinned);
                    store->upsertNode(GraphNode(space->id, NodeType::Space, std::move(props)));
                }
            }
        }
        auto save = target->saveStore(store);
        co_await std::move(save);
    };
    auto undoable = m_target->runUndoable(step, "delete message");
    co_await std::move(undoable);
}

QCoro::Task<void> SpaceService::toggleMessagePin(std::string messageId) {
    StoreRef store = m_target->activeStore();
    if (!store) co_return;
    const auto message = liveNodeOf(*store, messageId, NodeType::SpaceMessage);
    if (!message) co_return;
    const auto spaceId = graph::readOptionalText(message->properties.json(), "spaceId");
    if (!spaceId || !liveNodeOf(*store, *spaceId, NodeType::Space)) co_return;
    auto step = [store, messageId, spaceId = *spaceId, target = m_target]() -> QCoro::Task<void> {
        // Both nodes are read again inside the step, so the flip starts from the flag as it is
        // when the step runs, not as it was at the call. If either has gone by then, nothing is
        // written or saved.
        const auto current = liveNodeOf(*store, messageId, NodeType::SpaceMessage);
        const auto space = liveNodeOf(*store, spaceId, NodeType::Space);
        if (!current || !space) co_return;
        Json m = current->properties.json();
        const bool pinned = graph::readOptionalBool(m, "pinned").value_or(false);
        Json s = space->properties.json();
        auto list = splitIdList(graph::readOptionalText(s, "pinnedMessageIds").value_or(""));
        // The message's flag decides the direction and the list follows it. Unpinning removes
        // every copy of the id; pinning appends it only if absent, so a list that already holds it
        // gets no duplicate. New pins go to the end.
        if (pinned) {
            std::erase(list, messageId);
        } else if (std::find(list.begin(), list.end(), messageId) == list.end()) {
            list.push_back(messageId);
        }
        m["pinned"] = !pinned;
        // The flag and the list sit on two nodes that must agree, so both are written in one step
        // and share a single save.
        store->upsertNode(GraphNode(messageId, NodeType::SpaceMessage, std::move(m)));
        s["pinnedMessageIds"] = joinIdList(list);
        store->upsertNode(GraphNode(spaceId, NodeType::Space, std::move(s)));
        auto save = target->saveStore(store);
        co_await std::move(save);
    };
    auto undoable = m_target->runUndoable(step, "toggle pin");
    co_await std::move(undoable);
}

QCoro::Task<std::string> SpaceService::postPoll(std::optional<std::string> authorMemberId,
                                                Poll poll, std::string spaceId) {
    StoreRef store = requireStore(*m_target, "post poll");
    requireSpace(*store, spaceId);
    NewMessage message;
    message.atMs = nowMs();
    // Polls draw from the same stamp sequence as text messages, so a poll and a text posted in one
    // millisecond to the same space still get different ids.
    message.id = newMessageId(*store, spaceId, message.atMs);
    message.spaceId = spaceId;
    message.body = MessageBody::ofPoll(std::move(poll));
    // The author is stored with the message and passed on to the space update, although no edge to
    // the member is written here.
    message.authorMemberId = std::move(authorMemberId);
    auto step = [store, message, target = m_target]() -> QCoro::Task<void> {
        writeMessage(*store, message, message.atMs);
        if (auto space = liveNodeOf(*store, message.spaceId, NodeType::Space)) {
            store->upsertNode(
                GraphNode(space->id, NodeType::Space,
                          touchSpaceAfterPost(*space, message.atMs, message.authorMemberId)));
        }
        auto save = target->saveStore(store);
        co_await std::move(save);
    };
    auto undoable = m_target->runUndoable(step, "post poll");
    co_await std::move(undoable);
    std::string posted = message.id;
    co_return posted;
}

QCoro::Task<void> SpaceService::voteInPoll(std::string messageId, std::string optionId,
                                           std::string voterMemberId) {
    StoreRef store = m_target->activeStore();
    if (!store) co_return;
    const auto message = liveNodeOf(*store, messageId, NodeType::SpaceMessage);
    if (!message) co_return;
    const auto poll = storedPoll(*message);
    // Closed polls are refused before any edge is looked at, so a late vote cannot alter the votes
    // behind a result.
    if (!poll || poll->closed) co_return;
    std::vector<std::string> earlier;
    for (const graph::GraphEdge& edge :
         graph::listEdgesFrom(*store, messageId, EdgeType::VotedBy)) {
        if (edge.to != voterMemberId) continue;
        const auto option = optionIdOf(edge);
        if (!option) continue;
        // Voting again for a chosen option changes nothing, whatever other votes merged in.
        if (*option == optionId) co_return;
        // Collects this voter's votes for other options. The ids are gathered before the step, so
        // the deletion does not change the edges while they are being listed.
        earlier.push_back(edge.id);
    }
    // In a single-choice poll, a voter who chose A and now picks B loses the edge for A and gains
    // one for B. In a multi-select poll both edges stay. Taking a vote back without choosing
    // another option is not possible here.
    const bool replace = !poll->multiSelect;
    auto step = [store, messageId, optionId, voterMemberId, earlier, replace,
                 target = m_target]() -> QCoro::Task<void> {
        if (replace) {
            for (const std::string& id : earlier) store->deleteEdge(id);
        }
        // The edge id is built from message, voter and option, so the same vote written twice
        // lands on one edge instead of counting double.
        store->upsertEdge(graph::GraphEdge(voteEdgeId(messageId, voterMemberId, optionId),
                                           messageId, voterMemberId, EdgeType::VotedBy,
                                           Json{{"optionId", optionId}}));
        auto save = target->saveStore(store);
        co_await std::move(save);
    };
    auto undoable = m_target->runUndoable(step, "vote");
    co_await std::move(undoable);
}

// Works in two stages: a step stores the closed poll, then the front is switched outside that
// step. The votes are counted before the step, so one that arrives while it is awaited does not
// change the winners. A second call finds the poll closed and returns before either stage.
QCoro::Task<void> SpaceService::closePoll(std::string messageId) {
    StoreRef store = m_target->activeStore();
    if (!store) co_return;
    const auto message = liveNodeOf(*store, messageId, NodeType::SpaceMessage);
    if (!message) co_return;
    const auto poll = storedPoll(*message);
    if (!poll || poll->closed) co_return;
    std::map<std::string, int> counts;
    for (const graph::GraphEdge& edge :
         graph::listEdgesFrom(*store, messageId, EdgeType::VotedBy)) {
        // Counts edges, not voters: someone who chose two options in a multi-select poll adds one
        // to each.
        if (const auto option = optionIdOf(edge)) ++counts[*option];
    }
    const int64_t now = nowMs();
    const Poll closed = poll->closedCopy();
    auto step = [store, messageId, closed, now, target = m_target]() -> QCoro::Task<void> {
        const auto current = liveNodeOf(*store, messageId, NodeType::SpaceMessage);
        if (!current) co_return;
        // Starts from the properties read in the step and replaces just the body and the update
        // time, so a pin set meanwhile, for example, is kept.
        Json props = current->properties.json();
        props["body"] = MessageBody::ofPoll(closed).toStoredText();
        props["updatedAt"] = now;
        store->upsertNode(GraphNode(messageId, NodeType::SpaceMessage, std::move(props)));
        auto save = target->saveStore(store);
        co_await std::move(save);
    };
    auto undoable = m_target->runUndoable(step, "close poll");
    co_await std::move(undoable);

    // A member id in an option may name a member deleted since, or one of another system (a
    // merged or imported poll): only live members of this system are put in front.
    const std::vector<std::string> winners =
        pollWinnerMembers(*poll, counts, [&store](const std::string& id) {
            return liveNodeOf(*store, id, NodeType::Member).has_value();
        });
    // The switch may be an empty function, which would throw if called; the poll is then closed
    // and the front left as it was.
    if (winners.empty() || !m_frontSwitch) co_return;
    auto switching = m_frontSwitch(winners, graph::AtomProvenance::TambrelPhone, std::nullopt,
                                   pollFrontEventId(messageId));
    co_await std::move(switching);
}

QCoro::Task<void> SpaceService::closeExpiredPolls(std::string spaceId) {
    StoreRef store = m_target->activeStore();
    if (!store) co_return;
    // The time is read once, so all polls of a sweep are judged against the same moment, however
    // long the closings take.
    const int64_t now = nowMs();
    // The polls are read one by one as the sweep reaches them: an unreadable one stops it there,
    // after the polls before it were closed.
    for (const graph::GraphEdge& edge :
         graph::listEdgesFrom(*store, spaceId, EdgeType::HasMessage)) {
        const auto message = liveNodeOf(*store, edge.to, NodeType::SpaceMessage);
        if (!message) continue;
        const auto poll = storedPoll(*message);
        if (!poll || poll->closed || !poll->closesAt) continue;
        // The closing time itself counts as expired: for a poll closing at 5000, a sweep at 4999
        // passes it over and one at 5000 closes it.
        if (now < graph::epochMsOf(*poll->closesAt)) continue;
        auto closing = closePoll(message->id);
        // Awaited before the next edge is looked at, so the closings do not overlap. If several
        // polls switch the front, their switches are started in edge order.
        co_await std::move(closing);
    }
}

namespace {

// Keeps the front target and the service that points at it in one object. The declaration order is
// essential: the target is built before the service takes its address and is destroyed after it.
struct NotifierSpaces {
    NotifierSpaces(systems::SyncScope scope, const Clock& clock, FrontSwitch frontSwitch)
        : target(std::move(scope)), service(target, clock, std::move(frontSwitch)) {}

    fronts::SyncScopeFrontTarget target;
    SpaceService service;
};

}  // namespace

state::Override spaceServiceFactoryOverride() {
    return spaceServiceSlot.factoryOverride([](systems::SyncNotifier& notifier) {
        systems::SyncScope scope = notifier.scopeFor();
        Clock* clock = scope.ref().read(systems::clockProvider);
        // The notifier outlives its services, so the switch may hold it.
        FrontSwitch frontSwitch = [&notifier](
                                      std::vector<std::string> memberIds,
                                      graph::AtomProvenance source, std::optional<int64_t> timeMs,
                                      std::optional<std::string> eventId) -> QCoro::Task<void> {
            // The front service is fetched at each switch, not when the factory runs, and the
            // local holds on to it until the switch has been awaited.
            auto fronts = notifier.frontService();
            auto switching =
                fronts->setFront(std::move(memberIds), source, timeMs, std::move(eventId));
            co_await std::move(switching);
        };
        // Built in place on the heap and not moved afterwards, because the service keeps the
        // address of the target beside it.
        auto held = std::make_shared<NotifierSpaces>(scope, *clock, std::move(frontSwitch));
        // This pointer refers to the service but shares ownership of the whole NotifierSpaces, so
        // the target lives as long as anyone holds the service.
        return std::shared_ptr<SpaceService>(held, &held->service);
    });
}

}  // namespace tambrel::journal

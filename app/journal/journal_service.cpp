/*
 * Each operation first takes the active store and, for existing entries, resolves the id to a
 * space; if either is missing it returns before any undoable step is recorded. The graph changes
 * then happen inside a coroutine lambda handed to the target's runUndoable, and that lambda ends
 * by saving the same store it wrote to. Entry data is split over two nodes: title, date and id
 * lists live on the space, the markdown on a message linked to it. The factory at the end ties a
 * service to the front target it points at, so both live and die together.
 */
#include "journal/journal_service.h"

#include "core/clock.h"
#include "fronts/sync_scope_front_target.h"
#include "graph/property_readers.h"
#include "journal/journal_queries.h"
#include "journal/space_writes.h"
#include "systems/clock_provider.h"

namespace tambrel::journal {

using graph::EdgeType;
using graph::GraphNode;
using graph::NodeType;

namespace {

int64_t nowMsOf(const Clock& clock) {
    // The clock's microseconds, rounded down to whole milliseconds.
    const int64_t micros = clock.nowMicros();
    // Integer division truncates toward zero, so negative times need the second form: -1 µs gives
    // -(1000 / 1000) = -1 ms, where plain division would give 0. At -1000 µs it still gives -1,
    // since 1999 / 1000 is 1.
    return micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
}

// Both the id and the time come from n: n = 1700 gives "smsg_1700_0" written at 1700 ms.
NewMessage entryMessage(std::string spaceId, int64_t n, std::string content) {
    NewMessage m;
    m.id = "smsg_" + std::to_string(n) + "_0";
    m.spaceId = std::move(spaceId);
    m.body = MessageBody::ofText(std::move(content));
    m.atMs = n;
    return m;
}

// The first live message in edge order whose raw body passes the text test.
std::optional<GraphNode> firstStoredTextMessage(const graph::InMemoryGraphStore& store,
                                                const std::string& spaceId) {
    // The order is that of the edges, not of the messages' ages. Edges whose target is gone or is
    // not a space message are skipped, and a message without a body is passed over because the
    // empty text fails the text test.
    for (const graph::GraphEdge& edge :
         graph::listEdgesFrom(store, spaceId, EdgeType::HasMessage)) {
        auto node = store.nodeById(edge.to);
        if (!node || node->type != NodeType::SpaceMessage) continue;
        const std::string body =
            graph::readOptionalText(node->properties.json(), "body").value_or("");
        if (isStoredTextBody(body)) return node;
    }
    return std::nullopt;
}

}  // namespace

QCoro::Task<std::optional<std::string>> JournalService::createJournalEntry(
    std::string content, graph::Instant date, std::vector<std::string> memberIds,
    std::vector<std::string> tagIds, std::string title) {
    systems::StoreRef store = m_target->activeStore();
    if (!store) co_return std::optional<std::string>{};
    // Read once, outside the step, so that the space id, the message id and the id answered to the
    // caller all carry the same number.
    const int64_t n = nowMsOf(*m_clock);
    const std::string spaceId = "spc_" + std::to_string(n);
    // The captures are copies because the step is a coroutine and may still be running after a
    // suspension. They live in the closure object, which therefore has to outlast the task it
    // returns.
    auto step = [store, n, spaceId, content, date, memberIds, tagIds, title,
                 target = m_target]() -> QCoro::Task<void> {
        Json props = Json::object();
        props["title"] = title;
        props["kind"] = std::string(nameOf(SpaceKind::JournalLike));
        // The space's creation time doubles as the entry's date, so the real time of writing is
        // found only in "updatedAt".
        props["createdAt"] = graph::epochMsOf(date);
        props["updatedAt"] = n;
        props["tagIds"] = joinIdList(tagIds);
        props["memberIds"] = joinIdList(memberIds);
        props["pinnedMessageIds"] = "";
        store->upsertNode(GraphNode(spaceId, NodeType::Space, std::move(props)));
        writeMessage(*store, entryMessage(spaceId, n, content), 0);
        auto save = target->saveStore(store);
        co_await std::move(save);
    };
    auto undoable = m_target->runUndoable(step, "create journal entry");
    co_await std::move(undoable);
    std::optional<std::string> created = spaceId;
    co_return created;
}

QCoro::Task<void> JournalService::updateJournalEntry(std::string entryId, std::string content,
                                                     graph::Instant date,
                                                     std::vector<std::string> memberIds,
                                                     std::vector<std::string> tagIds,
                                                     std::string title) {
    systems::StoreRef store = m_target->activeStore();
    if (!store) co_return;
    const auto spaceId = resolveJournalSpaceId(*store, entryId);
    if (!spaceId) co_return;
    const Clock* clock = m_clock;
    auto step = [store, clock, id = *spaceId, content, date, memberIds, tagIds, title,
                 target = m_target]() -> QCoro::Task<void> {
        // The space is looked up again when the step runs, so the edit starts from the properties
        // it has then. If it is gone, the step ends without writing or saving.
        const auto space = store->nodeById(id);
        if (!space || space->type != NodeType::Space) co_return;
        const int64_t now = nowMsOf(*clock);
        // The new node replaces the whole property set, so it starts from a copy; properties not
        // assigned below, such as "visibility", survive that way.
        Json props = space->properties.json();
        props["title"] = title;
        // A migrated entry is shown under its legacy title, so an edit must reach it too.
        if (props.contains("legacyTitle")) props["legacyTitle"] = title;
        props["updatedAt"] = now;
        props["createdAt"] = graph::epochMsOf(date);
        props["tagIds"] = joinIdList(tagIds);
        props["memberIds"] = joinIdList(memberIds);
        store->upsertNode(GraphNode(id, NodeType::Space, std::move(props)));
        // Rewriting an existing message touches only its body and "updatedAt", so its creation
        // time and pinned state stay. A space with no text message, for example one holding only a
        // poll, gets a new one named after the current time.
        if (auto message = firstStoredTextMessage(*store, id)) {
            Json m = message->properties.json();
            m["body"] = MessageBody::ofText(content).toStoredText();
            m["updatedAt"] = now;
            store->upsertNode(GraphNode(message->id, NodeType::SpaceMessage, std::move(m)));
        } else {
            writeMessage(*store, entryMessage(id, now, content), 0);
        }
        auto save = target->saveStore(store);
        co_await std::move(save);
    };
    auto undoable = m_target->runUndoable(step, "update journal entry");
    co_await std::move(undoable);
}

QCoro::Task<void> JournalService::deleteJournalEntry(std::string entryId) {
    systems::StoreRef store = m_target->activeStore();
    if (!store) co_return;
    const auto spaceId = resolveJournalSpaceId(*store, entryId);
    if (!spaceId) co_return;
    auto step = [store, id = *spaceId, target = m_target]() -> QCoro::Task<void> {
        deleteSpaceWithMessages(*store, id);
        auto save = target->saveStore(store);
        co_await std::move(save);
    };
    auto undoable = m_target->runUndoable(step, "delete journal entry");
    co_await std::move(undoable);
}

namespace {

// The service keeps a bare pointer to the target, so the target must be declared first: it is then
// built before the service and destroyed after it. Moving or copying this struct would leave the
// service pointing at the old target.
struct NotifierJournal {
    NotifierJournal(systems::SyncScope scope, const Clock& clock)
        : target(std::move(scope)), service(target, clock) {}

    fronts::SyncScopeFrontTarget target;
    JournalService service;
};

}  // namespace

state::Override journalServiceFactoryOverride() {
    return journalServiceSlot.factoryOverride([](systems::SyncNotifier& notifier) {
        systems::SyncScope scope = notifier.scopeFor();
        Clock* clock = scope.ref().read(systems::clockProvider);
        auto held = std::make_shared<NotifierJournal>(scope, *clock);
        // This shared_ptr points at the service but shares ownership of the whole holder, so the
        // target stays alive as long as anyone holds the service.
        return std::shared_ptr<JournalService>(held, &held->service);
    });
}

}  // namespace tambrel::journal

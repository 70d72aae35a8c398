/*
 * Turns parked cards back into members of a system and parks members as cards. A paste resolves
 * the card's stored address key, checks that the systems it will change are editable, then hands
 * over to a copy or a move. The moves and template operations run as closures inside
 * history::recordUndoStep: each changes an in-memory store, awaits that store's save and only then
 * reports its result. A paste takes its card off the side deck only after a move has returned an
 * id.
 */
#include "deck/side_deck_transfer.h"

#include <algorithm>
#include <set>

#include "deck/deck_keys.h"
#include "deck/side_deck_store.h"
#include "graph/json_value.h"
#include "graph/member_copy.h"
#include "history/edit_gate.h"
#include "history/member_transfer.h"
#include "history/undo_recording.h"
#include "images/image_download.h"
#include "members/member_mutations.h"
#include "systems/clock_provider.h"
#include "systems/sync_notifier.h"
#include "systems/system_session.h"

namespace tambrel::deck {

namespace {

using graph::GraphNode;
using graph::InMemoryGraphStore;
using graph::NodeType;
using systems::StoreRef;

// Turns a failed provider read into a null registry, so callers test one pointer and need no
// handler of their own.
std::shared_ptr<systems::SystemRegistry> registryOf(state::Container& container) {
    try {
        return container.read(systems::systemRegistryProvider);
    } catch (...) {
        return nullptr;
    }
}

// Only a JSON boolean true counts: a missing key, the number 1 or the string "true" reads as
// false.
bool isTrue(const Json& properties, const char* key) {
    const auto it = properties.find(key);
    return it != properties.end() && it->is_boolean() && it->get<bool>();
}

// Tolerates malformed events: a missing or non-array "memberIds" gives an empty list and entries
// that are not strings are skipped, so sharedFrontsNarrowed compares counts of string ids.
std::vector<std::string> memberIdsOf(const Json& properties) {
    std::vector<std::string> out;
    const auto it = properties.find("memberIds");
    if (it == properties.end() || !it->is_array()) return out;
    for (const auto& id : *it) {
        if (id.is_string()) out.push_back(id.get<std::string>());
    }
    return out;
}

// The member's front events that name members the target lacks, narrowed to the member and
// those the target has: the copy's own record of that time in front.
std::vector<GraphNode> sharedFrontsNarrowed(const std::vector<GraphNode>& fronts,
                                            const InMemoryGraphStore& target,
                                            const std::string& memberId) {
    std::vector<GraphNode> out;
    for (const auto& node : fronts) {
        if (node.type != NodeType::FrontEvent) continue;
        const auto ids = memberIdsOf(node.properties.json());
        std::vector<std::string> kept;
        // Ids are looked up in the target as the source spells them. Moving a, an event naming a,
        // b and c with only b in the target keeps [a, b] and is narrowed; one naming a and b keeps
        // both and is skipped below.
        for (const auto& id : ids) {
            if (id == memberId || target.nodeById(id)) kept.push_back(id);
        }
        if (kept.size() == ids.size()) continue;  // the plain copy carried it already
        // Edits a copy, so the source event stays as it is; the node id and the other properties
        // carry over unchanged.
        Json properties = node.properties.copy();
        properties["memberIds"] = kept;
        out.emplace_back(node.id, node.type, std::move(properties));
    }
    return out;
}

}  // namespace

// The candidates come from the service's frontSources callback. Without one the list is empty, and
// a move then has no shared front events to carry over.
std::vector<GraphNode> frontSourcesMentioning(const systems::MemberService& service,
                                              const InMemoryGraphStore& store,
                                              const std::string& memberId) {
    std::vector<GraphNode> out;
    const auto& calls = service.callbacks();
    if (!calls.frontSources) return out;
    for (auto& node : calls.frontSources(store)) {
        if (graph::nodeReferencesMember(node, memberId)) out.push_back(std::move(node));
    }
    return out;
}

// The checks run outside the undo step, so a move refused by them records none. Parameters are
// taken by value because the coroutine goes on after the caller's arguments may be gone.
QCoro::Task<std::optional<std::string>> moveMemberToSystem(
    std::shared_ptr<systems::MemberService> service, std::string memberId, WillowAddress source,
    WillowAddress target) {
    if (source == target) co_return std::nullopt;
    const auto& calls = service->callbacks();
    StoreRef from = calls.storeFor(source);
    auto loading = systems::storeToWrite(calls, target);
    StoreRef into = co_await std::move(loading);
    if (!from || !into) co_return std::nullopt;
    const auto node = from->nodeById(memberId);
    if (!node || node->type != NodeType::Member) co_return std::nullopt;
    // Captured by value, so the closure refers to nothing in the frame that built it.
    auto operation = [service, from, into, memberId, source,
                      target]() -> QCoro::Task<std::optional<std::string>> {
        // Collected before the source changes: the detach further down takes the member out of its
        // front history, after which these events could no longer be found by its id.
        const auto fronts = frontSourcesMentioning(*service, *from, memberId);
        auto copied = history::copyMemberInto(*service, *from, *into, memberId, false);
        if (!copied) co_return std::nullopt;
        const auto& callbacks = service->callbacks();
        // An optional hook; without it the plain copy stands alone and no narrowed events are
        // written.
        if (callbacks.rewriteFrontMemberIds) {
            const auto narrowed = sharedFrontsNarrowed(fronts, *into, memberId);
            if (!narrowed.empty()) {
                // The narrowed events still name the member by its source id; the map pairs that
                // id with the one its copy received.
                callbacks.rewriteFrontMemberIds(
                    narrowed, *into, false,
                    std::map<std::string, std::string>{{memberId, *copied}});
            }
        }
        // The target is saved before the source loses anything. If this save throws, the closure
        // ends here with the member still in the source store; the reverse order could leave the
        // member in neither saved system.
        auto saveTarget = service->scope().saveStore(into, target);
        co_await std::move(saveTarget);
        members::detachMemberFromRecords(*from, memberId);
        // Edges go along with the node, so that none is left pointing at a member the source no
        // longer has.
        from->deleteEdgesWhere([&memberId](const graph::GraphEdge& edge) {
            return graph::edgeTouchesNode(edge, memberId);
        });
        from->deleteNode(memberId);
        auto saveSource = service->scope().saveStore(from, source);
        co_await std::move(saveSource);
        co_return copied;
    };
    // Both addresses are named because the closure writes to both stores, and one undo has to
    // cover the arrival and the departure.
    auto step = history::recordUndoStep<std::optional<std::string>>(
        std::move(operation), {source, target}, "move member", service->scope().ref());
    co_return co_await std::move(step);
}

// Template and copy share one store, hence a single save and a single address in the undo step. An
// ordinary member is refused: the node must be of type Member and carry a boolean "isTemplate"
// that is true.
QCoro::Task<std::optional<std::string>> createMemberFromTemplate(
    std::shared_ptr<systems::MemberService> service, std::string templateId) {
    const auto address = service->scope().address();
    if (!address) co_return std::nullopt;
    StoreRef store = service->callbacks().storeFor(*address);
    if (!store) co_return std::nullopt;
    const auto node = store->nodeById(templateId);
    if (!node || node->type != NodeType::Member || !isTrue(node->properties.json(), "isTemplate")) {
        co_return std::nullopt;
    }
    const WillowAddress at = *address;
    auto operation = [service, store, templateId, at]() -> QCoro::Task<std::optional<std::string>> {
        auto made = history::copyMemberInto(*service, *store, *store, templateId, true);
        if (!made) co_return std::nullopt;
        auto save = service->scope().saveStore(store, at);
        co_await std::move(save);
        co_return made;
    };
    auto step = history::recordUndoStep<std::optional<std::string>>(
        std::move(operation), {at}, "use member template", service->scope().ref());
    co_return co_await std::move(step);
}

// Replaces the node under its own id instead of making a copy, so edges that name the member still
// have their end.
QCoro::Task<bool> convertMemberToTemplate(std::shared_ptr<systems::MemberService> service,
                                          std::string memberId, WillowAddress address) {
    StoreRef store = service->callbacks().storeFor(address);
    if (!store) co_return false;
    const auto node = store->nodeById(memberId);
    if (!node || node->type != NodeType::Member) co_return false;
    auto operation = [service, store, memberId, address]() -> QCoro::Task<bool> {
        members::detachMemberFromRecords(*store, memberId);
        // Read again after the detach, which works on the same store and may have changed this
        // node; building on the `node` checked above could bring old properties back.
        const auto current = store->nodeById(memberId);
        if (!current) co_return false;
        Json properties = current->properties.copy();
        properties["isTemplate"] = true;
        // "pkId" is written even when absent, while the keys below are blanked only where they
        // exist, so a member without them gains no empty ones. Each gets the empty value of its
        // own kind: string, object or array.
        properties["pkId"] = "";
        if (properties.contains("pkUuid")) properties["pkUuid"] = "";
        if (properties.contains("tqAlterId")) properties["tqAlterId"] = "";
        if (properties.contains("tqAlterIds")) properties["tqAlterIds"] = Json::object();
        if (properties.contains("pkTruncated")) properties["pkTruncated"] = Json::array();
        store->upsertNode(GraphNode(memberId, NodeType::Member, std::move(properties)));
        auto save = service->scope().saveStore(store, address);
        co_await std::move(save);
        co_return true;
    };
    auto step = history::recordUndoStep<bool>(std::move(operation), {address},
                                              "convert to template", service->scope().ref());
    co_return co_await std::move(step);
}

// The order of the checks decides which result is reported when several apply: a move within one
// system is Failed even if that system is read-only. The container is held by reference across the
// awaits, so it has to outlive the task.
QCoro::Task<SideDeckPasteResult> pasteSideDeckItem(state::Container& container, SideDeckItem item,
                                                   WillowAddress target, std::optional<bool> move) {
    if (item.kind != SideDeckItemKind::Card || !item.ref) co_return SideDeckPasteResult::Failed;
    // A missing address and one that parseKey does not accept both end as SourceMissing.
    const auto source =
        item.sourceAddress ? WillowAddress::parseKey(*item.sourceAddress) : std::nullopt;
    if (!source) co_return SideDeckPasteResult::SourceMissing;
    // An explicit `move` wins over how the card was parked: false copies a cut card and leaves it
    // on the side deck, true moves a copied one.
    const bool moving = move.value_or(item.op == SideDeckOp::Cut);
    // Only a move is stopped here; a copy inside one system passes on to copyMemberToSystem.
    if (moving && *source == target) co_return SideDeckPasteResult::Failed;
    const auto registry = registryOf(container);
    if (registry && !history::isSystemEditable(target, registry->entryFor(target))) {
        co_return SideDeckPasteResult::ReadOnly;
    }
    // A move takes the member out of its own system too.
    if (moving && registry && !history::isSystemEditable(*source, registry->entryFor(*source))) {
        co_return SideDeckPasteResult::ReadOnly;
    }
    auto service = container.notifier(systems::syncNotifierProvider).memberService();
    std::optional<std::string> made;
    if (moving) {
        auto moved = moveMemberToSystem(service, item.ref->id, *source, target);
        made = co_await std::move(moved);
    } else {
        auto copied = history::copyMemberToSystem(service, item.ref->id, *source, target);
        made = co_await std::move(copied);
    }
    // Without an id the function leaves before the removal below, so a cut card whose member could
    // not be moved stays on the side deck.
    if (!made) co_return SideDeckPasteResult::SourceMissing;
    if (moving) container.notifier(sideDeckProvider).removeById(item.id);
    co_return SideDeckPasteResult::Ok;
}

// A missing active system is reported before the side deck is looked at, so Failed wins over
// Empty.
QCoro::Task<SideDeckPasteResult> pasteFromSideDeck(state::Container& container) {
    const auto registry = registryOf(container);
    if (!registry || !registry->activeAddress()) co_return SideDeckPasteResult::Failed;
    const WillowAddress target = *registry->activeAddress();
    const auto& items = container.read(sideDeckProvider);
    // Searches from the back, where the newest items are, and passes over other kinds: in the list
    // card, card, other it takes the second card.
    const auto last = std::find_if(items.rbegin(), items.rend(), [](const SideDeckItem& item) {
        return item.kind == SideDeckItemKind::Card;
    });
    if (last == items.rend()) co_return SideDeckPasteResult::Empty;
    // Copied out of the provider's list, because a finished move removes the item from that list
    // while the paste is still using it.
    SideDeckItem item = *last;
    auto pasting = pasteSideDeckItem(container, std::move(item), target, std::nullopt);
    co_return co_await std::move(pasting);
}

bool sideDeckHasCard(state::Container& container) {
    const auto& items = container.read(sideDeckProvider);
    return std::any_of(items.begin(), items.end(), [](const SideDeckItem& item) {
        return item.kind == SideDeckItemKind::Card;
    });
}

namespace {

// The member of the active system with the imported avatar applied; none when it has none.
std::optional<graph::Member> activeMember(state::Container& container, const std::string& id) {
    const auto registry = registryOf(container);
    if (!registry || !registry->activeAddress()) return std::nullopt;
    StoreRef store = registry->storeFor(*registry->activeAddress());
    if (!store) return std::nullopt;
    const auto node = store->nodeById(id);
    if (!node || node->type != NodeType::Member) return std::nullopt;
    try {
        return images::applyImportedAvatarUrl(*node,
                                              container.read(systems::webImportedAvatarsProvider));
    } catch (...) {
        return std::nullopt;  // a node that does not read as a member
    }
}

}  // namespace

std::optional<SideDeckItem> addCardRefToSideDeck(state::Container& container,
                                                 const graph::CardRef& ref) {
    if (ref.kind != graph::CardKind::Member) return std::nullopt;
    auto& deck = container.notifier(sideDeckProvider);
    // Also none for a node that cannot be read as a member, so such a card gets the placeholder
    // below instead of being dropped.
    if (const auto member = activeMember(container, ref.id)) {
        return deck.addCard(*member, SideDeckOp::Copy);
    }
    const auto registry = registryOf(container);
    if (!registry || !registry->activeAddress()) return std::nullopt;
    SideDeckItem item;
    item.kind = SideDeckItemKind::Card;
    Clock* clock = container.read(systems::clockProvider);
    item.createdAtMillis = clock ? clock->nowMs() : 0;
    item.ref = ref;
    item.sourceAddress = registry->activeAddress()->key();
    // A later paste finds the member by reference and address and does not read the snapshot, so
    // the placeholder name does not get in its way.
    item.snapshot = Json::object({{"name", "(unknown card)"}});
    return deck.addItem(std::move(item));
}

bool sendMemberToSideDeck(state::Container& container, const std::string& memberId, bool cut) {
    const auto member = activeMember(container, memberId);
    if (!member) return false;
    (void)container.notifier(sideDeckProvider)
        .addCard(*member, cut ? SideDeckOp::Cut : SideDeckOp::Copy);
    container.notifier(sideDeckTrayOpenProvider).set(true);
    return true;
}

void copyFocusedMemberToSideDeck(state::Container& container, bool cut) {
    const auto focused = container.read(sideDeckFocusedMemberProvider);
    if (!focused) return;
    (void)sendMemberToSideDeck(container, *focused, cut);
}

std::string activeSystemName(state::Container& container) {
    const auto registry = registryOf(container);
    if (registry && registry->activeAddress()) {
        // A registry without an entry for the active address falls through to the general wording
        // too.
        if (const auto entry = registry->entryFor(*registry->activeAddress())) return entry->name;
    }
    return "current system";
}

}  // namespace tambrel::deck

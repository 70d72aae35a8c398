/*
 * Creates, edits, deletes and fills group nodes in the graph store, and sends the same change to
 * PluralKit when the switches, the group's PluralKit id and a token allow it. The operations share
 * one shape: pin the scope, take the store, capture the undo step before the first write, change
 * and save the store, then record the step. Create and delete talk to PluralKit before the local
 * write, while update and set members save locally first and end in finishPush. Push errors are
 * caught inside each operation and turned into a PkPushResult, so the local change stands either
 * way. The providers at the end supply the link, the client maker and a group's member list.
 */
#include "tags/group_ops.h"

#include <QtCore/QCoreApplication>
#include <unordered_set>

#include "core/log.h"
#include "core/net/http_client.h"
#include "graph/json_value.h"
#include "graph/pk_id.h"
#include "graph/random_id.h"
#include "history/undo_recording.h"
#include "systems/member_service.h"
#include "systems/pk_echo_guard.h"

namespace tambrel::tags {

using graph::EdgeType;
using graph::GraphEdge;
using graph::GraphNode;
using graph::NodeType;

namespace {

constexpr std::string_view kLogScope = "tags";

// The default link: the member service's PluralKit callbacks (which the PluralKit integration
// fills in; until then there is no token and nothing is pushed) and a client over HTTP.
class MemberServicePkGroupLink final : public PkGroupLink {
public:
    MemberServicePkGroupLink(std::shared_ptr<systems::MemberService> members, HttpClientMaker maker,
                             PkGroupClientMaker clients)
        : m_members(std::move(members)), m_maker(std::move(maker)), m_clients(std::move(clients)) {}

    std::optional<std::string> token(const std::optional<WillowAddress>& address) override {
        return m_members->callbacks().pkTokenFor(address);
    }
    // The address is ignored here: the callback gives one answer for all systems, unlike the
    // token, which is looked up by address.
    bool writeBackEnabled(const std::optional<WillowAddress>&) override {
        return m_members->callbacks().pkWriteBackEnabled();
    }
    bool backgroundSyncEnabled() override {
        return m_members->callbacks().pkBackgroundSyncEnabled();
    }
    std::unique_ptr<PkGroupClient> makeClient(const std::string& token) override {
        // The operations call makeClient inside their try blocks, so this error comes back as a
        // Failed push with this reason and does not stop the local change.
        if (!m_clients) throw StateError(QStringLiteral("no PluralKit client in this build"));
        // The container's maker, as every client of the application; a platform client without.
        std::unique_ptr<HttpClient> client = m_maker ? m_maker() : nullptr;
        if (!client) client = buildHttpClient();
        return m_clients(token, std::move(client));
    }
    void noteGroupWrite(const WillowAddress& address, const std::string& pkUuid,
                        const std::vector<std::string>& fields) override {
        const auto guard = m_members->callbacks().pkEchoGuardFor(address);
        if (!guard) return;
        // The field names travel as the keys of an object whose values are all null, so only which
        // fields were sent is passed on, not what they hold. Create and delete give no fields,
        // which makes an empty object.
        Json sent = Json::object();
        for (const std::string& field : fields) sent[field] = nullptr;
        guard->noteWriteWithFields(systems::PkWriteKind::Group, pkUuid, sent);
    }

private:
    std::shared_ptr<systems::MemberService> m_members;
    // May be empty, in which case makeClient falls back to buildHttpClient.
    HttpClientMaker m_maker;
    PkGroupClientMaker m_clients;
};

// The fallback is used only when textAt finds no text. An empty text that it does return is passed
// on as it is and not replaced.
std::string textOr(const Json& object, std::string_view key, std::string fallback) {
    const auto v = graph::textAt(object, key);
    return v ? std::string(*v) : std::move(fallback);
}

// What went wrong, as a user may read it: the error's own reason, never its internals.
PkPushResult failedPush(std::string_view what) {
    std::string reason;
    try {
        // Rethrows the exception being handled so that one place can sort it by type. This
        // function may therefore be called only from within a catch block; with no exception in
        // flight, a bare throw ends the program.
        throw;
    } catch (const Error& e) {
        reason = e.reason().toStdString();
    } catch (const std::exception& e) {
        reason = QCoreApplication::translate("tags", "unexpected error").toStdString();
        // The what() text goes to the log alone; the caller gets the general wording. Such an
        // error logs two lines, this one and the one after the handlers.
        logError(kLogScope, std::string(what) + ": " + e.what());
    } catch (...) {
        reason = QCoreApplication::translate("tags", "unexpected error").toStdString();
    }
    logError(kLogScope, "PluralKit did not take the " + std::string(what) + ": " + reason);
    return PkPushResult{PkPushStatus::Failed, reason};
}

// Leaves the retry mark on the group node (when it is still live).
void markPushPending(graph::InMemoryGraphStore& store, const std::string& groupId) {
    // Reads the node again rather than taking the caller's copy, because the push was awaited in
    // between and properties written meanwhile must not be overwritten with old ones.
    const auto node = store.nodeById(groupId);
    if (!node) return;
    Json props = node->properties.copy();
    graph::setKey(props, kPushPendingKey, true);
    store.upsertNode(node->withData(std::move(props)));
}

// The end of a change that may have pushed: a failed push leaves the retry mark on the group
// (saved), then the undo step is recorded.
QCoro::Task<void> finishPush(SyncScope scope, StoreRef store, std::string groupId,
                             PkPushResult pushed, history::RecordStep record) {
    // Only Failed sets the mark. A Skipped or NotSent push goes straight to recording, with no
    // second save.
    if (pushed.status == PkPushStatus::Failed) {
        markPushPending(*store, groupId);
        auto marking = scope.saveStore(store);
        co_await std::move(marking);
    }
    auto recording = record();
    co_await std::move(recording);
}

// The live group node of that id, none when missing, tombstoned or of another kind.
QCoro::Task<std::optional<GraphNode>> liveGroup(StoreRef store, std::string groupId) {
    auto reading = graph::nodeByIdAsync(*store, std::move(groupId));
    std::optional<GraphNode> node = co_await std::move(reading);
    // A node of another kind is treated like a missing one, so callers need a single test before
    // they write.
    if (node && node->type != NodeType::Group) node.reset();
    co_return node;
}

// Anything but an object gives an empty list.
std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    if (object.is_object()) {
        for (const auto& [key, value] : object.items()) keys.push_back(key);
    }
    return keys;
}

}  // namespace

// A Skipped result with the reason "1 member isn't on PluralKit yet" reads "Saved here; not sent
// to PluralKit: 1 member isn't on PluralKit yet". NotSent and Pushed leave the switch and give an
// empty string, which tells the screen there is nothing to show.
QString pkPushNotice(const PkPushResult& result) {
    const QString reason = QString::fromStdString(result.reason);
    switch (result.status) {
        case PkPushStatus::Failed:
            return QCoreApplication::translate("tags", "Saved here; PluralKit didn't accept it: ") +
                   reason;
        case PkPushStatus::Skipped:
            return QCoreApplication::translate("tags", "Saved here; not sent to PluralKit: ") +
                   reason;
        case PkPushStatus::NotSent:
        case PkPushStatus::Pushed:
            break;
    }
    return {};
}

// A scope already bound is returned unchanged. With no address to bind to, the scope also comes
// back as it was, still following the active system.
SyncScope pinnedScope(const SyncScope& scope) {
    if (scope.boundAddress()) return scope;
    const auto address = scope.address();
    return address ? scope.boundTo(address) : scope;
}

std::string newGroupId() { return "group_" + graph::newUuidV4(); }

GroupOps groupOpsFor(systems::SyncNotifier& notifier, std::optional<SyncScope> scope) {
    SyncScope target = scope ? std::move(*scope) : notifier.scopeFor();
    std::shared_ptr<PkGroupLink> link = target.ref().read(pkGroupLinkProvider);
    // The provider's value wins when there is one; otherwise each call builds a new default link
    // from the notifier's member service and the container's two makers. All reads go through
    // target, so they must come before it is moved into the result.
    if (!link) {
        link = std::make_shared<MemberServicePkGroupLink>(
            notifier.memberService(), target.ref().read(httpClientMakerProvider),
            target.ref().read(pkGroupClientMakerProvider));
    }
    return GroupOps(std::move(target), std::move(link));
}

QCoro::Task<CreatedGroup> GroupOps::createGroup(Json fields, bool push) {
    // Scope and link are copied into the coroutine's own frame before the first await, and the
    // members are not read again. The GroupOps value may thus go away while the operation is
    // waiting.
    const SyncScope scope = pinnedScope(m_scope);
    const std::shared_ptr<PkGroupLink> link = m_link;
    const StoreRef store = scope.activeStore();
    if (!store) co_return CreatedGroup{};
    // Taken before anything is written, as the step needs the state to go back to; the returned
    // function is run only after the last save.
    history::RecordStep record = history::undoCapture(scope, "create group");
    const std::string id = newGroupId();

    Json props = Json::object();
    props["name"] = textOr(fields, "name", "New Group");
    // Only the keys named here, with name and pkPrivacy, are taken from the caller; other fields
    // are dropped.
    for (const char* key :
         {"displayName", "desc", "color", "icon", "bannerUrl", "pkId", "pkUuid"}) {
        props[key] = textOr(fields, key, "");
    }
    const Json* privacy = graph::findKey(fields, "pkPrivacy");
    props["pkPrivacy"] = privacy != nullptr && privacy->is_object() ? *privacy : Json::object();
    props["tambrelId"] = graph::newUuidV4();

    PkPushResult pushed;
    const std::optional<WillowAddress> address = scope.address();
    // A group that arrives with a pkId already exists on PluralKit, so it is not created there
    // again, even with push set: the result stays NotSent. The push flag can stand in for
    // background sync, but not for write-back.
    if (props["pkId"].get<std::string>().empty() && (push || link->backgroundSyncEnabled()) &&
        link->writeBackEnabled(address)) {
        if (const auto token = link->token(address)) {
            try {
                std::unique_ptr<PkGroupClient> client = link->makeClient(*token);
                Json body = pkGroupBodyFromLocal(props);
                // PluralKit needs a name; the local node keeps the one it was given.
                if (!body.contains("name")) body["name"] = "New Group";
                auto creating = client->createGroup(std::move(body));
                // The group is not in the store yet while this waits. Its ids can therefore go
                // into the very first write of the node.
                const PkGroupCreated created = co_await std::move(creating);
                const std::string compact = graph::compactPkId(created.id);
                if (!compact.empty()) props["pkId"] = compact;
                if (!created.uuid.empty()) {
                    props["pkUuid"] = created.uuid;
                    if (address) link->noteGroupWrite(*address, created.uuid, {});
                }
                pushed.status = PkPushStatus::Pushed;
            } catch (...) {
                pushed = failedPush("new group");
                // The mark goes straight into the properties, since there is no node for
                // markPushPending to find yet. The group is still created below.
                props[std::string(kPushPendingKey)] = true;
            }
        }
    }

    store->upsertNode(GraphNode(id, NodeType::Group, std::move(props)));
    auto save = scope.saveStore(store);
    co_await std::move(save);
    auto recording = record();
    co_await std::move(recording);
    co_return CreatedGroup{id, pushed};
}

QCoro::Task<PkPushResult> GroupOps::updateGroup(std::string groupId, Json changes) {
    const SyncScope scope = pinnedScope(m_scope);
    const std::shared_ptr<PkGroupLink> link = m_link;
    const StoreRef store = scope.activeStore();
    if (!store) co_return PkPushResult{};
    auto reading = liveGroup(store, groupId);
    const std::optional<GraphNode> node = co_await std::move(reading);
    if (!node) co_return PkPushResult{};
    // Captured after the check above, so a call for a missing group leaves no undo step.
    history::RecordStep record = history::undoCapture(scope, "update group");

    Json merged = node->properties.copy();
    if (changes.is_object()) {
        // The merge is one level deep: a changed key replaces its whole value. Changing {"color":
        // "112233"} keeps the name, but a new pkPrivacy replaces the old map entirely.
        for (const auto& [key, value] : changes.items()) graph::setKey(merged, key, value);
    }
    store->upsertNode(node->withData(merged));
    auto save = scope.saveStore(store);
    co_await std::move(save);

    PkPushResult pushed;
    const std::optional<WillowAddress> address = scope.address();
    // Read from the merged properties, so a pkId that comes with these changes already counts for
    // this push.
    const std::string pkId = textOr(merged, "pkId", "");
    if (link->backgroundSyncEnabled() && link->writeBackEnabled(address) && !pkId.empty()) {
        if (const auto token = link->token(address)) {
            // Built from the changes alone, so untouched fields are not sent. When the changes
            // yield no PluralKit field the body is empty, no client is made and the result stays
            // NotSent.
            const Json body = pkGroupBodyFromLocal(changes);
            if (!body.empty()) {
                try {
                    std::unique_ptr<PkGroupClient> client = link->makeClient(*token);
                    auto updating = client->updateGroup(pkId, body);
                    co_await std::move(updating);
                    const std::string uuid = textOr(merged, "pkUuid", "");
                    if (!uuid.empty() && address)
                        link->noteGroupWrite(*address, uuid, keysOf(body));
                    pushed.status = PkPushStatus::Pushed;
                } catch (...) {
                    pushed = failedPush("group change");
                }
            }
        }
    }
    auto finishing = finishPush(scope, store, groupId, pushed, std::move(record));
    co_await std::move(finishing);
    co_return pushed;
}

QCoro::Task<PkPushResult> GroupOps::deleteGroup(std::string groupId) {
    const SyncScope scope = pinnedScope(m_scope);
    const std::shared_ptr<PkGroupLink> link = m_link;
    const StoreRef store = scope.activeStore();
    if (!store) co_return PkPushResult{};
    auto reading = liveGroup(store, groupId);
    const std::optional<GraphNode> node = co_await std::move(reading);
    if (!node) co_return PkPushResult{};
    history::RecordStep record = history::undoCapture(scope, "delete group");

    PkPushResult pushed;
    const std::optional<WillowAddress> address = scope.address();
    // A reference into node, which lives in the coroutine frame and so stays valid across the
    // awaits below.
    const Json& props = node->properties.json();
    const std::string pkId = textOr(props, "pkId", "");
    if (link->backgroundSyncEnabled() && link->writeBackEnabled(address) && !pkId.empty()) {
        if (const auto token = link->token(address)) {
            try {
                std::unique_ptr<PkGroupClient> client = link->makeClient(*token);
                // Sent while the local node still exists, with the ids read from it. The local
                // deletion below goes ahead whatever the push came to.
                auto deleting = client->deleteGroup(pkId);
                co_await std::move(deleting);
                const std::string uuid = textOr(props, "pkUuid", "");
                if (!uuid.empty() && address) link->noteGroupWrite(*address, uuid, {});
                pushed.status = PkPushStatus::Pushed;
            } catch (...) {
                pushed = failedPush("group deletion");
            }
        }
    }

    store->deleteEdgesWhere([&groupId](const GraphEdge& edge) {
        // Both ends are tested, so inGroup edges leading out of this group end together with those
        // of its members.
        return edge.type == EdgeType::InGroup && (edge.from == groupId || edge.to == groupId);
    });
    store->deleteNode(groupId);
    auto save = scope.saveStore(store);
    co_await std::move(save);
    auto recording = record();
    co_await std::move(recording);
    co_return pushed;
}

QCoro::Task<PkPushResult> GroupOps::setGroupMembers(std::string groupId,
                                                    std::vector<std::string> memberIds, bool push) {
    const SyncScope scope = pinnedScope(m_scope);
    const std::shared_ptr<PkGroupLink> link = m_link;
    const StoreRef store = scope.activeStore();
    if (!store) co_return PkPushResult{};
    auto reading = liveGroup(store, groupId);
    const std::optional<GraphNode> node = co_await std::move(reading);
    if (!node) co_return PkPushResult{};
    history::RecordStep record = history::undoCapture(scope, "set group members");

    std::vector<std::string> wanted;
    std::unordered_set<std::string> wantedSet;
    for (std::string& id : memberIds) {
        // Drops repeats and keeps the first order: a, b, a becomes a, b. The set takes its own
        // copy of the id, so the original can be moved afterwards.
        if (wantedSet.insert(id).second) wanted.push_back(std::move(id));
    }
    // A copy taken before any change, so the loops below can add and delete edges while walking
    // it. With members a and b and wanted b and c, c gets an edge, a loses its edge and the edge
    // of b is left untouched.
    const std::vector<GraphEdge> existing = store->liveEdgesTo(groupId, EdgeType::InGroup);
    std::unordered_set<std::string> present;
    for (const GraphEdge& edge : existing) present.insert(edge.from);
    for (const std::string& id : wanted) {
        if (present.contains(id)) continue;
        store->upsertEdge(GraphEdge("edge_ig_" + id + "_" + groupId, id, groupId, EdgeType::InGroup,
                                    Json::object()));
    }
    for (const GraphEdge& edge : existing) {
        if (!wantedSet.contains(edge.from)) store->deleteEdge(edge.id);
    }
    auto save = scope.saveStore(store);
    co_await std::move(save);

    PkPushResult pushed;
    const std::optional<WillowAddress> address = scope.address();
    const std::string pkId = textOr(node->properties.json(), "pkId", "");
    // Background sync plays no part here, unlike in update and delete; the push flag decides,
    // together with write-back.
    if (push && !pkId.empty() && link->writeBackEnabled(address)) {
        if (const auto token = link->token(address)) {
            std::vector<std::string> pkMembers;
            size_t unlinked = 0;
            for (const std::string& id : wanted) {
                const auto member = store->nodeById(id);
                // An id with no node, or with a node that is not a member, counts as unlinked just
                // like a member without a pkId.
                const std::string memberPkId = member && member->type == NodeType::Member
                                                   ? textOr(member->properties.json(), "pkId", "")
                                                   : std::string();
                if (memberPkId.empty()) {
                    ++unlinked;
                } else {
                    pkMembers.push_back(memberPkId);
                }
            }
            // One unlinked member is enough to hold back the whole list: with three wanted and one
            // unlinked, nothing is sent. An empty wanted list has none unlinked, so it does go out
            // and empties the PluralKit group.
            if (unlinked > 0) {
                // Overwriting with the linked members alone would take the others out of the
                // PluralKit group (all of them, when none is linked).
                pushed.status = PkPushStatus::Skipped;
                pushed.reason =
                    (unlinked == 1
                         ? QCoreApplication::translate("tags", "1 member isn't on PluralKit yet")
                         : QCoreApplication::translate("tags", "%1 members aren't on PluralKit yet")
                               .arg(unlinked))
                        .toStdString();
                log(LogLevel::Warning, "TagGroups",
                    "group member list kept from PluralKit: " + pushed.reason);
            } else {
                try {
                    std::unique_ptr<PkGroupClient> client = link->makeClient(*token);
                    auto overwriting = client->setGroupMembers(pkId, std::move(pkMembers));
                    co_await std::move(overwriting);
                    pushed.status = PkPushStatus::Pushed;
                } catch (...) {
                    pushed = failedPush("group member list");
                }
            }
        }
    }
    auto finishing = finishPush(scope, store, groupId, pushed, std::move(record));
    co_await std::move(finishing);
    co_return pushed;
}

// Gives one id per edge, without removing repeats or checking what kind of node the id belongs to.
std::vector<std::string> groupMemberIds(const graph::InMemoryGraphStore& store,
                                        std::string_view groupId) {
    std::vector<std::string> ids;
    for (const GraphEdge& edge : store.liveEdgesTo(groupId, EdgeType::InGroup)) {
        ids.push_back(edge.from);
    }
    return ids;
}

QCoro::Task<std::vector<std::string>> buildGroupMemberIds(state::Ref ref, std::string groupId) {
    // Both watches come before the early return, so a list that is empty for want of a store still
    // depends on them and is built again when either changes.
    ref.watch(systems::graphVersionProvider);
    const StoreRef store = ref.watch(systems::viewStoreProvider);
    if (!store) co_return std::vector<std::string>{};
    co_return groupMemberIds(*store, groupId);
}

// The null default is what makes groupOpsFor build its own link.
const state::Provider<std::shared_ptr<PkGroupLink>> pkGroupLinkProvider{
    "pkGroupLinkProvider", [](state::Ref&) { return std::shared_ptr<PkGroupLink>(); }};

// With this empty default, a push that reaches makeClient ends as Failed, with the reason given
// there.
const state::Provider<PkGroupClientMaker> pkGroupClientMakerProvider{
    "pkGroupClientMakerProvider", [](state::Ref&) { return PkGroupClientMaker(); }};

const state::AsyncProviderFamily<std::vector<std::string>, std::string> groupMemberIdsProvider{
    "groupMemberIdsProvider",
    buildGroupMemberIds,
    {.dependencies = state::dependsOn({&systems::viewStoreProvider})}};

}  // namespace tambrel::tags

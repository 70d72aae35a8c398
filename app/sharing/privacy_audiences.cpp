/*
 * Turns privacy bucket nodes of a system's graph into audience values and back, and writes
 * audiences and member bucket lists to the store. Reading runs from a store through audiencesOf,
 * which converts each visible node and supplies the default when no live "friends" node exists;
 * the provider and loadAudiences both end there. Both writes first pass the same edit check, then
 * change the in-memory store, then await an immediate save of that store.
 */
#include "sharing/privacy_audiences.h"

#include <QtCore/QUuid>

#include <algorithm>

#include "core/errors.h"
#include "graph/in_memory_graph_store.h"
#include "history/edit_gate.h"
#include "systems/graph_version.h"
#include "systems/sync_notifier.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"

namespace tambrel::sharing {

namespace {

constexpr std::string_view kDefaultBucketName = "Privacy bucket";

const char* const kBucketsRefused = "Open an editable system of your own to change privacy buckets.";
const char* const kMembersRefused = "Open an editable system of your own to change member sharing.";

// Order and duplicates are kept, and entries that are not texts are dropped: ["a", 3, "b"] gives
// ["a", "b"]. A missing or non-array value gives an empty list.
std::vector<std::string> textsOf(const Json* value) {
    std::vector<std::string> out;
    if (value == nullptr || !value->is_array()) return out;
    for (const Json& item : *value) {
        if (item.is_string()) out.push_back(item.get<std::string>());
    }
    return out;
}

// The scope's store and address when the system may be edited; none otherwise.
std::optional<std::pair<systems::StoreRef, willow::WillowAddress>> editableTarget(
    const systems::SyncScope& scope, const EntryLookup& entries) {
    const std::optional<willow::WillowAddress> address = scope.address();
    systems::StoreRef store = scope.activeStore();
    if (!address || !store) return std::nullopt;
    // An empty lookup function counts as no registry entry, so the edit check then has to decide
    // from the address alone.
    const std::optional<systems::SystemRegistryEntry> entry =
        entries ? entries(*address) : std::nullopt;
    if (!history::isSystemEditable(*address, entry)) return std::nullopt;
    return std::make_pair(std::move(store), *address);
}

}  // namespace

PrivacyAudience defaultFriendsAudience() {
    return PrivacyAudience{std::string(kFriendsAudienceId),
                           "Friends",
                           {PrivacyBucket::profile, PrivacyBucket::front, PrivacyBucket::member},
                           {}};
}

PrivacyAudience audienceFromNode(const graph::GraphNode& node) {
    PrivacyAudience audience;
    audience.id = node.id;
    const Json* name = node.properties.find("name");
    audience.name = name != nullptr && name->is_string() ? name->get<std::string>()
                                                         : std::string(kDefaultBucketName);
    audience.friendSubspaces = textsOf(node.properties.find("friendSubspaces"));
    for (const std::string& category : textsOf(node.properties.find("categories"))) {
        const std::optional<PrivacyBucket> bucket = privacyBucketNamed(category);
        // Category names that match no bucket are skipped, and the set makes a category listed
        // twice count once.
        if (bucket && *bucket != PrivacyBucket::link) audience.categories.insert(*bucket);
    }
    return audience;
}

graph::GraphNode audienceNode(const PrivacyAudience& audience) {
    std::vector<std::string> names;
    for (PrivacyBucket category : audience.categories) {
        if (category != PrivacyBucket::link) names.emplace_back(nameOf(category));
    }
    // The set iterates in the order of the enum; sorting by text makes the stored array depend on
    // the names alone.
    std::sort(names.begin(), names.end());
    Json properties = Json::object();
    properties["name"] = audience.name;
    properties["friendSubspaces"] = audience.friendSubspaces;
    properties["categories"] = names;
    return graph::GraphNode(audience.id, graph::NodeType::PrivacyBucket, std::move(properties));
}

std::vector<PrivacyAudience> audiencesOf(const graph::InMemoryGraphStore* store) {
    std::vector<PrivacyAudience> out;
    if (store == nullptr) {
        out.push_back(defaultFriendsAudience());
        return out;
    }
    bool hasFriendsNode = false;
    std::vector<PrivacyAudience> shown;
    store->forEachNodeOfType(graph::NodeType::PrivacyBucket, [&](const graph::GraphNode& node) {
        // Tombstones leave before the flag below is set, so a deleted "friends" node brings the
        // default audience back.
        if (node.isTombstoned()) return;
        // This must come before the hidden check: a hidden "friends" node is not listed, yet still
        // keeps the default from taking its place.
        if (node.id == kFriendsAudienceId) hasFriendsNode = true;
        const Json* hidden = node.properties.find("hidden");
        if (hidden != nullptr && hidden->is_boolean() && hidden->get<bool>()) return;
        shown.push_back(audienceFromNode(node));
    });
    // Whether the default is needed is known only after the whole walk, so visible nodes wait in
    // their own list. A store with only "work" gives the default, then "work"; with a hidden
    // "friends" node added it gives just "work".
    if (!hasFriendsNode) out.push_back(defaultFriendsAudience());
    for (PrivacyAudience& audience : shown) out.push_back(std::move(audience));
    return out;
}

std::vector<PrivacyAudience> loadAudiences(const systems::SystemRegistry& registry,
                                           const willow::WillowAddress& address) {
    // Holding the reference in a local keeps it in place while audiencesOf reads through the raw
    // pointer.
    const systems::StoreRef store = registry.storeFor(address);
    return audiencesOf(store.get());
}

std::string newAudienceId() {
    return std::string(kAudienceIdPrefix) +
           QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
}

std::vector<std::string> orderedBucketsOfMember(const graph::Member& member) {
    // A present but empty list wins over friendVisible: such a member is in no bucket, while one
    // without the list falls back to the flag.
    if (member.privacyBucketIds) return *member.privacyBucketIds;
    if (member.friendVisible) return {std::string(kFriendsAudienceId)};
    return {};
}

QCoro::Task<bool> writeAudienceNode(systems::SyncScope scope, EntryLookup entries,
                                    PrivacyAudience audience) {
    const auto target = editableTarget(scope, entries);
    if (!target) throw StateError(QString::fromUtf8(kBucketsRefused));
    target->first->upsertNode(audienceNode(audience));
    auto saving = scope.saveStore(target->first, target->second, /*immediate=*/true);
    co_await std::move(saving);
    co_return true;
}

// The edit check runs once, before the first suspension, and the store it approved is used for
// each write and for the save, even if the scope's active store changes meanwhile. Failing the
// check leaves the store untouched.
QCoro::Task<bool> writeMemberBuckets(systems::SyncScope scope, EntryLookup entries,
                                     std::map<std::string, std::vector<std::string>> buckets) {
    const auto target = editableTarget(scope, entries);
    if (!target) throw StateError(QString::fromUtf8(kMembersRefused));
    const systems::StoreRef store = target->first;
    for (const auto& [memberId, ids] : buckets) {
        auto reading = graph::nodeByIdAsync(*store, memberId);
        const std::optional<graph::GraphNode> node = co_await std::move(reading);
        if (!node || node->isTombstoned() || node->type != graph::NodeType::Member) continue;
        // Working on a copy of the existing properties carries the member's other data over
        // unchanged.
        Json properties = node->properties.copy();
        properties["privacyBucketIds"] = ids;
        // The flag is kept in step with the list: ["friends"] sets it to true, and [] sets it to
        // false and takes the member out of its buckets.
        properties["friendVisible"] = !ids.empty();
        store->upsertNode(node->withData(std::move(properties)));
    }
    // One save after the loop covers all the members changed above.
    auto saving = scope.saveStore(store, target->second, /*immediate=*/true);
    co_await std::move(saving);
    co_return true;
}

namespace {

// The two version watches serve only to rerun this function; their values are dropped. They are
// needed because writes change a store in place, which leaves the store reference itself the same.
QCoro::Task<std::vector<PrivacyAudience>> buildPrivacyAudiences(state::Ref ref) {
    (void)ref.watch(systems::graphPersistenceVersionProvider);
    (void)ref.watch(systems::registryVersionProvider);
    const systems::StoreRef store = ref.watch(systems::viewStoreProvider);
    co_return audiencesOf(store.get());
}

}  // namespace

const state::AsyncProvider<std::vector<PrivacyAudience>> privacyAudiencesProvider{
    "privacyAudiencesProvider", buildPrivacyAudiences,
    {.dependencies = state::dependsOn({&systems::viewStoreProvider})}};

}  // namespace tambrel::sharing

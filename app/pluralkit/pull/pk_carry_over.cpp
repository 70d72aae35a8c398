/*
 * Turns a freshly imported store back into the user's own by laying local records over it.
 * PkLocalIndex::of reads the old members and system node up front, carryOverPkLinkedFields writes
 * the rebuilt nodes over the imported ones, and defaultCarryOverSteps hands everything else to the
 * shared carry-over classes. Removed links are worked out by comparing old and new edges by kind
 * and endpoints, so this has to wait until the carry-over has put its edges back. No state is kept
 * between the calls besides the stores and lists passed in, which leaves the order to the caller.
 */
#include "pluralkit/pull/pk_carry_over.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/clock.h"
#include "core/state/state_container.h"
#include "core/text.h"
#include "graph/graph_normalizers.h"
#include "graph/json_value.h"
#include "graph/pk_id.h"
#include "graph/provenance_atoms.h"
#include "images/remote_image_cache.h"
#include "import/import_values.h"
#include "import/service_member_merge.h"
#include "members/field_conflicts.h"
#include "pluralkit/pk_field_merge.h"
#include "systems/clock_provider.h"
#include "systems/device_identity_provider.h"

namespace tambrel::pluralkit {

namespace {

using graph::EdgeType;
using graph::GraphEdge;
using graph::GraphNode;
using graph::NodeType;
using importing::textOr;

// The member fields PluralKit's profile fills, each with its value when the import lacks it.
constexpr std::string_view kMemberProfileTexts[] = {
    "name",       "displayName",     "pronouns", "desc",      "avatarUrl",
    "avatarUuid", "localAvatarPath", "color",    "bannerUrl", "webhookAvatarUrl"};

// Gives a UUID one spelling for comparison only; the value that gets stored is the imported text
// itself.
std::string lowerTrimmed(std::string_view text) {
    std::string out = trimmedAscii(text);
    // The lambda takes an unsigned char because std::tolower is undefined for negative values,
    // which a plain char can hold for bytes above 127.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// One list serves both the filter and the store queries, so old and new edges are compared over
// the same kinds. A kind added here is also recorded as removed once its link is gone.
constexpr EdgeType kStructuralKinds[] = {EdgeType::HasMember, EdgeType::TaggedWith,
                                         EdgeType::PrimaryTag, EdgeType::ChildOf};

bool isStructural(EdgeType type) {
    return std::find(std::begin(kStructuralKinds), std::end(kStructuralKinds), type) !=
           std::end(kStructuralKinds);
}

// Wraps the member merge functions as the callbacks carrySystemNodeIntoImport takes, so the system
// node follows the same merge rules as the members.
fronts::PkFieldMerge pkFieldMerge() {
    fronts::PkFieldMerge merge;
    merge.applyPkFields = [](const Json& previous, const Json& imported) {
        return mergePkFields(previous, imported);
    };
    merge.keepLocallyEditedFields = [](const std::vector<std::string>& fields, const Json& previous,
                                       const Json& result) {
        // The views borrow from `fields`, which lives for the whole call; they must not be kept
        // beyond it.
        const std::vector<std::string_view> names(fields.begin(), fields.end());
        return importing::preserveLocalEdits(names, previous, result, true);
    };
    return merge;
}

using EdgeKey = std::tuple<EdgeType, std::string, std::string>;

}  // namespace

PkLocalIndex PkLocalIndex::of(fronts::StoreRef store) {
    PkLocalIndex index;
    // Without a store the members stay empty and the system node none, so carryOverPkLinkedFields
    // finds nothing to pair.
    if (store) {
        index.members = PkLocalMembers::of(store->nodesOfType(NodeType::Member));
        index.systemNode = store->systemNode();
    }
    // Moved last because the reads above still go through `store`.
    index.store = std::move(store);
    return index;
}

GraphNode mergeImportedPkMember(const GraphNode& imported, const GraphNode& old,
                                bool explicitlyLinked, const PkCarryOverFlags& flags) {
    const Json& in = imported.properties.json();
    // The review's link overrides a local edit of the PluralKit id.
    Json start = old.properties.copy();
    // Has to happen before `props` is copied from `start`. With the mark still set,
    // preserveLocalEdits at the end would put the old id back over the linked one.
    if (explicitlyLinked) members::clearLocalEditMark(start, "pkId");
    Json props = start;

    if (flags.memberDetails) {
        Json values = Json::object();
        for (std::string_view field : kMemberProfileTexts) {
            const Json& v = graph::valueOrNull(in, field);
            // Absent and null values both go in as empty text, so mergePkFields receives an entry
            // for each listed field.
            values[std::string(field)] = v.is_null() ? Json("") : v;
        }
        const Json& tags = graph::valueOrNull(in, "proxyTags");
        values["proxyTags"] = tags.is_array() ? tags : Json::array();
        props = mergePkFields(props, values);
    }

    // An id that does not normalize, such as an empty one, leaves the local id in place.
    if (auto pkId = graph::normalizePkIdString(graph::textAt(in, "pkId"))) {
        props["pkId"] = *pkId;
    }
    const std::string uuid = textOr(in, "pkUuid");
    if (!uuid.empty()) {
        const std::string oldUuid = lowerTrimmed(textOr(start, "pkUuid"));
        // Compared with the local value in `start`. A local UUID that differs only in case or
        // outer blanks counts as the same and takes on the imported spelling; a different one
        // stays unless the member was linked explicitly.
        if (oldUuid.empty() || oldUuid == lowerTrimmed(uuid) || explicitlyLinked) {
            props["pkUuid"] = uuid;
        }
    }
    // Runs after the id was written, because it works by restoring: local "zzzzz" marked as edited
    // becomes "aaaaa" above and returns to "zzzzz" here.
    if (flags.preserveLocalEdits) {
        props = importing::preserveLocalEdits({"pkId"}, start, std::move(props), true);
    }
    // Since `props` grew from the local record, imported properties outside the profile and the
    // two ids, such as a birthday, are dropped.
    return GraphNode(imported.id, imported.type, std::move(props));
}

void carryOverPkLinkedFields(graph::InMemoryGraphStore& newStore, const PkIdSet& matched,
                             const PkIdSet& linked, const PkLocalIndex& old,
                             const PkCarryOverFlags& flags) {
    // Read before any write; it supplies the parent for the carried members and, at the end, the
    // base of the system merge.
    const std::optional<GraphNode> system = newStore.systemNode();

    // Members only this device knows survive the rebuild.
    fronts::MemberNodesCarryOver missing(false);
    missing.setMembers({old.members.byId.begin(), old.members.byId.end()});
    fronts::CarryOverSelection selection;
    if (system) selection.systemNodeId = system->id;
    missing.applyNow(newStore, std::nullopt, selection);

    for (const std::string& id : matched) {
        const auto local = old.members.byId.find(id);
        // A matched id with no local record keeps its imported node as it is.
        if (local == old.members.byId.end()) continue;
        const std::optional<GraphNode> imported = newStore.nodeById(id);
        // Guards the upsert: an id the import did not produce is not created here, and a node of
        // another kind is not overwritten with member data.
        if (!imported || imported->type != NodeType::Member) continue;
        newStore.upsertNode(
            mergeImportedPkMember(*imported, local->second, linked.count(id) != 0, flags));
    }

    if (system && old.systemNode) {
        newStore.upsertNode(fronts::carrySystemNodeIntoImport(*system, *old.systemNode,
                                                              flags.preserveLocalEdits,
                                                              flags.memberDetails, pkFieldMerge()));
    }
}

// Builds new step objects on each call, for one plan to own. `nowMs` matters only with
// `currentFrontFlag` set.
fronts::CarryOverSteps defaultCarryOverSteps(bool currentFrontFlag, int64_t nowMs) {
    fronts::CarryOverSteps steps;
    steps.push_back(std::make_unique<fronts::TagTreeCarryOver>());
    steps.push_back(std::make_unique<fronts::ArchivedFlagsCarryOver>());
    steps.push_back(std::make_unique<fronts::CustomFieldValuesCarryOver>());
    // A pull keeps every member id, so message contents need no rewriting.
    steps.push_back(std::make_unique<fronts::MessagesCarryOver>(nullptr));
    steps.push_back(std::make_unique<fronts::CustomFieldDefinitionsCarryOver>(
        fronts::CustomFieldDefinitionRestore::Overwrite));
    // With PluralKit's current front taken, the old live events would front twice: the local
    // front ends now, as a switch would end it, and its period stays in the history.
    if (currentFrontFlag) {
        steps.push_back(
            std::make_unique<fronts::FrontEventCarryOver>(fronts::EndLiveFrontsAt{nowMs}));
    } else {
        steps.push_back(std::make_unique<fronts::FrontEventCarryOver>(false));
    }
    steps.push_back(std::make_unique<fronts::GroupMembershipCarryOver>());
    steps.push_back(std::make_unique<fronts::DeletedRecordsCarryOver>());
    steps.push_back(std::make_unique<fronts::LocalOnlyRecordsCarryOver>());
    return steps;
}

// Filters by kind alone, so a caller that wants live links has to pass a list of live edges.
std::vector<GraphEdge> structuralEdges(const std::vector<GraphEdge>& edges) {
    std::vector<GraphEdge> out;
    for (const GraphEdge& e : edges) {
        if (isStructural(e.type)) out.push_back(e);
    }
    return out;
}

std::vector<GraphEdge> structuralEdges(const graph::InMemoryGraphStore& store) {
    std::vector<GraphEdge> out;
    store.forEachLiveEdgeOfTypes(kStructuralKinds, [&out](const GraphEdge& e) { out.push_back(e); });
    return out;
}

PkApplyServices PkApplyServices::of(state::Container& container) {
    PkApplyServices services;
    services.deviceIds = container.read(systems::deviceIdentityProvider);
    services.clock = container.read(systems::clockProvider);
    services.imageCache = container.read(images::avatarCacheManagerProvider);
    return services;
}

QCoro::Task<int> recordRemovedStructuralEdges(fronts::StoreRef newStore,
                                              std::vector<GraphEdge> oldStructuralEdges,
                                              PkApplyServices services,
                                              graph::AtomProvenance provenance,
                                              std::optional<int64_t> sourceRev) {
    // The edge id is left out of the key: a link that was imported again under a new id still
    // counts as live.
    std::set<EdgeKey> live;
    newStore->forEachLiveEdgeOfTypes(kStructuralKinds, [&live](const GraphEdge& e) {
        live.emplace(e.type, e.from, e.to);
    });
    // A set, so two old edges with the same kind and ends lead to one atom and count once.
    std::set<EdgeKey> gone;
    for (const GraphEdge& e : oldStructuralEdges) {
        if (!isStructural(e.type)) continue;
        EdgeKey key(e.type, e.from, e.to);
        if (!live.count(key)) gone.insert(std::move(key));
    }
    if (gone.empty()) co_return 0;
    graph::AtomRecorder recorder(*services.deviceIds, *services.clock);
    // Read once before the loop, so the whole batch shares one revision even if time passes while
    // the atoms are written.
    const int64_t revision = sourceRev.value_or(services.clock->nowMs());
    for (const auto& [type, from, to] : gone) {
        (void)co_await recorder.recordEdgeAtom(type, from, to, false, provenance, revision,
                                               *newStore);
    }
    const int written = static_cast<int>(gone.size());
    co_return written;
}

QCoro::Task<void> finishPkApply(fronts::StoreRef newStore, fronts::StoreRef oldStore,
                                std::vector<GraphEdge> oldStructuralEdges,
                                PkApplyServices services) {
    graph::backfillIdentityIds(*newStore);
    (void)co_await recordRemovedStructuralEdges(newStore, std::move(oldStructuralEdges), services);

    // The callback captures this shared pointer by value, which keeps the cache alive as long as
    // the tracker may call it.
    std::shared_ptr<images::RemoteImageCache> cache = services.imageCache;
    fronts::AvatarChangeTracker avatars(
        [](const graph::InMemoryGraphStore& store) { return collectAvatarUrls(store); },
        [cache](std::map<std::string, std::string> recorded, fronts::StoreRef store,
                bool skipWhenEmpty) {
            return forgetChangedAvatarImages(std::move(recorded), std::move(store), cache,
                                             skipWhenEmpty);
        },
        true);
    // The old avatars must be recorded before apply, which compares them with those of the new
    // store.
    co_await avatars.capture(std::move(oldStore));
    co_await avatars.apply(std::move(newStore), std::nullopt, {});
}

}  // namespace tambrel::pluralkit

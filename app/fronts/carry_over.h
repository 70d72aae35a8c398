#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json.h"
#include "graph/in_memory_graph_store.h"

// Carrying what the user keeps only in this application across an import that builds a fresh
// store from outside data and puts it in place of the old one (a PluralKit re-import, a Simply
// Plural sync, a merge of an imported archive). Each step captures its part of the old store
// before the import and applies it to the new store afterwards, optionally translating old member
// ids into new ones. Each importer builds its own list of steps into a plan.
//
// Steps hold copies of immutable records; they never keep a store alive except
// TagAssignmentsCarryOver, which holds the old store until it is destroyed. A step runs on one
// thread at a time: the UI thread, or for in-place steps any thread that alone uses the stores.

namespace tambrel::fronts {

using graph::GraphEdge;
using graph::GraphNode;
using graph::InMemoryGraphStore;
using StoreRef = std::shared_ptr<InMemoryGraphStore>;

// Old member id -> new member id.
using IdRemap = std::map<std::string, std::string>;

struct CarryOverSelection {
    // The new store's system node id.
    std::optional<std::string> systemNodeId;
    // Old member ids chosen to be carried (in a merge: those that matched no new member).
    std::set<std::string> selectedMemberIds;
};

enum class CustomFieldDefinitionRestore { FillMissing, Overwrite };

class InPlaceCarryOver;

// One step. A new step holds nothing; capture() with no old store records an empty state.
class LocalDataCarryOver {
public:
    virtual ~LocalDataCarryOver() = default;
    virtual QCoro::Task<void> capture(StoreRef oldStore) = 0;
    // Requires: newStore is not null and outlives the returned task.
    virtual QCoro::Task<void> apply(StoreRef newStore, std::optional<IdRemap> remap,
                                    CarryOverSelection selection) = 0;
    // The step as work that never waits, or null when it calls out to something that does. A
    // plan made of such steps can run whole on a worker thread.
    [[nodiscard]] virtual InPlaceCarryOver* inPlace() { return nullptr; }
};

// A step that does all its work on the stores it is given, on the calling thread: its capture
// and apply run captureNow and applyNow. Touches nothing but the stores, so it may run on any
// thread that alone uses them.
class InPlaceCarryOver : public LocalDataCarryOver {
public:
    QCoro::Task<void> capture(StoreRef oldStore) final;
    QCoro::Task<void> apply(StoreRef newStore, std::optional<IdRemap> remap,
                            CarryOverSelection selection) final;
    [[nodiscard]] InPlaceCarryOver* inPlace() final { return this; }

    virtual void captureNow(const StoreRef& oldStore) = 0;
    virtual void applyNow(InMemoryGraphStore& newStore, const std::optional<IdRemap>& remap,
                          const CarryOverSelection& selection) = 0;
};

// Local deletions stay deleted unless the import brings the record back: tombstones of records
// the new store does not hold at all are put in as they were.
class DeletedRecordsCarryOver : public InPlaceCarryOver {
public:
    void captureNow(const StoreRef& oldStore) override;
    void applyNow(InMemoryGraphStore& newStore, const std::optional<IdRemap>& remap,
                  const CarryOverSelection& selection) override;

private:
    std::vector<GraphNode> m_nodes;
    std::vector<GraphEdge> m_edges;
};

// Member nodes the new store lacks (with selectedOnly: only selected ones), each tied to the
// new system node.
class MemberNodesCarryOver : public InPlaceCarryOver {
public:
    explicit MemberNodesCarryOver(bool selectedOnly) : m_selectedOnly(selectedOnly) {}
    void captureNow(const StoreRef& oldStore) override;
    void applyNow(InMemoryGraphStore& newStore, const std::optional<IdRemap>& remap,
                  const CarryOverSelection& selection) override;
    // The PluralKit import applies a member map it prepared itself.
    void setMembers(std::map<std::string, GraphNode> members) { m_members = std::move(members); }

private:
    bool m_selectedOnly;
    std::map<std::string, GraphNode> m_members;
};

class ArchivedFlagsCarryOver : public InPlaceCarryOver {
public:
    void captureNow(const StoreRef& oldStore) override;
    void applyNow(InMemoryGraphStore& newStore, const std::optional<IdRemap>& remap,
                  const CarryOverSelection& selection) override;

private:
    std::set<std::string> m_archived;
};

// Without a remap the recorded values replace the new member's; with one, values the new store
// already holds win.
class CustomFieldValuesCarryOver : public InPlaceCarryOver {
public:
    void captureNow(const StoreRef& oldStore) override;
    void applyNow(InMemoryGraphStore& newStore, const std::optional<IdRemap>& remap,
                  const CarryOverSelection& selection) override;

private:
    std::map<std::string, Json> m_values;
};

class CustomFieldDefinitionsCarryOver : public InPlaceCarryOver {
public:
    explicit CustomFieldDefinitionsCarryOver(CustomFieldDefinitionRestore mode) : m_mode(mode) {}
    void captureNow(const StoreRef& oldStore) override;
    void applyNow(InMemoryGraphStore& newStore, const std::optional<IdRemap>& remap,
                  const CarryOverSelection& selection) override;

private:
    CustomFieldDefinitionRestore m_mode;
    std::vector<GraphNode> m_definitions;
};

// Rewrites the member references inside a journal, space, message or field-atom node through a
// remap (the sync client's content remapper); returns the node itself when nothing changes.
using ContentRemapper = std::function<GraphNode(const GraphNode& node, const IdRemap& remap)>;

class JournalAndSpacesCarryOver : public InPlaceCarryOver {
public:
    explicit JournalAndSpacesCarryOver(ContentRemapper remapContent)
        : m_remapContent(std::move(remapContent)) {}
    void captureNow(const StoreRef& oldStore) override;
    void applyNow(InMemoryGraphStore& newStore, const std::optional<IdRemap>& remap,
                  const CarryOverSelection& selection) override;

private:
    ContentRemapper m_remapContent;
    std::vector<GraphNode> m_nodes;
    std::vector<GraphEdge> m_edges;
};

// The time at which the front that runs in the old store ends, when the new store brings a live
// front of its own.
struct EndLiveFrontsAt {
    int64_t ms = 0;
};

// Front events and switch atoms, copied with rewriteFrontMemberIds. With an end time, the front
// that runs in the old store ends then, as a switch ends it: its live events and live own switch
// atoms are closed at that time (never before they started) and kept in the history, and every
// other live flag is cleared, so only the new store's own live front is live.
class FrontEventCarryOver : public InPlaceCarryOver {
public:
    explicit FrontEventCarryOver(bool dropLive) : m_dropLive(dropLive) {}
    explicit FrontEventCarryOver(EndLiveFrontsAt end) : m_dropLive(true), m_endLiveAt(end.ms) {}
    void captureNow(const StoreRef& oldStore) override;
    void applyNow(InMemoryGraphStore& newStore, const std::optional<IdRemap>& remap,
                  const CarryOverSelection& selection) override;

private:
    bool m_dropLive;
    std::optional<int64_t> m_endLiveAt;
    std::vector<GraphNode> m_sources;
};

class TagTreeCarryOver : public InPlaceCarryOver {
public:
    void captureNow(const StoreRef& oldStore) override;
    void applyNow(InMemoryGraphStore& newStore, const std::optional<IdRemap>& remap,
                  const CarryOverSelection& selection) override;

private:
    std::vector<GraphNode> m_tags;
    std::vector<GraphEdge> m_edges;
};

// Tags and tag assignments of a merge: the user's own tags, the tags assigned to old members
// that have a new id (import-generated ones only for selected members), their parents, and the
// assignments rewritten to the new member ids.
class TagAssignmentsCarryOver : public InPlaceCarryOver {
public:
    void captureNow(const StoreRef& oldStore) override;
    void applyNow(InMemoryGraphStore& newStore, const std::optional<IdRemap>& remap,
                  const CarryOverSelection& selection) override;

private:
    StoreRef m_old;
};

// Custom fronts, groups, their group edges and every lineage edge, remapped.
class GroupsAndLineageCarryOver : public InPlaceCarryOver {
public:
    void captureNow(const StoreRef& oldStore) override;
    void applyNow(InMemoryGraphStore& newStore, const std::optional<IdRemap>& remap,
                  const CarryOverSelection& selection) override;

private:
    std::vector<GraphNode> m_nodes;
    std::vector<GraphEdge> m_edges;
};

// Records of the kinds no other step speaks for (side systems, privacy buckets, field and edge
// atoms) that only the old store holds: each recorded live node whose id the new store does not
// hold at all is put in as it was, then the live edges at those nodes whose ends (remapped) are
// both live in the new store. An edge keeps its id when neither end moved, else it gets the id
// + "_" + the new id of its moved end (the from's when both moved). So nothing the user made is
// lost because the import knows no such kind.
class LocalOnlyRecordsCarryOver : public InPlaceCarryOver {
public:
    void captureNow(const StoreRef& oldStore) override;
    void applyNow(InMemoryGraphStore& newStore, const std::optional<IdRemap>& remap,
                  const CarryOverSelection& selection) override;

private:
    std::vector<GraphNode> m_nodes;
    std::vector<GraphEdge> m_edges;
};

// Remembers the avatar URLs of the old store's members and system; afterwards the cached
// pictures of the URLs that changed are forgotten (the importers' image-store operations).
class AvatarChangeTracker : public LocalDataCarryOver {
public:
    using Collect = std::function<std::map<std::string, std::string>(const InMemoryGraphStore&)>;
    using Forget = std::function<QCoro::Task<void>(std::map<std::string, std::string> recorded,
                                                   StoreRef newStore, bool skipWhenEmpty)>;
    AvatarChangeTracker(Collect collect, Forget forget, bool skipWhenEmpty)
        : m_collect(std::move(collect)),
          m_forget(std::move(forget)),
          m_skipWhenEmpty(skipWhenEmpty) {}
    QCoro::Task<void> capture(StoreRef oldStore) override;
    QCoro::Task<void> apply(StoreRef newStore, std::optional<IdRemap> remap,
                            CarryOverSelection selection) override;

private:
    Collect m_collect;
    Forget m_forget;
    bool m_skipWhenEmpty;
    std::map<std::string, std::string> m_urls;
};

// The same steps under the names the import merge gives them.
using CarryOverRestoreOptions = CarryOverSelection;
using UnmatchedMembersCarryOver = MemberNodesCarryOver;
using MessagesCarryOver = JournalAndSpacesCarryOver;
using TagCarryOver = TagAssignmentsCarryOver;
using GroupMembershipCarryOver = GroupsAndLineageCarryOver;
using TombstoneCarryOver = DeletedRecordsCarryOver;

using CarryOverSteps = std::vector<std::unique_ptr<LocalDataCarryOver>>;

// The steps of one replacement in their order: captured from the old store before the new store
// is filled, restored into the new store once afterwards, then dropped (a plan is used once).
// The PluralKit and Simply Plural passes and the import merge each build their own step list.
// A step that fails ends the run with its error; the steps before it stay applied.
class LocalDataCarryOverPlan {
public:
    explicit LocalDataCarryOverPlan(CarryOverSteps steps) : m_steps(std::move(steps)) {}

    // Each step's capture in list order, each awaited.
    QCoro::Task<void> capture(StoreRef oldStore);
    // Each step's apply in list order, each awaited. Requires: newStore is not null and
    // outlives the task.
    QCoro::Task<void> restoreInto(StoreRef newStore, std::optional<IdRemap> remap,
                                  CarryOverRestoreOptions options = {});

    // True when every step works in place: the plan may then run through the forms below, on a
    // thread that alone uses the stores.
    [[nodiscard]] bool runsInPlace() const;
    // Requires: runsInPlace().
    void captureNow(const StoreRef& oldStore);
    void restoreIntoNow(InMemoryGraphStore& newStore, const std::optional<IdRemap>& remap,
                        const CarryOverRestoreOptions& options);

private:
    CarryOverSteps m_steps;
};

// A plan of the steps, captured from the old store (none: every step records an empty state).
[[nodiscard]] QCoro::Task<LocalDataCarryOverPlan> captureLocalDataCarryOver(StoreRef oldStore,
                                                                            CarryOverSteps steps);

// "tag_default_", "tag_group_" and "tag_flor_" tags are made by importers, not by the user.
[[nodiscard]] bool isImportGeneratedTag(std::string_view tagId);

// ---- The system node across a PluralKit re-import -----------------------------------------------

// The PluralKit merge rules the carry-over applies (the PluralKit integration's).
struct PkFieldMerge {
    // (previous properties, imported values by field) -> properties with the imported values
    // applied; locally edited fields keep theirs and record a conflict.
    std::function<Json(const Json& previous, const Json& imported)> applyPkFields;
    // (fields, previous properties, result) -> the result with the listed locally edited fields
    // kept.
    std::function<Json(const std::vector<std::string>& fields, const Json& previous,
                       const Json& result)>
        keepLocallyEditedFields;
};

// The new system node W with the previous node P's properties carried over: PluralKit's profile
// applied when asked, "pkSystemId" canonical when W's parses, local edits kept when asked.
[[nodiscard]] GraphNode carrySystemNodeIntoImport(const GraphNode& imported,
                                                  const GraphNode& previous,
                                                  bool preserveLocalEdits,
                                                  bool applyImportedProfile,
                                                  const PkFieldMerge& merge);

}  // namespace tambrel::fronts

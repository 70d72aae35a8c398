#pragma once

// Small store builders and a container over one viewed store, shared by the query tests
// (header only; used by *_test.cpp files).

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/state/state_container.h"
#include "fronts/front_queries.h"
#include "fronts/member_queries.h"
#include "graph/front_event.h"
#include "graph/graph_test_util.h"
#include "graph/in_memory_graph_store.h"
#include "graph/member.h"
#include "graph/member_lineage.h"
#include "systems/graph_version.h"
#include "systems/system_session.h"
#include "testing/run_task.h"

namespace tambrel::fronts::testing {

using graph::EdgeType;
using graph::NodeType;
using Ids = std::vector<std::string>;

inline std::shared_ptr<graph::InMemoryGraphStore> newStore() {
    return std::make_shared<graph::InMemoryGraphStore>();
}

inline void addMember(graph::InMemoryGraphStore& s, const std::string& id,
                      std::string_view props = "{}") {
    Json p = graph::testing::J(props);
    if (!p.contains("name")) p["name"] = id;
    s.upsertNode(graph::GraphNode(id, NodeType::Member, std::move(p)));
}

inline void addTag(graph::InMemoryGraphStore& s, const std::string& id,
                   std::string_view props = "{}") {
    s.upsertNode(graph::testing::node(id, NodeType::Tag, props));
}

inline void tagWith(graph::InMemoryGraphStore& s, const std::string& nodeId,
                    const std::string& tagId, const std::string& suffix = "") {
    s.upsertEdge(graph::GraphEdge("edge_tag_" + nodeId + "_" + tagId + suffix, nodeId, tagId,
                                  EdgeType::TaggedWith, Json::object()));
}

// A front event from start to end (none: open) over the members; live when open unless told.
inline void addEvent(graph::InMemoryGraphStore& s, const std::string& id, Ids members,
                     int64_t startMs, std::optional<int64_t> endMs,
                     std::optional<bool> live = std::nullopt,
                     std::optional<std::string> customFrontId = std::nullopt) {
    graph::FrontEvent e;
    e.id = id;
    e.memberIds = std::move(members);
    e.start = graph::instantFromEpochMs(startMs);
    if (endMs) e.end = graph::instantFromEpochMs(*endMs);
    e.isLive = live.value_or(!endMs.has_value());
    e.customFrontId = std::move(customFrontId);
    s.upsertNode(graph::frontEventToNode(e));
}

// The tests' references for what the front providers answer, read on the calling thread: the
// live ids that name a member node, and the custom fronts among them.
inline std::vector<graph::Member> liveMembersNow(const graph::InMemoryGraphStore& store,
                                                 const ImportedAvatars& avatars = {}) {
    std::vector<graph::Member> out;
    for (const std::string& id : liveFrontMemberIds(store)) {
        const graph::GraphNode* node = store.findNode(id);
        if (node != nullptr && node->type == NodeType::Member && !node->isTombstoned()) {
            out.push_back(memberWithImportedAvatar(*node, avatars));
        }
    }
    return out;
}

inline std::vector<graph::CustomFront> liveCustomFrontsNow(const graph::InMemoryGraphStore& store) {
    std::vector<graph::CustomFront> out;
    const graph::MemberLineageResolver resolver(store);
    for (const std::string& id : liveFrontMemberIds(store)) {
        if (auto front = resolver.customFrontFor(id)) out.push_back(std::move(*front));
    }
    return out;
}

// The events of `history` (newest first) that list the member.
inline std::vector<graph::FrontEvent> eventsListing(const std::vector<graph::FrontEvent>& history,
                                                    std::string_view memberId) {
    std::vector<graph::FrontEvent> out;
    for (const graph::FrontEvent& event : history) {
        for (const std::string& id : event.memberIds) {
            if (id == memberId) {
                out.push_back(event);
                break;
            }
        }
    }
    return out;
}

template <typename Record>
Ids idsOf(const std::vector<Record>& records) {
    Ids out;
    for (const auto& r : records) out.push_back(r.id);
    return out;
}

// A root container whose viewed store is the given one (none: no store).
class ViewedStore {
public:
    explicit ViewedStore(std::shared_ptr<graph::InMemoryGraphStore> s,
                         std::vector<state::Override> more = {})
        : store(std::move(s)), container(overrides(store, std::move(more))) {}

    // The data of an async provider, waiting for it when it loads.
    template <typename T>
    T value(const state::AsyncProvider<T>& provider) {
        return tambrel::testing::runTask(container.future(provider));
    }
    void bumpGraphVersion() { container.notifier(systems::graphVersionProvider).bump(); }

    std::shared_ptr<graph::InMemoryGraphStore> store;
    state::Container container;

private:
    static std::vector<state::Override> overrides(std::shared_ptr<graph::InMemoryGraphStore> s,
                                                  std::vector<state::Override> more) {
        more.push_back(systems::viewStoreProvider.overrideWithValue(std::move(s)));
        return more;
    }
};

}  // namespace tambrel::fronts::testing

#pragma once

// A fresh store, a fake clock and a fixed device id for the importer tests, and views of a filled
// store that read as expectations.

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fronts/front_derivation.h"
#include "graph/device_id.h"
#include "graph/front_event.h"
#include "graph/in_memory_graph_store.h"
#include "import/import_skips.h"
#include "testing/fake_clock.h"

namespace tambrel::importing::testing {

class FixedDeviceId : public graph::DeviceIdStore {
public:
    QCoro::Task<std::optional<std::string>> readDeviceId() override {
        std::optional<std::string> id = std::string("dev000000001");
        co_return id;
    }
    QCoro::Task<void> writeDeviceId(std::string) override { co_return; }
};

struct ImporterFixture {
    tambrel::testing::FakeClock clock{1'700'000'000'000};
    FixedDeviceId ids;
    graph::DeviceIdentity identity{ids};
    std::shared_ptr<graph::InMemoryGraphStore> store =
        std::make_shared<graph::InMemoryGraphStore>();
};

// The live node ids of one kind, sorted.
inline std::vector<std::string> idsOf(const graph::InMemoryGraphStore& store,
                                      graph::NodeType type) {
    std::vector<std::string> out;
    for (const graph::GraphNode& n : store.nodesOfType(type)) out.push_back(n.id);
    std::sort(out.begin(), out.end());
    return out;
}

// The live edges of one kind as "from>to", sorted.
inline std::vector<std::string> linksOf(const graph::InMemoryGraphStore& store,
                                        graph::EdgeType type) {
    std::vector<std::string> out;
    for (const graph::GraphEdge& e : store.liveEdges()) {
        if (e.type == type) out.push_back(e.from + ">" + e.to);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Every atom id in the store: switch, field and edge atoms.
inline std::set<std::string> atomIds(const graph::InMemoryGraphStore& store) {
    std::set<std::string> out;
    for (const graph::NodeType type :
         {graph::NodeType::FieldAtom, graph::NodeType::EdgeAtom, graph::NodeType::SpFrontAtom,
          graph::NodeType::PkSwitchAtom}) {
        for (const std::string& id : store.nodeIdsOfType(type)) out.insert(id);
    }
    return out;
}

// The derived front events as "members@start-end" ("live" for an open end), by start.
inline std::vector<std::string> frontsOf(const graph::InMemoryGraphStore& store) {
    std::vector<graph::FrontEvent> events;
    for (const graph::GraphNode& n : store.nodesOfType(graph::NodeType::FrontEvent)) {
        events.push_back(graph::frontEventFromNode(n));
    }
    std::sort(events.begin(), events.end(),
              [](const auto& a, const auto& b) { return a.start < b.start; });
    std::vector<std::string> out;
    for (const graph::FrontEvent& e : events) {
        std::string members;
        for (const std::string& m : e.memberIds) members += (members.empty() ? "" : "+") + m;
        out.push_back(members + "@" + std::to_string(graph::epochMsOf(e.start)) + "-" +
                      (e.end ? std::to_string(graph::epochMsOf(*e.end)) : std::string("live")));
    }
    return out;
}

inline std::vector<std::string> describeAll(const ImportSkips& skips) {
    std::vector<std::string> out;
    for (const ImportSkip& s : skips) out.push_back(describeSkip(s));
    return out;
}

}  // namespace tambrel::importing::testing

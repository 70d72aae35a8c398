#pragma once

// What the importer targets share: the input as an import document (as a picked file is
// decoded), and a fresh store, device identity and clock for each run, as the importers' tests
// set them up.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_fuzz.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/json.h"
#include "graph/device_id.h"
#include "graph/in_memory_graph_store.h"
#include "import/import_document.h"

namespace tambrel::fuzz {

// A clock that stands still; its timers run on the event loop.
class StillClock : public Clock {
public:
    int64_t nowMs() const override { return 1'700'000'000'000; }
    TimerId startTimer(int64_t delayMs, std::function<void()> fn) override {
        return systemClock().startTimer(delayMs, std::move(fn));
    }
    void cancelTimer(TimerId id) override { systemClock().cancelTimer(id); }
};

class FixedDeviceId : public graph::DeviceIdStore {
public:
    QCoro::Task<std::optional<std::string>> readDeviceId() override {
        std::optional<std::string> id = std::string("dev000000001");
        co_return id;
    }
    QCoro::Task<void> writeDeviceId(std::string) override { co_return; }
};

struct ImportRun {
    StillClock clock;
    FixedDeviceId ids;
    graph::DeviceIdentity identity{ids};
    std::shared_ptr<graph::InMemoryGraphStore> store =
        std::make_shared<graph::InMemoryGraphStore>();
};

// The input as an import file's JSON object; none when it is not one.
inline std::optional<Json> importDocumentOf(const uint8_t* data, size_t size) {
    try {
        return importing::decodeImportJson(textOf(data, size));
    } catch (const Error&) {
        return std::nullopt;
    }
}

// The store's records read and print. With `placedIds` (the importers that leave out a record
// whose id is blank), every live node and edge also has an id and every edge both ends.
inline void checkStore(const graph::InMemoryGraphStore& store, bool placedIds) {
    const std::vector<graph::GraphNode> nodes = store.liveNodes();
    const std::vector<graph::GraphEdge> edges = store.liveEdges();
    if (placedIds) {
        for (const graph::GraphNode& node : nodes) FUZZ_CHECK(!node.id.empty());
        for (const graph::GraphEdge& edge : edges) {
            FUZZ_CHECK(!edge.id.empty() && !edge.from.empty() && !edge.to.empty());
        }
    }
    (void)store.toString();
}

}  // namespace tambrel::fuzz

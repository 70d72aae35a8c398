#pragma once

// The front target the front service tests run against (header only; used by *_test.cpp files).

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fronts/front_service.h"
#include "graph/in_memory_graph_store.h"

namespace tambrel::fronts::testing {

// One plain store as the active system, without an address: saves are counted, and each undo
// step records its label and runs at once.
class FakeTarget : public FrontTarget {
public:
    StoreRef store = std::make_shared<InMemoryGraphStore>();
    std::vector<std::string> steps;
    int saves = 0;

    StoreRef activeStore() override { return store; }
    std::optional<graph::WillowAddress> address() override { return std::nullopt; }
    QCoro::Task<void> saveStore(StoreRef) override {
        ++saves;
        co_return;
    }
    QCoro::Task<void> runUndoable(std::function<QCoro::Task<void>()> step,
                                  std::string label) override {
        steps.push_back(label);
        auto task = step();
        co_await std::move(task);
    }
};

}  // namespace tambrel::fronts::testing

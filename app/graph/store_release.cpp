#include "graph/store_release.h"

#include <thread>

namespace tambrel::graph {

namespace {

void releaseStore(InMemoryGraphStore* store) {
    if (store->nodeCount() + store->edgeCount() < kBackgroundReleaseRecords) {
        delete store;
        return;
    }
    try {
        std::thread([store] { delete store; }).detach();
    } catch (...) {
        // No thread to be had: it goes here.
        delete store;
    }
}

}  // namespace

std::shared_ptr<InMemoryGraphStore> makeSystemStore() {
    return std::shared_ptr<InMemoryGraphStore>(new InMemoryGraphStore(), &releaseStore);
}

}  // namespace tambrel::graph

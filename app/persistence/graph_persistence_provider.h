#pragma once

#include <memory>

#include "core/state/state_container.h"
#include "persistence/graph_persistence.h"

namespace tambrel::persistence {

// The graph persistence service of a root container over the application support folder, the
// real file system, the system clock and the container's keystore (looked up at each encoding,
// through a ref that stops answering once the container is gone). Built once per root container.
inline const state::Provider<std::shared_ptr<GraphPersistence>> graphPersistenceProvider{
    "graphPersistenceProvider", [](state::Ref& ref) {
        GraphPersistenceOptions options;
        options.keystore = [ref]() mutable { return ref.read(graph::willowKeystoreProvider); };
        return std::make_shared<GraphPersistence>(std::move(options));
    }};

}  // namespace tambrel::persistence

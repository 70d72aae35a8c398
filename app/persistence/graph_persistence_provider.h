#pragma once

#include <memory>

#include "core/state/state_container.h"
#include "persistence/graph_persistence.h"

namespace tambrel::persistence {

// The process's graph persistence service over the application support folder, the real file
// system, the system clock and the installed keystore. Built once per root container.
inline const state::Provider<std::shared_ptr<GraphPersistence>> graphPersistenceProvider{
    "graphPersistenceProvider",
    [](state::Ref&) { return std::make_shared<GraphPersistence>(GraphPersistenceOptions{}); }};

}  // namespace tambrel::persistence

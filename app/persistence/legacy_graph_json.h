#pragma once

#include <memory>

#include "core/json.h"
#include "graph/in_memory_graph_store.h"

namespace tambrel::persistence {

// The store of an older graph document ("graph.json", read only), records put in list order
// with their stamps:
//  - version 1 (also when "version" is absent): "nodes" and "edges" are lists of node and edge
//    JSON objects;
//  - any other version (the compact form): "nodeTypes" and "edgeTypes" list type names; "nodes"
//    holds [id, type index, properties]; "edges" holds [from, to, type index, properties?], the
//    edge at position j getting the id "e_" + j.
// Throws (FormatError, GraphTypeError, ArgumentError) for a document that is not an object, an
// unknown type name, a missing type index or a value of the wrong type.
[[nodiscard]] std::shared_ptr<graph::InMemoryGraphStore> readLegacyGraphJson(const Json& document);

}  // namespace tambrel::persistence

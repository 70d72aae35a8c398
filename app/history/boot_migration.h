#pragma once

// The storage steps of start-up before any system is loaded: moving the root "graph.json" of the
// layout before the "graphs" folder into a system folder, converting per-folder "graph.json"
// documents into graph files, telling whether anything is stored, and listing the stored systems
// newest graph file first. They work on the folder tree of the graph persistence service (its
// file system for reading and writing; the real file system for modification times).

#include <qcoro/qcorotask.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "persistence/graph_persistence.h"
#include "systems/system_registry_entry.h"

namespace tambrel::history {

using persistence::GraphPersistence;
using systems::StoreRef;
using systems::WillowAddress;

// What the conversion of older per-folder documents did.
struct V2ToV3MigrationReport {
    int local = 0;    // files converted
    int skipped = 0;  // folders without a document, with a graph file already, or without keys
    std::vector<std::string> errors;

    // "V2ToV3MigrationReport(local=N/+M skipped, errors=K)".
    [[nodiscard]] std::string toString() const;
};

// Moves the root "graph.json" into the folder of `address` (a freshly minted one when none is
// given) as that system's "graph.json" and records it in the index; the root file is deleted only
// once the copy exists. Answers the address used, or none when there was no root file. Failures
// are logged and leave the root file in place.
[[nodiscard]] QCoro::Task<std::optional<WillowAddress>> migrateLegacyGraphJson(
    GraphPersistence& persistence, std::optional<WillowAddress> address);

// Converts every system folder's "graph.json" into "graph.willowdrop" (a stale document beside a
// graph file is deleted, never read). Per-folder failures are collected and the next folder
// follows; only a keystore that was never installed throws.
[[nodiscard]] QCoro::Task<V2ToV3MigrationReport> runV2ToV3Pass(GraphPersistence& persistence);

// Whether any system is stored: an indexed folder with a graph file or document, any such folder,
// or the root "graph.json".
[[nodiscard]] QCoro::Task<bool> hasAnyGraph(GraphPersistence& persistence);

// Names of the folders of the graphs folder that hold "graph.json" or "graph.willowdrop", sorted.
[[nodiscard]] std::vector<std::string> scanGraphFolders(GraphPersistence& persistence);

// Epoch milliseconds of the folder's "graph.willowdrop", else "graph.json", else 0.
[[nodiscard]] int64_t graphFileTimeOf(GraphPersistence& persistence, const std::string& hex);

// The stored systems, newest graph file first: folders and index entries by namespace hex (the
// index's entry wins), each with the indexed address when the keystore agrees with it, else the
// address its folder resolves to; folders that give no address are logged and left out.
[[nodiscard]] QCoro::Task<std::vector<WillowAddress>> listAddresses(GraphPersistence& persistence);

// These three ask the keystore the persistence service signs with.
//
// True unless the keystore holds the namespace's key and that key cannot sign for the address's
// subspace (logged under "graph_persistence"). A failing check counts as agreement. Throws when
// no keystore is installed.
[[nodiscard]] QCoro::Task<bool> keystoreAgrees(GraphPersistence& persistence,
                                               WillowAddress address);
// Whether the stored key blob holds a seed whose public key is the address's subspace id.
[[nodiscard]] QCoro::Task<bool> canSignFor(graph::WillowKeystoreInterface& keystore,
                                           WillowAddress address);
// The address of a folder name: the namespace with the subspace of its stored key blob, else
// (64 hex digits) the namespace used as subspace too; none for anything else. The lookup needs
// the application's keystore (keys::WillowKeystore); with another one only the fallback is
// tried.
[[nodiscard]] QCoro::Task<std::optional<WillowAddress>> resolveNamespaceFolder(
    GraphPersistence& persistence, std::string hex);
[[nodiscard]] std::optional<WillowAddress> namespaceFolderFallbackAddress(std::string_view hex);
// Strict decoding of a folder name: exactly 32 bytes give (bytes, bytes).
[[nodiscard]] std::optional<WillowAddress> parseNamespaceFolderAddress(std::string_view name);

// The store of a "graph.json" text; throws on bad JSON or a non-object.
[[nodiscard]] StoreRef parseLegacyGraphJson(std::string_view text);

}  // namespace tambrel::history

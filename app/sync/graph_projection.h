#pragma once

#include <qcoro/qcorotask.h>

#include <optional>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "graph/graph_node.h"
#include "sync/graph_atom.h"
#include "sync/owned_content_key.h"
#include "sync/sealed_payload.h"
#include "willow/willow_entry.h"
#include "willow/willow_types.h"

// The projection of graph atoms into Willow entries under the hidden ".graph" root: namespace
// and subspace both the system's namespace id, the atom path encrypted under the path key, the
// canonical text sealed under the content key with the encrypted path (components joined by NUL,
// ".graph" first) as nonce context, and the atom's timestamp. Sealing is deterministic: the same
// atom under the same keys always gives the same entry, which graph sync relies on to compare
// atoms by entry order.

namespace tambrel::sync {

// Where an entry stands in Willow entry order.
struct EntryOrderKey {
    int64_t timestamp = 0;
    willow::PayloadDigest digest;
    int64_t payloadLength = 0;
};
// The later timestamp is newer; on equal timestamps the greater payload digest (unsigned bytes,
// first byte first); on equal digests the greater payload length.
[[nodiscard]] bool isNewerInEntryOrder(const EntryOrderKey& a, const EntryOrderKey& b);
[[nodiscard]] EntryOrderKey entryOrderKeyOf(const willow::WillowEntry& entry);

// An atom's sealed payload: its digest and length, the encrypted path, the bytes when kept.
struct SealedAtom {
    willow::PayloadDigest digest;
    uint64_t length = 0;
    willow::WillowPath encryptedPath;
    std::optional<base::Bytes> payload;
};

// In the application, on the calling thread (any thread). The cipher's key is the content key.
[[nodiscard]] SealedAtom sealAtomPayloadInApp(const GraphAtom& atom, const SecretBuffer& pathKey,
                                              const OwnedPayloadCipher& cipher, bool keepBytes);
// Natively when the cipher's native crypto is ready, in-app otherwise. Requires: the key and the
// cipher outlive the task.
[[nodiscard]] QCoro::Task<SealedAtom> sealAtomPayload(GraphAtom atom, const SecretBuffer& pathKey,
                                                      const OwnedPayloadCipher& cipher,
                                                      bool keepBytes);

// One projected entry and its sealed payload (when kept).
struct ProjectedEntry {
    willow::WillowEntry entry;
    std::optional<base::Bytes> payload;
};
// The entry names the system's own subspace (the namespace id twice), held in `ids`, which all
// the entries of one projection share.
[[nodiscard]] ProjectedEntry entryOfSealedAtom(const GraphAtom& atom, SealedAtom sealed,
                                               const willow::EntryIds& ids);

// The atom as its entry: sealAtomPayload, then entryOfSealedAtom. Requires: the key and the
// cipher outlive the task.
[[nodiscard]] QCoro::Task<ProjectedEntry> atomToEntry(GraphAtom atom, const SecretBuffer& pathKey,
                                                      const OwnedPayloadCipher& cipher,
                                                      willow::Id32 namespaceId, bool keepBytes);

// A graph item to project: a node, an edge, or nothing (which yields no entry).
using GraphItem = std::variant<std::monostate, graph::GraphNode, graph::GraphEdge>;

// For each item in order, its entries: a node's atoms (nodeAtoms) or an edge's atom, each as an
// entry; for a node with a deletion marker only the entries not older than the marker's entry in
// entry order (the marker stays). In-app on worker threads, runs of items in parallel, or
// through the native library when `native` is ready, yielding to the event loop every 64 atoms.
// Requires: `native` (may be null) outlives the task.
[[nodiscard]] QCoro::Task<std::vector<std::vector<ProjectedEntry>>> projectGraphItems(
    GraphSyncKeys keys, willow::Id32 namespaceId, std::vector<GraphItem> items, bool keepPayloads,
    NativeCrypto* native);

}  // namespace tambrel::sync

#pragma once

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "core/json.h"
#include "export/portable_document.h"

namespace tambrel {
class Clock;
}
namespace tambrel::graph {
class InMemoryGraphStore;
class StoreRecords;
}
namespace tambrel::images {
class ImageAssetStore;
}

namespace tambrel::exporting {

// Called after every 500th node written and once after the last: (done, total).
using GraphProgress = std::function<void(size_t done, size_t total)>;

// The graph as the app's own backup carries it: {"nodes": [...], "edges": [...]}. The live nodes
// but field and edge atoms, in store order, each {"id", "type", "properties"}; "pkId" and
// "pkSystemId" are kept only as a PluralKit short id (normalised), any other value goes. The
// live edges whose ends are not deleted nodes (an end missing from the store does not count as
// deleted), each {"id", "from", "to", "type", "properties"}. Yields to the event loop after every
// 500 nodes. The store is only read; it must outlive the task.
[[nodiscard]] QCoro::Task<Json> envelopeGraph(const graph::InMemoryGraphStore& store,
                                              GraphProgress onProgress = {});

// One system as a portable document, handed back through a reader over the very map built. The
// image store (that of the same system, or none) gives the primary avatar, banner and card
// pictures to embed; without it only https picture links are written. A record the document
// cannot carry (a journal message whose body does not read, a source reference that is not an
// object) is left out with a warning in the document rather than failing the export: the graph
// under the extension still holds it. The document holds the store as it is at the call (writes
// made while it is built are left to the next export), and is built on a worker: the calling
// thread only collects the pictures. The image store must outlive the task.
[[nodiscard]] QCoro::Task<PortableDocumentReader> buildPortableExport(
    const graph::InMemoryGraphStore& store, images::ImageAssetStore* imageStore,
    const Clock& clock);

struct PortableDocumentText {
    std::string text;
    std::string displayName;
    // What a snapshot's record reads from the text (snapshotRecordFromDocument), known here
    // without reading it: the digest of the text, the producer's app id, and the counts of
    // members, groups, front periods and notes.
    std::string digest;
    std::string appId;
    int64_t memberCount = 0;
    int64_t groupCount = 0;
    int64_t frontPeriodCount = 0;
    int64_t noteCount = 0;
};

// What buildPortableExport over a store holding these records gives without an image store, as
// its jsonText() and displayName(), byte for byte, written straight from the records: the
// document is built as a skeleton that holds no copy of a property map nor any graph entry, and
// its text reads those from the records as it goes. For a worker that holds a snapshot of a store;
// the records must outlive the call. Throws FormatError when a record holds what JSON cannot carry.
[[nodiscard]] PortableDocumentText portableDocumentTextNow(const graph::StoreRecords& records,
                                                           int64_t nowMicros);

}  // namespace tambrel::exporting

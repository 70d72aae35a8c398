#pragma once

// The documents a system keeps across devices, and the rows of the snapshots page.
//
// A kept document lives inside the system's own graph, as the list property
// "portableDocuments" of the system node, so it travels with ordinary graph sync. Each element
// is the record's index form (snapshotRecordToJson) plus "gzip": standard base64 of the gzip
// stream (level 6) of the document's UTF-8 text. Readers also take an older element that holds
// "bytes" (base64 of the uncompressed text) instead. Kept documents are told apart by digest:
// two elements with the same digest are the same document.
//
// Pure functions unless said otherwise; safe on any thread.

#include <QtCore/QDateTime>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "export/snapshot_records.h"
#include "persistence/orphaned_graphs.h"

namespace tambrel::graph {
class InMemoryGraphStore;
struct GraphNode;
}  // namespace tambrel::graph

namespace tambrel::exporting {

using persistence::OrphanedGraphFile;
using persistence::OrphanedGraphKind;

inline constexpr const char* kPortableDocumentsKey = "portableDocuments";
// The largest document text a kept element may unpack to: the import limit for one file.
inline constexpr size_t kMaxKeptDocumentBytes = size_t{32} * 1024 * 1024;

struct KeptDocument {
    SnapshotRecord record;
    std::string text;

    bool operator==(const KeptDocument&) const = default;
};

// Lower-case hex SHA-256 of the text's UTF-8 bytes.
[[nodiscard]] std::string documentDigest(std::string_view text);
// The length of the gzip stream (level 6) of the text.
[[nodiscard]] int64_t gzipSizeOf(std::string_view text);

// A new kept document of `text` saved at savedAtMillis: id = the time in decimal, digest =
// documentDigest, size = gzipSizeOf, app id and counts read from the document.
[[nodiscard]] KeptDocument createKeptDocument(std::string text, std::string title,
                                              int64_t savedAtMillis);

// One stored element, or none when it holds neither a readable "gzip" nor "bytes" text (bad
// base64, a broken or oversized gzip stream, malformed UTF-8). Without a readable record or an
// integer "savedAtMillis" the record is made from the document with save time 0.
[[nodiscard]] std::optional<KeptDocument> parseKeptDocument(const Json& element);
// The readable objects of a stored list, in order; anything that is not a list reads as empty.
[[nodiscard]] std::vector<KeptDocument> parseKeptDocuments(const Json& value);
[[nodiscard]] Json keptDocumentToJson(const KeptDocument& document);
[[nodiscard]] Json keptDocumentsToJson(const std::vector<KeptDocument>& documents);

// The first live node of type system of the store, or none.
[[nodiscard]] std::optional<graph::GraphNode> systemNodeOf(const graph::InMemoryGraphStore& store);
// The kept documents of the store's system node (empty without one).
[[nodiscard]] std::vector<KeptDocument> keptDocumentsOf(const graph::InMemoryGraphStore& store);

// Whether a record's document comes from this application (no app id counts as ours).
[[nodiscard]] bool isOwnFormat(const SnapshotRecord& record);

// "Saved earlier" for a time before 1 ms; otherwise "Saved 5 Mar 09:07" in local time, with the
// year after the month ("Saved 28 Dec 2023 23:59") when it is not the year of `now`.
[[nodiscard]] std::string formatSavedLabel(const SnapshotRecord& record, const QDateTime& now);
// The time of that label alone, for a sentence ("5 Mar 09:07"); "earlier" before 1 ms.
[[nodiscard]] std::string formatSavedTime(const SnapshotRecord& record, const QDateTime& now);

// One row of the snapshots page.
struct SnapshotListEntry {
    SnapshotRecord record;
    std::optional<OrphanedGraphFile> orphan;
    bool onThisDevice = false;

    [[nodiscard]] bool isDeviceSnapshot() const { return onThisDevice; }
    [[nodiscard]] bool isOrphan() const { return orphan.has_value(); }
    [[nodiscard]] bool isKept() const { return !onThisDevice && !orphan; }
    bool operator==(const SnapshotListEntry&) const = default;
};

struct SnapshotPageRows {
    std::vector<SnapshotListEntry> own;     // device snapshots and kept documents of our format
    std::vector<SnapshotListEntry> other;   // kept documents from other apps
    std::vector<SnapshotListEntry> orphans; // set-aside graph files, in the given order
};

// Device snapshots and kept documents together, newest first (stable), split by isOwnFormat;
// orphans after them as given.
[[nodiscard]] SnapshotPageRows buildSnapshotPageRows(
    const std::vector<SnapshotRecord>& device, const std::vector<KeptDocument>& kept,
    const std::vector<persistence::OrphanedGraphRow>& orphans);

// The subtitle of a row: source app, saved label, counts, size and what kind of copy it is,
// joined with " · ". `size` is the size text of the record's bytes.
[[nodiscard]] std::string describeSnapshot(const SnapshotListEntry& entry, const QDateTime& now,
                                           const std::string& size);

// The label of the document source with that app id, or none.
[[nodiscard]] std::optional<std::string> sourceAppLabelFor(const std::optional<std::string>& appId);

struct PortableSourceApp {
    const char* label;
    const char* appId;  // null for none
};
// The sources the page names, in their order.
[[nodiscard]] const std::vector<PortableSourceApp>& portableSourceApps();

}  // namespace tambrel::exporting

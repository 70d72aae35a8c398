#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/json.h"
#include "graph/graph_node.h"
#include "graph/store_records.h"
#include "willow/willow_address.h"

namespace tambrel::history {

using willow::WillowAddress;

// What an entry is about: ["system"] for snapshot and batch entries, the node's path for node
// writes (see nodeHistoryPath).
struct HistoryPath {
    std::vector<std::string> segments;
    bool operator==(const HistoryPath&) const = default;
};

[[nodiscard]] HistoryPath systemHistoryPath();
// ["members", id], ["front", id], ["atoms", "pk", id], … by the node's kind.
[[nodiscard]] HistoryPath nodeHistoryPath(const graph::GraphNode& node);

enum class HistoryEntryKind { Snapshot, Batch, NodeWrite };

class HistoryEntry;
// Entries are immutable and shared; the stack and the screens compare them by identity.
using HistoryEntryPtr = std::shared_ptr<const HistoryEntry>;

// One labelled, undoable step of one system. Immutable once made.
class HistoryEntry {
public:
    HistoryEntry(WillowAddress system, HistoryPath path, std::string label, int64_t whenMicros,
                 bool fromArchive)
        : m_system(system),
          m_path(std::move(path)),
          m_label(std::move(label)),
          m_when(whenMicros),
          m_fromArchive(fromArchive) {}
    virtual ~HistoryEntry() = default;
    HistoryEntry(const HistoryEntry&) = delete;
    HistoryEntry& operator=(const HistoryEntry&) = delete;

    [[nodiscard]] virtual HistoryEntryKind kind() const = 0;
    [[nodiscard]] const WillowAddress& system() const { return m_system; }
    [[nodiscard]] const HistoryPath& path() const { return m_path; }
    [[nodiscard]] const std::string& label() const { return m_label; }
    // When the step was recorded: microseconds since the epoch, shown in local time.
    [[nodiscard]] int64_t whenMicros() const { return m_when; }
    // Read from the archive at start-up ("BEFORE LAST RESTART").
    [[nodiscard]] bool fromArchive() const { return m_fromArchive; }

    // The cheap size estimate of the entry's content, every record counted: what the archive
    // would write of it; nothing is serialised to measure it. The memory the entry keeps alive
    // is another figure (held_memory.h): its snapshots share chunks with the store.
    [[nodiscard]] virtual int64_t estimatedBytes() const = 0;
    // The part of the estimate the entry holds in records of its own, shared with nothing.
    [[nodiscard]] virtual int64_t ownedBytes() const { return estimatedBytes(); }
    // Calls fn with every shared store snapshot the entry holds.
    virtual void forEachSharedRecords(
        const std::function<void(const graph::StoreRecords&)>& /*fn*/) const {}
    // The archive object: "kind", "system", "path", "label", "when", then the kind's own keys.
    [[nodiscard]] Json toJson() const;

protected:
    virtual void appendJson(Json& json) const = 0;

private:
    WillowAddress m_system;
    HistoryPath m_path;
    std::string m_label;
    int64_t m_when;
    bool m_fromArchive;
};

// One node as it was before and after a write. No prior node: the write created it; no next
// node: the write deleted it. At least one is present.
class NodeWriteHistoryEntry final : public HistoryEntry {
public:
    // Throws ArgumentError when both nodes are missing. The path defaults to the node's.
    NodeWriteHistoryEntry(WillowAddress system, std::optional<graph::GraphNode> priorNode,
                          std::optional<graph::GraphNode> nextNode, std::string label,
                          int64_t whenMicros, std::optional<HistoryPath> path = std::nullopt,
                          bool fromArchive = false);

    [[nodiscard]] HistoryEntryKind kind() const override { return HistoryEntryKind::NodeWrite; }
    [[nodiscard]] const std::optional<graph::GraphNode>& priorNode() const { return m_prior; }
    [[nodiscard]] const std::optional<graph::GraphNode>& nextNode() const { return m_next; }
    [[nodiscard]] int64_t estimatedBytes() const override { return m_estimate; }

protected:
    void appendJson(Json& json) const override;

private:
    std::optional<graph::GraphNode> m_prior;
    std::optional<graph::GraphNode> m_next;
    int64_t m_estimate;
};

// Several entries made by one gesture, in the order they happened. Its system is the first
// child's; its path is ["system"].
class BatchHistoryEntry final : public HistoryEntry {
public:
    // Throws ArgumentError for an empty list.
    BatchHistoryEntry(std::vector<HistoryEntryPtr> children, std::string label, int64_t whenMicros,
                      bool fromArchive = false);

    [[nodiscard]] HistoryEntryKind kind() const override { return HistoryEntryKind::Batch; }
    [[nodiscard]] const std::vector<HistoryEntryPtr>& children() const { return m_children; }
    [[nodiscard]] int64_t estimatedBytes() const override { return m_estimate; }
    [[nodiscard]] int64_t ownedBytes() const override;
    void forEachSharedRecords(
        const std::function<void(const graph::StoreRecords&)>& fn) const override;

protected:
    void appendJson(Json& json) const override;

private:
    std::vector<HistoryEntryPtr> m_children;
    int64_t m_estimate;
};

// Every node and edge record of a store (tombstones included, in store order) before and after a
// step. Its path is ["system"]. The records are shared snapshots (graph::StoreRecords), so
// making, keeping and dropping an entry costs little, however large the system; the estimate is
// worked out once, when the entry is made.
class SnapshotHistoryEntry final : public HistoryEntry {
public:
    SnapshotHistoryEntry(WillowAddress system, graph::StoreRecords prior, graph::StoreRecords next,
                         std::string label, int64_t whenMicros, bool fromArchive = false);
    // The same over plain record lists (the archive reader).
    SnapshotHistoryEntry(WillowAddress system, std::vector<graph::GraphNode> priorNodes,
                         std::vector<graph::GraphEdge> priorEdges,
                         std::vector<graph::GraphNode> nextNodes,
                         std::vector<graph::GraphEdge> nextEdges, std::string label,
                         int64_t whenMicros, bool fromArchive = false);

    [[nodiscard]] HistoryEntryKind kind() const override { return HistoryEntryKind::Snapshot; }
    [[nodiscard]] const graph::StoreRecords& prior() const { return m_prior; }
    [[nodiscard]] const graph::StoreRecords& next() const { return m_next; }
    [[nodiscard]] int64_t estimatedBytes() const override { return m_estimate; }
    [[nodiscard]] int64_t ownedBytes() const override { return 0; }
    void forEachSharedRecords(
        const std::function<void(const graph::StoreRecords&)>& fn) const override {
        fn(m_prior);
        fn(m_next);
    }

protected:
    void appendJson(Json& json) const override;

private:
    graph::StoreRecords m_prior;
    graph::StoreRecords m_next;
    int64_t m_estimate;
};

// The id's length + 32, plus per property the key's length and, for the value, its length when
// a text, 16 × its element count when a list, 32 for anything else. Lengths are UTF-16 code
// units. One rule for the whole app: the graph module's.
using graph::estimateNodeBytes;

// "YYYY-MM-DDTHH:MM:SS.mmm" in local time, with three more digits when the microseconds are not
// zero; no zone.
[[nodiscard]] std::string formatHistoryTime(int64_t epochMicros);
// The ISO 8601 date-times the archive holds (local time unless a zone is given); none when the
// text is not one.
[[nodiscard]] std::optional<int64_t> parseHistoryTime(std::string_view text);

// The entry of an archive object, or none when it is not a valid entry (an unknown kind, a
// system that is not an address key, a node write with neither node, a batch without a valid
// child, a malformed record list). `nowMicros` stands in for a "when" that does not parse.
// Entries read here have fromArchive set.
[[nodiscard]] HistoryEntryPtr parseHistoryEntry(const Json& object, int64_t nowMicros);

}  // namespace tambrel::history

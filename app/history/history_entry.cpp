/*
 * Turns history entries into the JSON objects that the archive stores and back, and works out
 * their paths and size estimates. Writing starts in HistoryEntry::toJson, which sets the common
 * keys and then lets appendJson add those of the kind; a batch repeats this for its children.
 * Reading starts in parseHistoryEntry, which builds the entry through the same constructors, so
 * estimates are computed again and not stored. Helpers on the reading side either skip a single
 * bad element or throw BadEntry, which voids the entry being read and goes no further than
 * parseHistoryEntry.
 */
#include "history/history_entry.h"

#include <QtCore/QDateTime>
#include <QtCore/QRegularExpression>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "core/text.h"
#include "graph/json_value.h"
#include "graph/node_type.h"

namespace tambrel::history {

using graph::GraphEdge;
using graph::GraphNode;
using graph::NodeType;

// ---- Paths --------------------------------------------------------------------------------

HistoryPath systemHistoryPath() { return HistoryPath{{"system"}}; }

// The first segment names the collection and the last is the node's id, except for a system, whose
// path has no id. Atoms share the first segment and differ in the second: a PkSwitchAtom with id
// a1 gives atoms, pk, a1.
HistoryPath nodeHistoryPath(const GraphNode& node) {
    const std::string& id = node.id;
    switch (node.type) {
        case NodeType::System:
            return systemHistoryPath();
        case NodeType::Member:
            return {{"members", id}};
        case NodeType::FrontEvent:
            return {{"front", id}};
        case NodeType::Tag:
            return {{"tags", id}};
        case NodeType::JournalEntry:
            return {{"journal", id}};
        case NodeType::CustomField:
            return {{"custom-fields", id}};
        case NodeType::CustomFront:
            return {{"custom-fronts", id}};
        case NodeType::Space:
            return {{"spaces", id}};
        case NodeType::SpaceMessage:
            return {{"space-messages", id}};
        case NodeType::PkSwitchAtom:
            return {{"atoms", "pk", id}};
        case NodeType::SpFrontAtom:
            return {{"atoms", "sp", id}};
        case NodeType::TambrelSwitchAtom:
            return {{"atoms", "tb", id}};
        case NodeType::AmpersandSwitchAtom:
            return {{"atoms", "amp", id}};
        case NodeType::FieldAtom:
            return {{"atoms", "field", id}};
        case NodeType::EdgeAtom:
            return {{"atoms", "edge", id}};
        case NodeType::SideSystem:
            return {{"side-systems", id}};
        case NodeType::Group:
            return {{"groups", id}};
        case NodeType::PrivacyBucket:
            return {{"privacy-buckets", id}};
    }
    // Reached only by a value that is none of the cases above. The switch has no default, so a
    // compiler that warns about unhandled enumerators points here when a node type is added.
    return systemHistoryPath();
}

// ---- Estimates ----------------------------------------------------------------------------

namespace {

// A flat figure for each edge; the length of its ids and its properties are not measured.
constexpr int64_t kEdgeEstimate = 96;

// Counts both sides in full, even records they have in common, because both are written out in
// full. Two edges before and three after add 96 * 5 = 480 to the node bytes.
int64_t snapshotEstimate(const graph::StoreRecords& prior, const graph::StoreRecords& next) {
    return prior.estimatedNodeBytes() + next.estimatedNodeBytes() +
           kEdgeEstimate * static_cast<int64_t>(prior.edgeCount() + next.edgeCount());
}

Json nodeList(const graph::StoreRecords& records) {
    Json list = Json::array();
    // The JSON type has no reserve of its own, so this reaches the array inside it to avoid
    // repeated growth on large stores.
    list.get_ref<Json::array_t&>().reserve(records.nodeCount());
    records.forEachNode([&](const GraphNode& n) { list.push_back(n.toJson()); });
    return list;
}

Json edgeList(const graph::StoreRecords& records) {
    Json list = Json::array();
    list.get_ref<Json::array_t&>().reserve(records.edgeCount());
    records.forEachEdge([&](const GraphEdge& e) { list.push_back(e.toJson()); });
    return list;
}

// parseEntry compares against these same words, so a changed name would make entries already in an
// archive unreadable, and they would be dropped.
std::string_view kindName(HistoryEntryKind kind) {
    switch (kind) {
        case HistoryEntryKind::Snapshot:
            return "snapshot";
        case HistoryEntryKind::Batch:
            return "batch";
        case HistoryEntryKind::NodeWrite:
            return "nodeWrite";
    }
    return "snapshot";
}

}  // namespace

// ---- Entries --------------------------------------------------------------------------------

Json HistoryEntry::toJson() const {
    Json json = Json::object();
    json["kind"] = std::string(kindName(kind()));
    json["system"] = m_system.key();
    Json path = Json::array();
    for (const auto& segment : m_path.segments) path.push_back(segment);
    json["path"] = std::move(path);
    json["label"] = m_label;
    // The time is written without a zone and is read back as local time.
    json["when"] = formatHistoryTime(m_when);
    // The kind's own keys come last; appendJson must not reuse one of the keys set above, or it
    // would replace the common value.
    appendJson(json);
    return json;
}

// A given path is used as it is; otherwise it comes from the next node, or from the prior one when
// there is no next. The base is initialised before the members, so the path is worked out while
// both parameters still hold their nodes. The empty GraphNode only lets the base be built when
// both are absent, before the body throws.
NodeWriteHistoryEntry::NodeWriteHistoryEntry(WillowAddress system,
                                             std::optional<GraphNode> priorNode,
                                             std::optional<GraphNode> nextNode, std::string label,
                                             int64_t whenMicros, std::optional<HistoryPath> path,
                                             bool fromArchive)
    : HistoryEntry(
          system,
          path ? std::move(*path)
               : nodeHistoryPath(nextNode ? *nextNode : (priorNode ? *priorNode : GraphNode())),
          std::move(label), whenMicros, fromArchive),
      m_prior(std::move(priorNode)),
      m_next(std::move(nextNode)) {
    if (!m_prior && !m_next) throw ArgumentError("a node write needs a prior or a next node");
    // An absent side counts as zero, so the estimate covers just the nodes that will be written.
    m_estimate =
        (m_prior ? estimateNodeBytes(*m_prior) : 0) + (m_next ? estimateNodeBytes(*m_next) : 0);
}

// A missing key is how the reader recognises an absent node. The constructor made sure that at
// least one of the two is present.
void NodeWriteHistoryEntry::appendJson(Json& json) const {
    if (m_prior) json["priorNode"] = m_prior->toJson();
    if (m_next) json["nextNode"] = m_next->toJson();
}

// The batch takes its system from the first child. That happens before the body can check for an
// empty list, and front() on an empty vector is undefined, so a default address fills in until the
// check throws.
BatchHistoryEntry::BatchHistoryEntry(std::vector<HistoryEntryPtr> children, std::string label,
                                     int64_t whenMicros, bool fromArchive)
    : HistoryEntry(children.empty() ? WillowAddress{} : children.front()->system(),
                   systemHistoryPath(), std::move(label), whenMicros, fromArchive),
      m_children(std::move(children)) {
    if (m_children.empty()) throw ArgumentError("a batch needs at least one child");
    m_estimate = 0;
    // Adds up the children's stored estimates; a nested batch already carries the sum of its own
    // children.
    for (const auto& child : m_children) m_estimate += child->estimatedBytes();
}

// Asks the children on each call, unlike the estimate, which is fixed when the batch is built.
int64_t BatchHistoryEntry::ownedBytes() const {
    int64_t total = 0;
    for (const auto& child : m_children) total += child->ownedBytes();
    return total;
}

// Passes the callback down to the children, through nested batches too. Records held by two
// children are reported twice, so a caller that adds up sizes has to notice repeats itself.
void BatchHistoryEntry::forEachSharedRecords(
    const std::function<void(const graph::StoreRecords&)>& fn) const {
    for (const auto& child : m_children) child->forEachSharedRecords(fn);
}

// Each child is written as a complete entry with its own kind and system, so the reader can use
// the same function for it. The order of the children is kept.
void BatchHistoryEntry::appendJson(Json& json) const {
    Json children = Json::array();
    for (const auto& child : m_children) children.push_back(child->toJson());
    json["children"] = std::move(children);
}

// The estimate is computed from the members, because the parameters have been moved from by then.
// Members are initialised in the order of their declaration, so both record sets must be declared
// before the estimate.
SnapshotHistoryEntry::SnapshotHistoryEntry(WillowAddress system, graph::StoreRecords prior,
                                           graph::StoreRecords next, std::string label,
                                           int64_t whenMicros, bool fromArchive)
    : HistoryEntry(system, systemHistoryPath(), std::move(label), whenMicros, fromArchive),
      m_prior(std::move(prior)),
      m_next(std::move(next)),
      m_estimate(snapshotEstimate(m_prior, m_next)) {}

// Puts the lists into the same record type as a store snapshot and delegates, so an entry read
// from the archive gets its estimate and its JSON in the same way.
SnapshotHistoryEntry::SnapshotHistoryEntry(WillowAddress system, std::vector<GraphNode> priorNodes,
                                           std::vector<GraphEdge> priorEdges,
                                           std::vector<GraphNode> nextNodes,
                                           std::vector<GraphEdge> nextEdges, std::string label,
                                           int64_t whenMicros, bool fromArchive)
    : SnapshotHistoryEntry(
          system, graph::StoreRecords::fromLists(std::move(priorNodes), std::move(priorEdges)),
          graph::StoreRecords::fromLists(std::move(nextNodes), std::move(nextEdges)),
          std::move(label), whenMicros, fromArchive) {}

// All four keys are written, with an empty array where a side has no records.
void SnapshotHistoryEntry::appendJson(Json& json) const {
    json["priorNodes"] = nodeList(m_prior);
    json["priorEdges"] = edgeList(m_prior);
    json["nextNodes"] = nodeList(m_next);
    json["nextEdges"] = edgeList(m_next);
}

// ---- Time ---------------------------------------------------------------------------------

std::string formatHistoryTime(int64_t epochMicros) {
    int64_t ms = epochMicros / 1000;
    int64_t micros = epochMicros % 1000;
    // Division rounds toward zero, so a time before 1970 can leave a negative remainder. It is
    // moved into 0 to 999 by borrowing a millisecond: -1 becomes -1 ms and 999 microseconds.
    if (micros < 0) {
        micros += 1000;
        ms -= 1;
    }
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
    const QDate d = local.date();
    const QTime t = local.time();
    char buffer[64];
    // A year before 1 AD keeps four digits after its sign ("-0005"), as parseHistoryTime reads it.
    std::snprintf(buffer, sizeof buffer, "%s%04d-%02d-%02dT%02d:%02d:%02d.%03d",
                  d.year() < 0 ? "-" : "", std::abs(d.year()), d.month(), d.day(), t.hour(),
                  t.minute(), t.second(), t.msec());
    std::string text = buffer;
    // These digits follow the three of the milliseconds directly and make one six-digit fraction:
    // 123 ms and 456 microseconds give .123456. The padding to three digits matters, since 7 must
    // become 007.
    if (micros != 0) {
        std::snprintf(buffer, sizeof buffer, "%03d", static_cast<int>(micros));
        text += buffer;
    }
    return text;
}

std::optional<int64_t> parseHistoryTime(std::string_view text) {
    // Groups 1 to 5 are the date, hour and minute, 6 and 7 the optional seconds and fraction, 8
    // the optional zone. The pattern checks only the form, so it lets month 13 or hour 25 through
    // to the checks below. Being static, it is compiled once.
    static const QRegularExpression kPattern(QStringLiteral(
        R"(^([+-]?\d{4,6})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?)"
        R"(\s*(Z|z|[+-]\d{2}(?::?\d{2})?)?$)"));
    const auto match = kPattern.match(toQString(text));
    if (!match.hasMatch()) return std::nullopt;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(),
                     match.captured(3).toInt());
    const int seconds = match.captured(6).isEmpty() ? 0 : match.captured(6).toInt();
    // The fraction is cut or filled up to exactly six digits, so it reads as microseconds: "5"
    // becomes 500000, and "1234567" becomes 123456 without rounding.
    QString fraction = match.captured(7).left(6);
    while (fraction.size() < 6) fraction.append(QLatin1Char('0'));
    const int fractionMicros = fraction.toInt();
    // QTime holds no more than milliseconds; the remaining microseconds are added to the result at
    // the end.
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), seconds,
                     fractionMicros / 1000);
    if (!date.isValid() || !time.isValid()) return std::nullopt;

    QDateTime dateTime;
    const QString zone = match.captured(8);
    // Text without a zone is local time, which is the form that formatHistoryTime writes.
    if (zone.isEmpty()) {
        dateTime = QDateTime(date, time, Qt::LocalTime);
    } else if (zone == QLatin1String("Z") || zone == QLatin1String("z")) {
        dateTime = QDateTime(date, time, Qt::UTC);
    } else {
        // Without its sign and colon the zone is two or four digits: "+05:30" gives 0530 and an
        // offset of 19800 seconds, while "-08" gives -28800.
        QString digits = zone.mid(1);
        digits.remove(QLatin1Char(':'));
        const int hours = digits.left(2).toInt();
        const int minutes = digits.size() > 2 ? digits.mid(2, 2).toInt() : 0;
        const int offset = (hours * 3600 + minutes * 60) * (zone.startsWith('-') ? -1 : 1);
        dateTime = QDateTime(date, time, Qt::OffsetFromUTC, offset);
    }
    if (!dateTime.isValid()) return std::nullopt;
    // A date-time whose microseconds no int64_t holds (beyond about 292,000 years) is none.
    const int64_t ms = dateTime.toMSecsSinceEpoch();
    // Taking one off leaves room for the up to 999 microseconds that are added after the
    // multiplication, so the sum below cannot overflow.
    constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 1000 - 1;
    if (ms > kLimit || ms < -kLimit) return std::nullopt;
    // The microseconds are added for negative times as well, which matches how formatHistoryTime
    // splits them: -1 ms and 999 give -1.
    return ms * 1000 + fractionMicros % 1000;
}

// ---- Reading ------------------------------------------------------------------------------

namespace {

// Malformed content that voids the whole entry being read.
struct BadEntry {};

// There are two kinds of failure. A value that is no node, lacks a text id or type, or has an
// unknown type gives nullopt, and the caller goes on without it; properties of the wrong type
// throw and void the whole entry. Missing or null properties count as an empty map.
std::optional<GraphNode> parseHistoryNode(const Json* value) {
    if (value == nullptr || !value->is_object()) return std::nullopt;
    const Json* id = graph::findKey(*value, "id");
    const Json* type = graph::findKey(*value, "type");
    if (id == nullptr || !id->is_string() || type == nullptr || !type->is_string()) {
        return std::nullopt;
    }
    auto nodeType = graph::nodeTypeFromName(type->get_ref<const std::string&>());
    if (!nodeType) return std::nullopt;
    const Json* props = graph::findKey(*value, "properties");
    if (props == nullptr || props->is_null()) {
        return GraphNode(id->get<std::string>(), *nodeType, Json::object());
    }
    if (!props->is_object()) throw BadEntry{};
    return GraphNode(id->get<std::string>(), *nodeType, *props);
}

std::optional<GraphEdge> parseHistoryEdge(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    const Json* id = graph::findKey(value, "id");
    const Json* from = graph::findKey(value, "from");
    const Json* to = graph::findKey(value, "to");
    const Json* type = graph::findKey(value, "type");
    // All four keys must be present as text before any of them is read as a string below.
    for (const Json* text : {id, from, to, type}) {
        if (text == nullptr || !text->is_string()) return std::nullopt;
    }
    auto edgeType = graph::edgeTypeFromName(type->get_ref<const std::string&>());
    if (!edgeType) return std::nullopt;
    const Json* props = graph::findKey(value, "properties");
    Json properties = Json::object();
    if (props != nullptr && !props->is_null()) {
        // The same rule as for nodes: a wrong property type voids the entry, while an edge that
        // cannot be recognised is merely skipped.
        if (!props->is_object()) throw BadEntry{};
        properties = *props;
    }
    return GraphEdge(id->get<std::string>(), from->get<std::string>(), to->get<std::string>(),
                     *edgeType, std::move(properties));
}

// A missing or null key returns nullptr, which callers take as an empty list. Any other value that
// is not an array voids the entry.
const Json* listAt(const Json& object, std::string_view key) {
    const Json* value = graph::findKey(object, key);
    if (value == nullptr || value->is_null()) return nullptr;
    if (!value->is_array()) throw BadEntry{};
    return value;
}

std::vector<GraphNode> nodesAt(const Json& object, std::string_view key) {
    std::vector<GraphNode> nodes;
    if (const Json* list = listAt(object, key)) {
        for (const auto& element : *list) {
            // An element that is no node is left out and the rest keep their order, so three
            // elements with one of unknown type give two nodes.
            if (auto node = parseHistoryNode(&element)) nodes.push_back(std::move(*node));
        }
    }
    return nodes;
}

std::vector<GraphEdge> edgesAt(const Json& object, std::string_view key) {
    std::vector<GraphEdge> edges;
    if (const Json* list = listAt(object, key)) {
        for (const auto& element : *list) {
            if (auto edge = parseHistoryEdge(element)) edges.push_back(std::move(*edge));
        }
    }
    return edges;
}

HistoryEntryPtr parseEntry(const Json& object, int64_t nowMicros) {
    if (!object.is_object()) return nullptr;
    // The system is required for each kind, including the children of a batch, so an entry without
    // a valid one is dropped before anything else is read.
    auto system = WillowAddress::parseKey(graph::textForm(graph::valueOrNull(object, "system")));
    if (!system) return nullptr;

    HistoryPath path;
    // The path is read for each kind but used only by a node write, since the other two
    // constructors set the system path. A path that is no list still voids an entry of any kind.
    if (const Json* segments = listAt(object, "path")) {
        for (const auto& segment : *segments) {
            path.segments.push_back(segment.is_string() ? segment.get<std::string>()
                                                        : graph::textForm(segment));
        }
    }
    const Json& labelValue = graph::valueOrNull(object, "label");
    std::string label = labelValue.is_null() ? std::string("Edit") : graph::textForm(labelValue);
    // A missing or unreadable time does not cost the entry; it takes the time that the caller
    // passed in.
    const int64_t when =
        parseHistoryTime(graph::textForm(graph::valueOrNull(object, "when"))).value_or(nowMicros);

    const Json& kindValue = graph::valueOrNull(object, "kind");
    const std::string kind = kindValue.is_string() ? kindValue.get<std::string>() : std::string();
    if (kind == "nodeWrite") {
        auto prior = parseHistoryNode(graph::findKey(object, "priorNode"));
        auto next = parseHistoryNode(graph::findKey(object, "nextNode"));
        // The constructor would throw for this pair, so the entry is refused here first.
        if (!prior && !next) return nullptr;
        // The path is used as it was read and is not derived from the node again.
        return std::make_shared<NodeWriteHistoryEntry>(*system, std::move(prior), std::move(next),
                                                       std::move(label), when, std::move(path),
                                                       true);
    }
    if (kind == "batch") {
        std::vector<HistoryEntryPtr> children;
        if (const Json* list = listAt(object, "children")) {
            for (const auto& element : *list) {
                if (!element.is_object()) continue;
                // Children go through the outer function, which catches their failures, so a bad
                // child is dropped while the batch keeps the others. Batches inside batches are
                // read by the same recursion.
                if (auto child = parseHistoryEntry(element, nowMicros)) {
                    children.push_back(std::move(child));
                }
            }
        }
        // A batch may lose some of its children but not all of them, as the constructor does not
        // accept an empty list.
        if (children.empty()) return nullptr;
        return std::make_shared<BatchHistoryEntry>(std::move(children), std::move(label), when,
                                                   true);
    }
    // Absent record lists count as empty, so a snapshot needs no more than its kind and a valid
    // system.
    if (kind == "snapshot") {
        return std::make_shared<SnapshotHistoryEntry>(
            *system, nodesAt(object, "priorNodes"), edgesAt(object, "priorEdges"),
            nodesAt(object, "nextNodes"), edgesAt(object, "nextEdges"), std::move(label), when,
            true);
    }
    return nullptr;
}

}  // namespace

// The only way into the reader for callers, and for the children of a batch. It reports failure by
// a null result and lets no exception out, so the result must be checked before use.
HistoryEntryPtr parseHistoryEntry(const Json& object, int64_t nowMicros) {
    try {
        return parseEntry(object, nowMicros);
    } catch (...) {
        // Any failure while reading one entry drops that entry alone.
        return nullptr;
    }
}

}  // namespace tambrel::history

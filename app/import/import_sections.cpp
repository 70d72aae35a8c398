/*
 * Decides which known shape a document has and uses that one answer to count its sections for the
 * review, name its source and cut away what the user did not choose. countImportSections reports
 * the sections with their sizes; the choice comes back as a SectionSet to keepChosenSections,
 * which returns a reduced copy and passes a graph export on to filterGraphSections. Counting and
 * cutting each map sections to fields on their own, so a field added to one has to be considered
 * in the other. The input document is not changed.
 */
#include "import/import_sections.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "graph/json_value.h"
#include "import/import_audit.h"
#include "import/import_document.h"
#include "import/pluralkit_file_importer.h"
#include "import/sp_shaped_importer.h"

namespace tambrel::importing {

namespace {

enum class Shape { GraphExport, StructuredExport, PluralKit, Portable, Other };

// The tests run in a fixed order and the first match wins. A Tambrel export whose "graph" is
// missing or not an object is read as the older shape, and a document that no test recognises
// falls through to Other, which also covers Simply Plural.
Shape shapeOf(const Json& document) {
    if (isTambrelExport(document)) {
        const Json* graph = graph::findKey(document, "graph");
        return graph != nullptr && graph->is_object() ? Shape::GraphExport
                                                      : Shape::StructuredExport;
    }
    if (isPluralKitExport(document)) return Shape::PluralKit;
    if (isPortableDocument(document)) return Shape::Portable;
    return Shape::Other;
}

// Where a section lives in a flat document: its list field, none when the shape has no such
// section.
struct FlatSection {
    std::string_view section;
    std::string_view field;
};

std::vector<FlatSection> flatSections(Shape shape) {
    switch (shape) {
        case Shape::StructuredExport:
            return {{kSectionMembers, "members"},
                    {kSectionFrontHistory, "frontHistory"},
                    {kSectionTags, "tags"},
                    {kSectionCustomFields, "customFields"},
                    {kSectionJournal, "journalEntries"}};
        case Shape::PluralKit:
            return {{kSectionMembers, "members"}, {kSectionFrontHistory, "switches"}};
        case Shape::Portable:
            return {{kSectionMembers, "members"},
                    {kSectionFrontHistory, "front_periods"},
                    {kSectionTags, "groups"},
                    {kSectionJournal, "notes"}};
        case Shape::Other:
            return {{kSectionMembers, "members"},
                    {kSectionFrontHistory, "frontHistory"},
                    {kSectionTags, "groups"},
                    {kSectionCustomFields, "customFields"},
                    {kSectionCustomFronts, "customFronts"},
                    {kSectionJournal, "chatMessages"},
                    {kSectionNotes, "notes"}};
        case Shape::GraphExport:
            break;
    }
    return {};
}

// Null stands both for a missing key and for a value that is not a list, so callers treat the two
// alike.
const Json* listAt(const Json& document, std::string_view key) {
    const Json* v = graph::findKey(document, key);
    return v != nullptr && v->is_array() ? v : nullptr;
}

bool ticked(const SectionSet& set, std::string_view section) {
    return set.find(section) != set.end();
}

// The section a graph node's type counts toward.
std::string_view graphSection(std::string_view type) {
    if (type == "member") return kSectionMembers;
    if (type == "frontEvent") return kSectionFrontHistory;
    if (type == "tag") return kSectionTags;
    if (type == "customField") return kSectionCustomFields;
    if (type == "customFront") return kSectionCustomFronts;
    if (type == "journalEntry" || type == "space") return kSectionJournal;
    return {};
}

}  // namespace

ImportPayload countImportSections(const Json& document) {
    ImportPayload payload;
    const Shape shape = shapeOf(document);
    if (shape == Shape::GraphExport) {
        std::array<int64_t, 6> counts{};
        constexpr std::array<std::string_view, 6> order = {kSectionMembers, kSectionFrontHistory,
                                                           kSectionTags,    kSectionCustomFields,
                                                           kSectionJournal, kSectionCustomFronts};
        if (const Json* nodes = listAt(*graph::findKey(document, "graph"), "nodes")) {
            for (const Json& node : *nodes) {
                if (!node.is_object()) continue;
                const auto type = graph::textAt(node, "type");
                // A node without a type, or with one that graphSection does not map, gets an empty
                // section and matches nothing in the order below, so switch atoms and the system
                // node go uncounted.
                const std::string_view section = type ? graphSection(*type) : std::string_view();
                for (size_t i = 0; i < order.size(); ++i) {
                    if (order[i] == section) ++counts[i];
                }
            }
        }
        for (size_t i = 0; i < order.size(); ++i) {
            // Members are reported even at zero, other sections only when present. A graph with 2
            // members, 2 front events and 1 custom front gives three entries and no "tags".
            if (i == 0 || counts[i] > 0) payload.counts.emplace_back(order[i], counts[i]);
        }
        return payload;
    }
    for (const FlatSection& s : flatSections(shape)) {
        const Json* list = listAt(document, s.field);
        // Simply Plural's own export keeps its custom fronts under "frontStatuses".
        const Json* also = shape == Shape::Other && s.section == kSectionCustomFronts
                               ? listAt(document, "frontStatuses")
                               : nullptr;
        // These sections are reported as 0 even when their list is missing. Other sections are
        // left out in that case, though a list that is present but empty still gives an entry of
        // 0.
        const bool always = s.section == kSectionMembers ||
                            (shape == Shape::PluralKit && s.section == kSectionFrontHistory);
        if (list == nullptr && also == nullptr && !always) continue;
        // Elements of any kind are counted, readable or not. With no "customFronts" and one entry
        // in "frontStatuses" the sum is 0 + 1.
        const int64_t count = (list == nullptr ? 0 : static_cast<int64_t>(list->size())) +
                              (also == nullptr ? 0 : static_cast<int64_t>(also->size()));
        payload.counts.emplace_back(s.section, count);
    }
    // The lists no importer step reads: named in the review, listed as left out afterwards.
    if (shape == Shape::Portable) {
        for (const auto& [key, list] : unreadPortableSections(document)) {
            payload.notImported.emplace_back(key, static_cast<int64_t>(list->size()));
        }
    }
    if (shape == Shape::Other || shape == Shape::PluralKit) {
        for (const auto& [key, value] : document.items()) {
            // A PluralKit export's block of settings is one record the import leaves out.
            if (shape == Shape::PluralKit && value.is_object() && !pluralKitExportObjectRead(key)) {
                payload.notImported.emplace_back(key, 1);
                continue;
            }
            // Plain values are passed over without a mention, and so are objects in a document of
            // the Other shape. An unread list is named even when it is empty, with a count of 0.
            if (!value.is_array()) continue;
            const bool read =
                shape == Shape::Other ? spShapedSectionRead(key) : pluralKitExportSectionRead(key);
            if (!read) payload.notImported.emplace_back(key, static_cast<int64_t>(value.size()));
        }
    }
    return payload;
}

ImportSource importSourceOf(const Json& document) {
    ImportSource source;
    switch (shapeOf(document)) {
        case Shape::GraphExport:
        case Shape::StructuredExport:
            source.kind = ImportSourceKind::TambrelExport;
            return source;
        case Shape::PluralKit:
            source.kind = ImportSourceKind::PluralKitExport;
            return source;
        case Shape::Other:
            source.kind = isSimplyPluralExport(document) ? ImportSourceKind::SimplyPluralExport
                                                         : ImportSourceKind::SimplyPluralShaped;
            return source;
        case Shape::Portable:
            break;
    }
    // Only a portable document gets this far. Without a producer object both texts stay empty,
    // which matches no converted app and so yields PortableDocument.
    if (const Json* producer = graph::findKey(document, "producer");
        producer != nullptr && producer->is_object()) {
        source.producer = graph::textAt(*producer, "app").value_or("");
        source.producerId = graph::textAt(*producer, "app_id").value_or("");
    }
    // The apps whose exports the converter turns into portable documents.
    constexpr std::string_view kConverted[] = {"pluralstar", "ampersand", "simplyplural",
                                               "tupperbox",  "octocon",   "pluralkit",
                                               "pluralspace"};
    // The comparison is exact, case included: "ampersand" gives ForeignExport, "testapp" gives
    // PortableDocument.
    const bool converted = std::find(std::begin(kConverted), std::end(kConverted),
                                     source.producerId) != std::end(kConverted);
    source.kind = converted ? ImportSourceKind::ForeignExport : ImportSourceKind::PortableDocument;
    return source;
}

// Removes the unticked sections from a copy. Members have no branch in any shape, so leaving them
// out of `kept` changes nothing, and lists that belong to no section, such as polls, stay in for
// the import to report.
Json keepChosenSections(const Json& document, const SectionSet& kept) {
    Json copy = document;
    const auto unticked = [&](std::string_view section) { return !ticked(kept, section); };
    switch (shapeOf(document)) {
        case Shape::GraphExport:
            // Indexing a const document needs the key to exist; the GraphExport shape guarantees
            // that.
            copy["graph"] = filterGraphSections(document["graph"], kept);
            break;
        case Shape::StructuredExport:
            if (unticked(kSectionFrontHistory)) graph::eraseKey(copy, "frontHistory");
            if (unticked(kSectionTags)) graph::eraseKey(copy, "tags");
            if (unticked(kSectionCustomFields)) graph::eraseKey(copy, "customFields");
            if (unticked(kSectionJournal)) graph::eraseKey(copy, "journalEntries");
            break;
        case Shape::PluralKit:
            // The list is emptied, not erased, so the key is there afterwards even if the document
            // had none.
            if (unticked(kSectionFrontHistory)) copy["switches"] = Json::array();
            break;
        case Shape::Portable:
            if (unticked(kSectionFrontHistory)) copy["front_periods"] = Json::array();
            if (unticked(kSectionTags)) {
                copy["groups"] = Json::array();
                // Memberships go with their groups, as they would otherwise name groups the
                // document no longer holds.
                copy["group_memberships"] = Json::array();
            }
            if (unticked(kSectionJournal)) copy["notes"] = Json::array();
            break;
        case Shape::Other:
            if (unticked(kSectionFrontHistory)) graph::eraseKey(copy, "frontHistory");
            if (unticked(kSectionTags)) graph::eraseKey(copy, "groups");
            if (unticked(kSectionCustomFields)) graph::eraseKey(copy, "customFields");
            if (unticked(kSectionCustomFronts)) {
                graph::eraseKey(copy, "customFronts");
                graph::eraseKey(copy, "frontStatuses");
            }
            if (unticked(kSectionNotes)) graph::eraseKey(copy, "notes");
            if (unticked(kSectionJournal)) {
                // The review counts only chatMessages, but the channels and categories belong to
                // the same choice and leave with them.
                graph::eraseKey(copy, "channels");
                graph::eraseKey(copy, "chatMessages");
                graph::eraseKey(copy, "channelCategories");
            }
            break;
    }
    return copy;
}

// Works in two passes over the nodes: the first drops nodes by type and collects their ids, the
// second drops atoms that refer to those ids. One pass would miss an atom standing before the node
// it names. Edges come last, once the set of dropped ids is complete.
Json filterGraphSections(const Json& graphIn, const SectionSet& kept) {
    std::unordered_set<std::string_view> dropTypes;
    if (!ticked(kept, kSectionFrontHistory)) {
        // The switch atoms go too, although graphSection counts only frontEvent, so that unticking
        // front history leaves none of its sources behind.
        dropTypes.insert({"frontEvent", "pkSwitchAtom", "spFrontAtom", "tambrelSwitchAtom",
                          "ampersandSwitchAtom"});
    }
    if (!ticked(kept, kSectionJournal)) dropTypes.insert({"journalEntry", "space", "spaceMessage"});
    if (!ticked(kept, kSectionTags)) dropTypes.insert("tag");
    if (!ticked(kept, kSectionCustomFields)) dropTypes.insert("customField");
    // Custom fronts are listed (and so may be unticked) only when the graph holds some.
    if (!ticked(kept, kSectionCustomFronts) && graphIn.is_object()) {
        if (const Json* nodes = listAt(graphIn, "nodes")) {
            const bool any = std::any_of(nodes->begin(), nodes->end(), [](const Json& node) {
                return node.is_object() && graph::textAt(node, "type") == "customFront";
            });
            // Added only when such a node exists, so a graph without custom fronts can still take
            // the early return below.
            if (any) dropTypes.insert("customFront");
        }
    }
    if (dropTypes.empty() || !graphIn.is_object()) return graphIn;

    std::unordered_set<std::string> dropped;
    const Json* nodes = listAt(graphIn, "nodes");
    std::vector<const Json*> keptNodes;
    if (nodes != nullptr) {
        for (const Json& node : *nodes) {
            // An element that is not an object has no type and is kept, which lets the import list
            // it as not a record.
            const auto type = node.is_object() ? graph::textAt(node, "type") : std::nullopt;
            if (type && dropTypes.count(*type) > 0) {
                if (const auto id = graph::textAt(node, "id")) dropped.emplace(*id);
                continue;
            }
            keptNodes.push_back(&node);
        }
    }
    const auto names = [&](const Json& object, std::string_view key) {
        const auto v = graph::textAt(object, key);
        return v && dropped.count(std::string(*v)) > 0;
    };
    Json outNodes = Json::array();
    for (const Json* node : keptNodes) {
        const auto type = node->is_object() ? graph::textAt(*node, "type") : std::nullopt;
        // For example, when a tag is dropped, an atom whose targetNodeId is that tag goes as well,
        // while atoms about other records stay.
        if (type && (*type == "fieldAtom" || *type == "edgeAtom")) {
            const Json* p = graph::findKey(*node, "properties");
            if (p != nullptr && p->is_object() &&
                (names(*p, "targetNodeId") || names(*p, "fromNodeId") || names(*p, "toNodeId"))) {
                continue;
            }
        }
        outNodes.push_back(*node);
    }
    Json outEdges = Json::array();
    if (const Json* edges = listAt(graphIn, "edges")) {
        for (const Json& edge : *edges) {
            // Only ends dropped here count. With front history unticked in the messy graph export,
            // the edges from feOkG and feBackG go, but the one from sysG to "gone" stays, since
            // that id was never dropped, and the import can still list it.
            if (edge.is_object() && (names(edge, "from") || names(edge, "to"))) continue;
            outEdges.push_back(edge);
        }
    }
    // Starting from a copy keeps the graph's other keys; "nodes" and "edges" are then set as lists
    // even if they were missing.
    Json out = graphIn;
    out["nodes"] = std::move(outNodes);
    out["edges"] = std::move(outEdges);
    return out;
}

}  // namespace tambrel::importing

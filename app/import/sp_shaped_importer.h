#pragma once

// The importer of documents laid out like a Simply Plural export: "users", "members",
// "customFields", "groups", "customFronts", "frontHistory", "channels" and "chatMessages", each
// a list of records. Simply Plural export files, Simply Plural API sync, PluralKit API sync (once
// shaped this way) and the test-system synthesiser all come through here.

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "fronts/member_queries.h"
#include "graph/in_memory_graph_store.h"
#include "graph/provenance_atoms.h"
#include "import/import_skips.h"
#include "import/import_values.h"

namespace tambrel {
class Clock;
}

namespace tambrel::graph {
class DeviceIdentity;
}

namespace tambrel::importing {

using StoreRef = std::shared_ptr<graph::InMemoryGraphStore>;

// Called before each member with (position from 1, number of member records), and awaited.
using ImportProgressCallback = std::function<QCoro::Task<void>(int done, int total)>;

struct SpImportOptions {
    bool importGroups = false;
    bool skipDefaultTags = false;
    graph::AtomProvenance source = graph::AtomProvenance::SpExport;
    // The run feeds an existing system: no groups and no default tags.
    bool intoExistingSystem = false;
    ImportProgressCallback onProgress;
    // Where avatar links of records that carry only an avatar uuid point.
    std::string avatarBaseUrl = std::string(kSpAvatarBaseUrl);
};

// What an import hands back beside the filled store.
struct ImportOutcome {
    fronts::MemberViews members;
    ImportSkips skipped;
};

// Whether a run reads the top-level list under `key`; the records of every other list are listed
// as not imported.
[[nodiscard]] bool spShapedSectionRead(std::string_view key);

// One working record of the custom-field step.
struct SpFieldDefinition {
    std::string nodeId;
    std::string name;
    std::string orderKey;
    graph::CustomFieldType type = graph::CustomFieldType::Text;
};

// Fills one store from one document. Every value written carries the source's provenance in a
// field, edge or switch atom, with the record's "lastOperationTime" (else 0) as its revision,
// so that importing the same export again writes onto the same nodes and atoms.
//
// Loose input: a value of the wrong kind reads as missing; a record that cannot be placed (no
// id, an id blank after trimming, a reference to a member or channel nobody has, an unreadable
// time, a period that ends before it starts) is left out and listed in the outcome; so is a part
// of a record that cannot be placed (a group's link to an unknown member, a value under a field
// the document does not define), and every record of a section no step reads. A member or
// custom front without a name arrives as "Unnamed (<id>)" and is listed as changed. The rest of
// the document still imports. Notes become journal entries; custom fronts come from
// "customFronts" and from "frontStatuses", Simply Plural's own name for them. Errors
// that stop a run (a failing progress callback) leave a partly filled store: the caller drops it.
//
// Requires: the store, the device identity and the clock outlive every run; nobody else touches
// the store during a run. UI thread only; long loops give the event loop a turn every 500
// records.
class SpShapedImporter {
public:
    SpShapedImporter(StoreRef store, graph::DeviceIdentity& deviceIds, const Clock& clock);

    // Clears the store, imports the document and returns the roster of the filled store and the
    // records left out.
    QCoro::Task<ImportOutcome> importSpShapedDocument(Json document, SpImportOptions options);

    // The roster of a filled store.
    [[nodiscard]] static fronts::MemberViews build(const graph::InMemoryGraphStore& store);
    // The same on a worker thread. Requires: nobody writes the store until it completes.
    [[nodiscard]] static QCoro::Task<fronts::MemberViews> buildOnWorker(StoreRef store);

private:
    struct Run;

    // The steps of one run, in the order they run; each reads its sections from the document.
    QCoro::Task<std::optional<std::string>> importSpSystem(Run& run, const Json& document);
    QCoro::Task<void> importSpMembers(Run& run, const Json& document,
                                      const std::optional<std::string>& systemId);
    QCoro::Task<void> importSpCustomFields(Run& run, const Json& document);
    QCoro::Task<void> importSpGroups(Run& run, const Json& document);
    QCoro::Task<void> importSpCustomFronts(Run& run, const Json& document);
    QCoro::Task<void> importSpCustomFrontList(Run& run, const Json& document, std::string_view key);
    QCoro::Task<void> importSpFrontHistory(Run& run, const Json& document);
    QCoro::Task<void> importSpChannels(Run& run, const Json& document);
    QCoro::Task<void> importSpNotes(Run& run, const Json& document);
    static void listUnreadSections(Run& run, const Json& document);

    QCoro::Task<void> writeFieldAtoms(Run& run, Json values, int64_t revision, std::string nodeId,
                                      graph::FieldAtomTargetType target);
    QCoro::Task<void> writeEdge(Run& run, graph::GraphEdge edge, int64_t revision);

    StoreRef m_store;
    graph::DeviceIdentity* m_deviceIds;
    const Clock* m_clock;
};

}  // namespace tambrel::importing

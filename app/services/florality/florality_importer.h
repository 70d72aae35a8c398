#pragma once

// Florality records into the graph records of one system: the side system, members with their
// default tags, group tags, custom fields, member statuses, journal entries and front sessions,
// most fields and every edge also as atoms with the provenance florApi. Serves the API pull and
// the export file alike.

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "fronts/member_queries.h"
#include "import/import_skips.h"

namespace tambrel {
class Clock;
}
namespace tambrel::graph {
class DeviceIdentity;
class InMemoryGraphStore;
}  // namespace tambrel::graph

namespace tambrel::services {

inline constexpr const char* kFloralityExportNotAnObject =
    "Floralitys export must be a JSON object";

using FloralityProgress = std::function<QCoro::Task<void>(int done, int total)>;

struct FloralityImportInput {
    std::map<std::string, std::vector<Json>> customFieldsByMember;
    std::vector<Json> groups;
    std::vector<Json> frontHistory;
    bool importTags = true;
    std::vector<Json> members;
    bool skipDefaultTags = false;
    Json systems = Json::object();
    FloralityProgress progress;
    std::optional<Json> appearance;
    std::optional<Json> groupTree;
    std::optional<std::vector<Json>> privacyBuckets;
    std::optional<std::vector<Json>> statusDefinitions;
    std::optional<Json> terminology;
    std::vector<Json> entries;
    std::map<std::string, std::vector<Json>> entriesByMember;
    std::map<std::string, std::vector<Json>> statusesByMember;
};

// `resolveFloralityImageUrl`: trimmed; "" stays ""; http(s) links as they are; "/api/…" with
// the origin in front; anything else as it is.
[[nodiscard]] std::string resolveFloralityImageUrl(const Json* value, const std::string& origin);

// One run per importer. A value of the wrong JSON type where a text, list or object is needed
// fails the whole import with graph::GraphTypeError. Records that cannot be placed (no id, a
// session without its member or start) are left out and listed in skipped().
//
// Requires: the store, the device identity and the clock outlive every run. UI thread only.
class FloralityImporter {
public:
    FloralityImporter(std::shared_ptr<graph::InMemoryGraphStore> store,
                      graph::DeviceIdentity& deviceIds, const Clock& clock, std::string origin);

    // Clears the store and writes the input into it; answers the roster of the mapped store.
    QCoro::Task<fronts::MemberViews> importAll(FloralityImportInput input);
    // An export file's object: "systems", "members"."active", "members"."customFieldsByMember",
    // "front"."history" and "directories"."list" (each missing as empty).
    QCoro::Task<fronts::MemberViews> mapExport(const Json& exportObject, bool importTags,
                                               FloralityProgress progress, bool skipDefaultTags);

    // What the last run left out, in the order it met them.
    [[nodiscard]] const importing::ImportSkips& skipped() const { return m_skipped; }

private:
    struct Run;
    QCoro::Task<std::optional<std::string>> importSystem(Run& run);
    QCoro::Task<void> importMembers(Run& run, const std::optional<std::string>& systemId);
    QCoro::Task<void> importTags(Run& run);
    // Writes the definitions; answers lower-cased label -> {"id", "kind"}.
    Json importCustomFields(Run& run);
    QCoro::Task<void> importCustomFieldValues(Run& run, Json lookup);
    QCoro::Task<void> importStatuses(Run& run);
    QCoro::Task<void> importEntries(Run& run);
    QCoro::Task<void> importSessions(Run& run);
    void attachSystemExtras(Run& run, const std::optional<std::string>& systemId);
    QCoro::Task<void> writeEdge(Run& run, std::string id, std::string from, std::string to,
                                int edgeType, int64_t revision);

    std::shared_ptr<graph::InMemoryGraphStore> m_store;
    graph::DeviceIdentity* m_deviceIds;
    const Clock* m_clock;
    std::string m_origin;
    importing::ImportSkips m_skipped;
};

}  // namespace tambrel::services

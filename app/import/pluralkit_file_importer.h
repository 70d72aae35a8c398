#pragma once

// The importer of PluralKit export files: the system object with its "members" and "switches".

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "import/sp_shaped_importer.h"

namespace tambrel {
class Clock;
}

namespace tambrel::graph {
class DeviceIdentity;
}

namespace tambrel::importing {

// A switch's member reference in its canonical PluralKit form, or the text itself when it is
// not a PluralKit id.
[[nodiscard]] std::string normalizeSwitchMemberRef(std::string_view reference);

// Whether an export run reads the top-level list under `key` ("members", "switches").
[[nodiscard]] bool pluralKitExportSectionRead(std::string_view key);
// Whether an export run reads the top-level object under `key`: only the system's "privacy";
// "config" (the time zone, the limits and the other settings of the PluralKit bot) is not.
[[nodiscard]] bool pluralKitExportObjectRead(std::string_view key);

// Fills one store from a PluralKit export: the system node "pk_system_" + its compact id, the
// members "pk_" + theirs (with a default tag each unless asked not to), and one switch atom per
// switch time, from which the front events are derived. Every atom carries pkExport and, as its
// revision, the system's creation time, so a second import of the same file writes the same ids.
//
// Loose input as in SpShapedImporter: a value of the wrong kind reads as missing; a member
// without an id, a switch without a readable time and a switch's reference to a member the file
// does not hold are listed in the outcome (the switch itself still imports); so is every entry
// of a list the file holds beside "members" and "switches" (its groups, its linked accounts). A
// member without a name arrives as "Unnamed (<id>)" and is listed as changed. The system node
// also takes the system's tag, pronouns, banner and privacy, as the PluralKit sync names them.
//
// Requires: the store, the device identity and the clock outlive every run; nobody else touches
// the store during a run. UI thread only; the switch loop yields every 500 switches.
class PluralKitFileImporter {
public:
    PluralKitFileImporter(StoreRef store, graph::DeviceIdentity& deviceIds, const Clock& clock);

    // Clears the store and imports the document.
    QCoro::Task<ImportOutcome> importDocument(Json document, bool skipDefaultTags,
                                              ImportProgressCallback onProgress = {});

private:
    struct Run;

    QCoro::Task<std::optional<std::string>> importPkSystem(Run& run, const Json& system);
    QCoro::Task<void> importPkMembers(Run& run, const Json& document,
                                      const std::optional<std::string>& systemId);
    QCoro::Task<void> importPkSwitches(Run& run, const Json& document);
    static void listUnreadSections(Run& run, const Json& document);

    StoreRef m_store;
    graph::DeviceIdentity* m_deviceIds;
    const Clock* m_clock;
};

}  // namespace tambrel::importing

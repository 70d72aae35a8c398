#pragma once
// Writes one system from a portable document (our own, or a foreign export converted into one)
// into a graph store: the system, members and custom fronts with their avatars, groups as tags
// with their tree and memberships, notes as journal entries, and front periods as Ampersand-kind
// switch atoms from which the front events are derived. Every node id comes from the producer,
// the system and the record id, so importing the same document again writes onto the same nodes;
// the importer never clears the store.

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "export/portable_document.h"
#include "fronts/member_queries.h"
#include "graph/provenance_atoms.h"
#include "import/import_skips.h"
#include "import/portable_import_support.h"

namespace tambrel {
class Clock;
}
namespace tambrel::graph {
class DeviceIdentity;
class InMemoryGraphStore;
}  // namespace tambrel::graph
namespace tambrel::images {
class ImageAssetStore;
struct ImageAsset;
}  // namespace tambrel::images

namespace tambrel::importing {

// The refusals, all format errors: nothing is written when one is thrown.
inline constexpr const char* kPortableNotAnObject = "Expected a portable JSON object.";
inline constexpr const char* kPortableOneSystem =
    "Import one system at a time. Use the portable reader to browse a multi-system file.";
inline constexpr const char* kPortableDuplicateIds = "Duplicate portable record IDs.";
inline constexpr const char* kPortableUnresolved =
    "The file contains unresolved system, member or group references. No data was imported.";

// "ps_" + unpadded URL-safe base64 of "<app id>/<system id>/<kind>/<record id>". Kinds:
// "systems", "members", "groups", "notes", "periods".
[[nodiscard]] std::string portableNodeId(std::string_view appId, std::string_view systemId,
                                         std::string_view kind, std::string_view recordId);

// What one import wrote and left out: the member views of the store, then the records the
// reader dropped (with its warning) and the assets that were not taken.
struct PortableImportResult {
    fronts::MemberViews members;
    ImportSkips skipped;
};

// One Ampersand-kind front atom: "amp_atom_" + source id, source revision = the start.
struct AmpersandFrontAtomFields {
    std::optional<std::string> customStatus;  // written only when not empty
    std::optional<int64_t> endMs;
    bool isMainFronter = false;
    std::string memberNodeId;
    graph::AtomProvenance provenance = graph::AtomProvenance::AmpersandExport;
    std::string sourceId;
    int64_t startMs = 0;
    int64_t observedAt = 0;
    std::optional<std::string> influencing;  // written only when not empty
};
// Upserts the atom into the store and gives it. Payload keys in order: "member", "startTime",
// "endTime", "isMainFronter", "customStatus", "influencing".
graph::SwitchAtom writeAmpersandFrontAtom(const AmpersandFrontAtomFields& fields,
                                          graph::InMemoryGraphStore& store,
                                          const std::string& deviceId);

// The stored record with that id, or none (the store's index is loaded first).
[[nodiscard]] QCoro::Task<std::optional<images::ImageAsset>> findImageAsset(
    std::shared_ptr<images::ImageAssetStore> images, std::string assetId);

// One run over one target store. Avatars go into `images` (none: members keep no picture).
//
// Requires: the store, the device identity and the clock outlive the importer and its tasks;
// nothing else uses the store during a run. UI thread only.
class PortableImporter {
public:
    PortableImporter(std::shared_ptr<images::ImageAssetStore> images,
                     std::shared_ptr<graph::InMemoryGraphStore> store,
                     graph::DeviceIdentity& deviceIds, const Clock& clock);

    // Checks the whole document before the first write and throws FormatError with one of the
    // refusals above: not exactly one system, a repeated member or group id, or a member, group,
    // membership, front period or note that names a system, member or group the document does
    // not hold. Records the reader dropped are left out and listed with its warnings. A failure
    // after the checks (the image store, the device id) leaves the store partly written: callers
    // import into a store they can drop.
    QCoro::Task<PortableImportResult> apply(exporting::PortableDocumentReader reader);

private:
    struct Run;
    std::shared_ptr<images::ImageAssetStore> m_images;
    std::shared_ptr<graph::InMemoryGraphStore> m_store;
    graph::DeviceIdentity* m_deviceIds;
    const Clock* m_clock;
};

// The document's JSON text (assets inlined) through the importer. Text that is not one JSON
// object throws FormatError(kPortableNotAnObject); the reader's own errors pass on.
QCoro::Task<PortableImportResult> applyPortableDocument(PortableImporter& importer,
                                                        std::string_view jsonText);

// A decoded document with the asset files that came beside it (an archive's entries).
QCoro::Task<PortableImportResult> importPortableDocument(
    std::shared_ptr<graph::InMemoryGraphStore> store, Json document,
    std::shared_ptr<images::ImageAssetStore> images, graph::DeviceIdentity& deviceIds,
    const Clock& clock, exporting::AssetOverrides overrides = {});

}  // namespace tambrel::importing

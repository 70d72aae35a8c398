#include "devmode/generated_system_registration.h"

#include <memory>
#include <utility>

#include "core/preferences/preference_providers.h"
#include "core/state/state_container.h"
#include "export/legacy_json_import.h"
#include "graph/graph_normalizers.h"
#include "graph/in_memory_graph_store.h"
#include "graph/provenance_atoms.h"
#include "graph/store_release.h"
#include "graph/willow_keystore_interface.h"
#include "history/load_time_passes.h"
#include "import/import_document.h"
#include "systems/clock_provider.h"
#include "systems/device_identity_provider.h"
#include "systems/graph_version.h"
#include "systems/sync_notifier.h"
#include "systems/system_registry.h"
#include "systems/system_registry_entry.h"
#include "systems/system_session.h"

namespace tambrel::devmode {

QCoro::Task<willow::WillowAddress> newGeneratedSystemAddress(state::Container& container) {
    const std::shared_ptr<graph::WillowKeystoreInterface> keystore =
        graph::installedWillowKeystore(container);
    auto minting = keystore->mintCommunalAddress();
    co_return co_await std::move(minting);
}

QCoro::Task<std::optional<willow::WillowAddress>> registerSynthesisedSystem(
    state::Container& container, Json document, GeneratedSystemLabel label) {
    Json unwrapped = importing::unwrapImportDocument(document);
    document = Json();
    if (!importing::isTambrelExport(unwrapped)) throw importing::UnrecognisedExportError();

    auto store = graph::makeSystemStore();
    auto minting = newGeneratedSystemAddress(container);
    const willow::WillowAddress address = co_await std::move(minting);
    const bool skipDefaultTags = !container.read(autoDefaultMemberTagsProvider);
    graph::DeviceIdentity& deviceIds = *container.read(systems::deviceIdentityProvider);
    const Clock& clock = *container.read(systems::clockProvider);

    exporting::LegacyJsonImporter importer(*store, deviceIds, clock);
    auto importing = importer.importDocument(std::move(unwrapped), skipDefaultTags);
    (void)co_await std::move(importing);

    graph::backfillIdentityIds(*store);
    graph::AtomRecorder recorder(deviceIds, clock);
    auto journals = history::migrateJournalEntriesToSpaces(*store, recorder);
    (void)co_await std::move(journals);
    (void)history::migrateCardArrangementToHeadspace(*store);

    if (const std::optional<graph::GraphNode> node = store->systemNode()) {
        Json props = node->properties.copy();
        props["kind"] = std::string(graph::nameOf(label.kind));
        props["mode"] = std::string(graph::nameOf(graph::SystemMode::Collectathon));
        props["cutePhrase"] = label.phrase;
        // The system goes by its phrase (the registry entry below): the node says so too, as
        // the entry is built from the node at the next start, and a name never changes by
        // itself between two starts.
        props["username"] = label.phrase;
        props["seedFullCode"] = label.seedFullCode;
        store->upsertNode(node->withData(std::move(props)));
    }

    // The provenance atoms of every generated field and link are written once and seldom read
    // again: held as their text, as a loaded system holds them, and decoded when something reads
    // one, they take a fraction of their trees' memory on a large forge. Before the save, whose
    // payloads are that same text, so that the trees are gone before the encoding's peak.
    (void)store->holdPropertiesAsText(graph::NodeType::FieldAtom);
    (void)store->holdPropertiesAsText(graph::NodeType::EdgeAtom);

    systems::SystemRegistryEntry::Changes changes;
    changes.name = label.phrase;
    changes.cutePhrase = label.phrase;
    changes.mode = graph::SystemMode::Collectathon;
    changes.kind = label.kind;
    const systems::SystemRegistryEntry entry =
        systems::buildSystemRegistryEntry(address, *store, std::nullopt).copyWith(changes);

    const auto registry = container.read(systems::systemRegistryProvider);
    if (!registry->load(address, store, entry)) co_return std::nullopt;
    registry->setActive(address);
    // Saved at once, as an imported system is: a generated system stays on this device across
    // restarts. The save bumps the graph version.
    auto saving = container.notifier(systems::syncNotifierProvider)
                      .scopeFor(address)
                      .saveStore(store, address, true);
    co_await std::move(saving);
    co_return address;
}

}  // namespace tambrel::devmode

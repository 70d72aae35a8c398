/*
 * Decides where the viewed container writes and whether it may. buildContainerWriter compares the
 * viewed address with the active one and asks isSystemEditable only for a system that is not
 * active.
 */
#include "history/edit_gate.h"

#include <QtCore/QCoreApplication>

namespace tambrel::history {

using graph::SystemKind;
using graph::SystemMode;

DeclinedError readOnlyWriteError() {
    return DeclinedError(QCoreApplication::translate(
        "tambrel::history", "This system is read-only here, so nothing changed."));
}

bool isSystemEditable(const WillowAddress& address,
                      const std::optional<SystemRegistryEntry>& entry) {
    // Tested before the entry, so no registry entry can make a communal address editable.
    if (!address.isOwned()) return false;
    if (!entry) return true;
    if (entry->mode == SystemMode::Collectathon || entry->kind == SystemKind::RemoteSocial) {
        return false;
    }
    switch (entry->kind) {
        case SystemKind::TouhouGen:
        case SystemKind::VocaloidGen:
        case SystemKind::PpGen:
            return false;
        case SystemKind::UserOwned:
        case SystemKind::UserLockedPrivate:
        case SystemKind::RemoteSocial:
            break;
    }
    return true;
}

ContainerWriter buildContainerWriter(state::Ref& ref) {
    const auto view = ref.watch(systems::viewAddressProvider);
    if (!view) return {};
    const auto active = ref.watch(systems::activeAddressProvider);
    // The active system gets the default writer without the editable test, so it stays writable
    // even as a collection.
    if (view == active) return {};
    const auto registry = ref.read(systems::systemRegistryProvider);
    return ContainerWriter{view->address,
                           isSystemEditable(view->address, registry->entryFor(view->address))};
}

// Naming the view address as a dependency lets a child container that overrides it build its own
// writer.
const state::Provider<ContainerWriter> containerWriterProvider{
    "containerWriterProvider",
    buildContainerWriter,
    {.dependencies = state::dependsOn({&systems::viewAddressProvider})}};

}  // namespace tambrel::history

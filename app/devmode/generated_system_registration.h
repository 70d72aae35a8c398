#pragma once

// Turning a generated document into a system of its own on this device: imported into a fresh
// graph under a new random communal address, marked as a generated, read-only (collectathon)
// system of the theme's kind, registered and made the active system.

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>

#include "core/json.h"
#include "graph/system_kind.h"
#include "willow/willow_address.h"

namespace tambrel::state {
class Container;
}

namespace tambrel::devmode {

// A new communal address (never one of the user's own) minted by the container's keystore from
// fresh random seeds, so the device holds its key blob and the generated system can be saved.
// Throws WillowKeystoreException when no keystore is installed or it mints none.
[[nodiscard]] QCoro::Task<willow::WillowAddress> newGeneratedSystemAddress(
    state::Container& container);

// How the registered system is labelled: the seed code's phrase (its name and cute phrase),
// the kind of the theme, and the full seed code.
struct GeneratedSystemLabel {
    std::string phrase;
    graph::SystemKind kind = graph::SystemKind::TouhouGen;
    std::string seedFullCode;
};

// Imports the document (our own export form) into a fresh store with the container's import
// settings, runs the load-time passes (identity ids, journal entries into spaces, the card
// arrangement into the headspace), gives the system node "kind", "mode" = "collectathon",
// "cutePhrase" and "seedFullCode", registers the store under a new random communal address with
// an entry named by the phrase, makes it active and saves it at once (which bumps the graph
// version), so that it stays on this device. Answers the address, or none when the registry
// refuses the system (its identity is already registered); nothing is undone then. A document
// of another kind fails with UnrecognisedExportError, and an importer or pass failure
// propagates, both before anything is registered; a failed save propagates with the system
// registered and shown.
//
// Requires: the container outlives the task. UI thread only.
[[nodiscard]] QCoro::Task<std::optional<willow::WillowAddress>> registerSynthesisedSystem(
    state::Container& container, Json document, GeneratedSystemLabel label);

}  // namespace tambrel::devmode

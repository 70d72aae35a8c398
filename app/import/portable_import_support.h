#pragma once
// Small pieces the importers of portable documents and Ampersand backups share with the rest of
// the import pipeline: the provenance of a producing app, the ids of Ampersand-kind front atoms,
// the one avatar address an import keeps and the asset references an import may follow.

#include <optional>
#include <string>
#include <string_view>

#include "export/portable_document.h"
#include "graph/provenance_atoms.h"

namespace tambrel::importing {

// The provenance of a portable document's producing app, by exact app id: "pluralspace",
// "pluralstar", "tupperbox", "octocon", "ampersand", "simplyplural" and "pluralkit" have their
// export provenance; anything else is portableImport.
[[nodiscard]] graph::AtomProvenance provenanceForPortableApp(std::string_view appId);

// "amp_atom_" + id.
[[nodiscard]] std::string ampersandAtomId(std::string_view id);

// The "uri" of the first asset with that id when it is an https address without user
// information, in its normalised text form; none otherwise (plain http included).
[[nodiscard]] std::optional<std::string> portableAvatarUrl(const exporting::GmEnvelope& document,
                                                           std::string_view assetId);

// An asset reference an import may follow: not empty, no path separator, no "..", no control
// character. Anything else is skipped and listed, never looked up.
[[nodiscard]] bool isSafePortableAssetId(std::string_view id);

}  // namespace tambrel::importing

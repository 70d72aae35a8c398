#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/json.h"
#include "export/zip_archive.h"

namespace tambrel::graph {
class InMemoryGraphStore;
}

namespace tambrel::exporting {

// A backup that is not one of ours, or is damaged. reason() is the sentence to show.
class AppJsonImportError : public Error {
    TAMBREL_ERROR_CLASS(AppJsonImportError)
public:
    using Error::Error;
};

// The sentences of a backup that is not ours and of one that cannot be read.
inline constexpr const char* kNotOurBackup = "This file is not a Tambrel backup.";
inline constexpr const char* kDamagedBackup = "This Tambrel backup is damaged and cannot be read.";

// The most bytes of app JSON text read (a large system's envelope is a few hundred MiB).
inline constexpr size_t kMaxAppJsonBytes = size_t{1} << 30;

// Parses app JSON text; throws AppJsonImportError when it is not one JSON object or nests too
// deep.
[[nodiscard]] Json parseAppJsonText(std::string_view text);

using AppJsonImportProgress = std::function<void(size_t done, size_t total)>;

// Fills `store` from one of our app JSON envelopes: its "graph" nodes (members and systems lose
// their "localAvatarPath", which named a file on the exporting device) and the edges whose
// ends are both live nodes. Our older section-shaped exports have no "graph": LegacyJsonImporter
// reads both shapes. The whole document is checked before the store is touched: one that is not
// an envelope of ours ("format" other than "tambrel", no "graph" object) or holds a malformed
// node or edge throws AppJsonImportError and leaves the store as it was. Otherwise the store is
// cleared and filled. Yields to the event loop every 500 nodes. The store must outlive the task.
[[nodiscard]] QCoro::Task<void> importAppJson(Json document, graph::InMemoryGraphStore& store,
                                              AppJsonImportProgress progress = {});

}  // namespace tambrel::exporting

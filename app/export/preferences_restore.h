#pragma once

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "export/app_archive.h"

namespace tambrel {
class PreferenceStore;
}
namespace tambrel::state {
class Container;
}

namespace tambrel::exporting {

// Writes a backup's preferences block back into the preferences file, key by key in the block's
// fixed order, each write awaited before the next. An absent key changes nothing; null removes
// what most keys store. A value of the wrong kind is skipped on its own (the rest still restore)
// and its block key is returned. "pkImportOptions" never overwrites the device's own. The deck
// sort mode goes to the system active now (addressKey), else to the plain key.
[[nodiscard]] QCoro::Task<std::vector<std::string>> restorePreferencesBlock(
    PreferenceStore& prefs, Json block, std::optional<std::string> addressKey,
    ThemeProfilesAccess themes = {});

// Restores an envelope's "appState" when it is an object (else nothing at all happens), then
// has the preference providers of `container` load the new values. Returns the skipped keys.
[[nodiscard]] QCoro::Task<std::vector<std::string>> restoreAppState(state::Container& container,
                                                                    Json envelope);

}  // namespace tambrel::exporting

#pragma once

#include "export/app_archive.h"

namespace tambrel::shell {

// How backups read and restore the theme profiles: the stored profiles, else those migrated from
// "high_contrast_accent"; a restored object is normalised and stored as "theme_profiles".
[[nodiscard]] exporting::ThemeProfilesAccess themeProfilesBackupAccess();

}  // namespace tambrel::shell

#pragma once

// Opening an archive handed in for import: an export ZIP, or the same files carried in a signed
// Drop container, read into named files within size and path limits.

#include <string_view>

#include "export/zip_archive.h"

namespace tambrel::images {
class ImageAssetStore;
}

namespace tambrel::importing {

// The most bytes an archive may expand to, in all and per file.
inline constexpr size_t kMaxExpandedArchiveBytes = size_t{128} << 20;

// A Drop container ("W25D"): one file per entry whose payload matches its digest and whose path
// is safe (no empty, ".", ".." or separator-holding component); a ".gz" payload is unpacked and
// loses the suffix (an entry that does not unpack is skipped). Anything else is read as a ZIP.
// Throws FormatError for input over 32 MiB, a damaged container or ZIP, an expansion over
// kMaxExpandedArchiveBytes, or a ZIP entry name that leads out of the archive ("/" at the start
// or a ".." part).
[[nodiscard]] exporting::Archive openImportArchive(std::string_view bytes);

}  // namespace tambrel::importing

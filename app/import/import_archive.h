#pragma once

// Opening an archive handed in for import: an export ZIP, or the same files carried in a signed
// Drop container, read into named files within size and path limits.

#include <string_view>
#include <vector>

#include "export/portable_document.h"
#include "export/zip_archive.h"
#include "import/foreign_export_conversion.h"

namespace tambrel::images {
class ImageAssetStore;
}

namespace tambrel::importing {

// The most bytes an archive may expand to, in all and per file.
inline constexpr size_t kMaxExpandedArchiveBytes = size_t{128} << 20;
// A file or download whose text is no JSON document: the parser's words (a byte offset) are
// logged, this is said.
inline constexpr const char* kImportTextDamaged =
    "This file is not an export Tambrel can read: its text is damaged or cut short.";

// A Drop container ("W25D"): one file per entry whose payload matches its digest and whose path
// is safe (no empty, ".", ".." or separator-holding component); a ".gz" payload is unpacked and
// loses the suffix (an entry that does not unpack is skipped). Anything else is read as a ZIP.
// Throws FormatError for input over 32 MiB, a damaged container or ZIP, an expansion over
// kMaxExpandedArchiveBytes, or a ZIP entry name that leads out of the archive ("/" at the start
// or a ".." part).
[[nodiscard]] exporting::Archive openImportArchive(std::string_view bytes);

// The portable documents a picked file holds: an Ampersand database or archive (converted), a
// JSON document (a portable one, or a foreign export converted to one), or, inside an archive,
// every ".json" file outside "__MACOSX" folders that decodes to such a document, read with the
// archive's files as its assets (relative to the document's folder). Throws FormatError for
// input over 32 MiB, "Expected a JSON object." for JSON that is no object, "Unsupported system
// export format." for a JSON document that does not convert, the archive's own refusals, and
// "No supported system export in this archive." when an archive holds none; a document that
// fails validation, or an export of an archive that breaks a conversion rule (the converter's
// FormatError), fails the whole read. The links the conversions dropped are added to `dropped`
// when given.
[[nodiscard]] std::vector<exporting::PortableDocumentReader> readImportDocuments(
    std::string_view bytes, DroppedReferences* dropped = nullptr);

}  // namespace tambrel::importing

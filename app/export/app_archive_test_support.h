#pragma once

// Reads back what the archive writer made, for the export tests (the program reads archives
// through the import's own reader, which also takes Drop containers).

#include <exception>
#include <string_view>

#include "core/json.h"
#include "export/app_archive.h"
#include "export/app_json_import.h"
#include "export/zip_archive.h"

namespace tambrel::exporting::testing {

// The envelope of an export archive ("tambrel.json") and the archive's other entries. Throws
// AppJsonImportError for bytes that are not a ZIP archive, a damaged archive, or one without
// our envelope.
struct ExportArchiveContents {
    Json envelope;
    Archive archive;
};
[[nodiscard]] inline ExportArchiveContents readExportArchive(std::string_view zipBytes) {
    ExportArchiveContents out;
    try {
        out.archive = decodeZip(zipBytes);
    } catch (const std::exception&) {
        throw AppJsonImportError(kNotOurBackup);
    }
    const ArchiveEntry* envelope = out.archive.find(kArchiveEnvelopeEntry);
    if (envelope == nullptr) throw AppJsonImportError(kNotOurBackup);
    out.envelope = parseAppJsonText(envelope->bytes);
    return out;
}

}  // namespace tambrel::exporting::testing

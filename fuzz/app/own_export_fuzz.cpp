// convertOwnExport, the application's own JSON export (graph or structured shape) read as a
// portable document. It refuses with FormatError only; what it gives is a portable document the
// portable reader takes, keeping the export whole as its source document.

#include "export/portable_document.h"
#include "import/own_export_conversion.h"
#include "import_fuzz.h"

using namespace tambrel;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initApp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::optional<Json> document = fuzz::importDocumentOf(data, size);
    if (!document) return 0;
    std::optional<Json> converted;
    try {
        converted = importing::convertOwnExport(*document);
    } catch (const FormatError&) {
        return 0;
    }
    if (!converted) return 0;
    FUZZ_CHECK(importing::isPortableDocument(*converted));
    FUZZ_CHECK(converted->contains("source_document") &&
               (*converted)["source_document"] == *document);
    const exporting::PortableDocumentReader reader =
        exporting::PortableDocumentReader::create(*converted);
    (void)reader.displayName();
    return 0;
}

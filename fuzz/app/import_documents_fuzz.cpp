// readImportDocuments, what a picked import file holds: an Ampersand backup, a JSON document
// (portable, or a foreign export converted to one) or an archive of them. It refuses with the
// application's errors only (a format error, a document of the wrong shape), and every reader it
// gives reads its own document text back to the same envelope.

#include <string>
#include <vector>

#include "app_fuzz.h"
#include "core/errors.h"
#include "core/json.h"
#include "import/import_archive.h"

using namespace tambrel;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initApp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<exporting::PortableDocumentReader> readers;
    try {
        readers = importing::readImportDocuments(fuzz::textOf(data, size));
    } catch (const Error&) {
        return 0;
    }
    FUZZ_CHECK(!readers.empty());
    for (const exporting::PortableDocumentReader& reader : readers) {
        (void)reader.displayName();
        const exporting::PortableDocumentReader again =
            exporting::PortableDocumentReader::fromText(reader.jsonText());
        FUZZ_CHECK(again.document() == reader.document());
        FUZZ_CHECK(again.envelope().toString() == reader.envelope().toString());
    }
    return 0;
}

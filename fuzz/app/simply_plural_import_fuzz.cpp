// SpShapedImporter, the importer of Simply Plural exports (and of everything shaped like one).
// Loose input: whatever the JSON object holds, the import runs to its end with groups on (records
// it cannot place are listed, not thrown), the store it fills is sound, and its roster is the
// store's.

#include "import/sp_shaped_importer.h"
#include "import_fuzz.h"

using namespace tambrel;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initApp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::optional<Json> document = fuzz::importDocumentOf(data, size);
    if (!document) return 0;
    fuzz::ImportRun run;
    importing::SpShapedImporter importer(run.store, run.identity, run.clock);
    importing::SpImportOptions options;
    options.importGroups = true;
    const importing::ImportOutcome outcome =
        fuzz::runTask(importer.importSpShapedDocument(std::move(*document), std::move(options)));
    fuzz::checkStore(*run.store, /*placedIds=*/true);
    FUZZ_CHECK(outcome.members == importing::SpShapedImporter::build(*run.store));
    for (const importing::ImportSkip& skip : outcome.skipped) (void)importing::describeSkip(skip);
    return 0;
}

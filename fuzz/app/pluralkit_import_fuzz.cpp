// PluralKitFileImporter, the importer of PluralKit export files. Loose input: whatever the JSON
// object holds, the import runs to its end (records it cannot place are listed, not thrown), the
// store it fills is sound, and every member of the outcome is a node of the store.

#include "import/pluralkit_file_importer.h"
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
    importing::PluralKitFileImporter importer(run.store, run.identity, run.clock);
    const importing::ImportOutcome outcome =
        fuzz::runTask(importer.importDocument(std::move(*document), false));
    fuzz::checkStore(*run.store, /*placedIds=*/true);
    for (const auto& member : outcome.members.members) {
        FUZZ_CHECK(run.store->findNode(member.id) != nullptr);
    }
    for (const importing::ImportSkip& skip : outcome.skipped) (void)importing::describeSkip(skip);
    return 0;
}

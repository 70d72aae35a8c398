// LegacyJsonImporter, the importer of the application's own JSON exports in both shapes (the
// graph envelope and the older sections). A document that is not one of ours, or holds a value of
// the wrong kind, is refused with AppJsonImportError before the store is touched; any other
// document imports whole into a store whose records read, and every member it names is a node
// of the store. (An element whose "id" is the empty text is not skipped: it becomes a record of
// that id.)

#include "export/app_json_import.h"
#include "export/legacy_json_import.h"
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
    exporting::LegacyJsonImporter importer(*run.store, run.identity, run.clock);
    fronts::MemberViews members;
    try {
        members = fuzz::runTask(importer.importDocument(std::move(*document)));
    } catch (const exporting::AppJsonImportError& e) {
        FUZZ_CHECK(run.store->nodeCount() == 0 && run.store->edgeCount() == 0);
        FUZZ_CHECK(!std::string(e.what()).empty());
        return 0;
    }
    fuzz::checkStore(*run.store, /*placedIds=*/false);
    for (const auto& member : members.members)
        FUZZ_CHECK(run.store->findNode(member.id) != nullptr);
    return 0;
}

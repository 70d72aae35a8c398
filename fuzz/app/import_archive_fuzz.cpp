// openImportArchive, the opening of an archive handed in for import: an export ZIP or the same
// files in a Drop container. It refuses with FormatError only; every name it gives is unique,
// uses "/" only, and stays inside the archive (no leading "/", no ".." part), and the files
// expand to no more than the archive limit.

#include <set>
#include <string>

#include "app_fuzz.h"
#include "core/errors.h"
#include "import/import_archive.h"

using namespace tambrel;

namespace {

bool leadsOut(const std::string& name) {
    if (name.starts_with('/')) return true;
    size_t start = 0;
    while (true) {
        const size_t slash = name.find('/', start);
        const std::string part =
            name.substr(start, slash == std::string::npos ? slash : slash - start);
        if (part == "..") return true;
        if (slash == std::string::npos) return false;
        start = slash + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initApp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    exporting::Archive archive;
    try {
        archive = importing::openImportArchive(fuzz::textOf(data, size));
    } catch (const FormatError&) {
        return 0;
    }
    std::set<std::string> names;
    size_t total = 0;
    for (const exporting::ArchiveEntry& entry : archive.entries()) {
        FUZZ_CHECK(names.insert(entry.name).second);
        FUZZ_CHECK(entry.name.find('\\') == std::string::npos);
        FUZZ_CHECK(!leadsOut(entry.name));
        FUZZ_CHECK(archive.find(entry.name) == &entry);
        total += entry.bytes.size();
    }
    FUZZ_CHECK(total <= importing::kMaxExpandedArchiveBytes);
    return 0;
}

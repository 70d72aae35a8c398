// decodeZip, the ZIP reader of export archives and of every archive handed in for import. It
// refuses with FormatError only and never passes its limits; what it reads has no directory
// entries and no name twice, and written again with encodeZip it reads back to the same entries.

#include <set>
#include <string>

#include "app_fuzz.h"
#include "core/errors.h"
#include "export/zip_archive.h"

using namespace tambrel;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initApp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    exporting::ZipLimits limits;
    limits.maxEntries = 64;
    limits.maxEntryBytes = 1 << 20;
    limits.maxTotalBytes = 2 << 20;
    exporting::Archive archive;
    try {
        archive = exporting::decodeZip(fuzz::textOf(data, size), limits);
    } catch (const FormatError&) {
        return 0;
    }
    size_t total = 0;
    std::set<std::string> names;
    for (const exporting::ArchiveEntry& entry : archive.entries()) {
        FUZZ_CHECK(!entry.name.empty() && entry.name.back() != '/');
        FUZZ_CHECK(names.insert(entry.name).second);
        FUZZ_CHECK(archive.find(entry.name) == &entry);
        FUZZ_CHECK(entry.bytes.size() <= limits.maxEntryBytes);
        total += entry.bytes.size();
    }
    FUZZ_CHECK(archive.entries().size() <= limits.maxEntries);
    FUZZ_CHECK(total <= limits.maxTotalBytes);

    const exporting::Archive again = exporting::decodeZip(exporting::encodeZip(archive, 0), limits);
    FUZZ_CHECK(again.entries().size() == archive.entries().size());
    for (size_t i = 0; i < archive.entries().size(); ++i) {
        FUZZ_CHECK(again.entries()[i].name == archive.entries()[i].name);
        FUZZ_CHECK(again.entries()[i].bytes == archive.entries()[i].bytes);
    }
    return 0;
}

// AmpersandDatabaseReader, the reader of Ampersand's binary backups (gzip, "AMPDB" and "AMPAR"
// files). It gives none for bytes in no Ampersand form, refuses with FormatError only, and what it
// reads is a JSON object with no byte strings left in it, which prints and parses back to itself.

#include <string>
#include <vector>

#include "app_fuzz.h"
#include "core/errors.h"
#include "core/json.h"
#include "import/ampersand_database_reader.h"

using namespace tambrel;

namespace {

bool holdsBinary(const Json& root) {
    std::vector<const Json*> stack{&root};
    while (!stack.empty()) {
        const Json* value = stack.back();
        stack.pop_back();
        if (value->is_binary()) return true;
        if (value->is_structured()) {
            for (const auto& item : *value) stack.push_back(&item);
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initApp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const base::ByteView bytes(data, size);
    const bool gzip = size >= 2 && data[0] == 0x1F && data[1] == 0x8B;
    const bool header = size >= 5 && data[0] == 'A' && data[1] == 'M' && data[2] == 'P';
    std::optional<Json> read;
    try {
        read = importing::AmpersandDatabaseReader::read(bytes);
    } catch (const FormatError&) {
        FUZZ_CHECK(gzip || header);
        return 0;
    }
    if (!read) {
        FUZZ_CHECK(!gzip && !header);
        return 0;
    }
    FUZZ_CHECK(gzip || header);
    FUZZ_CHECK(read->is_object());
    FUZZ_CHECK(!holdsBinary(*read));
    if (!gzip && data[3] == 'A') {  // an archive
        const Json& database = (*read)["database"];
        FUZZ_CHECK(database.is_object() && database["systems"].is_array() &&
                   database["members"].is_array());
    }
    const std::string printed = toJsonText(*read);
    FUZZ_CHECK(parseJson(printed, 1024) == *read);
    return 0;
}

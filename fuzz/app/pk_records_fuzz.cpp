// The PluralKit records (system, member, group, switch, settings) as the API and export files give
// them, and PluralKit times. A record of the wrong shape is refused with FormatError only; one
// that reads writes a JSON object that reads to the same record (its text and JSON again); a time
// that parses prints as a text that parses to the same time.

#include <string>

#include "app_fuzz.h"
#include "core/errors.h"
#include "core/json.h"
#include "pluralkit/pk_records.h"

using namespace tambrel;

namespace {

template <typename Record>
void roundTrip(const Json& json) {
    Record record;
    try {
        record = Record::fromJson(json);
    } catch (const FormatError&) {
        return;
    }
    const Json written = record.toJson();
    FUZZ_CHECK(written.is_object());
    const Record again = Record::fromJson(written);
    FUZZ_CHECK(again.toJson() == written);
    if constexpr (requires { record.toText(); }) FUZZ_CHECK(again.toText() == record.toText());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initApp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::textOf(data, size);
    if (const auto time = pluralkit::parsePkTime(text)) {
        const std::string printed = pluralkit::pkTimeText(*time);
        const auto back = pluralkit::parsePkTime(printed);
        FUZZ_CHECK(back && pluralkit::pkTimeText(*back) == printed);
    }
    Json json;
    try {
        json = parseJson(text, kMaxJsonDepth);
    } catch (const FormatError&) {
        return 0;
    }
    roundTrip<pluralkit::PkSystem>(json);
    roundTrip<pluralkit::PkMember>(json);
    roundTrip<pluralkit::PkGroup>(json);
    roundTrip<pluralkit::PkSwitch>(json);
    roundTrip<pluralkit::PkSystemSettings>(json);
    return 0;
}

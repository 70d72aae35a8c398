// Snapshot records: the entries of a system's snapshot index (read leniently, as the file may be
// old or edited) and the metadata a snapshot's document gives (its digest and counts). An entry
// reads to a record or to none without failing, and a record written and read again is the same
// record; a document text of any content gives a record with a 64-digit lower-case digest and
// no negative count.

#include <string>

#include "app_fuzz.h"
#include "core/errors.h"
#include "core/json.h"
#include "export/snapshot_records.h"

using namespace tambrel;

namespace {

void checkEntry(const Json& entry) {
    const std::optional<exporting::SnapshotRecord> record =
        exporting::snapshotRecordFromJson(entry);
    if (!record) return;
    FUZZ_CHECK(!record->id.empty());
    const std::optional<exporting::SnapshotRecord> again =
        exporting::snapshotRecordFromJson(exporting::snapshotRecordToJson(*record));
    FUZZ_CHECK(again && *again == *record);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initApp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::textOf(data, size);
    const exporting::SnapshotRecord record = exporting::snapshotRecordFromDocument(
        1'700'000'000'000, text, exporting::SnapshotOrigin::Auto, static_cast<int64_t>(size), "t");
    FUZZ_CHECK(record.digest.size() == 64);
    FUZZ_CHECK(record.digest.find_first_not_of("0123456789abcdef") == std::string::npos);
    // The digest is the content's alone: the same text taken at another time gives the same.
    FUZZ_CHECK(record.digest ==
               exporting::snapshotRecordFromDocument(1'700'000'360'000, text,
                                                     exporting::SnapshotOrigin::Kept, 0, "u")
                   .digest);
    FUZZ_CHECK(record.memberCount >= 0 && record.groupCount >= 0 && record.frontPeriodCount >= 0 &&
               record.noteCount >= 0);
    checkEntry(exporting::snapshotRecordToJson(record));

    Json index;
    try {
        index = parseJson(text, kMaxJsonDepth);
    } catch (const FormatError&) {
        return 0;
    }
    if (index.is_array()) {
        for (const Json& entry : index) checkEntry(entry);
    } else {
        checkEntry(index);
    }
    return 0;
}

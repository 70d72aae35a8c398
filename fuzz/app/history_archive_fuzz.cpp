// The undo/redo archive (history.json.gz) after decompression: HistoryArchive::decodeText over any
// text. The gzip layer is the native library's. It refuses with FormatError only; malformed
// entries are dropped one by one. What it reads is encoded again (the archive's own trimming
// applied) and decoding that gives the same text once more; entries that the trimming keeps are
// kept, every one marked as read from the archive.

#include <cstdlib>
#include <string>
#include <vector>

#include "app_fuzz.h"
#include "core/errors.h"
#include "history/history_archive.h"

using namespace tambrel;
using namespace tambrel::history;

namespace {

// A fixed "now" stands in for times that do not parse, so that both reads give the same.
constexpr int64_t kNowMicros = 1767225600123456;

void checkEntries(const std::vector<HistoryEntryPtr>& entries) {
    for (const auto& entry : entries) {
        FUZZ_CHECK(entry != nullptr && entry->fromArchive());
        (void)entry->estimatedBytes();
        if (entry->kind() == HistoryEntryKind::Batch) {
            const auto& children = static_cast<const BatchHistoryEntry&>(*entry).children();
            FUZZ_CHECK(!children.empty());
            checkEntries(children);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The archive holds local times; one zone for every run, without daylight saving.
    setenv("TZ", "UTC", 1);
    fuzz::initApp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const base::Bytes text(data, data + size);
    ArchivedHistory history;
    try {
        history = HistoryArchive::decodeText(text, kNowMicros);
    } catch (const FormatError&) {
        return 0;
    }
    checkEntries(history.undo);
    checkEntries(history.redo);

    const std::string encoded = HistoryArchive::encodeText(history.redo, history.undo);
    const ArchivedHistory back =
        HistoryArchive::decodeText(base::Bytes(encoded.begin(), encoded.end()), kNowMicros);
    const auto kept = HistoryArchive::selectArchivedUndo(history.undo);
    FUZZ_CHECK(back.undo.size() == kept.size());
    FUZZ_CHECK(back.redo.size() == (kept.size() == history.undo.size() ? history.redo.size() : 0));
    FUZZ_CHECK(HistoryArchive::encodeText(back.redo, back.undo) == encoded);
    return 0;
}

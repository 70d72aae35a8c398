/*
 * Reads one entry from the front of the input, ignoring bytes after it; a failed read must leave
 * the reader at 0, an accepted entry must survive re-encoding unchanged.
 */
#include "fuzz_check.h"
#include "willow/willow_codec.h"

using namespace tambrel::willow;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteReader reader({data, size});
    auto entry = reader.readEntry();
    fuzz::checkFailure(entry, reader, 0);
    if (!entry.ok()) return 0;
    FUZZ_CHECK(entry->payloadLength() >= 0);
    tambrel::base::Bytes again = entry->encode();
    ByteReader check(again);
    FUZZ_CHECK(check.readEntry().value() == *entry && check.at_end());
    (void)entry->encodeCompact();
    (void)entry->toJson().dump();
    (void)EntryVersionKey(*entry);
    return 0;
}

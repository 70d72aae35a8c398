/*
 * Round-trips one compact integer under a chosen tag and width, then reads further values until
 * one fails or the input ends.
 */
#include "fuzz_check.h"
#include "willow/willow_codec.h"

using namespace tambrel::willow;

// Input: a width selector, a tag byte, then the body; then width-8 values to the end.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // Widths run from 2 to 8; a selector of 9 gives 2 + 9 % 7 = 4.
    const int width = 2 + data[0] % 7;
    const uint8_t tag = data[1];
    ByteReader reader({data + 2, size - 2});
    auto value = reader.readCompactU64(tag, width);
    fuzz::checkFailure(value, reader, 0);
    if (value.ok()) {
        CompactU64 encoded = compact_u64(*value, width);
        ByteReader check(encoded.body);
        FUZZ_CHECK(check.readCompactU64(encoded.tag, width).value() == *value && check.at_end());
    }
    while (!reader.at_end()) {
        // Later reads start past 0, so the failure check needs each one's own start.
        size_t before = reader.position();
        auto next = reader.readCompactU64Byte();
        fuzz::checkFailure(next, reader, before);
        if (!next.ok()) break;
    }
    return 0;
}

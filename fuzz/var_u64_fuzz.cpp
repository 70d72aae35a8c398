/*
 * Reads integers back to back until the input ends or one fails, re-encoding each and requiring
 * the same value back.
 */
#include "fuzz_check.h"
#include "willow/willow_codec.h"

using namespace tambrel::willow;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteReader reader({data, size});
    while (!reader.at_end()) {
        // The start of this value, since the reader has already moved past earlier ones.
        size_t before = reader.position();
        auto value = reader.readVarU64();
        fuzz::checkFailure(value, reader, before);
        if (!value.ok()) break;
        tambrel::base::Bytes again;
        append_var_u64(again, *value);
        ByteReader check(again);
        FUZZ_CHECK(check.readVarU64().value() == *value && check.at_end());
    }
    return 0;
}

/*
 * Decodes a compact path, requires it to be within the limits, and checks that its encoding
 * decodes to an equal path with nothing left.
 */
#include "fuzz_check.h"
#include "willow/willow_codec.h"

using namespace tambrel::willow;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteReader reader({data, size});
    auto path = reader.readPath();
    fuzz::checkFailure(path, reader, 0);
    if (!path.ok()) return 0;
    FUZZ_CHECK(path->within_limits());
    tambrel::base::Bytes again = encodeCompactPath(*path);
    ByteReader check(again);
    FUZZ_CHECK(check.readPath().value() == *path && check.at_end());
    return 0;
}

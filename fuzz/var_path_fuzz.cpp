/*
 * Decodes arbitrary bytes as a path and requires that encoding the result, and encoding it again
 * compactly when it is within limits, gives bytes that decode to an equal path.
 */
#include "fuzz_check.h"
#include "willow/willow_codec.h"

using namespace tambrel::willow;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteReader reader({data, size});
    auto path = reader.readVarPath();
    fuzz::checkFailure(path, reader, 0);
    if (!path.ok()) return 0;
    tambrel::base::Bytes again = encodeVarPath(*path);
    ByteReader check(again);
    // The at_end() half catches an encoder that writes surplus bytes.
    FUZZ_CHECK(check.readVarPath().value() == *path && check.at_end());
    if (path->within_limits()) {
        tambrel::base::Bytes compact = encodeCompactPath(*path);
        ByteReader compactCheck(compact);
        FUZZ_CHECK(compactCheck.readPath().value() == *path && compactCheck.at_end());
    }
    return 0;
}

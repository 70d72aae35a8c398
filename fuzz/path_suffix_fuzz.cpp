#include "fuzz_check.h"
#include "willow/willow_codec.h"

using namespace tambrel::willow;

// Input: a VarU64 path as the prefix (the empty path when it does not decode), then the suffix.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteReader reader({data, size});
    WillowPath prefix;
    if (auto read = reader.readVarPath(); read.ok()) prefix = std::move(*read);
    size_t before = reader.position();
    auto path = reader.readPathSuffix(prefix);
    fuzz::checkFailure(path, reader, before);
    if (!path.ok()) return 0;
    auto again = encodePathSuffix(*path, prefix);
    FUZZ_CHECK(again.ok());
    ByteReader check(*again);
    FUZZ_CHECK(check.readPathSuffix(prefix).value() == *path && check.at_end());
    return 0;
}

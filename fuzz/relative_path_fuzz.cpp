#include "fuzz_check.h"
#include "willow/willow_codec.h"

using namespace tambrel::willow;

// Input: a VarU64 path as the reference (the empty path when it does not decode), then the
// relative path.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteReader reader({data, size});
    WillowPath reference;
    if (auto read = reader.readVarPath(); read.ok()) reference = std::move(*read);
    size_t before = reader.position();
    auto path = reader.readRelativePath(reference);
    fuzz::checkFailure(path, reader, before);
    if (!path.ok()) return 0;
    tambrel::base::Bytes again = encode_relative_path(*path, reference);
    ByteReader check(again);
    FUZZ_CHECK(check.readRelativePath(reference).value() == *path && check.at_end());
    return 0;
}

#include "fuzz_check.h"
#include "willow/ranges.h"

using namespace tambrel::willow;

// Input: a flags byte (bit 0: the outer area pins a subspace, bit 1: its end is closed), the
// outer start and end as 8 bytes each, a path as VarU64 path, then the inner area's bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteReader reader({data, size});
    auto flags = reader.readByte();
    auto start = reader.readU64LE();
    auto end = reader.readU64LE();
    if (!flags.ok() || !start.ok() || !end.ok()) return 0;
    AreaBounds outer;
    if (*flags & 1) outer.subspace = Id32{0x42};
    outer.start = static_cast<int64_t>(*start);
    if (*flags & 2) outer.end = static_cast<int64_t>(*end);
    if (auto path = reader.readVarPath(); path.ok()) outer.path = std::move(*path);

    size_t before = reader.position();
    auto inner = readAreaInArea(reader, outer);
    fuzz::checkFailure(inner, reader, before);
    if (!inner.ok()) return 0;
    (void)inner->toArea();
    const bool wellFormed = !inner->end || inner->start <= *inner->end;
    if (outer.includes(*inner) && wellFormed) {
        auto again = encodeInArea(*inner, outer);
        FUZZ_CHECK(again.ok());
        ByteReader check(*again);
        FUZZ_CHECK(readAreaInArea(check, outer).value() == *inner && check.at_end());
    }
    return 0;
}

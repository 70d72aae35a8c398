#pragma once

// What every fuzz target shares: a hard stop when a property fails, so that libFuzzer records the
// input as a crash, and the check that a failed read is a proper codec error that left the
// reader where it was.

#include <cstdio>
#include <cstdlib>

#include "willow/byte_reader.h"
#include "willow/codec_error.h"

#define FUZZ_CHECK(condition)                                                              \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (false)

namespace tambrel::willow::fuzz {

template <typename T>
void checkFailure(const base::Result<T>& result, const ByteReader& reader, size_t before) {
    if (result.ok()) return;
    FUZZ_CHECK(kind_of(result.error()) != CodecErrorKind::Other);
    FUZZ_CHECK(!result.error().text.empty());
    FUZZ_CHECK(reader.position() == before);
}

}  // namespace tambrel::willow::fuzz

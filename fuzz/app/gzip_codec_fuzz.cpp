// The gzip wrapper of snapshots and archive payloads (gunzipBytes) and the raw inflater of ZIP
// entries (inflateRaw). Both refuse with FormatError only and never give more than their limit;
// what gunzips gzips back to the same bytes, and a raw stream inflates to exactly the size asked
// for or is refused.

#include <string>

#include "app_fuzz.h"
#include "core/errors.h"
#include "export/gzip_codec.h"

using namespace tambrel;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initApp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes = fuzz::textOf(data, size);
    constexpr size_t kLimit = 1 << 20;
    try {
        const std::string plain = exporting::gunzipBytes(bytes, kLimit);
        FUZZ_CHECK(plain.size() <= kLimit);
        FUZZ_CHECK(exporting::gunzipBytes(exporting::gzipBytes(plain), kLimit) == plain);
    } catch (const FormatError&) {
    }
    // The first byte names the size a raw stream of the rest must inflate to.
    if (size > 0) {
        const size_t expected = size_t{data[0]} * 37;
        try {
            const std::string plain = exporting::inflateRaw(bytes.substr(1), expected);
            FUZZ_CHECK(plain.size() == expected);
            FUZZ_CHECK(exporting::inflateRaw(exporting::deflateRaw(plain), expected) == plain);
        } catch (const FormatError&) {
        }
    }
    return 0;
}

#include <zlib.h>

#include <array>
#include <optional>

#include "base/coding.h"
#include "crypto_core/gzip_codec.h"
#include "fuzz_check.h"

// gzip and gunzip. The input is gzipped, and gunzipped under a limit: 1 MiB, or a small one
// picked by the header's first time byte, so that small outputs meet and pass it.
// Properties: gunzip(gzip(x)) == x for every input; gzip's output starts with the fixed header
// and ends with the CRC-32 and the size; what gunzip accepts, zlib's own gzip reader accepts
// with the same bytes, and what zlib reads whole from a member that fits the limit, gunzip
// reads too (zlib is the second reader); no output passes the limit.

using namespace tambrel;

namespace {

constexpr uint64_t kLimit = 1 << 20;

// zlib's gzip decoder over the first member: its bytes when the member is whole and its
// trailer checks out, none otherwise, or when the output would pass `limit`.
std::optional<base::Bytes> zlibGunzip(base::ByteView data, uint64_t limit) {
    z_stream zs{};
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    base::Bytes out;
    std::array<uint8_t, 16384> scratch;
    int status = Z_OK;
    while (status == Z_OK) {
        zs.next_out = scratch.data();
        zs.avail_out = static_cast<uInt>(scratch.size());
        status = inflate(&zs, Z_NO_FLUSH);
        const size_t produced = scratch.size() - zs.avail_out;
        if (produced > limit - out.size()) {
            status = Z_DATA_ERROR;
            break;
        }
        out.insert(out.end(), scratch.data(), scratch.data() + produced);
    }
    inflateEnd(&zs);
    if (status != Z_STREAM_END) return std::nullopt;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const base::ByteView input(data, size);

    auto packed = crypto_core::gzip_compress(input);
    FUZZ_CHECK(packed.ok() && packed->size() >= 18);
    FUZZ_CHECK((*packed)[0] == 0x1F && (*packed)[1] == 0x8B && (*packed)[2] == 0x08);
    FUZZ_CHECK(base::decode_fixed32_le(packed->data() + packed->size() - 4) ==
               static_cast<uint32_t>(size));
    auto unpacked = crypto_core::gzip_decompress(*packed, std::max<uint64_t>(size, 1));
    FUZZ_CHECK(unpacked.ok() && *unpacked == base::Bytes(input.begin(), input.end()));
    if (size > 0) FUZZ_CHECK(!crypto_core::gzip_decompress(*packed, size - 1).ok());

    // The limit: 1 MiB, or a small one when the header's first time byte (which neither reader
    // looks at) is not zero.
    const uint64_t limit = size > 4 && data[4] != 0 ? data[4] : kLimit;
    auto ours = crypto_core::gzip_decompress(input, limit);
    if (ours.ok()) FUZZ_CHECK(ours->size() <= limit);
    auto theirs = zlibGunzip(input, limit);
    if (ours.ok()) {
        FUZZ_CHECK(theirs && *theirs == *ours);
    } else if (theirs) {
        // zlib has no bound on the header's texts; ours refuses them past 64 KiB.
        FUZZ_CHECK(ours.error().text == crypto_core::kGzipHeaderFieldTooLong);
    }
    return 0;
}

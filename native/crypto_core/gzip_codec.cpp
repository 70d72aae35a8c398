/*
 * Packs a buffer into one gzip member and unpacks it again, leaving the raw deflate stream to zlib
 * and handling the header and trailer by hand. Compression writes the fixed header, runs the input
 * through zlib slice by slice and appends the checksum and size. Decompression must first measure
 * the header, since its optional fields decide where the deflate body starts; it then inflates
 * under the caller's limit and checks the trailer against the output. The zlib state belongs to
 * small owner objects, so each early return releases it.
 */
#include "crypto_core/gzip_codec.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <string>

#include "base/coding.h"

namespace tambrel::crypto_core {

namespace {

constexpr uint8_t kHeader[10] = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0xFF};
constexpr uint8_t kFlagHeaderCrc = 0x02;
constexpr uint8_t kFlagExtra = 0x04;
constexpr uint8_t kFlagName = 0x08;
constexpr uint8_t kFlagComment = 0x10;
constexpr uint8_t kReservedFlags = 0xE0;
// Applies to the name and the comment separately, not counting the closing zero.
constexpr size_t kMaxHeaderText = 65535;
// zlib counts in `uInt`; larger inputs are fed in slices of this size.
constexpr size_t kSlice = size_t{1} << 30;

base::Error failure(std::string_view text) { return base::Error::corruption(std::string(text)); }

// `crc32_z` takes a `size_t` length, so this needs no slicing, unlike the stream calls.
uint32_t crc32_of(base::ByteView data) {
    return static_cast<uint32_t>(crc32_z(0L, data.data(), data.size()));
}

// Owns one inflate state. The negative window size selects raw deflate, so zlib expects no wrapper
// and the gzip framing is left to the caller. `ready` stays false when initialisation fails, and
// then there is nothing to end.
struct Inflater {
    z_stream stream{};
    bool ready = false;
    Inflater() { ready = inflateInit2(&stream, -MAX_WBITS) == Z_OK; }
    ~Inflater() {
        if (ready) inflateEnd(&stream);
    }
    // zlib's internal state points back at its `z_stream`, so the struct must stay at one address;
    // a copy would also end the same state twice.
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
};

struct Deflater {
    z_stream stream{};
    bool ready = false;
    Deflater() {
        ready = deflateInit2(&stream, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Deflater() {
        if (ready) deflateEnd(&stream);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
};

// Reads a zero-terminated header field starting at `pos`; returns the position after the zero.
base::Result<size_t> skip_text(base::ByteView data, size_t pos) {
    const uint8_t* begin = data.data() + pos;
    const uint8_t* stop = data.data() + data.size();
    const uint8_t* end = std::find(begin, stop, uint8_t{0});
    const auto length = static_cast<size_t>(end - begin);
    // The length test comes first, so 70,000 bytes without a zero report a field that is too long,
    // while 100 such bytes report an unexpected end.
    if (length > kMaxHeaderText) return failure(kGzipHeaderFieldTooLong);
    if (end == stop) return failure(kGzipUnexpectedEnd);
    return pos + length + 1;
}

// The header's length, after checking it.
base::Result<size_t> parse_header(base::ByteView data) {
    if (data.size() < 10) {
        // A short input is called invalid only if its first three bytes are present and wrong. A
        // truncated but plausible start, or fewer than three bytes, counts as an unexpected end.
        if (data.size() >= 3 && (data[0] != 0x1F || data[1] != 0x8B || data[2] != 0x08)) {
            return failure(kInvalidGzipHeader);
        }
        return failure(kGzipUnexpectedEnd);
    }
    const uint8_t flags = data[3];
    if (data[0] != 0x1F || data[1] != 0x8B || data[2] != 0x08 || (flags & kReservedFlags) != 0) {
        return failure(kInvalidGzipHeader);
    }
    // From here `pos` stays at or below `data.size()`, so the `data.size() - pos` tests cannot
    // wrap. The order of the fields matters, because each one starts where the one before it
    // ended.
    size_t pos = 10;
    if (flags & kFlagExtra) {
        if (data.size() - pos < 2) return failure(kGzipUnexpectedEnd);
        const size_t extraLength = base::decode_fixed16_le(data.data() + pos);
        pos += 2;
        if (data.size() - pos < extraLength) return failure(kGzipUnexpectedEnd);
        pos += extraLength;
    }
    for (uint8_t textFlag : {kFlagName, kFlagComment}) {
        if (flags & textFlag) {
            auto next = skip_text(data, pos);
            if (!next.ok()) return std::move(next).error();
            pos = *next;
        }
    }
    if (flags & kFlagHeaderCrc) {
        if (data.size() - pos < 2) return failure(kGzipUnexpectedEnd);
        const uint16_t stored = base::decode_fixed16_le(data.data() + pos);
        // The stored value is the low 16 bits of the CRC-32 over the header bytes before it,
        // optional fields included, so `pos` must not move until this is checked.
        if (stored != static_cast<uint16_t>(crc32_of(data.first(pos)))) {
            return failure(kGzipChecksumMismatch);
        }
        pos += 2;
    }
    return pos;
}

}  // namespace

CryptoResult gzip_compress(base::ByteView data) {
    Deflater deflater;
    if (!deflater.ready) return failure(kCorruptDeflateStream);
    z_stream& zs = deflater.stream;

    base::Bytes out(std::begin(kHeader), std::end(kHeader));
    std::array<uint8_t, 64 * 1024> scratch;
    size_t offset = 0;
    int status = Z_OK;
    // The body runs at least once, so empty input still gets a finished deflate stream. An input
    // of 2.5 GiB goes in as slices of 1, 1 and 0.5 GiB.
    do {
        const size_t slice = std::min(kSlice, data.size() - offset);
        zs.next_in = const_cast<Bytef*>(data.data() + offset);
        zs.avail_in = static_cast<uInt>(slice);
        offset += slice;
        // `offset` already includes this slice, so only the last slice asks zlib to finish.
        const int flush = offset == data.size() ? Z_FINISH : Z_NO_FLUSH;
        // A full scratch buffer may mean that zlib holds more output. Once a call leaves room, the
        // whole slice has been consumed and `next_in` may be replaced.
        do {
            zs.next_out = scratch.data();
            zs.avail_out = static_cast<uInt>(scratch.size());
            status = deflate(&zs, flush);
            if (status == Z_STREAM_ERROR) return failure(kCorruptDeflateStream);
            out.insert(out.end(), scratch.data(), scratch.data() + (scratch.size() - zs.avail_out));
        } while (zs.avail_out == 0);
    } while (offset < data.size());
    if (status != Z_STREAM_END) return failure(kCorruptDeflateStream);

    base::put_fixed32_le(out, crc32_of(data));
    base::put_fixed32_le(out, static_cast<uint32_t>(data.size()));
    return out;
}

CryptoResult gzip_decompress(base::ByteView data, uint64_t limit) {
    auto headerLength = parse_header(data);
    if (!headerLength.ok()) return std::move(headerLength).error();

    Inflater inflater;
    if (!inflater.ready) return failure(kCorruptDeflateStream);
    z_stream& zs = inflater.stream;

    const base::ByteView body = data.subspan(*headerLength);
    base::Bytes out;
    std::array<uint8_t, 64 * 1024> scratch;
    size_t offset = 0;  // bytes of `body` handed to zlib so far
    for (;;) {
        // Refills only when zlib has used up the previous slice; replacing `next_in` earlier would
        // lose the unread bytes.
        if (zs.avail_in == 0 && offset < body.size()) {
            const size_t slice = std::min(kSlice, body.size() - offset);
            zs.next_in = const_cast<Bytef*>(body.data() + offset);
            zs.avail_in = static_cast<uInt>(slice);
            offset += slice;
        }
        zs.next_out = scratch.data();
        zs.avail_out = static_cast<uInt>(scratch.size());
        const int status = inflate(&zs, Z_NO_FLUSH);
        const size_t produced = scratch.size() - zs.avail_out;
        if (status == Z_DATA_ERROR || status == Z_NEED_DICT || status == Z_STREAM_ERROR) {
            return failure(kCorruptDeflateStream);
        }
        if (status == Z_MEM_ERROR) return base::Error::internal("out of memory while inflating");
        // `out.size()` never exceeds `limit`, so the subtraction cannot wrap. With a limit of
        // 100,000, a first round of 65,536 bytes leaves 34,464 for the next. Output of exactly
        // `limit` bytes passes.
        if (produced > limit - out.size()) {
            return base::Error::out_of_range("decompressed data exceeds " + std::to_string(limit) +
                                             " bytes");
        }
        out.insert(out.end(), scratch.data(), scratch.data() + produced);
        if (status == Z_STREAM_END) break;
        // With room left in the output and every input byte taken, zlib is waiting for input
        // that does not exist. (A full output buffer may still hide pending bytes: go round.)
        if (zs.avail_in == 0 && offset == body.size() && zs.avail_out != 0) {
            return failure(kIncompleteDeflateStream);
        }
    }

    // zlib stops at the end of the deflate stream and leaves what follows unread. If 108 bytes
    // were handed over and 8 remain, the stream took 100 and the trailer starts there. Bytes
    // beyond the trailer's eight are ignored.
    const size_t consumed = offset - zs.avail_in;
    const base::ByteView trailer = body.subspan(consumed);
    if (trailer.size() < 8) return failure(kGzipUnexpectedEnd);
    if (base::decode_fixed32_le(trailer.data()) != crc32_of(out) ||
        base::decode_fixed32_le(trailer.data() + 4) != static_cast<uint32_t>(out.size())) {
        return failure(kGzipChecksumMismatch);
    }
    return out;
}

}  // namespace tambrel::crypto_core

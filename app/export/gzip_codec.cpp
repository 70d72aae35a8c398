/*
 * Wraps zlib for whole buffers in memory: gzip streams, raw deflate streams and CRC-32. The public
 * functions differ only in the window bits and limits they pass to deflateWith and inflateWith,
 * which feed the input in slices and grow the output step by step. Each call sets up its own zlib
 * stream, so calls share no state.
 */
#include "export/gzip_codec.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <optional>

#include "core/errors.h"

namespace tambrel::exporting {
namespace {

// zlib reads the wrapper from this number: 15 + 16 means gzip, and a negative value means raw
// deflate with no header or trailer.
constexpr int kWindowBits = 15;
constexpr int kGzipWindow = kWindowBits + 16;  // zlib: +16 writes and reads a gzip wrapper
constexpr int kMemLevel = 8;
constexpr size_t kChunk = size_t{1} << 16;

// zlib counts in uInt; large inputs are fed in slices of at most this many bytes.
constexpr size_t kMaxSlice = std::numeric_limits<uInt>::max() / 2;

std::string deflateWith(std::string_view bytes, int level, int windowBits) {
    z_stream zs{};
    if (deflateInit2(&zs, level, Z_DEFLATED, windowBits, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw StateError(QStringLiteral("zlib could not start a deflate stream"));
    }
    std::string out;
    // Only a first guess at the compressed size; the loop below grows the string as needed.
    out.reserve(bytes.size() / 3 + 64);
    size_t offset = 0;
    int flush = Z_NO_FLUSH;
    do {
        const size_t slice = std::min(kMaxSlice, bytes.size() - offset);
        // zlib declares next_in without const in its default build but does not write to the
        // input.
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + offset));
        zs.avail_in = static_cast<uInt>(slice);
        offset += slice;
        // Z_FINISH goes with the last slice only, as it closes the stream. Empty input gets it in
        // the first pass and still gives a complete stream.
        flush = offset == bytes.size() ? Z_FINISH : Z_NO_FLUSH;
        // Until deflate leaves output room unused, it has more to give for this slice.
        do {
            const size_t before = out.size();
            // The resize may move the buffer, so next_out has to be set again in each pass.
            out.resize(before + kChunk);
            zs.next_out = reinterpret_cast<Bytef*>(out.data() + before);
            zs.avail_out = static_cast<uInt>(kChunk);
            (void)deflate(&zs, flush);
            // Cuts off the room deflate left unused, so the string holds output only and the next
            // pass appends right after it.
            out.resize(before + kChunk - zs.avail_out);
        } while (zs.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&zs);
    return out;
}

// With `exactBytes`, the output is known to be that long (a ZIP entry): it is inflated into room
// for one byte more (enough to see a longer stream), not in 64 KiB steps, which for an archive
// of many small entries would cost more than the inflating itself.
std::string inflateWith(std::string_view in, int windowBits, size_t maxBytes,
                        std::optional<size_t> exactBytes = std::nullopt) {
    z_stream zs{};
    if (inflateInit2(&zs, windowBits) != Z_OK) {
        throw StateError(QStringLiteral("zlib could not start an inflate stream"));
    }
    std::string out;
    size_t offset = 0;
    int rc = Z_OK;
    // Stops at the first end of stream; bytes after it are not read.
    while (rc != Z_STREAM_END) {
        if (zs.avail_in == 0) {
            if (offset == in.size()) break;
            const size_t slice = std::min(kMaxSlice, in.size() - offset);
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + offset));
            zs.avail_in = static_cast<uInt>(slice);
            offset += slice;
        }
        const size_t before = out.size();
        // With 100,000 exact bytes the first step gets 65,536 and the second 100,001 - 65,536 =
        // 34,465, the last byte being the one that reveals a longer stream.
        const size_t room = exactBytes && before <= *exactBytes
                                ? std::min(kChunk, *exactBytes + 1 - before)
                                : kChunk;
        out.resize(before + room);
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + before);
        zs.avail_out = static_cast<uInt>(room);
        rc = inflate(&zs, Z_NO_FLUSH);
        out.resize(before + room - zs.avail_out);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            if (rc == Z_BUF_ERROR && zs.avail_in == 0 && offset < in.size()) continue;
            // z_stream has no destructor, so its memory must be released before the throw.
            inflateEnd(&zs);
            throw FormatError("compressed data is damaged");
        }
        // Checked after each step, so the output passes the limit by at most one step of 64 KiB
        // before the stream is refused.
        if (out.size() > maxBytes) {
            inflateEnd(&zs);
            throw FormatError("compressed data inflates past the size limit");
        }
    }
    inflateEnd(&zs);
    if (rc != Z_STREAM_END) throw FormatError("compressed data is cut short");
    return out;
}

}  // namespace

std::string gzipBytes(std::string_view bytes, int level) {
    return deflateWith(bytes, level, kGzipWindow);
}

std::string gunzipBytes(std::string_view gzip, size_t maxBytes) {
    // The casts matter where char is signed: 0x8b would otherwise compare as a negative number.
    if (gzip.size() < 2 || static_cast<unsigned char>(gzip[0]) != 0x1f ||
        static_cast<unsigned char>(gzip[1]) != 0x8b) {
        throw FormatError("not a gzip file");
    }
    return inflateWith(gzip, kGzipWindow, maxBytes);
}

std::string deflateRaw(std::string_view bytes, int level) {
    return deflateWith(bytes, level, -kWindowBits);
}

std::string inflateRaw(std::string_view deflated, size_t expectedBytes) {
    std::string out = inflateWith(deflated, -kWindowBits, expectedBytes, expectedBytes);
    // A longer stream has already been refused by the limit in inflateWith, so this catches the
    // shorter one.
    if (out.size() != expectedBytes) throw FormatError("a compressed entry has the wrong size");
    return out;
}

uint32_t crc32Of(std::string_view bytes) {
    // Called with Z_NULL, crc32 returns its start value, which is also the result for empty input.
    // Each slice continues from the CRC so far, so slicing does not change the result.
    uLong crc = crc32(0L, Z_NULL, 0);
    size_t offset = 0;
    while (offset < bytes.size()) {
        const size_t slice = std::min(kMaxSlice, bytes.size() - offset);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data() + offset),
                    static_cast<uInt>(slice));
        offset += slice;
    }
    return static_cast<uint32_t>(crc);
}

}  // namespace tambrel::exporting

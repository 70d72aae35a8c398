#include "images/png_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "core/errors.h"

namespace tambrel::images {

namespace {

constexpr int kDeflateLevel = 6;
constexpr uint8_t kPaeth = 4;

void putU32(std::string& out, uint32_t v) {
    out.push_back(char(v >> 24));
    out.push_back(char(v >> 16));
    out.push_back(char(v >> 8));
    out.push_back(char(v));
}

void putU16(std::string& out, uint16_t v) {
    out.push_back(char(v >> 8));
    out.push_back(char(v));
}

void chunk(std::string& out, const char type[4], const std::string& data) {
    putU32(out, uint32_t(data.size()));
    const size_t start = out.size();
    out.append(type, 4);
    out += data;
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(out.data() + start), uInt(out.size() - start));
    putU32(out, uint32_t(crc));
}

uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return uint8_t(a);
    if (pb <= pc) return uint8_t(b);
    return uint8_t(c);
}

// The frame's rows, colours divided back out of the alpha, each row led by the Paeth filter
// byte, deflated.
std::string compressedRows(const RgbaImage& frame) {
    const size_t rowBytes = size_t(frame.width) * 4;
    std::vector<uint8_t> straight(frame.pixels.size());
    for (size_t i = 0; i < frame.pixels.size(); i += 4) {
        const uint8_t a = frame.pixels[i + 3];
        for (int c = 0; c < 3; ++c) {
            straight[i + c] =
                a == 0 ? 0 : uint8_t(std::min(255, (frame.pixels[i + c] * 255 + a / 2) / a));
        }
        straight[i + 3] = a;
    }
    std::vector<uint8_t> filtered((rowBytes + 1) * size_t(frame.height));
    for (int y = 0; y < frame.height; ++y) {
        const uint8_t* row = &straight[size_t(y) * rowBytes];
        const uint8_t* above = y > 0 ? row - rowBytes : nullptr;
        uint8_t* out = &filtered[size_t(y) * (rowBytes + 1)];
        out[0] = kPaeth;
        for (size_t x = 0; x < rowBytes; ++x) {
            const int left = x >= 4 ? row[x - 4] : 0;
            const int up = above ? above[x] : 0;
            const int upLeft = above && x >= 4 ? above[x - 4] : 0;
            out[x + 1] = uint8_t(row[x] - paeth(left, up, upLeft));
        }
    }
    uLongf size = compressBound(uLong(filtered.size()));
    std::string packed(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size, filtered.data(),
                  uLong(filtered.size()), kDeflateLevel) != Z_OK) {
        throw StateError(QStringLiteral("deflate failed"));
    }
    packed.resize(size);
    return packed;
}

std::string frameControl(uint32_t sequence, const RgbaImage& frame) {
    std::string data;
    putU32(data, sequence);
    putU32(data, uint32_t(frame.width));
    putU32(data, uint32_t(frame.height));
    putU32(data, 0);  // x offset
    putU32(data, 0);  // y offset
    putU16(data, uint16_t(std::clamp(frame.delayMs, 0, 65535)));
    putU16(data, 1000);  // the delay is in milliseconds
    data.push_back(0);   // dispose: none (every frame covers the whole canvas)
    data.push_back(0);   // blend: source
    return data;
}

}  // namespace

std::string encodePng(const RgbaImage& frame) { return encodePng(std::vector<RgbaImage>{frame}); }

std::string encodePng(const std::vector<RgbaImage>& frames) {
    if (frames.empty() || frames.front().isEmpty()) {
        throw ArgumentError(QStringLiteral("a PNG needs a picture"));
    }
    const RgbaImage& first = frames.front();
    for (const RgbaImage& frame : frames) {
        if (frame.width != first.width || frame.height != first.height ||
            frame.pixels.size() != size_t(frame.width) * size_t(frame.height) * 4) {
            throw ArgumentError(QStringLiteral("every frame of a PNG has the first one's size"));
        }
    }
    std::string out("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    putU32(header, uint32_t(first.width));
    putU32(header, uint32_t(first.height));
    header.push_back(8);  // bit depth
    header.push_back(6);  // colour type: RGBA
    header.push_back(0);  // compression
    header.push_back(0);  // filter method
    header.push_back(0);  // no interlace
    chunk(out, "IHDR", header);

    const bool animated = frames.size() > 1;
    uint32_t sequence = 0;
    if (animated) {
        std::string control;
        putU32(control, uint32_t(frames.size()));
        putU32(control, 0);  // loop forever
        chunk(out, "acTL", control);
    }
    for (size_t i = 0; i < frames.size(); ++i) {
        if (animated) chunk(out, "fcTL", frameControl(sequence++, frames[i]));
        std::string data = compressedRows(frames[i]);
        if (i == 0) {
            chunk(out, "IDAT", data);
        } else {
            std::string numbered;
            putU32(numbered, sequence++);
            numbered += data;
            chunk(out, "fdAT", numbered);
        }
    }
    chunk(out, "IEND", std::string());
    return out;
}

}  // namespace tambrel::images

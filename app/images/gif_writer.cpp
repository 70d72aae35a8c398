#include "images/gif_writer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>

#include "core/errors.h"

namespace tambrel::images {

namespace {

constexpr int kRedSteps = 6, kGreenSteps = 7, kBlueSteps = 6;
constexpr int kColours = kRedSteps * kGreenSteps * kBlueSteps;  // 252
constexpr int kTransparent = kColours;                          // the next entry
constexpr int kPaletteBits = 8;                                 // 256 entries
constexpr int kMaxCode = 4095;

int step(int value, int steps) { return (value * (steps - 1) + 127) / 255; }
uint8_t level(int index, int steps) { return static_cast<uint8_t>(index * 255 / (steps - 1)); }

void put16(std::string& out, int value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

// Palette indices of one frame. Colours are stored premultiplied, so they are divided by alpha
// before they are matched.
std::vector<uint8_t> quantise(const RgbaImage& frame, bool& anyTransparent) {
    std::vector<uint8_t> out(static_cast<size_t>(frame.width) * frame.height);
    for (size_t i = 0; i < out.size(); ++i) {
        const uint8_t* p = &frame.pixels[i * 4];
        const int a = p[3];
        if (a < 128) {
            out[i] = kTransparent;
            anyTransparent = true;
            continue;
        }
        auto unmultiply = [a](int c) { return std::min(255, (c * 255 + a / 2) / a); };
        const int r = step(unmultiply(p[0]), kRedSteps);
        const int g = step(unmultiply(p[1]), kGreenSteps);
        const int b = step(unmultiply(p[2]), kBlueSteps);
        out[i] = static_cast<uint8_t>((r * kGreenSteps + g) * kBlueSteps + b);
    }
    return out;
}

// Packs variable-width codes least significant bit first into 255-byte sub-blocks.
class CodeWriter {
public:
    explicit CodeWriter(std::string& out) : m_out(out) {}
    void write(int code, int width) {
        m_bits |= static_cast<uint32_t>(code) << m_count;
        m_count += width;
        while (m_count >= 8) {
            byte(static_cast<uint8_t>(m_bits & 0xFF));
            m_bits >>= 8;
            m_count -= 8;
        }
    }
    void finish() {
        if (m_count > 0) byte(static_cast<uint8_t>(m_bits & 0xFF));
        flushBlock();
        m_out.push_back('\0');
    }

private:
    void byte(uint8_t b) {
        m_block[m_blockSize++] = b;
        if (m_blockSize == 255) flushBlock();
    }
    void flushBlock() {
        if (m_blockSize == 0) return;
        m_out.push_back(static_cast<char>(m_blockSize));
        m_out.append(reinterpret_cast<const char*>(m_block.data()), m_blockSize);
        m_blockSize = 0;
    }

    std::string& m_out;
    uint32_t m_bits = 0;
    int m_count = 0;
    std::array<uint8_t, 255> m_block{};
    size_t m_blockSize = 0;
};

}  // namespace

std::string gifLzwBlocks(const std::vector<uint8_t>& indices, int minCodeSize) {
    std::string out;
    out.push_back(static_cast<char>(minCodeSize));
    CodeWriter codes(out);
    const int clear = 1 << minCodeSize;
    const int end = clear + 1;
    int width = minCodeSize + 1;
    int next = end + 1;
    // (prefix code << 8 | byte) → code of that string.
    std::unordered_map<uint32_t, int> table;
    table.reserve(kMaxCode * 2);
    codes.write(clear, width);
    if (indices.empty()) {
        codes.write(end, width);
        codes.finish();
        return out;
    }
    int prefix = indices[0];
    for (size_t i = 1; i < indices.size(); ++i) {
        const uint8_t c = indices[i];
        const uint32_t key = (static_cast<uint32_t>(prefix) << 8) | c;
        if (const auto it = table.find(key); it != table.end()) {
            prefix = it->second;
            continue;
        }
        codes.write(prefix, width);
        table.emplace(key, next);
        // A decoder adds each entry one code later and widens its codes once its next free
        // code reaches the current width.
        if (next == (1 << width) && width < 12) ++width;
        if (next == kMaxCode) {
            // The table is full: start again, so later parts of the frame compress afresh.
            codes.write(clear, width);
            table.clear();
            width = minCodeSize + 1;
            next = end + 1;
        } else {
            ++next;
        }
        prefix = c;
    }
    codes.write(prefix, width);
    codes.write(end, width);
    codes.finish();
    return out;
}

std::string encodeGif(const std::vector<RgbaImage>& frames) {
    if (frames.empty()) throw ArgumentError("a GIF needs at least one frame");
    const int width = frames[0].width;
    const int height = frames[0].height;
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535) {
        throw ArgumentError("a GIF frame must be 1 to 65535 pixels a side");
    }
    for (const auto& f : frames) {
        if (f.width != width || f.height != height ||
            f.pixels.size() != static_cast<size_t>(width) * height * 4) {
            throw ArgumentError("every GIF frame must have the first frame's size");
        }
    }

    std::string out = "GIF89a";
    put16(out, width);
    put16(out, height);
    // Global palette of 2^8 entries, 8 bits of colour resolution, not sorted.
    out.push_back(static_cast<char>(0x80 | ((kPaletteBits - 1) << 4) | (kPaletteBits - 1)));
    out.push_back(static_cast<char>(kTransparent));  // background: transparent
    out.push_back('\0');
    for (int i = 0; i < (1 << kPaletteBits); ++i) {
        if (i >= kColours) {
            out.append(3, '\0');
            continue;
        }
        const int r = i / (kGreenSteps * kBlueSteps);
        const int g = (i / kBlueSteps) % kGreenSteps;
        const int b = i % kBlueSteps;
        out.push_back(static_cast<char>(level(r, kRedSteps)));
        out.push_back(static_cast<char>(level(g, kGreenSteps)));
        out.push_back(static_cast<char>(level(b, kBlueSteps)));
    }
    if (frames.size() > 1) {
        // Loop forever.
        out += "\x21\xFF\x0BNETSCAPE2.0\x03\x01";
        put16(out, 0);
        out.push_back('\0');
    }
    for (const auto& frame : frames) {
        bool anyTransparent = false;
        const std::vector<uint8_t> indices = quantise(frame, anyTransparent);
        // Graphic control: each frame is cleared to the background before the next, so a
        // transparent pixel never shows the frame before it.
        out += "\x21\xF9\x04";
        out.push_back(static_cast<char>((2 << 2) | (anyTransparent ? 1 : 0)));
        put16(out, std::clamp(frame.delayMs / 10, 0, 65535));
        out.push_back(static_cast<char>(kTransparent));
        out.push_back('\0');
        // Image descriptor: the whole canvas, no local palette, not interlaced.
        out.push_back(',');
        put16(out, 0);
        put16(out, 0);
        put16(out, width);
        put16(out, height);
        out.push_back('\0');
        out += gifLzwBlocks(indices, kPaletteBits);
    }
    out.push_back(';');
    return out;
}

}  // namespace tambrel::images

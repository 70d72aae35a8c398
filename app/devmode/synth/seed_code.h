#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devmode/synth/catalogue.h"
#include "graph/system_kind.h"

namespace tambrel::synth {

// The seed colour of a generated system, one byte per channel.
struct SeedColour {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    [[nodiscard]] uint32_t rgb() const {
        return (uint32_t(red) << 16) | (uint32_t(green) << 8) | uint32_t(blue);
    }
    [[nodiscard]] static SeedColour fromRgb(uint32_t rgb) {
        return {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)};
    }
    bool operator==(const SeedColour&) const = default;
};

// How a generated system was made, as a short copyable code: 19 bytes (version 2) with a CRC-8,
// written in lower-case base 32 without padding (31 characters), and a four-word phrase.
struct SeedCode {
    graph::SystemKind kind = graph::SystemKind::TouhouGen;
    int64_t seed = 0;
    uint16_t flags = 0;
    uint32_t count = 0;
    SeedColour colour;

    bool operator==(const SeedCode&) const = default;

    // The code of a generated system: the kind and flags of the theme, the colour as the seed.
    [[nodiscard]] static SeedCode forGenerated(GenerationTheme theme, SeedColour colour,
                                               uint32_t count);

    [[nodiscard]] std::vector<uint8_t> toBytes() const;
    [[nodiscard]] std::string fullCode() const;
    [[nodiscard]] std::string phrase() const;
    // The theme the flags carry.
    [[nodiscard]] GenerationTheme theme() const;

    // Reads version 2 (19 bytes) and version 1 (17 bytes). None for anything malformed: bad
    // characters, lengths, versions, kinds or CRC. Never throws.
    [[nodiscard]] static std::optional<SeedCode> parse(std::string_view text);
    [[nodiscard]] static std::optional<SeedCode> fromBytes(const std::vector<uint8_t>& bytes);
};

// CRC-8 with polynomial 0x07, initial 0, no reflection, no final XOR.
[[nodiscard]] uint8_t seedCrc8(const uint8_t* data, size_t size);
// RFC 4648 base 32 in lower case without "=".
[[nodiscard]] std::string encodeSeedBase32(const std::vector<uint8_t>& bytes);
// Separators (white space, "-", "_", ".") and letter case ignored; leftover bits dropped. None
// for an empty text or a character outside the alphabet.
[[nodiscard]] std::optional<std::vector<uint8_t>> decodeSeedBase32(std::string_view text);

// The two phrase word lists, 1024 capitalised words each.
[[nodiscard]] const std::vector<std::string>& gensokyoWords();
[[nodiscard]] const std::vector<std::string>& voiceSynthWords();

}  // namespace tambrel::synth

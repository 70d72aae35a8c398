#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tambrel::graph {

// A colour as 0xAARRGGBB.
using Argb = uint32_t;

// The fallback colour of the colour parser: opaque red 0x98, green 0x96, blue 0xAA.
inline constexpr Argb kFallbackColor = 0xFF9896AA;

// Reads a hex colour text: the first "#" is removed and the rest trimmed; six digits are an
// opaque colour, eight are alpha first. None, an empty text, another length or a non-hex digit
// give the fallback. Never fails.
[[nodiscard]] Argb colorFromHex(std::optional<std::string_view> text,
                                Argb fallback = kFallbackColor);

}  // namespace tambrel::graph

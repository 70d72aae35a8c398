#pragma once

#include <optional>
#include <string_view>

#include "shell/color.h"

namespace tambrel::widgets {

// The colour of a PluralKit-style colour text: every "#" dropped, exactly six hexadecimal digits
// left give that colour, fully opaque; anything else none (the caller's muted or accent colour).
[[nodiscard]] std::optional<shell::Argb> pluralKitColor(std::string_view text);

}  // namespace tambrel::widgets

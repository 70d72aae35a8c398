#pragma once

#include <array>
#include <string_view>

namespace tambrel::keys {

// The BIP39 English word list in its standard order; index i is the word of the 11-bit value i.
[[nodiscard]] const std::array<std::string_view, 2048>& bip39EnglishWords();

}  // namespace tambrel::keys

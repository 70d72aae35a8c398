#pragma once

#include <cstdint>
#include <string_view>

namespace tambrel::willow_store {

// CRC-32C (Castagnoli polynomial 0x1EDC6F41, reflected; initial and final xor 0xFFFFFFFF):
// crc32c("123456789") = 0xE3069283.
[[nodiscard]] uint32_t crc32c(std::string_view data);

}  // namespace tambrel::willow_store

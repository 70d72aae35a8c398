#pragma once

#include <optional>
#include <string_view>

namespace tambrel::willow {

// The access a capability grants.
enum class McAccessMode { Read, Write };

// Where a namespace key blob is kept.
enum class WillowKeyBlobScope { Device, IcloudSynced };

// "McAccessMode.read", "McAccessMode.write".
[[nodiscard]] constexpr std::string_view to_text(McAccessMode mode) {
    return mode == McAccessMode::Read ? "McAccessMode.read" : "McAccessMode.write";
}
// The bare member name, used by the JSON forms: "read", "write".
[[nodiscard]] constexpr std::string_view member_name(McAccessMode mode) {
    return mode == McAccessMode::Read ? "read" : "write";
}
// "WillowKeyBlobScope.device", "WillowKeyBlobScope.icloudSynced".
[[nodiscard]] constexpr std::string_view to_text(WillowKeyBlobScope scope) {
    return scope == WillowKeyBlobScope::Device ? "WillowKeyBlobScope.device"
                                               : "WillowKeyBlobScope.icloudSynced";
}

}  // namespace tambrel::willow

#pragma once

#include <cstdint>
#include <string_view>

// Names, keys and numbers of the LAN server's multicast DNS service records. The service type,
// the TXT keys and their order are read by peers; none may change.

namespace tambrel::lurren_embed::mdns {

inline constexpr std::string_view kServiceType = "_tambrel-wtp._tcp.local.";
// Asked for by browsers that enumerate service types (RFC 6763 section 9).
inline constexpr std::string_view kServiceEnumeration = "_services._dns-sd._udp.local.";
inline constexpr std::string_view kLocalDomain = "local.";

inline constexpr std::string_view kTxtPublicKey = "pk";
inline constexpr std::string_view kTxtDeviceName = "dn";
inline constexpr std::string_view kTxtVersion = "v";
inline constexpr std::string_view kTxtVersionValue = "1";

inline constexpr std::string_view kGroup = "224.0.0.251";
inline constexpr uint16_t kPort = 5353;

// Record lifetimes (RFC 6762 section 10): records naming a host 120 s, the others 75 min.
inline constexpr uint32_t kHostRecordTtl = 120;
inline constexpr uint32_t kOtherRecordTtl = 4500;

inline constexpr size_t kMaxPacket = 9000;
// The label of the instance name: at most this many characters of the device name.
inline constexpr size_t kMaxLabelCharacters = 32;
inline constexpr size_t kKeyPrefixCharacters = 8;
inline constexpr std::string_view kDefaultLabel = "tambrel";

}  // namespace tambrel::lurren_embed::mdns

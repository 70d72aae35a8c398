#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/bytes.h"

namespace tambrel::keys {

// An envelope object files one root-seed envelope with its route and credential id; the online
// vault and the recovery kit store these.
//
//   "TEM1" | version 1 | route id | u16 BE n | credential id (n) | u32 BE m | payload (m)
//
// Bytes after the payload are ignored by the reader (a later version may append fields).
namespace envelope_object_format {
inline constexpr std::string_view kMagic = "TEM1";
inline constexpr uint8_t kVersion = 1;
inline constexpr size_t kMaxCredentialIdSize = 65535;
}  // namespace envelope_object_format

// Which credential an envelope object belongs to (one byte in the object).
enum class EnvelopeRouteId : uint8_t { Passkey = 1, Password = 2, RecoveryCode = 3 };

// "EnvelopeRouteId.passkey", "EnvelopeRouteId.password", "EnvelopeRouteId.recoveryCode".
[[nodiscard]] std::string_view toText(EnvelopeRouteId route);

struct EnvelopeObject {
    EnvelopeRouteId route = EnvelopeRouteId::Passkey;
    base::Bytes credentialId;
    base::Bytes payload;  // one root-seed envelope
    bool operator==(const EnvelopeObject&) const = default;
};

// ArgumentError "credentialId too long (>65535) for TEM1" for a longer id.
[[nodiscard]] base::Bytes encodeEnvelopeObject(const EnvelopeObject& object);

// FormatError "truncated TEM1 object", "bad TEM1 magic", "bad TEM1 version" or "unknown TEM1
// routeId 0x<hex>".
[[nodiscard]] EnvelopeObject parseEnvelopeObject(base::ByteView bytes);

}  // namespace tambrel::keys

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "keys/envelope_object.h"

namespace tambrel::keys {

// A recovery kit carries a system's recovery-code envelope object, so that the system can be
// restored from its recovery phrase without the online vault. It holds no secret in the clear:
// its envelope opens only with the wrap key the phrase gives.
//
//   "TRK1" | version 1 | namespace id (32) | u32 BE n | envelope object (n), nothing after
//
// The armored form is "tambrel-recovery-kit-v1:" + base64url of the binary kit without padding,
// on one line; saved as UTF-8 text, by default "tambrel-recovery-kit.txt".
namespace recovery_kit_format {
inline constexpr std::string_view kMagic = "TRK1";
inline constexpr uint8_t kVersion = 1;
inline constexpr size_t kNamespaceOffset = 5;
inline constexpr size_t kLengthOffset = 37;
inline constexpr size_t kHeaderSize = 41;
inline constexpr std::string_view kArmorPrefix = "tambrel-recovery-kit-v1:";
inline constexpr std::string_view kDefaultFileName = "tambrel-recovery-kit.txt";
}  // namespace recovery_kit_format

struct ParsedRecoveryKit {
    std::array<uint8_t, 32> namespaceId{};
    EnvelopeObject object;
};

// ArgumentError "namespacePub must be 32 bytes" or "kit envelope must be a recovery-code object".
[[nodiscard]] base::Bytes encodeRecoveryKit(base::ByteView namespaceId,
                                            const EnvelopeObject& object);

[[nodiscard]] std::string armorRecoveryKit(base::ByteView kit);

// Checks a binary kit down to its embedded envelope's header. FormatError "truncated recovery
// kit", "not a recovery kit (bad magic)", "unsupported recovery kit version", "trailing bytes
// after recovery kit", the envelope object's own messages, "kit envelope is not a recovery-code
// object", "bad embedded seed envelope" and "kit namespace does not match its embedded envelope".
[[nodiscard]] ParsedRecoveryKit parseRecoveryKit(base::ByteView bytes);

// The binary kit inside an armored text, unchecked. White space anywhere is ignored; padding is
// optional. FormatError "not an armored recovery kit" or "bad recovery kit encoding".
[[nodiscard]] base::Bytes parseArmoredRecoveryKit(std::string_view text);

// A kit file's bytes as a checked binary kit: a binary kit when they begin with "TRK1", else
// UTF-8 armored text (malformed sequences replaced). Fails as the two readers above.
[[nodiscard]] base::Bytes readRecoveryKitFile(base::ByteView fileBytes);

}  // namespace tambrel::keys

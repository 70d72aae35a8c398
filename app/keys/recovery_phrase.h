#pragma once

#include <string>
#include <vector>

#include "base/bytes.h"
#include "core/secret_buffer.h"

namespace tambrel::keys {

// A recovery phrase is the BIP39 mnemonic (English list) of a recovery code: the code's bits,
// then the top (bytes ÷ 4) bits of SHA-256 of the code, read as 11-bit word indexes, most
// significant bit first. A 16-byte code gives 12 words; a 32-byte entropy gives 24.

// The code of a phrase whose words arrive normalised (trimmed, lower case, split on white
// space, empty words dropped: normalizePhrase does that). Throws InvalidMnemonicException
// "expected 12 or 24 words, got N", "unknown word: \"w\"" or "checksum mismatch".
[[nodiscard]] SecretBuffer phraseToRecoveryCode(const std::vector<std::string>& words);

// The words of a 16- or 32-byte entropy; other lengths throw ArgumentError
// "entropy must be 16 or 32 bytes, got N".
[[nodiscard]] std::vector<std::string> recoveryCodeToPhrase(const SecretBuffer& entropy);

// The words of typed text as the phrase screens hand them over: trimmed, lower-cased, split on
// runs of white space, empty words dropped.
[[nodiscard]] std::vector<std::string> normalizePhrase(const std::string& typed);

}  // namespace tambrel::keys

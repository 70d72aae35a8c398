#pragma once

#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "willow/willow_types.h"

namespace tambrel::willow {

// Batch Ed25519 signing of entries with the namespace key pair derived from a 32-byte seed (the
// first 32 bytes of the namespace key blob). The message of an entry is its wire bytes
// (WillowEntry::encode) for WTP, or its compact encoding (WillowEntry::encodeCompact) for the
// local Drop. Ed25519 is deterministic: the same seed and message always give the same
// signature, wherever it is computed.
//
// The expanded secret key lives in guarded memory and is wiped before these functions return.
// Thread-safe.

// One signature per message, in order. An empty list gives an empty result without looking at
// the seed; otherwise a seed that is not 32 bytes fails with "Seed must have 32 bytes".
[[nodiscard]] base::Result<std::vector<Signature64>> signEntries(
    base::ByteView seed, const std::vector<base::Bytes>& messages);

}  // namespace tambrel::willow

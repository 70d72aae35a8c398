#pragma once

#include <string>

#include "base/result.h"

namespace tambrel::lurren_embed {

inline constexpr const char* kServerKeyFileName = "server.key";
inline constexpr size_t kServerKeySize = 32;

// The server's long-lived identity: the Ed25519 seed in "server.key" (exactly 32 raw bytes).
// Returns the public key as 64 lower-case hex digits; the seed is used for nothing else and is
// wiped before this returns.
//
// An existing file is only ever read: one of another size fails with "server.key must be
// exactly 32 bytes, got " and its size, any other failure to read it with the system's text,
// and it is left as it is. Only a missing file is created: 32 random bytes written to a
// temporary file (mode 0600), made durable, and moved into place without replacing anything,
// so that two starts racing for the same folder end up with one identity.
[[nodiscard]] base::Result<std::string> load_or_create_server_key(const std::string& path);

}  // namespace tambrel::lurren_embed

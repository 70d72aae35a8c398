#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tambrel::graph {

// Random ids of the model. Every one is drawn from the system's cryptographically secure random
// source (libsodium), never from a seeded pseudo-random generator: ids of members, credentials
// and front events must not be predictable or repeat across devices. Thread-safe.

// `count` bytes from the secure random source.
[[nodiscard]] std::vector<uint8_t> secureRandomBytes(size_t count);

// A version-4 UUID in its 36-character lower-case text form (8-4-4-4-12).
[[nodiscard]] std::string newUuidV4();

// "member_" + a new version-4 UUID.
[[nodiscard]] std::string newMemberId();

}  // namespace tambrel::graph

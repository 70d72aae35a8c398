#pragma once

#include <string>
#include <string_view>

namespace tambrel::online {

// The PKCE code verifier of an OAuth sign-in: 96 characters drawn uniformly from the 66 unreserved
// characters with the system's secure random source.
[[nodiscard]] std::string newPkceVerifier();

// The S256 challenge of a verifier: SHA-256 of its UTF-8 bytes, base64url without "=".
[[nodiscard]] std::string pkceChallenge(std::string_view verifier);

// The state value of a sign-in: 24 secure random bytes as base64url without "=" (32 characters).
[[nodiscard]] std::string newOAuthState();

}  // namespace tambrel::online

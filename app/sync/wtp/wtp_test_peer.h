#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

#include "base/bytes.h"
#include "crypto/ed25519.h"
#include "sync/wtp/wtp_messages.h"
#include "willow/mc_capability.h"
#include "willow/willow_address.h"

// Test support for the WTP client's tests: a system with deterministic keys and the few server
// messages the scripted peers send. Included by tests only.

namespace tambrel::sync::wtp::testpeer {

// A system as the client holds it: namespace and subspace keys and its root capabilities.
struct TestSystem {
    crypto::Ed25519KeyPair namespaceKey;
    crypto::Ed25519KeyPair subspaceKey;

    [[nodiscard]] Id32 ns() const { return namespaceKey.public_key(); }
    [[nodiscard]] Id32 ss() const { return subspaceKey.public_key(); }
    [[nodiscard]] willow::WillowAddress address() const { return {ns(), ss()}; }
    [[nodiscard]] base::Bytes capability(willow::McAccessMode mode) const {
        const willow::MessageSigner sign = [this](base::ByteView m) -> base::Result<Signature64> {
            return namespaceKey.sign(m);
        };
        return willow::mintCapability(address(), mode, sign).value().encode().value();
    }
    [[nodiscard]] base::Bytes readCap() const { return capability(willow::McAccessMode::Read); }
    [[nodiscard]] base::Bytes writeCap() const { return capability(willow::McAccessMode::Write); }
};

// Seeds start with `tag`; the namespace seed is varied until the key is owned (odd last byte).
inline TestSystem makeTestSystem(uint8_t tag) {
    auto pairFor = [](uint8_t first, bool needOwned) {
        for (uint32_t attempt = 0;; ++attempt) {
            base::Bytes seed(32, 0);
            seed[0] = first;
            std::memcpy(seed.data() + 1, &attempt, sizeof attempt);
            auto pair = crypto::Ed25519KeyPair::from_seed(seed).value();
            if (!needOwned || (pair.public_key()[31] & 1) != 0) return pair;
        }
    };
    return {pairFor(tag, true), pairFor(static_cast<uint8_t>(tag + 100), false)};
}

// What a server sends first: tag 0, the challenge, ten availability bytes, the dripdrop marker
// and, when asked, the hidden-roots marker.
inline base::Bytes serverSetup(const std::array<uint8_t, 16>& challenge, bool hiddenRoots) {
    base::Bytes m{0};
    m.insert(m.end(), challenge.begin(), challenge.end());
    m.insert(m.end(), {3, 3, 3, 1, 1, 3, 3, 3, 1, 1, 0x44, 0x44, 0x01});
    if (hiddenRoots) m.insert(m.end(), {0x48, 0x52, 0x01});
    return m;
}

inline base::Bytes responsePut(uint64_t requestId, WtpResponsePutStatus status) {
    return encodeWtpFrame(static_cast<uint8_t>(WtpTag::ResponsePut), requestId,
                          base::Bytes{static_cast<uint8_t>(status)});
}

struct ClientSetupFields {
    Id32 receiver{};
    Signature64 signature{};
};

inline std::optional<ClientSetupFields> parseClientSetup(base::ByteView m) {
    if (m.size() != 97 || m[0] != static_cast<uint8_t>(WtpTag::ClientSetup)) return std::nullopt;
    ClientSetupFields f;
    std::memcpy(f.receiver.data(), m.data() + 1, 32);
    std::memcpy(f.signature.data(), m.data() + 33, 64);
    return f;
}

}  // namespace tambrel::sync::wtp::testpeer

#pragma once

#include <qcoro/qcorotask.h>

#include <map>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "core/secret_buffer.h"
#include "willow/willow_address.h"

namespace tambrel::keys {

class CredentialVault;

// Unlocked root seeds by namespace hex, kept in memory only (never written to disk) by whoever
// unlocks them and passed to the calls that need them. A root seed here counts as unlocked:
// only then can new recovery credentials be sealed for the system. put() stores a copy and get()
// hands one out. UI thread only.
class RootSeedCache {
public:
    void put(const std::string& namespaceHex, const SecretBuffer& rootSeed);
    [[nodiscard]] std::optional<SecretBuffer> get(const std::string& namespaceHex) const;
    [[nodiscard]] bool contains(const std::string& namespaceHex) const {
        return m_seeds.contains(namespaceHex);
    }
    void clear() { m_seeds.clear(); }

private:
    std::map<std::string, SecretBuffer> m_seeds;
};

// The device wrap file "<namespace hex>.rootwrap.bin" in the credentials folder lets this device
// reopen a root seed without asking the user. Exactly 81 bytes: a 24-byte XChaCha20 nonce, the
// ciphertext of root seed (32) ‖ try index (1) ‖ check bytes (8), the 16-byte Poly1305 tag.
// Key: the device wrap key of the namespace; associated data: 0x01 ‖ namespace id ‖
// "tambrel.scope.rootseed.v1".
namespace device_wrap_format {
inline constexpr size_t kFileSize = 81;
inline constexpr size_t kNonceSize = 24;
inline constexpr size_t kPlaintextSize = 41;
inline constexpr std::string_view kScope = "tambrel.scope.rootseed.v1";
}  // namespace device_wrap_format

// The associated data of a namespace's wrap file.
[[nodiscard]] base::Bytes deviceWrapAssociatedData(const willow::WillowAddress& address);

// The 81 file bytes sealing `rootSeed` for `address` under `wrapKey`, with a fresh nonce.
[[nodiscard]] base::Bytes sealDeviceWrap(const SecretBuffer& rootSeed,
                                         const willow::WillowAddress& address,
                                         const SecretBuffer& wrapKey, base::ByteView nonce);

// The root seed in a wrap file's bytes, or none when they are not 81 bytes or do not open under
// this key and namespace.
[[nodiscard]] std::optional<SecretBuffer> openDeviceWrap(base::ByteView file,
                                                         const willow::WillowAddress& address,
                                                         const SecretBuffer& wrapKey);

// Writes the device wrap file of `address` when its root seed is in `cache`; otherwise does
// nothing. Never fails: a failure is logged "persistDeviceWrapFor: best-effort wrap failed: "
// + error. The master key is read or created through `vault`.
QCoro::Task<void> persistDeviceWrapFor(willow::WillowAddress address, RootSeedCache& cache,
                                       CredentialVault& vault);

// Reads the device wrap file of `address` back and, when it opens, puts its root seed into
// `cache`; returns whether it did. Never creates a master key; any failure leaves the seed
// locked and is no error.
QCoro::Task<bool> restoreFromDeviceWrap(willow::WillowAddress address, RootSeedCache& cache,
                                        CredentialVault& vault);

}  // namespace tambrel::keys

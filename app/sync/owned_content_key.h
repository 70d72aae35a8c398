#pragma once

#include <qcoro/qcorotask.h>

#include <string>
#include <string_view>

#include "base/secret_bytes.h"
#include "core/secret_buffer.h"
#include "willow/willow_address.h"

namespace tambrel::graph {
class WillowKeystoreInterface;
}

// The purpose keys a system's devices derive from its namespace secret: HKDF-SHA-256 with the
// secret as input key material, no salt, a versioned label as info and 32 bytes of output. Each
// key form has one named helper here, so no caller cuts a blob or picks a label by hand.

namespace tambrel::sync {

inline constexpr size_t kKeyBlobSize = 64;
inline constexpr size_t kNamespaceSecretSize = 32;

// The two keys of graph and entry sync: the owned content key seals payloads, the owned path key
// starts every path chain. Move-only.
struct GraphSyncKeys {
    SecretBuffer contentKey;  // "tambrel/content/owned/v2"
    SecretBuffer pathKey;     // "tambrel/e2e/path/key0/owned/v2"

    [[nodiscard]] GraphSyncKeys clone() const { return {contentKey.clone(), pathKey.clone()}; }
};

// The namespace secret of a key blob: its first 32 bytes. Throws WillowKeystoreException
// "corrupt key blob" when the blob is not 64 bytes.
[[nodiscard]] SecretBuffer namespaceSecretOf(const base::SecretBytes& keyBlob);

// HKDF of a namespace secret with `label`, 32 bytes. Throws ArgumentError when the secret is not
// 32 bytes.
[[nodiscard]] SecretBuffer deriveOwnedKeyFromSecret(const SecretBuffer& namespaceSecret,
                                                    std::string_view label);

// Passes the keystore's session gate for the address, reads its key blob and derives the key of
// `label`. A locked session, missing key material or a corrupt blob fail with the keystore's
// WillowKeystoreException, and nothing is derived. Requires: `keystore` outlives the task.
[[nodiscard]] QCoro::Task<SecretBuffer> deriveOwnedContentKey(
    graph::WillowKeystoreInterface& keystore, willow::WillowAddress address, std::string label);

// Both graph sync keys, content key first. Requires: `keystore` outlives the task.
[[nodiscard]] QCoro::Task<GraphSyncKeys> deriveGraphSyncKeys(
    graph::WillowKeystoreInterface& keystore, willow::WillowAddress address);

}  // namespace tambrel::sync

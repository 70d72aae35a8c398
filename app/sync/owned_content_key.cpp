/*
 * Derives a system's purpose keys from the key blob its keystore holds. The asynchronous functions
 * pass the session gate, read the blob, take the namespace secret from its front and run the key
 * derivation for one label. The size checks sit in the synchronous steps, so direct callers get
 * them as well.
 */
#include "sync/owned_content_key.h"

#include <utility>

#include "core/errors.h"
#include "graph/willow_keystore_interface.h"
#include "keys/key_derivation.h"

namespace tambrel::sync {

SecretBuffer namespaceSecretOf(const base::SecretBytes& keyBlob) {
    if (keyBlob.size() != kKeyBlobSize) {
        throw graph::WillowKeystoreException("corrupt key blob (length " +
                                             std::to_string(keyBlob.size()) + ")");
    }
    return SecretBuffer(keyBlob.view().subspan(0, kNamespaceSecretSize));
}

SecretBuffer deriveOwnedKeyFromSecret(const SecretBuffer& namespaceSecret, std::string_view label) {
    if (namespaceSecret.size() != kNamespaceSecretSize) {
        throw ArgumentError("namespace secret must be 32 bytes");
    }
    return keys::deriveOwnedKey(namespaceSecret, label);
}

// The label is taken by value because it is used only after two suspensions, when a caller's
// string could be gone.
QCoro::Task<SecretBuffer> deriveOwnedContentKey(graph::WillowKeystoreInterface& keystore,
                                                willow::WillowAddress address, std::string label) {
    // Awaited before the blob is requested, so a locked session fails without the key material
    // being read.
    co_await keystore.ensureUnlocked(address);
    auto reading = keystore.keyBlob(address);
    const base::SecretBytes blob = co_await std::move(reading);
    co_return deriveOwnedKeyFromSecret(namespaceSecretOf(blob), label);
}

QCoro::Task<GraphSyncKeys> deriveGraphSyncKeys(graph::WillowKeystoreInterface& keystore,
                                               willow::WillowAddress address) {
    auto content =
        deriveOwnedContentKey(keystore, address, std::string(keys::kOwnedContentKeyLabel));
    // The content key is finished before the path derivation starts, and each derivation passes
    // the gate and reads the blob anew. If the second fails, its exception leaves and no
    // half-filled pair is returned.
    SecretBuffer contentKey = co_await std::move(content);
    auto path = deriveOwnedContentKey(keystore, address, std::string(keys::kOwnedPathKeyLabel));
    SecretBuffer pathKey = co_await std::move(path);
    co_return GraphSyncKeys{std::move(contentKey), std::move(pathKey)};
}

}  // namespace tambrel::sync

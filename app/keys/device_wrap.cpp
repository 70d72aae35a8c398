/*
 * Seals an unlocked root seed into a per-namespace file and later brings it back into the cache
 * without asking the user. Both directions derive the wrap key from the vault's master key and the
 * namespace id, and both build the same associated data, so a file opens only for the namespace it
 * was sealed for. Saving may create the master key; restoring only reads it. Exceptions in either
 * coroutine end in a log line, not at the caller.
 */
#include "keys/device_wrap.h"

#include <QtCore/QFile>

#include "core/log.h"
#include "crypto/aead.h"
#include "keys/credential_vault.h"
#include "keys/key_derivation.h"

namespace tambrel::keys {

namespace fmt = device_wrap_format;

namespace {
constexpr crypto::AeadAlgorithm kCipher = crypto::AeadAlgorithm::XChaCha20Poly1305;
}

void RootSeedCache::put(const std::string& namespaceHex, const SecretBuffer& rootSeed) {
    // Stores a separate copy, so the caller keeps its own buffer; a seed already held for this
    // namespace is replaced.
    m_seeds.insert_or_assign(namespaceHex, rootSeed.clone());
}

std::optional<SecretBuffer> RootSeedCache::get(const std::string& namespaceHex) const {
    auto it = m_seeds.find(namespaceHex);
    if (it == m_seeds.end()) return std::nullopt;
    return it->second.clone();
}

base::Bytes deviceWrapAssociatedData(const willow::WillowAddress& address) {
    base::Bytes ad;
    // 1 + 32 + 25 = 58 bytes. Sealing and opening must produce identical bytes, so any change here
    // makes existing files fail authentication.
    ad.reserve(1 + 32 + fmt::kScope.size());
    ad.push_back(1);
    ad.insert(ad.end(), address.namespaceId.begin(), address.namespaceId.end());
    ad.insert(ad.end(), fmt::kScope.begin(), fmt::kScope.end());
    return ad;
}

base::Bytes sealDeviceWrap(const SecretBuffer& rootSeed, const willow::WillowAddress& address,
                           const SecretBuffer& wrapKey, base::ByteView nonce) {
    NamespaceSeed ns = deriveNamespaceSeed(rootSeed);
    const CheckBytes check = seedCheckBytes(ns.seed);
    // Layout: root seed in bytes 0 to 31, try index at 32, check bytes in 33 to 40. The seed must
    // be exactly 32 bytes to fit in front of the index.
    SecretBuffer plaintext(fmt::kPlaintextSize);
    std::copy(rootSeed.view().begin(), rootSeed.view().end(), plaintext.data());
    plaintext.data()[32] = ns.tryIndex;
    std::copy(check.begin(), check.end(), plaintext.data() + 33);

    auto sealed = crypto::aead_seal(kCipher, wrapKey.view(), nonce, plaintext.view(),
                                    deviceWrapAssociatedData(address));
    if (!sealed.ok()) throw Error("device wrap could not be sealed: " + sealed.error().text);
    // The nonce goes in front unencrypted because opening needs it first: 24 + 41 + 16 = 81 bytes.
    base::Bytes out(nonce.begin(), nonce.end());
    out.insert(out.end(), sealed->begin(), sealed->end());
    return out;
}

std::optional<SecretBuffer> openDeviceWrap(base::ByteView file,
                                           const willow::WillowAddress& address,
                                           const SecretBuffer& wrapKey) {
    // Must come before the file is split, since first() and subspan() rely on the 24 nonce bytes
    // being there.
    if (file.size() != fmt::kFileSize) return std::nullopt;
    auto opened = crypto::aead_open_secret(kCipher, wrapKey.view(), file.first(fmt::kNonceSize),
                                           file.subspan(fmt::kNonceSize),
                                           deviceWrapAssociatedData(address));
    if (!opened.ok() || opened->size() != fmt::kPlaintextSize) return std::nullopt;
    return SecretBuffer(opened->view().first(kRootSeedSize));
}

QCoro::Task<void> persistDeviceWrapFor(willow::WillowAddress address, RootSeedCache& cache,
                                       CredentialVault& vault) {
    // Takes its own copy before the first suspension, so clearing the cache meanwhile does not
    // affect this write.
    std::optional<SecretBuffer> rootSeed = cache.get(address.namespace_hex());
    if (!rootSeed) co_return;
    try {
        SecretBuffer master = co_await vault.masterKeyOrCreate();
        SecretBuffer wrapKey = deriveDeviceWrapKey(master, address.namespaceId);
        const base::Bytes nonce = vault.randomBytes(fmt::kNonceSize);
        const base::Bytes bytes = sealDeviceWrap(*rootSeed, address, wrapKey, nonce);
        co_await vault.writeAtomically(vault.deviceWrapFileFor(address), base::to_string(bytes));
    } catch (const std::exception& e) {
        log(LogLevel::Warning, "keys",
            std::string("persistDeviceWrapFor: best-effort wrap failed: ") + e.what());
    }
}

QCoro::Task<bool> restoreFromDeviceWrap(willow::WillowAddress address, RootSeedCache& cache,
                                        CredentialVault& vault) {
    try {
        QFile file(vault.deviceWrapFileFor(address));
        if (!file.open(QIODevice::ReadOnly)) co_return false;
        // Asks for one byte more than a valid file has: a longer file yields 82 bytes and fails
        // the exact size check, without being loaded whole.
        const QByteArray raw = file.read(fmt::kFileSize + 1);
        file.close();
        std::optional<SecretBuffer> master = co_await vault.readMasterKey();
        if (!master) co_return false;
        SecretBuffer wrapKey = deriveDeviceWrapKey(*master, address.namespaceId);
        auto seed = openDeviceWrap(
            base::ByteView(reinterpret_cast<const uint8_t*>(raw.constData()),
                           static_cast<size_t>(raw.size())),
            address, wrapKey);
        if (!seed) co_return false;
        cache.put(address.namespace_hex(), *seed);
        co_return true;
    } catch (const std::exception& e) {
        log("keys", std::string("device wrap not opened: ") + e.what());
        co_return false;
    }
}

}  // namespace tambrel::keys

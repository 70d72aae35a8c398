/*
 * Mints identities from fresh root seeds, seals a cached seed for a further credential, and adopts
 * the seed out of an opened envelope. The steps meet in the cache, keyed by namespace hex: mint
 * and openAndAdopt fill it as their last step, and sealFor only reads it and fails when the seed
 * is absent. An adopted seed reaches the keystore only after it has re-derived what its envelope
 * claims.
 */
#include "keys/root_seed_identity.h"

#include <QtCore/QString>
#include <utility>

#include "core/errors.h"
#include "keys/keys_errors.h"
#include "keys/willow_keystore.h"

namespace tambrel::keys {

const state::Provider<std::shared_ptr<RootSeedCache>> rootSeedCacheProvider{
    "rootSeedCacheProvider", [](state::Ref&) { return std::make_shared<RootSeedCache>(); }};

RootSeedIdentity::RootSeedIdentity(std::shared_ptr<WillowKeystore> keystore,
                                   std::shared_ptr<RootSeedCache> cache, RandomSource random)
    : m_keystore(std::move(keystore)), m_cache(std::move(cache)), m_random(std::move(random)) {}

RootSeedIdentity RootSeedIdentity::init(state::Container& container) {
    std::shared_ptr<WillowKeystore> keystore = WillowKeystore::installedIn(container);
    return RootSeedIdentity(std::move(keystore), container.read(rootSeedCacheProvider));
}

QCoro::Task<willow::WillowAddress> RootSeedIdentity::mint() {
    // The copies live in the coroutine's frame, so keystore and cache survive the suspension below
    // even if this object does not; no member is read after it.
    std::shared_ptr<WillowKeystore> keystore = m_keystore;
    std::shared_ptr<RootSeedCache> cache = m_cache;
    SecretBuffer rootSeed = randomRootSeed(m_random);
    NamespaceSeed derived = deriveNamespaceSeed(rootSeed);
    QCoro::Task<willow::WillowAddress> minting =
        keystore->mintWithNamespaceSeed(std::move(derived.seed));
    const willow::WillowAddress address = co_await std::move(minting);
    // Caching follows the awaited mint, so a mint that throws leaves no seed behind for an address
    // that was not made.
    cache->put(address.namespace_hex(), rootSeed);
    co_return address;
}

base::Bytes RootSeedIdentity::sealFor(const willow::WillowAddress& address,
                                      base::ByteView credentialId, SeedKdfId kdfId,
                                      const SecretBuffer& wrapKey,
                                      const std::optional<Argon2Params>& argon2Params) const {
    const std::string hex = address.namespace_hex();
    std::optional<SecretBuffer> rootSeed = m_cache->get(hex);
    if (!rootSeed) {
        throw StateError(QString::fromStdString("root seed locked for " + hex +
                                                "; unlock a credential before adding another"));
    }
    // Sealing derives the namespace again from the cached seed, so a cache entry that does not
    // match address throws ReMintGuardFailure rather than giving an envelope.
    return sealRootSeedEnvelope(argon2Params, credentialId, kdfId, wrapKey, address.namespaceId,
                                *rootSeed, m_random);
}

QCoro::Task<willow::WillowAddress> RootSeedIdentity::openAndAdopt(base::Bytes envelope,
                                                                  WrapKeyProvider keyProvider) {
    std::shared_ptr<WillowKeystore> keystore = m_keystore;
    std::shared_ptr<RootSeedCache> cache = m_cache;
    QCoro::Task<OpenedRootSeed> opening =
        openRootSeedEnvelope(std::move(envelope), std::move(keyProvider));
    OpenedRootSeed opened = co_await std::move(opening);

    // The envelope's tag proves who sealed it, not that the seed belongs to the namespace it
    // names: a seed of another identity sealed under a forged header would otherwise be adopted
    // as this system's.
    NamespaceSeed derived = deriveNamespaceSeed(opened.rootSeed);
    const CheckBytes check = seedCheckBytes(derived.seed);
    const bool sameNamespace = constantTimeEquals(derived.namespaceId, opened.namespaceId);
    // One-byte arrays let the try index go through the same comparison as the longer values.
    const uint8_t storedIndex[1] = {opened.tryIndex};
    const uint8_t derivedIndex[1] = {derived.tryIndex};
    const bool sameIndex = constantTimeEquals(storedIndex, derivedIndex);
    const bool sameCheck = constantTimeEquals(check, opened.checkBytes);
    // All three results are computed before this test, so the && chain cannot skip a comparison,
    // and the error does not tell which one failed.
    if (!(sameNamespace && sameIndex && sameCheck)) {
        throw EnvelopeOpenFailure("recovered seed does not reproduce the envelope namespace");
    }

    // A namespace the keystore already knows keeps its address, subspace included; minting here
    // regardless would give the same system a second address on this device.
    QCoro::Task<std::optional<willow::WillowAddress>> lookup =
        keystore->addressForNamespace(opened.namespaceId);
    std::optional<willow::WillowAddress> address = co_await std::move(lookup);
    if (!address) {
        QCoro::Task<willow::WillowAddress> minting =
            keystore->mintWithNamespaceSeed(std::move(derived.seed));
        address = co_await std::move(minting);
    }
    // Both branches end here, so opening an envelope for a known namespace also makes sealFor work
    // again after the cache was cleared.
    cache->put(address->namespace_hex(), opened.rootSeed);
    co_return *address;
}

}  // namespace tambrel::keys

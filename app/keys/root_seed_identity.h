#pragma once

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

#include "base/bytes.h"
#include "core/secret_buffer.h"
#include "core/state/state_container.h"
#include "keys/device_wrap.h"
#include "keys/key_derivation.h"
#include "keys/root_seed_envelope.h"
#include "keys/secure_random.h"
#include "willow/willow_address.h"

namespace tambrel::keys {

class WillowKeystore;

// The unlocked root seeds of one application (one per container).
extern const state::Provider<std::shared_ptr<RootSeedCache>> rootSeedCacheProvider;

// Mints identities, seals root seeds for new credentials and opens envelopes back into
// systems. A short-lived service made for one flow; it shares the keystore and the cache with
// whoever made it and keeps both alive. UI thread only.
class RootSeedIdentity {
public:
    RootSeedIdentity(std::shared_ptr<WillowKeystore> keystore, std::shared_ptr<RootSeedCache> cache,
                     RandomSource random = secureRandom());

    // Over the container's keystore (its install-guard error when none is installed) and cache.
    [[nodiscard]] static RootSeedIdentity init(state::Container& container);

    // A new identity: a random root seed, the owned namespace it derives (its blob stored), the
    // seed put into the cache. Answers the new address.
    [[nodiscard]] QCoro::Task<willow::WillowAddress> mint();

    // An envelope of the cached root seed of `address` for a new credential. StateError "root
    // seed locked for <hex>; unlock a credential before adding another" when the seed is not in
    // the cache; otherwise as sealRootSeedEnvelope.
    [[nodiscard]] base::Bytes sealFor(const willow::WillowAddress& address,
                                      base::ByteView credentialId, SeedKdfId kdfId,
                                      const SecretBuffer& wrapKey,
                                      const std::optional<Argon2Params>& argon2Params) const;

    // Opens an envelope and adopts its root seed: the seed must derive the envelope's namespace
    // with the stored try index and check bytes, else EnvelopeOpenFailure "recovered seed does
    // not reproduce the envelope namespace". The address is the keystore's existing one for the
    // namespace, else a new one minted from the namespace seed; the seed is then cached. Until
    // the address step nothing is stored and the cache is unchanged.
    [[nodiscard]] QCoro::Task<willow::WillowAddress> openAndAdopt(base::Bytes envelope,
                                                                  WrapKeyProvider keyProvider);

private:
    std::shared_ptr<WillowKeystore> m_keystore;
    std::shared_ptr<RootSeedCache> m_cache;
    RandomSource m_random;
};

}  // namespace tambrel::keys

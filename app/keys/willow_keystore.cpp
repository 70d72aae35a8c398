/*
 * Turns a namespace's stored pair of seeds into key pairs and signatures, and creates or moves
 * such pairs. Signing passes the gate in ensureUnlocked, then loads the blob through keyBlob, from
 * the cache or from storage, and rebuilds a key pair from one half of it. Minting and re-rooting
 * run the other way: public keys computed from seeds form the address, the seeds are joined into a
 * blob, and storage is written before the cache. Both are indexed by the same key, which depends
 * on the namespace id alone. The methods that load blobs or key pairs do not ask the gate
 * themselves.
 */
#include "keys/willow_keystore.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "base/bytes.h"
#include "core/errors.h"
#include "crypto/constant_time.h"
#include "keys/keys_errors.h"

namespace tambrel::keys {

namespace {

std::string namespaceHex(const WillowAddress& address) { return address.namespace_hex(); }

// Turns a failed result into this module's exception, carrying its text, so callers can use the
// pair without checking it.
crypto::Ed25519KeyPair keyPairOrThrow(base::ByteView seed) {
    auto pair = crypto::Ed25519KeyPair::from_seed(seed);
    if (!pair.ok()) throw WillowKeystoreException(pair.error().text);
    return std::move(pair).value();
}

}  // namespace

WillowKeystore::WillowKeystore(SecureStorage& storage, RandomSource random)
    : m_keyStorage(storage), m_random(std::move(random)) {}

std::shared_ptr<WillowKeystore> WillowKeystore::install(state::Container& container,
                                                        SecureStorage& storage) {
    auto keystore = std::make_shared<WillowKeystore>(storage);
    graph::installWillowKeystore(container, keystore);
    return keystore;
}

std::shared_ptr<WillowKeystore> WillowKeystore::concrete(
    std::shared_ptr<graph::WillowKeystoreInterface> keystore) {
    // The cast gives null both for an empty pointer and for another implementation, so the one
    // test below covers both cases with the same message.
    auto mine = std::dynamic_pointer_cast<WillowKeystore>(std::move(keystore));
    if (!mine) throw WillowKeystoreException(graph::kKeystoreNotInstalledMessage);
    return mine;
}

std::shared_ptr<WillowKeystore> WillowKeystore::installedIn(state::Container& container) {
    return concrete(container.read(graph::willowKeystoreProvider));
}

std::shared_ptr<WillowKeystore> WillowKeystore::installedIn(state::Ref& ref) {
    return concrete(ref.read(graph::willowKeystoreProvider));
}

namespace {

QCoro::Task<crypto::Ed25519Signature> signIn(state::Container* container, WillowAddress address,
                                             base::Bytes message) {
    // This local shared pointer keeps the keystore alive while the signature is suspended, even if
    // another keystore is installed in the container meanwhile.
    std::shared_ptr<WillowKeystore> keystore = WillowKeystore::installedIn(*container);
    co_return co_await keystore->sign(address, std::move(message));
}

}  // namespace

WillowKeystore::Signer WillowKeystore::signer(state::Container& container) {
    // The lambda is a plain function that hands its inputs to the coroutine signIn, so its capture
    // is needed only during the call and not across a suspension.
    return [container = &container](WillowAddress address, base::Bytes message) {
        return signIn(container, address, std::move(message));
    };
}

QCoro::Task<base::SecretBytes> WillowKeystore::keyBlob(WillowAddress address) {
    const std::string key = storageKeyFor(address);
    // Callers get a clone, so whatever they do with their bytes leaves the cached blob intact.
    if (auto it = m_cache.find(key); it != m_cache.end()) co_return it->second.bytes().clone();

    std::optional<std::string> text = co_await m_keyStorage.read(key);
    if (!text) {
        throw WillowKeystoreException("no key material for namespace " + namespaceHex(address));
    }
    std::optional<SecretBuffer> blob = SecretBuffer::fromBase64(*text);
    // The encoded text is as secret as the blob, so it is wiped before the checks below; their
    // throwing paths then leave it wiped too.
    wipeString(*text);
    if (!blob) {
        throw FormatError("key blob for namespace " + namespaceHex(address) +
                          " is not valid base64");
    }
    // Other methods cut the blob at 0 and 32 without checking again, so a blob of any other size
    // must not reach the cache.
    if (blob->size() != kKeyBlobSize) {
        throw WillowKeystoreException("corrupt key blob for " + namespaceHex(address) +
                                      " (length " + std::to_string(blob->size()) + ")");
    }
    // A concurrent read may have filled the entry meanwhile; the bytes are equal.
    base::SecretBytes copy = blob->bytes().clone();
    // The clone above has to come first, because this moves the blob's contents into the cache.
    m_cache.insert_or_assign(key, std::move(*blob));
    co_return copy;
}

QCoro::Task<crypto::Ed25519KeyPair> WillowKeystore::namespaceKeyPair(WillowAddress address) {
    base::SecretBytes blob = co_await keyBlob(address);
    // Relies on the blob lying under the namespace that its first seed yields, which is how
    // storeMinted and rerootNamespace write it.
    co_return keyPairOrThrow(blob.view().first(32));
}

std::optional<crypto::Ed25519KeyPair> WillowKeystore::matchSeedKeyPair(
    base::ByteView blob, const WillowAddress& address) {
    // With exactly 64 bytes both halves below are in range: the later one starts at 32 and ends at
    // 64.
    if (blob.size() != kKeyBlobSize) return std::nullopt;
    // The second half goes first because storeMinted puts the subspace seed there. The first half
    // matches only when the subspace id is the public key of the namespace seed itself. A half
    // that yields no pair is passed over, not reported.
    for (size_t offset : {size_t{32}, size_t{0}}) {
        auto pair = crypto::Ed25519KeyPair::from_seed(blob.subspan(offset, 32));
        // Both ids are public keys; the comparison still has no early exit, so that matching a
        // seed to a public key takes the same time whichever half matches.
        if (pair.ok() && crypto::constant_time_equal(pair->public_key(), address.subspaceId)) {
            return std::move(pair).value();
        }
    }
    return std::nullopt;
}

std::optional<graph::SeedKeyPair> WillowKeystore::matchSeedToPublicKey(
    const base::SecretBytes& blob, const WillowAddress& address) const {
    auto pair = matchSeedKeyPair(blob.view(), address);
    // No match is an ordinary answer here and is passed on as none; subspaceKeyPair is the caller
    // that turns it into an exception.
    if (!pair) return std::nullopt;
    return graph::SeedKeyPair{base::SecretBytes(pair->seed()), pair->public_key()};
}

QCoro::Task<crypto::Ed25519KeyPair> WillowKeystore::subspaceKeyPair(WillowAddress address) {
    base::SecretBytes blob = co_await keyBlob(address);
    auto pair = matchSeedKeyPair(blob.view(), address);
    if (!pair) {
        throw WillowKeystoreException("no key for subspace " + base::to_hex(address.subspaceId) +
                                      " in namespace " + namespaceHex(address));
    }
    co_return std::move(*pair);
}

QCoro::Task<bool> WillowKeystore::hasKeyMaterial(WillowAddress address) {
    const std::string key = storageKeyFor(address);
    // Entries enter the cache only after a successful read or write, so a hit answers without
    // going to storage.
    if (m_cache.contains(key)) co_return true;
    co_return co_await m_keyStorage.contains(key);
}

QCoro::Task<std::optional<WillowAddress>> WillowKeystore::addressForNamespace(
    std::array<uint8_t, 32> namespaceId) {
    WillowAddress probe;
    // The namespace id is enough to find the blob, since the storage key leaves out the subspace
    // id; that part of the address is filled in below.
    probe.namespaceId = namespaceId;
    std::optional<std::string> text = co_await m_keyStorage.read(storageKeyFor(probe));
    if (!text) co_return std::nullopt;
    std::optional<SecretBuffer> blob = SecretBuffer::fromBase64(*text);
    wipeString(*text);
    // Unlike keyBlob, which throws for text that does not decode or has the wrong length, a lookup
    // treats such a value as no address.
    if (!blob || blob->size() != kKeyBlobSize) co_return std::nullopt;
    // There is no known subspace id to match against here, so the second half is taken as the
    // subspace seed by position.
    auto subspace = crypto::ed25519_public_key(blob->view(32, 32));
    if (!subspace.ok()) co_return std::nullopt;
    probe.subspaceId = *subspace;
    co_return probe;
}

QCoro::Task<void> WillowKeystore::ensureUnlocked(WillowAddress address) {
    if (!m_gate) co_return;
    // Copy the gate: the registry may be replaced while the prompt is open.
    Gate gate = m_gate;
    const bool allowed = co_await gate(address);
    // A refusal becomes an exception, so a caller that awaits this cannot run on to its
    // key-loading step by ignoring a result.
    if (!allowed) {
        throw WillowKeystoreException("session locked for namespace " + namespaceHex(address));
    }
}

QCoro::Task<crypto::Ed25519Signature> WillowKeystore::sign(WillowAddress address,
                                                           base::Bytes message) {
    // The gate comes before the blob is loaded, so a refused signature never brings the seeds into
    // memory on its behalf. The address and message are taken by value because they must survive
    // the wait for a prompt.
    co_await ensureUnlocked(address);
    crypto::Ed25519KeyPair pair = co_await namespaceKeyPair(address);
    co_return pair.sign(message);
}

QCoro::Task<crypto::Ed25519Signature> WillowKeystore::signAsSubspace(WillowAddress address,
                                                                     base::Bytes message) {
    co_await ensureUnlocked(address);
    // Same order as sign(), but the pair is chosen by comparing public keys with the subspace id,
    // so a blob without a matching half throws here after the gate has allowed the call.
    crypto::Ed25519KeyPair pair = co_await subspaceKeyPair(address);
    co_return pair.sign(message);
}

QCoro::Task<WillowAddress> WillowKeystore::mintOwnedAddress() {
    co_return co_await mintOfParity(true);
}

QCoro::Task<WillowAddress> WillowKeystore::mintCommunalAddress() {
    co_return co_await mintOfParity(false);
}

QCoro::Task<WillowAddress> WillowKeystore::mintOfParity(bool owned) {
    // Half of all seeds give each parity of the last byte, so 129 wrong results in a row
    // (probability 2^-129) means the random source is broken.
    int tries = 0;
    while (true) {
        // Each round draws a whole new seed; the parity belongs to the derived public key and
        // cannot be set directly in the seed.
        SecretBuffer seed = randomSecret(m_random, crypto::kEd25519SeedSize);
        crypto::Ed25519KeyPair pair = keyPairOrThrow(seed.view());
        // The lowest bit of the last byte decides the kind: 0x4b ends in 1 and is owned, 0x4a ends
        // in 0 and is communal.
        if (((pair.public_key()[31] & 1) != 0) == owned) {
            co_return co_await storeMinted(pair);
        }
        ++tries;
        // The count goes up after each miss, so the 128th miss still loops and the 129th throws.
        if (tries > 128) {
            throw WillowKeystoreException("could not mint a namespace of the requested kind");
        }
    }
}

QCoro::Task<WillowAddress> WillowKeystore::mintWithNamespaceSeed(SecretBuffer namespaceSeed) {
    if (namespaceSeed.size() != crypto::kEd25519SeedSize) {
        throw WillowKeystoreException("mintWithNamespaceSeed: namespace seed must be 32 bytes");
    }
    crypto::Ed25519KeyPair pair = keyPairOrThrow(namespaceSeed.view());
    // The seed is given, so there is nothing to retry: a public key with an even last byte is an
    // error, where mintOfParity would draw again.
    if ((pair.public_key()[31] & 1) == 0) {
        throw WillowKeystoreException(
            "mintWithNamespaceSeed: seed produces a namespace pubkey with the wrong Meadowcap "
            "kind parity");
    }
    co_return co_await storeMinted(pair);
}

// The reference stays valid across the write below because both callers await this task while
// holding the pair in their own coroutine frames.
QCoro::Task<WillowAddress> WillowKeystore::storeMinted(const crypto::Ed25519KeyPair& namespacePair) {
    SecretBuffer subspaceSeed = randomSecret(m_random, crypto::kEd25519SeedSize);
    crypto::Ed25519KeyPair subspacePair = keyPairOrThrow(subspaceSeed.view());
    // The copies below fill a 64-byte buffer with no bounds check of their own, so each half must
    // be exactly 32 bytes.
    if (namespacePair.seed().size() != 32 || subspacePair.seed().size() != 32) {
        throw WillowKeystoreException("Ed25519 seed length unexpected (need 32 bytes per half)");
    }

    WillowAddress address;
    address.namespaceId = namespacePair.public_key();
    address.subspaceId = subspacePair.public_key();

    SecretBuffer blob(kKeyBlobSize);
    std::copy(namespacePair.seed().begin(), namespacePair.seed().end(), blob.data());
    // The namespace seed fills bytes 0 to 31 and this one 32 to 63, the layout that the readers of
    // the blob depend on.
    std::copy(subspacePair.seed().begin(), subspacePair.seed().end(), blob.data() + 32);

    const std::string key = storageKeyFor(address);
    co_await m_keyStorage.write(key, blob.toBase64(), WillowKeyBlobScope::Device);
    // Cached only after the write succeeded: a failed write leaves the cache as it was.
    m_cache.insert_or_assign(key, std::move(blob));
    co_return address;
}

QCoro::Task<WillowAddress> WillowKeystore::rerootNamespace(WillowAddress address,
                                                           SecretBuffer namespaceSeed) {
    if (namespaceSeed.size() != crypto::kEd25519SeedSize) {
        throw WillowKeystoreException("rerootNamespace: seed must be 32 bytes");
    }
    const std::string oldKey = storageKeyFor(address);
    // Works from storage and not the cache, so the move starts from what is actually stored.
    std::optional<std::string> text = co_await m_keyStorage.read(oldKey);
    if (!text)
        throw WillowKeystoreException("rerootNamespace: no keystore entry for current address");
    std::optional<SecretBuffer> old = SecretBuffer::fromBase64(*text);
    wipeString(*text);
    if (!old || old->size() != kKeyBlobSize) {
        throw WillowKeystoreException("rerootNamespace: keystore blob has unexpected length");
    }
    const crypto::Ed25519KeyPair namespacePair = keyPairOrThrow(namespaceSeed.view());
    // Deriving the pair from the kept seed gives the moved address the public key that belongs to
    // bytes 32 to 63 of the new blob.
    const crypto::Ed25519KeyPair subspacePair = keyPairOrThrow(old->view(32, 32));

    WillowAddress moved;
    moved.namespaceId = namespacePair.public_key();
    moved.subspaceId = subspacePair.public_key();
    const std::string newKey = storageKeyFor(moved);
    // Re-rooting onto the same namespace gives equal keys, and the entry found would be the
    // system's own; the first condition keeps that from being reported as a conflict.
    if (newKey != oldKey && co_await m_keyStorage.contains(newKey)) {
        throw WillowKeystoreException(
            "rerootNamespace: a keystore entry already exists at the target address; resolve the "
            "conflict before re-rooting");
    }

    SecretBuffer blob(kKeyBlobSize);
    std::copy(namespaceSeed.view().begin(), namespaceSeed.view().end(), blob.data());
    // Only the first half changes; the subspace seed is carried over byte for byte.
    std::copy(old->view(32, 32).begin(), old->view(32, 32).end(), blob.data() + 32);
    std::string encoded = blob.toBase64();
    co_await m_keyStorage.write(newKey, encoded, WillowKeyBlobScope::Device);
    wipeString(encoded);
    m_cache.insert_or_assign(newKey, std::move(blob));
    // With equal keys the write above has already replaced the old blob in place, and removing the
    // old key would delete the new blob.
    if (newKey != oldKey) {
        co_await m_keyStorage.remove(oldKey);
        m_cache.erase(oldKey);
    }
    co_return moved;
}

}  // namespace tambrel::keys

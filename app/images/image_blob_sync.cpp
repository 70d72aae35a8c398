/*
 * Mirrors the pictures of a local store to a server as sealed blobs, one per picture, and brings
 * the server's blobs back. Both pull and push derive the keys for an address, list the local
 * pictures as entries, and reconcile that list with the server before they move any payload.
 * Listing needs only digests and lengths, so a seal cache keyed by namespace and header spares
 * reading and encrypting unchanged pictures. Pull checks a fetched blob against the id in its
 * encrypted path before the store sees it; push seals the picture again with its bytes and records
 * the stamp the server accepted. The factories at the end tie the objects behind the raw pointers
 * to the lifetime of the pass.
 */
#include "images/image_blob_sync.h"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QFileInfo>
#include <algorithm>
#include <unordered_map>

#include "bridge/native_client.h"
#include "bridge/native_client_provider.h"
#include "core/async/next_turn.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/state/state_container.h"
#include "drop/verified_stream.h"
#include "images/image_format.h"
#include "images/image_store_providers.h"
#include "keys/willow_keystore.h"
#include "sync/owned_content_key.h"
#include "sync/path_encryption.h"
#include "sync/remote_wtp_sync.h"
#include "sync/sealed_payload.h"
#include "sync/wtp/wtp_errors.h"
#include "sync/wtp/wtp_session.h"
#include "systems/clock_provider.h"
#include "willow/mc_capability.h"

namespace tambrel::images {

namespace {

constexpr std::string_view kTag = "ImageBlobSync";
// First component of a blob's path before encryption; the second is the picture id. applyRemote
// refuses a decrypted path that does not have exactly this shape.
constexpr std::string_view kBlobRoot = "i";
constexpr uint64_t kFetchChunksPerRequest = 256;
// A store of many pictures, most of them cached, must not hold the event loop for the whole
// listing: every this many pictures the walk lets the loop turn.
constexpr size_t kYieldEvery = 64;

base::Bytes bytesOf(std::string_view text) { return base::Bytes(text.begin(), text.end()); }
std::string textOf(const base::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The newest entry per path key, the first listed winning a tie, in first-listed order.
std::vector<const willow::WillowEntry*> latestEntryByPath(
    const std::vector<willow::WillowEntry>& entries) {
    // The result points into the caller's vector, which must stay alive and unchanged while it is
    // used. Entries A at 5, B at 3 and A at 9 give A at 9, then B at 3: a newer entry takes over
    // the slot of the older one.
    std::vector<const willow::WillowEntry*> order;
    std::unordered_map<std::string, size_t> where;
    for (const willow::WillowEntry& e : entries) {
        const std::string key = e.path().textKey();
        auto it = where.find(key);
        if (it == where.end()) {
            where.emplace(key, order.size());
            order.push_back(&e);
        } else if (e.timestamp() > order[it->second]->timestamp()) {
            // The comparison above is strict, so an equal timestamp leaves the first listed entry
            // in place.
            order[it->second] = &e;
        }
    }
    return order;
}

}  // namespace

// ---- The seal cache -------------------------------------------------------------------------

std::string ImageBlobSealCache::keyOf(const std::string& namespaceHex, const std::string& header) {
    // The zero character marks where the namespace ends, which lets prune select one namespace by
    // prefix. With the header as the rest of the key, a changed header misses the cache and the
    // picture is sealed anew.
    std::string key = namespaceHex;
    key.push_back('\0');
    key.append(header);
    return key;
}

// The pointer leads into the map, so it must not be used after that entry is removed or pruned.
const SealedImageBlob* ImageBlobSealCache::find(const std::string& key) const {
    auto it = m_entries.find(key);
    return it == m_entries.end() ? nullptr : &it->second;
}

void ImageBlobSealCache::put(const std::string& key, SealedImageBlob blob) {
    blob.sealed.reset();  // the cache keeps what identifies a blob, never its bytes
    m_entries.insert_or_assign(key, std::move(blob));
}

void ImageBlobSealCache::remove(const std::string& key) { m_entries.erase(key); }

void ImageBlobSealCache::prune(const std::string& namespaceHex,
                               const std::set<std::string>& inUse) {
    // With the separator in the prefix, a namespace whose text merely begins with this one does
    // not match.
    const std::string prefix = namespaceHex + std::string(1, '\0');
    // Keys are sorted, so those of one namespace lie side by side: the walk starts at the first
    // and stops at the first key without the prefix. Other namespaces keep their seals. The
    // iterator advances in the body, because erase invalidates the current one and returns the
    // next.
    for (auto it = m_entries.lower_bound(prefix);
         it != m_entries.end() && it->first.starts_with(prefix);) {
        it = inUse.count(it->first) ? std::next(it) : m_entries.erase(it);
    }
}

willow::Range3d imageBlobArea(const willow::WillowPath& encryptedPrefix) {
    willow::Range3d area;
    area.path = willow::PathRangePrefix{encryptedPrefix};
    return area;
}

// ---- The pass -------------------------------------------------------------------------------

struct ImageBlobSync::Keys {
    std::string namespaceHex;
    sync::GraphSyncKeys keys;
    std::unique_ptr<sync::OwnedPayloadCipher> cipher;
    willow::WillowPath prefix;
    base::Bytes readCap;
    base::Bytes writeCap;
};

ImageBlobSync::ImageBlobSync(Parts parts) : m_parts(std::move(parts)) {
    // The private cache is used only when none is passed in, and it lasts no longer than this
    // object.
    if (m_parts.sealCache == nullptr) {
        m_ownSealCache = std::make_unique<ImageBlobSealCache>();
        m_parts.sealCache = m_ownSealCache.get();
    }
    // The default signer keeps the raw keystore pointer, so the keystore must outlive this object;
    // imageBlobSyncFor sees to that through keepAlive. This step comes before the check below,
    // hence its own null test.
    if (!m_parts.signNamespace && m_parts.keystore != nullptr) {
        m_parts.signNamespace = [keystore = m_parts.keystore](willow::WillowAddress address,
                                                              base::Bytes message) {
            return keystore->sign(address, std::move(message));
        };
    }
    if (m_parts.keystore == nullptr || !m_parts.session || !m_parts.storeFor ||
        m_parts.listing.clock == nullptr) {
        throw ArgumentError(
            QStringLiteral("the image blob sync needs its session, keys and stores"));
    }
}

int64_t ImageBlobSync::nowMicros() const { return m_parts.listing.clock->nowMicros(); }

QCoro::Task<std::shared_ptr<ImageBlobSync::Keys>> ImageBlobSync::keysFor(
    willow::WillowAddress address) {
    auto keys = std::make_shared<Keys>();
    keys->namespaceHex = address.namespace_hex();
    auto deriving = sync::deriveGraphSyncKeys(*m_parts.keystore, address);
    keys->keys = co_await std::move(deriving);
    keys->cipher = std::make_unique<sync::OwnedPayloadCipher>(
        keys->keys.contentKey.clone(), m_parts.native, m_parts.listing.digests);
    auto encrypting =
        sync::encryptPathComponents(m_parts.native, {std::string(kBlobRoot)}, keys->keys.pathKey);
    keys->prefix = co_await std::move(encrypting);
    // Both capabilities are minted on each pass: the read one serves reconciling and fetching, the
    // write one goes along with each PUT.
    for (const willow::McAccessMode mode :
         {willow::McAccessMode::Read, willow::McAccessMode::Write}) {
        // The signer given to mintCapability is a plain function and cannot await, so the
        // signature is obtained first and the signer just hands it over. It ignores the message it
        // is given, so minting_message must yield the very bytes that mintCapability wants signed.
        // For an address that is not owned, minted stays empty and the signer must not be called.
        std::optional<willow::Signature64> minted;
        if (address.isOwned()) {
            auto signing =
                m_parts.signNamespace(address, willow::minting_message(mode, address.subspaceId));
            minted = co_await std::move(signing);
        }
        const willow::MessageSigner signer =
            [&minted](base::ByteView) -> base::Result<willow::Signature64> { return *minted; };
        auto capability = willow::mintCapability(address, mode, signer);
        if (!capability.ok()) throw StateError(QStringLiteral("could not mint a capability"));
        auto encoded = capability->encode();
        if (!encoded.ok()) throw StateError(QStringLiteral("could not encode a capability"));
        (mode == willow::McAccessMode::Read ? keys->readCap : keys->writeCap) =
            std::move(encoded).value();
    }
    co_return keys;
}

QCoro::Task<std::optional<SealedImageBlob>> ImageBlobSync::sealBlob(
    std::shared_ptr<ImageAssetStore> store, ImageSlotBundle bundle, std::shared_ptr<Keys> keys,
    std::string header, bool keep) {
    std::string picture;
    // A bundle without assets has no file to read and is framed with an empty picture.
    if (const ImageAsset* first = bundle.firstAsset()) {
        auto reading = store->readBytes(*first);
        std::optional<std::string> bytes = co_await std::move(reading);
        // An unreadable picture gives no blob instead of an error, so the listing and the push
        // pass over it and go on with the next.
        if (!bytes) co_return std::nullopt;
        picture = std::move(*bytes);
    }
    // A picture of exactly the cap still passes. The check comes before framing and encryption, so
    // an oversized picture costs no more than its read.
    if (picture.size() > kImageMirrorCapBytes) {
        log(kTag, "skip " + bundle.id + ": " + std::to_string(picture.size()) +
                      " bytes is over the mirror cap");
        co_return std::nullopt;
    }
    std::string plaintext = frameImageBlob(header, picture);
    picture.clear();
    const std::vector<std::string> components{std::string(kBlobRoot), bundle.id};

    // Both branches take the same two steps in the same order: the path is encrypted first,
    // because its text is an input to sealing the payload. The keep flag is passed on to the
    // cipher; callers set it when they need the sealed bytes as well as the digest.
    if (keys->cipher->runsNatively()) {
        // The library runs both steps on its own worker pool.
        auto encrypting =
            sync::encryptPathComponents(m_parts.native, components, keys->keys.pathKey);
        willow::WillowPath path = co_await std::move(encrypting);
        auto sealing =
            keys->cipher->encryptWithDigest(bytesOf(plaintext), bytesOf(path.textKey()), keep);
        sync::SealedDigest sealed = co_await std::move(sealing);
        co_return SealedImageBlob{sealed.digest, sealed.length, std::move(sealed.envelope),
                                  std::move(path)};
    }
    // Without the native library the work moves to a thread pool, so the event loop is not blocked
    // by encryption. The lambda owns copies of all it uses, including a share of the keys, and
    // touches neither this object nor the coroutine's locals.
    QFuture<SealedImageBlob> sealing = QtConcurrent::run([keys, components,
                                                          plaintext = std::move(plaintext), keep] {
        willow::WillowPath path = sync::encryptPathComponentsInApp(components, keys->keys.pathKey);
        sync::SealedDigest sealed =
            keys->cipher->encryptWithDigestInApp(bytesOf(plaintext), bytesOf(path.textKey()), keep);
        return SealedImageBlob{sealed.digest, sealed.length, std::move(sealed.envelope),
                               std::move(path)};
    });
    co_return co_await std::move(sealing);
}

QCoro::Task<std::optional<SealedImageBlob>> ImageBlobSync::sealBundleCached(
    std::shared_ptr<ImageAssetStore> store, ImageSlotBundle bundle, std::shared_ptr<Keys> keys,
    std::string header, std::string cacheKey) {
    if (const SealedImageBlob* cached = m_parts.sealCache->find(cacheKey)) {
        const ImageAsset* first = bundle.firstAsset();
        // A cache hit skips reading the picture, so a deleted file would go unnoticed without this
        // test. The stale seal is dropped and the picture is left out of the listing, as it would
        // be after a failed read.
        if (first != nullptr && !QFileInfo::exists(QString::fromStdString(first->localPath))) {
            m_parts.sealCache->remove(cacheKey);
            co_return std::nullopt;
        }
        co_return *cached;
    }
    auto sealing = sealBlob(store, bundle, keys, header, false);
    std::optional<SealedImageBlob> sealed = co_await std::move(sealing);
    // Failures are not cached, so the next listing tries the picture again.
    if (sealed) m_parts.sealCache->put(cacheKey, *sealed);
    co_return sealed;
}

QCoro::Task<std::vector<LocalImageBlob>> ImageBlobSync::listWith(
    willow::WillowAddress address, std::shared_ptr<ImageAssetStore> store,
    std::shared_ptr<Keys> keys) {
    auto bundling = store->sortedBundles();
    const std::vector<ImageSlotBundle> bundles = co_await std::move(bundling);
    // The listing stamps its entries itself, one microsecond apart, so three pictures listed at
    // 1000 get 1000, 1001 and 1002. These stamps are provisional: push computes another one before
    // it sends anything.
    int64_t t = nowMicros();
    std::vector<LocalImageBlob> out;
    std::set<std::string> inUse;
    size_t walked = 0;
    for (const ImageSlotBundle& bundle : bundles) {
        // The first pause comes at the 64th picture, the next at the 128th.
        if (++walked % kYieldEvery == 0) co_await NextTurn{};
        std::string header = encodeImageSlotPayload(bundle);
        const std::string cacheKey = ImageBlobSealCache::keyOf(keys->namespaceHex, header);
        auto sealing = sealBundleCached(store, bundle, keys, std::move(header), cacheKey);
        const std::optional<SealedImageBlob> sealed = co_await std::move(sealing);
        if (!sealed) continue;
        // Noted before the entry is built, so that a failure there does not cost the picture its
        // cached seal.
        inUse.insert(cacheKey);
        auto entry =
            willow::WillowEntry::create(address.namespaceId, address.subspaceId, sealed->path, t++,
                                        static_cast<int64_t>(sealed->length), sealed->digest);
        if (!entry.ok()) continue;
        out.push_back({std::move(entry).value(), bundle.id, bundle});
    }
    // Pruning waits until the walk is complete, because a key not yet visited would look unused
    // and its seal would be thrown away.
    m_parts.sealCache->prune(keys->namespaceHex, inUse);
    co_return out;
}

QCoro::Task<std::vector<LocalImageBlob>> ImageBlobSync::listLocalBlobs(
    willow::WillowAddress address) {
    std::shared_ptr<ImageAssetStore> store = m_parts.storeFor(address.namespace_hex());
    auto keying = keysFor(address);
    std::shared_ptr<Keys> keys = co_await std::move(keying);
    auto listing = listWith(address, store, keys);
    co_return co_await std::move(listing);
}

QCoro::Task<std::vector<willow::WillowEntry>> ImageBlobSync::localEntries(
    willow::WillowAddress address) {
    auto listing = listLocalBlobs(address);
    std::vector<LocalImageBlob> blobs = co_await std::move(listing);
    std::vector<willow::WillowEntry> out;
    out.reserve(blobs.size());
    for (LocalImageBlob& blob : blobs) out.push_back(std::move(blob.entry));
    co_return out;
}

// The list and the keys are taken by reference, so the caller must keep both alive until the
// returned task is done.
QCoro::Task<sync::ReconcileResult> ImageBlobSync::reconcile(
    willow::WillowAddress address, const std::vector<LocalImageBlob>& local, const Keys& keys) {
    // reconcileArea takes the entries for itself, so it gets copies; callers still need their own
    // list to look up bundles afterwards.
    std::vector<willow::WillowEntry> entries;
    entries.reserve(local.size());
    for (const LocalImageBlob& blob : local) entries.push_back(blob.entry);
    sync::ReconcileOptions options;
    options.ownSubspace = address.subspaceId;
    auto reconciling =
        sync::reconcileArea(std::move(entries), address.namespaceId, imageBlobArea(keys.prefix),
                            keys.readCap, m_parts.session, m_parts.listing, options);
    co_return co_await std::move(reconciling);
}

namespace {

// The local blobs the server holds identically: those not among the local-only entries.
std::vector<ImageSlotBundle> listedBundles(const std::vector<LocalImageBlob>& local,
                                           const sync::ReconcileResult& result) {
    // This reads absence from localOnly as proof that the server has the blob, which holds only
    // for a complete result. Callers therefore test truncated first.
    std::set<std::string> localOnly;
    for (const willow::WillowEntry& e : result.localOnly) localOnly.insert(e.path().textKey());
    std::vector<ImageSlotBundle> out;
    for (const LocalImageBlob& blob : local) {
        if (!localOnly.count(blob.entry.path().textKey())) out.push_back(blob.bundle);
    }
    return out;
}

}  // namespace

// Returns true only when the store reports that it applied the change. The handled exceptions cost
// just this one entry; any other leaves the coroutine and ends the pull, which has no handler. The
// reference arguments must stay alive until the task is done.
QCoro::Task<bool> ImageBlobSync::applyRemote(willow::WillowAddress address,
                                             const willow::WillowEntry& entry,
                                             ImageAssetStore& store, const Keys& keys) {
    // The picture id comes from the entry's path, which only a holder of the path key can make;
    // the header must agree with it, and so must the bytes.
    std::string pathId;
    try {
        auto decrypting =
            sync::decryptPathComponents(m_parts.native, entry.path(), keys.keys.pathKey);
        const std::vector<std::string> components = co_await std::move(decrypting);
        // The id must have the form of a content picture id before it reaches the store or is
        // compared with anything in the payload.
        if (components.size() != 2 || components[0] != kBlobRoot ||
            !isContentPictureId(components[1])) {
            log(kTag, "skip path: not a picture blob path");
            co_return false;
        }
        pathId = components[1];
    } catch (const sync::PathCryptoException& e) {
        log(kTag, std::string("skip path: ") + e.what());
        co_return false;
    } catch (const FormatError& e) {
        log(kTag, std::string("skip path: ") + e.what());
        co_return false;
    }
    const uint64_t limit = sync::payloadSizeLimit(sync::PayloadKind::ImageBlob);
    // The length is judged from the entry alone, before a byte is fetched. The negative case is
    // tested first because the cast would turn it into a huge unsigned number.
    if (entry.payloadLength() < 0 || static_cast<uint64_t>(entry.payloadLength()) > limit) {
        log(kTag, "fetch failed: " + std::to_string(entry.payloadLength()) +
                      " bytes is over the limit of " + std::to_string(limit));
        co_return false;
    }

    base::Bytes payload;
    try {
        auto request = sync::wtp::WtpGetRequest::create(address.namespaceId, entry.subspaceId(),
                                                        entry.path(), keys.readCap);
        // Ties the answer to the digest in the reconciled entry, so that other bytes served under
        // the same path are not taken for it.
        request.expectedDigest = entry.payloadDigest().bytes();
        auto fetching = sync::fetchPayloadVerified(m_parts.session, request, m_parts.verification,
                                                   {limit, kFetchChunksPerRequest});
        payload = co_await std::move(fetching);
    } catch (const sync::wtp::WtpGetFailedException& e) {
        log(kTag, std::string("fetch failed: ") + e.what());
        co_return false;
    } catch (const drop::BabVerificationException& e) {
        log(kTag, std::string("payload did not verify: ") + e.what());
        co_return false;
    } catch (const FormatError& e) {
        log(kTag, std::string("fetch failed: ") + e.what());
        co_return false;
    }

    std::string plaintext;
    try {
        auto opening = keys.cipher->open(std::move(payload));
        plaintext = textOf(co_await std::move(opening));
    } catch (const sync::PayloadCipherException& e) {
        log(kTag, std::string("skip payload: ") + e.what());
        co_return false;
    }
    const MirrorMicros t{entry.timestamp()};

    // A tombstone is a different frame from a picture, so it is looked for before decoding. It has
    // no bytes to hash, so agreement with the path is what keeps it from removing another picture.
    if (std::optional<std::string> gone = readImageTombstone(plaintext)) {
        if (*gone != pathId) {
            log(kTag, "malformed blob frame: the tombstone names another picture than its path");
            co_return false;
        }
        auto applying = store.applyRemoteTombstone(pathId, t);
        co_return co_await std::move(applying);
    }

    DecodedImageBlob decoded;
    try {
        decoded = decodeImageBlob(plaintext);
    } catch (const FormatError& e) {
        log(kTag, std::string("malformed blob frame: ") + e.what());
        co_return false;
    }
    plaintext.clear();
    // Owner ids become parts of slot keys, which U+0000 separates.
    auto splitsKeys = [](const std::string& owner) {
        return owner.find('\0') != std::string::npos;
    };
    const bool badOwner = std::any_of(decoded.bundle.assets.begin(), decoded.bundle.assets.end(),
                                      [&](const ImageAsset& a) { return splitsKeys(a.ownerId); }) ||
                          std::any_of(decoded.bundle.removed.begin(), decoded.bundle.removed.end(),
                                      [&](const RemovedSlot& r) { return splitsKeys(r.ownerId); });
    if (badOwner) {
        log(kTag, "malformed blob frame: an owner id holds U+0000");
        co_return false;
    }
    if (decoded.bundle.id != pathId) {
        log(kTag, "malformed blob frame: the header names another picture than its path");
        co_return false;
    }
    // The id is computed again from the received bytes, so a header that matches the path is not
    // enough to store a different picture under that id.
    if (imageHashKey(decoded.picture) != pathId) {
        log(kTag, "malformed blob frame: the bytes are not the picture the header names");
        co_return false;
    }
    // Read once, so that all assets of the bundle carry the same time. This is the local time of
    // arrival; the store also gets t, the entry's own timestamp, which later passes compare
    // against.
    const ImageDateTime now = ImageDateTime::nowLocal();
    for (ImageAsset& asset : decoded.bundle.assets) {
        asset = asset.copyWith(
            {.wantsEncryptedSync = true, .encryptedSyncedAt = std::optional<ImageDateTime>(now)});
    }
    auto applying =
        store.applyFetchedBundle(std::move(decoded.bundle), std::move(decoded.picture), t);
    co_return co_await std::move(applying);
}

QCoro::Task<int64_t> ImageBlobSync::pull(willow::WillowAddress address) {
    std::shared_ptr<ImageAssetStore> store = m_parts.storeFor(address.namespace_hex());
    auto keying = keysFor(address);
    std::shared_ptr<Keys> keys = co_await std::move(keying);
    auto listing = listWith(address, store, keys);
    const std::vector<LocalImageBlob> local = co_await std::move(listing);
    // The map points into local, which is const and lives as long as this coroutine, so the
    // pointers stay good across the awaits.
    std::unordered_map<std::string, const LocalImageBlob*> byPath;
    for (const LocalImageBlob& blob : local) byPath.emplace(blob.entry.path().textKey(), &blob);

    auto reconciling = reconcile(address, local, *keys);
    const sync::ReconcileResult result = co_await std::move(reconciling);
    // A truncated result may leave out local-only entries, and a blob the server lacks would then
    // be settled as if it were there.
    if (!result.truncated) {
        auto settling = store->settleBundles(listedBundles(local, result));
        co_await std::move(settling);
    }

    int64_t applied = 0;
    size_t walked = 0;
    for (const willow::WillowEntry* remote : latestEntryByPath(result.remoteOnly)) {
        if (++walked % kYieldEvery == 0) co_await NextTurn{};
        const willow::WillowEntry& entry = *remote;
        auto found = byPath.find(entry.path().textKey());
        // A path without a local blob goes straight to applyRemote. For a known one, the recorded
        // stamp decides first and the digest second, and either can save the download.
        if (found != byPath.end()) {
            const LocalImageBlob& mine = *found->second;
            auto stating = store->pictureSyncState(mine.id);
            const PictureSyncState state = co_await std::move(stating);
            // An equal stamp counts as already seen: with 100 recorded, an entry at 100 is skipped
            // and one at 101 goes on.
            if (state.at && entry.timestamp() <= state.at->value) continue;
            // Equal digests mean the content is already here, so only the newer stamp is recorded.
            // Such a picture does not count as applied.
            if (mine.entry.payloadDigest() == entry.payloadDigest()) {
                auto marking =
                    store->markBundleSynced(mine.bundle, MirrorMicros{entry.timestamp()});
                co_await std::move(marking);
                continue;
            }
        }
        auto applying = applyRemote(address, *remote, *store, *keys);
        if (co_await std::move(applying)) ++applied;
    }
    log(kTag, "pull: applied=" + std::to_string(applied) +
                  " remote=" + std::to_string(result.remoteOnly.size()));
    co_return applied;
}

QCoro::Task<bool> ImageBlobSync::putBlob(willow::WillowAddress address, base::Bytes writeCap,
                                         willow::WillowEntry entry, base::Bytes sealed) {
    try {
        // The signature covers the encoded entry, so encoding must come before the entry is moved
        // into the authorised one.
        auto signing = m_parts.signNamespace(address, entry.encode());
        const crypto::Ed25519Signature signature = co_await std::move(signing);
        willow::AuthorisedEntry authorised(std::move(entry), signature);
        auto putting = sync::putPayloadChunked(
            m_parts.session, {std::move(authorised), std::move(writeCap), 0, std::move(sealed)});
        const sync::wtp::WtpPutResponse response = co_await std::move(putting);
        if (response.status == sync::wtp::WtpResponsePutStatus::Yay) co_return true;
        log(kTag, "PUT -> " + std::string(sync::wtp::toText(response.status)));
        co_return false;
    } catch (const std::exception& e) {
        log(kTag, std::string("PUT failed: ") + e.what());
        co_return false;
    }
}

QCoro::Task<int64_t> ImageBlobSync::push(willow::WillowAddress address) {
    std::shared_ptr<ImageAssetStore> store = m_parts.storeFor(address.namespace_hex());
    auto keying = keysFor(address);
    std::shared_ptr<Keys> keys = co_await std::move(keying);
    auto listing = listWith(address, store, keys);
    const std::vector<LocalImageBlob> local = co_await std::move(listing);
    // With nothing to offer, the pass ends before it contacts the server to reconcile.
    if (local.empty()) co_return 0;
    std::unordered_map<std::string, const LocalImageBlob*> byPath;
    for (const LocalImageBlob& blob : local) byPath.emplace(blob.entry.path().textKey(), &blob);

    auto reconciling = reconcile(address, local, *keys);
    const sync::ReconcileResult result = co_await std::move(reconciling);
    // What the server holds in this device's own subspace, for restamping.
    std::unordered_map<std::string, int64_t> serverTimes;
    for (const willow::WillowEntry& e : result.remoteOnly) {
        if (e.subspaceId() != address.subspaceId) continue;
        // A new key starts at 0 and then keeps the maximum, so own copies stamped 40 and 70 leave
        // 70. Copies in other subspaces do not affect the restamping.
        int64_t& at = serverTimes[e.path().textKey()];
        at = std::max(at, e.timestamp());
    }
    if (!result.truncated) {
        auto settling = store->settleBundles(listedBundles(local, result));
        co_await std::move(settling);
    }
    // Unlike serverTimes, this covers all subspaces, because a newer copy from another device is
    // also a reason to hold back.
    std::unordered_map<std::string, const willow::WillowEntry*> newest;
    for (const willow::WillowEntry* e : latestEntryByPath(result.remoteOnly)) {
        newest.emplace(e->path().textKey(), e);
    }

    int64_t accepted = 0;
    size_t walked = 0;
    for (const willow::WillowEntry& mineEntry : result.localOnly) {
        if (++walked % kYieldEvery == 0) co_await NextTurn{};
        const std::string pathKey = mineEntry.path().textKey();
        auto found = byPath.find(pathKey);
        if (found == byPath.end()) continue;
        const LocalImageBlob& mine = *found->second;
        auto stating = store->pictureSyncState(mine.id);
        const PictureSyncState state = co_await std::move(stating);
        auto theirs = newest.find(pathKey);
        // A newer copy on the server wins when nothing has changed here, and is left for pull to
        // fetch. Local changes are pushed all the same. With no recorded stamp the comparison uses
        // -1, so a copy stamped 0 or later counts as newer.
        if (theirs != newest.end() && !state.hasLocalChanges &&
            theirs->second->timestamp() > (state.at ? state.at->value : -1)) {
            continue;
        }
        std::string header = encodeImageSlotPayload(mine.bundle);
        const std::string cacheKey = ImageBlobSealCache::keyOf(keys->namespaceHex, header);
        // The listing kept no sealed bytes, so the picture is read and sealed again, this time
        // with keep set. The entry sent below takes its path, length and digest from this seal and
        // not from mineEntry, so that it describes the bytes uploaded.
        auto sealing = sealBlob(store, mine.bundle, keys, std::move(header), true);
        std::optional<SealedImageBlob> sealed = co_await std::move(sealing);
        if (!sealed || !sealed->sealed) continue;
        // Replaces the seal from the listing, so the next listing shows the digest of this upload.
        // The cache gets a copy and drops the bytes from that copy only; the ones to be sent stay
        // in sealed.
        m_parts.sealCache->put(cacheKey, *sealed);

        // After the server's own copy, so it takes this one as newer; a copy stamped far ahead
        // (a broken clock) or at the very end of time is not followed, and the picture stays
        // pending instead.
        auto server = serverTimes.find(pathKey);
        const std::optional<int64_t> restamped = sync::pushTimestampFor(
            nowMicros(),
            server != serverTimes.end() ? std::optional<int64_t>(server->second) : std::nullopt);
        // No failure is marked here, in contrast to a refused PUT.
        if (!restamped) {
            log(kTag, "skip " + mine.id + ": the server's copy is stamped too far ahead");
            continue;
        }
        const int64_t t = *restamped;
        auto entry =
            willow::WillowEntry::create(address.namespaceId, address.subspaceId, sealed->path, t,
                                        static_cast<int64_t>(sealed->length), sealed->digest);
        if (!entry.ok()) continue;
        auto putting =
            putBlob(address, keys->writeCap, std::move(entry).value(), std::move(*sealed->sealed));
        const bool ok = co_await std::move(putting);
        if (ok) {
            // Records the same stamp that the entry carried. When a later pull meets this entry,
            // its timestamp is not above the recorded one and it is skipped.
            auto marking = store->markBundleSynced(mine.bundle, MirrorMicros{t});
            co_await std::move(marking);
            // A bundle that holds only removals has no asset records to mark, so its bundle state
            // alone is updated.
            if (!mine.bundle.assets.empty()) {
                auto syncedMark = store->markSynced(mine.id);
                (void)co_await std::move(syncedMark);
            }
            ++accepted;
        } else if (!mine.bundle.assets.empty()) {
            auto failedMark = store->markSyncFailed(mine.id);
            (void)co_await std::move(failedMark);
        }
    }
    log(kTag, "push: accepted=" + std::to_string(accepted) +
                  " local=" + std::to_string(result.localOnly.size()));
    co_return accepted;
}

// ---- Made for a pass -----------------------------------------------------------------------

const state::Provider<std::shared_ptr<ImageBlobSealCache>> imageBlobSealCacheProvider{
    "imageBlobSealCacheProvider",
    [](state::Ref&) { return std::make_shared<ImageBlobSealCache>(); }};

std::unique_ptr<ImageBlobSync> imageBlobSyncFor(state::Container& container,
                                                std::shared_ptr<sync::wtp::WtpSession> session) {
    // Owns what Parts refers to by raw pointer. Members are destroyed in reverse order, so crypto,
    // which is built on the client, goes before the client does.
    struct Held {
        std::shared_ptr<keys::WillowKeystore> keystore;
        std::shared_ptr<ImageAssetStoreRegistry> registry;
        std::shared_ptr<bridge::NativeClient> client;
        std::unique_ptr<sync::NativeClientCrypto> crypto;
        std::shared_ptr<ImageBlobSealCache> sealCache;
    };
    auto held = std::make_shared<Held>();
    held->sealCache = container.read(imageBlobSealCacheProvider);
    held->keystore = keys::WillowKeystore::installedIn(container);
    held->registry = container.read(imageStoreRegistryProvider);
    held->client = container.read(bridge::nativeClientProvider);
    held->crypto = std::make_unique<sync::NativeClientCrypto>(*held->client);

    ImageBlobSync::Parts parts;
    parts.session = std::move(session);
    parts.keystore = held->keystore.get();
    parts.storeFor = [registry = held->registry](const std::string& key) {
        return registry->forKey(key);
    };
    parts.native = held->crypto.get();
    parts.sealCache = held->sealCache.get();
    parts.verification = sync::payloadVerificationOf(*held->client);
    parts.listing = {container.read(systems::clockProvider), held->client->payloadDigests(), {}};
    // Without this share, held would end with this function and leave the keystore, native and
    // sealCache pointers dangling.
    parts.keepAlive = held;
    return std::make_unique<ImageBlobSync>(std::move(parts));
}

std::function<std::shared_ptr<sync::PassSideSync>(std::shared_ptr<sync::wtp::WtpSession>)>
imageSideSyncFactory(state::Container& container) {
    // The returned function keeps a plain pointer, so the container must outlive it. Each call
    // builds a new sync object for the session it is given.
    state::Container* c = &container;
    return
        [c](std::shared_ptr<sync::wtp::WtpSession> session) -> std::shared_ptr<sync::PassSideSync> {
            return imageBlobSyncFor(*c, std::move(session));
        };
}

}  // namespace tambrel::images

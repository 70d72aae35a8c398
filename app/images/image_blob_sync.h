#pragma once

#include <qcoro/qcorotask.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "core/secret_buffer.h"
#include "core/state/state_container.h"
#include "images/image_asset_store.h"
#include "images/image_slot_bundle.h"
#include "sync/dripdrop_listing.h"
#include "sync/pass_side_sync.h"
#include "sync/payload_transfer.h"
#include "sync/range_reconciliation.h"
#include "willow/ranges.h"
#include "willow/willow_address.h"
#include "willow/willow_entry.h"
#include "willow/willow_path.h"

namespace tambrel::keys {
class WillowKeystore;
}
namespace tambrel::state {
class Container;
}
namespace tambrel::sync {
class NativeCrypto;
namespace wtp {
class WtpSession;
}
}  // namespace tambrel::sync

namespace tambrel::images {

// What sealing one picture blob gave: its payload digest and length, the sealed bytes when they
// were kept, and the encrypted path ("i", id).
struct SealedImageBlob {
    willow::PayloadDigest digest;
    uint64_t length = 0;
    std::optional<base::Bytes> sealed;
    willow::WillowPath path;
};

// The blobs sealed earlier, by namespace hex, U+0000 and header text: the header names every
// record of the picture, so while it is unchanged the picture needs neither reading nor sealing
// again (sealing is deterministic). Nothing is saved. Each container holds one
// (imageBlobSealCacheProvider), so the passes of one device's systems share it and two
// containers never do. UI thread only.
class ImageBlobSealCache {
public:
    [[nodiscard]] static std::string keyOf(const std::string& namespaceHex,
                                           const std::string& header);
    [[nodiscard]] const SealedImageBlob* find(const std::string& key) const;
    void put(const std::string& key, SealedImageBlob blob);
    void remove(const std::string& key);
    // Removes every key of the namespace not in `inUse`.
    void prune(const std::string& namespaceHex, const std::set<std::string>& inUse);
    [[nodiscard]] size_t size() const { return m_entries.size(); }

private:
    std::map<std::string, SealedImageBlob> m_entries;
};

// One picture as this device would send it now.
struct LocalImageBlob {
    willow::WillowEntry entry;
    std::string id;
    ImageSlotBundle bundle;
};

// The area of every picture blob: any subspace, every path under the encryption of ("i"), any
// time.
[[nodiscard]] willow::Range3d imageBlobArea(const willow::WillowPath& encryptedPrefix);

// Mirrors a system's pictures through the pass's sync server, end-to-end encrypted: one entry
// per picture id at the encrypted path ("i", id), whose sealed payload is the framed blob (the
// header naming the slots that use the picture and the slots it left, then the bytes). The
// image store's mirror state decides what each side keeps.
//
// A fetched blob is applied only when its picture id is a content id (16 lower-case hex digits)
// that equals the id of the entry's path and the SHA-256 prefix of its bytes; files are named by
// that id alone. A payload announced larger than a picture blob can be is never fetched.
//
// Made for one pass. Requires: the keystore, the native crypto (may be null: in-app only) and
// the listing context's clock outlive the object and its tasks; the store lookup gives stores
// that outlive the pass. UI thread only.
class ImageBlobSync final : public sync::PassSideSync {
public:
    using StoreLookup = std::function<std::shared_ptr<ImageAssetStore>(const std::string& key)>;

    struct Parts {
        std::shared_ptr<sync::wtp::WtpSession> session;
        keys::WillowKeystore* keystore = nullptr;
        // Signs with the namespace key (entries, capabilities); none: the keystore's sign.
        std::function<QCoro::Task<std::array<uint8_t, 64>>(willow::WillowAddress, base::Bytes)>
            signNamespace;
        StoreLookup storeFor;
        sync::NativeCrypto* native = nullptr;
        sync::PayloadVerification verification;
        sync::ListingContext listing;             // its clock gives the entry times
        ImageBlobSealCache* sealCache = nullptr;  // none: one of the pass's own
        // Keeps alive what the pointers above refer to, when the pass owns it.
        std::shared_ptr<void> keepAlive;
    };
    // Throws ArgumentError without a session, a keystore, a store lookup or a clock.
    explicit ImageBlobSync(Parts parts);

    // Pictures and tombstones applied.
    [[nodiscard]] QCoro::Task<int64_t> pull(willow::WillowAddress address) override;
    // Blobs the server accepted.
    [[nodiscard]] QCoro::Task<int64_t> push(willow::WillowAddress address) override;
    [[nodiscard]] QCoro::Task<std::vector<willow::WillowEntry>> localEntries(
        willow::WillowAddress address) override;

    // The pictures this device would send now, one per bundle in id order; a picture whose file
    // is missing or over the mirror cap is left out.
    [[nodiscard]] QCoro::Task<std::vector<LocalImageBlob>> listLocalBlobs(
        willow::WillowAddress address);

private:
    struct Keys;
    [[nodiscard]] QCoro::Task<std::shared_ptr<Keys>> keysFor(willow::WillowAddress address);
    [[nodiscard]] QCoro::Task<std::vector<LocalImageBlob>> listWith(
        willow::WillowAddress address, std::shared_ptr<ImageAssetStore> store,
        std::shared_ptr<Keys> keys);
    [[nodiscard]] QCoro::Task<std::optional<SealedImageBlob>> sealBundleCached(
        std::shared_ptr<ImageAssetStore> store, ImageSlotBundle bundle, std::shared_ptr<Keys> keys,
        std::string header, std::string cacheKey);
    [[nodiscard]] QCoro::Task<std::optional<SealedImageBlob>> sealBlob(
        std::shared_ptr<ImageAssetStore> store, ImageSlotBundle bundle, std::shared_ptr<Keys> keys,
        std::string header, bool keep);
    [[nodiscard]] QCoro::Task<bool> putBlob(willow::WillowAddress address, base::Bytes writeCap,
                                            willow::WillowEntry entry, base::Bytes sealed);
    [[nodiscard]] QCoro::Task<sync::ReconcileResult> reconcile(
        willow::WillowAddress address, const std::vector<LocalImageBlob>& local, const Keys& keys);
    [[nodiscard]] QCoro::Task<bool> applyRemote(willow::WillowAddress address,
                                                const willow::WillowEntry& entry,
                                                ImageAssetStore& store, const Keys& keys);
    [[nodiscard]] int64_t nowMicros() const;

    Parts m_parts;
    std::unique_ptr<ImageBlobSealCache> m_ownSealCache;  // when the parts named none
};

// The container's seal cache, made on first use and kept while the container lives.
extern const state::Provider<std::shared_ptr<ImageBlobSealCache>> imageBlobSealCacheProvider;

// The blob sync of one pass on `session`, over the container's keystore, image stores, seal
// cache, native library and clock: what a pass driver holds as the pass's side sync for pictures.
// Throws WillowKeystoreException when no keystore is installed. Requires: the container outlives
// the result.
[[nodiscard]] std::unique_ptr<ImageBlobSync> imageBlobSyncFor(
    state::Container& container, std::shared_ptr<sync::wtp::WtpSession> session);

// The same, as the LAN mirror's picture hook takes it: one blob sync per exchange, on the
// exchange's session. Requires: the container outlives the result.
[[nodiscard]] std::function<
    std::shared_ptr<sync::PassSideSync>(std::shared_ptr<sync::wtp::WtpSession>)>
imageSideSyncFactory(state::Container& container);

}  // namespace tambrel::images

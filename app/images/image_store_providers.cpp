/*
 * Defines the providers that lead from a system address to its image store and on to records and
 * bytes. The address picks a store out of the registry, a revision counter follows that store's
 * signal, and the lookups by id watch both, so a new revision or another store makes them run
 * again. The active and the viewed chains run in parallel and differ in where their address comes
 * from. Warm-up only awaits a store's load, so that it has begun before a lookup needs it.
 */
#include "images/image_store_providers.h"

#include "core/async/task_helpers.h"
#include "core/log.h"

namespace tambrel::images {

namespace {

constexpr std::string_view kTag = "ImageAssetStore";

ImageStorePtr storeFor(state::Ref& ref, const std::optional<willow::WillowAddress>& address) {
    const auto registry = ref.watch(imageStoreRegistryProvider);
    if (!address) return registry->defaultStore();
    return registry->forKey(address->namespace_hex());
}

// Logs the failure instead of letting an unawaited task drop it.
QCoro::Task<void> warmAndLog(ImageStorePtr store) {
    // Catching everything here matters to both callers: one runs detached and the other promises
    // never to fail.
    try {
        auto warming = warmImageAssetStore(std::move(store));
        co_await std::move(warming);
    } catch (...) {
        log(LogLevel::Warning, kTag,
            "warm-up failed: " + describeException(std::current_exception()));
    }
}

}  // namespace

std::optional<willow::WillowAddress> buildImageAddress(state::Ref& ref) {
    // The registry below is read, not watched, so this version is what brings a rebuild when an
    // address changes.
    ref.watch(systems::registryAddressVersionProvider);
    const auto registry = ref.read(systems::systemRegistryProvider);
    if (const auto& active = registry->activeAddress()) return active;
    return registry->lastActiveAddress();
}

ImageStorePtr buildActiveImageStore(state::Ref& ref) {
    return storeFor(ref, ref.watch(imageAddressProvider));
}

ImageStorePtr buildViewImageStore(state::Ref& ref) {
    // With a view address set, imageAddressProvider is not watched, so a switch of the active
    // system does not rebuild this store.
    if (const auto viewed = ref.watch(systems::viewAddressProvider)) {
        return storeFor(ref, viewed->address);
    }
    return storeFor(ref, ref.watch(imageAddressProvider));
}

int64_t ImageStoreRevisionCounter::build(state::Ref& ref) {
    m_store =
        ref.watch(m_follows == Follows::Active ? activeImageStoreProvider : viewImageStoreProvider);
    // The context object is the store, so Qt ends this connection by itself only when the store is
    // destroyed. The lambda holds a bare `this`, which is why the connection must also be cut on
    // dispose.
    const QMetaObject::Connection connection = QObject::connect(
        m_store.get(), &ImageAssetStore::revisionChanged, m_store.get(), [this] { catchUp(); });
    ref.onDispose([connection] { QObject::disconnect(connection); });
    // Read after connecting, so a revision between the two steps cannot be missed.
    return m_store->revision();
}

// Needs m_store, which build() sets; it must not be called before that.
int64_t ImageStoreRevisionCounter::target() const { return m_store->revision(); }

// `ref` and `id` are taken by value because the coroutine still uses its parameters after
// suspending, when a caller's references could be gone.
QCoro::Task<std::optional<ImageAsset>> buildViewImageAsset(state::Ref ref, std::string id) {
    ref.watch(viewImageStoreRevisionProvider);
    const ImageStorePtr store = ref.watch(viewImageStoreProvider);
    auto loading = store->load();
    const std::vector<ImageAsset> assets = co_await std::move(loading);
    // Several records can share an id, as one picture may fill several slots; the first in the
    // store's load order wins.
    for (const ImageAsset& asset : assets) {
        if (asset.id == id) co_return asset;
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<std::string>> buildImageAssetBytes(state::Ref ref, std::string id) {
    ref.watch(imageStoreRevisionProvider);
    const ImageStorePtr store = ref.watch(activeImageStoreProvider);
    auto listing = store->listAssets();
    const std::vector<ImageAsset> assets = co_await std::move(listing);
    for (const ImageAsset& asset : assets) {
        // Only the first match is tried: if its file is missing the answer is none, even when a
        // later record has the same id.
        if (asset.id != id) continue;
        auto reading = store->readBytes(asset);
        co_return co_await std::move(reading);
    }
    co_return std::nullopt;
}

// Same steps as buildImageAssetBytes, but both the revision and the store must come from the view
// family; mixing them would follow one store's changes while reading another.
QCoro::Task<std::optional<std::string>> buildViewImageAssetBytes(state::Ref ref, std::string id) {
    ref.watch(viewImageStoreRevisionProvider);
    const ImageStorePtr store = ref.watch(viewImageStoreProvider);
    auto listing = store->listAssets();
    const std::vector<ImageAsset> assets = co_await std::move(listing);
    for (const ImageAsset& asset : assets) {
        if (asset.id != id) continue;
        auto reading = store->readBytes(asset);
        co_return co_await std::move(reading);
    }
    co_return std::nullopt;
}

// Lets a load error through to whoever awaits it, unlike the warm-up below, which logs it.
QCoro::Task<bool> buildImageStoreWarmed(state::Ref ref) {
    const ImageStorePtr store = ref.watch(activeImageStoreProvider);
    auto warming = warmImageAssetStore(store);
    co_await std::move(warming);
    co_return true;
}

bool buildImageStoreWarmup(state::Ref& ref) {
    startDetached(warmAndLog(ref.watch(activeImageStoreProvider)), "images", "image store warm-up");
    // Says only that loading was started; the store may not have loaded yet.
    return true;
}

QCoro::Task<void> warmImageAssetStore(ImageStorePtr store) {
    auto loading = store->load();
    co_await std::move(loading);
}

// Holding the registry by shared pointer keeps it alive until the load ends.
QCoro::Task<void> warmDefaultImageStoreAtStartup(std::shared_ptr<ImageAssetStoreRegistry> stores) {
    auto warming = warmAndLog(stores->defaultStore());
    co_await std::move(warming);
}

const state::Provider<std::shared_ptr<ImageAssetStoreRegistry>> imageStoreRegistryProvider{
    "imageStoreRegistryProvider",
    [](state::Ref&) { return std::make_shared<ImageAssetStoreRegistry>(); }};

const state::Provider<std::optional<willow::WillowAddress>> imageAddressProvider{
    "imageAddressProvider", buildImageAddress};

const state::Provider<ImageStorePtr> activeImageStoreProvider{"activeImageStoreProvider",
                                                              buildActiveImageStore};

// The declared dependency ties this store to the view address, so a container overriding that
// address gets its own store. Providers built on this one declare it in turn; one that left it out
// could be shared with the parent and show the wrong system.
const state::Provider<ImageStorePtr> viewImageStoreProvider{
    "viewImageStoreProvider",
    buildViewImageStore,
    {.dependencies = state::dependsOn({&systems::viewAddressProvider})}};

const state::NotifierProvider<ImageStoreRevisionCounter> imageStoreRevisionProvider{
    "imageStoreRevisionProvider", [] {
        return std::make_unique<ImageStoreRevisionCounter>(
            ImageStoreRevisionCounter::Follows::Active);
    }};

const state::NotifierProvider<ImageStoreRevisionCounter> viewImageStoreRevisionProvider{
    "viewImageStoreRevisionProvider",
    [] {
        return std::make_unique<ImageStoreRevisionCounter>(
            ImageStoreRevisionCounter::Follows::Viewed);
    },
    {.dependencies = state::dependsOn({&viewImageStoreProvider})}};

const state::AsyncProviderFamily<std::optional<ImageAsset>, std::string> viewImageAssetProvider{
    "",
    buildViewImageAsset,
    {.dependencies = state::dependsOn({&viewImageStoreProvider, &viewImageStoreRevisionProvider})}};

// Declares no dependencies, since it rests on the active store and not on the view address.
const state::AsyncProviderFamily<std::optional<std::string>, std::string> imageAssetBytesProvider{
    "imageAssetBytesProvider", buildImageAssetBytes};

const state::AsyncProviderFamily<std::optional<std::string>, std::string>
    viewImageAssetBytesProvider{"viewImageAssetBytesProvider",
                                buildViewImageAssetBytes,
                                {.dependencies = state::dependsOn(
                                     {&viewImageStoreProvider, &viewImageStoreRevisionProvider})}};

const state::AsyncProvider<bool> imageStoreWarmedProvider{"imageStoreWarmedProvider",
                                                          buildImageStoreWarmed};

const state::Provider<bool> imageStoreWarmupProvider{"imageStoreWarmupProvider",
                                                     buildImageStoreWarmup};

}  // namespace tambrel::images

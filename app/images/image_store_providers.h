#pragma once

// The providers through which screens reach the image asset stores: which system's store is
// current, its revision as a counter that wakes dependants, a picture's record and bytes by id,
// and waiting until the current store has loaded. A view subtree that overrides
// systems::viewAddressProvider gets the view family (viewImageStoreProvider and what depends on
// it) for that system while the rest of the app keeps the active one.
//
//   state::Container panel(root, {systems::viewAddressProvider.overrideWithValue(other)});
//   auto store = panel.read(viewImageStoreProvider);   // the other system's store

#include <qcoro/qcorotask.h>

#include <QtCore/QMetaObject>
#include <memory>
#include <optional>
#include <string>

#include "core/state/state_container.h"
#include "images/image_asset_store.h"
#include "systems/system_session.h"

namespace tambrel::images {

using ImageStorePtr = std::shared_ptr<ImageAssetStore>;

// The registry of the container's stores: start-up hands in the application's; without one the
// container makes its own over the platform's support folder. Tests override it with one over a
// temporary folder.
extern const state::Provider<std::shared_ptr<ImageAssetStoreRegistry>> imageStoreRegistryProvider;

// The registry's active system address; while none is active (a switch in progress), the last
// one that was; none when there never was one.
[[nodiscard]] std::optional<willow::WillowAddress> buildImageAddress(state::Ref& ref);
extern const state::Provider<std::optional<willow::WillowAddress>> imageAddressProvider;

// The store of the image address's namespace; the default store without an address.
[[nodiscard]] ImageStorePtr buildActiveImageStore(state::Ref& ref);
extern const state::Provider<ImageStorePtr> activeImageStoreProvider;

// As activeImageStoreProvider, for the address a view subtree shows when it sets one.
[[nodiscard]] ImageStorePtr buildViewImageStore(state::Ref& ref);
extern const state::Provider<ImageStorePtr> viewImageStoreProvider;

// The revision of the active (or the viewed) store: its current value, then every new one. It
// follows the store's revisionChanged signal from its build on and stops when rebuilt (another
// store became current) or disposed.
class ImageStoreRevisionCounter : public state::FollowingCounter {
public:
    enum class Follows { Active, Viewed };
    explicit ImageStoreRevisionCounter(Follows follows) : m_follows(follows) {}

protected:
    int64_t build(state::Ref& ref) override;
    [[nodiscard]] int64_t target() const override;

private:
    Follows m_follows;
    ImageStorePtr m_store;
};

extern const state::NotifierProvider<ImageStoreRevisionCounter> imageStoreRevisionProvider;
extern const state::NotifierProvider<ImageStoreRevisionCounter> viewImageStoreRevisionProvider;

// The first record with that id in the viewed store, or none. Rebuilt on every revision; fails
// with the store's load error. Carries no diagnostic name of its own.
[[nodiscard]] QCoro::Task<std::optional<ImageAsset>> buildViewImageAsset(state::Ref ref,
                                                                         std::string id);
extern const state::AsyncProviderFamily<std::optional<ImageAsset>, std::string>
    viewImageAssetProvider;

// The bytes of the newest record of the active store with that id; none when no record has the
// id or its file is missing. Rebuilt on every revision; fails with the store's load error.
[[nodiscard]] QCoro::Task<std::optional<std::string>> buildImageAssetBytes(state::Ref ref,
                                                                           std::string id);
extern const state::AsyncProviderFamily<std::optional<std::string>, std::string>
    imageAssetBytesProvider;

// As imageAssetBytesProvider, for the viewed store: follows its revision.
[[nodiscard]] QCoro::Task<std::optional<std::string>> buildViewImageAssetBytes(state::Ref ref,
                                                                               std::string id);
extern const state::AsyncProviderFamily<std::optional<std::string>, std::string>
    viewImageAssetBytesProvider;

// Completes (true) when the current store has loaded; fails with the load's error. A store stays
// loaded, so switching back to one loaded before completes at once.
[[nodiscard]] QCoro::Task<bool> buildImageStoreWarmed(state::Ref ref);
extern const state::AsyncProvider<bool> imageStoreWarmedProvider;

// Starts loading the active store without waiting, at its first read and again whenever the
// active store changes; a failed load is logged (screens see it through the providers above).
[[nodiscard]] bool buildImageStoreWarmup(state::Ref& ref);
extern const state::Provider<bool> imageStoreWarmupProvider;

// Awaits the store's load and gives nothing back.
QCoro::Task<void> warmImageAssetStore(ImageStorePtr store);

// The start-up step before the state container exists: the default store of the registry start-up
// will hand to the container starts loading. Never fails; a failed load is logged.
QCoro::Task<void> warmDefaultImageStoreAtStartup(std::shared_ptr<ImageAssetStoreRegistry> stores);

}  // namespace tambrel::images

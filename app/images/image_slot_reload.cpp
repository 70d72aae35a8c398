/*
 * Loads the pictures of one slot and keeps only what the newest load brings. Each reload takes a
 * generation number, asks for the current store, follows its change signal and awaits the listing;
 * it writes its result only if the slot still exists and the number is still the latest. Slot
 * changes and store signals start the same reload, detached.
 */
#include "images/image_slot_reload.h"

#include <QtCore/QPointer>
#include <algorithm>

#include "core/async/task_helpers.h"
#include "core/state/state_container.h"
#include "images/image_store_providers.h"

namespace tambrel::images {

namespace {

QCoro::Task<std::vector<ImageAsset>> listFromStore(std::shared_ptr<ImageAssetStore> store,
                                                   std::string ownerId, ImageRole role) {
    auto listing = store->listAssets(std::move(ownerId), role);
    co_return co_await std::move(listing);
}

}  // namespace

ImageSlotState::ImageSlotState(StoreSource stores, std::string ownerId, ImageRole role,
                               QObject* parent, Lister lister)
    : QObject(parent),
      m_stores(std::move(stores)),
      m_lister(lister ? std::move(lister) : Lister(listFromStore)),
      m_ownerId(std::move(ownerId)),
      m_role(role) {}

ImageSlotState::StoreSource ImageSlotState::viewStoreOf(state::Container& container) {
    return [&container] { return container.read(viewImageStoreProvider); };
}

void ImageSlotState::setSlot(std::string ownerId, ImageRole role) {
    if (ownerId == m_ownerId && role == m_role) return;
    m_ownerId = std::move(ownerId);
    m_role = role;
    startReload();
}

// Detached: a failure is logged, never thrown out of a signal.
void ImageSlotState::startReload() { startDetached(reload(), "ImageSlot", "reload"); }

// Comparing pointers keeps repeated reloads from connecting twice to one store. A null store still
// drops the old connection.
void ImageSlotState::watch(const std::shared_ptr<ImageAssetStore>& store) {
    if (store.get() == m_watched.data()) return;
    QObject::disconnect(m_watch);
    m_watched = store.get();
    if (store) {
        m_watch = connect(store.get(), &ImageAssetStore::revisionChanged, this,
                          [this](qint64) { startReload(); });
    }
}

QCoro::Task<void> ImageSlotState::reload() {
    // Taken before the first suspension, so reloads are numbered in the order they were started.
    const int64_t mine = ++m_generation;
    std::shared_ptr<ImageAssetStore> store = m_stores();
    watch(store);
    if (!store) co_return;
    // The slot may be destroyed during the await; members may be touched afterwards only once
    // `self` has been tested.
    QPointer<ImageSlotState> self(this);
    std::vector<ImageAsset> assets;
    try {
        auto listing = m_lister(store, m_ownerId, m_role);
        assets = co_await std::move(listing);
    } catch (...) {
        // An overtaken load leaves the flag alone, and repeated failures signal once; the
        // exception reaches the caller either way.
        if (self && m_generation == mine && !m_loadFailed) {
            m_loadFailed = true;
            emit summaryChanged();
        }
        throw;
    }
    // Gone, or a later load started meanwhile: that one speaks for the slot.
    if (!self || m_generation != mine) co_return;
    m_loadFailed = false;
    ImageSlotSummary next;
    auto primary =
        std::find_if(assets.begin(), assets.end(), [](const ImageAsset& a) { return a.isPrimary; });
    if (primary != assets.end()) next.primary = *primary;
    next.count = static_cast<int64_t>(assets.size());
    // Summary and pictures are both replaced before the signal, so a listener sees them from the
    // same load.
    m_summary = std::move(next);
    m_assets = std::move(assets);
    emit summaryChanged();
}

}  // namespace tambrel::images

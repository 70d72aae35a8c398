#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QMetaObject>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "images/image_asset.h"
#include "images/image_asset_store.h"

namespace tambrel::state {
class Container;
}

namespace tambrel::images {

// What an image slot shows of one owner's pictures in one role.
struct ImageSlotSummary {
    std::optional<ImageAsset> primary;
    int64_t count = 0;

    friend bool operator==(const ImageSlotSummary&, const ImageSlotSummary&) = default;
};

// The state behind one image slot of a gallery: which owner and role it shows and the summary
// it last loaded. Reloads overlap freely (each awaits the store); a load generation makes sure
// only the newest one may write the summary, whatever order they complete in, and none writes
// once the slot is gone.
//
// Reloads at start (reload()), when the owner or role changes, when the store it read last
// tells of a change, and when its holder asks after the slot's own edits.
//
// UI thread only. A parented QObject owned by the widget that shows the slot.
class ImageSlotState : public QObject {
    Q_OBJECT
public:
    using StoreSource = std::function<std::shared_ptr<ImageAssetStore>()>;
    using Lister = std::function<QCoro::Task<std::vector<ImageAsset>>(
        std::shared_ptr<ImageAssetStore> store, std::string ownerId, ImageRole role)>;

    // Requires: `stores` gives the viewed system's store at each call. `lister` (tests) replaces
    // the store's own listing.
    ImageSlotState(StoreSource stores, std::string ownerId, ImageRole role,
                   QObject* parent = nullptr, Lister lister = {});

    // The viewed system's store of a container (viewImageStoreProvider). Requires: the
    // container outlives every call.
    [[nodiscard]] static StoreSource viewStoreOf(state::Container& container);

    [[nodiscard]] const std::string& ownerId() const { return m_ownerId; }
    [[nodiscard]] ImageRole role() const { return m_role; }
    // None before the first load completes.
    [[nodiscard]] const std::optional<ImageSlotSummary>& summary() const { return m_summary; }
    // The slot's pictures as the load that wrote the summary listed them (newest first).
    [[nodiscard]] const std::vector<ImageAsset>& assets() const { return m_assets; }
    [[nodiscard]] int64_t generation() const { return m_generation; }
    // Whether the newest load failed (its summary stays as it was); the next load clears it.
    [[nodiscard]] bool loadFailed() const { return m_loadFailed; }

    // Shows another slot; the same owner and role change nothing.
    void setSlot(std::string ownerId, ImageRole role);
    // Loads the slot's pictures and replaces the summary when this load is still the newest.
    // A failed listing marks the load failed and is thrown on.
    QCoro::Task<void> reload();

signals:
    // The summary, or whether the newest load failed, changed.
    void summaryChanged();

private:
    void watch(const std::shared_ptr<ImageAssetStore>& store);
    void startReload();

    StoreSource m_stores;
    Lister m_lister;
    std::string m_ownerId;
    ImageRole m_role;
    std::optional<ImageSlotSummary> m_summary;
    std::vector<ImageAsset> m_assets;
    int64_t m_generation = 0;
    bool m_loadFailed = false;
    // Null once the store is gone, so a new store that takes its memory is watched as new.
    QPointer<ImageAssetStore> m_watched;
    QMetaObject::Connection m_watch;
};

}  // namespace tambrel::images

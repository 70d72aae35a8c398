#pragma once

#include <QtWidgets/QDialog>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "images/image_asset.h"

class QLabel;
class QScrollArea;
class QStackedWidget;

namespace tambrel::state {
class Container;
}

namespace tambrel::images {
class ImageSlotState;
}

namespace tambrel::images::ui {

class PictureTile;

// The screen texts of a role's gallery.
[[nodiscard]] QString galleryTitle(ImageRole role);
// The width-to-height ratio of a role's cells: 1 avatar, 9:16 card, 16:9 banner, 1 otherwise.
[[nodiscard]] double roleCellAspect(ImageRole role);

// The gallery of one picture slot (an owner's pictures in one role) in a bottom sheet 80 % of
// the window high: a grid of PictureTile, newest first, one column for banners and three for
// the other roles. A tap makes a picture the slot's primary picture; a long press offers
// "Set as primary", "Retry upload", "Dismiss upload" and "Delete image". It reloads after each
// of its actions; a load that a later one overtook is dropped. A listing that fails says so in
// place of the grid, with a button that lists again, rather than spinning on.
//
// Works on the container's viewed image store. Requires: the container outlives the sheet.
// Deletes itself when closed. UI thread only.
class RoleGallery : public QDialog {
    Q_OBJECT
public:
    RoleGallery(state::Container& container, std::string ownerId, ImageRole role, QWidget* parent);
    ~RoleGallery() override;

    [[nodiscard]] bool isLoading() const;
    [[nodiscard]] std::vector<PictureTile*> tiles() const { return m_tiles; }
    [[nodiscard]] QLabel* emptyText() const { return m_empty; }
    // Shown instead of the grid while the newest listing failed, with its "Try again" button.
    [[nodiscard]] QWidget* failedView() const { return m_failed; }
    [[nodiscard]] int columns() const { return m_role == ImageRole::Banner ? 1 : 3; }
    [[nodiscard]] bool isBusy(const std::string& id) const { return m_busy.count(id) > 0; }
    [[nodiscard]] ImageSlotState* slotState() const { return m_slot; }

    // The long-press sheet of a tile, as its long press opens it.
    void openActions(const ImageAsset& asset);

signals:
    // A load was applied.
    void reloaded();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void render();
    void layoutTiles();
    void reload();
    void setPrimary(const ImageAsset& asset);
    void retryUpload(const ImageAsset& asset);
    void dismissUpload(const ImageAsset& asset);
    void deleteImage(const ImageAsset& asset);

    state::Container& m_container;
    ImageRole m_role;
    ImageSlotState* m_slot;
    std::set<std::string> m_busy;
    std::vector<PictureTile*> m_tiles;
    QStackedWidget* m_stack;
    QWidget* m_loading;
    QLabel* m_empty;
    QWidget* m_failed;
    QScrollArea* m_scroller;
    QWidget* m_grid;
    bool m_started = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Opens the gallery of the slot over `context`'s window.
RoleGallery* openRoleGallery(QWidget* context, state::Container& container, std::string ownerId,
                             ImageRole role);

}  // namespace tambrel::images::ui

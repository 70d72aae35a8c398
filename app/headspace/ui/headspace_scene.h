#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QPointer>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "graph/member.h"
#include "headspace/headspace_layout.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QHBoxLayout;
class QVBoxLayout;

namespace tambrel::state {
class Container;
}
namespace tambrel::ui {
class ProviderBinding;
}

namespace tambrel::headspace::ui {

class HeadspaceCanvas;
class HeadspaceCardOverlay;

// What the portable document inspector shows: a layout read from a document and the members
// made from its records. A scene given one never offers editing.
struct HeadspacePreview {
    HeadspaceLayout layout;
    std::vector<graph::Member> members;
};

// The headspace map of the viewed system: the zones as a row of chips, the chosen zone's layers
// as a second row, and the chosen zone as a canvas (or, switched, an accessible list) showing
// its layers up to the chosen one. When the system can be written it offers the zone, layer and
// tile editors and an arrange mode in which tiles are dragged on the grid; every edit collects
// in one pending layout, which "Save" writes to the system node as one undoable step ("Edit
// headspace"). A stored layout the normaliser does not read is shown read-only, with a notice,
// and never written over.
//
// Requires: the container outlives the scene. UI thread only.
class HeadspaceScene : public QWidget {
    Q_OBJECT
public:
    explicit HeadspaceScene(state::Container& container,
                            std::optional<HeadspacePreview> preview = std::nullopt,
                            QWidget* parent = nullptr);
    ~HeadspaceScene() override;

    // True when there was nothing to save or the pending layout was saved; false when saving
    // was refused or failed (the pending layout stays, and the reason is on screen).
    QCoro::Task<bool> saveArrangement();
    // The editors' and the drag's hand-over: kept as the pending layout only while the system
    // can be written.
    void setPendingLayout(HeadspaceLayout layout);
    void discardPending();

    // What the screen shows now: the fixed layout, else the pending one, else the stored one.
    [[nodiscard]] HeadspaceLayout layout() const;
    [[nodiscard]] bool hasPending() const { return m_pending.has_value(); }
    [[nodiscard]] bool canEdit() const;
    [[nodiscard]] bool arranging() const { return m_arranging; }
    [[nodiscard]] std::optional<std::string> currentZoneId() const;
    [[nodiscard]] std::optional<std::string> currentLayerId() const;
    [[nodiscard]] HeadspaceCanvas* canvas() const { return m_canvas; }
    // Reads a layer's picture file into pixels; runs on a pool thread, never the window's, so it
    // must own everything it reads. A null image means the file would not load.
    using PictureReader = std::function<QImage(const QString& path)>;
    void setPictureReader(PictureReader reader);

    // The handlers behind the menus (public so the list view and tests reach the same code).
    QCoro::Task<void> addZone();
    QCoro::Task<void> zoneAction(std::string action);
    QCoro::Task<void> editLayer(std::optional<std::string> layerId);
    QCoro::Task<void> layerAction(std::string action);
    QCoro::Task<void> placeTile(std::string kind);
    QCoro::Task<void> tileAction(std::string layerId, std::string tileId, std::string action);
    void openTile(const std::string& layerId, const std::string& tileId);
    // The tile card on show (null when none is).
    [[nodiscard]] HeadspaceCardOverlay* card() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void rebuildAppBar();
    void rebuildZoneBar(const Json* zone);
    void rebuildLayerBar(const Json* zone, const Json* layer);
    void rebuildScene(const Json* zone, const Json* layer);
    void rebuildList(const std::vector<const Json*>& visible);
    void loadPictures(const std::vector<const Json*>& visible);
    QCoro::Task<void> loadPicture(std::string layerId, std::string url, uint64_t request);
    // Whether `request` is still the newest picture asked for the layer.
    [[nodiscard]] bool isLatestPicture(const std::string& layerId, uint64_t request) const;
    void dropTile(const QString& layerId, const QString& tileId, QPointF position);
    void showTileMenu(const std::string& layerId, const std::string& tileId, QPoint globalPos);
    void showCard(const Json& tile);
    void runAction(QCoro::Task<void> task);
    [[nodiscard]] std::map<std::string, graph::Member> membersById() const;
    [[nodiscard]] const Json* currentZone(const Json& document) const;
    [[nodiscard]] const Json* currentLayer(const Json* zone) const;

    state::Container& m_container;
    std::optional<HeadspacePreview> m_preview;
    ::tambrel::ui::ProviderBinding* m_binding = nullptr;
    // Read from const accessors: remembering the last parse changes nothing they answer.
    mutable HeadspaceLayoutCache m_cache;
    std::optional<HeadspaceLayout> m_pending;
    std::optional<std::string> m_zoneId;
    std::optional<std::string> m_layerId;
    bool m_listView = false;
    bool m_arranging = false;
    bool m_saving = false;
    bool m_immersive = false;
    // Which picture each layer shows, by the URL and store revision it was loaded for.
    std::map<std::string, std::string> m_pictureKeys;
    // The newest picture request of each layer: a slower older one finishing later is dropped.
    std::map<std::string, uint64_t> m_pictureRequests;
    PictureReader m_readPicture;

    QHBoxLayout* m_actions = nullptr;
    QLabel* m_readOnlyNotice = nullptr;
    QWidget* m_zoneRow = nullptr;
    QProgressBar* m_progress = nullptr;
    QStackedWidget* m_stack = nullptr;
    QLabel* m_empty = nullptr;
    HeadspaceCanvas* m_canvas = nullptr;
    QWidget* m_list = nullptr;
    QWidget* m_layerBar = nullptr;
    QWidget* m_layerRow = nullptr;
    QPointer<HeadspaceCardOverlay> m_card;
};

// The page of the headspace route: the scene of the viewed system under the unsaved-edits
// guard, made when the page is first shown (it reads the window's container then).
class HeadspacePage : public QWidget {
    Q_OBJECT
public:
    explicit HeadspacePage(std::optional<HeadspacePreview> preview = std::nullopt,
                           QWidget* parent = nullptr);
    [[nodiscard]] HeadspaceScene* scene() const { return m_scene; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::optional<HeadspacePreview> m_preview;
    QPointer<HeadspaceScene> m_scene;
};

}  // namespace tambrel::headspace::ui

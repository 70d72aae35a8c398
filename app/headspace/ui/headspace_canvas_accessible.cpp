/*
 * Gives assistive technology a tree of nodes for a canvas that paints its tiles rather than
 * building widgets for them. The factory makes one node per canvas, and that node numbers the
 * tiles of the current layers first and the real child widgets after them. Tile nodes are made on
 * demand and registered with Qt by id; each keeps just its two ids and a guarded pointer to the
 * canvas, so it outlasts a change of layout and reports itself invalid once its tile is gone. A
 * press leaves through the canvas's own tileOpened signal.
 */
#include "headspace/ui/headspace_canvas_accessible.h"

#include <QtCore/QPointer>
#include <QtGui/QAccessible>
#include <QtWidgets/QAccessibleWidget>
#include <map>
#include <string>
#include <utility>

#include "core/text.h"
#include "headspace/ui/headspace_canvas.h"

namespace tambrel::headspace::ui {

namespace {

// The pointer reaches into the canvas's own layer list, so it holds only until the layers are next
// replaced; callers use it within one call and keep the ids instead. Null when the layer or the
// tile is gone.
const CanvasTile* findTile(const HeadspaceCanvas& canvas, const std::string& layerId,
                           const std::string& tileId) {
    for (const CanvasLayer& layer : canvas.layers()) {
        if (layer.id != layerId) continue;
        for (const CanvasTile& tile : layer.tiles) {
            if (tile.id == tileId) return &tile;
        }
    }
    return nullptr;
}

// One painted tile. Tiles come and go with every new layout, so the tile is looked up again on
// every question by its layer and id.
class CanvasTileAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    CanvasTileAccessible(HeadspaceCanvas* canvas, std::string layerId, std::string tileId)
        : m_canvas(canvas), m_layerId(std::move(layerId)), m_tileId(std::move(tileId)) {}

    // The cast matters: with two base classes the action part sits at its own address inside the
    // object, and a plain this turned into void* would be read as the wrong type.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ActionInterface) {
            return static_cast<QAccessibleActionInterface*>(this);
        }
        return nullptr;
    }

    [[nodiscard]] bool isValid() const override { return tile() != nullptr; }
    // With no QObject behind a tile, Qt cannot find or drop this node by object, which is why the
    // canvas's node registers and deletes it by id.
    [[nodiscard]] QObject* object() const override { return nullptr; }
    [[nodiscard]] QAccessibleInterface* parent() const override {
        return m_canvas ? QAccessible::queryAccessibleInterface(m_canvas.data()) : nullptr;
    }
    [[nodiscard]] QAccessibleInterface* child(int) const override { return nullptr; }
    [[nodiscard]] QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    [[nodiscard]] int childCount() const override { return 0; }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    [[nodiscard]] QString text(QAccessible::Text t) const override {
        const CanvasTile* shown = tile();
        if (!shown || t != QAccessible::Name) return {};
        return shown->label;
    }
    void setText(QAccessible::Text, const QString&) override {}

    [[nodiscard]] QRect rect() const override {
        if (!tile()) return {};
        const auto canvasRect = m_canvas->shownRect(m_tileId);
        if (!canvasRect) return {};
        // Canvas units become widget pixels, then screen pixels: at scale 0.5 and offset (10, 20)
        // a 160 × 220 tile at (100, 200) lands at (60, 120), 80 × 110, before the widget's screen
        // position is added.
        const QRect r = m_canvas->toViewport(*canvasRect).toAlignedRect();
        return QRect(m_canvas->mapToGlobal(r.topLeft()), r.size());
    }
    [[nodiscard]] QAccessible::Role role() const override { return QAccessible::Button; }
    [[nodiscard]] QAccessible::State state() const override {
        QAccessible::State s;
        if (!tile()) {
            s.invalid = true;
            return s;
        }
        const auto canvasRect = m_canvas->shownRect(m_tileId);
        // A tile that shows even in part counts as on screen; one panned out of view keeps its
        // node and its action.
        if (!canvasRect ||
            !m_canvas->rect().intersects(m_canvas->toViewport(*canvasRect).toAlignedRect())) {
            s.offscreen = true;
        }
        return s;
    }

    [[nodiscard]] QStringList actionNames() const override {
        return tile() ? QStringList{pressAction()} : QStringList{};
    }
    void doAction(const QString& name) override {
        // The tile check also covers a destroyed canvas, so the pointer is good for the emit
        // below.
        if (name != pressAction() || !tile()) return;
        emit m_canvas->tileOpened(toQString(m_layerId), toQString(m_tileId));
    }
    [[nodiscard]] QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    [[nodiscard]] const CanvasTile* tile() const {
        return m_canvas ? findTile(*m_canvas, m_layerId, m_tileId) : nullptr;
    }

    QPointer<HeadspaceCanvas> m_canvas;
    std::string m_layerId;
    std::string m_tileId;
};

// The canvas: its tiles, bottom layer first, then its own child widgets. A tile's node is made
// when first asked for and kept, one per layer and tile, until the canvas's node goes.
class HeadspaceCanvasAccessible : public QAccessibleWidget {
public:
    explicit HeadspaceCanvasAccessible(HeadspaceCanvas* canvas)
        : QAccessibleWidget(canvas, QAccessible::Canvas), m_canvas(canvas) {}
    ~HeadspaceCanvasAccessible() override {
        for (const auto& [key, id] : m_tiles) QAccessible::deleteAccessibleInterface(id);
    }

    [[nodiscard]] int childCount() const override {
        return tileCount() + QAccessibleWidget::childCount();
    }
    [[nodiscard]] QAccessibleInterface* child(int index) const override {
        if (index < 0) return nullptr;
        int at = 0;
        for (const CanvasLayer& layer : m_canvas->layers()) {
            for (const CanvasTile& tile : layer.tiles) {
                if (at++ == index) return tileNode(layer.id, tile.id);
            }
        }
        // With 3 tiles and 1 button, index 3 gets here and asks the base for its child 0; an index
        // past the end is left to the base to refuse.
        return QAccessibleWidget::child(index - tileCount());
    }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child) return -1;
        int at = 0;
        for (const CanvasLayer& layer : m_canvas->layers()) {
            for (const CanvasTile& tile : layer.tiles) {
                // Looks the node up without making one: a node that was never made cannot be the
                // one asked about.
                const auto it = m_tiles.find({layer.id, tile.id});
                if (it != m_tiles.end() && QAccessible::accessibleInterface(it->second) == child) {
                    return at;
                }
                ++at;
            }
        }
        const int widget = QAccessibleWidget::indexOfChild(child);
        // Not found must stay -1: shifted by 3 tiles it would name tile 2.
        return widget < 0 ? -1 : widget + tileCount();
    }
    [[nodiscard]] QAccessibleInterface* childAt(int x, int y) const override {
        if (QAccessibleInterface* own = QAccessibleWidget::childAt(x, y)) return own;
        // The topmost tile under the point: later layers and later tiles are drawn over earlier.
        const QPoint at = m_canvas->mapFromGlobal(QPoint(x, y));
        QAccessibleInterface* found = nullptr;
        for (const CanvasLayer& layer : m_canvas->layers()) {
            for (const CanvasTile& tile : layer.tiles) {
                const auto shown = m_canvas->shownRect(tile.id);
                if (shown && m_canvas->toViewport(*shown).contains(at)) {
                    found = tileNode(layer.id, tile.id);
                }
            }
        }
        return found;
    }

private:
    [[nodiscard]] int tileCount() const {
        int n = 0;
        for (const CanvasLayer& layer : m_canvas->layers())
            n += static_cast<int>(layer.tiles.size());
        return n;
    }
    [[nodiscard]] QAccessibleInterface* tileNode(const std::string& layerId,
                                                 const std::string& tileId) const {
        auto it = m_tiles.find({layerId, tileId});
        if (it == m_tiles.end()) {
            const QAccessible::Id id = QAccessible::registerAccessibleInterface(
                new CanvasTileAccessible(m_canvas, layerId, tileId));
            it = m_tiles.emplace(std::pair{layerId, tileId}, id).first;
        }
        return QAccessible::accessibleInterface(it->second);
    }

    HeadspaceCanvas* m_canvas;
    // Mutable because Qt's questions are const while answering them makes nodes.
    mutable std::map<std::pair<std::string, std::string>, QAccessible::Id> m_tiles;
};

QAccessibleInterface* headspaceCanvasFactory(const QString& className, QObject* object) {
    // Qt tries the object's class name and then its base classes', so this must match the full
    // name of the class; null lets other factories answer.
    if (object && className == QLatin1String("tambrel::headspace::ui::HeadspaceCanvas")) {
        return new HeadspaceCanvasAccessible(static_cast<HeadspaceCanvas*>(object));
    }
    return nullptr;
}

}  // namespace

// Belongs before the first request for the canvas's node: Qt caches the node it hands out, and a
// plain widget node made earlier would stay.
void ensureHeadspaceCanvasAccessibility() {
    // The platform keeps each factory once however often it is installed.
    QAccessible::installFactory(headspaceCanvasFactory);
}

}  // namespace tambrel::headspace::ui

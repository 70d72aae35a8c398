#pragma once

#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtGui/QFont>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtGui/QStaticText>
#include <QtWidgets/QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "graph/member.h"

class QToolButton;
class QVariantAnimation;

namespace tambrel::images {
class RemoteImageCache;
class ImageAssetStore;
}  // namespace tambrel::images
namespace tambrel::images::ui {
class MemberAvatar;
}

namespace tambrel::headspace::ui {

// One tile as the canvas draws it.
struct CanvasTile {
    std::string id;
    std::string layerId;
    QRectF rect;  // in canvas units, as stored
    QString label;
    std::string kind;
    std::optional<graph::Member> member;  // the linked member, when it resolves
    bool draggable = false;
};

// One visible layer, bottom first: its background and its tiles.
struct CanvasLayer {
    std::string id;
    std::string background;  // an https URL or empty
    bool tiled = false;
    std::vector<CanvasTile> tiles;
};

// Where a layer's background picture comes from and how far it got.
struct LayerPicture {
    QImage image;
    bool failed = false;  // the picture would not load
    bool stored = false;  // it is the layer's picture on this device rather than its URL's
};

// The canvas of a headspace zone: a 1600 × 1200 box under a camera (scale 0.15 .. 1.8, the box
// kept within 120 units of the viewport), filled with the surface colour, then each visible
// layer's background and tiles, bottom first. A drag on the background pans, the wheel with
// Control zooms about the pointer and without it pans. A draggable tile moves by its bar (the
// top 28 units): the pointer's movement in canvas units is added to its place and the drop is
// handed out; a press on the bar's menu mark asks for the tile's actions; a click on the face
// opens the tile. "Fit zone" (a small button in the corner) scales the box to the width.
//
// UI thread only.
class HeadspaceCanvas : public QWidget {
    Q_OBJECT
public:
    static constexpr double kMinScale = 0.15;
    static constexpr double kMaxScale = 1.8;
    static constexpr double kBoundaryMargin = 120;
    static constexpr double kBarHeight = 28;

    explicit HeadspaceCanvas(QWidget* parent = nullptr);

    void setLayers(std::vector<CanvasLayer> layers, bool editing);
    void setPicture(const std::string& layerId, LayerPicture picture);
    [[nodiscard]] const std::vector<CanvasLayer>& layers() const { return m_layers; }

    // Viewport = canvas × scale + offset.
    [[nodiscard]] double scale() const { return m_scale; }
    [[nodiscard]] QPointF offset() const { return m_offset; }
    void setCamera(double scale, QPointF offset);
    void fitZone();
    [[nodiscard]] QPointF toViewport(QPointF canvasPoint) const;
    [[nodiscard]] QRectF toViewport(const QRectF& canvasRect) const;

    [[nodiscard]] const std::optional<std::string>& draggedTile() const { return m_draggedId; }
    [[nodiscard]] const std::optional<QPointF>& dragPosition() const { return m_dragPosition; }
    [[nodiscard]] QToolButton* fitButton() const { return m_fit; }
    // Where a tile is drawn now (its drag position while dragged, on its way while it moves to
    // a new place), in canvas units.
    [[nodiscard]] std::optional<QRectF> shownRect(const std::string& tileId) const;
    // The picture of a linked member's tiles (drawn by the canvas, never shown itself).
    [[nodiscard]] images::ui::MemberAvatar* avatarOf(const std::string& memberId) const;
    // A tile moved by new layers travels from where it was drawn over this long.
    static constexpr int kMoveMs = 280;
    static constexpr double kMemberPictureSide = 80;

signals:
    void tileOpened(const QString& layerId, const QString& tileId);
    void tileDropped(const QString& layerId, const QString& tileId, QPointF position);
    void tileMenuRequested(const QString& layerId, const QString& tileId, QPoint globalPos);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    // Escape during a drag cancels it: the tile goes back and nothing is dropped. The window's
    // own use of Escape (going back) waits until no drag is under way.
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    enum class Hit { None, Bar, Menu, Face };
    struct Found {
        const CanvasTile* tile = nullptr;
        Hit part = Hit::None;
    };
    [[nodiscard]] Found hitAt(QPointF viewportPoint) const;
    [[nodiscard]] QRectF menuMark(const QRectF& shown) const;
    void clampCamera();
    void paintTile(QPainter& painter, const CanvasTile& tile) const;
    void paintScene(QPainter& painter, const std::string& skipped) const;
    void prepareFonts() const;
    // Antialiased shapes drawn once per size and colour and then only copied: 400 tiles' worth
    // of rounded cards and circles would otherwise take most of a frame.
    [[nodiscard]] const QPixmap& shape(const std::string& key, QSize size,
                                       const std::function<void(QPainter&)>& draw) const;
    [[nodiscard]] const QPixmap& kindIcon(const std::string& kind, int side,
                                          const QColor& ink) const;
    void paintBackground(QPainter& painter, const CanvasLayer& layer, const QRectF& box) const;

    // While a tile is dragged everything else stands still: it is drawn once into this picture
    // and each frame adds the dragged tile on top.
    struct StillKey {
        std::string dragged;
        double scale = 0;
        QPointF offset;
        QSize size;
        uint64_t generation = 0;
        bool operator==(const StillKey&) const = default;
    };
    mutable QPixmap m_still;
    mutable std::optional<StillKey> m_stillKey;
    uint64_t m_generation = 0;
    mutable std::map<std::string, QPixmap> m_icons;
    mutable std::map<std::string, QPixmap> m_shapes;
    // Each tile's label laid out for the current scale: elided to three lines once, then only
    // drawn.
    struct Label {
        QString text;
        int pixels = 0;
        double width = 0;
        QStaticText laidOut;
    };
    mutable std::map<std::string, Label> m_labels;
    mutable QFont m_labelFont;
    mutable QString m_fontFamily;

    void syncAvatars();
    [[nodiscard]] bool dragging() const {
        return m_pressed && m_pressed->part == Hit::Bar && m_dragPosition.has_value();
    }
    void startMoves(const std::map<std::string, QPointF>& drawnBefore);
    [[nodiscard]] const QPixmap& avatarPicture(const graph::Member& member, int side) const;

    // One hidden avatar per linked member, drawn into the tiles; its pictures by member id.
    std::map<std::string, images::ui::MemberAvatar*> m_avatars;
    mutable std::map<std::string, QPixmap> m_avatarPictures;
    // Tiles on their way to a new place: where each started, and how far they got.
    std::map<std::string, QPointF> m_moveFrom;
    QVariantAnimation* m_moving = nullptr;
    double m_moveProgress = 1.0;

    std::vector<CanvasLayer> m_layers;
    std::map<std::string, LayerPicture> m_pictures;
    bool m_editing = false;
    double m_scale = 1.0;
    QPointF m_offset{0, 0};
    QToolButton* m_fit;

    // The press under way: on a tile's bar (a drag), on its face (a click) or on the background
    // (a pan).
    std::optional<QPointF> m_pressAt;
    std::optional<Found> m_pressed;
    std::optional<std::string> m_draggedId;
    std::string m_draggedLayer;
    std::optional<QPointF> m_dragPosition;
    bool m_moved = false;
};

}  // namespace tambrel::headspace::ui

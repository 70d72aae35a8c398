#pragma once

#include <QtCore/QPointer>
#include <QtCore/QRectF>
#include <QtGui/QColor>
#include <QtGui/QIcon>
#include <QtGui/QPixmap>
#include <QtWidgets/QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "table/scene_camera.h"
#include "table/source_preview.h"
#include "table/table_layout_mode.h"

namespace tambrel::table::ui {

// What the workspace gives the canvas for one container of its arrangement. The canvas lays the
// entries out itself (they stand in arrangement order, each as large as the viewport).
struct TableCanvasEntry {
    std::string id;
    QString title;
    // The source's count text ("12 cards"); may be empty.
    QString subtitle;
    QColor colour;
    QIcon icon;
    bool parked = false;
    // The source's sketch: the lines the preview card shows; none: a large faint icon instead.
    std::vector<QString> previewItems;
    // The miniature of the view the card draws instead of the lines: none: the lines (or the
    // icon). Laid out for the card's own shape when it is painted.
    std::optional<PreviewSketch> sketch;
    // Builds the live content once; the frame keeps it (and its state) for as long as it lives.
    std::function<QWidget*()> buildContent;
    // Opens the container (marks it open, saves, focuses it).
    std::function<void()> open;
    // Another container was dropped onto this one: it moves into this one's slot.
    std::function<void(const std::string& draggedId)> drop;
};

// One container on the canvas: a preview card when zoomed out (and for a parked container at any
// zoom), its live content when zoomed in.
//
// Live content. Content widgets stay ordinary child widgets, never scaled proxies: they are
// shown live only while the camera draws them at their own size (scale within 4 % of 1, the band
// a settle leaves; the widget is then laid out at its on-screen size), and drawn as a scaled
// snapshot at other full-detail scales. Graphics-view proxies would scale live widgets, but they
// break keyboard focus chains, accessibility, popups, input methods and the drag and drop the
// cards use, and they repaint every widget on every camera frame. A container that is zoomed is
// being looked at, not typed into; once the view settles the real widget is back.
//
// The frame takes no pointer input itself: the canvas view hit-tests the cards (taps, long-press
// drags and drops go through it, so they compete fairly with its pan gesture). The live content
// is a child of `contentLayer`, above every frame, and takes its own input.
//
// Requires: `contentLayer` outlives the frame. UI thread only.
class TableCanvasFrame : public QWidget {
    Q_OBJECT
public:
    // The band around scale 1 in which the content is live.
    static constexpr double kLiveScaleTolerance = 0.04;

    TableCanvasFrame(TableCanvasEntry entry, QWidget* contentLayer, QWidget* parent);
    ~TableCanvasFrame() override;

    void setEntry(TableCanvasEntry entry);
    [[nodiscard]] const TableCanvasEntry& entry() const { return m_entry; }

    // Places the frame for the camera: visibility, which layer shows, and the geometry. Live
    // content ends `bottomClearance` pixels above the viewport's bottom edge.
    void place(const QRectF& worldRect, const SceneCamera& camera, QSizeF viewport,
               SurfaceLod detail, int bottomClearance = 0);

    [[nodiscard]] bool isOnScreen() const { return m_onScreen; }
    [[nodiscard]] bool showsPreview() const;
    [[nodiscard]] bool showsLiveContent() const;
    [[nodiscard]] bool showsSnapshot() const;
    // The live content; none until it is made (see ensureContent).
    [[nodiscard]] QWidget* content() const { return m_content; }
    // Makes the live content unless it was made: at once when the camera first shows the frame
    // at full detail, else when the canvas gets to it after its first frames.
    void ensureContent();
    [[nodiscard]] bool contentPending() const { return !m_contentBuilt && m_entry.buildContent; }
    // The preview card in the coordinates of the frame's parent; empty without a card.
    [[nodiscard]] QRectF cardRectInParent() const;
    [[nodiscard]] double titlePixelSize() const;

    // While a drag runs: this card is the one dragged (drawn faded), or the hovered target.
    void setDragLook(bool faded, bool highlighted);
    [[nodiscard]] bool isHighlighted() const { return m_highlighted; }
    [[nodiscard]] bool isFaded() const { return m_faded; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintPreview(QPainter& p);

    TableCanvasEntry m_entry;
    QPointer<QWidget> m_contentLayer;
    QPointer<QWidget> m_content;
    QRectF m_world;
    QRectF m_screen;
    SceneCamera m_camera;
    SurfaceLod m_detail = SurfaceLod::Full;
    bool m_onScreen = false;
    bool m_faded = false;
    bool m_highlighted = false;
    bool m_contentBuilt = false;
    QPixmap m_snapshot;
};

}  // namespace tambrel::table::ui

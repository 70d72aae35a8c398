/*
 * Shows one canvas entry in one of three mutually exclusive ways: a painted preview, the entry's
 * real widget, or a stretched picture of that widget. place() drives it: it stores the world
 * rectangle, camera and detail level, builds the widget on first need, then shows it or hides it
 * behind a grabbed picture. paintEvent() draws later from the same stored state. The real widget
 * is a child of a separate content layer, so place() has to set its geometry and visibility
 * itself.
 */
#include "table/ui/table_canvas_frame.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <cmath>

#include "shell/theme_look.h"
#include "table/table_canvas_layout.h"
#include "widgets/container_painters.h"
#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::table::ui {

// The parameter is spent once moved, so the body reads m_entry. Mouse events pass through to
// whatever lies beneath, and the frame stays hidden until place() finds it on screen.
TableCanvasFrame::TableCanvasFrame(TableCanvasEntry entry, QWidget* contentLayer, QWidget* parent)
    : QWidget(parent), m_entry(std::move(entry)), m_contentLayer(contentLayer) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setObjectName(QString::fromStdString("frame:" + m_entry.id));
    setAccessibleName(tr("Open %1").arg(m_entry.title));
    hide();
}

void TableCanvasFrame::ensureContent() {
    if (m_contentBuilt || !m_entry.buildContent) return;
    // Set before the builder runs, so one that returns null is not called again on the next
    // place().
    m_contentBuilt = true;
    QWidget* content = m_entry.buildContent();
    if (!content) return;
    // Its content joins the content layer, whose ChildAdded starts watching it.
    content->setParent(m_contentLayer);
    // An explicit hide keeps Qt from showing the widget along with its parent; place() decides
    // when it appears.
    content->hide();
    m_content = content;
}

TableCanvasFrame::~TableCanvasFrame() {
    // The content lives in the content layer, not under the frame: it goes with its frame,
    // unless the workspace took it elsewhere first (to show it in another layout).
    if (m_content && m_content->parentWidget() == m_contentLayer) delete m_content.data();
}

void TableCanvasFrame::setEntry(TableCanvasEntry entry) {
    // The builder given at construction stays, whatever the new entry carries. Painted parts
    // change with the repaint below, but the content's visibility follows a changed parked flag
    // only at the next place().
    entry.buildContent = m_entry.buildContent;
    m_entry = std::move(entry);
    setAccessibleName(tr("Open %1").arg(m_entry.title));
    update();
}

bool TableCanvasFrame::showsPreview() const {
    return m_onScreen && (m_detail != SurfaceLod::Full || m_entry.parked);
}

// place() gives the widget a geometry, not a zoom, so it is used only within kLiveScaleTolerance
// of scale 1.
bool TableCanvasFrame::showsLiveContent() const {
    return m_content && m_onScreen && m_detail == SurfaceLod::Full && !m_entry.parked &&
           std::abs(m_camera.scale - 1.0) <= kLiveScaleTolerance;
}

// Without content both this and the live test are false, so an unparked frame at full detail then
// paints nothing.
bool TableCanvasFrame::showsSnapshot() const {
    return m_content && m_onScreen && m_detail == SurfaceLod::Full && !m_entry.parked &&
           !showsLiveContent();
}

void TableCanvasFrame::place(const QRectF& worldRect, const SceneCamera& camera, QSizeF viewport,
                             SurfaceLod detail, int bottomClearance) {
    // Read before the members below change, as it must answer for the previous camera and detail.
    const bool wasLive = showsLiveContent();
    m_world = worldRect;
    m_camera = camera;
    m_detail = detail;
    m_onScreen = frameOnScreen(worldRect, camera, viewport);
    m_screen = camera.toViewport(worldRect, viewport);
    // Content about to show (live or as a snapshot) is made now; the rest waits for the canvas.
    if (m_onScreen && m_detail == SurfaceLod::Full && !m_entry.parked) ensureContent();
    if (!m_onScreen) {
        hide();
    } else {
        setGeometry(m_screen.toAlignedRect());
        show();
    }
    if (!m_content) {
        update();
        return;
    }
    if (showsLiveContent()) {
        m_snapshot = QPixmap();
        QRect live = m_screen.toAlignedRect();
        // QRect::bottom() is the last row inside, hence the -1 below. With a viewport 800 high and
        // a clearance of 60, clearTop is 740, and a widget reaching row 900 is cut to end at row
        // 739.
        const int clearTop = static_cast<int>(std::floor(viewport.height())) - bottomClearance;
        if (bottomClearance > 0 && live.bottom() >= clearTop) live.setBottom(clearTop - 1);
        m_content->setGeometry(live);
        m_content->show();
    } else {
        // One picture serves a whole zoom: later calls find it non-null and only redraw it
        // stretched, until going live drops it. The resize also undoes the cut made for the bottom
        // clearance.
        if (showsSnapshot() && (wasLive || m_snapshot.isNull())) {
            // Taken at the content's own size, while it still shows what the user last saw.
            m_content->resize(worldRect.size().toSize());
            m_snapshot = m_content->grab();
        }
        m_content->hide();
    }
    update();
}

// Empty for live and snapshot frames too, not just off screen.
QRectF TableCanvasFrame::cardRectInParent() const {
    if (!showsPreview()) return {};
    return m_entry.parked ? parkedCardRect(m_screen) : m_screen;
}

// In canvas units: paintPreview() draws under the camera's scale, which multiplies this on screen.
double TableCanvasFrame::titlePixelSize() const {
    return previewTitleSize(m_camera.scale, m_world.height());
}

void TableCanvasFrame::setDragLook(bool faded, bool highlighted) {
    if (faded == m_faded && highlighted == m_highlighted) return;
    m_faded = faded;
    m_highlighted = highlighted;
    update();
}

void TableCanvasFrame::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (showsSnapshot() && !m_snapshot.isNull()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The widget's geometry is rounded outward to whole pixels, so the exact position is
        // restored here: a left edge of 10.4 gives a widget at 10 and a picture drawn at 0.4.
        p.drawPixmap(QRectF(m_screen.topLeft() - QPointF(geometry().topLeft()), m_screen.size()),
                     m_snapshot, QRectF(m_snapshot.rect()));
        return;
    }
    if (showsPreview()) paintPreview(p);
}

// Painted in canvas units, so that sizes read as the frame's world size whatever the zoom.
void TableCanvasFrame::paintPreview(QPainter& p) {
    const double s = m_camera.scale;
    // Translated before scaling, because this offset is in screen pixels.
    p.translate(m_screen.topLeft() - QPointF(geometry().topLeft()));
    p.scale(s, s);
    if (m_faded) p.setOpacity(0.25);
    const QRectF frame(QPointF(0, 0), m_world.size());
    const QRectF card = m_entry.parked ? parkedCardRect(frame) : frame.adjusted(4, 4, -4, -4);
    const QPalette& pal = palette();
    const QColor colour = m_entry.colour.isValid() ? m_entry.colour : pal.color(QPalette::Link);
    const shell::ThemeLook& look = widgets::currentThemeLook();
    const QColor surface = widgets::toQColor(look.surface);
    const QColor outline = widgets::toQColor(look.border);
    // A parked container reads as a stack of sheets under a shorter panel.
    const bool stacked = m_entry.parked;
    // This painter has no lists and only measures; it needs the same stacked value as the one that
    // paints below, or text and panel would part.
    const QRectF panel =
        widgets::ContainerPreviewPainter(nullptr, colour, surface, outline, stacked)
            .panelRect(card.size())
            .translated(card.topLeft());

    const double f = titlePixelSize();
    const QRectF inner = panel.adjusted(f, f, -f, -f);
    QFont title = font();
    title.setPixelSize(std::max(1, static_cast<int>(std::lround(f))));
    title.setBold(true);
    const QRectF titleBox(inner.left(), inner.top(), inner.width(), f * 2.6);
    // With f = 20 the title box is 52 high and a subtitle reserves 17 * 2.6 = 44.2 at the bottom;
    // an empty subtitle reserves nothing. The middle gets the rest, never less than zero.
    const double subtitleTop = inner.bottom() - (m_entry.subtitle.isEmpty() ? 0 : f * 0.85 * 2.6);
    const QRectF middle(inner.left(), titleBox.bottom(), inner.width(),
                        std::max(0.0, subtitleTop - titleBox.bottom()));
    SourcePreview sketch;
    // The size test also guards the division for the aspect ratio.
    if (m_entry.sketch && middle.width() > 0 && middle.height() > 0) {
        const PreviewSketch& in = *m_entry.sketch;
        sketch = buildSourcePreview(in.frontColors, in.memberColors, in.columns,
                                    middle.width() / middle.height(), in.lineCount);
    }
    // The sketch goes between the title and the subtitle; the painter takes it in fractions of
    // the whole tile.
    auto lists = std::make_shared<widgets::PaintLists>();
    // Clipped to the space between title and subtitle, as the sketch was laid out for it.
    const auto inTile = [&](FractionRect r) {
        // Maps fractions of the middle to fractions of the card. With a card 200 wide at 0 and a
        // middle 160 wide at 20, 0.25 becomes (20 + 40) / 200 = 0.3.
        r.left = std::clamp(r.left, 0.0, 1.0);
        r.right = std::clamp(r.right, 0.0, 1.0);
        r.top = std::clamp(r.top, 0.0, 1.0);
        r.bottom = std::clamp(r.bottom, 0.0, 1.0);
        const auto x = [&](double v) {
            return (middle.left() + v * middle.width() - card.left()) / card.width();
        };
        const auto y = [&](double v) {
            return (middle.top() + v * middle.height() - card.top()) / card.height();
        };
        return QRectF(QPointF(x(r.left), y(r.top)), QPointF(x(r.right), y(r.bottom)));
    };
    for (const PreviewCard& c : sketch.cards) {
        QColor fill = QColor::fromRgba(c.color);
        // A fully transparent colour, such as 0x00336699, is drawn opaque.
        if (fill.alpha() == 0) fill.setAlpha(255);
        lists->blocks.push_back({inTile(c.rect), fill, c.front});
    }
    for (const FractionRect& line : sketch.lines) lists->strips.push_back(inTile(line));
    p.save();
    p.translate(card.topLeft());
    widgets::ContainerPreviewPainter(std::move(lists), colour, surface, outline, stacked)
        .paint(p, card.size());
    p.restore();
    if (m_highlighted) {
        // Divided by the scale to stay 6 pixels wide on screen: at 0.25 the pen is 24 units.
        p.setPen(QPen(colour, 6 / s));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(panel, widgets::ContainerPreviewPainter::kCornerRadius,
                          widgets::ContainerPreviewPainter::kCornerRadius);
    }

    p.setFont(title);
    p.setPen(colour);
    // Elided to twice the inner width, about what two wrapped lines can hold.
    p.drawText(titleBox, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
               QFontMetricsF(title).elidedText(m_entry.title, Qt::ElideRight, inner.width() * 2));
    // Without a sketch to draw: a faint icon, or the preview's lines as text.
    if (sketch.empty() && (m_entry.sketch || m_entry.previewItems.empty())) {
        // Also reached when sketch data exists but yields nothing or has no room, even if there
        // are preview lines.
        const double iconSize = previewIconSize(s);
        const QRectF iconBox(middle.center() - QPointF(iconSize / 2, iconSize / 2),
                             QSizeF(iconSize, iconSize));
        p.save();
        // Multiplied, not set, so a faded frame keeps its fade: 0.25 * 0.3 = 0.075.
        p.setOpacity(p.opacity() * 0.3);
        // In the container's colour, whatever colour the source's mark was made in.
        const int side = std::max(1, static_cast<int>(std::lround(iconSize)));
        p.drawPixmap(iconBox, widgets::tintedPixmap(m_entry.icon, colour, side),
                     QRectF(0, 0, side, side));
        p.restore();
    } else if (sketch.empty()) {
        QFont item = font();
        item.setPixelSize(std::max(1, static_cast<int>(std::lround(f * 0.7))));
        p.setFont(item);
        p.setPen(widgets::toQColor(look.textPrimary));
        // Only whole rows are drawn. With f = 20 and a middle 100 high, rows start at 10, 34 and
        // 58; the next, at 82, would end at 102 and stops the loop.
        double y = middle.top() + f * 0.5;
        for (const QString& line : m_entry.previewItems) {
            if (y + f > middle.bottom()) break;
            p.drawText(QRectF(middle.left(), y, middle.width(), f), Qt::AlignLeft, line);
            y += f * 1.2;
        }
    }
    if (!m_entry.subtitle.isEmpty()) {
        QFont sub = font();
        sub.setPixelSize(std::max(1, static_cast<int>(std::lround(f * 0.85))));
        p.setFont(sub);
        // A caption on the panel's surface, in the look's caption colour.
        p.setPen(widgets::toQColor(look.textSecondary));
        p.drawText(QRectF(inner.left(), subtitleTop, inner.width(), f * 0.85 * 2.6),
                   Qt::AlignLeft | Qt::TextWordWrap, m_entry.subtitle);
    }
}

}  // namespace tambrel::table::ui

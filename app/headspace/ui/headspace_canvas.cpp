/*
 * Draws a zone's layers of tiles through a camera that pans and zooms, and turns mouse input into
 * signals without changing the tiles itself. setLayers replaces the model, refreshes the avatars
 * and starts the travel of tiles that changed place. Painting, hit testing and the start of a
 * travel take a tile's place from shownRect, so they agree during a drag or a move. A drop is only
 * announced: the tile stays where it was let go until setLayers brings new layers. Changes to the
 * scene raise m_generation, which tells paintEvent that the still picture used while dragging is
 * out of date.
 */
#include "headspace/ui/headspace_canvas.h"

#include <QtCore/QVariantAnimation>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QToolButton>
#include <algorithm>
#include <cmath>

#include "graph/headspace_document.h"
#include "headspace/headspace_edits.h"
#include "headspace/ui/headspace_canvas_accessible.h"
#include "images/ui/member_avatar.h"
#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::headspace::ui {

namespace {

// The whole zone in canvas units; toViewport turns it into widget pixels.
const QRectF kBox(0, 0, graph::kHeadspaceCanvasWidth, graph::kHeadspaceCanvasHeight);

QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}

widgets::IconKind iconOfKind(const std::string& kind) {
    if (kind == "portal") return widgets::IconKind::Globe;
    if (kind == "journal") return widgets::IconKind::Book;
    // Any kind without an icon of its own gets the note icon.
    return widgets::IconKind::StickyNote;
}

// Whether an avatar drawn for `shown` still stands for `member` (a new look-up otherwise).
bool samePicture(const graph::Member& shown, const graph::Member& member) {
    // Only the first tag counts, and two members without tags compare as equal here. syncAvatars
    // hands a member to its avatar only when this comparison fails, so a field that affects the
    // picture has to be compared here or an edit to it would not show.
    const auto firstTag = [](const graph::Member& m) {
        return m.tags.empty() ? std::pair<std::string, graph::Argb>()
                              : std::pair(m.tags.front().id, m.tags.front().color);
    };
    return shown.name == member.name && shown.displayName == member.displayName &&
           shown.color == member.color && shown.hasColor == member.hasColor &&
           shown.avatarUrl == member.avatarUrl &&
           shown.profileAvatarUrl == member.profileAvatarUrl &&
           shown.localAvatarPath == member.localAvatarPath && shown.base == member.base &&
           shown.fumo == member.fumo && firstTag(shown) == firstTag(member);
}

}  // namespace

HeadspaceCanvas::HeadspaceCanvas(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("headspaceCanvas"));
    ensureHeadspaceCanvasAccessibility();
    // Without tracking, move events arrive only while a button is held, which is all that panning
    // and dragging need.
    setMouseTracking(false);
    // The click that starts a drag also gives the canvas the focus, which it needs to receive the
    // Escape that cancels the drag.
    setFocusPolicy(Qt::ClickFocus);
    setMinimumSize(120, 120);
    m_fit = new QToolButton(this);
    m_fit->setObjectName(QStringLiteral("fitZoneButton"));
    m_fit->setToolTip(tr("Fit zone"));
    m_fit->setAccessibleName(tr("Fit zone"));
    m_fit->setIcon(
        widgets::lookIcon(widgets::IconKind::Fullscreen, &shell::ThemeLook::textPrimary, 20));
    m_fit->setFixedSize(40, 40);
    widgets::setButtonRole(m_fit, widgets::ButtonRole::Outlined);
    connect(m_fit, &QToolButton::clicked, this, &HeadspaceCanvas::fitZone);
    // The avatars' rings follow the look.
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this, [this] {
        // Avatar pictures are stored by member id alone, so a new look would not replace them. The
        // card, glow and icon caches carry their colours in their keys and need no clearing.
        // Raising the generation also renews the still picture if a drag is under way.
        m_avatarPictures.clear();
        ++m_generation;
        update();
    });
}

void HeadspaceCanvas::setLayers(std::vector<CanvasLayer> layers, bool editing) {
    // Where each tile is drawn now, so that one the new layers place elsewhere travels there.
    std::map<std::string, QPointF> drawnBefore;
    // This has to run before m_layers is replaced and the drag position is reset. A dropped tile
    // then travels from where it was let go, and a tile caught in mid-travel goes on from where it
    // was. shownRect finds the first tile with an id, so ids must be unique across the layers.
    for (const auto& layer : m_layers) {
        for (const auto& tile : layer.tiles) drawnBefore[tile.id] = shownRect(tile.id)->topLeft();
    }
    m_layers = std::move(layers);
    m_editing = editing;
    ++m_generation;
    // Labels are stored by tile id and those of removed tiles stay behind, so a large cache is
    // emptied. The next paint lays the needed ones out again.
    if (m_labels.size() > 4096) m_labels.clear();
    m_dragPosition.reset();
    // m_pressed points into the layers just replaced, so it may not outlive them. Dropping it also
    // ends a press or drag under way. m_draggedId stays, which keeps the last tile picked up on
    // its high shadow.
    m_pressed.reset();
    m_pressAt.reset();
    syncAvatars();
    startMoves(drawnBefore);
    update();
}

void HeadspaceCanvas::syncAvatars() {
    // One avatar serves each member however many tiles link to it; emplace keeps the first tile's
    // copy. The pointers lead into m_layers and are used only within this call.
    std::map<std::string, const graph::Member*> linked;
    for (const auto& layer : m_layers) {
        for (const auto& tile : layer.tiles) {
            if (tile.member) linked.emplace(tile.member->id, &*tile.member);
        }
    }
    for (auto it = m_avatars.begin(); it != m_avatars.end();) {
        if (linked.count(it->first) == 0) {
            // Deleting the widget also removes it from its parent and cuts its connections, so its
            // pictureResolved cannot arrive later for a member that is gone.
            delete it->second;
            m_avatarPictures.erase(it->first);
            it = m_avatars.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& [id, member] : linked) {
        auto found = m_avatars.find(id);
        if (found != m_avatars.end()) {
            if (!samePicture(found->second->member(), *member)) {
                found->second->setMember(*member);
                m_avatarPictures.erase(id);
            }
            continue;
        }
        // The avatar is a hidden child that serves as a source of pictures: avatarPicture renders
        // it into a pixmap. The glow is painted by paintTile from a shared shape, beneath that
        // pixmap.
        auto* avatar = new images::ui::MemberAvatar(*member, kMemberPictureSide, false, this);
        avatar->dropOwnGlow();
        avatar->hide();
        // The id is copied into the lambda, because the loop's id belongs to a local map that is
        // gone when the signal comes. The stored picture is dropped so that the next paint renders
        // the avatar again.
        connect(avatar, &images::ui::MemberAvatar::pictureResolved, this, [this, memberId = id] {
            m_avatarPictures.erase(memberId);
            ++m_generation;
            update();
        });
        m_avatars.emplace(id, avatar);
        // Loading comes last, after the signal is connected and the avatar is stored, so a result
        // that arrives at once is not missed.
        avatar->load();
    }
}

void HeadspaceCanvas::startMoves(const std::map<std::string, QPointF>& drawnBefore) {
    // The old travel ends before the check for reduced motion, so with that setting on the tiles
    // stand at their new places at once.
    m_moveFrom.clear();
    if (m_moving) m_moving->stop();
    if (widgets::lookNotifier().reducedMotion()) return;
    for (const auto& layer : m_layers) {
        for (const auto& tile : layer.tiles) {
            const auto before = drawnBefore.find(tile.id);
            // A tile that was not there before has no starting point and simply appears in place.
            // Equal places are left out, so the animation does not run when nothing moved.
            if (before != drawnBefore.end() && before->second != tile.rect.topLeft()) {
                m_moveFrom.emplace(tile.id, before->second);
            }
        }
    }
    if (m_moveFrom.empty()) return;
    if (!m_moving) {
        m_moving = new QVariantAnimation(this);
        m_moving->setDuration(kMoveMs);
        m_moving->setStartValue(0.0);
        m_moving->setEndValue(1.0);
        // The generation rises with each step because the tiles in the still picture may be
        // travelling while another one is dragged.
        connect(m_moving, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            m_moveProgress = value.toDouble();
            ++m_generation;
            update();
        });
        connect(m_moving, &QVariantAnimation::finished, this, [this] {
            m_moveFrom.clear();
            m_moveProgress = 1.0;
            update();
        });
    }
    // shownRect must see 0 before the first step, or a paint in between would use the progress
    // left over from the last travel.
    m_moveProgress = 0.0;
    m_moving->start();
}

images::ui::MemberAvatar* HeadspaceCanvas::avatarOf(const std::string& memberId) const {
    const auto it = m_avatars.find(memberId);
    return it == m_avatars.end() ? nullptr : it->second;
}

const QPixmap& HeadspaceCanvas::avatarPicture(const graph::Member& member, int side) const {
    // Creates an empty pixmap on first use. One size is kept per member, so a change of zoom or of
    // the device pixel ratio gives a different pixel size and a fresh rendering. A map keeps its
    // elements in place, so the returned reference holds until that member's entry is erased or
    // the cache is cleared.
    QPixmap& picture = m_avatarPictures[member.id];
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = QSize(side, side) * ratio;
    if (picture.size() == pixels) return picture;
    picture = QPixmap(pixels.expandedTo(QSize(1, 1)));
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    if (images::ui::MemberAvatar* avatar = avatarOf(member.id)) {
        QPainter p(&picture);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.scale(side / kMemberPictureSide, side / kMemberPictureSide);
        // Empty render flags leave out the widget's background and its children, so the pixmap
        // stays transparent around the avatar.
        avatar->render(&p, QPoint(), QRegion(), QWidget::RenderFlags());
    }
    return picture;
}

void HeadspaceCanvas::setPicture(const std::string& layerId, LayerPicture picture) {
    m_pictures[layerId] = std::move(picture);
    ++m_generation;
    update();
}

void HeadspaceCanvas::setCamera(double scale, QPointF offset) {
    // The scale is settled first, since clampCamera works out the allowed offsets from it.
    m_scale = std::clamp(scale, kMinScale, kMaxScale);
    m_offset = offset;
    clampCamera();
    update();
}

void HeadspaceCanvas::fitZone() {
    // Fits the width only: at 800 pixels the scale is 0.5 and the zone is 600 pixels high,
    // whatever the height of the widget. The zone's top left corner goes to the widget's.
    m_scale = fitScale(width());
    m_offset = {0, 0};
    update();
}

// Scale first, then offset, so the offset is in widget pixels. At scale 0.5 and offset 10, canvas
// x 100 is drawn at 60. wheelEvent uses the inverse.
QPointF HeadspaceCanvas::toViewport(QPointF p) const { return p * m_scale + m_offset; }

QRectF HeadspaceCanvas::toViewport(const QRectF& r) const {
    return {toViewport(r.topLeft()), r.size() * m_scale};
}

// The viewport may not leave the box grown by the margin; a grown box narrower than the
// viewport stays where it is on that axis, inside it.
void HeadspaceCanvas::clampCamera() {
    // For a viewport of 800, an extent of 1600 and scale 0.5, the offset may run from minus half
    // the margin to plus half the margin. When the grown box is narrower than the viewport, low
    // exceeds high and the two are swapped, because std::clamp needs its bounds in order.
    auto clampAxis = [](double offset, double extent, double viewport, double scale) {
        const double low = viewport - (extent + kBoundaryMargin) * scale;
        const double high = kBoundaryMargin * scale;
        if (low > high) return std::clamp(offset, high, low);
        return std::clamp(offset, low, high);
    };
    m_offset = {clampAxis(m_offset.x(), graph::kHeadspaceCanvasWidth, width(), m_scale),
                clampAxis(m_offset.y(), graph::kHeadspaceCanvasHeight, height(), m_scale)};
}

// Gives the place in canvas units: the drag position first, then the point reached in a travel,
// then the tile's own rect. A travel from x 0 to 240 at progress 0.5 gives 120. The size is the
// new one from the start. An unknown id gives nothing, so callers that dereference the result pass
// ids taken from m_layers.
std::optional<QRectF> HeadspaceCanvas::shownRect(const std::string& tileId) const {
    for (const auto& layer : m_layers) {
        for (const auto& tile : layer.tiles) {
            if (tile.id != tileId) continue;
            if (m_draggedId == tile.id && m_dragPosition)
                return QRectF(*m_dragPosition, tile.rect.size());
            if (const auto from = m_moveFrom.find(tile.id); from != m_moveFrom.end()) {
                const QPointF at =
                    from->second + (tile.rect.topLeft() - from->second) * m_moveProgress;
                return QRectF(at, tile.rect.size());
            }
            return tile.rect;
        }
    }
    return std::nullopt;
}

QRectF HeadspaceCanvas::menuMark(const QRectF& shown) const {
    // The side does not go below 24 pixels, so the mark can still be hit when zoomed out, where it
    // may reach below the bar.
    const double side = std::max(kBarHeight * m_scale, 24.0);
    return {shown.right() - side, shown.top(), side, side};
}

// Returns a pointer into m_layers, which holds only until the next setLayers. A point on no tile
// gives a default Found, which mouseMoveEvent treats as a pan.
HeadspaceCanvas::Found HeadspaceCanvas::hitAt(QPointF point) const {
    // Top to bottom: the last drawn tile wins.
    for (auto layer = m_layers.rbegin(); layer != m_layers.rend(); ++layer) {
        for (auto tile = layer->tiles.rbegin(); tile != layer->tiles.rend(); ++tile) {
            const QRectF shown = toViewport(*shownRect(tile->id));
            if (!shown.contains(point)) continue;
            if (tile->draggable) {
                // The menu mark lies on the right end of the bar, so it is tested first; otherwise
                // a press there would start a drag. The bar counts as at least 12 pixels high when
                // zoomed out.
                if (menuMark(shown).contains(point)) return {&*tile, Hit::Menu};
                if (point.y() < shown.top() + std::max(kBarHeight * m_scale, 12.0)) {
                    return {&*tile, Hit::Bar};
                }
            }
            return {&*tile, Hit::Face};
        }
    }
    return {};
}

void HeadspaceCanvas::paintBackground(QPainter& painter, const CanvasLayer& layer,
                                      const QRectF& box) const {
    const auto it = m_pictures.find(layer.id);
    if (it == m_pictures.end()) return;
    const LayerPicture& picture = it->second;
    if (!picture.image.isNull()) {
        if (layer.tiled) {
            // The clip, shift and scale are for this picture only, and restore keeps them from the
            // tiles painted next. Under the scale one picture pixel is one canvas unit, so the
            // pattern zooms with the zone.
            painter.save();
            painter.setClipRect(box);
            painter.translate(box.topLeft());
            painter.scale(m_scale, m_scale);
            painter.drawTiledPixmap(kBox, QPixmap::fromImage(picture.image));
            painter.restore();
        } else {
            // Stretched to the zone's box without keeping the picture's proportions.
            painter.drawImage(box, picture.image);
        }
        return;
    }
    // A picture that is missing but has not failed draws nothing, and a failure is told only while
    // editing.
    if (!picture.failed || !m_editing) return;
    const QString notice = picture.stored
                               ? tr("This layer's picture from this device would not load.")
                               : tr("This layer's background URL would not load.");
    QFont font = painter.font();
    // A fixed pixel size, so the notice stays readable at any zoom.
    font.setPixelSize(12);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    const QSizeF size(metrics.horizontalAdvance(notice) + 24, metrics.height() + 16);
    const QRectF area(box.center() - QPointF(size.width() / 2, size.height() / 2), size);
    // A dark box in either look (the dark look's ground, the light look's ink) with the light
    // one of the pair for the words, so the notice reads over any picture.
    const auto& look = widgets::currentThemeLook();
    const shell::Argb dark = look.isDark() ? look.background : look.textPrimary;
    const shell::Argb light = look.isDark() ? look.textPrimary : look.background;
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(widgets::toQColor(dark), 0.85));
    painter.drawRoundedRect(area, 10, 10);
    painter.setPen(widgets::toQColor(light));
    painter.drawText(area, Qt::AlignCenter, notice);
}

void HeadspaceCanvas::paintTile(QPainter& painter, const CanvasTile& tile) const {
    const auto& look = widgets::currentThemeLook();
    const QColor surface = widgets::toQColor(look.surface);
    const QColor ink = widgets::toQColor(look.textPrimary);
    const QRectF shown = toViewport(*shownRect(tile.id));
    // m_draggedId alone is not enough, as it stays set after the drag ends; the drag position
    // tells whether the tile is still held or waiting after a drop.
    const bool dragged = m_draggedId == tile.id && m_dragPosition.has_value();
    QRectF face = shown;
    if (tile.draggable) {
        // The card's shadow: raised high while it is the tile picked up last, low otherwise.
        const double elevation = m_draggedId == tile.id ? 12 : 3;
        const double spread = elevation * m_scale;
        const QSize shadowSide = (shown.size() + QSizeF(2 * spread, 2 * spread)).toSize();
        const std::string shadowKey = "shadow/" + std::to_string(shadowSide.width()) + "x" +
                                      std::to_string(shadowSide.height()) + "/" +
                                      std::to_string(m_scale) + "/" + std::to_string(elevation);
        // The pixmap is larger than the card by spread on each side but is moved up by only half
        // of that, so the shadow falls below the card. At scale 1 with elevation 12 the pixmap
        // starts 12 left and 6 above the card, and the shadow sits 6 lower.
        painter.drawPixmap(shown.topLeft() - QPointF(spread, spread * 0.5),
                           shape(shadowKey, shadowSide, [&](QPainter& p) {
                               p.setPen(Qt::NoPen);
                               const int steps = std::max(1, static_cast<int>(elevation));
                               // Faint rectangles are stacked from the widest to the narrowest, so
                               // the shadow darkens towards the card. The integer division keeps
                               // the total moderate: 12 steps have alpha 40 / 12 + 2 = 5 each, 3
                               // steps have 15.
                               for (int i = steps; i >= 1; --i) {
                                   const double grow = spread * i / steps;
                                   p.setBrush(QColor(0, 0, 0, 40 / steps + 2));
                                   p.drawRoundedRect(
                                       QRectF(spread - grow, spread - grow,
                                              shown.width() + 2 * grow, shown.height() + 2 * grow),
                                       12 * m_scale + grow, 12 * m_scale + grow);
                               }
                           }));
        const QColor edge = widgets::toQColor(dragged ? look.accent : look.border);
        const QSize side = shown.size().toSize();
        // The key holds size, scale and both colours. The "/up" is needed because the pen is wider
        // while dragging, which the edge colour alone does not promise to tell apart.
        const std::string key = "card/" + std::to_string(side.width()) + "x" +
                                std::to_string(side.height()) + "/" + std::to_string(m_scale) +
                                "/" + std::to_string(edge.rgba()) + "/" +
                                std::to_string(surface.rgba()) + (dragged ? "/up" : "");
        painter.drawPixmap(shown.topLeft(), shape(key, side, [&](QPainter& p) {
                               p.setPen(QPen(edge, dragged ? 2 : 1));
                               p.setBrush(withAlpha(surface, 0.55));
                               p.drawRoundedRect(
                                   QRectF(QPointF(0, 0), shown.size()).adjusted(1, 1, -1, -1),
                                   12 * m_scale, 12 * m_scale);
                           }));
        const double bar = kBarHeight * m_scale;
        // On a card, the picture and label start below the bar. A tile without a card uses its
        // whole rect.
        face.setTop(shown.top() + bar);
        // The drag handle: three short lines at the bar's left; the menu mark: three dots.
        painter.setPen(QPen(withAlpha(ink, 0.7), std::max(1.0, 2 * m_scale)));
        const double cx = shown.left() + 18 * m_scale;
        const double cy = shown.top() + bar / 2;
        for (int i = -1; i <= 1; ++i) {
            painter.drawLine(QPointF(cx - 7 * m_scale, cy + i * 5 * m_scale),
                             QPointF(cx + 7 * m_scale, cy + i * 5 * m_scale));
        }
        const QRectF mark = menuMark(shown);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(ink, 0.7));
        for (int i = -1; i <= 1; ++i) {
            painter.drawEllipse(QPointF(mark.center().x(), mark.center().y() + i * 5 * m_scale),
                                1.6 * std::max(m_scale, 0.6), 1.6 * std::max(m_scale, 0.6));
        }
    }
    // The picture: the linked member's avatar, with its glow, or the kind's icon.
    const double pictureSide = (tile.member ? kMemberPictureSide : 48) * m_scale;
    // Centred across the face, 12 canvas units below its top. The label is placed from this rect's
    // bottom, so both move together.
    const QRectF picture(face.center().x() - pictureSide / 2, face.top() + 12 * m_scale,
                         pictureSide, pictureSide);
    if (tile.member) {
        const int side = std::max(1, static_cast<int>(std::lround(pictureSide)));
        if (images::ui::MemberAvatar* avatar = avatarOf(tile.member->id)) {
            const images::ui::AvatarFrame frame = avatar->frame();
            const int margin = images::ui::avatarGlowMargin(frame);
            // Built from the frame and not the member, so members with the same ring and glow
            // share one pixmap. The pixmap exceeds the avatar by the margin on each side, hence
            // the shift when it is drawn.
            const std::string glowKey = "glow/" + std::to_string(side) + "/" +
                                        std::to_string(frame.ringColor) + "/" +
                                        std::to_string(frame.glowBlur);
            const QSize glowSide(side + 2 * margin, side + 2 * margin);
            painter.drawPixmap(picture.topLeft() - QPointF(margin, margin),
                               shape(glowKey, glowSide, [&](QPainter& p) {
                                   p.drawImage(
                                       QPointF(0, 0),
                                       images::ui::avatarGlow(frame, side, devicePixelRatioF()));
                               }));
        }
        painter.drawPixmap(picture.topLeft(), avatarPicture(*tile.member, side));
    } else if (pictureSide >= 4) {
        painter.drawPixmap(picture.toRect(),
                           kindIcon(tile.kind, static_cast<int>(pictureSide), ink));
    }
    // The label under the picture: centred, at most three lines, cut with an ellipsis.
    const QFont& font = m_labelFont;
    const int pixels = font.pixelSize();
    painter.setFont(font);
    const double textWidth = std::max(1.0, face.width() - 16 * m_scale);
    Label& label = m_labels[tile.id];
    // The label is laid out again only when its text, font size or width changed. The colour is
    // not part of it, as the pen is set at drawing time.
    if (label.text != tile.label || label.pixels != pixels || label.width != textWidth) {
        const QFontMetricsF metrics(font);
        // The text is cut by its length on a single line: three line widths less one average
        // character. A tile 160 wide at scale 1 has 144 for text, so the cut comes just under 432.
        // The wrapping follows from the text width set below.
        QString fitted = metrics.elidedText(tile.label, Qt::ElideRight,
                                            textWidth * 3 - metrics.averageCharWidth());
        label = {tile.label, pixels, textWidth, QStaticText(fitted)};
        label.laidOut.setTextWidth(textWidth);
        label.laidOut.setTextOption(QTextOption(Qt::AlignHCenter));
        label.laidOut.prepare(QTransform(), font);
    }
    const QPointF at(face.left() + 8 * m_scale, picture.bottom() + 8 * m_scale);
    // Without a card the label lies straight on the background, so it is first drawn in the
    // surface colour at four diagonal offsets as an outline.
    if (!tile.draggable) {
        painter.setPen(surface);
        for (const QPointF d : {QPointF(1, 1), QPointF(-1, 1), QPointF(1, -1), QPointF(-1, -1)}) {
            painter.drawStaticText(at + d, label.laidOut);
        }
    }
    painter.setPen(ink);
    painter.drawStaticText(at, label.laidOut);
}

// Draws a pixmap once and returns the stored one for the same key without calling draw, so
// whatever changes the drawing has to be in the key. Because draw runs before this returns,
// callers may capture locals by reference.
const QPixmap& HeadspaceCanvas::shape(const std::string& key, QSize size,
                                      const std::function<void(QPainter&)>& draw) const {
    auto it = m_shapes.find(key);
    if (it == m_shapes.end()) {
        // Zooming makes new keys with each scale, so the cache is emptied once it is past 256.
        // That ends references returned earlier, so a caller should use the pixmap before asking
        // for another shape.
        if (m_shapes.size() > 256) m_shapes.clear();
        const qreal ratio = devicePixelRatioF();
        // An empty size becomes one pixel, since a painter cannot open a null pixmap.
        QPixmap pixmap(size.expandedTo(QSize(1, 1)) * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        draw(p);
        it = m_shapes.emplace(key, std::move(pixmap)).first;
    }
    return it->second;
}

const QPixmap& HeadspaceCanvas::kindIcon(const std::string& kind, int side,
                                         const QColor& ink) const {
    // The ink is part of the key, so a change of look picks new icons without clearing the cache.
    // The reference lasts only until the cache is next emptied.
    const std::string key = kind + "/" + std::to_string(side) + "/" + std::to_string(ink.rgba());
    auto it = m_icons.find(key);
    if (it == m_icons.end()) {
        if (m_icons.size() > 64) m_icons.clear();
        it = m_icons.emplace(key, widgets::iconPixmap(iconOfKind(kind), ink, side)).first;
    }
    return it->second;
}

void HeadspaceCanvas::prepareFonts() const {
    // 14 pixels at scale 1 and 7 at 0.5, but never under 5: at 0.15 the rounded size would be 2.
    const int labelPixels = std::max(5, static_cast<int>(std::lround(14 * m_scale)));
    if (m_labelFont.pixelSize() != labelPixels || m_fontFamily != font().family()) {
        m_labelFont = font();
        m_labelFont.setWeight(QFont::Normal);
        m_labelFont.setPixelSize(labelPixels);
        m_fontFamily = font().family();
        // The check in paintTile compares text, size and width but not the family, so labels laid
        // out in the old family have to go here.
        m_labels.clear();
    }
}

// Paints the full widget, leaving out the one tile whose id is skipped. Layers go from bottom to
// top, and each background comes before its own tiles, so it covers the tiles of the layers below.
void HeadspaceCanvas::paintScene(QPainter& painter, const std::string& skipped) const {
    prepareFonts();
    painter.setRenderHint(QPainter::Antialiasing);
    const auto& look = widgets::currentThemeLook();
    painter.fillRect(rect(), widgets::toQColor(look.background));
    const QRectF box = toViewport(kBox);
    painter.fillRect(box, widgets::toQColor(look.surface));
    for (const auto& layer : m_layers) {
        paintBackground(painter, layer, box);
        for (const auto& tile : layer.tiles) {
            if (tile.id != skipped) paintTile(painter, tile);
        }
    }
}

void HeadspaceCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!m_draggedId || !m_dragPosition) {
        // With no drag position the still picture is of no use, and dropping it frees a pixmap as
        // large as the widget.
        m_stillKey.reset();
        m_still = QPixmap();
        paintScene(painter, {});
        return;
    }
    // While a tile is dragged, the rest of the scene is painted once into a pixmap and reused
    // until this key changes. Moving the tile does not change the key, so each step costs one
    // pixmap and one tile. Code that alters the scene in some other way must raise m_generation,
    // or the drag would go on showing the old picture.
    const StillKey key{*m_draggedId, m_scale, m_offset, size(), m_generation};
    if (m_stillKey != key) {
        const qreal ratio = devicePixelRatioF();
        // The new pixmap is not filled here because paintScene covers the whole widget area first.
        // Its painter ends with this block, before the pixmap is drawn below.
        m_still = QPixmap(size() * ratio);
        m_still.setDevicePixelRatio(ratio);
        QPainter still(&m_still);
        paintScene(still, *m_draggedId);
        m_stillKey = key;
    }
    painter.drawPixmap(0, 0, m_still);
    // A reused still picture skips paintScene, which otherwise prepares the fonts.
    prepareFonts();
    painter.setRenderHint(QPainter::Antialiasing);
    for (const auto& layer : m_layers) {
        for (const auto& tile : layer.tiles) {
            // Painted last, so the dragged tile floats above the tiles of higher layers too.
            if (tile.id == *m_draggedId) paintTile(painter, tile);
        }
    }
}

void HeadspaceCanvas::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_fit->move(width() - m_fit->width() - 12, height() - m_fit->height() - 12);
    // The allowed offsets depend on the widget's size. The zoom is kept, so a resize does not fit
    // the zone again.
    clampCamera();
}

void HeadspaceCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    m_pressAt = event->position();
    m_pressed = hitAt(event->position());
    m_moved = false;
    // The menu opens on the press. Clearing the press afterwards keeps the moves and the release
    // of the same click from panning, dragging or opening the tile.
    if (m_pressed->part == Hit::Menu) {
        emit tileMenuRequested(QString::fromStdString(m_pressed->tile->layerId),
                               QString::fromStdString(m_pressed->tile->id),
                               event->globalPosition().toPoint());
        m_pressed.reset();
        m_pressAt.reset();
        return;
    }
    if (m_pressed->part == Hit::Bar) {
        m_draggedId = m_pressed->tile->id;
        m_draggedLayer = m_pressed->tile->layerId;
        // Setting the drag position is what makes shownRect and paintEvent treat the tile as
        // dragged.
        m_dragPosition = m_pressed->tile->rect.topLeft();
        update();
    }
}

void HeadspaceCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (!m_pressAt || !m_pressed) return;
    const QPointF delta = event->position() - *m_pressAt;
    if (delta.manhattanLength() >= 3) m_moved = true;
    // The start point moves along, so delta is the step since the last event and is added to what
    // came before.
    m_pressAt = event->position();
    // The drag position is in canvas units, so the step is divided by the scale: 10 pixels at
    // scale 0.5 move the tile by 20. A pan adds the step as it is, because the offset is in
    // pixels. A press on a face does neither.
    if (m_pressed->part == Hit::Bar && m_dragPosition) {
        *m_dragPosition += delta / m_scale;
    } else if (m_pressed->part == Hit::None) {
        m_offset += delta;
        clampCamera();
    }
    update();
}

void HeadspaceCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_pressed) return;
    // The press is copied and then cleared before any signal goes out, so a receiver that calls
    // setLayers finds no press under way.
    const Found pressed = *m_pressed;
    m_pressed.reset();
    m_pressAt.reset();
    if (pressed.part == Hit::Bar && m_dragPosition) {
        const QPointF dropped = *m_dragPosition;
        const QString layer = QString::fromStdString(m_draggedLayer);
        const QString tile = QString::fromStdString(*m_draggedId);
        if (!m_moved) {
            // A press on the bar without movement is no drop: the tile goes back to its rect and
            // no signal is sent.
            m_dragPosition.reset();
            update();
            return;
        }
        // The place is sent in canvas units, neither snapped nor clamped. The drag position is
        // kept, so the tile does not jump back while the receiver works out the new layers;
        // setLayers then clears it.
        emit tileDropped(layer, tile, dropped);
        return;
    }
    // A face opens on release and only if the pointer did not move. The tile is the one that was
    // pressed, and its pointer is still valid since setLayers would have cleared the press.
    if (pressed.part == Hit::Face && !m_moved) {
        emit tileOpened(QString::fromStdString(pressed.tile->layerId),
                        QString::fromStdString(pressed.tile->id));
    }
}

bool HeadspaceCanvas::event(QEvent* event) {
    // Qt asks with this event whether a widget wants a key before shortcuts get it. Accepting it
    // brings Escape to keyPressEvent, so a shortcut on the same key does not fire during a drag.
    if (event->type() == QEvent::ShortcutOverride && dragging() &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void HeadspaceCanvas::keyPressEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Escape || !dragging()) {
        QWidget::keyPressEvent(event);
        return;
    }
    // With the press gone, the coming release does nothing and no drop is announced. With the drag
    // position gone, the tile is drawn at its own rect again.
    m_pressed.reset();
    m_pressAt.reset();
    m_dragPosition.reset();
    update();
    event->accept();
}

void HeadspaceCanvas::wheelEvent(QWheelEvent* event) {
    // Touchpads may give exact pixels, which are used as they are. Otherwise a usual wheel notch
    // of 120 counts as 50 pixels.
    const QPointF delta = event->pixelDelta().isNull() ? QPointF(event->angleDelta()) / 120.0 * 50
                                                       : QPointF(event->pixelDelta());
    if (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) {
        // The exponential makes equal steps up and down cancel out between the limits. One notch
        // of 50 gives a factor of exp(50 / 220), about 1.26.
        const double next = std::clamp(m_scale * std::exp(delta.y() / 220.0), kMinScale, kMaxScale);
        const QPointF focal = event->position();
        // Taken with the old scale, before it is replaced, so the point under the pointer stays
        // there. With the pointer at 400, offset 0 and scale 0.5 the canvas point is 800; at scale
        // 1 the offset becomes 400 - 800 = -400. The clamp below may still shift it near the
        // edges.
        const QPointF canvasPoint = (focal - m_offset) / m_scale;
        m_scale = next;
        m_offset = focal - canvasPoint * m_scale;
    } else {
        m_offset += delta;
    }
    clampCamera();
    update();
    event->accept();
}

}  // namespace tambrel::headspace::ui

/*
 * Draws one system as a rounded card that can be tapped, run from the keyboard, picked up after a
 * long press and dropped onto another card. A left press starts a timer, its timeout arms the
 * drag, and the next move with the button held begins it; a release while unarmed counts as a tap.
 * The drag carries the row's address as bytes, which the card under the pointer reads back and
 * checks before accepting. State flags feed the colour and width getters, and painting asks those
 * getters afresh, so a changed flag needs just an update() call.
 */
#include "members/ui/system_switcher_row.h"

#include <QtCore/QMimeData>
#include <QtCore/QTimer>
#include <QtGui/QDrag>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDragLeaveEvent>
#include <QtGui/QDragMoveEvent>
#include <QtGui/QDropEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "core/text.h"
#include "images/image_download.h"
#include "images/remote_image_cache.h"
#include "images/ui/remote_image_view.h"
#include "shell/nav_frame_text.h"
#include "widgets/delete_system_button.h"
#include "widgets/elided_text.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/system_chip.h"
#include "widgets/system_kind_icon.h"

namespace tambrel::members::ui {

using shell::Argb;
using shell::isGeneratedSystemKind;
using shell::switcherRowAcceptsDrop;
using shell::switcherRowSubtitle;
using shell::systemChipName;
using shell::TextRole;
using shell::ThemeLook;
using shell::withAlpha;

namespace {

constexpr double kRadius = 10;

// The avatar circle: the system's picture once it has loaded, the people icon until then.
class RowAvatar final : public QWidget {
public:
    RowAvatar(std::optional<Argb> ring, QWidget* parent) : QWidget(parent), m_ring(ring) {
        setObjectName(QStringLiteral("switcherRowAvatar"));
        setFixedSize(36, 36);
    }
    void setPicture(const QImage& picture) {
        m_picture = picture;
        update();
    }
    [[nodiscard]] bool showsPicture() const { return !m_picture.isNull(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ThemeLook& look = widgets::currentThemeLook();
        p.setBrush(widgets::toQColor(look.surfaceHigh));
        // A system without an accent takes the theme's colour here, at paint time, so its ring
        // follows a change of theme.
        p.setPen(QPen(widgets::toQColor(m_ring.value_or(look.accentDeep)), 1.5));
        // The 1.5 wide pen is centred on the path; pulling each edge in by half of it, 0.75, keeps
        // the whole ring inside the widget.
        const QRectF circle = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
        p.drawEllipse(circle);
        if (m_picture.isNull()) {
            // A 14 wide icon at offset 11 sits in the middle of the 36 wide circle: 11 + 14 + 11 =
            // 36.
            p.drawPixmap(QPointF(11, 11), widgets::iconPixmap(widgets::IconKind::People,
                                                              widgets::toQColor(look.textSecondary),
                                                              14, devicePixelRatioF()));
            return;
        }
        widgets::paintCirclePicture(p, circle, m_picture);
        // The ring is drawn a second time on top of the picture; the brush is cleared first,
        // because the surface fill would cover the picture.
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(circle);
    }

private:
    std::optional<Argb> m_ring;
    QImage m_picture;
};

}  // namespace

void followSystemPicture(state::Container& container, QWidget* host, const std::string& url,
                         std::function<void(const QImage&)> apply) {
    if (url.empty()) return;
    std::shared_ptr<images::RemoteImageCache> cache =
        container.read(images::avatarCacheManagerProvider);
    if (!cache) return;
    auto* view = new images::ui::RemoteImageView(cache, url, images::browserImageHeaders(), host);
    view->setObjectName(QStringLiteral("systemPictureLoad"));
    view->setDecodeWidth(96);
    view->hide();
    // A picture the cache holds already is there at once; later ones arrive by the signal.
    if (!view->picture().isNull()) apply(view->picture());
    // The lambda takes `apply` by move, so the direct call above has to come first. `host` is the
    // context object, which ends the connection when it is destroyed.
    QObject::connect(view, &images::ui::RemoteImageView::pictureChanged, host,
                     [view, apply = std::move(apply)] { apply(view->picture()); });
}

void SystemSwitcherRow::setPicture(const QImage& picture) {
    // RowAvatar is local to this source file, so the member is typed as a plain QWidget. The cast
    // holds because the constructor sets m_avatar to a RowAvatar and nothing else assigns it.
    static_cast<RowAvatar*>(m_avatar)->setPicture(picture);
}

bool SystemSwitcherRow::showsPicture() const {
    return static_cast<RowAvatar*>(m_avatar)->showsPicture();
}

SystemSwitcherRow::SystemSwitcherRow(std::string address, widgets::SystemSummary entry,
                                     Actions actions, bool active, bool highlighted,
                                     QWidget* status, QWidget* parent)
    : QWidget(parent),
      m_address(std::move(address)),
      m_entry(std::move(entry)),
      m_actions(std::move(actions)),
      m_active(active),
      m_highlighted(highlighted),
      m_longPress(new QTimer(this)) {
    setObjectName(QStringLiteral("systemSwitcherRow"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // Without a drop action the row is no drop site, and Qt delivers no drag events to it.
    setAcceptDrops(static_cast<bool>(m_actions.onDrop));
    setAccessibleName(toQString(systemChipName(m_entry.name)));
    m_longPress->setSingleShot(true);
    m_longPress->setInterval(kLongPressMs);
    // The timeout sets a flag and no more. Holding still past it and letting go therefore starts
    // no drag, and the release runs no tap either.
    connect(m_longPress, &QTimer::timeout, this, [this] { m_dragArmed = true; });

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 8, 8, 8);
    row->setSpacing(0);
    m_avatar = new RowAvatar(m_entry.accent, this);
    row->addWidget(m_avatar);
    row->addSpacing(10);
    auto* column = new QVBoxLayout();
    column->setSpacing(2);
    auto* name = new widgets::ElidedLabel(toQString(systemChipName(m_entry.name)), 2, this);
    name->setObjectName(QStringLiteral("switcherRowName"));
    widgets::setTextRole(name, widgets::TextColorRole::Primary);
    widgets::setTextStyle(name, TextRole::LabelLarge, 13, 600);
    m_subtitle = new widgets::ElidedLabel(subtitle(), 2, this);
    m_subtitle->setObjectName(QStringLiteral("switcherRowSubtitle"));
    widgets::setTextRole(m_subtitle, widgets::TextColorRole::Secondary);
    widgets::setTextStyle(m_subtitle, TextRole::LabelSmall, 11);
    column->addWidget(name);
    column->addWidget(m_subtitle);
    // The text column alone has a stretch factor, so it takes the spare width and the pieces after
    // it stay at the right edge.
    row->addLayout(column, 1);
    row->addSpacing(6);
    if (status) {
        status->setParent(this);
        row->addWidget(status);
    }
    row->addSpacing(6);
    auto* kind = new widgets::SystemKindIcon(m_entry.kindIndex, 14, std::nullopt, this);
    kind->setObjectName(QStringLiteral("switcherRowKind"));
    row->addWidget(kind);
    row->addSpacing(4);
    auto* remove = new widgets::DeleteSystemButton(toQString(systemChipName(m_entry.name)),
                                                   m_actions.onDelete, this);
    row->addWidget(remove);
    // The row reads its colours while painting, so a repaint is all a new look needs. qOverload
    // picks the update() without arguments.
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this,
            qOverload<>(&QWidget::update));
}

QString SystemSwitcherRow::subtitle() const {
    return toQString(switcherRowSubtitle(isGeneratedSystemKind(m_entry.kindIndex),
                                         m_entry.cutePhrase, m_entry.memberCount));
}

Argb SystemSwitcherRow::backgroundColor() const {
    const ThemeLook& look = widgets::currentThemeLook();
    // Active wins over highlighted: a row that is both gets the accent tint, alpha 30 of 255 or
    // about 12 percent, not surfaceHigh.
    if (m_active) return withAlpha(look.accent, 30);
    return m_highlighted ? look.surfaceHigh : look.surface;
}

Argb SystemSwitcherRow::borderColor() const {
    const ThemeLook& look = widgets::currentThemeLook();
    // Hover outranks active, so an active row under an acceptable drag shows the full accent
    // instead of its alpha 180 form.
    if (m_dropHover) return look.accent;
    return m_active ? withAlpha(look.accent, 180) : withAlpha(look.border, 100);
}

double SystemSwitcherRow::borderWidth() const {
    if (m_dropHover) return 2;
    return m_active ? 1 : 0.5;
}

// The object is new and has no parent, so the caller owns it. startDrag() passes it on to QDrag,
// which takes ownership.
QMimeData* SystemSwitcherRow::dragData() const {
    auto* mime = new QMimeData();
    mime->setData(QString::fromLatin1(kSystemAddressMimeType),
                  QByteArray::fromStdString(m_address));
    return mime;
}

bool SystemSwitcherRow::acceptsDrop(const QMimeData* mime) const {
    // Tested before the read because data() returns an empty array for a missing format, which
    // would go on as an empty address.
    if (mime == nullptr || !mime->hasFormat(QString::fromLatin1(kSystemAddressMimeType))) {
        return false;
    }
    const std::string dragged =
        mime->data(QString::fromLatin1(kSystemAddressMimeType)).toStdString();
    return switcherRowAcceptsDrop(m_address, dragged, static_cast<bool>(m_actions.onDrop),
                                  m_actions.accept);
}

void SystemSwitcherRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // While dragged, the row stays in place, faded.
    if (m_dragging) p.setOpacity(0.4);
    const double w = borderWidth();
    // The outline is centred on the box edge, so the box shrinks by half its width: 1 on each side
    // for the hover width of 2, 0.25 for 0.5.
    const QRectF box = QRectF(rect()).adjusted(w / 2, w / 2, -w / 2, -w / 2);
    p.setBrush(widgets::toQColor(backgroundColor()));
    p.setPen(QPen(widgets::toQColor(borderColor()), w));
    p.drawRoundedRect(box, kRadius, kRadius);
}

void SystemSwitcherRow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_pressAt = event->position().toPoint();
        m_dragArmed = false;
        // Starting a running timer restarts it, so each left press gets the full wait.
        m_longPress->start();
    }
    QWidget::mousePressEvent(event);
}

void SystemSwitcherRow::mouseMoveEvent(QMouseEvent* event) {
    if (m_dragArmed && (event->buttons() & Qt::LeftButton)) {
        // Disarmed before the drag because startDrag() blocks in its own event loop, and the
        // release that ends the drag may not reach mouseReleaseEvent().
        m_dragArmed = false;
        startDrag();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void SystemSwitcherRow::mouseReleaseEvent(QMouseEvent* event) {
    m_longPress->stop();
    // Copied before the reset, since it decides below whether this release is a tap. Sliding off
    // the row before letting go also cancels the tap.
    const bool wasArmed = m_dragArmed;
    m_dragArmed = false;
    if (event->button() == Qt::LeftButton && !wasArmed &&
        rect().contains(event->position().toPoint()) && m_actions.onTap) {
        m_actions.onTap();
    }
}

void SystemSwitcherRow::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
         event->key() == Qt::Key_Space) &&
        m_actions.onTap) {
        m_actions.onTap();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SystemSwitcherRow::startDrag() {
    // The copy under the pointer: at most 280 wide, at 0.85 opacity, on a transparent ground.
    const QPixmap shot = grab();
    QPixmap carried(shot.size());
    // The size above is in device pixels; without the same ratio, a 320 wide row on a 2x screen
    // would be carried at 640.
    carried.setDevicePixelRatio(shot.devicePixelRatio());
    carried.fill(Qt::transparent);
    {
        QPainter p(&carried);
        p.setOpacity(0.85);
        p.drawPixmap(0, 0, shot);
    }
    // Compared in logical units: a 400 wide row at ratio 2 is 800 device pixels, 800 / 2 exceeds
    // 280, and the copy is scaled to 560 device pixels.
    if (carried.width() / carried.devicePixelRatio() > 280) {
        carried = carried.scaledToWidth(static_cast<int>(280 * carried.devicePixelRatio()),
                                        Qt::SmoothTransformation);
    }
    auto* drag = new QDrag(this);
    drag->setMimeData(dragData());
    drag->setPixmap(carried);
    drag->setHotSpot(m_pressAt);
    // Set after the snapshot, which would otherwise catch the faded row. exec() blocks until the
    // drag ends, and repaints during it show the fade.
    m_dragging = true;
    update();
    drag->exec(Qt::MoveAction);
    m_dragging = false;
    update();
}

void SystemSwitcherRow::dragEnterEvent(QDragEnterEvent* event) {
    if (!acceptsDrop(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    m_dropHover = true;
    update();
}

void SystemSwitcherRow::dragMoveEvent(QDragMoveEvent* event) {
    if (acceptsDrop(event->mimeData())) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void SystemSwitcherRow::dragLeaveEvent(QDragLeaveEvent* event) {
    m_dropHover = false;
    update();
    QWidget::dragLeaveEvent(event);
}

void SystemSwitcherRow::dropEvent(QDropEvent* event) {
    // No leave event follows a drop, so the hover ends here, ahead of the check, and a refused
    // drop loses its outline too.
    m_dropHover = false;
    update();
    if (!acceptsDrop(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    const std::string dragged =
        event->mimeData()->data(QString::fromLatin1(kSystemAddressMimeType)).toStdString();
    // Nothing of the row is touched after this call, as the handler may close the switcher that
    // holds it.
    m_actions.onDrop(dragged);
}

}  // namespace tambrel::members::ui

/*
 * Carries a drag between the owner's callbacks and the drop-zone layer. dragEnter() settles
 * whether moves count; an accepted move asks the owner for a verb, reports its zone in global
 * coordinates and stores it as the hover, which dragDrop() or dragLeave() ends. The layer is held
 * by a guarded pointer, looked up on show and on a change of parent, and may be null: drags then
 * work without reporting a zone.
 */
#include "widgets/card_drop_target.h"

#include <QtCore/QEvent>
#include <QtCore/QTimer>

#include "widgets/drop_zone_layer.h"

namespace tambrel::widgets {

CardDropTarget::CardDropTarget(QWidget* parent) : QWidget(parent) {}

CardDropTarget::~CardDropTarget() {
    if (m_layer) {
        m_layer->clearZoneOf(this);
        m_layer->unregisterTarget(this);
    }
}

DropZoneLayer* CardDropTarget::layer() const { return m_layer.data(); }

void CardDropTarget::setContent(QWidget* content) {
    // Without this check, setting the current content again would hide it and schedule its
    // deletion.
    if (m_content == content) return;
    if (m_content != nullptr) {
        // Later: the old content may be the one whose event led here.
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = content;
    if (m_content != nullptr) {
        m_content->setParent(this);
        m_content->setGeometry(rect());
        // setParent() hides the widget it moves, so it has to be shown again.
        m_content->show();
    }
}

void CardDropTarget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_content != nullptr) m_content->setGeometry(rect());
}

void CardDropTarget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    findLayer();
}

void CardDropTarget::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (m_layer) m_layer->clearZoneOf(this);
}

void CardDropTarget::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ParentChange) findLayer();
}

void CardDropTarget::findLayer() {
    DropZoneLayer* layer = DropZoneLayer::of(this);
    // Repeated shows under the same layer stop here, so the target isn't registered twice.
    if (layer == m_layer) return;
    if (m_layer) {
        m_layer->clearZoneOf(this);
        m_layer->unregisterTarget(this);
    }
    m_layer = layer;
    if (m_layer) m_layer->registerTarget(this);
}

bool CardDropTarget::dragEnter(const Carried& carried) {
    m_accepting = !m_accept || m_accept(carried);
    return m_accepting;
}

std::optional<DropVerb> CardDropTarget::verbAt(const Carried& carried, QPointF global) const {
    if (!m_verbFor || !isVisible() || width() <= 0 || height() <= 0) return std::nullopt;
    // The layer's own pointer wins; `global` is used only when there is none.
    const QPointF pointer = (m_layer && m_layer->pointer()) ? *m_layer->pointer() : global;
    const QPointF local = mapFromGlobal(pointer);
    return m_verbFor(carried, local, QSizeF(size()));
}

void CardDropTarget::dragMove(const Carried& carried, QPointF global) {
    if (!m_accepting) return;
    // A target that is not laid out reports nothing and keeps what it showed.
    std::optional<DropVerb> verb = verbAt(carried, global);
    if (!verb) return;
    const QRectF local = verb->rect.value_or(QRectF(rect()));
    const QRectF zone(mapToGlobal(local.topLeft()), mapToGlobal(local.bottomRight()));
    if (m_layer) {
        m_layer->setActiveZone(
            DropZone{.owner = this, .rect = zone, .label = verb->label, .shape = verb->shape});
    }
    // Compared before m_hover is overwritten: cargo and zone are renewed either way, but the
    // signal goes out only when the verb differs.
    const bool same = m_hover && m_hover->verb == *verb;
    m_hover = DropHover{.carried = carried, .verb = *verb};
    if (!same) emit hoverChanged();
}

void CardDropTarget::dragDrop(const Carried& carried, QPointF global) {
    DropVerb verb;
    // The verb last shown is the one performed; it is computed afresh only when there is no hover.
    if (m_hover) {
        verb = m_hover->verb;
    } else if (auto computed = verbAt(carried, global)) {
        verb = *computed;
    }
    if (m_layer) m_layer->pulse(HapticKind::Drop);
    // The drop may rebuild the owner and delete this target; leave first only while it lives.
    QPointer<CardDropTarget> self(this);
    if (m_drop) m_drop(carried, verb);
    if (self) dragLeave();
}

void CardDropTarget::dragLeave() {
    m_accepting = false;
    if (m_layer) m_layer->clearZoneOf(this);
    if (m_hover) {
        // Reset first, so that listeners of hoverChanged() already read an empty hover().
        m_hover.reset();
        emit hoverChanged();
    }
    if (m_leave) m_leave();
}

void CardDropTarget::refreshVerb() {
    if (m_refreshScheduled) return;
    m_refreshScheduled = true;
    // Requests made before the timer fires collapse into one, and with `this` as context the
    // lambda never runs for a deleted target.
    QTimer::singleShot(0, this, [this] {
        m_refreshScheduled = false;
        if (!m_hover || !m_layer || !m_layer->pointer()) return;
        // A copy, because dragMove() replaces m_hover while still holding the reference it was
        // given.
        const Carried carried = m_hover->carried;
        dragMove(carried, *m_layer->pointer());
    });
}

}  // namespace tambrel::widgets

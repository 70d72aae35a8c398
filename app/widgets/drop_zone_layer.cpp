#include "widgets/drop_zone_layer.h"

#include <QtCore/QTimer>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <utility>

#include "widgets/card_drop_target.h"

namespace tambrel::widgets {

DropZoneLayer::DropZoneLayer(QObject* parent) : QObject(parent) {}

DropZoneLayer::~DropZoneLayer() { m_disposed = true; }

void DropZoneLayer::startDrag(Carried carried, QPointF pointer) {
    m_carried = std::move(carried);
    if (!m_pointer) m_pointer = pointer;
    m_zone.reset();
    scheduleRebuild();
}

void DropZoneLayer::updatePointer(QPointF pointer) {
    if (m_pointer && *m_pointer == pointer) return;
    m_pointer = pointer;
    if (isDragging()) emit changed();
}

void DropZoneLayer::endDrag() {
    if (!isDragging()) return;
    m_carried.reset();
    m_zone.reset();
    scheduleRebuild();
}

void DropZoneLayer::setActiveZone(const DropZone& zone) {
    // A move that arrives after the drop must not draw a zone for a drag that is over.
    if (!isDragging()) return;
    if (m_zone && *m_zone == zone) return;
    if (!m_zone || m_zone->label != zone.label || m_zone->owner != zone.owner) {
        emit hapticPulse(HapticKind::ZoneChange);
    }
    m_zone = zone;
    scheduleRebuild();
}

void DropZoneLayer::clearZoneOf(const QObject* owner) {
    if (!m_zone || m_zone->owner != owner) return;
    m_zone.reset();
    scheduleRebuild();
}

void DropZoneLayer::scheduleRebuild() {
    if (m_framePhase == 0) {
        publishZone();
        return;
    }
    // Changing what the overlay shows while it paints would repaint in the middle of a paint;
    // one publish after the event covers every change made during it.
    if (m_zonePublishScheduled) return;
    m_zonePublishScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_zonePublishScheduled = false;
        publishZone();
    });
}

void DropZoneLayer::publishZone() {
    if (m_disposed) return;
    std::optional<QString> label;
    if (m_zone) label = m_zone->label;
    if (label != m_label) {
        m_label = label;
        emit labelChanged(m_label);
    }
    emit changed();
}

void DropZoneLayer::setInset(const void* key, double value) {
    if (m_disposed) return;
    const auto it = m_insets.find(key);
    if (value != 0) {
        if (it != m_insets.end() && it->second == value) return;
        m_insets[key] = value;
    } else {
        if (it == m_insets.end()) return;
        m_insets.erase(it);
    }
    if (m_insetUpdateScheduled) return;
    m_insetUpdateScheduled = true;
    // The timer belongs to the layer, so it never fires for a layer that is gone.
    QTimer::singleShot(0, this, [this] { publishInsets(); });
}

void DropZoneLayer::publishInsets() {
    m_insetUpdateScheduled = false;
    if (m_disposed) return;
    double largest = 0;
    for (const auto& [key, value] : m_insets) largest = std::max(largest, value);
    if (largest == m_inset) return;
    m_inset = largest;
    emit insetChanged(m_inset);
}

void DropZoneLayer::registerTarget(CardDropTarget* target) {
    for (const auto& t : m_targets) {
        if (t == target) return;
    }
    m_targets.emplace_back(target);
}

void DropZoneLayer::unregisterTarget(CardDropTarget* target) {
    std::erase_if(m_targets, [target](const QPointer<CardDropTarget>& t) {
        return t.isNull() || t.data() == target;
    });
    if (m_target == target) m_target.clear();
}

CardDropTarget* DropZoneLayer::targetAt(QPointF global) const {
    // Ask the window which widget is on top at the point, then walk up to a registered target:
    // that respects stacking (the park pocket over the deck) and skips the feedback widgets,
    // which are transparent for the mouse.
    for (const auto& t : m_targets) {
        if (t.isNull() || !t->isVisible()) continue;
        QWidget* window = t->window();
        QWidget* hit = window->childAt(window->mapFromGlobal(global.toPoint()));
        while (hit != nullptr && hit != window) {
            if (auto* target = qobject_cast<CardDropTarget*>(hit)) {
                const bool registered = std::any_of(
                    m_targets.begin(), m_targets.end(),
                    [target](const QPointer<CardDropTarget>& r) { return r == target; });
                if (registered) return target;
            }
            hit = hit->parentWidget();
        }
        // Every target of this layer lives in one window; one lookup answers for all.
        return nullptr;
    }
    return nullptr;
}

void DropZoneLayer::dragMoved(QPointF global) {
    if (!m_carried) return;
    CardDropTarget* target = targetAt(global);
    if (target != m_target) {
        leaveTarget();
        if (target != nullptr && target->dragEnter(*m_carried)) m_target = target;
    }
    // Held by copy: a target's verb function may end the drag.
    if (m_target && m_carried) {
        const Carried carried = *m_carried;
        m_target->dragMove(carried, global);
    }
}

bool DropZoneLayer::dragReleased(QPointF global) {
    if (!m_carried) return false;
    dragMoved(global);
    const Carried carried = *m_carried;
    QPointer<CardDropTarget> target = m_target;
    m_target.clear();
    if (target) target->dragDrop(carried, global);
    endDrag();
    return !target.isNull();
}

void DropZoneLayer::dragCancelled() {
    leaveTarget();
    endDrag();
}

void DropZoneLayer::leaveTarget() {
    QPointer<CardDropTarget> old = m_target;
    m_target.clear();
    if (old) old->dragLeave();
}

DropZoneLayer* DropZoneLayer::of(const QWidget* widget) {
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        if (auto* layer = w->findChild<DropZoneLayer*>(QString(), Qt::FindDirectChildrenOnly)) {
            return layer;
        }
    }
    return nullptr;
}

}  // namespace tambrel::widgets

#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointF>
#include <QtCore/QPointer>
#include <QtCore/QRectF>
#include <QtCore/QString>
#include <map>
#include <optional>
#include <vector>

#include "widgets/card_drop_target.h"
#include "widgets/carried_card.h"
#include "widgets/drop_verb.h"

class QWidget;

namespace tambrel::widgets {

// The zone a drop target reports while the pointer is over it, in global coordinates.
struct DropZone {
    const QObject* owner = nullptr;
    QRectF rect;
    QString label;
    VerbShape shape = VerbShape::Fill;

    bool operator==(const DropZone&) const = default;
};

// The two pulses a drag gives: one when it starts or enters another zone, one on a drop.
enum class HapticKind { ZoneChange, Drop };

// One drag at a time for everything under one layer host: what is carried, where the pointer is
// and which zone the pointer is over, for the overlay that draws the zone and its verb; the
// registered drop targets, which the layer finds under the pointer and hands the drag to; and the
// insets that keep the overlay's bottom parts clear of bottom bars.
//
// Rebuilds asked for while the overlay paints wait for the next turn of the event loop, and inset
// changes are published once per turn, so a flurry of moves costs one update. The platform has
// no haptic engine here: the pulses are announced by hapticPulse() for whoever can play them.
//
// Owned by its host (a QObject child). Drop targets register themselves and unregister when they
// go; the layer holds them by QPointer. UI thread only.
class DropZoneLayer : public QObject {
    Q_OBJECT
public:
    explicit DropZoneLayer(QObject* parent = nullptr);
    ~DropZoneLayer() override;

    [[nodiscard]] bool isDragging() const { return m_carried.has_value(); }
    [[nodiscard]] const std::optional<Carried>& carried() const { return m_carried; }
    [[nodiscard]] const std::optional<DropZone>& activeZone() const { return m_zone; }
    [[nodiscard]] const std::optional<QPointF>& pointer() const { return m_pointer; }
    // The active zone's label as last published.
    [[nodiscard]] const std::optional<QString>& label() const { return m_label; }
    // The largest registered inset as last published.
    [[nodiscard]] double inset() const { return m_inset; }

    void startDrag(Carried carried, QPointF pointer);
    void updatePointer(QPointF pointer);
    void endDrag();
    void setActiveZone(const DropZone& zone);
    void clearZoneOf(const QObject* owner);
    void scheduleRebuild();
    // Announces a pulse for whoever can play one.
    void pulse(HapticKind kind) { emit hapticPulse(kind); }

    // A value of 0 removes the key's inset.
    void setInset(const void* key, double value);
    [[nodiscard]] size_t insetCount() const { return m_insets.size(); }

    // While one exists, rebuilds are deferred (the overlay holds one while it paints).
    class FramePhase {
    public:
        explicit FramePhase(DropZoneLayer& layer) : m_layer(layer) { ++m_layer.m_framePhase; }
        ~FramePhase() { --m_layer.m_framePhase; }
        FramePhase(const FramePhase&) = delete;
        FramePhase& operator=(const FramePhase&) = delete;

    private:
        DropZoneLayer& m_layer;
    };

    // ---- Drag routing ----
    void registerTarget(CardDropTarget* target);
    void unregisterTarget(CardDropTarget* target);
    // The registered, accepting-or-not target topmost under a global point.
    [[nodiscard]] CardDropTarget* targetAt(QPointF global) const;
    // The carried thing moved to `global`: leaves the old target, enters and moves over the new.
    void dragMoved(QPointF global);
    // The pointer went up at `global`: the target under it takes the drop when it accepts.
    // Answers whether a target took it. Ends the drag either way.
    bool dragReleased(QPointF global);
    // The drag was cancelled: leaves the current target and ends the drag.
    void dragCancelled();
    [[nodiscard]] CardDropTarget* currentTarget() const { return m_target.data(); }

    // The layer of the nearest ancestor of `widget` that hosts one (see DropZoneLayerHost).
    [[nodiscard]] static DropZoneLayer* of(const QWidget* widget);

signals:
    // The carried value, the zone or the pointer changed (the overlay repaints).
    void changed();
    void labelChanged(const std::optional<QString>& label);
    void insetChanged(double inset);
    void hapticPulse(tambrel::widgets::HapticKind kind);

private:
    void publishZone();
    void publishInsets();
    void leaveTarget();

    std::optional<Carried> m_carried;
    std::optional<DropZone> m_zone;
    std::optional<QPointF> m_pointer;
    std::optional<QString> m_label;
    double m_inset = 0;
    bool m_disposed = false;
    std::map<const void*, double> m_insets;
    bool m_insetUpdateScheduled = false;
    int m_framePhase = 0;
    bool m_zonePublishScheduled = false;
    std::vector<QPointer<CardDropTarget>> m_targets;
    QPointer<CardDropTarget> m_target;
};

}  // namespace tambrel::widgets

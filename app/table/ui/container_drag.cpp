/*
 * Lets a table's containers be rearranged by dragging. The handle supplies a payload with the
 * container's id and table key. The drop zone takes it only for a different container of the same
 * table, turns the pointer position into a placement and the placement into a verb to display. At
 * the drop, the placement is recovered from the verb's label, so that text links the two stages.
 * The changes themselves run through the callbacks in ContainerActions: first a move or a swap,
 * then an open.
 */
#include "table/ui/container_drag.h"

#include <QtCore/QCoreApplication>
#include <algorithm>

namespace tambrel::table::ui {

namespace {

// Looks the text up at call time, so it follows the translation installed then. The context must
// match the one in the QT_TRANSLATE_NOOP marks, which only mark strings for extraction.
QString cdText(const char* text) { return QCoreApplication::translate("TableWorkspace", text); }

// Across a frame: the outer 28 % on each side place before or after, the middle swaps.
constexpr double kEdgeShare = 0.28;
constexpr double kFarEdgeShare = 0.72;
// Down a header: its height counts as at least 1 and at most 600, and the mark is at most 240
// high.
constexpr double kMaxPlacementHeight = 600;
constexpr double kMaxMarkHeight = 240;

// These labels are also keys: containerPlacementOf compares against them, so within one language
// the five texts must differ.
QString placementLabel(ContainerPlacement placement) {
    switch (placement) {
        case ContainerPlacement::Left:
            return cdText(QT_TRANSLATE_NOOP("TableWorkspace", "Left"));
        case ContainerPlacement::Swap:
            return cdText(QT_TRANSLATE_NOOP("TableWorkspace", "Swap"));
        case ContainerPlacement::Right:
            return cdText(QT_TRANSLATE_NOOP("TableWorkspace", "Right"));
        case ContainerPlacement::Above:
            return cdText(QT_TRANSLATE_NOOP("TableWorkspace", "Above"));
        case ContainerPlacement::Below:
            return cdText(QT_TRANSLATE_NOOP("TableWorkspace", "Below"));
    }
    return {};
}

}  // namespace

ContainerPlacement containerPlacementAt(ContainerDropAxis axis, QPointF local, QSizeF size) {
    if (axis == ContainerDropAxis::Horizontal) {
        // A zero width gives no number, which is neither side: a swap.
        const double r = local.x() / size.width();
        if (r < kEdgeShare) return ContainerPlacement::Left;
        if (r > kFarEdgeShare) return ContainerPlacement::Right;
        return ContainerPlacement::Swap;
    }
    // The cap keeps the "Above" band from growing with a tall section: at height 1000 the divisor
    // is 600, so the band ends at y = 168, not 280. The lower bound avoids dividing by zero.
    const double r = local.y() / std::clamp(size.height(), 1.0, kMaxPlacementHeight);
    // This axis has no swap, so everything past the first band, including y beyond the capped
    // height, is "Below".
    return r < kEdgeShare ? ContainerPlacement::Above : ContainerPlacement::Below;
}

widgets::DropVerb containerDropVerb(ContainerPlacement placement, QSizeF size) {
    const double w = size.width();
    const double h = size.height();
    // Starts as an edge without a rectangle. The side and header cases add the rectangle, while a
    // swap changes the shape and leaves the rectangle unset.
    widgets::DropVerb verb{placementLabel(placement), std::nullopt, widgets::VerbShape::Edge};
    switch (placement) {
        case ContainerPlacement::Left:
            verb.rect = QRectF(0, 0, w / 2, h);
            break;
        case ContainerPlacement::Right:
            verb.rect = QRectF(w / 2, 0, w / 2, h);
            break;
        case ContainerPlacement::Swap:
            verb.shape = widgets::VerbShape::Fill;
            break;
        case ContainerPlacement::Above:
        case ContainerPlacement::Below:
            // Both placements get the same rectangle, so only the label tells them apart. A header
            // 32 high is marked in full, one 600 high only in its top 240.
            verb.rect = QRectF(0, 0, w, std::clamp(h, 1.0, kMaxMarkHeight));
            break;
    }
    return verb;
}

ContainerPlacement containerPlacementOf(const widgets::DropVerb& verb) {
    // Swap is left out of the list because it is the fallback. A new placement must be added here,
    // or its drops would be carried out as swaps.
    for (const ContainerPlacement p : {ContainerPlacement::Left, ContainerPlacement::Right,
                                       ContainerPlacement::Above, ContainerPlacement::Below}) {
        if (verb.label == placementLabel(p)) return p;
    }
    return ContainerPlacement::Swap;
}

// The kind is checked first, so the container fields are read only from a payload that says it
// carries a container.
std::optional<ContainerDragRef> carriedContainer(const widgets::Carried& carried) {
    if (carried.kind != widgets::CarryKind::Container) return std::nullopt;
    return ContainerDragRef{carried.containerTable, carried.containerId};
}

// ---- ContainerArrangeHandle ---------------------------------------------------------------------

namespace {

widgets::CardDragSource::Options handleOptions(const ContainerDragRef& ref, const QString& title,
                                               const ContainerActions& actions) {
    widgets::CardDragSource::Options options;
    options.container = true;
    // Picked up as soon as the pointer moves: the grip is there to be dragged.
    options.delayMs = 0;
    const std::function<void(const std::string&)> park = actions.park;
    // Captures copies, so the payload can be built long after the constructor's arguments are
    // gone.
    options.payload = [ref, title, park] {
        widgets::Carried carried;
        carried.kind = widgets::CarryKind::Container;
        carried.containerId = ref.containerId;
        carried.containerTable = ref.tableKey;
        widgets::CardAction action;
        action.kind = widgets::CarryKind::Container;
        action.label = title;
        // Without a park callback the action's own park is left as it was, rather than wrapped in
        // a function that would call an empty one.
        if (park) {
            const std::string id = ref.containerId;
            action.park = [park, id] { park(id); };
        }
        carried.action = std::move(action);
        return carried;
    };
    return options;
}

}  // namespace

ContainerArrangeHandle::ContainerArrangeHandle(ContainerDragRef ref, const QString& title,
                                               ContainerActions actions, QWidget* child,
                                               Clock& clock, QWidget* parent)
    : CardDragSource(child, handleOptions(ref, title, actions), widgets::DragSettings{}, clock,
                     parent),
      m_ref(std::move(ref)) {
    setObjectName(QString::fromStdString("arrangeDrag:" + m_ref.containerId));
    setCursor(Qt::OpenHandCursor);
    setToolTip(tr("Drag to move, swap or park"));
    // With a fixed policy, layouts hold the grip to its size hint, which comes from the child.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ContainerArrangeHandle::sizeHint() const {
    return child() ? child()->sizeHint() : QSize(14, 20);
}

// ---- ContainerDropZone --------------------------------------------------------------------------

ContainerDropZone::ContainerDropZone(ContainerDragRef target, ContainerDropAxis axis,
                                     ContainerActions actions, QWidget* child, QWidget* parent)
    : CardDropTarget(parent), m_target(std::move(target)), m_axis(axis),
      m_actions(std::move(actions)) {
    if (child) {
        setContent(child);
        setSizePolicy(child->sizePolicy());
    }
    // The callbacks read the members when called, so a later setTarget takes effect without
    // installing them again.
    setAccept([this](const widgets::Carried& carried) { return accepts(carried); });
    setVerbFor([this](const widgets::Carried&, QPointF local, QSizeF size) {
        return containerDropVerb(containerPlacementAt(m_axis, local, size), size);
    });
    setOnDrop([this](const widgets::Carried& carried, const widgets::DropVerb& verb) {
        const std::optional<ContainerDragRef> dragged = carriedContainer(carried);
        // Checked again against the current target, since setTarget may have changed it after the
        // drag was first accepted.
        if (!dragged || !accepts(carried)) return;
        // Each step changes the table, which may rebuild the view this zone stands in: what the
        // steps need is taken out first.
        const ContainerActions steps = m_actions;
        const std::string id = dragged->containerId;
        const std::string onto = m_target.containerId;
        // From here on only the local copies may be used, not members. The flag passed to move is
        // false for before the target and true for after it.
        switch (containerPlacementOf(verb)) {
            case ContainerPlacement::Left:
            case ContainerPlacement::Above:
                if (steps.move) steps.move(id, onto, false);
                break;
            case ContainerPlacement::Right:
            case ContainerPlacement::Below:
                if (steps.move) steps.move(id, onto, true);
                break;
            case ContainerPlacement::Swap:
                if (steps.swap) steps.swap(id, onto);
                break;
        }
        // A parked container dropped here opens, and the moved one takes the focus.
        if (steps.open) steps.open(id);
    });
}

// Replaces the target and its callbacks together, so that they stay matched. The axis remains as
// constructed.
void ContainerDropZone::setTarget(ContainerDragRef target, ContainerActions actions) {
    m_target = std::move(target);
    m_actions = std::move(actions);
}

bool ContainerDropZone::accepts(const widgets::Carried& carried) const {
    const std::optional<ContainerDragRef> dragged = carriedContainer(carried);
    // An empty table key refuses every drop; otherwise two unset keys would compare as the same
    // table.
    return dragged && !m_target.tableKey.empty() && dragged->tableKey == m_target.tableKey &&
           dragged->containerId != m_target.containerId;
}

// Reports the content's size, so that wrapping a widget in a zone doesn't alter its layout; the
// base answers when there is no content.
QSize ContainerDropZone::sizeHint() const {
    return content() ? content()->sizeHint() : CardDropTarget::sizeHint();
}

QSize ContainerDropZone::minimumSizeHint() const {
    return content() ? content()->minimumSizeHint() : CardDropTarget::minimumSizeHint();
}

}  // namespace tambrel::table::ui

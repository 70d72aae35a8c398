#pragma once

#include <QtCore/QPointF>
#include <QtCore/QSizeF>
#include <QtWidgets/QWidget>
#include <optional>
#include <string>

#include "core/clock.h"
#include "table/table_workspace_state.h"
#include "widgets/card_drag_source.h"
#include "widgets/card_drop_target.h"
#include "widgets/drop_verb.h"

namespace tambrel::table::ui {

// Which container of which table a drag carries, or a drop zone stands for. The table key is
// the workspace's table id (its storage key, or "table@" and its identity), so a container is
// never dropped onto another table.
struct ContainerDragRef {
    std::string tableKey;
    std::string containerId;

    bool operator==(const ContainerDragRef&) const = default;
};

// Strip frames take drops across their width, section headers across their height.
enum class ContainerDropAxis { Horizontal, Vertical };

// Where a dropped container goes: before or after the target, or in its place (the two swap).
enum class ContainerPlacement { Left, Swap, Right, Above, Below };

// The placement for a pointer at `local` over a target of `size`. Across: under 0.28 of the
// width "Left", over 0.72 "Right", else "Swap". Down: under 0.28 of the height (taken as 1 … 600)
// "Above", else "Below". A zero-sized target answers as from the middle.
[[nodiscard]] ContainerPlacement containerPlacementAt(ContainerDropAxis axis, QPointF local,
                                                      QSizeF size);
// What the overlay shows for a placement over a target of `size`: "Left" and "Right" mark their
// half as an edge, "Swap" fills the target, "Above" and "Below" mark the target's top 240 at
// most.
[[nodiscard]] widgets::DropVerb containerDropVerb(ContainerPlacement placement, QSizeF size);
// The placement a verb's label names; "Swap" for any other label.
[[nodiscard]] ContainerPlacement containerPlacementOf(const widgets::DropVerb& verb);
// The container a drag carries; none for a card.
[[nodiscard]] std::optional<ContainerDragRef> carriedContainer(const widgets::Carried& carried);

// The grip of a container's header as a drag source: a press that moves picks the container
// up at once and carries it to a drop zone of the same table (or to the park pocket, which
// parks it). The child (the grip glyph with its accessible arrange actions) is drawn unchanged.
//
// Requires: the actions' workspace state and `clock` outlive the handle. UI thread only.
class ContainerArrangeHandle : public widgets::CardDragSource {
    Q_OBJECT
public:
    ContainerArrangeHandle(ContainerDragRef ref, const QString& title, ContainerActions actions,
                           QWidget* child, Clock& clock, QWidget* parent = nullptr);

    [[nodiscard]] const ContainerDragRef& ref() const { return m_ref; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    ContainerDragRef m_ref;
};

// A strip frame or a section header as a drop zone for the containers of its own table: a
// container dropped on it moves before or after it or swaps with it (by where the pointer is),
// and then opens with the focus, also when it was parked. Its own container and containers of
// other tables are refused. The child is shown unchanged.
//
// Requires: the actions' workspace state outlives the zone. UI thread only.
class ContainerDropZone : public widgets::CardDropTarget {
    Q_OBJECT
public:
    ContainerDropZone(ContainerDragRef target, ContainerDropAxis axis, ContainerActions actions,
                      QWidget* child, QWidget* parent = nullptr);

    void setTarget(ContainerDragRef target, ContainerActions actions);
    [[nodiscard]] const ContainerDragRef& target() const { return m_target; }
    [[nodiscard]] bool accepts(const widgets::Carried& carried) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    ContainerDragRef m_target;
    ContainerDropAxis m_axis;
    ContainerActions m_actions;
};

}  // namespace tambrel::table::ui

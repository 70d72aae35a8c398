#pragma once

#include <QtCore/QRectF>
#include <QtCore/QString>
#include <optional>

namespace tambrel::widgets {

// How the drop overlay draws a verb: a line along an edge, the whole zone filled, the gap a card
// would land in, or the park pocket's well (drawn by the pocket itself, never by the overlay).
enum class VerbShape { Edge, Fill, Gap, Well };

// What a drop target says a drop would do: its label ("Arrange", "Unfront", …), where it would
// land in the target's own coordinates (none: the whole target) and how the overlay draws it.
struct DropVerb {
    QString label;
    std::optional<QRectF> rect = std::nullopt;
    VerbShape shape = VerbShape::Fill;

    bool operator==(const DropVerb&) const = default;
};

}  // namespace tambrel::widgets

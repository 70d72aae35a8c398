#pragma once

// The changes the headspace editors make, on a fresh copy of a layout's document
// (copyHeadspaceLayout). Zones, layers and tiles are found by id; an operation whose zone, layer
// or tile is not there changes nothing and answers false. Nothing here writes to the graph.

#include <QtCore/QPointF>
#include <QtCore/QSizeF>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "graph/member.h"

namespace tambrel {
class Clock;
}

namespace tambrel::headspace {

[[nodiscard]] Json* findById(Json& list, const std::string& id);
[[nodiscard]] const Json* findById(const Json& list, const std::string& id);
[[nodiscard]] Json* findZone(Json& document, const std::string& zoneId);
[[nodiscard]] Json* findLayer(Json& document, const std::string& zoneId,
                              const std::string& layerId);

// The size of a tile as stored (defaults for what is missing or not a number).
[[nodiscard]] QSizeF tileSize(const Json& tile);
[[nodiscard]] QPointF tilePosition(const Json& tile);

// Where the n-th tile of a layer (counting from 0) is placed: seven to a row, 192 apart,
// rows 264 apart, from (48, 48), on the grid.
[[nodiscard]] QPointF placementFor(size_t n);

// Appends `tile` (its kind and content keys) to the layer with a new id, its place and the
// default size; answers the new tile's id.
std::optional<std::string> placeTile(Json& document, const std::string& zoneId,
                                     const std::string& layerId, Json tile, const Clock& clock);

// Appends a new zone (with its "Ground" layer); answers its id.
std::string addZone(Json& document, const std::string& name, const Clock& clock);
bool removeZone(Json& document, const std::string& zoneId);
bool renameZone(Json& document, const std::string& zoneId, const std::string& name);

// What the layer editor gives back.
struct LayerFields {
    std::string name;        // as typed
    std::string background;  // trimmed; empty or an https URL
    std::string fit;         // "tile" or anything else for "stretch"
};
// A new layer on top of the zone (no layer id) or the layer with that id, given the fields;
// answers the layer's id.
std::optional<std::string> saveLayer(Json& document, const std::string& zoneId,
                                     const std::optional<std::string>& layerId,
                                     const LayerFields& fields, const Clock& clock);

enum class LayerMove { Raise, Lower, Remove };
bool moveLayer(Json& document, const std::string& zoneId, const std::string& layerId,
               LayerMove move);

bool removeTile(Json& document, const std::string& zoneId, const std::string& layerId,
                const std::string& tileId);
// A copy with a new id one grid step to the right (snapped, so one at the right edge stays).
bool duplicateTile(Json& document, const std::string& zoneId, const std::string& layerId,
                   const std::string& tileId, const Clock& clock);
// The tile's place from a drop at `position`, on the grid.
bool dropTile(Json& document, const std::string& zoneId, const std::string& layerId,
              const std::string& tileId, QPointF position);

// "Edit placement": the dialog's fields, in order, for a tile.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> placementFields(const Json& tile);
// Applies the dialog's answer: sizes from decimal texts (160 and 220 when not a finite number)
// clamped into 80..640 and 80..800, the place snapped for that size, and "title" and "text"
// when the answer holds them.
bool applyPlacement(Json& document, const std::string& zoneId, const std::string& layerId,
                    const std::string& tileId, const std::map<std::string, std::string>& answer);

// The member a tile's text "memberId" names, when the list holds it.
[[nodiscard]] const graph::Member* linkedMember(
    const Json& tile, const std::map<std::string, graph::Member>& members);
// The label of a tile: the linked member's shown name, else the text of its "title"; none when
// the tile has no "title" key at all, or is a member tile whose member is gone and whose title
// is empty (shown as "Missing member").
[[nodiscard]] std::optional<std::string> tileLabel(
    const Json& tile, const std::map<std::string, graph::Member>& members);

// The text of a stored value for a text field (texts as they are, numbers in their text form).
[[nodiscard]] std::string fieldText(const Json* value);

// The scale at which "Fit zone" shows the canvas in a view `width` wide.
[[nodiscard]] double fitScale(double width);

}  // namespace tambrel::headspace

/*
 * Edits a layout's JSON document in place and derives the texts and sizes that the editors show.
 * Lookups go down by id from zone to layer to tile, and a step that fails hands a null pointer to
 * the next, so one check of the last pointer is enough before the first write. Places computed
 * here go through snapToHeadspaceGrid, which needs the tile's size to keep it on the canvas. The
 * pointers found lead into the document's own arrays, so they must not be used after an append to
 * or an erase from the same array.
 */
#include "headspace/headspace_edits.h"

#include <QtCore/QString>

#include <algorithm>
#include <cmath>

#include "graph/headspace_document.h"
#include "graph/json_value.h"
#include "headspace/headspace_layout.h"

namespace tambrel::headspace {

namespace {

double numberOr(const Json& map, std::string_view key, double fallback) {
    const Json* value = graph::findKey(map, key);
    if (value == nullptr || !value->is_number()) return fallback;
    const double v = value->get<double>();
    return std::isfinite(v) ? v : fallback;
}

// Accepts null so that the result of findZone or findLayer can be passed straight in. A missing
// key is not created, and a value that is not an array counts as missing.
Json* listOf(Json* map, const char* key) {
    if (map == nullptr || !map->is_object()) return nullptr;
    auto it = map->find(key);
    if (it == map->end() || !it->is_array()) return nullptr;
    return &*it;
}

Json* findTile(Json& document, const std::string& zoneId, const std::string& layerId,
               const std::string& tileId) {
    Json* tiles = listOf(findLayer(document, zoneId, layerId), "tiles");
    return tiles ? findById(*tiles, tileId) : nullptr;
}

// A decimal number as typed, none when it is not one or not finite.
std::optional<double> decimal(const std::map<std::string, std::string>& answer, const char* key) {
    const auto it = answer.find(key);
    if (it == answer.end()) return std::nullopt;
    bool ok = false;
    const double v = QString::fromStdString(it->second).trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

}  // namespace

// Scans from the front, so the first of several items with the same id wins. Entries that are not
// objects, or that have no text "id", are skipped. The pointer stays valid until the list is
// changed.
Json* findById(Json& list, const std::string& id) {
    if (!list.is_array()) return nullptr;
    for (auto& item : list) {
        if (!item.is_object()) continue;
        const auto found = graph::textAt(item, "id");
        if (found && *found == id) return &item;
    }
    return nullptr;
}

const Json* findById(const Json& list, const std::string& id) {
    // The cast is sound because the other overload does not modify the list; it takes a mutable
    // one just to return a mutable pointer.
    return findById(const_cast<Json&>(list), id);
}

Json* findZone(Json& document, const std::string& zoneId) {
    Json* zones = listOf(&document, "zones");
    return zones ? findById(*zones, zoneId) : nullptr;
}

Json* findLayer(Json& document, const std::string& zoneId, const std::string& layerId) {
    Json* layers = listOf(findZone(document, zoneId), "layers");
    return layers ? findById(*layers, layerId) : nullptr;
}

QSizeF tileSize(const Json& tile) {
    return {numberOr(tile, "width", graph::kHeadspaceTileWidth),
            numberOr(tile, "height", graph::kHeadspaceTileHeight)};
}

QPointF tilePosition(const Json& tile) { return {numberOr(tile, "x", 0), numberOr(tile, "y", 0)}; }

// Column is n % 7 and row is n / 7. For n = 9 that is column 2, row 1: x = 2 * 192 + 48 = 432 and
// y = 264 + 48 = 312, both multiples of 24 already. The snap then matters for its clamp, which
// holds rows beyond the canvas at its lower limit.
QPointF placementFor(size_t n) {
    const double x = static_cast<double>(n % 7) * 192 + 48;
    const double y = static_cast<double>(n / 7) * 264 + 48;
    return snapToHeadspaceGrid({x, y});
}

std::optional<std::string> placeTile(Json& document, const std::string& zoneId,
                                     const std::string& layerId, Json tile, const Clock& clock) {
    Json* tiles = listOf(findLayer(document, zoneId, layerId), "tiles");
    if (tiles == nullptr) return std::nullopt;
    // Read before the append, so the first tile of an empty layer gets n = 0. The place follows
    // from the number of tiles, not from where they lie.
    const QPointF at = placementFor(tiles->size());
    const std::string id = newHeadspaceId(clock);
    // The id, place and size set here overwrite any that the caller put in the tile; its other
    // keys are kept.
    tile["id"] = id;
    tile["x"] = at.x();
    tile["y"] = at.y();
    tile["width"] = graph::kHeadspaceTileWidth;
    tile["height"] = graph::kHeadspaceTileHeight;
    tiles->push_back(std::move(tile));
    return id;
}

std::string addZone(Json& document, const std::string& name, const Clock& clock) {
    Json zone = newHeadspaceZone(name, clock);
    std::string id = zone["id"];
    // A document without "zones" gets the array here: operator[] inserts null, and push_back turns
    // null into an array.
    document["zones"].push_back(std::move(zone));
    return id;
}

bool removeZone(Json& document, const std::string& zoneId) {
    Json* zones = listOf(&document, "zones");
    Json* zone = zones ? findById(*zones, zoneId) : nullptr;
    if (zone == nullptr) return false;
    // JSON arrays store their items contiguously, so the distance from the first item is the
    // index. Taking item 0 is valid because a zone was found, which means the list is not empty.
    zones->erase(static_cast<size_t>(zone - &(*zones)[0]));
    return true;
}

bool renameZone(Json& document, const std::string& zoneId, const std::string& name) {
    Json* zone = findZone(document, zoneId);
    if (zone == nullptr) return false;
    (*zone)["name"] = name;
    return true;
}

// With an id this updates the layer and keeps its place, id and tiles; without one it appends a
// layer. An id that is not found answers none rather than creating a layer.
std::optional<std::string> saveLayer(Json& document, const std::string& zoneId,
                                     const std::optional<std::string>& layerId,
                                     const LayerFields& fields, const Clock& clock) {
    Json* layers = listOf(findZone(document, zoneId), "layers");
    if (layers == nullptr) return std::nullopt;
    Json* layer = nullptr;
    if (layerId) {
        layer = findById(*layers, *layerId);
        if (layer == nullptr) return std::nullopt;
    } else {
        layers->push_back(newHeadspaceLayer(fields.name, clock));
        // Taken after the append, which may reallocate the array and move its items.
        layer = &layers->back();
    }
    (*layer)["name"] = fields.name;
    (*layer)["background"] = fields.background;
    (*layer)["fit"] = fields.fit == "tile" ? "tile" : "stretch";
    return (*layer)["id"].get<std::string>();
}

// Takes the layer out, then puts it back one place along; later in the array means higher. With
// [A, B, C], raising B leaves [A, C] and inserts at 1 + 1 = 2, giving [A, C, B]. Raising C asks
// for 3, which is clamped to 2, so nothing moves but the answer is still true. Lowering A likewise
// clamps -1 to 0.
bool moveLayer(Json& document, const std::string& zoneId, const std::string& layerId,
               LayerMove move) {
    Json* layers = listOf(findZone(document, zoneId), "layers");
    Json* layer = layers ? findById(*layers, layerId) : nullptr;
    if (layer == nullptr) return false;
    // Must be computed before the erase, after which the pointer no longer marks this layer. It is
    // signed because lowering the first layer gives -1 before the clamp.
    const auto index = static_cast<std::ptrdiff_t>(layer - &(*layers)[0]);
    Json taken = std::move(*layer);
    layers->erase(static_cast<size_t>(index));
    if (move == LayerMove::Remove) return true;
    // Counted after the erase, so an insertion at this index is an append and the upper bound is
    // inclusive.
    const auto remaining = static_cast<std::ptrdiff_t>(layers->size());
    const std::ptrdiff_t to =
        std::clamp<std::ptrdiff_t>(move == LayerMove::Raise ? index + 1 : index - 1, 0, remaining);
    auto& items = layers->get_ref<Json::array_t&>();
    items.insert(items.begin() + to, std::move(taken));
    return true;
}

bool removeTile(Json& document, const std::string& zoneId, const std::string& layerId,
                const std::string& tileId) {
    Json* tiles = listOf(findLayer(document, zoneId, layerId), "tiles");
    Json* tile = tiles ? findById(*tiles, tileId) : nullptr;
    if (tile == nullptr) return false;
    tiles->erase(static_cast<size_t>(tile - &(*tiles)[0]));
    return true;
}

bool duplicateTile(Json& document, const std::string& zoneId, const std::string& layerId,
                   const std::string& tileId, const Clock& clock) {
    Json* tiles = listOf(findLayer(document, zoneId, layerId), "tiles");
    Json* tile = tiles ? findById(*tiles, tileId) : nullptr;
    if (tile == nullptr) return false;
    // A full copy, made before the append below, which may reallocate the array and leave `tile`
    // dangling.
    Json copy = *tile;
    const QPointF at = tilePosition(copy);
    copy["id"] = newHeadspaceId(clock);
    // Just the x of the snapped point is used, so y stays as stored even when it is off the grid.
    // With a step of 24, x = 48 becomes 72.
    copy["x"] = snapToHeadspaceGrid({at.x() + graph::kHeadspaceGridStep, at.y()}, tileSize(copy)).x();
    tiles->push_back(std::move(copy));
    return true;
}

bool dropTile(Json& document, const std::string& zoneId, const std::string& layerId,
              const std::string& tileId, QPointF position) {
    Json* tile = findTile(document, zoneId, layerId, tileId);
    if (tile == nullptr) return false;
    // Snapped with the tile's own stored size, so a wide tile stops further from the right edge
    // than a narrow one.
    const QPointF at = snapToHeadspaceGrid(position, tileSize(*tile));
    (*tile)["x"] = at.x();
    (*tile)["y"] = at.y();
    return true;
}

std::string fieldText(const Json* value) {
    if (value == nullptr || value->is_null()) return {};
    return graph::textForm(*value);
}

// The labels double as the keys that applyPlacement looks up in the answer, so both functions must
// change together. Member tiles get no "Title" field because their label comes from the member.
std::vector<std::pair<std::string, std::string>> placementFields(const Json& tile) {
    const std::string kind = fieldText(graph::findKey(tile, "kind"));
    std::vector<std::pair<std::string, std::string>> fields;
    if (kind != "member") fields.emplace_back("Title", fieldText(graph::findKey(tile, "title")));
    if (kind == "note") fields.emplace_back("Text", fieldText(graph::findKey(tile, "text")));
    for (const auto& [label, key] : {std::pair{"X", "x"}, std::pair{"Y", "y"},
                                     std::pair{"Width", "width"}, std::pair{"Height", "height"}}) {
        fields.emplace_back(label, fieldText(graph::findKey(tile, key)));
    }
    return fields;
}

bool applyPlacement(Json& document, const std::string& zoneId, const std::string& layerId,
                    const std::string& tileId, const std::map<std::string, std::string>& answer) {
    Json* tile = findTile(document, zoneId, layerId, tileId);
    if (tile == nullptr) return false;
    // Sizes are settled first because the snap below depends on them. "1000" gives 640, "10" gives
    // 80 and "abc" gives the default 160, not the tile's present width. Sizes are clamped but not
    // rounded to the grid.
    const double width = std::clamp(decimal(answer, "Width").value_or(graph::kHeadspaceTileWidth),
                                     graph::kHeadspaceMinTileSide, graph::kHeadspaceMaxTileWidth);
    const double height =
        std::clamp(decimal(answer, "Height").value_or(graph::kHeadspaceTileHeight),
                   graph::kHeadspaceMinTileSide, graph::kHeadspaceMaxTileHeight);
    const QPointF at = snapToHeadspaceGrid(
        {decimal(answer, "X").value_or(0), decimal(answer, "Y").value_or(0)}, {width, height});
    (*tile)["x"] = at.x();
    (*tile)["y"] = at.y();
    (*tile)["width"] = width;
    (*tile)["height"] = height;
    // An answer without this key leaves the stored title alone, as for a member tile, whose dialog
    // has no such field.
    if (const auto it = answer.find("Title"); it != answer.end()) (*tile)["title"] = it->second;
    if (const auto it = answer.find("Text"); it != answer.end()) (*tile)["text"] = it->second;
    return true;
}

const graph::Member* linkedMember(const Json& tile,
                                  const std::map<std::string, graph::Member>& members) {
    const auto id = graph::textAt(tile, "memberId");
    if (!id) return nullptr;
    const auto it = members.find(std::string(*id));
    return it == members.end() ? nullptr : &it->second;
}

std::optional<std::string> tileLabel(const Json& tile,
                                     const std::map<std::string, graph::Member>& members) {
    // A linked member comes before any stored title, so renaming the member changes the label
    // without an edit to the layout.
    if (const graph::Member* member = linkedMember(tile, members)) return member->shownName();
    const Json* title = graph::findKey(tile, "title");
    if (title == nullptr) return std::nullopt;
    // A member tile carries no title of its own (the normaliser gives it an empty one): with
    // its member gone it would show nothing at all.
    if (fieldText(title).empty() && fieldText(graph::findKey(tile, "kind")) == "member") {
        return std::nullopt;
    }
    return fieldText(title);
}

// Never enlarges beyond full size and never shrinks below 0.15. A view half as wide as the canvas
// gives 0.5.
double fitScale(double width) {
    return std::clamp(width / graph::kHeadspaceCanvasWidth, 0.15, 1.0);
}

}  // namespace tambrel::headspace

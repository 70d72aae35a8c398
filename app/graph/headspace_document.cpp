/*
 * Turns a stored layout value into zones of a fixed shape, and swaps member ids inside such a
 * layout. Reading judges the version and the zones list first, then works downwards: mapsOf hands
 * the maps of a list to the zone, layer or tile function, which takes values out of the old map
 * and appends them to a new one. The old maps are used up on the way, so texts and lists are
 * moved. The id swap is a separate path that works on copies and skips the normaliser. No state is
 * kept between calls.
 */
#include "graph/headspace_document.h"

#include <QtCore/QString>
#include <QtCore/QUrl>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "graph/graph_normalizers.h"
#include "graph/json_value.h"

namespace tambrel::graph {

namespace {

// The entries of a map, to append keys in the normaliser's order without a lookup per key (the
// maps it builds start empty and every key is written once).
using Entries = std::vector<std::pair<const std::string, Json>>;

// Goes straight to the underlying vector, so nothing checks for a key already there: appending one
// twice would leave two entries. `map` must already be an object, or get_ref throws.
void append(Json& map, const char* key, Json value) {
    static_cast<Entries&>(map.get_ref<Json::object_t&>()).emplace_back(key, std::move(value));
}

// The value under `key` of a map that is being taken apart; null when missing.
Json take(Json& map, std::string_view key) {
    // Moves the value out but leaves its key behind, so each key can be taken once; a second take
    // would find a moved-from value.
    auto& entries = map.get_ref<Json::object_t&>();
    for (auto& [k, v] : entries) {
        if (k == key) return std::move(v);
    }
    return nullptr;
}

// Missing or null ids get a new one; other non-text ids their text form.
Json idOf(Json value) {
    // Null covers both a missing key and a stored null, as take() gives null for either. An empty
    // text is not null and stays as the id.
    if (value.is_null()) return newHeadspaceId();
    if (value.is_string()) return value;
    return textForm(value);
}

// Differs from textOrNull for other types: a title of 7 becomes "7" here, while a memberId of 3
// becomes null there.
Json textOr(Json value, const char* fallback) {
    if (value.is_string()) return value;
    if (value.is_null()) return fallback;
    return textForm(value);
}

Json textOrNull(Json value) { return value.is_string() ? std::move(value) : Json(nullptr); }

Json clampedNumber(const Json& value, double fallback, double low, double high) {
    // The result is a real whichever way it is reached, so a stored 3 is written as 3.0.
    if (!value.is_number()) return fallback;
    const double v = value.get<double>();
    // Must come before the clamp: an infinite y gives the fallback 0, not the upper bound, and a
    // NaN would pass through std::clamp unchanged.
    if (!std::isfinite(v)) return fallback;
    return std::clamp(v, low, high);
}

// Compares as reals, so 1 and 1.0 both match version 1, while the text "1" does not.
bool isNumberEqualTo(const Json& value, double wanted) {
    return value.is_number() && value.get<double>() == wanted;
}

// The order of the appends is the key order of the written tile. Keys that are not taken here are
// dropped together with the old map.
Json normaliseTile(Json tile) {
    Json out = Json::object();
    append(out, "id", idOf(take(tile, "id")));
    append(out, "kind", textOr(take(tile, "kind"), "note"));
    append(out, "title", textOr(take(tile, "title"), ""));
    append(out, "text", textOr(take(tile, "text"), ""));
    append(out, "memberId", textOrNull(take(tile, "memberId")));
    append(out, "target", textOrNull(take(tile, "target")));
    // The upper bound leaves room for a tile of the smallest side: 1600 - 80 = 1520 for x, and
    // 1200 - 80 = 1120 for y, so a stored y of 5000 becomes 1120.
    append(out, "x", clampedNumber(take(tile, "x"), 0, 0,
                                   kHeadspaceCanvasWidth - kHeadspaceMinTileSide));
    append(out, "y", clampedNumber(take(tile, "y"), 0, 0,
                                   kHeadspaceCanvasHeight - kHeadspaceMinTileSide));
    // The default applies to a missing width, the bounds to a stored one: none gives 160, 20 gives
    // 80 and 700 gives 640.
    append(out, "width", clampedNumber(take(tile, "width"), kHeadspaceTileWidth,
                                       kHeadspaceMinTileSide, kHeadspaceMaxTileWidth));
    append(out, "height", clampedNumber(take(tile, "height"), kHeadspaceTileHeight,
                                        kHeadspaceMinTileSide, kHeadspaceMaxTileHeight));
    return out;
}

// Walks a list, keeping its map entries through `each`; anything but a list gives [].
template <typename Each>
Json mapsOf(Json list, Each each) {
    Json out = Json::array();
    // A missing list arrives as null and ends here too, so a layer without tiles gets [].
    if (!list.is_array()) return out;
    auto& items = out.get_ref<Json::array_t&>();
    items.reserve(list.size());
    for (auto& item : list.get_ref<Json::array_t&>()) {
        if (item.is_object()) items.push_back(each(std::move(item)));
    }
    return out;
}

Json normaliseLayer(Json layer) {
    Json out = Json::object();
    append(out, "id", idOf(take(layer, "id")));
    append(out, "name", textOr(take(layer, "name"), "Layer"));
    Json background = take(layer, "background");
    // The type test has to stay first, since get_ref throws on a value that is not text. The
    // answer is kept in a flag because the next step moves the text away.
    const bool https = background.is_string() &&
                       isHttpsUrl(background.get_ref<const std::string&>());
    append(out, "background", https ? std::move(background) : Json(""));
    const Json fit = take(layer, "fit");
    // An exact comparison: "Tile" gives "stretch".
    append(out, "fit", fit.is_string() && fit.get_ref<const std::string&>() == "tile" ? "tile"
                                                                                       : "stretch");
    append(out, "tiles", mapsOf(take(layer, "tiles"), normaliseTile));
    return out;
}

Json normaliseZone(Json zone) {
    Json out = Json::object();
    append(out, "id", idOf(take(zone, "id")));
    append(out, "name", textOr(take(zone, "name"), "Zone"));
    append(out, "layers", mapsOf(take(zone, "layers"), normaliseLayer));
    return out;
}

}  // namespace

std::string newHeadspaceId(int64_t nowMicros) {
    std::mt19937 random{std::random_device{}()};
    // Both ends are inclusive. The generator is local to the call, so callers share no state, and
    // ids made in the same microsecond differ by this draw alone.
    std::uniform_int_distribution<int64_t> draw(0, (int64_t{1} << 30) - 1);
    return std::to_string(nowMicros) + "-" + std::to_string(draw(random));
}

std::string newHeadspaceId() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return newHeadspaceId(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

Json emptyHeadspaceDocument() {
    Json doc = Json::object();
    doc["version"] = kHeadspaceDocumentVersion;
    doc["zones"] = Json::array();
    return doc;
}

bool isHttpsUrl(std::string_view text) {
    // Strict mode makes malformed text invalid instead of repairing it. The text itself is not
    // rewritten, so a background stored with "HTTPS" keeps its capitals.
    const QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                   QUrl::StrictMode);
    return url.isValid() && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

HeadspaceDocument readHeadspaceDocument(Json value) {
    // Handled before the key lookups because null means that nothing was stored, which leaves the
    // layout writable; a value without the two keys does not.
    if (value.is_null()) return {emptyHeadspaceDocument(), HeadspaceVerdict::Absent};
    const Json* version = findKey(value, "version");
    const Json* zones = findKey(value, "zones");
    if (version == nullptr || zones == nullptr || !zones->is_array()) {
        return {emptyHeadspaceDocument(), HeadspaceVerdict::Unreadable};
    }
    // Starts from the refusing verdict, so a version that matches neither test, such as 3 or "1",
    // stays unreadable.
    HeadspaceVerdict verdict = HeadspaceVerdict::Unreadable;
    if (isNumberEqualTo(*version, kHeadspaceDocumentVersion)) verdict = HeadspaceVerdict::Current;
    if (isNumberEqualTo(*version, kHeadspaceOlderVersion)) verdict = HeadspaceVerdict::Older;
    if (verdict == HeadspaceVerdict::Unreadable) return {emptyHeadspaceDocument(), verdict};

    // Edits the entries in place, which keeps foreign keys and the order of the top level.
    // `version` and `zones` point into this same value and are not used past here.
    for (auto& [key, entry] : value.get_ref<Json::object_t&>()) {
        if (key == "zones") {
            entry = mapsOf(std::move(entry), normaliseZone);
        } else if (key == "version" && verdict == HeadspaceVerdict::Older) {
            // Only an older document has its version replaced: a stored 2 becomes 1, while a
            // current 1.0 stays as it was written.
            entry = kHeadspaceDocumentVersion;
        }
    }
    return {std::move(value), verdict};
}

std::optional<Json> remapHeadspaceMemberIds(const Json& value,
                                            const std::map<std::string, std::string>& idMap) {
    const Json* zones = findKey(value, "zones");
    if (zones == nullptr || !zones->is_array()) return std::nullopt;
    bool anyChanged = false;
    Json nextZones = Json::array();
    for (const auto& zone : *zones) {
        const Json* layers = findKey(zone, "layers");
        if (layers == nullptr || !layers->is_array()) {
            // A zone without a layers list is copied as it is, because dropping or repairing it
            // would be normalising. Layers without a tiles list are treated alike.
            nextZones.push_back(zone);
            continue;
        }
        Json nextLayers = Json::array();
        for (const auto& layer : *layers) {
            const Json* tiles = findKey(layer, "tiles");
            if (tiles == nullptr || !tiles->is_array()) {
                nextLayers.push_back(layer);
                continue;
            }
            // One flag per layer, folded into anyChanged below, so a later layer without a match
            // cannot hide an earlier one.
            bool changed = false;
            Json nextTiles = remapTileMemberIds(*tiles, idMap, changed);
            // Copies the whole layer and then replaces its tiles, so its other keys survive.
            Json nextLayer = layer;
            setKey(nextLayer, "tiles", std::move(nextTiles));
            nextLayers.push_back(std::move(nextLayer));
            anyChanged = anyChanged || changed;
        }
        Json nextZone = zone;
        setKey(nextZone, "layers", std::move(nextLayers));
        nextZones.push_back(std::move(nextZone));
    }
    // The rebuilt lists are thrown away when no id matched; an equal copy would look like a
    // rewrite to the caller.
    if (!anyChanged) return std::nullopt;
    Json next = value;
    setKey(next, "zones", std::move(nextZones));
    return next;
}

}  // namespace tambrel::graph

#pragma once

// The headspace map's layout document, as it is stored under the system node's "headspace"
// property: {"version": 1, "zones": [{"id", "name", "layers": [{"id", "name", "background",
// "fit", "tiles": [{"id", "kind", "title", "text", "memberId", "target", "x", "y", "width",
// "height"}]}]}]}. It lives here, below the load-time passes and the member merge, so that the
// map, the card-arrangement migration and the id rewrite all read it through one normaliser.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace tambrel::graph {

// Geometry of the map, in canvas units.
inline constexpr double kHeadspaceCanvasWidth = 1600;
inline constexpr double kHeadspaceCanvasHeight = 1200;
inline constexpr double kHeadspaceGridStep = 24;
inline constexpr double kHeadspaceTileWidth = 160;
inline constexpr double kHeadspaceTileHeight = 220;
inline constexpr double kHeadspaceMinTileSide = 80;
inline constexpr double kHeadspaceMaxTileWidth = 640;
inline constexpr double kHeadspaceMaxTileHeight = 800;
// The document version this build writes.
inline constexpr int kHeadspaceDocumentVersion = 1;
// The version the older card arrangement (and the headspace documents written beside it)
// carried; same shape, read as the current one.
inline constexpr int kHeadspaceOlderVersion = 2;

// What the normaliser made of a stored value.
enum class HeadspaceVerdict {
    Absent,      // null (no property): the empty layout, free to be written
    Current,     // a version 1 document
    Older,       // a version 2 document, read as version 1 (the next save writes version 1)
    Unreadable,  // anything else: shown as the empty layout and never written over
};

struct HeadspaceDocument {
    Json document;  // normalised; the empty layout for Absent and Unreadable
    HeadspaceVerdict verdict = HeadspaceVerdict::Absent;

    // True when a save may replace the stored value.
    [[nodiscard]] bool writable() const { return verdict != HeadspaceVerdict::Unreadable; }
};

// A new zone, layer or tile id: the time in microseconds since the epoch, "-", and a random
// integer in 0 .. 2^30 - 1 from a freshly seeded ordinary generator. Ids are only compared.
[[nodiscard]] std::string newHeadspaceId(int64_t nowMicros);
// The same at the system clock's time.
[[nodiscard]] std::string newHeadspaceId();

// {"version": 1, "zones": []}.
[[nodiscard]] Json emptyHeadspaceDocument();

// Normalises a stored value: zones, layers and tiles keep only their own keys, with defaults
// for missing or null values (a new id for a missing one), non-text ids and names in their text form, non-text member ids
// and targets as null, geometry as finite reals clamped into the canvas bounds, backgrounds
// that are not https URLs as the empty text and any fit but "tile" as "stretch". Non-map
// entries of the lists are dropped; other keys of the document stay in place. Never throws.
// Taken by value so that a freshly parsed document is moved through rather than copied.
[[nodiscard]] HeadspaceDocument readHeadspaceDocument(Json value);

// True when the text parses as a URL whose scheme is https (in any case).
[[nodiscard]] bool isHttpsUrl(std::string_view text);

// The document with every tile whose text "memberId" the map names given the new id; none when
// no tile changed (or the value is not a document with a zones list), so callers can tell that
// nothing was rewritten. Neither normalises nor looks at "version"; every other key stays.
[[nodiscard]] std::optional<Json> remapHeadspaceMemberIds(
    const Json& value, const std::map<std::string, std::string>& idMap);

}  // namespace tambrel::graph

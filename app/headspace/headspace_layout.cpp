/*
 * Turns stored JSON into immutable shared layouts, builds new layers and zones, and snaps places
 * to the grid. Stored values pass through graph::readHeadspaceDocument, which supplies both the
 * document and its verdict. An editor takes a copy, changes it and wraps it with `edited`, while
 * HeadspaceLayoutCache spares a screen from parsing an unchanged value again.
 */
#include "headspace/headspace_layout.h"

#include <algorithm>
#include <cmath>

#include "core/clock.h"
#include "graph/json_value.h"

namespace tambrel::headspace {

HeadspaceLayout::HeadspaceLayout()
    : m_document(std::make_shared<const Json>(graph::emptyHeadspaceDocument())) {}

HeadspaceLayout::HeadspaceLayout(graph::HeadspaceDocument read)
    : m_document(std::make_shared<const Json>(std::move(read.document))), m_verdict(read.verdict) {}

// The Current verdict makes the result writable whatever the verdict of the layout it was copied
// from.
HeadspaceLayout HeadspaceLayout::edited(Json document) {
    return HeadspaceLayout(
        graph::HeadspaceDocument{std::move(document), HeadspaceVerdict::Current});
}

HeadspaceLayout parseHeadspaceLayout(const Json& value) {
    return HeadspaceLayout(graph::readHeadspaceDocument(value));
}

Json copyHeadspaceLayout(const HeadspaceLayout& layout) {
    return graph::readHeadspaceDocument(layout.document()).document;
}

std::string newHeadspaceId(const Clock& clock) { return graph::newHeadspaceId(clock.nowMicros()); }

Json newHeadspaceLayer(const std::string& name, const Clock& clock) {
    Json layer = Json::object();
    layer["id"] = newHeadspaceId(clock);
    layer["name"] = name;
    layer["background"] = "";
    layer["fit"] = "stretch";
    layer["tiles"] = Json::array();
    return layer;
}

Json newHeadspaceZone(const std::string& name, const Clock& clock) {
    Json zone = Json::object();
    zone["id"] = newHeadspaceId(clock);
    zone["name"] = name;
    zone["layers"] = Json::array({newHeadspaceLayer("Ground", clock)});
    return zone;
}

namespace {

double snapAxis(double value, double canvas, double tile) {
    const double snapped =
        std::round(value / graph::kHeadspaceGridStep) * graph::kHeadspaceGridStep;
    // Rounding comes first, so the clamp has the last word and a tile at the far edge may lie off
    // the grid. A value of 60 is 2.5 steps and becomes 72. The inner max keeps the upper bound
    // from falling below 0 for a tile larger than the canvas, as std::clamp requires.
    return std::clamp(snapped, 0.0, std::max(0.0, canvas - tile));
}

}  // namespace

QPointF snapToHeadspaceGrid(QPointF position, QSizeF tileSize) {
    return {snapAxis(position.x(), graph::kHeadspaceCanvasWidth, tileSize.width()),
            snapAxis(position.y(), graph::kHeadspaceCanvasHeight, tileSize.height())};
}

HeadspaceLayout HeadspaceLayoutCache::layoutOf(const std::optional<graph::GraphNode>& systemNode) {
    const Json* raw =
        systemNode ? graph::findKey(systemNode->properties.json(), "headspace") : nullptr;
    if (raw == nullptr) {
        // Resets once when the property disappears. Later calls return the same empty layout, so
        // sameAs holds between them.
        if (m_raw != nullptr) {
            m_properties.reset();
            m_raw = nullptr;
            m_layout = HeadspaceLayout();
        }
        return m_layout;
    }
    // Compares addresses, not contents: an equal value stored elsewhere is parsed again.
    if (raw == m_raw) return m_layout;
    m_properties = systemNode->properties;
    m_raw = raw;
    m_layout = parseHeadspaceLayout(*raw);
    ++m_parses;
    return m_layout;
}

}  // namespace tambrel::headspace

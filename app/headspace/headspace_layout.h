#pragma once

#include <QtCore/QPointF>
#include <QtCore/QSizeF>
#include <memory>
#include <optional>
#include <string>

#include "core/json.h"
#include "graph/graph_node.h"
#include "graph/headspace_document.h"

namespace tambrel {
class Clock;
}

namespace tambrel::headspace {

using graph::HeadspaceVerdict;

// One normalised layout document, immutable and cheap to copy (copies share the document).
// Whoever changes a layout edits a fresh copy (copyHeadspaceLayout) and wraps the result with
// `edited`; a layout handed to a screen is never changed. Two layouts are the same layout when
// they share their document (`sameAs`), as the scene's save asks.
class HeadspaceLayout {
public:
    // The empty layout, free to be written.
    HeadspaceLayout();
    explicit HeadspaceLayout(graph::HeadspaceDocument read);
    // An edited copy: written whole on the next save, without a further normalising pass.
    [[nodiscard]] static HeadspaceLayout edited(Json document);

    [[nodiscard]] const Json& document() const { return *m_document; }
    [[nodiscard]] HeadspaceVerdict verdict() const { return m_verdict; }
    // False for a stored value the normaliser does not read: it is shown as the empty layout,
    // read-only, so that no save replaces it.
    [[nodiscard]] bool writable() const { return m_verdict != HeadspaceVerdict::Unreadable; }
    [[nodiscard]] bool sameAs(const HeadspaceLayout& other) const {
        return m_document == other.m_document;
    }

private:
    std::shared_ptr<const Json> m_document;
    HeadspaceVerdict m_verdict = HeadspaceVerdict::Absent;
};

// Any value (the system node's "headspace", a portable document's member) to a layout; never
// fails.
[[nodiscard]] HeadspaceLayout parseHeadspaceLayout(const Json& value);
// A fresh normalised document of the layout, sharing nothing with it, to edit.
[[nodiscard]] Json copyHeadspaceLayout(const HeadspaceLayout& layout);

[[nodiscard]] std::string newHeadspaceId(const Clock& clock);
// {"id", "name", "background": "", "fit": "stretch", "tiles": []}.
[[nodiscard]] Json newHeadspaceLayer(const std::string& name, const Clock& clock);
// {"id", "name", "layers": [a new layer named "Ground"]}.
[[nodiscard]] Json newHeadspaceZone(const std::string& name, const Clock& clock);

inline constexpr QSizeF kDefaultTileSize{graph::kHeadspaceTileWidth, graph::kHeadspaceTileHeight};

// Each axis to the nearest multiple of 24 (halves away from zero), then into
// 0 .. max(0, canvas extent − tile extent).
[[nodiscard]] QPointF snapToHeadspaceGrid(QPointF position, QSizeF tileSize = kDefaultTileSize);

// The one-entry cache of a screen: the layout of the last system node's "headspace", parsed
// again only when the node's property map is another one. Holds the map it was given, so the
// identity it compares cannot be taken by a new map meanwhile.
class HeadspaceLayoutCache {
public:
    // No node, or a node without the property: the empty layout, without parsing.
    [[nodiscard]] HeadspaceLayout layoutOf(const std::optional<graph::GraphNode>& systemNode);
    [[nodiscard]] int parses() const { return m_parses; }

private:
    std::optional<graph::PropertyMap> m_properties;
    const Json* m_raw = nullptr;
    HeadspaceLayout m_layout;
    int m_parses = 0;
};

}  // namespace tambrel::headspace

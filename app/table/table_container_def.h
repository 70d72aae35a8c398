#pragma once

#include <QtCore/QString>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tambrel::table {

// One kind of container that a host screen offers its table: the parts the workspace's model
// uses. What the container draws (icon, accent, content builders) belongs to the views that
// show it.
struct TableContainerDef {
    // Unique within the host's list; arrangement entries refer to it.
    std::string sourceKey;
    // Shown in menus, headers and tiles.
    QString title;
    // Several containers of this kind may stand on the table at once (linked views).
    bool duplicable = false;
    // The kind can show or hide an embedded front view (value and toggle), and archived members.
    std::optional<bool> embeddedFront;
    std::function<void(bool)> setEmbeddedFront;
    std::optional<bool> showArchived;
    std::function<void(bool)> setShowArchived;
    // While this kind has the focus the table's horizontal swipe is off.
    bool handlesHorizontalDrag = false;
};

// The container kinds of the home table, in its order: the front and the members may be open
// more than once.
struct HomeTableSource {
    std::string_view key;
    bool duplicable;
};
inline constexpr std::array<HomeTableSource, 8> kHomeTableSources = {{
    {"front", true},
    {"members", true},
    {"tags", false},
    {"journals", false},
    {"spaces", false},
    {"timeline", false},
    {"portable", false},
    {"headspace", false},
}};

}  // namespace tambrel::table

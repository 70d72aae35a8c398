#pragma once

// What the home table's tests wrap their containers in.

#include <QtWidgets/QWidget>
#include <functional>
#include <string>

#include "core/state/state_container.h"
#include "table/ui/view_filter_host.h"
#include "table/view_filters.h"

namespace tambrel::table::ui::testing {

// A container wrap that puts a ViewFilterHost (key: the table key, "_view_", the container id)
// around the plain content, as the deck's members view does around its own.
[[nodiscard]] inline std::function<QWidget*(const std::string&, std::function<QWidget*()>)>
viewFilterWrap(state::Container& container, std::string tableKey) {
    return [&container, tableKey](const std::string& id,
                                  std::function<QWidget*()> content) -> QWidget* {
        return new ViewFilterHost(container, viewFilterKey(tableKey, id),
                                  [content](state::Container&, ViewFilters&) { return content(); });
    };
}

}  // namespace tambrel::table::ui::testing

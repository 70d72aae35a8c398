/*
 * Reaches the table's hooks through a screen registry: the mutable lookup makes them when absent,
 * the const one gives null without a registry.
 */
#include "table/ui/table_tour_host.h"

#include "core/ui/screen_registry.h"

namespace tambrel::table::ui {

TableScreenHooks& tableScreenHooks(tambrel::ui::ScreenRegistry& screens) {
    return screens.hooks<TableScreenHooks>();
}

const TableScreenHooks* tableScreenHooksOf(const QWidget* widget) {
    const tambrel::ui::ScreenRegistry* screens = tambrel::ui::screensOf(widget);
    return screens ? screens->findHooks<TableScreenHooks>() : nullptr;
}

}  // namespace tambrel::table::ui

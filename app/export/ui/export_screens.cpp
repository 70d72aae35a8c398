/*
 * Binds two locations to factories, each of which returns a new page.
 */
#include "export/ui/export_screens.h"

#include <any>

#include "core/ui/screen_registry.h"
#include "export/ui/action_history_page.h"
#include "export/ui/portable_inspector.h"

namespace tambrel::exporting::ui {

void addExportScreens(tambrel::ui::ScreenRegistry& screens) {
    screens.add("/actions",
                [](const tambrel::ui::ScreenRequest&) { return new ActionHistoryPage(); });
    screens.add(kPortableReaderLocation, [](const tambrel::ui::ScreenRequest& request) -> QWidget* {
        std::optional<PortableInspectorRequest> given;
        // The pointer form of any_cast yields null for an empty any or one of another type, so a
        // visit that carries no document leaves given empty.
        if (const auto* extra = std::any_cast<PortableInspectorRequest>(&request.match.extra)) {
            given = *extra;
        }
        return new PortableInspectorPage(std::move(given));
    });
}

}  // namespace tambrel::exporting::ui

#include "export/ui/export_screens.h"

#include "core/ui/screen_registry.h"
#include "export/ui/action_history_page.h"

namespace tambrel::exporting::ui {

void addExportScreens(tambrel::ui::ScreenRegistry& screens) {
    screens.add("/actions",
                [](const tambrel::ui::ScreenRequest&) { return new ActionHistoryPage(); });
}

}  // namespace tambrel::exporting::ui

#include "import/ui/import_screens.h"

#include "core/ui/screen_registry.h"
#include "import/ui/integrations_page.h"

namespace tambrel::importing::ui {

void addImportScreens(tambrel::ui::ScreenRegistry& screens) {
    screens.add("/settings/integrations",
                [](const tambrel::ui::ScreenRequest&) { return new IntegrationsPage(); });
}

}  // namespace tambrel::importing::ui

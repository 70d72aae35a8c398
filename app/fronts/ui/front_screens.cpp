#include "fronts/ui/front_screens.h"

#include "core/ui/screen_registry.h"
#include "fronts/ui/front_event_detail_screen.h"

namespace tambrel::fronts::ui {

void addFrontScreens(tambrel::ui::ScreenRegistry& screens) {
    screens.add("/front/:id", [](const tambrel::ui::ScreenRequest& request) -> QWidget* {
        return new FrontEventDetailScreen(request.match.param("id"));
    });
}

}  // namespace tambrel::fronts::ui

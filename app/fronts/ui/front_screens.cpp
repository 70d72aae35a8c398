/*
 * Ties three paths to functions that build a new screen widget for each request, so no screen is
 * built at registration.
 */
#include "fronts/ui/front_screens.h"

#include "core/ui/screen_registry.h"
#include "fronts/ui/compass_screen.h"
#include "fronts/ui/front_event_detail_screen.h"
#include "fronts/ui/legacy_timeline_view.h"

namespace tambrel::fronts::ui {

void addFrontScreens(tambrel::ui::ScreenRegistry& screens) {
    screens.add("/front/:id", [](const tambrel::ui::ScreenRequest& request) -> QWidget* {
        // The name asked for here must match the ":id" placeholder in the path above.
        return new FrontEventDetailScreen(request.match.param("id"));
    });
    screens.add("/timeline/legacy", [](const tambrel::ui::ScreenRequest&) -> QWidget* {
        return new LegacyTimelineScreen();
    });
    screens.add("/compass",
                [](const tambrel::ui::ScreenRequest&) -> QWidget* { return new CompassScreen(); });
}

}  // namespace tambrel::fronts::ui

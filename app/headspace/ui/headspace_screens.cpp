/*
 * Registers a builder that answers each request for the headspace location with a new page.
 */
#include "headspace/ui/headspace_screens.h"

#include <any>

#include "core/ui/screen_registry.h"
#include "headspace/ui/headspace_scene.h"

namespace tambrel::headspace::ui {

void addHeadspaceScreens(tambrel::ui::ScreenRegistry& screens) {
    screens.add(kHeadspaceLocation, [](const tambrel::ui::ScreenRequest& request) -> QWidget* {
        std::optional<HeadspacePreview> preview;
        // The pointer form of any_cast yields null instead of throwing, so an empty or differently
        // typed extra leaves `preview` unset.
        if (const auto* given = std::any_cast<HeadspacePreview>(&request.match.extra)) {
            preview = *given;
        }
        return new HeadspacePage(std::move(preview));
    });
}

}  // namespace tambrel::headspace::ui

#pragma once

namespace tambrel::ui {
class ScreenRegistry;
}

namespace tambrel::fronts::ui {

// Adds the fronts room's screens to `screens`: the front event page of "/front/:id", the
// legacy timeline of "/timeline/legacy" and the compass of "/compass".
void addFrontScreens(tambrel::ui::ScreenRegistry& screens);

}  // namespace tambrel::fronts::ui

#pragma once

namespace tambrel::ui {
class ScreenRegistry;
}

namespace tambrel::exporting::ui {

// Registers "/actions", the action history.
void addExportScreens(tambrel::ui::ScreenRegistry& screens);

}  // namespace tambrel::exporting::ui

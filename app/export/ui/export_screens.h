#pragma once

namespace tambrel::ui {
class ScreenRegistry;
}

namespace tambrel::exporting::ui {

// Registers "/actions", the action history, and "/portable-reader", the document inspector.
void addExportScreens(tambrel::ui::ScreenRegistry& screens);

}  // namespace tambrel::exporting::ui

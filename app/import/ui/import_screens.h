#pragma once

namespace tambrel::ui {
class ScreenRegistry;
}

namespace tambrel::importing::ui {

// Registers "/settings/integrations", the integrations page.
void addImportScreens(tambrel::ui::ScreenRegistry& screens);

}  // namespace tambrel::importing::ui

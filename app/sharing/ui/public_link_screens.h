#pragma once

namespace tambrel::ui {
class ScreenRegistry;
}

namespace tambrel::sharing::ui {

// Registers "/s/:id" (the public link viewer) and "/settings/public-links" (the links page), and
// fills the share-dialog hook the profile pages open public links through.
void addPublicLinkScreens(tambrel::ui::ScreenRegistry& screens);

}  // namespace tambrel::sharing::ui

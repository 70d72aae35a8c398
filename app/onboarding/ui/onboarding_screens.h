#pragma once

#include <functional>

class QWidget;

namespace tambrel::ui {
class ScreenRegistry;
}

namespace tambrel::onboarding::ui {

// What the about page shows from rooms above this one: the section under "DIAGNOSTICS" (a new
// parentless widget per page; none leaves the header out).
struct AboutPageParts {
    std::function<QWidget*()> diagnostics;
};

// The first-run screens: "/credits", "/privacy", "/onboarding" and "/onboarding/systems", the
// about page "/settings/about", the card settings page "/settings/cards", and the table's hooks
// for the home table's guided tour and its containers' screen tips.
void addOnboardingScreens(tambrel::ui::ScreenRegistry& screens, AboutPageParts about = {});

}  // namespace tambrel::onboarding::ui

#pragma once

namespace tambrel::ui {
class ScreenRegistry;
}

namespace tambrel::onboarding::ui {

// The first-run screens: "/credits", "/privacy", "/onboarding" and "/onboarding/systems".
void addOnboardingScreens(tambrel::ui::ScreenRegistry& screens);

}  // namespace tambrel::onboarding::ui

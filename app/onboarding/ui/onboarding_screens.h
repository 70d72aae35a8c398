#pragma once

namespace tambrel::ui {
class ScreenRegistry;
}

namespace tambrel::onboarding::ui {

// The first-run screens: "/credits", "/privacy", "/onboarding" and "/onboarding/systems"; and
// the table's hooks for the home table's guided tour and its containers' screen tips.
void addOnboardingScreens(tambrel::ui::ScreenRegistry& screens);

}  // namespace tambrel::onboarding::ui

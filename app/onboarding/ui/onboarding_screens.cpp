/*
 * Maps each first-run and settings path to a factory that builds a new page when the path is
 * requested, then sets two hooks of the home table. Most factories take the router from the
 * request, and the two onboarding pages also get the match's addNew() answer.
 */
#include "onboarding/ui/onboarding_screens.h"

#include "core/ui/screen_registry.h"
#include "onboarding/ui/about_credits_page.h"
#include "onboarding/ui/about_settings_page.h"
#include "onboarding/ui/card_settings_page.h"
#include "onboarding/ui/guided_tour.h"
#include "onboarding/ui/onboarding_pages.h"
#include "onboarding/ui/screen_tip_scope.h"
#include "table/ui/table_tour_host.h"

namespace tambrel::onboarding::ui {

void addOnboardingScreens(tambrel::ui::ScreenRegistry& screens, AboutPageParts about) {
    using tambrel::ui::ScreenRequest;
    screens.add("/credits", [](const ScreenRequest& r) { return new AboutCreditsPage(r.router); });
    screens.add("/privacy", [](const ScreenRequest& r) { return new PrivacyPolicyPage(r.router); });
    // The function is moved into the factory and so lives as long as the factory does. It runs on
    // each request, so two visits get two section widgets; when none was given the page gets null
    // instead.
    screens.add("/settings/about", [diagnostics = std::move(about.diagnostics)](
                                       const ScreenRequest& r) {
        return new AboutSettingsPage(&r.router, diagnostics ? diagnostics() : nullptr);
    });
    screens.add("/settings/cards",
                [](const ScreenRequest&) { return new CardSettingsPage(); });
    screens.add("/onboarding", [](const ScreenRequest& r) {
        return new OnboardingPage(r.router, r.match.addNew());
    });
    screens.add("/onboarding/systems", [](const ScreenRequest& r) {
        return new OnboardingSystemsPage(r.router, r.pageKey, r.match.addNew());
    });
    // The home table shows its guided tour, and its containers their screen tips.
    table::ui::TableScreenHooks& table = table::ui::tableScreenHooks(screens);
    table.tourFrame = [](state::Container& container, Clock& clock,
                         table::ui::TableTourHost host) -> QWidget* {
        return new GuidedTour(container, clock, std::move(host));
    };
    table.wrapPage = &wrapInScreenTipScope;
}

}  // namespace tambrel::onboarding::ui

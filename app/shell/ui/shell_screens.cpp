#include "shell/ui/shell_screens.h"

#include <QtCore/QCoreApplication>

#include "core/ui/screen_registry.h"
#include "members/ui/member_screens.h"
#include "onboarding/ui/onboarding_screens.h"
#include "shell/ui/early_build_page.h"
#include "widgets/settings_page.h"

namespace tambrel::shell::ui {

void addShellScreens(tambrel::ui::ScreenRegistry& screens) {
    screens.add("/", [](const tambrel::ui::ScreenRequest&) { return new EarlyBuildPage(); });
    onboarding::ui::addOnboardingScreens(screens);
    screens.add("/settings", [](const tambrel::ui::ScreenRequest&) {
        auto* page = new widgets::SettingsPage(
            QCoreApplication::translate("SettingsPage", "SETTINGS"), {}, false);
        page->setObjectName(QStringLiteral("settingsHome"));
        return page;
    });
    members::ui::addMemberScreens(screens);
}

}  // namespace tambrel::shell::ui

/*
 * Fills the caller's screen registry with the program's routes. The settings pages are tied to
 * literal paths here, each through a small function that builds the page on request, while the
 * feature modules receive the same registry and add their own entries. No page is built during
 * registration itself, and this code keeps no state.
 */
#include "shell/ui/shell_screens.h"

#include "core/ui/screen_registry.h"
#include "deck/ui/deck_screen.h"
#include "deck/ui/deck_screens.h"
#include "devmode/ui/create_from_color_page.h"
#include "devmode/ui/devmode_screens.h"
#include "devmode/ui/forge_screens.h"
#include "export/ui/export_screens.h"
#include "fronts/ui/front_screens.h"
#include "headspace/ui/headspace_screens.h"
#include "images/ui/image_settings_screens.h"
#include "import/ui/import_screens.h"
#include "journal/ui/journal_screens.h"
#include "members/ui/member_screens.h"
#include "onboarding/ui/onboarding_screens.h"
#include "online/ui/online_account_page.h"
#include "sharing/ui/privacy_buckets_page.h"
#include "sharing/ui/public_link_screens.h"
#include "shell/ui/appearance_settings_page.h"
#include "shell/ui/data_export_page.h"
#include "shell/ui/error_report_settings_section.h"
#include "shell/ui/keyboard_settings_page.h"
#include "shell/ui/notification_settings_page.h"
#include "shell/ui/privacy_images_page.h"
#include "shell/ui/settings_home_page.h"
#include "shell/ui/systems_settings_page.h"
#include "shell/ui/theme_editor_page.h"
#include "shell/ui/update_page.h"
#include "tags/ui/tag_detail_page.h"

namespace tambrel::shell::ui {

void addShellScreens(tambrel::ui::ScreenRegistry& screens) {
    // Diagnostics is passed as a function, not a finished widget, so a section exists only once
    // onboarding asks for it. Each call returns a new section without a parent, which the receiver
    // has to take over.
    onboarding::ui::addOnboardingScreens(
        screens, {.diagnostics = [] { return new ErrorReportSettingsSection(); }});
    // These functions capture nothing, so the registry can keep them after this call returns. No
    // path under /settings passes isSideDeckRoute, so the side deck dock stays hidden on these
    // pages.
    screens.add("/settings",
                [](const tambrel::ui::ScreenRequest&) { return new SettingsHomePage(); });
    screens.add("/settings/systems",
                [](const tambrel::ui::ScreenRequest&) { return new SystemsSettingsPage(); });
    screens.add("/settings/appearance",
                [](const tambrel::ui::ScreenRequest&) { return new AppearanceDisplayPage(); });
    screens.add("/settings/themes",
                [](const tambrel::ui::ScreenRequest&) { return new ThemeEditorPage(); });
    screens.add("/settings/data",
                [](const tambrel::ui::ScreenRequest&) { return new DataExportPage(); });
    screens.add("/settings/keyboard",
                [](const tambrel::ui::ScreenRequest&) { return new KeyboardSettingsPage(); });
    screens.add("/settings/update",
                [](const tambrel::ui::ScreenRequest&) { return new UpdatePage(); });
    screens.add("/settings/privacy",
                [](const tambrel::ui::ScreenRequest&) { return new PrivacyImagesPage(); });
    screens.add("/settings/notifications",
                [](const tambrel::ui::ScreenRequest&) { return new NotificationSettingsPage(); });
    // A tapped front display opens the deck's home on its first section.
    screens.add("/notifications/front",
                [](const tambrel::ui::ScreenRequest&) { return deck::ui::newDeckHome(); });
    images::ui::addImageSettingsScreens(screens);
    online::ui::addOnlineScreens(screens);
    // isSideDeckRoute compares member paths as literal text: "/member/42/edit" yields the id "42"
    // and shows the dock, "/member/a/b/edit" does not. A renamed member route has to be changed
    // there too.
    members::ui::addMemberScreens(screens);
    sharing::ui::addPrivacyBucketScreens(screens);
    journal::ui::addJournalScreens(screens);
    fronts::ui::addFrontScreens(screens);
    tags::ui::addTagScreens(screens);
    headspace::ui::addHeadspaceScreens(screens);
    deck::ui::addDeckScreens(screens);
    // The namespace can't match its directory name, because `export` is a C++ keyword.
    exporting::ui::addExportScreens(screens);
    importing::ui::addImportScreens(screens);
    devmode::ui::addCreateFromColorScreen(screens);
    devmode::ui::addForgeScreens(screens);
    devmode::ui::addDevmodeScreens(screens);
    sharing::ui::addPublicLinkScreens(screens);
}

}  // namespace tambrel::shell::ui

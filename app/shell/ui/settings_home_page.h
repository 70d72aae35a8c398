#pragma once

#include "widgets/settings_page.h"

namespace tambrel::ui {
class ProviderBinding;
}

namespace tambrel::widgets {
class SettingsLinkTile;
}

namespace tambrel::shell::ui {

// The start of the settings area ("/settings"): links to each settings page, grouped under
// "YOUR SYSTEMS" and "THIS APP", each pushing its page's route, and the action that resets the
// tutorials. The members link follows the user's plural member word.
//
// Reads the container of the root view it is shown in (none: the default words, and the reset
// does nothing). UI thread only.
class SettingsHomePage : public widgets::SettingsPage {
    Q_OBJECT
public:
    explicit SettingsHomePage(QWidget* parent = nullptr);

    // The reset action's work: forgets which tutorials were seen, switches them on again and,
    // while the page is still shown, reloads the tutorial settings and goes home.
    void resetAllTutorials();

protected:
    void showEvent(QShowEvent* event) override;

private:
    widgets::SettingsLinkTile* m_membersTile = nullptr;
    tambrel::ui::ProviderBinding* m_binding = nullptr;
};

}  // namespace tambrel::shell::ui

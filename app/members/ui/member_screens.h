#pragma once

class QWidget;

namespace tambrel::ui {
class ScreenRegistry;
}

namespace tambrel::members::ui {

// The members and tags settings page ("/settings/members"): the page frame with the active
// system's banner, and under "CUSTOM FIELDS" the custom field settings. The tag settings of the
// page join it from their own room.
[[nodiscard]] QWidget* newMembersSettingsPage();

// Adds the members room's screens to `screens`.
void addMemberScreens(tambrel::ui::ScreenRegistry& screens);

}  // namespace tambrel::members::ui

#pragma once

class QWidget;

namespace tambrel::ui {
class ScreenRegistry;
}

namespace tambrel::members::ui {

// The members and tags settings page ("/settings/members"): the page frame with the active
// system's banner, and under "CUSTOM FIELDS" the custom field settings. The tag settings of the
// page join it from their own room. Under "MEMBERS", "Add member" opens the member editor.
[[nodiscard]] QWidget* newMembersSettingsPage();

// Where the "Add member" action goes: the editor of a new member.
inline constexpr const char* kNewMemberLocation = "/member/new";

// Adds the members room's screens to `screens`.
void addMemberScreens(tambrel::ui::ScreenRegistry& screens);

}  // namespace tambrel::members::ui

#pragma once

// The sentence of a profile push PluralKit did not take, in the app's language.

#include <QtCore/QString>

#include "members/system_profile_service.h"

namespace tambrel::members::ui {

// Says that the profile was kept on this device, why PluralKit was not updated and what to do.
[[nodiscard]] QString profilePushFailureSentence(PkProfilePushFailure failure);

}  // namespace tambrel::members::ui

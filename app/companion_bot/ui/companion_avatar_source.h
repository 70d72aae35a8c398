#pragma once

// The companion-bot instances as the member editor's connected avatars see them: which are
// signed in, an alter's default and per-server avatars as the bot holds them, and the Discord
// servers' names through the image host's bot.

#include "core/state/state_container.h"
#include "members/ui/connected_avatars_section.h"

namespace tambrel::companion_bot::ui {

// Installs the instances' avatars into the member editor.
[[nodiscard]] state::Override companionAvatarSourceOverride();

}  // namespace tambrel::companion_bot::ui

#pragma once

// The sentence a failed integration job shows, in the app's language.

#include <QtCore/QString>

#include "systems/sync_notifier.h"

namespace tambrel::importing::ui {

// Worded from the outcome the failure carries (a PluralKit pass, a Simply Plural or Florality
// import, a file import, a profile push); the job's own message only where it carries none.
// Words that came from a server or a reason already shown elsewhere are set in as they stand.
[[nodiscard]] QString syncFailedSentence(const systems::SyncJobState& state);

}  // namespace tambrel::importing::ui

#pragma once

// What an integration job's state shows that the model gives in the source language, worded in
// the app's language: a failure's sentence and a progress report's label.

#include <QtCore/QString>
#include <string>

#include "systems/sync_notifier.h"

namespace tambrel::importing::ui {

// Worded from the outcome the failure carries (a PluralKit pass, a Simply Plural or Florality
// import, a file import, a profile push); the job's own message only where it carries none.
// Words that came from a server or a reason already shown elsewhere are set in as they stand.
[[nodiscard]] QString syncFailedSentence(const systems::SyncJobState& state);

// The label of a progress report ("Importing members…"); a label of no known step as it stands.
[[nodiscard]] QString syncProgressLabel(const std::string& label);

}  // namespace tambrel::importing::ui

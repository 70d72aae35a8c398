#pragma once

// What an integration job's state shows that the model gives in the source language, worded in
// the app's language: a failure's sentence and a progress report's label.

#include <QtCore/QString>
#include <exception>
#include <string>

#include "systems/sync_notifier.h"

namespace tambrel::importing::ui {

// Worded from the outcome the failure carries (a PluralKit pass, a Simply Plural or Florality
// import, a file import, a profile push); the job's own message only where it carries none.
// Words that came from a server or a reason already shown elsewhere are set in as they stand.
[[nodiscard]] QString syncFailedSentence(const systems::SyncJobState& state);

// The sentence of a failed integration action that left no job state to word: a service with no
// client here or no stored token, a system that cannot take the import, else as the integrations
// word the error. Never an error's own text.
[[nodiscard]] QString actionFailedSentence(const std::exception_ptr& error);

// The same for a failed import of a local file: the file's own trouble first.
[[nodiscard]] QString fileImportFailedSentence(const std::exception_ptr& error);

// The label of a progress report ("Importing members…"); a label of no known step as it stands.
[[nodiscard]] QString syncProgressLabel(const std::string& label);

}  // namespace tambrel::importing::ui

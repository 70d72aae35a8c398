#pragma once

#include <QtCore/QString>

#include "pluralkit/pk_front_sync_now.h"
#include "pluralkit/sync_error_message.h"

namespace tambrel::pluralkit::ui {

// The sentence of a failed sync in the app's language. Words that came from a server or a
// reason already shown elsewhere are set in as they stand.
[[nodiscard]] QString syncFailureSentence(const SyncFailure& failure);

// The snack bar's sentence for how "SYNC FRONT NOW" ended; whether it reads as a failure is
// `isFrontSyncNowFailure`.
[[nodiscard]] QString frontSyncNowSentence(const PkFrontSyncNowResult& result);
[[nodiscard]] bool isFrontSyncNowFailure(const PkFrontSyncNowResult& result);

}  // namespace tambrel::pluralkit::ui
